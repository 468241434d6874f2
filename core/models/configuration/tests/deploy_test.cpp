// Deployment on a real database through recording peers.
#include <gmock/gmock.h>

#include <thread>

#include "core/db/configurations.h"
#include "core/db/kve_commands.h"
#include "core/db/tests/store_fixture.h"
#include "core/models/configuration/configuration.h"
#include "core/models/configuration/tests/fakes.h"
#include "core/models/configuration/tests/linked_model_fixture.h"
#include "core/utils/commandbindings/commandbindings.h"

namespace core::models::configuration {
namespace deploy_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using testing::kDevice;
using testing::kPid;
using testing::kPidText;
using testing::kUser;

class DeployTest : public testing::LinkedModelTest {
 protected:
  void SetUp() override {
    LinkedModelTest::SetUp();
    model_->SetCommandBindingQueue(queue_);
    for (ConfigurationEventHook kind : {ActiveConfigChanged, ConfigDeleted, DeviceOutOfSync}) {
      ASSERT_TRUE(model_->AddConfigurationEventHook(
          kind, [this, kind](std::int64_t device, const std::string& text, const std::vector<std::string>&) {
            (void)hooks_.Note("Hook" + std::to_string(kind) + " " + std::to_string(device) + " " + text);
          }));
    }
    SetInstance(model_);
  }

  // A connected device record of the device model.
  domains::Device& Device(std::int64_t id = kDevice, std::uint32_t pid = kPid) {
    domains::Device& d = devices_->devices[id];
    d.Id = id;
    d.ProductId = pid;
    d.ConnectedProductId = pid;
    d.Connected = 1;
    d.Name = "dev" + std::to_string(id);
    d.CurrentDeviceHandles = {11};
    return d;
  }
  static std::string Add(const char* name, std::int64_t device = kDevice, std::int64_t active = 0,
                         const std::string& onDeploy = "0") {
    auto id = core::db::CreateMutableConfiguration(name, kUser, device, active, R"({"a":1})", "{}", 0, onDeploy, "", 0);
    EXPECT_TRUE(id) << id.error().Text();
    return id.value_or("");
  }
  static std::string Active(std::int64_t device = kDevice) {
    auto c = core::db::LastActiveConfigurationFor(device, kUser);
    EXPECT_TRUE(c);
    return c ? c->Id : "?";
  }
  static std::string Deployed(const std::string& id, const std::string& name, std::int64_t device = kDevice,
                              const std::string& source = "client") {
    return R"(Track Configuration Deployed {"configuration_applications":[],"configuration_id":")" + id +
           R"(","configuration_name":")" + name + R"(","device_id":)" + std::to_string(device) + R"(,"source":")" +
           source + R"("})";
  }
  std::string Write(const std::string& id, bool post = true, bool force = false) {
    return "DeployToDevice " + kPidText + " " + id + " post=" + (post ? "1" : "0") + " force=" + (force ? "1" : "0") +
           " macros=0 commands=0";
  }

  std::shared_ptr<utils::commandbindings::CommandBindingQueue> queue_ =
      std::make_shared<utils::commandbindings::CommandBindingQueue>(utils::commandbindings::kCommandBindingQueueCapacity);
};

TEST_F(DeployTest, DeployToDeviceCases) {
  enum class Want { kNew, kPrevious, kNone };
  struct Case {
    const char* name;
    std::function<void(domains::Device&)> device;  // null: the device is unknown
    bool postDeploy;
    std::string source;
    const char* failing;  // the recording peer's call that fails, or ""
    bool previouslyActive;
    const char* error;  // "" for success
    std::vector<std::string> calls;  // "$id" is the deployed configuration
    Want active;
    bool hook;
  };
  const std::string app = "DeployApplication " + std::to_string(0x5678) + R"( {"a":1} force=0)";
  const Case cases[] = {
      {"connected", [](domains::Device&) {}, true, "client", "", true, "",
       {"Triggers 7 $id", "DeployToDevice " + kPidText + " $id post=1 force=0 macros=0 commands=0", "Rewrite 11",
        "$track"},
       Want::kNew, true},
      {"without post-deploy steps", [](domains::Device&) {}, false, "", "", false, "",
       {"Triggers 7 $id", "DeployToDevice " + kPidText + " $id post=0 force=0 macros=0 commands=0",
        "PostDeployDisabled " + kPidText, "ReinitializeGames", "Rewrite 11"},
       Want::kNew, true},
      {"not connected", [](domains::Device& d) { d.Connected = 0; }, true, "client", "", true, "", {}, Want::kPrevious,
       false},
      {"in bootloader mode",
       [](domains::Device& d) { d.PhysicalDevices = {{.ProductId = kPid, .BootloaderMode = true}}; }, true, "client",
       "", true, "", {}, Want::kPrevious, false},
      {"an application", [](domains::Device& d) {
         d.DeviceType = 6;
         d.ProductId = 0x5678;
         d.Connected = 0;
       }, true,
       "client", "", true, "", {app, "$track"}, Want::kNew, true},
      {"an application with deploys disabled",
       [](domains::Device& d) {
         d.DeviceType = 6;
         d.IsApplicationDeployDisabled = true;
       }, true, "client", "", true,
       "", {}, Want::kPrevious, false},
      {"an application with an update address",
       [](domains::Device& d) {
         d.DeviceType = 6;
         d.SoftwareUpdateURL = "https://update.example";
       }, true, "client",
       "", true, "", {}, Want::kPrevious, false},
      {"a failed application write", [](domains::Device& d) {
         d.DeviceType = 6;
         d.ProductId = 0x5678;
       }, true,
       "client", "DeployApplication", true, "DeployApplication failed", {app}, Want::kPrevious, false},
      {"a failed device write", [](domains::Device&) {}, true, "client", "DeployToDevice", true,
       "DeployToDevice failed",
       {"Triggers 7 $id", "DeployToDevice " + kPidText + " $id post=1 force=0 macros=0 commands=0"},
       Want::kPrevious, false},
      {"a failed device write with nothing active before", [](domains::Device&) {}, true, "client", "DeployToDevice",
       false, "DeployToDevice failed",
       {"Triggers 7 $id", "DeployToDevice " + kPidText + " $id post=1 force=0 macros=0 commands=0"}, Want::kNew,
       false},
      {"refused universal triggers", [](domains::Device&) {}, true, "client", "Triggers", true, "Triggers failed",
       {"Triggers 7 $id"}, Want::kPrevious, false},
      {"a failed rewrite after the hook", [](domains::Device&) {}, true, "client", "Rewrite", true, "Rewrite failed",
       {"Triggers 7 $id", "DeployToDevice " + kPidText + " $id post=1 force=0 macros=0 commands=0", "Rewrite 11"},
       Want::kNew, true},
      {"an unknown device", nullptr, true, "client", "", true, "device not found", {}, Want::kPrevious, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.Reset();
    hooks_.Reset();
    Exec("delete from configurations");
    devices_->devices.clear();
    if (c.device) c.device(Device());
    if (*c.failing) calls_.Fail(c.failing);
    std::string previous = c.previouslyActive ? Add("Previous", kDevice, 1) : "";
    std::string id = Add("Mine");

    auto st = model_->DeployToDevice(kUser, c.postDeploy, false, c.source, std::nullopt, Load(id));
    if (*c.error) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Text(), c.error);
    } else {
      EXPECT_TRUE(st) << st.error().Text();
    }
    std::vector<std::string> want;
    for (std::string line : c.calls) {
      if (line == "$track") line = Deployed(id, "Mine");
      if (auto at = line.find("$id"); at != std::string::npos) line.replace(at, 3, id);
      want.push_back(line);
    }
    EXPECT_EQ(calls_.Lines(), want);
    EXPECT_EQ(Active(), c.active == Want::kNew ? id : c.active == Want::kPrevious ? previous : "");
    EXPECT_EQ(Hooks(), c.hook ? std::vector<std::string>{"Hook0 7 " + id} : std::vector<std::string>{});
  }
}

TEST_F(DeployTest, ADeployToASyncDeviceWithoutSyncConfigurationIsRefused) {
  Device();
  support_->sync.insert(kPid);
  std::string id = Add("Mine");

  auto st = model_->DeployConfiguration(id, kUser, 1, "client", std::nullopt);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "No sync configs found");
  EXPECT_THAT(calls_.Lines(), ElementsAre("OutOfSync 7"));
  EXPECT_THAT(Hooks(), ElementsAre("Hook2 7 deploy_desync"));
  EXPECT_EQ(Load(id).LastDeployed, 0);
}

TEST_F(DeployTest, DeployConfigurationMovesTheSyncFlagMarksAndTellsTheDevice) {
  Device();
  support_->sync.insert(kPid);
  std::string old = Add("Old");
  std::string id = Add("Mine");
  ASSERT_TRUE(core::db::SetConfigSyncConfig(Load(old)));
  ASSERT_TRUE(core::db::SetConfigToBeLastDeployed(old, kUser, kDevice));

  ASSERT_TRUE(model_->DeployConfiguration(id, kUser, 1, "client", domains::PivraDeployTrackingData{"Work", "custom"}));
  EXPECT_EQ(Load(id).SyncConfig, 1);
  EXPECT_EQ(Load(old).SyncConfig, 0);
  EXPECT_EQ(Load(id).LastDeployed, 1);
  EXPECT_EQ(Load(old).LastDeployed, 0);
  std::string tracked = Deployed(id, "Mine");
  tracked.insert(tracked.find(R"(,"source")"), R"(,"profile_name":"Work","profile_type":"custom")");
  EXPECT_THAT(calls_.Lines(), ElementsAre("Triggers 7 " + id, Write(id), "Rewrite 11", tracked,
                                          "Eval " + kPidText + " configuration-deployed [\"" + id + "\"]"));

  calls_.Clear();
  calls_.Fail("Eval");
  EXPECT_TRUE(model_->DeployConfiguration(old, kUser, 0, "", std::nullopt)) << "the device's notice never fails it";
  EXPECT_EQ(Load(id).LastDeployed, 1) << "mark 0 leaves the last deployed one";
  EXPECT_EQ(Active(), old);
  EXPECT_FALSE(model_->DeployConfiguration("no-such-id", kUser, 1, "client", std::nullopt));
}

TEST_F(DeployTest, DeviceTypesOneAndThreeSkipTheWriteOnlyWhileDeploysAreDisabled) {
  struct Case {
    std::int64_t type;
    bool disabled;
    bool writes;
  };
  for (const Case& c : {Case{1, true, false}, Case{3, true, false}, Case{1, false, true}, Case{2, true, true}}) {
    SCOPED_TRACE(std::to_string(c.type) + (c.disabled ? " disabled" : ""));
    calls_.Clear();
    domains::Device& d = Device();
    d.DeviceType = c.type;
    d.IsApplicationDeployDisabled = c.disabled;
    std::string id = Add("Mine");
    ASSERT_TRUE(model_->DeployConfiguration(id, kUser, 1, "", std::nullopt));
    EXPECT_EQ(calls_.Of("DeployToDevice").size(), c.writes ? 1u : 0u);
    EXPECT_EQ(calls_.Of("Eval").size(), 1u) << "the device is told either way";
    EXPECT_EQ(Load(id).LastDeployed, 1);
  }
}

TEST_F(DeployTest, ForceDeploysWriteEverySettingAndPickTheirConfiguration) {
  Device();
  support_->sync.insert(kPid);
  std::string deployed = Add("Deployed");
  std::string active = Add("Active", kDevice, 1);
  ASSERT_TRUE(core::db::SetConfigToBeLastDeployed(deployed, kUser, kDevice));

  ASSERT_TRUE(model_->ForceDeployLastDeployedConfiguration(kDevice, kUser, false, "", std::nullopt));
  EXPECT_EQ(calls_.Of("DeployToDevice"), std::vector<std::string>{Write(deployed, false, true)});
  EXPECT_EQ(Active(), deployed);

  calls_.Clear();
  ASSERT_TRUE(core::db::SetConfigToActive(Load(active)));
  ASSERT_TRUE(model_->ForceDeployLastActiveConfiguration(kDevice, kUser, true, "", std::nullopt));
  EXPECT_EQ(calls_.Of("DeployToDevice"), std::vector<std::string>{Write(active, true, true)});

  calls_.Clear();
  ASSERT_TRUE(model_->ForceDeployConfiguration(active, kUser, 1, "", std::nullopt))
      << "no sync configuration is needed";
  EXPECT_EQ(calls_.Of("DeployToDevice"), std::vector<std::string>{Write(active, true, true)});
  EXPECT_THAT(calls_.Of("Eval"), IsEmpty());
  EXPECT_EQ(Load(active).SyncConfig, 1);
  EXPECT_EQ(Load(active).LastDeployed, 1);
}

TEST_F(DeployTest, DeployLastDeployedConfigurations) {
  Device();
  auto st = model_->DeployLastDeployedConfiguration(kDevice, kUser, "", std::nullopt);
  ASSERT_FALSE(st) << "the empty configuration names no device";
  EXPECT_EQ(st.error().Text(), "device not found");

  std::string id = Add("Mine");
  ASSERT_TRUE(core::db::SetConfigToBeLastDeployed(id, kUser, kDevice));
  ASSERT_TRUE(model_->DeployLastDeployedConfiguration(kDevice, kUser, "", std::nullopt));
  EXPECT_EQ(calls_.Of("DeployToDevice"), std::vector<std::string>{Write(id)});

  calls_.Clear();
  ASSERT_TRUE(model_->DeployLastDeployedIfActiveChanged(kDevice, kUser, "loadout", std::nullopt));
  EXPECT_THAT(calls_.Lines(), IsEmpty()) << "already active";

  std::string other = Add("Other", kDevice, 0);
  ASSERT_TRUE(core::db::SetConfigToActive(Load(other)));
  ASSERT_TRUE(model_->DeployLastDeployedIfActiveChanged(kDevice, kUser, "", std::nullopt));
  EXPECT_THAT(calls_.Lines(), ElementsAre("Triggers 7 " + id, Write(id), "Rewrite 11", "SwitchConfig 7 " + id));
  EXPECT_EQ(Active(), id);
}

TEST_F(DeployTest, OnDeployCommandsAreQueuedWithoutDevice) {
  Device();
  auto command = core::db::CreateKveCommand(kUser, "launch_application", "Editor", "/usr/bin/editor", "{}", 0);
  ASSERT_TRUE(command) << command.error().Text();
  auto stored = core::db::FindKveCommandById(*command);
  ASSERT_TRUE(stored && stored->LocalId != 0);

  for (const std::string& onDeploy : {std::string("0"), std::string("no-such-command"), *command}) {
    SCOPED_TRACE(onDeploy);
    ASSERT_TRUE(model_->DeployToDevice(kUser, true, false, "", std::nullopt, Load(Add("Mine", kDevice, 0, onDeploy))));
  }
  auto queued = queue_->TryReceive();
  ASSERT_TRUE(queued.value);
  EXPECT_EQ(queued.value->Id, stored->LocalId);
  EXPECT_FALSE(queued.value->Device);
  EXPECT_FALSE(queue_->TryReceive().value) << "the others queued nothing";
}

TEST_F(DeployTest, DeployDefaultIfNothingDeployedStopsAtTheFirstDeviceWithoutDefault) {
  for (std::int64_t d : {21, 22, 23, 24, 25}) {
    Exec("insert into devices(id, name) values (?, ?)", core::db::Params(d, "dev" + std::to_string(d)));
    Exec("insert into users_devices(user_id, device_id) values (?, ?)", core::db::Params(kUser, d));
    if (d != 21) Device(d, kPid + d);  // 21 has no device record: logged and passed over
  }
  std::string keep = Add("Mine", 22);
  ASSERT_TRUE(core::db::SetConfigToBeLastDeployed(keep, kUser, 22));
  Add("Default", 22);
  std::string fallback = Add("Default", 23);
  Add("Custom", 24);  // no "Default"
  std::string untouched = Add("Default", 25);

  EXPECT_FALSE(model_->DeployDefaultIfNothingDeployed(kUser, "cloudsync", std::nullopt));
  EXPECT_EQ(Active(22), "");
  EXPECT_EQ(Active(23), fallback);
  EXPECT_EQ(Load(fallback).LastDeployed, 1);
  EXPECT_EQ(Load(untouched).LastDeployed, 0) << "devices after the failing one are skipped";
}

TEST_F(DeployTest, DeleteConfigurationKeepsTheFlagsAndAlwaysTracks) {
  Device();
  std::string id = Add("Mine", kDevice, 1);
  ASSERT_TRUE(model_->DeleteConfiguration(id, ""));
  domains::Configuration gone = Load(id);
  EXPECT_EQ(gone.IsDeleted, 1);
  EXPECT_EQ(gone.Active, 1);
  EXPECT_THAT(calls_.Lines(),
              ElementsAre(R"(Track Configuration Deleted {"configuration_id":")" + id + R"(","source":""})"));
  EXPECT_THAT(Hooks(), ElementsAre("Hook1 7 " + id));
  EXPECT_THAT(calls_.Of("DeployToDevice"), IsEmpty());
}

TEST_F(DeployTest, ConcurrentDeploysToOneDeviceLeaveActiveTheLastWrittenConfiguration) {
  Device();
  std::string first = Add("First");
  std::string second = Add("Second");
  // A slow device, slower for the first: without one order of activation and write, the first
  // activated would be the last written.
  handler_->during = [&](const std::string& id) {
    std::this_thread::sleep_for(std::chrono::milliseconds(id == first ? 10 : 1));
  };
  for (int round = 0; round < 10; ++round) {
    calls_.Clear();
    std::thread a([&] { EXPECT_TRUE(model_->DeployToDevice(kUser, true, false, "", std::nullopt, Load(first))); });
    std::thread b([&] { EXPECT_TRUE(model_->DeployToDevice(kUser, true, false, "", std::nullopt, Load(second))); });
    a.join();
    b.join();
    std::vector<std::string> writes = calls_.Of("DeployToDevice");
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes.back(), Write(Active())) << "round " << round;
  }
}

}  // namespace deploy_test
}  // namespace core::models::configuration
