// RealDriver over the real libKVEdevice and its simulated back end: a device file in a temporary
// folder, its trace file, and a recording listener. Every case starts the process's library, so
// CTest runs each in a process of its own.
#include "core/device/driver/real_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/device/driver/glue.h"
#include "driver/devicelib/kvedevice.h"
#include "lib/base/log.h"
#include "parenth/debug_hooks.h"

namespace core::device::driver {
namespace real_driver_test {

namespace fs = std::filesystem;

template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

class RecordingListener : public EventListener {
 public:
  void OnCommandInterfaceEvents(const std::vector<std::uint8_t>&, const DeviceInfo&) override { Note("cmd"); }
  void OnDeviceConnected(std::function<void()> done, const DeviceInfo& info) override {
    std::lock_guard g(mu);
    log.push_back(std::string(done ? "connected+signal " : "connected ") + info.ProductName);
    if (done) signals.push_back(std::move(done));
  }
  void OnDeviceDisconnected(const DeviceInfo& info) override { Note("disconnected " + info.ProductName); }
  void OnFirmwareUpdateEvent(std::uint32_t status, std::uint32_t value, const DeviceInfo&) override {
    Note("firmware " + std::to_string(status) + " " + std::to_string(value));
  }
  void OnMultimediaDeviceRefresh() override { Note("refresh"); }
  void OnKVECommandBinding(const DeviceInfo& info, std::uint32_t id) override {
    Note("binding " + std::to_string(info.VendorId) + ":" + std::to_string(info.ProductId) + " " + std::to_string(id));
  }

  std::vector<std::string> Log() {
    std::lock_guard g(mu);
    return log;
  }
  std::vector<std::function<void()>> TakeSignals() {
    std::lock_guard g(mu);
    return std::exchange(signals, {});
  }

 private:
  void Note(std::string s) {
    std::lock_guard g(mu);
    log.push_back(std::move(s));
  }
  std::mutex mu;
  std::vector<std::string> log;
  std::vector<std::function<void()>> signals;
};

class RealDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("real_driver_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ifstream in(std::string(std::getenv("KV_TEST_DATA")) + "/two_devices.json");
    devices = nlohmann::json::parse(in);
    WriteDevices();
    ::setenv("KVE_HID_SIM_FILE", (dir / "devices.json").c_str(), 1);
    ::setenv("KVE_HID_SIM_TRACE", (dir / "trace.log").c_str(), 1);
    logs = std::make_shared<base::RecordingLogWriter>();
    base::DefaultLogger().AddFilter("test", base::LogLevel::kFinest, logs);
  }
  void TearDown() override {
    RealDriver::Shutdown();
    parenth::Debugger().SetDebugLogging(false);
    base::DefaultLogger().RemoveFilter("test");
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void WriteDevices() {
    const fs::path tmp = dir / "devices.json.tmp";
    std::ofstream(tmp) << devices.dump();
    fs::rename(tmp, dir / "devices.json");
  }
  void Start(std::function<void()> ready = nullptr) { TheRealDriver()->InitializeDeviceDriver(listener, std::move(ready)); }
  std::uint32_t Handle(std::string_view name) {
    for (const auto& d : TheRealDriver()->GetDevices().Devices) {
      if (d.ProductName == name) return d.DeviceHandle;
    }
    return 0;
  }
  std::string Trace() {
    std::ifstream in(dir / "trace.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Logged(std::string_view part) {
    base::DefaultLogger().Flush();
    for (const auto& m : logs->Messages()) {
      if (m.find(part) != std::string::npos) return true;
    }
    return false;
  }

  base::FakeClock clock;  // outlives TearDown's Shutdown
  fs::path dir;
  nlohmann::json devices;
  std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
  std::shared_ptr<base::RecordingLogWriter> logs;
};

TEST_F(RealDriverTest, AllDevicesReadyFiresOnceAfterEveryInitialSignal) {
  std::atomic<int> ready{0};
  Start([&] { ++ready; });
  // Both interfaces were replayed with a signal before InitializeDeviceDriver returned.
  auto log = listener->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "connected+signal Test Mouse");
  EXPECT_EQ(log[1], "connected+signal Test Headset");
  auto signals = listener->TakeSignals();
  ASSERT_EQ(signals.size(), 2u);

  signals[0]();
  signals[0]();  // a second call of the same signal counts once
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ready.load(), 0);
  signals[1]();
  ASSERT_TRUE(WaitUntil([&] { return ready.load() == 1; }));
  // Listening again replays the devices, but the callback stays fired once.
  TheRealDriver()->SetEventListener(listener);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ready.load(), 1);
  EXPECT_EQ(listener->Log().back(), "connected Test Headset");
}

TEST_F(RealDriverTest, LaterDeviceComesWithoutSignalAndItsRemovalDisconnects) {
  Start();
  for (auto& s : listener->TakeSignals()) s();
  devices["devices"].push_back({{"id", "pad"}, {"vendorId", "0x4B56"}, {"productId", "0x5001"},
                                {"product", "Test Pad"}, {"usages", {{1, 6}}}});
  WriteDevices();
  ASSERT_TRUE(WaitUntil([&] { return listener->Log().size() == 3; }));
  EXPECT_EQ(listener->Log()[2], "connected Test Pad");
  EXPECT_TRUE(listener->TakeSignals().empty());

  devices["devices"][2]["connected"] = false;
  WriteDevices();
  ASSERT_TRUE(WaitUntil([&] { return listener->Log().size() == 4; }));
  EXPECT_EQ(listener->Log()[3], "disconnected Test Pad");

  // Without a listener, callbacks skip their work and listening stops.
  TheRealDriver()->SetEventListener(nullptr);
  devices["devices"][2]["connected"] = true;
  WriteDevices();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(listener->Log().size(), 4u);
}

TEST_F(RealDriverTest, PacketsReachTheDeviceAndCodesPassUnchanged) {
  Start();
  const std::uint32_t mouse = Handle("Test Mouse");
  ASSERT_NE(mouse, 0u);
  parenth::Debugger().SetDebugLogging(true);

  // A feature report written, then read back (the device echoes it).
  const std::vector<std::uint8_t> feature = {1, 0, 0, 0, 4, 0, 0, 0, 0x00, 0x11, 0x22, 0x33};
  EXPECT_EQ(TheRealDriver()->Write(mouse, 0, feature), 0u);
  PacketResult read = TheRealDriver()->Read(mouse, 0, feature);
  EXPECT_EQ(read.Code, 0u);
  ASSERT_EQ(read.Data.size(), feature.size());
  EXPECT_EQ(read.Data[3], 0x80);  // the library marked the chunk as a read
  EXPECT_EQ(std::vector<std::uint8_t>(read.Data.begin() + 8, read.Data.end()),
            (std::vector<std::uint8_t>{0x00, 0x11, 0x22, 0x33}));
  ASSERT_TRUE(WaitUntil([&] { return Trace().find("get-feature") != std::string::npos; }));
  const std::string trace = Trace();
  EXPECT_NE(trace.find("\tmouse\t" + std::to_string(mouse) + "\tfeature\t00112233"), std::string::npos) << trace;
  EXPECT_NE(trace.find("\tget-feature\t00112233"), std::string::npos) << trace;
  EXPECT_TRUE(Logged("RealDriver::Read\n  - handle:  0x" + base::Sprintf("%x", mouse) +
                     "\n  - command: 0x0\n  - data:    [0x1 0x0 0x0 0x80 0x4 0x0 0x0 0x0 0x0 0x11 0x22 0x33 ]\n"));

  // Codes of the library come back as they are.
  std::vector<std::uint8_t> copy = feature;
  const std::uint32_t bare = DeviceLib_Write(0xFFFF, 0, copy.data(), static_cast<std::uint32_t>(copy.size()));
  EXPECT_NE(bare, 0u);
  EXPECT_EQ(TheRealDriver()->Write(0xFFFF, 0, feature), bare);
  // Library type 2 refuses a raw driver call shorter than its record.
  EXPECT_EQ(TheRealDriver()->SendCommand(mouse, 2, feature).Code, DLEC_INVALIDARG);
  // An empty packet never reaches the library.
  EXPECT_EQ(TheRealDriver()->Write(mouse, 0, {}), DLEC_INVALIDARG);
  EXPECT_EQ(TheRealDriver()->Read(mouse, 0, {}).Code, DLEC_INVALIDARG);

  EXPECT_EQ(TheRealDriver()->RestoreDriverDefaults(), DLEC_OK);
  EXPECT_TRUE(Logged("RealDriver::Write\n  - handle:  0x0\n  - command: 0x2\n  - data:    [0xe 0x0 0x0 0x0 0x0 0x0 0x0 0x0 ]\n"));
}

TEST_F(RealDriverTest, NoDumpsWithoutDebugTrace) {
  Start();
  TheRealDriver()->RestoreDriverDefaults();
  EXPECT_FALSE(Logged("RealDriver::Write"));
}

TEST_F(RealDriverTest, CallbacksWithoutDataOrDevice) {
  Start();
  for (auto& s : listener->TakeSignals()) s();
  const std::size_t before = listener->Log().size();
  // A binding for a product without a listed interface.
  std::uint32_t command = 77;
  CoreKVECommandBindingCallback(nullptr, &command);
  EXPECT_EQ(listener->Log().back(), "binding " + std::to_string(0x4B56) + ":5632 77");
  // Connection, firmware and command-interface reports without a device are dropped.
  std::uint32_t connected = 1;
  CoreDeviceConnectionCallback(nullptr, &connected);
  DeviceLibFirmwareStatus fw{1, 50};
  CoreFirmwareFlashCallback(nullptr, &fw);
  CommandInterfaceEvent ev{0, nullptr};
  CoreCommandInterfaceEventsCallback(nullptr, &ev);
  EXPECT_EQ(listener->Log().size(), before + 1);
  // A firmware report with a device reaches the listener on the calling thread.
  ::DeviceInfo dev{};
  dev.pid = 0x2001;
  CoreFirmwareFlashCallback(&dev, &fw);
  EXPECT_EQ(listener->Log().back(), "firmware 1 50");
}

TEST_F(RealDriverTest, RefreshesAreDebounced) {
  // No sound server: the library lists no endpoints, without an error.
  ::setenv("PULSE_SERVER", "unix:/nonexistent/kv-pulse/native", 1);
  SetRefreshClockForTesting(&clock);
  std::atomic<int> extra{0};
  TheRealDriver()->RegisterMultimediaDeviceRefreshCallback([&] { ++extra; });
  Start();  // one refresh entry
  for (int i = 0; i < 4; ++i) {
    clock.Advance(std::chrono::milliseconds(125));
    RealDriver::MultimediaDeviceRefresh();
  }
  clock.Advance(std::chrono::milliseconds(999));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(extra.load(), 0);
  clock.Advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(WaitUntil([&] { return extra == 1; }));
  EXPECT_EQ(listener->Log().back(), "refresh");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(extra.load(), 1);
  EXPECT_FALSE(Logged("DeviceLib_MMDeviceManager_GetDevices failed"));
  EXPECT_TRUE(TheRealDriver()->GetCachedMultimediaDevices().RenderDevices.empty());
  EXPECT_THROW(TheRealDriver()->RegisterMultimediaDeviceRefreshCallback([] {}), std::logic_error);
}

class RecordingPusher : public DeviceLibRetPusherI {
 public:
  void PushDeviceLibRet(std::string_view command, std::uint32_t value, std::string_view action) override {
    std::lock_guard g(mu);
    pushed.push_back(std::string(command) + " " + std::to_string(value) + " " + std::string(action));
  }
  std::vector<std::string> Pushed() {
    std::lock_guard g(mu);
    return pushed;
  }

 private:
  std::mutex mu;
  std::vector<std::string> pushed;
};

TEST_F(RealDriverTest, WirelessAudioReturnsArePushedToTheClient) {
  // An RMJ chip whose answers carry status 1 where a pairing expects 3: the pairing ends at its
  // first read-back with 0x105.
  devices["devices"].push_back(nlohmann::json::parse(R"({"id": "rmj", "vendorId": "0x3344", "productId": "0x0101",
    "product": "Test Base", "reportIds": true, "usages": [["0xFF00", 1]],
    "script": [{"on": "feature", "match": "ff", "reply": "ff 00 00 00 00 00 00 00 00 00 00 01"}]})"));
  WriteDevices();
  auto pusher = std::make_shared<RecordingPusher>();
  SetDeviceLibRetPusher(pusher);
  Start();
  std::vector<std::uint8_t> pairing = {5, 0, 0, 0, 8, 0, 0, 0, 0x01, 0x01, 0x44, 0x33, 0x01, 0x01, 0x44, 0x33};
  EXPECT_EQ(TheRealDriver()->SendCommand(0, DEVICELIB_TYPE_AVNERA, pairing).Code, 0u);
  EXPECT_EQ(pusher->Pushed(), (std::vector<std::string>{"PAIRAVNERA 261 pair"}));
  EXPECT_TRUE(Logged("DeviceLib returned: 5 with data: 261"));
  // The other kinds: an update result, and one the core does not know.
  CoreKVERetUint32(4, 7);
  CoreKVERetUint32(9, 1);
  EXPECT_EQ(pusher->Pushed(), (std::vector<std::string>{"PAIRAVNERA 261 pair", "UPDATEAVNERA 7 replug-usb"}));
  EXPECT_TRUE(Logged("DeviceLib returned wrong command: 9 with data: 1"));
  SetDeviceLibRetPusher(nullptr);
}

TEST(DeviceInfoConversion, NamesAreDecodedFromUtf16) {
  ::DeviceInfo dev{};
  const std::u16string name = u"Pad \U0001F3AE";
  for (std::size_t i = 0; i < name.size(); ++i) dev.product_name[i] = name[i];
  dev.vid = 0x4B56;
  dev.pid = 0x5001;
  dev.handle = 9;
  DeviceInfo info = ConvertDeviceInfo(dev);
  EXPECT_EQ(info.ProductName, "Pad \xF0\x9F\x8E\xAE");
  EXPECT_EQ(info.DeviceHandle, 9u);
  EXPECT_EQ((info.VendorId << 16) | info.ProductId, 0x4B565001u);
  const std::uint16_t lone[] = {'a', 0xD800, 'b', 0};
  EXPECT_EQ(DecodeUtf16(lone, 4), "a\xEF\xBF\xBD" "b");
  const std::uint16_t unterminated[] = {'x', 'y', 'z'};
  EXPECT_EQ(DecodeUtf16(unterminated, 2), "xy");
}

}  // namespace real_driver_test
}  // namespace core::device::driver
