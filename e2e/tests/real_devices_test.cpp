// The installed suite on real devices (hidraw) where /dev/uinput cannot be written, as on this
// machine: the core logs the one INFO line that says no driver attaches, and no other line of
// the driver's.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/support/client_road.h"
#include "e2e/support/suite.h"

namespace real_devices_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RealDevices : public e2e::ClientRoadTest {
 protected:
  RealDevices() : ClientRoadTest("e2e_real_devices") {}
  void BeforeHubStarts() override {
    if (::access("/dev/uinput", W_OK) == 0) GTEST_SKIP() << "/dev/uinput is writable here";
    hubOptions_.extraEnv = {"KVE_HID_SIM_FILE=", "KVE_HID_BACKEND=hidraw"};
  }

  // Every log line that mentions `text`, in any of the data folder's logs.
  std::vector<std::string> LogLines(const std::string& text) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(suite_->home() / "Logs", ec)) {
      if (!e.is_regular_file()) continue;
      const std::string body = e2e::Read(e.path());
      size_t start = 0;
      while (start < body.size()) {
        size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        std::string line = body.substr(start, end - start);
        if (line.find(text) != std::string::npos) out.push_back(e.path().filename().string() + ": " + line);
        start = end + 1;
      }
    }
    return out;
  }
};

TEST_F(RealDevices, WithoutAWritableUinputTheCoreLogsOneInfoLine) {
  ASSERT_TRUE(e2e::WaitFor([&] { return !suite_->CoreAddress().empty(); })) << "the core did not register";
  const std::string note = "driver: /dev/uinput cannot be written";
  ASSERT_TRUE(e2e::WaitFor([&] { return !LogLines(note).empty(); }, 30s)) << "no line names /dev/uinput";
  const auto lines = LogLines(note);
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("INFO"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("no driver attaches"), std::string::npos) << lines[0];
  EXPECT_TRUE(LogLines("driver: ").size() == 1u) << ::testing::PrintToString(LogLines("driver: "));
}

}  // namespace real_devices_test
