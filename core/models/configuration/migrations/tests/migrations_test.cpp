#include "core/models/configuration/migrations/migrations.h"

#include <gmock/gmock.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db/configurations.h"
#include "core/db/db.h"
#include "core/db/tests/store_fixture.h"
#include "core/models/configuration/tests/fakes.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "parenth/environment.h"

namespace core::models::configuration::migrations {
namespace migrations_test {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr const char* kFixtures = "data/migrations";

nlohmann::json J(const std::string& text) { return nlohmann::json::parse(text); }

// A folder of its own under the system's temporary folder, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> seq{0};
    path_ = fs::temp_directory_path() / ("migrations-" + std::to_string(getpid()) + "-" + std::to_string(seq++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  void Write(const std::string& name, const std::string& text) const {
    fs::create_directories((path_ / name).parent_path());
    std::ofstream(path_ / name) << text;
  }

 private:
  fs::path path_;
};

// ---- Loading ------------------------------------------------------------------------------------

TEST(MigrationLoading, DeclarationErrorsStopTheLoadWithTheFileNamed) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"(configuration-migration 5 (migration-schema 1))",
       "Configuration name must be a symbol or list of symbols but was a Integer"},
      {"(configuration-migration \"mouse\" (migration-schema 1))",
       "Configuration name must be a symbol or list of symbols but was a String"},
      {"(configuration-migration '() (migration-schema 1))",
       "Configuration name must be a symbol or list of symbols but was a List"},
      {"(configuration-migration '(mouse 7) (migration-schema 1))",
       "Configuration name list must contain symbols but contained a Integer"},
      {"(configuration-migration lonely)", "Configuration must have at least one schema"},
      {"(configuration-migration (car) (migration-schema 1))", "car"},
      {"(configuration-migration open (migration-schema 1)", ""},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    dir.Write("a.migration", "(configuration-migration fine (migration-schema 1))");
    dir.Write("b.migration", c.text);
    MigrationModel model(dir.path().string());
    auto st = model.Initialize();
    ASSERT_FALSE(st) << c.text;
    EXPECT_THAT(st.error().Text(), HasSubstr("Error declaring migration: 'b.migration': ")) << c.text;
    EXPECT_THAT(st.error().Text(), HasSubstr(c.message)) << c.text;
  }
}

TEST(MigrationLoading, OtherFilesAndLinkedFoldersAreNotRead) {
  TempFolder dir;
  dir.Write("plain/a.migration", "(configuration-migration plain (migration-schema 1 (set-slot! settings a: 1)))");
  dir.Write("README", "(unbalanced");
  TempFolder outside;
  outside.Write("evil.migration", "(unbalanced");
  fs::create_directory_symlink(outside.path(), dir.path() / "linked");

  MigrationModel model(dir.path().string());
  ASSERT_TRUE(model.Initialize());
  auto run = model.RunMigrations("plain", "{}", "", 0);
  ASSERT_TRUE(run) << run.error().Text();
  EXPECT_EQ(run->Settings, R"({"a":1})");
}

TEST(MigrationLoading, AMissingFolderHoldsNoMigrations) {
  TempFolder dir;
  MigrationModel model((dir.path() / "absent").string());
  ASSERT_TRUE(model.Initialize());
  auto run = model.RunMigrations("test_mouse", "{\"a\":1}", "", 0);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->Settings, "{\"a\":1}");
}

// Declarations hold the environment of the file that made them, which lies below the model's
// own, where they are bound: a cycle the model breaks when it goes.
TEST(MigrationLoading, AModelFreesItsDeclarationsWhenItGoes) {
  TempFolder dir;
  dir.Write("a.migration", "(configuration-migration used (migration-schema 1 (set-slot! settings a: 1)))");
  dir.Write("b.migration", "(configuration-migration unused (migration-schema 1 (set-slot! settings b: 2)))");
  parenth::Ref<parenth::SymbolTableFrame> env;
  {
    MigrationModel model(dir.path().string());
    ASSERT_TRUE(model.Initialize());
    auto run = model.RunMigrations("used", "{}", "", 0);
    ASSERT_TRUE(run) << run.error().Text();
    EXPECT_EQ(run->Settings, R"({"a":1})");
    env = parenth::FindTopLevelEnvironment("configuration_migration");
    ASSERT_TRUE(env);
  }
  EXPECT_EQ(env->RefCount(), 1u);
  EXPECT_EQ(parenth::FindTopLevelEnvironment("configuration_migration"), nullptr);
}

// ---- RunMigrations ------------------------------------------------------------------------------

class RunMigrationsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(model_.Initialize()); }
  MigrationModel model_{kFixtures};
};

TEST_F(RunMigrationsTest, StepsAboveTheVersionRunInOrderOverBothDocuments) {
  struct Case {
    const char* device;
    const char* settings;
    const char* undeployed;
    std::uint64_t version;
    const char* wantSettings;
    const char* wantUndeployed;
    std::uint64_t wantVersion;
  } cases[] = {
      // Step 2.9 is step 2; step (+ 2 3) is step 5; nothing is stamped into the documents.
      {"test_mouse", "{}", R"({"schema":0})", 0, R"({"seen":0,"steps":[1,2,5]})", R"({"schema":0})", 5},
      {"test_mouse", R"({"steps":[0]})", R"({"schema":2})", 2, R"({"seen":2,"steps":[0,5]})", R"({"schema":2})", 5},
      // Already at the newest version, or a device without migrations: unchanged, same text.
      {"test_mouse", "{ \"x\" : 1 }", "", 5, "{ \"x\" : 1 }", "", 5},
      {"unknown_device", "{ \"x\" : 1 }", "not even json", 3, "{ \"x\" : 1 }", "not even json", 3},
      // Names are matched exactly.
      {"Test_Mouse", "{}", "", 0, "{}", "", 0},
      {"test_mouse", "{}", "{}", 4, R"({"seen":[],"steps":[5]})", "{}", 5},
      // Two files merged into one migration; step 2 rebinds the settings.
      {"test_keyboard", R"({"old":1})", "{}", 0, R"({"v2":true})", "{}", 2},
      {"test_keyboard", R"({"old":1})", "{}", 1, R"({"v2":[]})", "{}", 2},
      // One declaration serves both of its names; no undeployed settings stay none.
      {"headset_b", "{}", "", 0, R"({"three":3})", "", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::Sprintf("%s from %d", c.device, c.version));
    auto run = model_.RunMigrations(c.device, c.settings, c.undeployed, c.version);
    ASSERT_TRUE(run) << run.error().Text();
    EXPECT_EQ(run->Settings, c.wantSettings);
    EXPECT_EQ(run->UndeployedSettings, c.wantUndeployed);
    EXPECT_EQ(run->Version, c.wantVersion);
  }
}

TEST_F(RunMigrationsTest, FaultsOfADeclarationAreErrorsOnFirstUseAndStayErrors) {
  struct Case {
    const char* device;
    const char* message;
  } cases[] = {
      {"zero_device", "schema version cannot be 0"},
      {"text_device", "schema version should be a number, got \"one\""},
      {"no_schema_device", "Migration no_schema_device requires at least one schema"},
      {"twice_device", "Migration twice_device contains multiple schemas with version 1"},
      {"clash_device", "Migration clash_device contains multiple schemas with version 1"},
  };
  for (const Case& c : cases) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto run = model_.RunMigrations(c.device, "{}", "{}", 0);
      ASSERT_FALSE(run) << c.device;
      EXPECT_THAT(run.error().Text(), HasSubstr(c.message)) << c.device << " attempt " << attempt;
    }
  }
  // Other devices of the same file still load.
  EXPECT_TRUE(model_.RunMigrations("headset_a", "{}", "", 0));
}

TEST_F(RunMigrationsTest, AFailingStepOrADocumentThatIsNotJSONFails) {
  EXPECT_FALSE(model_.RunMigrations("broken_device", "{}", "{}", 0));
  auto bad = model_.RunMigrations("test_mouse", "{\"a\":", "", 0);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Text(), HasSubstr("Error reading settings for test_mouse"));
  EXPECT_FALSE(model_.RunMigrations("test_mouse", "{}", "[1,", 0));
}

TEST_F(RunMigrationsTest, ConcurrentRunsOfOneDeviceKeepTheirOwnDocuments) {
  std::vector<std::future<bool>> runs;
  for (int t = 0; t < 4; ++t) {
    runs.push_back(std::async(std::launch::async, [this, t] {
      for (int i = 0; i < 25; ++i) {
        const int mark = t * 100 + i;
        auto run = model_.RunMigrations("test_mouse", base::Sprintf(R"({"steps":[%d]})", mark), "{}", 1);
        if (!run || run->Settings != base::Sprintf(R"({"seen":[],"steps":[%d,2,5]})", mark)) return false;
      }
      return true;
    }));
  }
  for (auto& r : runs) EXPECT_TRUE(r.get());
}

// ---- UpdateConfiguration ------------------------------------------------------------------------

class UpdateConfigurationTest : public core::db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    devices_ = std::make_shared<testing::FakeDeviceModel>();
    for (auto [id, name] : {std::pair{7, "test_mouse"}, {8, "listing_device"}, {9, "plain_device"}}) {
      domains::Device d;
      d.Id = id;
      d.Name = name;
      devices_->devices[id] = d;
    }
    model_ = std::make_unique<MigrationModel>(kFixtures, devices_);
    ASSERT_TRUE(model_->Initialize());
  }
  static std::string Add(int64_t device, const std::string& settings, const std::string& undeployed) {
    auto id = core::db::CreateMutableConfiguration("Mine", 1, device, 0, settings, undeployed, 0, "0", "", 0);
    EXPECT_TRUE(id) << id.error().Text();
    return id.value_or("");
  }
  static domains::Configuration Load(const std::string& id) {
    auto c = core::db::FindConfigurationById(id, false);
    EXPECT_TRUE(c) << c.error().Text();
    return c.value_or(domains::Configuration{});
  }

  std::shared_ptr<testing::FakeDeviceModel> devices_;
  std::unique_ptr<MigrationModel> model_;
};

TEST_F(UpdateConfigurationTest, MigratesAndStampsTheVersionReached) {
  struct Case {
    const char* undeployed;
    const char* wantSettings;
    const char* wantUndeployed;
  } cases[] = {
      {"{}", R"({"seen":[],"steps":[1,2,5]})", R"({"schema":5})"},
      {R"({"keep":true,"schema":2})", R"({"seen":2,"steps":[5]})", R"({"keep":true,"schema":5})"},
      {R"({"schema":2.7})", R"({"seen":2.7,"steps":[5]})", R"({"schema":5})"},
      // Not a number: every step runs, as from 0.
      {R"({"schema":"2"})", R"({"seen":"2","steps":[1,2,5]})", R"({"schema":5})"},
      {"", R"({"seen":[],"steps":[1,2,5]})", R"({"schema":5})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.undeployed);
    std::string id = Add(7, "{}", c.undeployed);
    ASSERT_TRUE(model_->UpdateConfiguration(Load(id)));
    domains::Configuration stored = Load(id);
    EXPECT_EQ(J(stored.Settings), J(c.wantSettings));
    EXPECT_EQ(J(stored.UndeployedSettings), J(c.wantUndeployed));
  }
}

TEST_F(UpdateConfigurationTest, CurrentOrUnmigratedConfigurationsAreLeftAsTheyAre) {
  std::string current = Add(7, "{ \"a\" : 1 }", R"({"schema":5})");
  std::string other = Add(9, "{ \"a\" : 1 }", "{}");
  std::vector<std::string> reads;
  std::mutex mu;
  core::db::SetQueryObserverForTesting([&](std::string_view sql) {
    std::lock_guard g(mu);
    reads.emplace_back(sql);
  });
  EXPECT_TRUE(model_->UpdateConfiguration(Load(current)));
  EXPECT_TRUE(model_->UpdateConfiguration(Load(other)));
  core::db::SetQueryObserverForTesting(nullptr);
  for (const std::string& sql : reads) EXPECT_THAT(sql, ::testing::Not(HasSubstr("update configurations"))) << sql;
  EXPECT_EQ(Load(current).Settings, "{ \"a\" : 1 }");
  EXPECT_EQ(Load(other).UndeployedSettings, "{}");
}

TEST_F(UpdateConfigurationTest, FailuresStoreNothing) {
  struct Case {
    std::int64_t device;
    const char* settings;
    const char* undeployed;
    const char* message;
  } cases[] = {
      {7, "{\"damaged\":", "{}", "Error reading settings of configuration"},
      {7, "{}", "[1,", "Error reading undeployed settings of configuration"},
      {8, "{}", "{}", "are not an object"},
      {404, "{}", "{}", "device not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string id = Add(c.device, c.settings, c.undeployed);
    auto st = model_->UpdateConfiguration(Load(id));
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().Text(), HasSubstr(c.message));
    EXPECT_EQ(Load(id).Settings, c.settings);
    EXPECT_EQ(Load(id).UndeployedSettings, c.undeployed);
  }
}

TEST_F(UpdateConfigurationTest, AnImmutableConfigurationIsMigratedAgainEachTime) {
  auto id = core::db::CreateImmutableConfiguration("factory-1", "Factory", 1, 7, 0, "{}", "{}", 0, "0", "", "");
  ASSERT_TRUE(id) << id.error().Text();
  ASSERT_TRUE(model_->UpdateConfiguration(Load(*id)));
  ASSERT_TRUE(model_->UpdateConfiguration(Load(*id)));
  EXPECT_EQ(Load(*id).Settings, "{}");
  EXPECT_EQ(Load(*id).UndeployedSettings, "{}");
}

TEST_F(UpdateConfigurationTest, ARowChangedSinceItWasReadIsMigratedAgainFromTheStoredDocuments) {
  std::string id = Add(7, R"({"steps":["stored"]})", "{}");
  domains::Configuration stale = Load(id);
  stale.Settings = R"({"steps":["stale"]})";
  ASSERT_TRUE(model_->UpdateConfiguration(stale));
  EXPECT_EQ(J(Load(id).Settings), J(R"({"seen":[],"steps":["stored",1,2,5]})"));
}

TEST_F(UpdateConfigurationTest, TheStoreTellsTheModifiedHookOldAndNewDocuments) {
  // Hooks stay registered for the process: the callback owns what it touches and answers once.
  auto seen = std::make_shared<std::promise<std::vector<std::string>>>();
  auto once = std::make_shared<std::once_flag>();
  auto answer = seen->get_future();
  ASSERT_TRUE(Model()->AddConfigurationEventHook(
      ConfigModified, [seen, once](std::int64_t device, const std::string&, const std::vector<std::string>& extras) {
        if (device == 7) std::call_once(*once, [&] { seen->set_value(extras); });
      }));
  std::string id = Add(7, "{}", R"({"schema":2})");
  ASSERT_TRUE(model_->UpdateConfiguration(Load(id)));
  // The hook runs on the store's own task; a hook never called fails here instead of hanging.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the modified hook was not called";
  EXPECT_EQ(answer.get(), (std::vector<std::string>{"{}", R"({"schema":2})", R"({"seen":2,"steps":[5]})",
                                                               R"({"schema":5})"}));
  Model()->Shutdown();
}

// Stored as any update is: the onboard slot holding the configuration is written with the migrated
// settings; a configuration in no slot, or already current, writes nothing. A failed write is
// returned and the migrated documents stay stored.
TEST_F(UpdateConfigurationTest, AMigratedConfigurationIsWrittenToTheOnboardSlotHoldingIt) {
  constexpr std::uint32_t kPid = 0x4B560007;
  devices_->devices[7].ConnectedProductId = kPid;
  testing::Calls calls;
  auto support = std::make_shared<testing::FakeDeviceSupport>();
  support->onboard.insert(kPid);
  auto configurations = std::make_shared<ConfigurationModel>();
  configurations->SetDeviceSupport(support);
  configurations->SetDeviceModel(devices_);
  configurations->SetDeviceHandler(std::make_shared<testing::RecordingDeviceHandler>(calls));
  SetInstance(configurations);
  struct Restore {
    ~Restore() { SetInstance(nullptr); }
  } restore;

  std::string inSlot = Add(7, "{}", R"({"schema":2})");
  std::string current = Add(7, "{}", R"({"schema":5})");
  std::string noSlot = Add(7, "{}", "{}");
  std::string failing = Add(7, "{}", R"({"schema":2})");
  support->slots[{kPid, inSlot}] = 3;
  support->slots[{kPid, current}] = 4;
  support->slots[{kPid, failing}] = 5;
  EXPECT_TRUE(model_->UpdateConfiguration(Load(inSlot)));
  EXPECT_TRUE(model_->UpdateConfiguration(Load(current)));
  EXPECT_TRUE(model_->UpdateConfiguration(Load(noSlot)));
  ASSERT_EQ(calls.Lines().size(), 1u) << ::testing::PrintToString(calls.Lines());
  const std::string prefix = "Eval " + std::to_string(kPid) + " write-onboard-profile ";
  const std::string line = calls.Lines()[0];
  ASSERT_EQ(line.substr(0, prefix.size()), prefix);
  EXPECT_EQ(J(line.substr(prefix.size())), (nlohmann::json{3, inSlot, J(R"({"seen":2,"steps":[5]})")}));
  EXPECT_EQ(J(Load(noSlot).UndeployedSettings), J(R"({"schema":5})"));

  calls.Fail("Eval");
  auto st = model_->UpdateConfiguration(Load(failing));
  EXPECT_FALSE(st);
  EXPECT_EQ(J(Load(failing).Settings), J(R"({"seen":2,"steps":[5]})"));
  EXPECT_EQ(J(Load(failing).UndeployedSettings), J(R"({"schema":5})"));
  configurations->Shutdown();
}

TEST_F(UpdateConfigurationTest, ConcurrentMigrationsOfADeviceEachStoreTheirOwn) {
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(Add(7, base::Sprintf(R"({"steps":[%d]})", i * 10), "{}"));
  std::vector<std::future<base::Status>> runs;
  for (const std::string& id : ids) {
    runs.push_back(std::async(std::launch::async, [this, c = Load(id)] { return model_->UpdateConfiguration(c); }));
  }
  for (auto& r : runs) EXPECT_TRUE(r.get());
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(J(Load(ids[i]).Settings), J(base::Sprintf(R"({"seen":[],"steps":[%d,1,2,5]})", i * 10)));
  }
}

}  // namespace migrations_test
}  // namespace core::models::configuration::migrations
