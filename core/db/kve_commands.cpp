// Stored commands, the command cache and universal triggers.
#include "core/db/kve_commands.h"

#include <memory>
#include <mutex>

#include "core/db/bindings.h"
#include "core/db/db.h"
#include "lib/base/format.h"
#include "lib/base/json.h"

namespace core::db {

namespace {

constexpr std::string_view kCommandColumns =
    "select id, local_id, user_id, command_type, display_name, path, params, linked_application_id from kve_commands";

std::string SelectCommands(std::string_view where) { return std::string(kCommandColumns) + " " + std::string(where); }

base::Result<domains::KveCommand> transformToKveCommand(SQLite::Statement& row) {
  domains::KveCommand c;
  c.Id = row.getColumn(0).getString();
  c.LocalId = row.getColumn(1).getInt64();
  c.UserId = row.getColumn(2).getInt64();
  c.CommandType = row.getColumn(3).getString();
  c.DisplayName = row.getColumn(4).getString();
  c.Path = row.getColumn(5).getString();
  c.Params = row.getColumn(6).getString();
  c.LinkedApplicationId = row.getColumn(7).getInt64();
  return c;
}

// One change of a command, bracketed in the cache. It is held by an after-commit hook of the
// transaction that makes the change: the hook ends it once the change is committed, and a
// rolled-back transaction drops its hooks, which ends it then. So it ends exactly once, after
// the transaction, either way.
class CacheChange {
 public:
  // With `params`, the change only replaces the parameters: the cached copy stays (it is what
  // is stored until the commit) and is edited once the commit is the change's own.
  CacheChange(int64_t localId, std::optional<std::string> params = std::nullopt)
      : localId_(localId), params_(std::move(params)) {
    KveCommandsCache::Instance().BeginChange(localId_, !params_.has_value());
  }
  ~CacheChange() { End(false); }
  CacheChange(const CacheChange&) = delete;
  CacheChange& operator=(const CacheChange&) = delete;

  // Called after the commit.
  void Committed() { End(true); }
  // The transaction was the caller's: its commit comes later, and whatever else it changed,
  // the entry is dropped then rather than edited.
  void MarkJoined() { joined_ = true; }
  bool Ended() const { return ended_; }

 private:
  void End(bool committed) {
    if (ended_) return;
    ended_ = true;
    bool edit = committed && !joined_ && params_.has_value();
    KveCommandsCache::Instance().EndChange(localId_, edit ? &*params_ : nullptr);
  }
  int64_t localId_;
  std::optional<std::string> params_;
  bool joined_ = false;
  bool ended_ = false;
};

// Registers the change with the transaction; see CacheChange.
void Bracket(dbconfig::Tx& tx, const std::shared_ptr<CacheChange>& change) {
  tx.AfterCommit([change] { change->Committed(); });
}

// Runs fn, which brackets `change`, in a transaction and notes whether that was the caller's.
base::Status RunChange(const std::shared_ptr<CacheChange>& change, const std::function<base::Status(dbconfig::Tx&)>& fn) {
  base::Status st = Transaction(fn);
  // A transaction of our own has committed or rolled back by now and ended the change.
  if (change && !change->Ended()) change->MarkJoined();
  return st;
}

// The parameters of a "deploy_configs" command. Entries are kept as written, so one that is not
// a text never matches a configuration id and is written back unchanged.
struct deployConfigParams {
  std::vector<base::JsonRaw> ConfigIds;
  std::string GlimConfigId;
  static base::JsonFields JsonDecl() {
    return {"deployConfigParams",
            {base::JsonField<&deployConfigParams::ConfigIds>("configIds"),
             base::JsonField<&deployConfigParams::GlimConfigId>("glimConfigId")}};
  }
};

bool IsConfigId(const base::JsonRaw& entry, std::string_view configId) {
  if (entry.text.empty() || entry.text.front() != '"') return false;
  std::string text;
  return base::JsonUnmarshal(entry.text, text) && text == configId;
}

constexpr std::string_view kTriggerColumns =
    "select id, type, target_reference, tie_reference, trigger_data, params from universal_triggers";

base::Result<keyloom::UniversalTrigger> transformToUniversalTrigger(SQLite::Statement& row) {
  keyloom::UniversalTrigger t;
  t.Id = row.getColumn(0).getInt64();
  t.Kind = static_cast<uint32_t>(row.getColumn(1).getInt64());
  t.TargetRef = row.getColumn(2).getString();
  t.TieRef = row.getColumn(3).getString();
  t.TriggerData = row.getColumn(4).getString();
  t.Params = row.getColumn(5).getString();
  return t;
}

}  // namespace

// ---- Cache ----------------------------------------------------------------------------------

KveCommandsCache& KveCommandsCache::Instance() {
  static KveCommandsCache* cache = new KveCommandsCache();
  return *cache;
}

std::pair<domains::KveCommand, bool> KveCommandsCache::Get(int64_t localId) const {
  std::shared_lock lock(mu_);
  auto it = entries_.find(localId);
  if (it == entries_.end()) return {domains::KveCommand{}, false};
  return {it->second, true};
}

void KveCommandsCache::Put(int64_t localId, const domains::KveCommand& command) {
  std::unique_lock lock(mu_);
  entries_[localId] = command;
}

void KveCommandsCache::Delete(int64_t localId) {
  std::unique_lock lock(mu_);
  entries_.erase(localId);
}

void KveCommandsCache::Clear() {
  std::unique_lock lock(mu_);
  entries_ = {};
  ++generation_;
}

uint64_t KveCommandsCache::Generation() const {
  std::shared_lock lock(mu_);
  return generation_;
}

bool KveCommandsCache::PutIfUnchanged(int64_t localId, const domains::KveCommand& command, uint64_t seen) {
  std::unique_lock lock(mu_);
  if (generation_ != seen || inFlight_ > 0) return false;
  entries_[localId] = command;
  return true;
}

void KveCommandsCache::BeginChange(int64_t localId, bool drop) {
  std::unique_lock lock(mu_);
  if (drop) entries_.erase(localId);
  ++generation_;
  ++inFlight_;
}

void KveCommandsCache::EndChange(int64_t localId, const std::string* params) {
  std::unique_lock lock(mu_);
  auto it = entries_.find(localId);
  if (it != entries_.end()) {
    if (params) {
      it->second.Params = *params;
    } else {
      entries_.erase(it);
    }
  }
  ++generation_;
  --inFlight_;
}

// ---- Commands -------------------------------------------------------------------------------

base::Result<std::string> CreateKveCommand(int64_t userId, std::string_view commandType, std::string_view displayName,
                                           std::string_view path, std::string_view params, int64_t linkedApplicationId) {
  return InsertUID(
      "insert into kve_commands(user_id, command_type, display_name, path, params, linked_application_id) values (?, "
      "?, ?, ?, ?, ?)",
      Params(userId, commandType, displayName, path, params, linkedApplicationId));
}

base::Status UpdateKveCommand(const domains::KveCommand& command) {
  auto stored = FindKveCommandById(command.Id);
  if (!stored) return base::Fail(stored.error());
  auto change = std::make_shared<CacheChange>(stored->LocalId);
  return RunChange(change, [&](dbconfig::Tx& tx) -> base::Status {
    Bracket(tx, change);
    return UpdateQuery(
        "update kve_commands set command_type = ?, display_name = ?, path = ?, params = ?, linked_application_id = ? "
        "where id = ?",
        Params(command.CommandType, command.DisplayName, command.Path, command.Params, command.LinkedApplicationId,
               command.Id));
  });
}

base::Status UpdateKveCommandParams(std::string_view id, std::string_view params) {
  auto stored = FindKveCommandById(id);
  if (!stored) return base::Fail(stored.error());
  auto change = std::make_shared<CacheChange>(stored->LocalId, std::string(params));
  return RunChange(change, [&](dbconfig::Tx& tx) -> base::Status {
    Bracket(tx, change);
    return UpdateQuery("update kve_commands set params = ? where id = ?", Params(params, id));
  });
}

base::Status DeleteKveCommand(std::string_view id) {
  std::shared_ptr<CacheChange> change;
  return RunChange(change, [&](dbconfig::Tx& tx) -> base::Status {
    auto stored = FindKveCommandById(id);
    if (!stored) return base::Fail(stored.error());
    change = std::make_shared<CacheChange>(stored->LocalId);
    Bracket(tx, change);
    if (auto st = deleteBindingsForKveCommand(id); !st) return st;
    return DeleteQuery("delete from kve_commands where id = ?", Params(id));
  });
}

base::Result<domains::KveCommand> FindKveCommandById(std::string_view id) {
  auto c = QueryRowTransform<domains::KveCommand>(SelectCommands("where id = ?"), Params(id), transformToKveCommand);
  if (!c && c.error().Is(ErrNoRows())) return domains::KveCommand{};
  return c;
}

base::Result<domains::KveCommand> FindKveCommandByLocalId(int64_t localId) {
  KveCommandsCache& cache = KveCommandsCache::Instance();
  if (auto [cached, hit] = cache.Get(localId); hit) return cached;
  uint64_t seen = cache.Generation();
  auto c = QueryRowTransform<domains::KveCommand>(SelectCommands("where local_id = ?"), Params(localId),
                                                  transformToKveCommand);
  if (!c) {
    if (c.error().Is(ErrNoRows())) return domains::KveCommand{};
    return c;
  }
  cache.PutIfUnchanged(c->LocalId, *c, seen);
  return c;
}

base::Result<std::vector<domains::KveCommand>> KveCommandsForUser(int64_t userId) {
  return QueryRows<domains::KveCommand>(SelectCommands("where user_id = ?"), Params(userId), transformToKveCommand);
}

base::Status DeleteFromKveCommandsReferencesForConfig(std::string_view configId) {
  struct Row {
    std::string id, params;
  };
  auto rows = QueryRows<Row>("select id, params from kve_commands where command_type = ?",
                             Params(domains::kCommandDeployConfigs), [](SQLite::Statement& r) -> base::Result<Row> {
                               return Row{r.getColumn(0).getString(), r.getColumn(1).getString()};
                             });
  if (!rows || rows->empty()) return rows ? base::Status{} : base::Fail(rows.error());
  for (const Row& row : *rows) {
    deployConfigParams params;
    if (auto st = base::JsonUnmarshal(row.params, params); !st) return st;
    deployConfigParams kept{{}, params.GlimConfigId};
    for (const auto& entry : params.ConfigIds) {
      if (!IsConfigId(entry, configId)) kept.ConfigIds.push_back(entry);
    }
    if (kept.ConfigIds.empty() && kept.GlimConfigId.empty()) {
      if (auto st = DeleteKveCommand(row.id); !st) return st;
    } else if (kept.ConfigIds.size() != params.ConfigIds.size()) {
      auto text = base::JsonMarshal(kept);
      if (!text) return base::Fail(text.error());
      if (auto st = UpdateKveCommandParams(row.id, *text); !st) return st;
    }
  }
  return {};
}

base::Result<std::string> copyInitialKveCommandToKveCommands(int64_t initialKveCommandId, int64_t userId) {
  std::string type, name, path, params;
  auto st = QueryRow("select command_type, display_name, path, params from initial_kve_commands where id = ?",
                     Params(initialKveCommandId), {&type, &name, &path, &params});
  if (!st) return base::Fail(st.error());
  return CreateKveCommand(userId, type, name, path, params, 0);
}

base::Result<std::vector<domains::KveCommand>> getKveCommandsForBindingIds(int64_t userId,
                                                                          const std::vector<int64_t>& bindingIds) {
  if (bindingIds.empty()) return std::vector<domains::KveCommand>{};
  std::string sql = SelectCommands("where user_id = ? and id in (select kve_command_id from bindings b where b.id in (");
  Args args = Params(userId);
  for (size_t i = 0; i < bindingIds.size(); ++i) {
    sql += i == 0 ? "?" : ",?";
    args.emplace_back(bindingIds[i]);
  }
  sql += "))";
  return QueryRows<domains::KveCommand>(sql, args, transformToKveCommand);
}

base::Result<std::vector<domains::KveCommand>> getKveCommandsByReplacementKeys(
    int64_t userId, const std::vector<std::string>& placeholders) {
  if (placeholders.empty()) return std::vector<domains::KveCommand>{};
  std::string sql = SelectCommands("where user_id = ? and (");
  Args args = Params(userId);
  for (size_t i = 0; i < placeholders.size(); ++i) {
    if (i > 0) sql += " or ";
    sql += "instr(params, ?) > 0";
    args.emplace_back("\"" + placeholders[i] + "\"");
  }
  sql += ")";
  return QueryRows<domains::KveCommand>(sql, args, transformToKveCommand);
}

// ---- Universal triggers ---------------------------------------------------------------------

base::Result<int64_t> CreateUniversalTrigger(const keyloom::UniversalTrigger& trigger) {
  return Insert(
      "insert into universal_triggers(type, target_reference, tied_to, tie_reference, trigger_data, params) values (?, "
      "?, ?, ?, ?, ?)",
      Params(trigger.Kind, trigger.TargetRef, trigger.TiedTo, trigger.TieRef, trigger.TriggerData, trigger.Params));
}

base::Result<std::vector<keyloom::UniversalTrigger>> UniversalTriggersForConfig(std::string_view configId) {
  auto triggers = QueryRows<keyloom::UniversalTrigger>(std::string(kTriggerColumns) + " where tied_to = 1 and tie_reference = ?",
                                                       Params(configId), transformToUniversalTrigger);
  if (!triggers) return triggers;
  for (auto& t : *triggers) {
    t.TiedTo = 1;
    t.ResolvedTargetRef = -1;
  }
  return triggers;
}

base::Result<keyloom::UniversalTrigger> FindUniversalTriggerFromKveCommandId(std::string_view commandId) {
  auto t = QueryRowTransform<keyloom::UniversalTrigger>(std::string(kTriggerColumns) + " where target_reference = ?",
                                                        Params(commandId), transformToUniversalTrigger);
  if (!t && t.error().Is(ErrNoRows())) return keyloom::UniversalTrigger{};
  return t;
}

base::Status ResolveUniversalTriggersTargets(std::vector<keyloom::UniversalTrigger>& triggers) {
  for (auto& t : triggers) {
    if (t.Kind != 0) return base::Fail(base::Sprintf("ResolveUniversalTriggers: Unhandled UT kind %d", t.Kind));
    auto command = FindKveCommandById(t.TargetRef);
    if (!command) return base::Fail(command.error());
    t.ResolvedTargetRef = command->LocalId;
  }
  return {};
}

base::Status setUniversalTriggersForConfig(std::string_view configId, const std::vector<keyloom::UniversalTrigger>& triggers) {
  if (auto st = removeUniversalTriggersForConfig(configId); !st) return st;
  for (keyloom::UniversalTrigger t : triggers) {
    t.TiedTo = 1;
    t.TieRef = std::string(configId);
    if (auto id = CreateUniversalTrigger(t); !id) return base::Fail(id.error());
  }
  return {};
}

base::Status removeUniversalTriggersForConfig(std::string_view configId) {
  return DeleteQuery("delete from universal_triggers where tied_to = 1 and tie_reference = ?", Params(configId));
}

}  // namespace core::db
