/*
 * Runs the GlimSync settings service against a test database, with fakes standing in for the
 * devices, the users, the deployer, the syncer and the hub. The run loop is a real one, started
 * before the service is built, and the service reaches it through a callback. Each test seeds
 * devices and stored flags, calls the service, then checks three records: the syncer's calls, the
 * shared text log of redeployments, and what the database holds. Two tests at the top need no
 * fixture, since placement offsets and zone packing are plain functions.
 */
#include "core/models/glim_sync/glim_sync.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/db/glim_sync.h"
#include "core/db/tests/store_fixture.h"
#include "core/models/glim_sync/glim_sync_start_stop/tests/fakes.h"

namespace glim_sync_settings_test {

namespace gs = core::models::glim_sync;
namespace loop = core::models::glim_sync::glim_sync_start_stop;
using core::domains::Device;
using core::domains::GlimSyncEffect;
using core::domains::GlimSyncEnabledDeviceTypes;

// Each device gets handles id * 10 + 1 (and + 2 when it has two), zones from its id.
class FakeDeviceSide : public gs::DeviceSideI {
 public:
  base::Status ExecuteWithConfiguration(const Device& d,
                                        const std::function<base::Status(const gs::DeviceSyncConfig&)>& action) override {
    // The same fixed step, offset and single zone go to each device, so a test can tell devices
    // apart only by their handles. The action's status is handed back unchanged.
    gs::DeviceSyncConfig c;
    c.Handles = handlesOf(d.ConnectedProductId);
    c.Step = 33;
    c.CalculationOffset = 4;
    c.Zones = {{.X = 0x0102, .Y = 0x0304, .RedByteOffset = 5, .GreenByteOffset = 6, .BlueByteOffset = 0x01020304,
                .BufferIndex = 1}};
    return action(c);
  }
  std::optional<std::vector<std::uint32_t>> SyncedHandles(std::uint32_t pid) override { return handlesOf(pid); }
  // Writes to the same log as FakeDeployer, which lets the tests check how deployments and
  // post-redeploys interleave.
  base::Status PostRedeploy(std::uint32_t pid) override {
    log.push_back("post-redeploy " + std::to_string(pid));
    return {};
  }
  // Handles derive from the product id, not the device id: product 3 gives the single handle 31,
  // product 4 gives 41.
  std::vector<std::uint32_t> handlesOf(std::int64_t pid) {
    return {static_cast<std::uint32_t>(pid * 10 + 1)};
  }
  std::vector<std::string> log;
};

class FakeUsers : public gs::UserDevicesI {
 public:
  base::Result<std::int64_t> CurrentUserId() override { return 7; }
  base::Result<std::vector<Device>> UserDevices(std::int64_t userId) override {
    // Fails the test if the service asks for the devices of a user other than the one
    // CurrentUserId returned.
    EXPECT_EQ(userId, 7);
    return devices;
  }
  std::vector<Device> devices;
};

class FakeDeployer : public core::utils::glimsync_executor::ConfigDeployer {
 public:
  bool AllowDeployingConfig(std::uint32_t, std::int64_t, std::int64_t) override { return true; }
  // Logs the attempt before deciding its outcome, so failed deployments show up in the log too.
  base::Status ForceDeployLastDeployedConfiguration(std::int64_t deviceId, std::int64_t userId, bool postDeploy,
                                                    std::string_view source) override {
    log->push_back(base::Sprintf("deploy %d user %d %t %s", deviceId, userId, postDeploy, std::string(source)));
    // erase returns how many entries it removed, so a listed device fails once and succeeds on the
    // next attempt.
    if (failFirst.erase(deviceId)) return base::Fail("device busy");
    return {};
  }
  // Not owned. It has to point at a log before the first deployment; SetUp aims it at the one in
  // FakeDeviceSide.
  std::vector<std::string>* log = nullptr;
  std::set<std::int64_t> failFirst;
};

// The tests give id and pid different values on purpose: "deploy" log lines carry the device id
// and "post-redeploy" lines the product id, so a mix-up of the two shows.
Device MakeDevice(std::int64_t id, std::int64_t pid, std::int64_t type) {
  Device d;
  d.Id = id;
  d.ConnectedProductId = pid;
  d.Connected = 1;
  d.DeviceType = type;
  d.SupportsGlimSync = true;
  d.FullName = "device " + std::to_string(id);
  return d;
}

// Takes a pointer to member, so one helper can switch on whichever flag the test names and leave
// the others at their defaults.
GlimSyncEnabledDeviceTypes Only(bool GlimSyncEnabledDeviceTypes::*flag) {
  GlimSyncEnabledDeviceTypes t;
  t.*flag = true;
  return t;
}

// Holds the fakes as shared pointers, because the service, the loop and the test use the same
// instances: a test changes a fake's state and the service sees it on its next call.
class GlimSyncSettings : public core::db::testing::StoreTest {
 protected:
  void SetUp() override {
    // The base fixture goes first, as the loop and the service are built on top of its store.
    StoreTest::SetUp();
    deployer->log = &devices->log;
    runLoop = std::make_unique<loop::RunLoop>(loop::LoopServices{.isEnabled = {}, .hub = hub, .events = [] {
      return std::shared_ptr<eventing::IEventManager>();
    }});
    // The syncer and V2 are handed over before Start, so the loop has both from its first event
    // on.
    runLoop->SetSyncer(syncer);
    runLoop->SetV2(v2);
    runLoop->Start();
    service = std::make_unique<gs::GlimSyncService>(gs::Services{
        .syncer = [this] { return std::static_pointer_cast<core::device::driver::GlimSyncerI>(syncer); },
        .devices = devices,
        .users = users,
        .configs = deployer,
        .loop = [this](loop::event e) { return runLoop->Send(std::move(e)); },
        .enabledChanged =
            [this](bool on) {
              pushes.push_back(on);
              return base::Status{};
            },
        .track = [this](const std::string& event, const nlohmann::json& props) {
          // Tracking may happen on another thread than the test's, so writes here and the copy
          // made in Tracked() share one mutex.
          std::lock_guard g(trackMu);
          // An entry is the event name, a space and the compact JSON, for example: Drevon App
          // Active {"drevon_app":"glimSync"}.
          tracked.push_back(event + " " + props.dump());
        }});
  }
  void TearDown() override {
    // The service's callbacks use runLoop, so the service goes before the loop, and both go before
    // the store is torn down.
    service.reset();
    runLoop.reset();
    StoreTest::TearDown();
  }
  std::vector<std::string> Tracked() {
    std::lock_guard g(trackMu);
    return tracked;
  }

  std::shared_ptr<gs::testing::FakeSyncer> syncer = std::make_shared<gs::testing::FakeSyncer>();
  std::shared_ptr<gs::testing::FakeV2> v2 = std::make_shared<gs::testing::FakeV2>();
  std::shared_ptr<gs::testing::FakeHubInput> hub = std::make_shared<gs::testing::FakeHubInput>();
  std::shared_ptr<FakeDeviceSide> devices = std::make_shared<FakeDeviceSide>();
  std::shared_ptr<FakeUsers> users = std::make_shared<FakeUsers>();
  std::shared_ptr<FakeDeployer> deployer = std::make_shared<FakeDeployer>();
  std::unique_ptr<loop::RunLoop> runLoop;
  std::unique_ptr<gs::GlimSyncService> service;
  // Has no lock, unlike tracked: the tests read it after the service call that pushes has
  // returned.
  std::vector<bool> pushes;
  std::mutex trackMu;
  std::vector<std::string> tracked;
};

TEST(GlimSyncPlacement, OffsetsByTypeAndHand) {
  struct Case {
    std::int64_t type;
    gs::Offset right, left;
  };
  // Each row is type, right-hand offset, left-hand offset. Type 1 moves from x 1095 to x 85 for
  // the left hand, while type 99 stands for an unknown type and gets no offset.
  for (const Case& c : {Case{0, {0, 0}, {180, 0}}, Case{1, {1095, 50}, {85, 50}}, Case{3, {280, 0}, {460, 0}},
                        Case{7, {1010, 0}, {0, 0}}, Case{10, {0, 300}, {180, 300}}, Case{12, {0, 100}, {0, 50}},
                        Case{8, {0, 0}, {0, 0}}, Case{99, {0, 0}, {0, 0}}}) {
    EXPECT_EQ(gs::PlacementOffset(c.type, false), c.right) << c.type;
    EXPECT_EQ(gs::PlacementOffset(c.type, true), c.left) << c.type;
  }
  // Even with all eight flags on, type 12 stays off, although it does have placement offsets in
  // the table above.
  GlimSyncEnabledDeviceTypes all{true, true, true, true, true, true, true, true};
  EXPECT_FALSE(gs::TypeEnabled(all, 12)) << "type 12 has no flag";
  EXPECT_TRUE(gs::TypeEnabled(Only(&GlimSyncEnabledDeviceTypes::OtherRGB), 9));
  EXPECT_FALSE(gs::TypeEnabled(Only(&GlimSyncEnabledDeviceTypes::Mouse), 0));
}

TEST(GlimSyncPlacement, ZoneRecordsAreTwentyLittleEndianBytes) {
  std::vector<::module_ipc::GlimSyncZone> zones(2);
  // BitmapX, HidCode and LinearIndex are set to 9 although they are not packed: a 9 in the output
  // would show that one of them leaked in. Y 0xfffe and BufferIndex 0x80000000 have their top bits
  // set to check that these survive.
  zones[0] = {.X = 0x0102, .Y = 0xfffe, .BitmapX = 9, .HidCode = 9, .RedByteOffset = 0x11223344,
              .GreenByteOffset = 5, .BlueByteOffset = 6, .BufferIndex = 0x80000000, .LinearIndex = 9};
  zones[1].X = 1;
  // A record is X and Y in two bytes each, then red, green, blue and buffer index in four each: 2
  // * 2 + 4 * 4 = 20. X 0x0102 comes out as 02 01, and the second zone's X of 1 lands at byte 20.
  const std::vector<std::uint8_t> want = {0x02, 0x01, 0xfe, 0xff, 0x44, 0x33, 0x22, 0x11, 5, 0, 0, 0, 6, 0, 0, 0,
                                          0,    0,    0,    0x80, 1,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0,
                                          0,    0,    0,    0,    0,    0,    0,    0};
  EXPECT_EQ(gs::PackZones(zones), want);
}

TEST_F(GlimSyncSettings, DeployAddsEnabledTypesWithTheirPlacementAndRemovesOthers) {
  // Products 3, 4 and 5 give the handles 31, 41 and 51 that are looked for below.
  users->devices = {MakeDevice(1, 3, 3), MakeDevice(2, 4, 1), MakeDevice(3, 5, 12)};
  // The counterfeit and the unplugged device both have the enabled type 3, so only their own state
  // can keep them out.
  auto counterfeit = MakeDevice(4, 6, 3);
  counterfeit.IsCounterfeit = true;
  auto unplugged = MakeDevice(5, 0, 3);
  unplugged.Connected = 0;
  users->devices.push_back(counterfeit);
  users->devices.push_back(unplugged);
  // Goes straight to the database rather than through the service, so the deployment has no
  // earlier flags to compare with.
  ASSERT_TRUE(core::db::UpdateDevices(Only(&GlimSyncEnabledDeviceTypes::Headset)));
  for (bool leftHanded : {false, true}) {
    SCOPED_TRACE(leftHanded);
    // Drops the calls of the right-handed pass, or the second pass would count two added devices.
    syncer->Clear();
    ASSERT_TRUE(core::db::UpdateLeftHanded(leftHanded));
    ASSERT_TRUE(service->DeployCurrentSettings());
    auto added = syncer->AddedDevices();
    ASSERT_EQ(added.size(), 1u) << "only the connected, genuine headset";
    EXPECT_EQ(added[0].handle, 31u);
    EXPECT_EQ(added[0].x, leftHanded ? 460 : 280);
    EXPECT_EQ(added[0].y, 0);
    EXPECT_EQ(added[0].step, 33);
    EXPECT_EQ(added[0].offset, 4);
    EXPECT_EQ(added[0].zones, 1u);
    // One zone makes one record of 20 bytes.
    EXPECT_EQ(added[0].records.size(), 20u);
    auto calls = syncer->Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "RemoveDevice 41"), calls.end()) << "mouse off the syncer";
    EXPECT_NE(std::find(calls.begin(), calls.end(), "RemoveDevice 51"), calls.end()) << "type 12 never takes part";
    // rfind from position 0 returns 0 only when the call starts with this text; the base effect
    // has to be set before devices are touched.
    EXPECT_EQ(calls.front().rfind("SetBaseEffect", 0), 0u);
    EXPECT_EQ(calls.back(), "SetInactiveMode 0") << "stored as disabled: no play";
  }
  EXPECT_TRUE(devices->log.empty()) << "no previous flags: nothing redeployed";
}

TEST_F(GlimSyncSettings, SwitchingMiceOffRedeploysThemAndOnAddsThem) {
  users->devices = {MakeDevice(1, 3, 1), MakeDevice(2, 4, 0)};
  ASSERT_TRUE(service->UpdateDevices(Only(&GlimSyncEnabledDeviceTypes::Mouse)));
  auto added = syncer->AddedDevices();
  ASSERT_EQ(added.size(), 1u);
  // The x offset of type 1 for the right hand, the placement used when no left-handed setting was
  // stored.
  EXPECT_EQ(added[0].x, 1095);
  EXPECT_TRUE(devices->log.empty()) << "the keyboard's type was off before too";
  syncer->Clear();
  ASSERT_TRUE(service->UpdateDevices(GlimSyncEnabledDeviceTypes{}));
  EXPECT_TRUE(syncer->AddedDevices().empty());
  // Only the mouse goes from on to off, so only device 1 with product 3 gets its own configuration
  // back.
  EXPECT_EQ(devices->log, (std::vector<std::string>{"deploy 1 user 7 false glimsync", "post-redeploy 3"}));
  auto stored = core::db::GetGlimSyncEnabledDeviceInfo();
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, GlimSyncEnabledDeviceTypes{});
}

TEST_F(GlimSyncSettings, AFailingRedeploymentIsRetriedOnceWithTheFlagSet) {
  users->devices = {MakeDevice(1, 3, 1), MakeDevice(2, 4, 1)};
  ASSERT_TRUE(core::db::UpdateDevices(Only(&GlimSyncEnabledDeviceTypes::Mouse)));
  deployer->failFirst = {1};
  ASSERT_TRUE(service->UpdateDevices(GlimSyncEnabledDeviceTypes{})) << "single devices' errors are only logged";
  // Device 1 fails and gets no post-redeploy, device 2 goes through, and only then is device 1
  // tried again, now with the flag true. One failing device therefore doesn't hold up the others.
  EXPECT_EQ(devices->log, (std::vector<std::string>{"deploy 1 user 7 false glimsync", "deploy 2 user 7 false glimsync",
                                                    "post-redeploy 4", "deploy 1 user 7 true glimsync",
                                                    "post-redeploy 3"}));
}

TEST_F(GlimSyncSettings, ShutdownRedeploysOnlyWhileEnabled) {
  users->devices = {MakeDevice(1, 3, 0)};
  ASSERT_TRUE(core::db::UpdateDevices(Only(&GlimSyncEnabledDeviceTypes::Keyboard)));
  ASSERT_TRUE(service->ShutdownGlimSync());
  // With GlimSync stored as disabled nothing is redeployed, yet the syncer is still told to stop.
  EXPECT_TRUE(devices->log.empty());
  EXPECT_EQ(syncer->Calls(), std::vector<std::string>{"Stop"});
  ASSERT_TRUE(core::db::SetGlimSyncEnabled(true));
  ASSERT_TRUE(service->ShutdownGlimSync());
  EXPECT_EQ(devices->log, (std::vector<std::string>{"deploy 1 user 7 false glimsync", "post-redeploy 3"}));
  auto calls = syncer->Calls();
  // The calls were not cleared in between, so this covers both shutdowns.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](auto& c) { return c.starts_with("RemoveDevice"); }), 0)
      << "the stop already released them";
}

TEST_F(GlimSyncSettings, ARejectedChangeStoresNothing) {
  const GlimSyncEffect red{{{255, 0, 0, 10, 0}}, 1000, -5, {1, 2}, {3, 4}};
  ASSERT_TRUE(service->UpdateBaseEffect(red));
  core::domains::GlimSyncFullInfo info;
  ASSERT_TRUE(core::db::GetGlimSync(info));
  EXPECT_EQ(info.BaseEffect, red);
  // Each of the three setters fails with its own error, so the service has to stop before storing
  // in each of them.
  syncer->FailOn("SetBaseEffect", "Bad data");
  syncer->FailOn("SetInactiveMode", "Sync not running");
  syncer->FailOn("SetTriggerModes", "Write failed");
  GlimSyncEffect other = red;
  other.Duration = 5;
  auto st = service->UpdateBaseEffect(other);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Bad data");
  EXPECT_FALSE(service->UpdateInactiveMode(true));
  EXPECT_FALSE(service->UpdateTriggerModes(true, true));
  // Starts from an empty value, so nothing read earlier can pass for what is stored now.
  info = {};
  ASSERT_TRUE(core::db::GetGlimSync(info));
  EXPECT_EQ(info.BaseEffect, red);
  EXPECT_FALSE(info.InactiveMode.Enabled);
  EXPECT_FALSE(info.TriggerModes.MouseInput);
  // Accepted changes are stored.
  ASSERT_TRUE(service->UpdateIdleTimeAndEffect(60000, other));
  ASSERT_TRUE(service->UpdateTriggeredEffect(other));
  info = {};
  ASSERT_TRUE(core::db::GetGlimSync(info));
  EXPECT_EQ(info.IdleInfo.Time, 60000u);
  EXPECT_EQ(info.IdleInfo.Effect, other);
  EXPECT_EQ(info.TriggeredEffect, other);
}

TEST_F(GlimSyncSettings, EnableWhoseHubRefusesStaysDisabledWithNoPushOrAnalytics) {
  service->Initialize();
  hub->fail = true;
  ASSERT_FALSE(service->EnableGlimSync());
  auto enabled = core::db::IsGlimSyncEnabled();
  ASSERT_TRUE(enabled);
  EXPECT_FALSE(*enabled);
  EXPECT_TRUE(pushes.empty());
  EXPECT_TRUE(Tracked().empty());
  // The same service can be enabled once the hub accepts: the refused attempt leaves nothing
  // behind that blocks a second one.
  hub->fail = false;
  ASSERT_TRUE(service->EnableGlimSync());
  enabled = core::db::IsGlimSyncEnabled();
  ASSERT_TRUE(enabled && *enabled);
  EXPECT_EQ(pushes, std::vector<bool>{true});
  auto t = Tracked();
  // Looks for the event instead of comparing the whole list, so other tracked events don't fail
  // the test.
  EXPECT_NE(std::find(t.begin(), t.end(), R"(Drevon App Enabled {"drevon_app":"glimSync"})"), t.end());
}

TEST_F(GlimSyncSettings, DisableStoresEvenWhenTheShutdownFailed) {
  ASSERT_TRUE(core::db::SetGlimSyncEnabled(true));
  syncer->FailOn("Stop", "Sync not running");
  // The error of the failed stop is returned, but the stored flag, the push and the event follow
  // all the same.
  auto st = service->DisableGlimSync();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Sync not running");
  auto enabled = core::db::IsGlimSyncEnabled();
  ASSERT_TRUE(enabled);
  EXPECT_FALSE(*enabled);
  EXPECT_EQ(pushes, std::vector<bool>{false});
  EXPECT_EQ(Tracked(), std::vector<std::string>{R"(Drevon App Disabled {"drevon_app":"glimSync"})"});
}

TEST_F(GlimSyncSettings, AnalyticsTrackAtOnceWhenStartedEnabled) {
  ASSERT_TRUE(core::db::SetGlimSyncEnabled(true));
  service->Initialize();
  // Polls for at most 500 * 10 ms = 5 s and stops at the first event, since tracking doesn't have
  // to happen before Initialize returns.
  for (int i = 0; i < 500 && Tracked().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Tracked(), std::vector<std::string>{R"(Drevon App Active {"drevon_app":"glimSync"})"});
}

TEST_F(GlimSyncSettings, AddDeviceIfTypeEnabledFollowsTheStoredFlags) {
  ASSERT_TRUE(core::db::UpdateDevices(Only(&GlimSyncEnabledDeviceTypes::Keyboard)));
  // A device whose type is off counts as success, with nothing added.
  ASSERT_TRUE(service->AddDeviceIfTypeEnabled(MakeDevice(1, 3, 1)));
  EXPECT_TRUE(syncer->AddedDevices().empty());
  ASSERT_TRUE(service->AddDeviceIfTypeEnabled(MakeDevice(2, 4, 0)));
  ASSERT_EQ(syncer->AddedDevices().size(), 1u);
  // The loop saw the handle added and repaused: play now claims its device in V2.
  ASSERT_TRUE(runLoop->Send({loop::eventPlay, 0, {}}));
  EXPECT_EQ(v2->Count(2), 1);
  syncer->FailOn("AddDevice", "Too many devices");
  auto st = service->AddDeviceIfTypeEnabled(MakeDevice(3, 5, 0));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Too many devices");
}

}  // namespace glim_sync_settings_test
