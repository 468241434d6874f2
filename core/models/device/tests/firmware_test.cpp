// Firmware version checks: parsing, validity, the comparison with downgrade permission and build
// hashes, and the availability over several parts with a receiver's version appended.
#include <gtest/gtest.h>

#include <map>

#include "core/db/tests/store_fixture.h"
#include "core/device/handler.h"
#include "core/device/tests/fake_device_handler.h"
#include "core/models/device/jobs.h"
#include "core/models/device/firmware.h"
#include "core/utils/version/version.h"

namespace firmware_test {

namespace dev = core::models::device;

// Versions by product id; the rest of the interface is not used by the checks.
class FakeVersions final : public core::utils::version::IVersionUtils {
 public:
  std::map<std::int64_t, std::string> versions;
  base::Result<std::string> AppVersion() override { return std::string("1"); }
  base::Result<std::string> GuidInfo() override { return std::string(); }
  base::Status SaveGuidInfo(std::string_view) override { return {}; }
  std::string FirmwareVersion(int64_t pid) override { return versions.contains(pid) ? versions[pid] : ""; }
  std::string FirmwareFilePath(int64_t pid) override { return base::Sprintf("/fw/0x%x/firmware.bin", pid); }
};

// Answers "fw_allow_downgrade" with `downgrade` (nullopt: an error), caches type 7, records updates.
class FakeHandler final : public core::device::testing::FakeDeviceHandler {
 public:
  std::optional<nlohmann::json> downgrade = false;
  std::vector<std::string> updates;
  core::device::JsonValueResult EvalDeviceFunction(std::uint32_t, const std::string& name) override {
    EXPECT_EQ(name, "fw_allow_downgrade");
    if (!downgrade) return {std::nullopt, base::Error("no such function")};
    return {*downgrade, std::nullopt};
  }
  base::Result<std::uint8_t> GetCachedTypeId(std::uint32_t) override { return std::uint8_t{7}; }
  base::Status UpdateFirmware(std::uint32_t pid, const std::string& path) override {
    updates.push_back(base::Sprintf("0x%x %s", pid, path));
    return {};
  }
};

TEST(CoreFirmwareVersions, ParseValidityAndBuildHash) {
  struct Case {
    std::string text;
    std::vector<std::int64_t> numbers;
    bool parses;
    bool valid;
    std::string hash;
  };
  const std::vector<Case> cases = {
      {"1.2.10", {1, 2, 10}, true, true, ""},
      {"3 +build.4", {3, 4}, true, true, "build.4"},
      {"1.2.3+abc", {1, 2, 3}, true, true, "abc"},
      {"1.2.3+ abc +x", {1, 2, 3}, true, true, "abc"},
      {"1/2", {1, 2}, true, true, ""},
      {"1..2.", {1, 2}, true, true, ""},
      {"0.0.0", {0, 0, 0}, true, false, ""},
      {"1.x.3", {1}, false, false, ""},
      {"", {}, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto [numbers, err] = dev::ParseFirmwareVersion(c.text);
    EXPECT_EQ(numbers, c.numbers);
    EXPECT_EQ(!err.has_value(), c.parses);
    EXPECT_EQ(dev::IsFirmwareVersionValid(c.text), c.valid);
    EXPECT_EQ(dev::ParseBuildHash(c.text), c.hash);
  }
}

TEST(CoreFirmwareVersions, UpdateDecisions) {
  struct Case {
    std::string file;
    std::string device;
    std::optional<nlohmann::json> downgrade;
    bool update;
  };
  const std::vector<Case> cases = {
      {"1.2.10", "1.2.9", false, true},
      {"1.2.9", "1.2.10", false, false},
      {"1.2.9", "1.2.10", true, true},
      {"1.2.9", "1.2.10", std::nullopt, false},       // a failing question means no
      {"1.2.9", "1.2.10", nlohmann::json(1), false},  // so does an answer that is not a boolean
      {"1.2.3+abc", "1.2.3+abd", false, true},
      {"1.2.3", "1.2.3", false, false},
      {"1.2.3+abc", "1.2.3", false, true},
      {"1.2.3", "0.0.0", false, false},  // not a valid device version
      {"1.2.3", "1.2", false, false},    // different lengths
      {"x.1", "1.1", false, false},      // the file's version does not parse
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " vs " + c.device);
    auto handler = std::make_shared<FakeHandler>();
    handler->downgrade = c.downgrade;
    dev::FirmwareChecks checks({std::make_shared<FakeVersions>(), handler, [](std::int64_t) { return std::nullopt; }});
    EXPECT_EQ(checks.shouldUpdateFirmware(0x1234, c.file, c.device), c.update);
  }
}

TEST(CoreFirmwareVersions, AvailabilityComparesEveryPartWithTheReceiversAppended) {
  auto versions = std::make_shared<FakeVersions>();
  versions->versions = {{0x10, "1.0"}, {0x11, "2.0"}, {0x20, "1.5"}};
  auto handler = std::make_shared<FakeHandler>();
  dev::FirmwareChecks checks({versions, handler, [](std::int64_t pid) -> std::optional<std::int64_t> {
                                if (pid == 0x10) return 0x11;  // transmitter 0x10, receiver 0x11
                                return std::nullopt;
                              }});
  EXPECT_TRUE(checks.IsFirmwareUpgradeAvailable(0x10, "1.0/1.5", true));   // the second part
  EXPECT_FALSE(checks.IsFirmwareUpgradeAvailable(0x10, "1.0/2.0", true));
  EXPECT_FALSE(checks.IsFirmwareUpgradeAvailable(0x10, "1.0/1.5", false));  // not valid
  EXPECT_TRUE(checks.IsFirmwareUpgradeAvailable(0x20, "1.4", true));
  EXPECT_FALSE(checks.IsFirmwareUpgradeAvailable(0x20, "1.5", true));
  EXPECT_FALSE(checks.IsFirmwareUpgradeAvailable(0x30, "1.5", true));  // no file version
}

// Records of the kind the connector works on: device 1 with a physical device and its bootloader.
constexpr std::int64_t kMain = 0x4B560200;
constexpr std::int64_t kPhys = 0x4B560201;
constexpr std::int64_t kOther = 0x4B560202;
constexpr std::int64_t kBoot = 0x4B56F201;

// Kills of poll jobs.
class RecordingJobs final : public dev::IJobExecutor {
 public:
  std::vector<std::uint32_t> killed;
  void DeviceConnected(std::uint32_t) override {}
  void DeviceDisconnected(std::uint32_t) override {}
  void KillJobForDevice(std::uint32_t pid) override { killed.push_back(pid); }
  void SignalDevice(std::uint32_t, bool) override {}
};

class CoreFirmwareUpdatesTest : public core::db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Exec("INSERT INTO devices(id, product_id, name, full_name, type, connected_product_id) VALUES (1, ?, 'fw_demo', 'Fw', 3, ?)",
         core::db::Params(kMain, kPhys));
    Exec(R"(INSERT INTO physical_devices(product_id, name, priority, bootloader_product_id, firmware_version, cached_type_id)
            VALUES (?, 'phys', 1, ?, '1.0', 0), (?, 'other', 0, 0, '1.0', 0))",
         core::db::Params(kPhys, kBoot, kOther));
    Exec("INSERT INTO devices_to_physical_devices VALUES (?, ?), (?, ?)", core::db::Params(kMain, kPhys, kMain, kOther));
    versions_->versions = {{kPhys, "1.1"}, {kOther, "1.0"}};
  }
  dev::FirmwareUpdates Updates() {
    dev::Services s;
    s.handler = handler_;
    auto records = std::make_shared<dev::DeviceModel>(s);
    auto checks = std::make_shared<dev::FirmwareChecks>(
        dev::FirmwareChecks::Services{versions_, handler_, [](std::int64_t) { return std::nullopt; }});
    return dev::FirmwareUpdates({records, checks, versions_, handler_, jobs_,
                                 [this](const std::string& status, std::uint64_t value) {
                                   pushed_.push_back(status + " " + std::to_string(value));
                                   return base::Status{};
                                 },
                                 nullptr});
  }
  std::int64_t Flag(const std::string& column, std::int64_t pid) {
    return Count("select " + column + " from physical_devices where product_id = " + std::to_string(pid));
  }
  std::shared_ptr<FakeVersions> versions_ = std::make_shared<FakeVersions>();
  std::shared_ptr<FakeHandler> handler_ = std::make_shared<FakeHandler>();
  std::shared_ptr<RecordingJobs> jobs_ = std::make_shared<RecordingJobs>();
  std::vector<std::string> pushed_;
};

TEST_F(CoreFirmwareUpdatesTest, UpdatesGoToTheHandlerOnlyWhenNewerOrInTheBootloader) {
  auto updates = Updates();
  ASSERT_TRUE(updates.UpdateFirmware(1));
  EXPECT_EQ(handler_->updates, std::vector<std::string>{base::Sprintf("0x%x /fw/0x%x/firmware.bin", kPhys, kPhys)});
  EXPECT_EQ(jobs_->killed, std::vector<std::uint32_t>{static_cast<std::uint32_t>(kPhys)});

  // Nothing newer: nothing happens; unless the device sits in its bootloader.
  versions_->versions[kPhys] = "1.0";
  handler_->updates.clear();
  ASSERT_TRUE(updates.UpdateFirmware(1));
  EXPECT_TRUE(handler_->updates.empty());
  Exec("UPDATE physical_devices SET bootloader_mode = 1 WHERE product_id = ?", core::db::Params(kPhys));
  ASSERT_TRUE(updates.UpdateFirmware(1));
  EXPECT_EQ(handler_->updates, std::vector<std::string>{base::Sprintf("0x%x /fw/0x%x/firmware.bin", kBoot, kPhys)});
  EXPECT_FALSE(updates.UpdateFirmware(99));  // no such record
}

TEST_F(CoreFirmwareUpdatesTest, OnePhysicalDevicePushesErrorThenFinishedWhenNotConnected) {
  auto updates = Updates();
  ASSERT_TRUE(updates.UpdateFirmwareForSpecificPhysicalDevice(1, kOther));  // not a connected one
  EXPECT_EQ(pushed_, (std::vector<std::string>{"error 0", "finished 0"}));
  EXPECT_TRUE(handler_->updates.empty());
  pushed_.clear();
  ASSERT_TRUE(updates.UpdateFirmwareForSpecificPhysicalDevice(1, kPhys));
  EXPECT_TRUE(pushed_.empty());
  EXPECT_EQ(handler_->updates.size(), 1u);
}

TEST_F(CoreFirmwareUpdatesTest, BookkeepingKeepsTheCachedTypeOnlyWhenTheUpdateFinished) {
  auto updates = Updates();
  Exec("UPDATE physical_devices SET fw_update_required = 1 WHERE product_id = ?", core::db::Params(kPhys));
  ASSERT_TRUE(updates.FirmwareUpgradeStarting(static_cast<std::uint32_t>(kBoot)));  // found by its bootloader id
  EXPECT_EQ(Flag("fw_update_in_progress", kPhys), 1);
  EXPECT_EQ(Flag("cached_type_id", kPhys), 7);
  ASSERT_TRUE(updates.FirmwareUpgradeFinished(static_cast<std::uint32_t>(kPhys)));
  EXPECT_EQ(Flag("fw_update_in_progress", kPhys), 0);
  EXPECT_EQ(Flag("fw_update_required", kPhys), 0);
  EXPECT_EQ(Flag("cached_type_id", kPhys), 7);

  ASSERT_TRUE(updates.FirmwareUpgradeStarting(static_cast<std::uint32_t>(kPhys)));
  ASSERT_TRUE(updates.FirmwareUpgradeFailed(static_cast<std::uint32_t>(kPhys)));
  EXPECT_EQ(Flag("fw_update_in_progress", kPhys), 0);
  EXPECT_EQ(Flag("cached_type_id", kPhys), 0);
  EXPECT_FALSE(updates.FirmwareUpgradeFailed(0x12345));  // the look-up's error comes back
}

}  // namespace firmware_test
