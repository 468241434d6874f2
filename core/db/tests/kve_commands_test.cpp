#include "core/db/kve_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <span>
#include <thread>

#include "core/db/bindings.h"
#include "core/db/configurations.h"
#include "lib/base/format.h"
#include "core/db/tests/command_fixture.h"

namespace core::db {
namespace kve_commands_test {

using CommandStore = testing::CommandStoreTest;

// Counts the statements that read a command by local id.
struct LocalIdReads {
  std::atomic<int> n{0};
  LocalIdReads() {
    SetQueryObserverForTesting([this](std::string_view sql) {
      if (sql.find("where local_id = ?") != std::string_view::npos) ++n;
    });
  }
};

TEST_F(CommandStore, LookUpsByLocalIdReadOnceUntilAChange) {
  std::string id = Command(1, "launch_application", R"({"args":[]})");
  int64_t local = LocalId(id);
  LocalIdReads reads;
  EXPECT_EQ(FindKveCommandByLocalId(local)->Id, id);
  EXPECT_EQ(FindKveCommandByLocalId(local)->Id, id);
  EXPECT_EQ(reads.n, 1);

  domains::KveCommand edited = *FindKveCommandById(id);
  edited.DisplayName = "renamed";
  ASSERT_TRUE(UpdateKveCommand(edited));
  EXPECT_EQ(FindKveCommandByLocalId(local)->DisplayName, "renamed");
  EXPECT_EQ(reads.n, 2);

  // The params update edits the cached copy after its statement.
  ASSERT_TRUE(UpdateKveCommandParams(id, R"({"args":["-x"]})"));
  EXPECT_EQ(FindKveCommandByLocalId(local)->Params, R"({"args":["-x"]})");
  EXPECT_EQ(reads.n, 2);

  // A missing id is read every time and gives an empty command.
  auto missing = FindKveCommandByLocalId(local + 100);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->Id.empty());
  EXPECT_EQ(missing->LocalId, 0);
  (void)FindKveCommandByLocalId(local + 100);
  EXPECT_EQ(reads.n, 4);

  ASSERT_TRUE(DeleteKveCommand(id));
  EXPECT_TRUE(FindKveCommandByLocalId(local)->Id.empty()) << "a deleted command is never served";
}

TEST_F(CommandStore, FieldsAndJson) {
  auto id = CreateKveCommand(3, "text_macro", "Hello", "", R"({"text":"hi"})", 5);
  ASSERT_TRUE(id);
  auto c = *FindKveCommandById(*id);
  EXPECT_EQ(c.UserId, 3);
  EXPECT_EQ(c.LinkedApplicationId, 5);
  EXPECT_EQ(*base::JsonMarshal(c), base::Sprintf(R"({"id":"%s","local_id":%d,"user_id":3,"command_type":"text_macro",)"
                                                 R"("name":"Hello","path":"","params":"{\"text\":\"hi\"}",)"
                                                 R"("linked_application_id":5})",
                                                 *id, c.LocalId));
  EXPECT_EQ(KveCommandsForUser(3)->size(), 1u);
  EXPECT_TRUE(KveCommandsForUser(4)->empty());
  auto none = FindKveCommandById("nope");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->Id.empty());
}

TEST_F(CommandStore, LocalIdsAreNeverReused) {
  std::string a = Command(1, "launch_application", "{}");
  std::string b = Command(1, "launch_application", "{}");
  int64_t newest = LocalId(b);
  ASSERT_GT(newest, LocalId(a));
  ASSERT_TRUE(DeleteKveCommand(b));
  std::string c = Command(1, "launch_application", "{}");
  EXPECT_GT(LocalId(c), newest);
}

// A database from before local ids were kept for good keeps every command and its local id.
TEST_F(CommandStore, UpgradeKeepsCommandsAndTheirLocalIds) {
  ResetForTesting();
  std::string file = (dir_ / "db" / "core.db").string();
  std::filesystem::remove(file);
  {
    auto db = dbconfig::DB::Open(file);
    ASSERT_TRUE(db);
    ASSERT_TRUE(dbconfig::ApplySchema(**db, std::span(CoreSchema()).first(2)));
    ASSERT_TRUE((*db)->Exec("insert into kve_commands(local_id, id, user_id, command_type, params) values "
                            "(3, 'a', 1, 'launch_application', '{\"x\":1}'), (9, 'b', 1, 'text_macro', 'typed')"));
    (*db)->Close();
  }
  ASSERT_TRUE(Init(config_));
  EXPECT_EQ(FindKveCommandByLocalId(3)->Id, "a");
  EXPECT_EQ(FindKveCommandByLocalId(9)->Params, "typed");
  ASSERT_TRUE(DeleteKveCommand("b"));
  EXPECT_GT(LocalId(Command(1, "launch_application", "{}")), 9);
}

TEST_F(CommandStore, MissingInitialCommandCreatesNothing) {
  int64_t before = Count("select count(*) from kve_commands");
  auto id = copyInitialKveCommandToKveCommands(4242, 1);
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().Is(ErrNoRows()));
  EXPECT_EQ(Count("select count(*) from kve_commands"), before);
}

TEST_F(CommandStore, RemovingAConfigurationFromDeployCommands) {
  struct Case {
    const char* name;
    std::string params;
    std::string after;  // empty: the command is gone
  } cases[] = {
      {"C and D leaves D", R"({"configIds":["C","D"],"glimConfigId":""})", R"({"configIds":["D"],"glimConfigId":""})"},
      {"only C, no lighting: deleted", R"({"configIds":["C"],"glimConfigId":""})", ""},
      {"only C with lighting: empty list", R"({"configIds":["C"],"glimConfigId":"g"})", R"({"configIds":[],"glimConfigId":"g"})"},
      {"without C: untouched", R"({"configIds": ["D"], "extra": 1})", R"({"configIds": ["D"], "extra": 1})"},
      {"entries that are not texts stay", R"({"configIds":[7,"C",{"a":1}],"glimConfigId":""})",
       R"({"configIds":[7,{"a":1}],"glimConfigId":""})"},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) ids.push_back(Command(1, "deploy_configs", c.params));
  auto bound = domains::Binding{};
  bound.Type = "kve_command";
  bound.KveCommandId = ids[1];
  bound.ConfigId = "X";
  ASSERT_TRUE(CreateBinding(bound));
  std::string other = Command(1, "launch_application", R"({"configIds":["C"]})");

  ASSERT_TRUE(DeleteFromKveCommandsReferencesForConfig("C"));
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto c = *FindKveCommandById(ids[i]);
    if (cases[i].after.empty()) {
      EXPECT_TRUE(c.Id.empty());
    } else {
      EXPECT_EQ(c.Params, cases[i].after);
    }
  }
  EXPECT_EQ(Count("select count(*) from bindings where kve_command_id = ?", Params(ids[1])), 0) << "its binding went too";
  EXPECT_EQ(FindKveCommandById(other)->Params, R"({"configIds":["C"]})") << "only deploy commands";
}

TEST_F(CommandStore, AMalformedDeployCommandStopsTheWalk) {
  std::string bad = Command(1, "deploy_configs", "{not json");
  std::string later = Command(1, "deploy_configs", R"({"configIds":["C","D"],"glimConfigId":""})");
  EXPECT_FALSE(DeleteFromKveCommandsReferencesForConfig("C"));
  EXPECT_EQ(FindKveCommandById(later)->Params, R"({"configIds":["C","D"],"glimConfigId":""})");
  EXPECT_EQ(FindKveCommandById(bad)->Params, "{not json");
}

// A failed transaction of the caller leaves the commands, and what a look-up serves, as stored.
TEST_F(CommandStore, ACallersRollbackKeepsCommandsAndCache) {
  std::string edited = Command(1, "deploy_configs", R"({"configIds":["C","D"],"glimConfigId":""})");
  std::string removed = Command(1, "deploy_configs", R"({"configIds":["C"],"glimConfigId":""})");
  int64_t editedLocal = LocalId(edited), removedLocal = LocalId(removed);
  ASSERT_EQ(FindKveCommandByLocalId(editedLocal)->Params, R"({"configIds":["C","D"],"glimConfigId":""})");
  ASSERT_FALSE(FindKveCommandByLocalId(removedLocal)->Id.empty());

  auto st = Handle()->Transaction([&](dbconfig::Tx&) -> base::Status {
    if (auto s = DeleteFromKveCommandsReferencesForConfig("C"); !s) return s;
    EXPECT_TRUE(FindKveCommandById(removed)->Id.empty());
    // Until the commit, a fired command runs what is committed.
    EXPECT_EQ(FindKveCommandByLocalId(editedLocal)->Params, R"({"configIds":["C","D"],"glimConfigId":""})");
    // The uncommitted absence is not cached either.
    EXPECT_TRUE(FindKveCommandByLocalId(removedLocal)->Id.empty());
    return base::Fail("forced");
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(FindKveCommandByLocalId(editedLocal)->Params, R"({"configIds":["C","D"],"glimConfigId":""})");
  EXPECT_EQ(FindKveCommandByLocalId(removedLocal)->Id, removed);
  EXPECT_EQ(Count("select count(*) from kve_commands where id in (?, ?)", Params(edited, removed)), 2);

  // Committed, the caller's transaction makes the cached copies follow.
  ASSERT_TRUE(Handle()->Transaction([&](dbconfig::Tx&) { return DeleteFromKveCommandsReferencesForConfig("C"); }));
  EXPECT_EQ(FindKveCommandByLocalId(editedLocal)->Params, R"({"configIds":["D"],"glimConfigId":""})");
  EXPECT_TRUE(FindKveCommandByLocalId(removedLocal)->Id.empty());
}

// Parks one look-up after its read until the test lets it go.
class Park {
 public:
  Park() {
    SetQueryObserverForTesting([this](std::string_view sql) {
      if (sql.find("where local_id = ?") == std::string_view::npos || std::this_thread::get_id() != parked_) return;
      std::unique_lock lock(mu_);
      read_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
    });
  }
  ~Park() { SetQueryObserverForTesting(nullptr); }
  // Starts the look-up and returns once it has read its row.
  std::thread LookUp(int64_t local, domains::KveCommand& out) {
    std::unique_lock lock(mu_);
    read_ = released_ = false;
    std::thread t([this, local, &out] {
      {
        std::lock_guard l(mu_);
        parked_ = std::this_thread::get_id();
      }
      cv_.notify_all();
      out = FindKveCommandByLocalId(local).value_or(domains::KveCommand{});
    });
    cv_.wait(lock, [&] { return read_; });
    return t;
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    parked_ = {};
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::thread::id parked_;
  bool read_ = false, released_ = false;
};

TEST_F(CommandStore, ALookUpRacingAChangeCachesNothingStale) {
  std::string id = Command(1, "launch_application", R"({"v":1})");
  int64_t local = LocalId(id);
  {
    Park park;
    domains::KveCommand seen;
    std::thread t = park.LookUp(local, seen);
    domains::KveCommand edited = *FindKveCommandById(id);
    edited.Params = R"({"v":2})";
    ASSERT_TRUE(UpdateKveCommand(edited));
    park.Release();
    t.join();
    EXPECT_EQ(seen.Params, R"({"v":1})") << "it read before the update";
  }
  EXPECT_EQ(FindKveCommandByLocalId(local)->Params, R"({"v":2})");
  {
    KveCommandsCache::Instance().Clear();
    Park park;
    domains::KveCommand seen;
    std::thread t = park.LookUp(local, seen);
    ASSERT_TRUE(DeleteKveCommand(id));
    park.Release();
    t.join();
    EXPECT_EQ(seen.Id, id);
  }
  EXPECT_TRUE(FindKveCommandByLocalId(local)->Id.empty());
}

TEST_F(CommandStore, UniversalTriggers) {
  std::string command = Command(1, "launch_application", "{}");
  keyloom::UniversalTrigger t;
  t.Kind = 0;
  t.TargetRef = command;
  t.TriggerData = R"({"hidCode":30,"page":7,"type":2,"direction":1,"modifiers":1})";
  t.Params = "{}";
  t.TiedTo = 5;   // set by the store
  t.TieRef = "x";
  keyloom::UniversalTrigger gone = t;
  gone.TargetRef = "no-such-command";
  ASSERT_TRUE(setUniversalTriggersForConfig("cfg", {t, gone}));
  ASSERT_TRUE(setUniversalTriggersForConfig("other", {t}));

  auto triggers = UniversalTriggersForConfig("cfg");
  ASSERT_TRUE(triggers);
  ASSERT_EQ(triggers->size(), 2u);
  for (const auto& got : *triggers) {
    EXPECT_EQ(got.TiedTo, 1u);
    EXPECT_EQ(got.ResolvedTargetRef, -1);
    EXPECT_EQ(got.TieRef, "cfg");
    EXPECT_EQ(got.TriggerData, t.TriggerData);
    EXPECT_GT(got.Id, 0);
  }
  ASSERT_TRUE(ResolveUniversalTriggersTargets(*triggers));
  EXPECT_EQ(triggers->at(0).ResolvedTargetRef, LocalId(command));
  EXPECT_EQ(triggers->at(1).ResolvedTargetRef, 0) << "a gone command resolves to 0";

  std::vector<keyloom::UniversalTrigger> mixed = {t, t, t};
  mixed[1].Kind = 1;
  auto st = ResolveUniversalTriggersTargets(mixed);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "ResolveUniversalTriggers: Unhandled UT kind 1");
  EXPECT_EQ(mixed[0].ResolvedTargetRef, LocalId(command));
  EXPECT_EQ(mixed[2].ResolvedTargetRef, -1) << "the walk stopped";

  EXPECT_EQ(FindUniversalTriggerFromKveCommandId(command)->TargetRef, command);
  auto none = FindUniversalTriggerFromKveCommandId("nothing");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Id, 0);
  EXPECT_TRUE(none->TargetRef.empty());

  ASSERT_TRUE(setUniversalTriggersForConfig("cfg", {gone}));
  EXPECT_EQ(UniversalTriggersForConfig("cfg")->size(), 1u);
  ASSERT_TRUE(removeUniversalTriggersForConfig("cfg"));
  EXPECT_TRUE(UniversalTriggersForConfig("cfg")->empty());
  EXPECT_EQ(UniversalTriggersForConfig("other")->size(), 1u);
}

}  // namespace kve_commands_test
}  // namespace core::db

namespace core::db {
namespace kve_commands_test {

// The configuration store's delete runs the binding, trigger and command steps in its
// transaction: failing at its last statement, it leaves all of them, and the cache, as stored.
TEST_F(CommandStore, ConfigurationUpdateAndDeleteGoThroughTheStores) {
  auto id = CreateMutableConfiguration("Mine", 1, 7, 0, "{}", "{}", 0, "0", "", 0);
  ASSERT_TRUE(id);
  std::string c = *id;
  std::string edited = Command(1, "deploy_configs", base::Sprintf(R"({"configIds":["%s","D"],"glimConfigId":""})", c));
  std::string removed = Command(1, "deploy_configs", base::Sprintf(R"({"configIds":["%s"],"glimConfigId":""})", c));
  int64_t editedLocal = LocalId(edited), removedLocal = LocalId(removed);

  domains::Configuration config = *FindConfigurationById(c, true);
  domains::Binding b;
  b.Type = "kve_command";
  b.KveCommandId = removed;
  b.TriggerData = R"({"hidCode":4})";
  config.Bindings = {b};
  keyloom::UniversalTrigger t;
  t.TargetRef = edited;
  t.TriggerData = R"({"hidCode":5})";
  config.UniversalTriggers = {t};
  ASSERT_TRUE(UpdateConfiguration(config));
  domains::Configuration loaded = *FindConfigurationById(c, true);
  ASSERT_EQ(loaded.Bindings.size(), 1u);
  EXPECT_EQ(loaded.Bindings[0].KveCommandId, removed);
  ASSERT_EQ(loaded.UniversalTriggers.size(), 1u);
  EXPECT_EQ(loaded.UniversalTriggers[0].TargetRef, edited);
  EXPECT_EQ(loaded.UniversalTriggers[0].TieRef, c);
  ASSERT_EQ(FindKveCommandByLocalId(editedLocal)->Id, edited);

  ASSERT_TRUE(ExecuteQuery("create trigger forced before update of is_deleted on configurations "
                           "begin select raise(abort, 'forced'); end",
                           {}));
  ASSERT_FALSE(DeleteConfiguration(c));
  EXPECT_EQ(Count("select count(*) from bindings where config_id = ?", Params(c)), 1);
  EXPECT_EQ(UniversalTriggersForConfig(c)->size(), 1u);
  EXPECT_EQ(FindKveCommandByLocalId(removedLocal)->Id, removed);
  EXPECT_EQ(FindKveCommandByLocalId(editedLocal)->Params, FindKveCommandById(edited)->Params);
  EXPECT_NE(FindKveCommandById(edited)->Params.find(c), std::string::npos);

  ASSERT_TRUE(ExecuteQuery("drop trigger forced", {}));
  ASSERT_TRUE(DeleteConfiguration(c));
  EXPECT_EQ(Count("select count(*) from bindings where config_id = ?", Params(c)), 0);
  EXPECT_TRUE(UniversalTriggersForConfig(c)->empty());
  EXPECT_TRUE(FindKveCommandByLocalId(removedLocal)->Id.empty());
  EXPECT_EQ(FindKveCommandByLocalId(editedLocal)->Params, R"({"configIds":["D"],"glimConfigId":""})");
}

}  // namespace kve_commands_test
}  // namespace core::db
