// The device path end to end over the real bridge: a device plugged through the simulated back
// end's device file is bound by the device-support service, and a settings write through the
// handler facade reaches the device's trace.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/device/driver/lighting.h"
#include "core/device/driver/real_driver.h"
#include "core/device/handler.h"
#include "core/device/support/catalogue.h"
#include "core/device/support/loading.h"
#include "core/device/support/service.h"
#include "core/device/support/services.h"
#include "core/device/support/tests/fakes.h"
#include "core/device/tests/bridge_testing.h"
#include "parenth/parenth.h"

namespace core::device {
namespace bridge_test {

namespace fs = std::filesystem;
constexpr std::uint32_t kPad = 0x4B56A002;

using testing::BindingListeners;
using testing::WaitUntil;

TEST(DriverBridgePath, PluggedDeviceIsBoundAndWrittenThroughTheRealBridge) {
  const fs::path dir = fs::temp_directory_path() / ("bridge_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path devices = dir / "devices.json";
  std::ofstream(devices) << R"({"pollMs": 20, "devices": []})";
  ::setenv("KVE_HID_SIM_FILE", devices.c_str(), 1);
  ::setenv("KVE_HID_SIM_TRACE", (dir / "trace.log").c_str(), 1);

  parenth::InitLisp();
  support::InitDevicePackage();
  auto config = std::make_shared<support::testing::FakeConfig>();
  config->InstallDir = std::string(std::getenv("KV_TEST_DATA")) + "/bridge";
  support::SetConfig(config);
  auto listeners = std::make_shared<BindingListeners>();
  // The process-wide lighting bindings: Open initialises the sequencer, then the syncer.
  support::SetDriverBridge({listeners, driver::TheRealSequencer(), driver::TheRealGlimSyncer(), driver::TheRealDriver()});
  auto service = std::make_shared<support::DeviceSupportService>(nullptr, driver::TheRealDriver());
  support::SetService(service);
  ASSERT_TRUE(service->Open().has_value());
  ASSERT_TRUE(listeners->Listener);

  // Plugged in after start-up: an ordinary connection, bound by the service.
  {
    const fs::path tmp = dir / "devices.tmp";
    std::ofstream(tmp) << R"({"pollMs": 20, "devices": [{"id": "pad", "vendorId": "0x4B56", "productId": "0xA002",
      "product": "Test Pad", "usages": [["0xFF00", 1]], "outputReportSize": 4}]})";
    fs::rename(tmp, devices);
  }
  ASSERT_TRUE(WaitUntil([&] { return listeners->Listener->bound.load() == 1; }));
  EXPECT_TRUE(service->DeviceIsConnected(kPad));

  EXPECT_EQ(DeviceHandlerInstance()->ExecuteWriteCommand(kPad, R"({"mode": {"m": 90, "n": 91}})"), "{}");
  auto trace = [&] {
    std::ifstream in(dir / "trace.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  ASSERT_TRUE(WaitUntil([&] { return trace().find("\tpad\t") != std::string::npos; }));
  EXPECT_NE(trace().find("\toutput\t005a5b"), std::string::npos) << trace();

  driver::RealDriver::Shutdown();
  support::SetDriverBridge({});
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace bridge_test
}  // namespace core::device
