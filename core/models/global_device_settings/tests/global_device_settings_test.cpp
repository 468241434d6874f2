/*
 * Runs the settings service against a test database, migrations from the test data and a scripted
 * device handler, then compares what reached the handler's log, the stored row and the hooks. The
 * fixture builds all of these before a test, and table tests call Reset() to build them again for
 * each case. Store() puts rows in without the service, so the service meets them as earlier state.
 * Hook calls arrive on other tasks and must be read through Hooks(), which waits for them. The
 * last two tests use several threads to check the lock rules.
 */
#include "core/models/global_device_settings/global_device_settings.h"

#include <gmock/gmock.h>

#include <future>
#include <mutex>
#include <thread>

#include "core/db/device_tables.h"
#include "core/db/tests/store_fixture.h"
#include "core/models/configuration/migrations/migrations.h"
#include "core/models/global_device_settings/tests/fakes.h"
#include "lib/base/format.h"
#include "lib/base/json.h"

namespace core::models::global_device_settings {
namespace global_device_settings_test {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using Json = nlohmann::json;

constexpr std::int64_t kMic = 1;       // migrations from tests/data, factory {"gain":3}
constexpr std::int64_t kPlain = 2;     // no factory defaults
constexpr std::uint32_t kPid = 0x12340042;

// The trailing space matters: the handler logs a call with parameters as name, space, arguments,
// and PostWrite() appends the arguments here.
const char kPostWrite[] = "call post-global-device-settings-write ";

class GlobalDeviceSettingsTest : public core::db::testing::StoreTest {
 protected:
  // Factory defaults exist only in the devices rows inserted here, since Mic() sets none on the
  // device it returns. A result with level 3 therefore has to come from the seeded {"gain":3}.
  void SetUp() override {
    StoreTest::SetUp();
    Exec("insert into devices (id, product_id, name, global_device_settings) values (1, 66, 'test_mic', ?), "
         "(2, 67, 'test_plain', '')",
         core::db::Params(R"({"gain":3})"));
    auto migrations = std::make_shared<configuration::migrations::MigrationModel>("data/migrations");
    ASSERT_TRUE(migrations->Initialize());
    handler_ = std::make_shared<testing::ScriptedDeviceHandler>();
    service_ = std::make_unique<globalDeviceSettingsService>(migrations, handler_);
    // The hook captures the fixture and runs on a service task, so it takes mu_ before it appends.
    // Old settings that were not passed show up as "absent" in the expected strings.
    ASSERT_TRUE(service_->AddEventHook(SettingsUpdated, [this](std::int64_t device, const std::optional<Json>& old,
                                                               const Json& now) {
      std::lock_guard g(mu_);
      hooks_.push_back(base::Sprintf("%d %s -> %s", device, old ? base::JsonMarshal(*old).value_or("?") : "absent",
                                     base::JsonMarshal(now).value_or("?")));
    }));
  }
  void TearDown() override {
    // Destroying the service waits for running hook tasks, which still use mu_ and hooks_. Those
    // members are declared after service_ and would be destroyed before it if the service lived
    // until the fixture's destructor. It also has to go before the database is taken down.
    service_.reset();
    StoreTest::TearDown();
  }
  // A fresh database and service for the next case of a table.
  void Reset() {
    // The first call in a table undoes the SetUp() that the test framework already ran. hooks_ can
    // be cleared without mu_ because TearDown() has waited for the hook tasks. SetUp() then makes
    // a new handler, so scripted answers and log entries do not carry over to the next case.
    TearDown();
    hooks_.clear();
    SetUp();
  }
  static domains::Device Mic(bool connected = true, std::int64_t id = kMic) {
    domains::Device d;
    d.Id = id;
    // The name selects the migration set, "test_mic_global_device_settings" for the microphone, so
    // it has to match the test data as well as the inserted row.
    d.Name = id == kMic ? "test_mic" : "test_plain";
    d.ConnectedProductId = connected ? kPid : 0;
    d.Connected = connected ? 1 : 0;
    return d;
  }
  // Writes the row through the database layer, so no migration runs and no hook fires. Hooks()
  // then lists only what the service itself caused.
  static void Store(std::int64_t device, const std::string& settings, std::uint64_t schema) {
    ASSERT_TRUE(core::db::UpdateGlobalDeviceSettingsAndSchemaForDevice(device, settings, schema));
  }
  // A device without a stored document reads as empty settings and not as an error, which is why
  // tests compare with "" to show that nothing was stored.
  static core::db::GlobalDeviceSettings Row(std::int64_t device = kMic) {
    auto row = core::db::GetGlobalDeviceSettingsForDevice(device);
    EXPECT_TRUE(row) << row.error().Text();
    return row.value_or(core::db::GlobalDeviceSettings{});
  }
  // The hook calls so far, once every hook task has finished.
  std::vector<std::string> Hooks() {
    // Wait before locking: a hook task needs mu_ to finish, so waiting with mu_ held would
    // deadlock.
    service_->Shutdown();
    std::lock_guard g(mu_);
    return hooks_;
  }
  // The function receives the document as one string argument, not as an object. For {"level":4}
  // the log entry ends in ["{\"level\":4}"], with the inner quotes escaped.
  static std::string PostWrite(const std::string& settings) { return kPostWrite + Json::array({settings}).dump(); }

  std::shared_ptr<testing::ScriptedDeviceHandler> handler_;
  std::unique_ptr<globalDeviceSettingsService> service_;
  std::mutex mu_;
  std::vector<std::string> hooks_;  // guarded by mu_
};

// Each case lists the calls the device should see, in order, as well as the row and hooks. In the
// first case the device would report level 9, yet the log stays empty, so it is not even asked.
// The expected strings rely on nlohmann's sorted keys, which put "level" before "mute".
TEST_F(GlobalDeviceSettingsTest, OnDeviceConnectPreparesTheSettingsFromTheRightSource) {
  const std::string current = R"({"level":1,"mute":1})";
  struct Case {
    const char* name;
    std::int64_t device;
    std::optional<std::pair<std::string, std::uint64_t>> stored;
    core::device::JsonValueResult reported;
    std::vector<std::string> log;
    std::string wantSettings;
    std::uint64_t wantSchema;
    std::vector<std::string> hooks;
  } cases[] = {
      {"no factory defaults: nothing at all", kPlain, {{current, 2}}, {Json{{"level", 9}}, std::nullopt}, {},
       current, 2, {}},
      {"first connection: factory defaults from version 0",
       kMic,
       std::nullopt,
       {},
       {"call get-global-device-settings", R"(write {"level":3,"mute":0})", PostWrite(R"({"level":3,"mute":0})")},
       R"({"level":3,"mute":0})",
       2,
       {R"(1 absent -> {"level":3,"mute":0})"}},
      {"reported settings win and are not written back",
       kMic,
       {{current, 2}},
       {Json{{"gain", 5}}, std::nullopt},
       {"call get-global-device-settings", "call get-global-device-settings-schema"},
       R"({"level":5,"mute":0})",
       2,
       {R"(1 {"level":1,"mute":1} -> {"level":5,"mute":0})"}},
      {"stored at the newest version: written, not stored",
       kMic,
       {{current, 2}},
       {std::nullopt, base::Error("not supported")},
       {"call get-global-device-settings", "write " + current, PostWrite(current)},
       current,
       2,
       {}},
      {"stored at an older version: migrated, written, stored",
       kMic,
       {{R"({"level":7})", 1}},
       {},
       {"call get-global-device-settings", R"(write {"level":7,"mute":0})", PostWrite(R"({"level":7,"mute":0})")},
       R"({"level":7,"mute":0})",
       2,
       {R"(1 absent -> {"level":7,"mute":0})"}},
  };
  // A reported {"gain":5} with schema 0 runs through both migration steps to {"level":5,"mute":0}
  // in schema 2. It replaces the stored document instead of merging into it, so the stored mute of
  // 1 becomes 0. The hook gets the old settings there because the row was already in schema 2;
  // rows that start at version 0 or 1 give "absent".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    if (c.stored) Store(c.device, c.stored->first, c.stored->second);
    handler_->Answer("get-global-device-settings", c.reported);
    // Scripted for every case, but asked for only when the device reported settings, as the
    // expected logs show.
    handler_->Answer("get-global-device-settings-schema", {Json(0), std::nullopt});
    ASSERT_TRUE(service_->OnDeviceConnect(Mic(true, c.device)));
    EXPECT_THAT(handler_->Log(), ElementsAreArray(c.log));
    EXPECT_EQ(Row(c.device).Settings, c.wantSettings);
    EXPECT_EQ(Row(c.device).Schema, c.wantSchema);
    EXPECT_THAT(Hooks(), ElementsAreArray(c.hooks));
  }
}

// Once the device has reported settings, its schema must be a non-negative integer, and a bad
// answer or an error fails the connection. This differs from an error of the settings function
// itself, which only makes the service fall back to the stored document.
TEST_F(GlobalDeviceSettingsTest, OnDeviceConnectFailuresStoreNothing) {
  struct Case {
    const char* name;
    core::device::JsonValueResult schema;
    core::device::JsonValueResult postWrite;
    const char* message;
  } cases[] = {
      {"schema is text", {Json("2"), std::nullopt}, {}, "not a schema version"},
      {"schema is negative", {Json(-1), std::nullopt}, {}, "not a schema version"},
      {"schema is missing", {}, {}, "not a schema version"},
      {"schema function fails", {std::nullopt, base::Error("no schema")}, {}, "no schema"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    handler_->Answer("get-global-device-settings", {Json{{"gain", 5}}, std::nullopt});
    handler_->Answer("get-global-device-settings-schema", c.schema);
    auto st = service_->OnDeviceConnect(Mic());
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().Text(), HasSubstr(c.message));
    EXPECT_EQ(Row().Settings, "");
    EXPECT_THAT(Hooks(), ElementsAre());
  }
}

TEST_F(GlobalDeviceSettingsTest, UpdateSettingsWritesAConnectedDeviceAndStoresInTheRowsSchema) {
  Store(kMic, R"({"level":1,"mute":0})", 2);
  // The disconnected update succeeds without touching the device but still stores, so the next
  // update's hook sees level 2 as its old value.
  ASSERT_TRUE(service_->UpdateSettings(Mic(false), Json{{"level", 2}, {"mute", 0}}));
  EXPECT_THAT(handler_->Log(), ElementsAre());
  ASSERT_TRUE(service_->UpdateSettings(Mic(true), Json{{"level", 3}, {"mute", 1}}));
  EXPECT_THAT(handler_->Log(),
              ElementsAre(R"(write {"level":3,"mute":1})", PostWrite(R"({"level":3,"mute":1})")));
  EXPECT_EQ(Row().Settings, R"({"level":3,"mute":1})");
  EXPECT_EQ(Row().Schema, 2u);
  // Each update fires its hook on a task of its own: the firings have no order.
  EXPECT_THAT(Hooks(), UnorderedElementsAre(R"(1 {"level":1,"mute":0} -> {"level":2,"mute":0})",
                                            R"(1 {"level":2,"mute":0} -> {"level":3,"mute":1})"));

  // A failing post-write function fails the update after the write; nothing is stored.
  handler_->Answer("post-global-device-settings-write", {std::nullopt, base::Error("device refused")});
  // The write comes before the post-write function, so the device has already been sent level 4
  // when the error arrives, while the row keeps level 3.
  auto st = service_->UpdateSettings(Mic(true), Json{{"level", 4}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "device refused");
  EXPECT_EQ(Row().Settings, R"({"level":3,"mute":1})");

  // A device without a row gets one in schema 0.
  ASSERT_TRUE(service_->UpdateSettings(Mic(false, kPlain), Json{{"x", 1}}));
  EXPECT_EQ(Row(kPlain).Settings, R"({"x":1})");
  EXPECT_EQ(Row(kPlain).Schema, 0u);
}

TEST_F(GlobalDeviceSettingsTest, ChangedSettingsWriteOnlyTheChangesAndStoreTheMerge) {
  Store(kMic, R"({"level":1,"mute":0})", 2);
  ASSERT_TRUE(service_->UpdateChangedSettings(Mic(), Json{{"level", 4}}));
  EXPECT_THAT(handler_->Log(), ElementsAre(R"(write {"level":4})", PostWrite(R"({"level":4})")));
  ASSERT_TRUE(service_->UpdateSettingsDBFromDeviceEvent(Mic(), Json{{"mute", 1}}));
  // Still the two entries of the first change, its write and its post-write call: the event's
  // change only goes to the row.
  EXPECT_EQ(handler_->Log().size(), 2u);
  EXPECT_EQ(Row().Settings, R"({"level":4,"mute":1})");
  EXPECT_THAT(Hooks(), UnorderedElementsAre(R"(1 {"level":1,"mute":0} -> {"level":4,"mute":0})",
                                            R"(1 {"level":4,"mute":0} -> {"level":4,"mute":1})"));
}

// One case has no row at all, the other a row without the key "volume". Both are tried as a client
// change and as a device event. The device is connected, so the empty log shows that the merge is
// checked before the write.
TEST_F(GlobalDeviceSettingsTest, AChangeTheRowCannotTakeReachesNeitherTheDeviceNorTheRow) {
  struct Case {
    std::int64_t device;
    const char* stored;
  } cases[] = {{kPlain, nullptr}, {kMic, R"({"level":1})"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    Reset();
    if (c.stored) Store(c.device, c.stored, 2);
    for (bool fromDevice : {false, true}) {
      auto st = fromDevice ? service_->UpdateSettingsDBFromDeviceEvent(Mic(true, c.device), Json{{"volume", 4}})
                           : service_->UpdateChangedSettings(Mic(true, c.device), Json{{"volume", 4}});
      ASSERT_FALSE(st);
      EXPECT_THAT(st.error().Text(), HasSubstr("Error merging globalSettings: "));
    }
    EXPECT_THAT(handler_->Log(), ElementsAre());
    EXPECT_EQ(Row(c.device).Settings, c.stored ? c.stored : "");
    EXPECT_THAT(Hooks(), ElementsAre());
  }
}

TEST_F(GlobalDeviceSettingsTest, GetSettingsMigratesAndStoresWithoutHooks) {
  // Without a row the result is an empty optional, even though this device has factory defaults.
  auto none = service_->GetSettings(Mic());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  Store(kMic, R"({"gain":2})", 0);
  auto got = service_->GetSettings(Mic());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(**got, (Json{{"level", 2}, {"mute", 0}}));
  EXPECT_EQ(Row().Settings, R"({"level":2,"mute":0})");
  EXPECT_EQ(Row().Schema, 2u);
  EXPECT_THAT(Hooks(), ElementsAre());
}

TEST_F(GlobalDeviceSettingsTest, LiveDeployTriesSettingsAndRedeployPutsTheStoredOnesBack) {
  Store(kMic, R"({"level":1,"mute":0})", 2);
  ASSERT_TRUE(service_->LiveDeploy(Mic(false), Json{{"level", 8}}));
  ASSERT_TRUE(service_->RedeployFromDB(Mic(false)));
  EXPECT_THAT(handler_->Log(), ElementsAre());
  ASSERT_TRUE(service_->LiveDeploy(Mic(), Json{{"level", 8}}));
  ASSERT_TRUE(service_->RedeployFromDB(Mic()));
  // Neither write is followed by a post-write entry, and the two disconnected calls before left
  // the log empty.
  EXPECT_THAT(handler_->Log(), ElementsAre(R"(write {"level":8})", R"(write {"level":1,"mute":0})"));
  EXPECT_EQ(Row().Settings, R"({"level":1,"mute":0})");
  EXPECT_THAT(Hooks(), ElementsAre());
}

TEST_F(GlobalDeviceSettingsTest, OnlyKindZeroAndBelowAreAccepted) {
  auto st = service_->AddEventHook(1, [](std::int64_t, const std::optional<Json>&, const Json&) {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "unsupported global device settings event hook: 1");
  bool called = false;
  // A negative kind is accepted but its hook is not called, since updates fire kind 0. Hooks()
  // below counts the fixture's own hook and also waits for the tasks before `called` is read.
  ASSERT_TRUE(service_->AddEventHook(-1, [&](std::int64_t, const std::optional<Json>&, const Json&) { called = true; }));
  ASSERT_TRUE(service_->UpdateSettings(Mic(false), Json{{"level", 1}}));
  EXPECT_EQ(Hooks().size(), 1u);
  EXPECT_FALSE(called);
}

TEST_F(GlobalDeviceSettingsTest, ADeviceEventDuringAWriteStillStores) {
  Store(kMic, R"({"level":1,"mute":0})", 2);
  // The event comes from another task while the change is being written, and the write waits
  // for it: it must not need the write lock.
  handler_->DuringWrite = [this] {
    auto event = std::async(std::launch::async,
                            [this] { return service_->UpdateSettingsDBFromDeviceEvent(Mic(), Json{{"mute", 1}}); });
    EXPECT_TRUE(event.get());
  };
  // The event stores mute 1 before this change is stored. Level 4 and mute 1 both survive only if
  // the merge is repeated on the row as it is after the write; storing the merge made beforehand
  // would put mute back to 0.
  ASSERT_TRUE(service_->UpdateChangedSettings(Mic(), Json{{"level", 4}}));
  EXPECT_EQ(Row().Settings, R"({"level":4,"mute":1})");
}

// Two threads send events for separate keys while two others write levels 100 to 119 and 200 to
// 219. A store based on an outdated read could bring back an older value of another key, so both
// counters must end at 20. Which writer finishes last is open, so the level is compared with the
// device's last write and not with a fixed number.
TEST_F(GlobalDeviceSettingsTest, ConcurrentChangesOfOneDeviceAllLandInOneOrder) {
  Store(kMic, R"({"a":0,"b":0,"level":0})", 2);
  constexpr int kRounds = 20;
  auto events = [this](const char* key) {
    for (int i = 1; i <= kRounds; ++i) EXPECT_TRUE(service_->UpdateSettingsDBFromDeviceEvent(Mic(), Json{{key, i}}));
  };
  auto writes = [this](int from) {
    for (int i = 0; i < kRounds; ++i) EXPECT_TRUE(service_->UpdateChangedSettings(Mic(), Json{{"level", from + i}}));
  };
  std::thread a(events, "a"), b(events, "b"), w1(writes, 100), w2(writes, 200);
  a.join();
  b.join();
  w1.join();
  w2.join();
  auto row = base::JsonParse(Row().Settings);
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["a"], kRounds);
  EXPECT_EQ((*row)["b"], kRounds);
  // The device received the level the row holds last.
  std::string lastWrite;
  for (const std::string& entry : handler_->Log()) {
    // Post-write calls are logged too and are skipped here; 6 is the length of "write ".
    if (entry.starts_with("write ")) lastWrite = entry.substr(6);
  }
  EXPECT_EQ(base::JsonParse(lastWrite).value()["level"], (*row)["level"]);
}

}  // namespace global_device_settings_test
}  // namespace core::models::global_device_settings
