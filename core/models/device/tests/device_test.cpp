// The device records' model on a real core database with fixture rows: connection by priority,
// bootloader connections, disconnect promotion, the user views, the device type kept across a
// firmware update, and connections interleaved with an update's marks.
#include "core/models/device/device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "core/db/devices.h"
#include "core/db/tests/store_fixture.h"
#include "core/device/handler.h"
#include "core/models/device/firmware.h"
#include "core/models/device/tests/fake_handler.h"
#include "core/device/support/catalogue.h"
#include "core/device/support/service.h"
#include "parenth/parenth.h"

namespace core::models::device {
namespace device_test {

constexpr std::int64_t kMain = 0x4B560100;   // the device record's product id
constexpr std::int64_t kLow = 0x4B560101;    // priority 1
constexpr std::int64_t kHigh = 0x4B560102;   // priority 3
constexpr std::int64_t kBoot = 0x4B56F101;   // kLow's bootloader
constexpr std::int64_t kLoose = 0x4B560109;  // a physical device of no record
// The product whose record stays in the user's list even in the production environment; see the
// UserDevices test, where the other two records drop out.
constexpr std::int64_t kDeclared = 0x4B562100;

// Built on the first call and shared by the tests of this process, so the interpreter is set up
// and the device file loaded only once.
std::shared_ptr<core::device::support::DeviceSupportService> Support() {
  static auto service = [] {
    parenth::InitLisp();
    core::device::support::InitDevicePackage();
    auto r = parenth::ProcessFileInEnvironment(std::string(std::getenv("KV_TEST_DATA")) + "/records.device",
                                               parenth::GlobalEnvironment());
    // EXPECT and not ASSERT: a fatal assertion returns void, which does not compile in a lambda
    // that returns the service. A file that fails to load marks the running test as failed, and
    // the service is still returned.
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
    return std::make_shared<core::device::support::DeviceSupportService>(core::device::support::ServiceFields{});
  }();
  return service;
}

// One record (id 1, kMain) with two physical devices behind it, kLow and kHigh, plus kLoose on its
// own. Each test gets a new fixture object and with it a new handler and configuration; only the
// support service is shared.
class DeviceRecordsTest : public db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Exec("INSERT INTO devices(id, product_id, name, full_name, type) VALUES (1, ?, 'kelvara_demo_headset', 'Zeta', 3)",
         db::Params(kMain));
    // Only kLow names a bootloader; the 0 in the other two rows means none.
    Exec(R"(INSERT INTO physical_devices(product_id, name, priority, bootloader_product_id) VALUES
            (?, 'low', 1, ?), (?, 'high', 3, 0), (?, 'loose', 0, 0))",
         db::Params(kLow, kBoot, kHigh, kLoose));
    // kLoose is left out on purpose: it is a known physical device without a record, which the
    // disconnect test relies on.
    Exec("INSERT INTO devices_to_physical_devices VALUES (?, ?), (?, ?)", db::Params(kMain, kLow, kMain, kHigh));
    services_.handler = handler_;
    services_.deviceSupport = Support();
    services_.config = config_ptr_;
    // The user's device list depends on this value, so the test of that list switches it to "test"
    // for its second half.
    config_ptr_->DBEnv = "production";
  }
  // Reads one integer column straight from the database, so a test checks what was stored and not
  // just what a call returned. The names are pasted into the SQL text.
  std::int64_t Column(const std::string& column, const std::string& table = "devices", const std::string& where = "id = 1") {
    return Count("select " + column + " from " + table + " where " + where);
  }
  // Shared with the model through services_, so a switch or hook set on it during a test takes
  // effect on a model that already exists.
  std::shared_ptr<testing::FakeHandler> handler_ = std::make_shared<testing::FakeHandler>();
  std::shared_ptr<config::FakeConfig> config_ptr_ = std::make_shared<config::FakeConfig>();
  Services services_;
};

// The ids move like this: kLow connects and is the connected id; kHigh (priority 3 over 1) takes
// its place and pushes kLow to secondary; unplugging kHigh brings kLow back and empties the
// secondary; unplugging kLow leaves 0.
TEST_F(DeviceRecordsTest, TheHighestPriorityBecomesTheConnectedIdAndDisconnectPromotesTheSecondary) {
  DeviceModel model(services_);
  auto low = model.Connect(kLow, kMain);
  ASSERT_TRUE(low.ok()) << low.err->Text();
  EXPECT_TRUE(low.value.proceed);
  // The connected id is the physical device's, not the record's own product id kMain.
  EXPECT_EQ(low.value.device.ConnectedProductId, kLow);
  EXPECT_EQ(low.value.device.Connected, 1);
  // The version is stored with the physical device, not the record. The fake handler answers with
  // the decimal id, here "fw-1263927553".
  EXPECT_EQ(Text("select firmware_version from physical_devices where product_id = ?", db::Params(kLow)),
            "fw-" + std::to_string(kLow));

  auto high = model.Connect(kHigh, kMain);
  ASSERT_TRUE(high.ok()) << high.err->Text();
  EXPECT_EQ(Column("connected_product_id"), kHigh);
  EXPECT_EQ(Column("secondary_connected_product_id"), kLow);
  EXPECT_EQ(high.value.device.ConnectedProductId, kHigh);

  auto gone = model.Disconnect(kHigh);
  ASSERT_TRUE(gone.ok());
  // Disconnect is given a physical id and hands back the record it belonged to.
  EXPECT_EQ(gone.value.Id, 1);
  EXPECT_EQ(Column("connected_product_id"), kLow);
  EXPECT_EQ(Column("secondary_connected_product_id"), 0);
  ASSERT_TRUE(model.Disconnect(kLow).ok());
  EXPECT_EQ(Column("connected_product_id"), 0);

  // A physical device no record uses: nothing to do; an unknown id: the look-up's error.
  auto loose = model.Disconnect(kLoose);
  EXPECT_TRUE(loose.ok());
  // Success with Id 0 tells the caller that no record was touched.
  EXPECT_EQ(loose.value.Id, 0);
  EXPECT_FALSE(model.Disconnect(0x4B56FFFF).ok());
}

// The bootloader's id is found through kLow's bootloader_product_id, and the state is stored on
// kLow's row. During an update the same connection changes nothing, because the device is expected
// to reappear in its bootloader then.
TEST_F(DeviceRecordsTest, ABootloaderIdConnectsInBootloaderModeUnlessAnUpdateIsUnderWay) {
  DeviceModel model(services_);
  auto boot = model.Connect(kBoot, kMain);
  ASSERT_TRUE(boot.ok()) << boot.err->Text();
  EXPECT_TRUE(boot.value.proceed);
  const std::string low = "product_id = " + std::to_string(kLow);
  EXPECT_EQ(Column("bootloader_mode", "physical_devices", low), 1);
  EXPECT_EQ(Column("fw_update_required", "physical_devices", low), 1);
  EXPECT_EQ(Column("cached_main_device_pid", "physical_devices", low), 0) << "bootloader mode keeps the cached id";
  // The record names kLow although kBoot connected: the bootloader id never becomes the connected
  // id.
  EXPECT_EQ(Column("connected_product_id"), kLow);
  // No device type is sent to a device that is in its bootloader.
  EXPECT_TRUE(handler_->TypeWrites.empty());

  // The update is under way: the bootloader connection belongs to it, nothing is stored.
  Exec("UPDATE physical_devices SET fw_update_in_progress = 1, bootloader_mode = 0 WHERE " + low);
  // Cleared together with bootloader_mode, so anything the next Connect stored would show up in
  // the checks below.
  Exec("UPDATE devices SET connected_product_id = 0");
  auto during = model.Connect(kBoot, kMain);
  EXPECT_TRUE(during.ok());
  // Not an error: the result is ok, and proceed tells the caller to go no further with this
  // connection.
  EXPECT_FALSE(during.value.proceed);
  EXPECT_EQ(Column("bootloader_mode", "physical_devices", low), 0);
  EXPECT_EQ(Column("connected_product_id"), 0);
}

TEST_F(DeviceRecordsTest, TheCachedTypeIsRestoredAfterAnUpdateAndKeptWhenTheWriteFails) {
  const std::string low = "product_id = " + std::to_string(kLow);
  // The state an update leaves behind: the type to put back and the main id it belongs to.
  Exec("UPDATE physical_devices SET cached_type_id = 3, cached_main_device_pid = ? WHERE " + low, db::Params(kMain));
  DeviceModel model(services_);

  handler_->FailTypeWrite = true;
  // A failed type write does not fail the connection; the device still connects.
  ASSERT_TRUE(model.Connect(kLow, kMain).ok());
  // The fake records the attempt before it reports the failure, so this proves that the write was
  // tried.
  EXPECT_EQ(handler_->TypeWrites, (std::vector<std::string>{std::to_string(kLow) + " 3"}));
  // Both cached values survive the failure; clearing them here would lose the type, as the next
  // connection could not try again.
  EXPECT_EQ(Column("cached_type_id", "physical_devices", low), 3);
  EXPECT_EQ(Column("cached_main_device_pid", "physical_devices", low), kMain);

  handler_->FailTypeWrite = false;
  ASSERT_TRUE(model.Connect(kLow, kMain).ok());
  EXPECT_EQ(handler_->TypeWrites.size(), 2u);
  // The values are dropped only once the device has accepted the type, so the third Connect below
  // writes nothing and the count stays at 2.
  EXPECT_EQ(Column("cached_type_id", "physical_devices", low), 0);
  EXPECT_EQ(Column("cached_main_device_pid", "physical_devices", low), 0);
  ASSERT_TRUE(model.Connect(kLow, kMain).ok());
  EXPECT_EQ(handler_->TypeWrites.size(), 2u) << "nothing left to restore";
}

// A device coming back from a firmware update connects while the update reports its end (on the
// flashing task, which holds the device the connection waits for to read its version), and an
// update starts while the device connects: each write keeps what the other one changed.
TEST_F(DeviceRecordsTest, AConnectionAndAFirmwareMarkInterleavedKeepBothChanges) {
  const std::string low = "product_id = " + std::to_string(kLow);
  auto model = std::make_shared<DeviceModel>(services_);
  // The update marks work on the same model and handler as the connection, so both sides change
  // the same rows.
  FirmwareUpdates::Services marks;
  marks.records = model;
  marks.handler = handler_;
  FirmwareUpdates updates(std::move(marks));
  auto version = [&] { return Text("select firmware_version from physical_devices where " + low); };

  Exec("UPDATE physical_devices SET fw_update_in_progress = 1, fw_update_required = 1, firmware_version = 'old' WHERE " +
       low);
  // The hook runs inside Connect, on the same thread, after the record was read and before it is
  // written. That gives the exact interleaving without any timing.
  handler_->OnFirmwareRead = [&](std::uint32_t pid) {
    if (pid == kLow) {
      EXPECT_TRUE(updates.FirmwareUpgradeFinished(pid));
    }
  };
  ASSERT_TRUE(model->Connect(kLow, kMain).ok());
  // Must be cleared: the Connect nested in the second half would run it again, and it refers to
  // locals that the handler outlives.
  handler_->OnFirmwareRead = nullptr;
  // Had Connect written back the whole row it read at the start, the flag would be 1 again.
  EXPECT_EQ(Column("fw_update_in_progress", "physical_devices", low), 0) << "the update's end is kept";
  EXPECT_EQ(version(), "fw-" + std::to_string(kLow));

  // A known old value, so that the nested connection's version can be told from what the update's
  // start had read.
  Exec("UPDATE physical_devices SET firmware_version = 'old' WHERE " + low);
  // The reverse order: a full connection runs between the read and the write of the update's
  // start.
  handler_->OnCachedTypeRead = [&](std::uint32_t) { EXPECT_TRUE(model->Connect(kLow, kMain).ok()); };
  ASSERT_TRUE(updates.FirmwareUpgradeStarting(static_cast<std::uint32_t>(kLow)));
  handler_->OnCachedTypeRead = nullptr;
  EXPECT_EQ(Column("fw_update_in_progress", "physical_devices", low), 1);
  // Writing back the row as first read would restore "old"; the start may change only its own
  // columns.
  EXPECT_EQ(version(), "fw-" + std::to_string(kLow)) << "the connection's version is kept";
}

// An unplug while a refresh of the cached properties waits for the device (its firmware read),
// and one between a device event's read of the record and its deployment flag write: the
// connected ids stay as the unplug left them, and the flag is written.
TEST_F(DeviceRecordsTest, AnUnplugInterleavedWithACachedRefreshOrADeploymentFlagWriteIsKept) {
  auto model = std::make_shared<DeviceModel>(services_);
  const std::string low = "product_id = " + std::to_string(kLow);

  ASSERT_TRUE(model->Connect(kLow, kMain).ok());
  // A snapshot that still says kLow is connected. It goes out of date as soon as the hook below
  // unplugs the device.
  auto before = model->Find(1);
  ASSERT_TRUE(before);
  ASSERT_EQ(before->ConnectedProductId, kLow);
  Exec("UPDATE physical_devices SET firmware_version = 'old' WHERE " + low);
  // Unplugs the device in the middle of the refresh, while the refresh waits for the firmware
  // version.
  handler_->OnFirmwareRead = [&](std::uint32_t) { EXPECT_TRUE(model->Disconnect(kLow).ok()); };
  auto refreshed = model->UpdateCachedProperties(*before);
  handler_->OnFirmwareRead = nullptr;
  EXPECT_TRUE(refreshed.ok());
  // The refresh was handed a record with kLow as its connected id and must not write that back.
  EXPECT_EQ(Column("connected_product_id"), 0) << "the unplug is kept";
  EXPECT_EQ(refreshed.value.ConnectedProductId, 0) << "the reloaded record shows it";
  // The unplug does not cancel the refresh: the version it had asked for is still stored.
  EXPECT_EQ(Text("select firmware_version from physical_devices where " + low), "fw-" + std::to_string(kLow));

  ASSERT_TRUE(model->Connect(kLow, kMain).ok());
  before = model->Find(1);
  ASSERT_TRUE(before);
  ASSERT_TRUE(model->Disconnect(kLow).ok());
  // Takes only the id from the outdated snapshot, so the connected id in it has no way back into
  // the row.
  ASSERT_TRUE(db::SetDeviceDeploymentDisabled(before->Id, true));
  EXPECT_EQ(Column("connected_product_id"), 0);
  EXPECT_EQ(Column("deployment_disabled"), 1);
}

// The three records belong to user 5. In production only the one with product kDeclared is listed;
// with DBEnv "test" all three are.
TEST_F(DeviceRecordsTest, UserDevicesKeepKnownProductsSortedByBytesAndEverythingInTheTestEnvironment) {
  Exec("INSERT INTO devices(id, product_id, name, full_name, type) VALUES (2, ?, 'kelvara_demo_keyboard', 'alpha', 0), "
       "(3, ?, 'declared', 'Beta', 0)",
       db::Params(0x4B56A0FF, kDeclared));
  Exec("INSERT INTO users_devices(user_id, device_id) VALUES (5, 1), (5, 2), (5, 3)");
  auto names = [](const std::vector<domains::Device>& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d.FullName);
    return out;
  };
  {
    DeviceModel model(services_);
    auto mine = model.UserDevices(5);
    ASSERT_TRUE(mine);
    EXPECT_EQ(names(*mine), (std::vector<std::string>{"Beta"}));
  }
  config_ptr_->DBEnv = "test";
  DeviceModel model(services_);
  auto mine = model.UserDevices(5);
  ASSERT_TRUE(mine);
  // Compared byte by byte, capitals come before small letters: B is 0x42, Z is 0x5A and a is 0x61,
  // so "alpha" is last.
  EXPECT_EQ(names(*mine), (std::vector<std::string>{"Beta", "Zeta", "alpha"}));
  auto connected = model.UserConnectedDevices(5);
  ASSERT_TRUE(connected);
  // No connected device is an empty list, not an error; the unknown device 77 below likewise gives
  // empty metadata.
  EXPECT_TRUE(connected->empty());
  EXPECT_TRUE(model.GetDeviceMetadata(77).value.empty());
}

TEST_F(DeviceRecordsTest, CommandsReachTheHandlerOnlyForAConnectedRecord) {
  DeviceModel model(services_);
  auto idle = model.ExecuteWriteCommand(1, "{}");
  ASSERT_TRUE(idle);
  // Without a connected device the call succeeds with empty text. The fake would have answered
  // "write ...", so the handler was not asked.
  EXPECT_EQ(*idle, "");
  ASSERT_TRUE(model.Connect(kHigh, kMain).ok());
  // The command goes to the connected physical device's id, not to the record's id 1 or to kMain.
  EXPECT_EQ(*model.ExecuteWriteCommand(1, "{}"), "write " + std::to_string(kHigh) + " {}");
  EXPECT_EQ(*model.ExecuteCommand(1, "{}"), "read " + std::to_string(kHigh) + " {}");
  // An unknown record is an error, unlike a known one that is merely disconnected.
  EXPECT_FALSE(model.ExecuteCommand(99, "{}"));
  auto disable = model.ApplicationDeploymentDisable(1);
  // The refusal comes back as an error that names the record's id, even though the device is
  // connected at this point.
  ASSERT_FALSE(disable);
  EXPECT_EQ(disable.error().Text(), "cannot disable deployment for device with ID 1");
}

}  // namespace device_test
}  // namespace core::models::device
