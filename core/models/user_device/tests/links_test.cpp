// Links and the three paths of a connect on a real core database, with the hub notices, the
// global device settings and the configuration side recorded.
#include <gtest/gtest.h>

#include "core/db/tests/store_fixture.h"
#include "core/db/user_devices.h"
#include "core/device/tests/fake_device_handler.h"
#include "core/models/user_device/tests/fakes.h"
#include "core/models/user_device/user_device.h"
#include "core/utils/core_module_ipc/fake_device_connection_handler.h"
#include "lib/base/log.h"

namespace core::models::user_device {
namespace links_test {

using core::utils::core_module_ipc::FakeDeviceConnectionHandler;

// The pad's normal product id and the one it connects under in bootloader mode. A bootloader case
// changes only the connected id and the physical device; ProductId stays kPid.
constexpr std::int64_t kPid = 0x4B560040;
constexpr std::int64_t kBoot = 0x4B56F040;

// Runs the work at once, or (admin mode) never; records each call.
class RecordingHandler : public core::device::testing::FakeDeviceHandler {
 public:
  base::Status CallFunctionWithLock(std::uint32_t pid, std::function<void()> fn) override {
    // Recorded before Fail and Skip are looked at, so a refused or skipped call is still counted.
    Locked.push_back(pid);
    if (Fail) return base::Fail("lock refused");
    // With Skip set the call reports success although the work never ran, so the caller cannot
    // tell from the status alone.
    if (!Skip) fn();
    return {};
  }
  std::vector<std::uint32_t> Locked;
  bool Skip = false, Fail = false;
};

// The notices, flags and handler are installed for every test, but the configuration side only by
// UseConfigurations(). Tests that leave it out see a link that ends early.
class LinkTest : public core::db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The last value is the connected product id: devices 1 and 2 are connected, while device 3
    // has 0 and counts as not connected.
    Exec("insert into devices(id, product_id, name, full_name, type, connected_product_id) values "
         "(1, ?, 'kelvara_demo_pad', 'Kelvara Pad', 4, ?), (2, 2, 'kelvara_demo_mouse', 'Kelvara Mouse', 2, 2), "
         "(3, 3, 'kelvara_demo_tkl', 'Kelvara TKL', 1, 0)",
         db::Params(kPid, kPid));
    Installed().deviceConnectionHandler.Set(notices_);
    Installed().deviceSupport.Set(flags_);
    Installed().handler.Set(handler_);
    user_.Id = 7;
    user_.Name = "Kim";
  }
  // Also empties the slots that only UseConfigurations() fills, so that the next test starts
  // without a configuration side.
  void TearDown() override {
    for (auto* slot : {&Installed().configurations}) slot->Set(nullptr);
    Installed().globalDeviceSettingsService.Set(nullptr);
    Installed().deviceConnectionHandler.Set(nullptr);
    Installed().deviceSupport.Set(nullptr);
    Installed().handler.Set(nullptr);
    Installed().configSync.Set(nullptr);
    Installed().reloader.Set(nullptr);
    StoreTest::TearDown();
  }
  // Builds a new record on each call, so a test can change its copy freely. The values are
  // distinctive because the notice test looks for them again in what the hub is sent.
  Device Pad() const {
    Device d;
    d.Id = 1;
    d.ProductId = kPid;
    d.ConnectedProductId = kPid;
    d.Name = "kelvara_demo_pad";
    d.FullName = "Kelvara Pad";
    d.DeviceType = 4;
    d.HideDeviceCard = true;
    d.GenericDevicePropertiesRead = {"cpi"};
    d.GenericDevicePropertiesWrite = {"cpi", "lighting"};
    d.GenericDevicePropertiesStatus = {"battery"};
    domains::PhysicalDevice p;
    p.ProductId = kPid;
    d.PhysicalDevices = {p};
    return d;
  }
  int64_t LinkHidden(int64_t device = 1) {
    // Count hands back the single integer that the query selects, which here is the hidden column
    // itself and not a number of rows.
    return Count("select hidden from users_devices where user_id = 7 and device_id = ?", db::Params(device));
  }
  // Installs the pointers as they are now. A test that later replaces configs_ has to set that
  // slot again, or the link goes on using the old recorder.
  void UseConfigurations() {
    Installed().configurations.Set(configs_);
    Installed().globalDeviceSettingsService.Set(global_);
    Installed().configSync.Set(sync_);
    Installed().reloader.Set(reload_);
  }

  User user_;
  std::shared_ptr<FakeDeviceConnectionHandler> notices_ = std::make_shared<FakeDeviceConnectionHandler>();
  std::shared_ptr<testing::FakeFlags> flags_ = std::make_shared<testing::FakeFlags>();
  std::shared_ptr<RecordingHandler> handler_ = std::make_shared<RecordingHandler>();
  std::shared_ptr<testing::FakeConfigurations> configs_ = std::make_shared<testing::FakeConfigurations>();
  std::shared_ptr<testing::FakeGlobalSettings> global_ = std::make_shared<testing::FakeGlobalSettings>();
  std::shared_ptr<testing::FakeSync> sync_ = std::make_shared<testing::FakeSync>();
  std::shared_ptr<testing::FakeReloader> reload_ = std::make_shared<testing::FakeReloader>();
};

// The cases pin three rules. Linking clears the hidden flag, except for a counterfeit whose link,
// or whose record on a first link, was hidden. A notice goes out for a new link, for one that was
// hidden, or when notifyAlways is set. The return value tells whether a link existed before,
// whatever its hidden state.
TEST_F(LinkTest, LinksHiddenFlagsAndNotices) {
  enum Link { kNone, kVisible, kHidden };
  struct Case {
    const char* name;
    bool recordHidden, counterfeit;
    Link before;
    bool notifyAlways;
    bool wantHad, wantNotice, wantNoticeHidden;
    int64_t wantLinkHidden;
  };
  const std::vector<Case> cases = {
      {"first link", false, false, kNone, false, false, true, false, 0},
      {"linked again while visible", false, false, kVisible, false, true, false, false, 0},
      {"linked again, announced anyway", false, false, kVisible, true, true, true, false, 0},
      {"first link of a hidden record is un-hidden", true, false, kNone, false, false, true, false, 0},
      {"hidden by the user, linked again", false, false, kHidden, false, true, true, false, 0},
      {"counterfeit that was hidden stays hidden", false, true, kHidden, false, true, true, true, 1},
      {"counterfeit, visible and new", false, true, kNone, false, false, true, false, 0},
      {"counterfeit hidden record, new link", true, true, kNone, false, false, true, true, 1},
      {"counterfeit, visible, linked again", false, true, kVisible, false, true, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("delete from users_devices");
    notices_->Clear();
    if (c.before != kNone) {
      Exec("insert into users_devices(user_id, device_id, hidden) values (7, 1, ?)", db::Params(c.before == kHidden));
    }
    Device d = Pad();
    // The flag on the device record is separate from the one on the link; the table shows it
    // mattering only for a new link of a counterfeit.
    d.Hidden = c.recordHidden;
    d.IsCounterfeit = c.counterfeit;
    EXPECT_EQ(addDeviceAndUnhide(user_, d, c.notifyAlways), c.wantHad);
    EXPECT_EQ(LinkHidden(), c.wantLinkHidden);
    // Linking again updates the existing row and must not add a second one.
    EXPECT_EQ(Count("select count(*) from users_devices"), 1);
    auto sent = notices_->Connected();
    ASSERT_EQ(sent.size(), c.wantNotice ? 1u : 0u);
    // Without a notice there is nothing in sent to index, so the field checks are skipped.
    if (!c.wantNotice) continue;
    EXPECT_EQ(sent[0].Hidden, c.wantNoticeHidden);
    EXPECT_EQ(sent[0].DeviceId, 1);
    EXPECT_EQ(sent[0].DeviceType, 4);
    EXPECT_EQ(sent[0].DeviceName, "kelvara_demo_pad");
    EXPECT_EQ(sent[0].DeviceFullName, "Kelvara Pad");
    EXPECT_EQ(sent[0].ConnectedProductId, kPid);
    EXPECT_FALSE(sent[0].IsDeviceInBootloaderMode);
    EXPECT_TRUE(sent[0].HideDeviceCard);
    EXPECT_EQ(sent[0].GenericDevicePropertiesWrite, (std::vector<std::string>{"cpi", "lighting"}));
    EXPECT_EQ(sent[0].GenericDevicePropertiesStatus, (std::vector<std::string>{"battery"}));
  }
}

TEST_F(LinkTest, AFailedNoticeDoesNotStopTheLink) {
  // The fake still records the notice that it fails, so the test can tell a failed notice from one
  // that was never sent.
  notices_->SetResult(base::Fail("hub down"));
  EXPECT_TRUE(AddDeviceToUserWithDeployFlag(user_, Pad(), false));
  EXPECT_EQ(notices_->Connected().size(), 1u);
  EXPECT_EQ(LinkHidden(), 0);
}

TEST_F(LinkTest, UnhideAllConnectedDevicesAnnouncesEachConnectedDevice) {
  // One device of each kind: hidden and connected, visible and connected, hidden and not
  // connected. Device 2 is announced although its flag does not change.
  Exec("insert into users_devices(user_id, device_id, hidden) values (7, 1, 1), (7, 2, 0), (7, 3, 1)");
  ASSERT_TRUE(UnhideAllConnectedDevices(user_));
  std::vector<int64_t> announced;
  for (const auto& n : notices_->Connected()) announced.push_back(n.DeviceId);
  EXPECT_EQ(announced, (std::vector<int64_t>{1, 2})) << "only connected devices, each announced";
  EXPECT_EQ(LinkHidden(1), 0);
  EXPECT_EQ(LinkHidden(2), 0);
  EXPECT_EQ(LinkHidden(3), 1) << "a device that is not connected is left alone";
}

TEST_F(LinkTest, HideThenRelink) {
  ASSERT_TRUE(AddDeviceToUserWithDeployFlag(user_, Pad(), false));
  ASSERT_TRUE(HideDeviceForUser(7, 1));
  EXPECT_EQ(LinkHidden(), 1);
  EXPECT_TRUE(db::IsDeviceHiddenForUser(7, 1));
  EXPECT_FALSE(db::IsDeviceHiddenForUser(7, 99)) << "no link is not hidden";
  ASSERT_TRUE(AddDeviceToUserWithDeployFlag(user_, Pad(), false));
  EXPECT_EQ(LinkHidden(), 0);
  // Hiding sends no connect notice, so the two come from the first link and from the one that
  // un-hides.
  EXPECT_EQ(notices_->Connected().size(), 2u) << "new, then un-hidden";
}

TEST_F(LinkTest, WithoutTheConfigurationSideTheLinkEndsAfterThePreparation) {
  Installed().globalDeviceSettingsService.Set(global_);
  // With the flag set an import would be due, so the empty lock record below proves that the link
  // returned before it got that far.
  flags_->Onboard.insert(kPid);
  ASSERT_TRUE(AddDeviceToUserWithDeployFlag(user_, Pad(), false));
  // The global settings are told of the device even when no configuration side is installed.
  EXPECT_EQ(global_->Connected, (std::vector<int64_t>{1}));
  EXPECT_EQ(LinkHidden(), 0);
  EXPECT_TRUE(handler_->Locked.empty());
}

TEST_F(LinkTest, Paths) {
  struct Case {
    const char* name;
    bool bootloader, sync, onboard, linkedBefore, deployOnlyIfNewlyLinked, existed;
    std::vector<std::string> want;
  };
  // The last word is withoutDeploy. It is true just for the sync device, whose settings are then
  // updated from the device instead of the last configuration being deployed.
  const std::string init = "InitConfigsforDevice 7 1 ";
  const std::string last = "DeployLastDeployedConfiguration 1 7 init";
  // The fake prints the product id in decimal, as to_string does.
  const std::string fromSync = "UpdateConfigSettingsFromSync " + std::to_string(kPid) + " 1 7";
  const std::vector<Case> cases = {
      {"bootloader: neither import nor sync", true, true, true, false, false, true, {init + "false", last}},
      {"sync device", false, true, false, false, false, true, {init + "true", fromSync}},
      {"plain device", false, false, false, false, false, true, {init + "false", last}},
      {"already linked, deploy only if newly linked", false, false, false, true, true, true, {init + "false"}},
      {"new link, deploy only if newly linked", false, false, false, false, true, true, {init + "false", last}},
      {"already linked, flag clear", false, false, false, true, false, true, {init + "false", last}},
  };
  UseConfigurations();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("delete from users_devices");
    if (c.linkedBefore) Exec("insert into users_devices(user_id, device_id) values (7, 1)");
    // A new recorder for each case, so that Calls() holds nothing from the case before.
    configs_ = std::make_shared<testing::FakeConfigurations>();
    configs_->Existed = c.existed;
    Installed().configurations.Set(configs_);
    flags_->Sync.clear();
    flags_->Onboard.clear();
    // In the bootloader case the flags are set for kBoot, the id the device is connected under.
    // That way it is the bootloader mode, and not a missing flag, that keeps the import and the
    // sync from running.
    if (c.sync) flags_->Sync.insert(c.bootloader ? kBoot : kPid);
    if (c.onboard) flags_->Onboard.insert(c.bootloader ? kBoot : kPid);
    Device d = Pad();
    if (c.bootloader) {
      d.ConnectedProductId = kBoot;
      d.PhysicalDevices[0].ProductId = kBoot;
      // The mode is read from the physical device; the notice checked below reports it as
      // IsDeviceInBootloaderMode.
      d.PhysicalDevices[0].BootloaderMode = true;
    }
    EXPECT_TRUE(AddDeviceToUserWithDeployFlag(user_, d, c.deployOnlyIfNewlyLinked));
    if (c.bootloader) {
      EXPECT_TRUE(notices_->Connected().back().IsDeviceInBootloaderMode);
    }
    EXPECT_EQ(configs_->Calls(), c.want);
  }
  EXPECT_TRUE(handler_->Locked.empty()) << "no import ran";
  EXPECT_TRUE(sync_->Queued.empty()) << "every device had configurations";
}

TEST_F(LinkTest, ASyncDeploymentPanicIsReturnedAndLogged) {
  UseConfigurations();
  flags_->Sync.insert(kPid);
  // The fake throws here, and the link has to turn that into a failed status instead of letting
  // the exception out.
  configs_->PanicOnSync = true;
  auto logs = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("paths-test", base::LogLevel::kError, logs);
  auto st = AddDeviceToUserWithDeployFlag(user_, Pad(), false);
  // Flushed before the filter goes, so that the error line is in the recorder when it is searched.
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("paths-test");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find("Run-time panic in config deployment with update from device during adding device"),
            std::string::npos)
      << st.error().Text();
  auto lines = logs->Messages();
  // The logged line is a prefix followed by the very text that the caller receives.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Internal error (deploying last config): " + st.error().Text()), lines.end());
}

TEST_F(LinkTest, PreparationAndInitialisationErrorsEndTheLink) {
  UseConfigurations();
  // Fails the step between making the link and initialising the configurations: the link row is
  // there, but no configuration call was made.
  global_->Error = base::Error("global settings unreadable");
  auto st = AddDeviceToUserWithDeployFlag(user_, Pad(), false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "global settings unreadable");
  EXPECT_TRUE(configs_->Calls().empty());
  EXPECT_EQ(LinkHidden(), 0) << "the link is made first";

  // The second half moves the failure one step further on. Initialisation is now reached and
  // recorded, and no deployment follows it.
  global_->Error.reset();
  configs_->InitError = base::Error("no such device");
  st = AddDeviceToUserWithDeployFlag(user_, Pad(), false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "no such device");
  EXPECT_EQ(configs_->Calls(), (std::vector<std::string>{"InitConfigsforDevice 7 1 false"}));
}

TEST_F(LinkTest, ADeviceWithoutConfigurationsIsQueuedForCloudSync) {
  UseConfigurations();
  configs_->Existed = false;
  EXPECT_TRUE(AddDeviceToUserWithDeployFlag(user_, Pad(), false));
  // The fake queue answers each request with an error, so the successful link above also shows
  // that a failed enqueue is ignored.
  EXPECT_EQ(sync_->Queued, (std::vector<std::string>{"7 1"}));
}

TEST_F(LinkTest, AnImportThatCannotRunTakesTheDefaultPath) {
  UseConfigurations();
  flags_->Onboard.insert(kPid);
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "the lock call fails" : "admin mode skips the work");
    configs_ = std::make_shared<testing::FakeConfigurations>();
    Installed().configurations.Set(configs_);
    // Exactly one of the two is set per round: either the lock call succeeds without running the
    // work, or it is refused. Both must end in the default path, so a successful lock call is not
    // enough to count as an import.
    handler_->Skip = !fail;
    handler_->Fail = fail;
    handler_->Locked.clear();
    EXPECT_TRUE(AddDeviceToUserWithDeployFlag(user_, Pad(), false));
    // The lock is asked for once per link, so a failed attempt is not repeated. The id fits into
    // 32 bits, so the cast loses nothing.
    EXPECT_EQ(handler_->Locked, (std::vector<std::uint32_t>{static_cast<std::uint32_t>(kPid)}));
    EXPECT_EQ(configs_->Calls(), (std::vector<std::string>{"InitConfigsforDevice 7 1 false",
                                                           "DeployLastDeployedConfiguration 1 7 init"}));
  }
  // No reload is requested in either round, because nothing was imported.
  EXPECT_TRUE(reload_->Reloaded.empty());
}

}  // namespace links_test
}  // namespace core::models::user_device
