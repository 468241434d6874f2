// One process over the real device path: libKVEdevice with the simulated back end's device file,
// the real driver bridge, the connection filter and the device records on SQLite, the device
// listener and the device-support service. A thin connector forwards to the records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/config/fake.h"
#include "core/db/db.h"
#include "core/device/driver/lighting.h"
#include "core/device/driver/real_driver.h"
#include "core/device/listener/device_listener.h"
#include "core/device/listener/filter.h"
#include "core/device/support/catalogue.h"
#include "core/device/support/device_connector.h"
#include "core/device/support/loading.h"
#include "core/device/support/service.h"
#include "core/device/support/services.h"
#include "core/models/device/device.h"
#include "parenth/parenth.h"

namespace core::models::device {
namespace connection_path_test {

namespace fs = std::filesystem;
// Vendor id in the high 16 bits, product id in the low 16: 0x4B56 and 0xA002 give 0x4B56A002. The
// device file and the filter predicate below take the two halves apart, the records take the whole
// number.
constexpr std::uint32_t kPad = 0x4B56A002;
constexpr std::uint32_t kBlocked = 0x4B56A003;

// Polls every 10 ms and returns as soon as the condition holds, so the long limit costs time only
// when the test is about to fail.
template <class Pred>
bool WaitUntil(Pred pred) {
  // Generous: the machine may be loaded; the condition, not the time, decides.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return pred();
}

// Stands in for the device connector: connections and disconnections go to the records, one at
// a time.
class ThinConnector : public core::device::support::IDeviceConnector {
 public:
  explicit ThinConnector(std::shared_ptr<DeviceModel> model) : model_(std::move(model)) {}
  void DeviceEvent(std::uint32_t, std::uint32_t, const std::string&) override {}
  base::Status StopDevice(std::uint32_t) override { return {}; }
  base::Status PreConnect(std::uint32_t, std::uint32_t) override { return {}; }
  // The argument order turns round here: the connector is given the main id first, the records'
  // Connect takes the physical device's id first.
  base::Status Connect(std::uint32_t mainPid, std::uint32_t pid) override {
    std::lock_guard g(mu_);
    auto r = model_->Connect(pid, mainPid);
    if (!r.ok()) return base::Fail(*r.err);
    // Counted after the records' Connect has succeeded; a failed connection returns above and
    // leaves the count as it was.
    ++connects;
    return {};
  }
  // The main id goes unused: the records find the owning record from the physical id alone.
  base::Status Disconnect(std::uint32_t, std::uint32_t pid) override {
    std::lock_guard g(mu_);
    auto r = model_->Disconnect(pid);
    if (!r.ok()) return base::Fail(*r.err);
    return {};
  }
  base::Status FirmwareUpdateProgress(std::uint32_t, std::uint32_t, std::uint32_t) override { return {}; }
  void MultimediaDeviceRefresh() override {}
  // Atomic because the test's thread polls it without taking mu_, while Connect raises it from the
  // device path.
  std::atomic<int> connects{0};

 private:
  // Held across the whole model call, so a connection and a disconnection never overlap in the
  // records.
  std::mutex mu_;
  std::shared_ptr<DeviceModel> model_;
};

// Replaces the simulated back end's device file in one step. The content goes to a neighbouring
// temporary file first and is renamed over the old one, so a poll sees either the old list or the
// new one, never half of one.
void WriteDevices(const fs::path& file, const std::string& devices) {
  const fs::path tmp = file.string() + ".tmp";
  // The stream is a temporary that closes at the end of this statement, so the text is complete on
  // disk before the rename.
  std::ofstream(tmp) << R"({"pollMs": 20, "devices": [)" << devices << "]}";
  fs::rename(tmp, file);
}

// One entry of the device list as JSON. The arguments are pasted in unescaped, so they must not
// contain quotes; several entries are joined with a comma by the caller.
std::string Pad(const char* id, const char* pid) {
  return std::string(R"({"id": ")") + id + R"(", "vendorId": "0x4B56", "productId": ")" + pid +
         R"(", "product": "Test Pad", "usages": [["0xFF00", 1]], "outputReportSize": 4})";
}

TEST(ConnectionPath, APluggedDeviceIsFilteredRecordedBoundWrittenAndClearedOnUnplug) {
  // The process id in the name keeps test processes running side by side out of each other's
  // database and device file.
  const fs::path dir = fs::temp_directory_path() / ("connection-path-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "db");
  const fs::path devices = dir / "devices.json";
  // The file exists with an empty list before the service opens, so both pads later arrive as plug
  // events and not as devices found at start-up.
  WriteDevices(devices, "");
  ::setenv("KVE_HID_SIM_FILE", devices.c_str(), 1);
  ::setenv("KVE_HID_SIM_TRACE", (dir / "trace.log").c_str(), 1);

  // The core database with the pad's record and a stored filter for the second pad.
  std::ofstream(dir / "db" / "dbconf.yml") << "production:\n  open: file:core.db\n";
  auto config = std::make_shared<config::FakeConfig>();
  config->DataDir = dir.string();
  config->DBEnv = "production";
  config->InstallDir = std::string(std::getenv("KV_TEST_DATA")) + "/tree";
  ASSERT_TRUE(db::Init(*config));
  // Three rows make the pad known: the record, the physical device and the link between them. Here
  // the record and the physical device share one product id.
  ASSERT_TRUE(db::ExecuteQuery("INSERT INTO devices(id, product_id, name, full_name, type) VALUES (1, ?, 'kelvara_demo_pad', 'Pad', 7)",
                               db::Params(kPad)));
  ASSERT_TRUE(db::ExecuteQuery("INSERT INTO physical_devices(product_id, name, priority) VALUES (?, 'pad', 1)", db::Params(kPad)));
  ASSERT_TRUE(db::ExecuteQuery("INSERT INTO devices_to_physical_devices VALUES (?, ?)", db::Params(kPad, kPad)));
  {
    // This filter object is gone before the listener starts, so the predicate can take effect
    // there only through its stored form.
    core::device::listener::DeviceInfoFilter f;
    ASSERT_TRUE(f.Init());
    ASSERT_TRUE(f.AddPredicate(core::device::listener::GetDeviceInfoPredicateForVidPid(0x4B56, 0xA003)));
  }
  auto connectedId = [] {
    // Stays -1 when the query yields no row, which keeps a failed read apart from 0, the value of
    // a disconnected record.
    std::int64_t v = -1;
    (void)db::QueryRow("select connected_product_id from devices where id = 1", {}, {&v});
    return v;
  };

  parenth::InitLisp();
  core::device::support::InitDevicePackage();
  core::device::support::SetConfig(config);
  Services services;
  services.config = config;
  auto model = std::make_shared<DeviceModel>(services);
  auto connector = std::make_shared<ThinConnector>(model);
  auto queue = std::make_shared<core::device::listener::CommandBindingChannelType>(core::device::listener::kCommandBindingQueueSize);
  auto listeners = std::make_shared<core::device::listener::ListenerFactory>(queue);
  core::device::support::SetDriverBridge({listeners, core::device::driver::TheRealSequencer(),
                                          core::device::driver::TheRealGlimSyncer(), core::device::driver::TheRealDriver()});
  core::device::support::ServiceFields fields;
  fields.deviceConnector = connector;
  fields.driver = core::device::driver::TheRealDriver();
  auto service = std::make_shared<core::device::support::DeviceSupportService>(std::move(fields));
  core::device::support::SetService(service);
  ASSERT_TRUE(service->Open().has_value());
  // The open service has made exactly one listener through the factory; the clean-up at the end
  // shuts down whatever the factory holds.
  ASSERT_EQ(listeners->Listeners().size(), 1u);

  // Plugged after start-up: the filtered pad first, then the recorded one.
  WriteDevices(devices, Pad("blocked", "0xA003") + "," + Pad("pad", "0xA002"));
  // (the connector counts once the records' Connect has returned)
  ASSERT_TRUE(WaitUntil([&] { return connectedId() == kPad && connector->connects.load() == 1; })) << connectedId();
  // Asks the service, while connectedId reads the database: the binding and the record have to
  // agree.
  EXPECT_TRUE(service->DeviceIsConnected(kPad));
  EXPECT_FALSE(service->DeviceIsConnected(kBlocked));

  // A settings write through the records reaches the device's trace through the real bridge.
  auto written = model->ExecuteWriteCommand(1, R"({"mode": {"m": 90, "n": 91}})");
  ASSERT_TRUE(written) << written.error().Text();
  EXPECT_EQ(*written, "{}");
  // Reads the whole file anew on each call, so the wait below sees lines appended since the last
  // look.
  auto trace = [&] {
    std::ifstream in(dir / "trace.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  // 90 is 0x5a and 91 is 0x5b, so the settings m and n show up as the bytes 5a 5b after a leading
  // 00.
  ASSERT_TRUE(WaitUntil([&] { return trace().find("\toutput\t005a5b") != std::string::npos; })) << trace();
  // The device's id is a tab-separated field of each trace line, so this finds a line of any kind
  // for the filtered pad.
  EXPECT_EQ(trace().find("\tblocked\t"), std::string::npos) << "nothing reaches the filtered pad";

  // Unplugged: the record no longer reads as connected.
  WriteDevices(devices, Pad("blocked", "0xA003"));
  // Waits for 0 exactly: -1 would mean that the row could not be read, not that the unplug was
  // recorded.
  ASSERT_TRUE(WaitUntil([&] { return connectedId() == 0; })) << connectedId();
  EXPECT_FALSE(service->DeviceIsConnected(kPad));
  EXPECT_FALSE(service->DeviceIsConnected(kBlocked));

  // Clean-up runs from the devices inwards: driver, listeners, queue and bridge stop before the
  // database they report to is reset, and the directory holding the database goes last.
  core::device::driver::RealDriver::Shutdown();
  for (auto& l : listeners->Listeners()) l->Shutdown();
  (void)queue->Close();
  core::device::support::SetDriverBridge({});
  db::ResetForTesting();
  // With an error code, remove_all reports a failure instead of throwing, so leftovers on disk
  // don't fail the test.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace connection_path_test
}  // namespace core::models::device
