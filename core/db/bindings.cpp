// Binding statements, initial bindings and the placeholder rewrite.
#include "core/db/bindings.h"

#include <mutex>

#include "core/db/db.h"
#include "core/db/kve_commands.h"
#include "lib/base/log.h"

namespace core::db {

namespace {

// The order is a contract with transformToBinding, which reads by position.
constexpr std::string_view kBindingColumns =
    "select id, config_id, trigger_data, type, macro_id, kve_command_id, transparent_macro_data, playback_options_data, "
    "os_macro_type, is_passthrough from bindings";

base::Result<domains::Binding> transformToBinding(SQLite::Statement& row) {
  domains::Binding b;
  b.Id = row.getColumn(0).getInt64();
  b.ConfigId = row.getColumn(1).getString();
  b.TriggerData = row.getColumn(2).getString();
  b.Type = row.getColumn(3).getString();
  b.MacroId = row.getColumn(4).getString();
  b.KveCommandId = row.getColumn(5).getString();
  b.TransparentMacroData = row.getColumn(6).getString();
  b.PlaybackOptionsData = row.getColumn(7).getString();
  b.OSMacroType = row.getColumn(8).getString();
  b.IsPassthrough = row.getColumn(9).getInt64() != 0;
  return b;
}

// The caller passes the clause with its "where" and binds the values through placeholders.
std::string SelectBindings(std::string_view where) { return std::string(kBindingColumns) + " " + std::string(where); }

// Deletes, by row id, the bindings of one kind whose id column names `id`; the first failure
// ends it.
base::Status deleteBindingsNaming(std::string_view type, std::string_view id, std::string domains::Binding::*column) {
  // Reads the rows of the kind from every configuration first and deletes afterwards, so no row is
  // deleted under a running select. The id column is chosen by a member pointer, which lets macros
  // and commands share this code; a row of another kind naming the same id is left alone.
  auto bindings = QueryRows<domains::Binding>(SelectBindings("where type = ?"), Params(type), transformToBinding);
  if (!bindings) return base::Fail(bindings.error());
  for (const auto& b : *bindings) {
    if (b.*column != id) continue;
    if (auto st = DeleteQuery("delete from bindings where id = ?", Params(b.Id)); !st) return st;
  }
  return {};
}

// Turns shipped rows into bindings ready to be saved for a user. Each row that names an initial
// command gets its own copy of it for that user, and the binding points at the copy; the callers
// differ just in the where clause that picks the rows.
base::Result<std::vector<domains::Binding>> loadInitialBindings(int64_t userId, std::string_view where, const Args& args) {
  // The rows are read completely before the loop makes its copies, so the copying does not run
  // inside the select.
  auto rows = QueryRows<domains::InitialBinding>(
      "select id, trigger_data, type, initial_kve_command_id, transparent_macro_data, playback_options_data, "
      "is_passthrough from initial_bindings " +
          std::string(where),
      args, [](SQLite::Statement& r) -> base::Result<domains::InitialBinding> {
        domains::InitialBinding b;
        b.Id = r.getColumn(0).getInt64();
        b.TriggerData = r.getColumn(1).getString();
        b.Type = r.getColumn(2).getString();
        b.InitialKveCommandId = r.getColumn(3).getInt64();
        b.TransparentMacroData = r.getColumn(4).getString();
        b.PlaybackOptionsData = r.getColumn(5).getString();
        b.IsPassthrough = r.getColumn(6).getInt64() != 0;
        return b;
      });
  if (!rows) return base::Fail(rows.error());
  std::vector<domains::Binding> out;
  std::vector<std::string> copied;
  for (const auto& row : *rows) {
    domains::Binding b;
    // 0 means the row has no command; a null column reads as 0 too.
    if (row.InitialKveCommandId != 0) {
      auto id = copyInitialKveCommandToKveCommands(row.InitialKveCommandId, userId);
      if (!id) {
        // A partial set would bind some inputs of a shipped layout and silently drop others;
        // the copies made so far belong to no binding, so they go again.
        for (const auto& c : copied) {
          // A failed removal is logged and the others go on; the caller gets the error of the copy
          // that failed, which is the cause.
          if (auto st = DeleteKveCommand(c); !st) base::LogError("Could not remove a copied initial command: %v", st.error());
        }
        return base::Fail(id.error());
      }
      // Remembered before anything else can fail, so that a later row's failure also removes this
      // copy.
      copied.push_back(*id);
      b.KveCommandId = *id;
    }
    // The row's own id is left behind, since it belongs to initial_bindings. The configuration id
    // stays unset as well and is filled in by setBindingsForConfig.
    b.TriggerData = row.TriggerData;
    b.Type = row.Type;
    b.TransparentMacroData = row.TransparentMacroData;
    b.PlaybackOptionsData = row.PlaybackOptionsData;
    b.IsPassthrough = row.IsPassthrough;
    out.push_back(std::move(b));
  }
  return out;
}

// The placeholder table: placeholder -> configuration id, for the life of the process.
std::mutex gReplacementsMu;  // taken before any connection; held for a whole rewrite
// Entries are added or overwritten but not removed here, so a later call also fills in
// placeholders learned for an earlier device.
std::map<std::string, std::string> gReplacements;

// The search goes on after the inserted text, so a replacement that contains the searched text
// does not run forever: replacing "a" by "aa" in "ba" gives "baa", and the next search starts at
// 3, the end. An empty search text would match everywhere and is turned away first.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Rewrites one command's params with every table entry and stores it; a failure is skipped.
void rewriteCommand(domains::KveCommand command) {
  // The caller must hold gReplacementsMu. The quotes are part of the search so that a placeholder
  // matches as a whole JSON string; without them #INITIALCONFIG_1 would also match the start of
  // #INITIALCONFIG_12 and leave a stray 2 behind the id.
  for (const auto& [placeholder, configId] : gReplacements) {
    ReplaceAll(command.Params, "\"" + placeholder + "\"", "\"" + configId + "\"");
  }
  (void)UpdateKveCommand(command);
}

}  // namespace

// Returns the new row's id. The Id in the argument is not written, so saving a loaded binding
// again makes a new row.
base::Result<int64_t> CreateBinding(const domains::Binding& binding) {
  // Empty options are replaced by the default before storing, so this path does not write an empty
  // text into the column.
  std::string options = binding.PlaybackOptionsData.empty() ? std::string(domains::kDefaultPlaybackOptionsData)
                                                            : binding.PlaybackOptionsData;
  return Insert(
      "insert into bindings(config_id, trigger_data, type, macro_id, kve_command_id, transparent_macro_data, "
      "playback_options_data, os_macro_type, is_passthrough) values (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      Params(binding.ConfigId, binding.TriggerData, binding.Type, binding.MacroId, binding.KveCommandId,
             binding.TransparentMacroData, options, binding.OSMacroType, binding.IsPassthrough));
}

// Leaves out rows that have nothing to run. They are skipped in the result with a debug line and
// stay in the table.
base::Result<std::vector<domains::Binding>> BindingsForConfig(std::string_view configId) {
  auto rows = QueryRows<domains::Binding>(SelectBindings("where config_id = ?"), Params(configId), transformToBinding);
  if (!rows) return rows;
  std::vector<domains::Binding> out;
  for (auto& b : *rows) {
    // A macro or command binding needs one of the two ids. Transparent and OS macros carry their
    // content in the row itself, so they pass without an id.
    if (!b.MacroId.empty() || !b.KveCommandId.empty() || b.Type == domains::kBindingTransparentMacro ||
        b.Type == domains::kBindingOSMacro) {
      out.push_back(std::move(b));
    } else {
      base::LogDebug("Not appending binding because it is being recognized as borked");
    }
  }
  return out;
}

namespace {

// Reads the columns of kMacroBindingColumns by position; Id here is the macro's id, not the
// binding's.
base::Result<domains::MacroBindingWithEvents> transformToMacroBinding(SQLite::Statement& r) {
  domains::MacroBindingWithEvents m;
  m.Id = r.getColumn(0).getString();
  m.Type = r.getColumn(1).getString();
  m.TriggerData = r.getColumn(2).getString();
  m.Events = r.getColumn(3).getString();
  m.PlaybackOptionsData = r.getColumn(4).getString();
  m.IsPassthrough = r.getColumn(5).getInt64() != 0;
  return m;
}

// Ends inside a where clause, so a caller narrows it by appending " and ...", and the
// configuration id is the first argument. The inner join drops a binding whose macro has no row.
constexpr std::string_view kMacroBindingColumns =
    "select b.macro_id, b.type, b.trigger_data, m.events, b.playback_options_data, b.is_passthrough from bindings b "
    "join macros m on b.macro_id = m.id where b.config_id = ? and b.type = 'macro'";

}  // namespace

// Leaves out macros marked as deleted, whose rows may still be in the table with bindings pointing
// at them.
base::Result<std::vector<domains::MacroBindingWithEvents>> MacrosBindingsWithEventsForConfig(std::string_view configId) {
  return QueryRows<domains::MacroBindingWithEvents>(std::string(kMacroBindingColumns) + " and m.is_deleted = 0",
                                                    Params(configId), transformToMacroBinding);
}

base::Result<std::vector<domains::MacroBindingWithEvents>> MacrosBindingsWithEventsForConfigAndMacro(
    std::string_view configId, std::string_view macroId) {
  // Narrows by macro and does not look at is_deleted, so unlike the query above it also returns a
  // macro marked as deleted. More than one row comes back when the macro is bound to several
  // triggers.
  return QueryRows<domains::MacroBindingWithEvents>(std::string(kMacroBindingColumns) + " and b.macro_id = ?",
                                                    Params(configId, macroId), transformToMacroBinding);
}

// Needs no join, since what the macro does is stored in the binding row.
base::Result<std::vector<domains::TransparentMacroBinding>> TransparentMacroBindingsForConfig(std::string_view configId) {
  return QueryRows<domains::TransparentMacroBinding>(
      "select trigger_data, transparent_macro_data, playback_options_data, is_passthrough from bindings where "
      "config_id = ? and type = 'transparent_macro'",
      Params(configId), [](SQLite::Statement& r) -> base::Result<domains::TransparentMacroBinding> {
        domains::TransparentMacroBinding t;
        t.TriggerData = r.getColumn(0).getString();
        t.TransparentMacroData = r.getColumn(1).getString();
        t.PlaybackOptionsData = r.getColumn(2).getString();
        t.IsPassthrough = r.getColumn(3).getInt64() != 0;
        return t;
      });
}

// As for transparent macros, the row is enough by itself: os_macro_type says which one is meant.
base::Result<std::vector<domains::OSMacroBinding>> OSMacroBindingsForConfig(std::string_view configId) {
  return QueryRows<domains::OSMacroBinding>(
      "select trigger_data, os_macro_type, playback_options_data, is_passthrough from bindings where config_id = ? "
      "and type = 'os_macro'",
      Params(configId), [](SQLite::Statement& r) -> base::Result<domains::OSMacroBinding> {
        domains::OSMacroBinding o;
        o.TriggerData = r.getColumn(0).getString();
        o.OSMacroType = r.getColumn(1).getString();
        o.PlaybackOptionsData = r.getColumn(2).getString();
        o.IsPassthrough = r.getColumn(3).getInt64() != 0;
        return o;
      });
}

// The join swaps the key: a binding row names kve_commands.id, while the result carries the
// command's numeric local_id. A binding whose command row is gone is dropped.
base::Result<std::vector<domains::KveCommandBinding>> KveCommandBindingsForConfig(std::string_view configId) {
  return QueryRows<domains::KveCommandBinding>(
      "select b.trigger_data, k.local_id, b.playback_options_data, b.is_passthrough from bindings b join kve_commands "
      "k on b.kve_command_id = k.id where b.config_id = ? and b.type = 'kve_command'",
      Params(configId), [](SQLite::Statement& r) -> base::Result<domains::KveCommandBinding> {
        domains::KveCommandBinding k;
        k.TriggerData = r.getColumn(0).getString();
        k.KveCommandId = r.getColumn(1).getInt64();
        k.PlaybackOptionsData = r.getColumn(2).getString();
        k.IsPassthrough = r.getColumn(3).getInt64() != 0;
        return k;
      });
}

// The one id is compared with both columns, so it may be a macro's or a command's. A configuration
// with two matching bindings is listed twice.
base::Result<std::vector<std::string>> FindConfigsByMacro(std::string_view id) {
  return QueryRows<std::string>("select config_id from bindings where macro_id = ? or kve_command_id = ?",
                                Params(id, id), TransformToString);
}

// Replaces the whole set. The old rows go first, because the new ones are stored under the same
// configuration id and would be removed with them otherwise. The first insert that fails ends it
// with its error.
base::Status setBindingsForConfig(std::string_view configId, const std::vector<domains::Binding>& bindings) {
  if (auto st = removeBindingsForConfig(configId); !st) return st;
  // Copied on each pass, since the configuration id is overwritten and the caller's list must stay
  // as it is. A binding that came with another configuration's id is thus moved to this one.
  for (domains::Binding b : bindings) {
    b.ConfigId = std::string(configId);
    if (auto id = CreateBinding(b); !id) return base::Fail(id.error());
  }
  return {};
}

base::Status removeBindingsForConfig(std::string_view configId) {
  return DeleteQuery("delete from bindings where config_id = ?", Params(configId));
}

base::Status deleteBindingsForConfig(std::string_view configId) { return removeBindingsForConfig(configId); }

// Removes the macro's bindings in every configuration, not just the active one.
base::Status deleteBindingsForMacro(std::string_view macroId) {
  return deleteBindingsNaming(domains::kBindingMacro, macroId, &domains::Binding::MacroId);
}

// The same for a command, compared through its own id column.
base::Status deleteBindingsForKveCommand(std::string_view commandId) {
  return deleteBindingsNaming(domains::kBindingKveCommand, commandId, &domains::Binding::KveCommandId);
}

// Copies commands for the user as a side effect, as the three loaders below do, so each call makes
// new copies that the caller has to save or delete.
base::Result<std::vector<domains::Binding>> LoadInitialBindingsForDevice(int64_t userId, int64_t deviceId) {
  return loadInitialBindings(userId, "where default_config_device_id = ?", Params(deviceId));
}

// The part of the device's default set that is also marked for new configurations; the other rows
// belong to the default configuration alone.
base::Result<std::vector<domains::Binding>> LoadInitialBindingsForNewConfig(int64_t userId, int64_t deviceId) {
  return loadInitialBindings(userId, "where default_config_device_id = ? and add_to_new_configs = 1", Params(deviceId));
}

base::Result<std::vector<domains::Binding>> LoadInitialBindingsForImmutableConfig(int64_t userId, int64_t immutableConfigId) {
  return loadInitialBindings(userId, "where immutable_config_id = ?", Params(immutableConfigId));
}

base::Result<std::vector<domains::Binding>> LoadInitialBindingsForInitialConfig(int64_t userId, int64_t initialConfigId) {
  return loadInitialBindings(userId, "where initial_config_id = ?", Params(initialConfigId));
}

// Puts real configuration ids in place of the placeholders in command parameters, once the
// configurations have been saved. It makes two passes: the commands bound in these configurations,
// then the user's commands that name one of the placeholders added here, which may belong to
// another device.
base::Status UpdateKveCommandParamsForConfigurationSet(int64_t userId, int64_t deviceId,
                                                       const std::vector<domains::Configuration>& configs,
                                                       std::string_view defaultConfigId,
                                                       const std::map<int64_t, std::string>& initialConfigIds) {
  // Uses the bindings' row ids, so the configurations must come with saved bindings; those from
  // the initial loaders have no row id yet.
  std::vector<int64_t> bindingIds;
  for (const auto& c : configs) {
    for (const auto& b : c.Bindings) bindingIds.push_back(b.Id);
  }
  // Lock order: this mutex, then a connection.
  std::lock_guard lock(gReplacementsMu);
  // The keys of this call alone. The second pass searches by them, while the rewrite itself uses
  // the full table.
  std::vector<std::string> added;
  // For device 12 the key is #DEFAULTCONFIG_DEVICE_12. Assigning through the index replaces an
  // older id for the same device, so the newest configuration wins.
  added.push_back("#DEFAULTCONFIG_DEVICE_" + std::to_string(deviceId));
  gReplacements[added.back()] = std::string(defaultConfigId);
  for (const auto& [initialId, configId] : initialConfigIds) {
    added.push_back("#INITIALCONFIG_" + std::to_string(initialId));
    gReplacements[added.back()] = configId;
  }
  // The table is filled before this point, so the first pass already knows the new ids. If a query
  // fails, the entries stay and serve the next call.
  auto bound = getKveCommandsForBindingIds(userId, bindingIds);
  if (!bound) return base::Fail(bound.error());
  for (const auto& c : *bound) rewriteCommand(c);
  // Asked after the first pass has stored its texts, so the search sees the rewritten parameters.
  auto named = getKveCommandsByReplacementKeys(userId, added);
  if (!named) return base::Fail(named.error());
  for (const auto& c : *named) rewriteCommand(c);
  return {};
}

}  // namespace core::db
