// The device I/O built-ins end to end: the service opened over RealDriver and libKVEdevice with
// the simulated HID back end; what the built-ins send is read back from the back end's trace.
// The case starts the process's device library, so it runs in a process of its own (as CTest
// runs every case).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/device/driver/real_driver.h"
#include "core/device/support/catalogue.h"
#include "core/device/support/loading.h"
#include "core/device/support/service.h"
#include "core/device/support/services.h"
#include "core/device/support/tests/fakes.h"
#include "core/device/support/tests/support_testing.h"
#include "parenth/parenth.h"

namespace core::device::support {
namespace real_driver_builtins_test {

namespace fs = std::filesystem;

constexpr const char* kDevices = R"({"pollMs": 20, "devices": [
  {"id": "kbd", "vendorId": "0x1111", "productId": "0x2002", "interfaceNumber": 0, "product": "Trace Keyboard",
   "inputReportSize": 8, "outputReportSize": 8, "featureReportSize": 9, "usages": [["0xFF00", 1]],
   "script": [{"on": "output", "match": "00 5a", "reply": "00 5a 11 22 33 44 55 66"}]}
]})";

// 0x11112002: the keyboard's vendor and product.
constexpr const char* kDeviceFile = R"((device 286334978
  (usage-page 65280) (usage 1)
  (define (is-counterfeit) #f)
  (struct mode (field m uint8) (field speed uint16))
  (api mode (api-write HID (chunk HIDFEATURE 4 payload)))))";

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RealDriverBuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("device_builtins_e2e_" + std::to_string(::getpid()));
    fs::create_directories(dir / "install" / "deviceSpecifications");
    fs::create_directories(dir / "install" / "lisp");
    std::ofstream(dir / "install" / "deviceSpecifications" / "keyboard.device") << kDeviceFile;
    std::ofstream(dir / "devices.json") << kDevices;
    ::setenv("KVE_HID_SIM_FILE", (dir / "devices.json").c_str(), 1);
    ::setenv("KVE_HID_SIM_TRACE", (dir / "trace.log").c_str(), 1);
  }
  void TearDown() override {
    driver::RealDriver::Shutdown();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Waits for `part` to show in the trace (the back end appends from its own threads).
  bool Traced(const std::string& part) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      if (ReadFile(dir / "trace.log").find(part) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  fs::path dir;
};

TEST_F(RealDriverBuiltinsTest, BuiltinsReachTheSimulatedDevice) {
  testing::EnsureDeviceLanguage();
  InitDevicePackage();
  auto config = std::make_shared<testing::FakeConfig>();
  config->InstallDir = (dir / "install").string();
  SetConfig(config);
  auto log = std::make_shared<testing::BridgeLog>();
  SetDriverBridge({std::make_shared<testing::FakeListenerFactory>(log), std::make_shared<testing::RecordingSequencer>(),
                   std::make_shared<testing::RecordingGlimSyncer>(log), driver::TheRealDriver()});
  auto service = std::make_shared<DeviceSupportService>(nullptr, driver::TheRealDriver());
  ASSERT_TRUE(service->Open().has_value());

  auto eval = [](const std::string& text) {
    auto r = parenth::ParseAndEvalAll(text);
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().Text());
    return r ? parenth::String(*r) : std::string();
  };
  EXPECT_EQ(eval("(get-devices)"), "()");
  auto decl = GetDeviceWithPIDUnsafe(0x11112002);
  ASSERT_TRUE(decl);
  EXPECT_TRUE(decl->Connected.load());
  EXPECT_EQ(decl->Name, "Trace Keyboard");
  ASSERT_EQ(decl->Handles().size(), 1u);
  EXPECT_EQ(eval("(device-is-connected 286334978)"), "#t");
  EXPECT_EQ(eval("(connected-device-ids)"), "(286334978)");

  // One feature report: m, a pad byte, speed little-endian.
  EXPECT_EQ(eval(R"((write-to-device 286334978 "{\"mode\":{\"m\":3,\"speed\":258}}" #t))"), "\"OK\"");
  EXPECT_TRUE(Traced("\tfeature\t03000201")) << ReadFile(dir / "trace.log");
  // A raw packet of one output chunk (command 0, three bytes).
  EXPECT_EQ(eval("(raw-write-to-device 286334978 0 (list->bytearray '(0 0 0 0 3 0 0 0 0 171 205)))"), "\"OK\"");
  EXPECT_TRUE(Traced("\toutput\t00abcd")) << ReadFile(dir / "trace.log");
  // A raw read: the device answers the output report with an input report, which fills the
  // caller's own array.
  eval("(define buf (list->bytearray '(0 0 0 0 8 0 0 0 0 90 0 0 0 0 0 0)))");
  eval("(raw-read-from-device 286334978 0 buf)");
  EXPECT_EQ(eval("(cddr (cddr (cddr (cddr (bytearray->list buf)))))"), "(0 90 17 34 51 68 85 102)");
  SetDriverBridge({});
}

}  // namespace real_driver_builtins_test
}  // namespace core::device::support
