// Updates and device sync on a real database through recording peers.
#include <gmock/gmock.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/db/bindings.h"
#include "core/db/configurations.h"
#include "core/db/tests/store_fixture.h"
#include "core/device/support/declaration.h"
#include "core/models/configuration/configuration.h"
#include "core/models/configuration/device_locks.h"
#include "core/models/configuration/tests/fakes.h"
#include "core/models/configuration/tests/linked_model_fixture.h"

namespace core::models::configuration {
namespace update_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using testing::kDevice;
using testing::kPid;
using testing::kPidText;
using testing::kUser;

// The settings a sync device reports.
struct ScriptedSyncSettings : syncSettingsReader {
  std::string settings = "{}";
  base::Result<std::string> SyncSettings(core::device::support::DeviceDeclaration&) override { return settings; }
};

// Migrations that fail for the configurations named in `failing`, noting every attempt.
struct RecordingMigrations : IMigrationModel {
  explicit RecordingMigrations(testing::Calls& calls) : calls(calls) {}
  testing::Calls& calls;
  std::set<std::string> failing;
  base::Status Initialize() override { return {}; }
  base::Status UpdateConfiguration(const domains::Configuration& config) override {
    auto st = calls.Note("Migrate " + std::to_string(config.DeviceId) + " " + config.Name);
    if (failing.contains(config.Name)) return base::Fail("bad document");
    return st;
  }
  base::Result<MigratedDocuments> RunMigrations(std::string_view, std::string_view, std::string_view,
                                                std::uint64_t) override {
    return MigratedDocuments{};
  }
};

class UpdateTest : public testing::LinkedModelTest {
 protected:
  void SetUp() override {
    LinkedModelTest::SetUp();
    model_->SetSyncSettingsReader(sync_);
    for (ConfigurationEventHook kind : {DeviceOutOfSync, ConfigModified}) {
      ASSERT_TRUE(model_->AddConfigurationEventHook(
          kind, [this, kind](std::int64_t device, const std::string& text, const std::vector<std::string>& extras) {
            std::string line = "Hook" + std::to_string(kind) + " " + std::to_string(device) + " " + text;
            for (const std::string& e : extras) line += " " + e;
            (void)hooks_.Note(line);
          }));
    }
    SetInstance(model_);
  }
  void TearDown() override {
    LinkedModelTest::TearDown();
    SetMigrations(nullptr);
  }

  domains::Device& Device(std::int64_t id = kDevice, std::uint32_t pid = kPid) {
    domains::Device& d = devices_->devices[id];
    d.Id = id;
    d.ProductId = pid;
    d.ConnectedProductId = pid;
    d.Connected = 1;
    return d;
  }
  // A sync device whose declaration reports `settings`.
  void SyncDevice(const std::string& settings) {
    Device();
    support_->sync.insert(kPid);
    support_->declarations[kPid] = std::make_shared<core::device::support::DeviceDeclaration>();
    sync_->settings = settings;
  }
  static std::string Add(const char* name, const std::string& settings = R"({"a":1})",
                         std::int64_t device = kDevice) {
    auto id = core::db::CreateMutableConfiguration(name, kUser, device, 0, settings, R"({"schema":1})", 0, "0", "", 0);
    EXPECT_TRUE(id) << id.error().Text();
    return id.value_or("");
  }
  static std::string Onboard(int slot, const std::string& id, const std::string& settings) {
    return "Eval " + kPidText + " write-onboard-profile [" + std::to_string(slot) + ",\"" + id + "\"," + settings + "]";
  }

  std::shared_ptr<ScriptedSyncSettings> sync_ = std::make_shared<ScriptedSyncSettings>();
};

TEST_F(UpdateTest, OnboardWritesOfTheCommonUpdate) {
  struct Case {
    const char* name;
    bool writeAlways;
    std::string settings;
    bool onboard;
    bool inSlot;
    const char* written;  // the settings the slot is written with, or ""
  };
  const Case cases[] = {
      {"equal JSON in other text, changed-only", false, R"({ "a" : 1.0 })", true, true, ""},
      {"equal JSON, always", true, R"({ "a" : 1.0 })", true, true, R"({"a":1.0})"},
      {"changed settings, changed-only", false, R"({"a":2})", true, true, R"({"a":2.0})"},
      {"in no slot", true, R"({"a":2})", true, false, ""},
      {"no onboard profiles", true, R"({"a":2})", false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.Reset();
    Device();
    support_->onboard.clear();
    support_->slots.clear();
    std::string id = Add(c.name);
    if (c.onboard) support_->onboard.insert(kPid);
    if (c.inSlot) support_->slots[{kPid, id}] = 2;
    domains::Configuration changed = Load(id);
    changed.Settings = c.settings;
    auto st = c.writeAlways ? model_->Update("", changed) : model_->UpdateOnlyOnboardWriteIfSettingsChanged("", changed);
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_EQ(Load(id).Settings, c.settings);
    EXPECT_EQ(calls_.Lines(), *c.written ? std::vector<std::string>{Onboard(2, id, c.written)}
                                         : std::vector<std::string>{})
        << "no analytics without a source";
  }
}

// A linked device's onboard import creates configurations under the device handler's lock, which a
// deploy holding the deploy lock may be waiting for: an update with no onboard slot to write does
// not wait for the deploy lock.
TEST_F(UpdateTest, AnUpdateOfAConfigurationInNoSlotDoesNotWaitForTheDeployLock) {
  Device();
  support_->onboard.insert(kPid);
  std::string id = Add("Mine");
  auto held = DeployLocks().Lock(kDevice);
  auto update = std::async(std::launch::async, [&] {
    return model_->UpdateWith("", id, [](domains::Configuration& c) -> base::Status {
      c.Settings = R"({"a":2})";
      return {};
    });
  });
  const bool done = update.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  held.unlock();
  ASSERT_TRUE(done) << "the update waited for the deploy lock";
  EXPECT_TRUE(update.get());
  EXPECT_EQ(Load(id).Settings, R"({"a":2})");
}

TEST_F(UpdateTest, UpdateStoresFiresTheFourTextsTracksAndReturnsALaterFailure) {
  Device();
  support_->onboard.insert(kPid);
  std::string id = Add("Mine");
  support_->slots[{kPid, id}] = 1;
  calls_.Fail("Eval");
  domains::Configuration changed = Load(id);
  changed.DeviceId = 0;  // found from the stored row
  changed.Name = "Renamed";
  changed.Settings = R"({"a":5})";
  changed.UndeployedSettings = R"({"schema":2})";

  auto st = model_->Update("client", changed);
  ASSERT_FALSE(st) << "the onboard write failed";
  EXPECT_EQ(st.error().Text(), "Eval failed");
  domains::Configuration stored = Load(id);
  EXPECT_EQ(stored.Name, "Renamed") << "the store stays";
  EXPECT_EQ(stored.Settings, R"({"a":5})");
  EXPECT_THAT(calls_.Lines(),
              ElementsAre(Onboard(1, id, R"({"a":5.0})"),
                          R"(Track Configuration Updated {"configuration_applications":[],"configuration_id":")" + id +
                              R"(","configuration_name":"Renamed","device_id":7,"source":"client"})"));
  EXPECT_THAT(Hooks(), ElementsAre("Hook3 7 " + id + R"( {"a":1} {"schema":1} {"a":5} {"schema":2})"));

  domains::Configuration missing;
  missing.Id = "no-such-id";
  missing.DeviceId = kDevice;
  EXPECT_FALSE(model_->Update("client", missing)) << "nothing to update";
}

TEST_F(UpdateTest, AnImmutableConfigurationKeepsItsNameAndDocumentsButTakesItsBindings) {
  Device();
  ASSERT_TRUE(core::db::CreateImmutableConfiguration("factory", "Factory", kUser, kDevice, 0, R"({"a":1})", "{}", 0,
                                                     "0", "", ""));
  domains::Configuration changed = Load("factory");
  changed.Name = "Mine now";
  changed.Settings = R"({"a":9})";
  domains::Binding binding;
  binding.TriggerData = R"({"hid_code":4})";
  binding.Type = "transparent_macro";
  binding.TransparentMacroData = "{}";
  changed.Bindings = {binding};

  ASSERT_TRUE(model_->UpdateNoOnboardWrite("", changed));
  domains::Configuration stored = Load("factory");
  EXPECT_EQ(stored.Name, "Factory");
  EXPECT_EQ(stored.Settings, R"({"a":1})");
  ASSERT_EQ(stored.Bindings.size(), 1u);
  EXPECT_EQ(stored.Bindings[0].Type, "transparent_macro");
  EXPECT_THAT(Hooks(), ElementsAre(R"(Hook3 7 factory {"a":1} {} {"a":1} {})")) << "the hook tells what is stored";
}

TEST_F(UpdateTest, DocumentReplacements) {
  Device();
  std::string id = Add("Mine");
  ASSERT_TRUE(model_->UpdateConfigurationSettings(id, R"({"b":2})"));
  ASSERT_TRUE(model_->SetUndeployedSettings(R"({"schema":4})", id));
  domains::Configuration stored = Load(id);
  EXPECT_EQ(stored.Settings, R"({"b":2})");
  EXPECT_EQ(stored.UndeployedSettings, R"({"schema":4})");
  EXPECT_THAT(Hooks(), ElementsAre("Hook3 7 " + id + R"( {"a":1} {"schema":1} {"b":2} {"schema":1})"))
      << "one hook, for the settings";

  auto st = model_->UpdateConfigurationSettingsWith(
      id, [](const std::string&) -> base::Result<std::string> { return base::Fail("refused"); });
  ASSERT_FALSE(st);
  EXPECT_EQ(Load(id).Settings, R"({"b":2})");
  EXPECT_FALSE(model_->UpdateConfigurationSettings("no-such-id", "{}"));
}

TEST_F(UpdateTest, DeviceUpdatesMergeIntoTheSyncConfigurationAndPushThePatch) {
  Device();
  std::string id = Add("Mine", R"({"a":1,"b":{"c":1}})");
  auto st = model_->UpdateConfigSettingsFromDeviceUpdate(kDevice, kUser, R"({"b":{"c":2}})");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "No sync configs found");
  EXPECT_EQ(Load(id).Settings, R"({"a":1,"b":{"c":1}})");
  EXPECT_THAT(calls_.Lines(), IsEmpty());

  ASSERT_TRUE(core::db::SetConfigSyncConfig(Load(id)));
  ASSERT_TRUE(model_->UpdateConfigSettingsFromDeviceUpdate(kDevice, kUser, R"({"b":{"c":2}})"));
  EXPECT_EQ(Load(id).Settings, R"({"a":1,"b":{"c":2}})");
  EXPECT_THAT(calls_.Lines(), ElementsAre("SettingsChanged " + id + R"( {"b":{"c":2}})",
                                          "CachedSettings " + kPidText + R"( {"b":{"c":2}})"));

  calls_.Clear();
  st = model_->UpdateConfigSettingsByIdFromDeviceUpdate(kDevice, kUser, id, R"({"z":1})");
  ASSERT_FALSE(st) << "a key the document lacks";
  EXPECT_EQ(Load(id).Settings, R"({"a":1,"b":{"c":2}})");
  EXPECT_THAT(calls_.Lines(), IsEmpty());
}

TEST_F(UpdateTest, TwoThreadsPatchingDifferentKeysBothLand) {
  Device();
  for (int round = 0; round < 20; ++round) {
    std::string id = Add("Mine", R"({"a":0,"b":0})");
    std::thread a([&] { EXPECT_TRUE(model_->UpdateConfigSettingsByIdFromDeviceUpdate(kDevice, kUser, id, R"({"a":1})")); });
    std::thread b([&] {
      EXPECT_TRUE(model_->UpdateWith("", id, [](domains::Configuration& c) -> base::Status {
        c.Name = "Renamed";
        return {};
      }));
      EXPECT_TRUE(model_->UpdateConfigSettingsByIdFromDeviceUpdate(kDevice, kUser, id, R"({"b":1})"));
    });
    a.join();
    b.join();
    domains::Configuration stored = Load(id);
    EXPECT_EQ(stored.Settings, R"({"a":1,"b":1})") << "round " << round;
    EXPECT_EQ(stored.Name, "Renamed");
  }
}

TEST_F(UpdateTest, ASyncDeviceWithOneConfigurationTakesItsSettingsAndDeploysIt) {
  SyncDevice(R"({"a":3})");
  std::string id = Add("Only", R"({"a":1,"b":1})");
  ASSERT_TRUE(model_->UpdateConfigSettingsFromSync(kPid, kDevice, kUser));
  domains::Configuration stored = Load(id);
  EXPECT_EQ(stored.Settings, R"({"a":3,"b":1})");
  EXPECT_EQ(stored.SyncConfig, 1);
  EXPECT_EQ(stored.Active, 1);
  EXPECT_EQ(stored.LastDeployed, 1);
  EXPECT_THAT(calls_.Of("SettingsChanged"), ElementsAre("SettingsChanged " + id + R"( {"a":3})"));
  EXPECT_EQ(calls_.Of("DeployToDevice").size(), 1u);
}

TEST_F(UpdateTest, ASyncDeviceChoosesTheMatchingConfiguration) {
  struct Case {
    const char* name;
    std::vector<std::string> settings;  // of "c0", "c1", "c2" in name order
    int currentSync;                    // -1 for none
    int want;                           // -1 for no match
  };
  const Case cases[] = {
      {"only the second matches", {R"({"a":1})", R"({"a":3,"b":1})", R"({"a":2})"}, 2, 1},
      {"the current sync configuration is tried first", {R"({"a":3})", R"({"a":3,"b":1})", R"({"a":2})"}, 1, 1},
      {"none matches", {R"({"a":1})", R"({"a":2})", R"({"a":4})"}, 0, -1},
      {"no configuration", {}, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.Reset();
    hooks_.Reset();
    Exec("delete from configurations");
    SyncDevice(R"({"a":3})");
    std::vector<std::string> ids;
    for (size_t i = 0; i < c.settings.size(); ++i) ids.push_back(Add(("c" + std::to_string(i)).c_str(), c.settings[i]));
    if (c.currentSync >= 0) {
      ASSERT_TRUE(core::db::SetConfigSyncConfig(Load(ids[c.currentSync])));
    }

    ASSERT_TRUE(model_->UpdateConfigSettingsFromSync(kPid, kDevice, kUser));
    for (size_t i = 0; i < ids.size(); ++i) {
      domains::Configuration stored = Load(ids[i]);
      EXPECT_EQ(stored.SyncConfig, static_cast<int>(i) == c.want ? 1 : 0) << i;
      EXPECT_EQ(stored.Active, static_cast<int>(i) == c.want ? 1 : 0) << i;
      EXPECT_EQ(stored.Settings, c.settings[i]) << "the comparison changes no document";
    }
    if (c.want >= 0) {
      EXPECT_EQ(calls_.Of("DeployToDevice").size(), 1u);
      EXPECT_THAT(Hooks(), IsEmpty());
    } else {
      EXPECT_THAT(calls_.Lines(), ElementsAre("OutOfSync 7"));
      EXPECT_THAT(Hooks(), ElementsAre("Hook2 7 newly_dysnced"));
    }
  }
}

TEST_F(UpdateTest, SyncWithoutADeclarationFails) {
  Device();
  Add("c0");
  Add("c1");
  auto st = model_->UpdateConfigSettingsFromSync(kPid, kDevice, kUser);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "couldn't load device with product id: " + kPidText);
}

TEST_F(UpdateTest, UpdateAndDeployFromAGenericPropertiesChange) {
  Device();
  std::string id = Add("Mine");
  ASSERT_TRUE(model_->UpdateAndDeployFromGenericPropertiesChangeWith(
      kUser, R"({"a":2})", "", std::nullopt, id, [](domains::Configuration& c) -> base::Status {
        c.Settings = R"({"a":2})";
        return {};
      }));
  domains::Configuration stored = Load(id);
  EXPECT_EQ(stored.Settings, R"({"a":2})");
  EXPECT_EQ(stored.Active, 1);
  EXPECT_EQ(stored.LastDeployed, 1);
  EXPECT_THAT(calls_.Of("SettingsChanged"), ElementsAre("SettingsChanged " + id + R"( {"a":2})"));

  calls_.Clear();
  auto st = model_->UpdateAndDeployWith(kUser, "", std::nullopt, id,
                                        [](domains::Configuration&) -> base::Status { return base::Fail("no"); });
  ASSERT_FALSE(st);
  EXPECT_THAT(calls_.Lines(), IsEmpty()) << "nothing stored, nothing deployed";
}

TEST_F(UpdateTest, UpdateAllConfigurationsStopsAtTheFirstFailingDevice) {
  for (std::int64_t d : {31, 32, 33}) {
    Exec("insert into devices(id, name) values (?, ?)", core::db::Params(d, "dev" + std::to_string(d)));
    Exec("insert into users_devices(user_id, device_id) values (?, ?)", core::db::Params(kUser, d));
  }
  Add("a", "{}", 31);
  Add("b", "{}", 32);
  Add("c", "{}", 32);
  Add("d", "{}", 33);
  auto migrations = std::make_shared<RecordingMigrations>(calls_);
  migrations->failing = {"b"};
  SetMigrations(migrations);

  auto st = model_->UpdateAllConfigurations(kUser);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "error during migration of config b: bad document");
  EXPECT_THAT(calls_.Lines(), ElementsAre("Migrate 31 a", "Migrate 32 b", "Migrate 32 c"));
}

}  // namespace update_test
}  // namespace core::models::configuration
