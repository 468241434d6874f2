// What the hidraw back end tells a user whose devices it cannot open: each device's first
// refused open with its node, the reason and the missing udev rule, and at start how many of
// the maker's devices are there.
#include "platform/hid/hidraw_backend.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/hid/tests/test_listener.h"

namespace platform::hid {
namespace hidraw_backend_test {

namespace fs = std::filesystem;

struct Lines {
  std::vector<std::string> lines;
  NodeOpener::LogFn Fn() {
    return [this](const std::string& l) { lines.push_back(l); };
  }
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(HidrawNodeOpener, ARefusedOpenNamesTheNodeTheReasonAndTheRuleOncePerDevice) {
  Lines log;
  NodeOpener opener(
      [](const std::string&) {
        errno = EACCES;
        return -1;
      },
      log.Fn());
  auto first = opener.Open(7, "/dev/hidraw3");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Text(), "/dev/hidraw3: Permission denied");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_TRUE(Has(log.lines[0], "cannot open /dev/hidraw3: Permission denied")) << log.lines[0];
  EXPECT_TRUE(Has(log.lines[0], "the udev rule 70-kelvara.rules is missing")) << log.lines[0];

  // The device library opens again and again: the device's reason stands in the log once.
  EXPECT_FALSE(opener.Open(7, "/dev/hidraw3"));
  EXPECT_EQ(log.lines.size(), 1u);
  // Another device has its own line; a device plugged in again logs afresh.
  EXPECT_FALSE(opener.Open(8, "/dev/hidraw4"));
  EXPECT_EQ(log.lines.size(), 2u);
  opener.Forget(7);
  EXPECT_FALSE(opener.Open(7, "/dev/hidraw3"));
  EXPECT_EQ(log.lines.size(), 3u);
}

// The real open(2): nodes that cannot be opened read-write, whoever runs the test (a folder, a
// node that is gone), give the system's reason and no word of the rule.
TEST(HidrawNodeOpener, OtherFailuresOfTheRealOpenCarryTheSystemsReasonAlone) {
  const fs::path dir = fs::temp_directory_path() / ("hidraw-open-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Lines log;
  NodeOpener opener({}, log.Fn());
  struct Case {
    std::string node, reason;
  };
  DeviceId id = 1;
  for (const Case& c : std::vector<Case>{{dir.string(), "Is a directory"},
                                         {(dir / "hidraw9").string(), "No such file or directory"}}) {
    auto r = opener.Open(id++, c.node);
    ASSERT_FALSE(r) << c.node;
    EXPECT_EQ(r.error().Text(), c.node + ": " + c.reason);
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.back(), "cannot open " + c.node + ": " + c.reason);
  }
  EXPECT_EQ(log.lines.size(), 2u);
  fs::remove_all(dir);
}

TEST(HidrawFoundLine, SaysHowManyOfTheMakersDevicesThereAreNoneIncluded) {
  EXPECT_EQ(FoundLine(0, 3, 0x4B56), "hidraw: none of the maker's devices found (vendor 0x4B56; 3 HID devices in all)");
  EXPECT_EQ(FoundLine(2, 5, 0x1B1C), "hidraw: 2 of the maker's devices found (vendor 0x1B1C; 5 HID devices in all)");
}

// On this machine's own udev and sysfs: starting lists what is there (whatever that is) and
// says so in exactly one count line.
TEST(HidrawBackend, StartLogsOneCountLine) {
  Lines log;
  auto backend = NewHidrawBackend({.makerVendorId = 0x4B56, .open = {}, .log = log.Fn()});
  testing::RecordingListener listener;
  auto st = backend->Start(listener);
  ASSERT_TRUE(st) << st.error().Text();
  backend->Stop();
  int counts = 0;
  for (const auto& l : log.lines) counts += l.rfind("hidraw: ", 0) == 0 && Has(l, "of the maker's devices found");
  EXPECT_EQ(counts, 1);
}

}  // namespace hidraw_backend_test
}  // namespace platform::hid
