// Both passes over a sysfs and usbfs tree of our own: which devices are configured and which are
// re-enumerated, and how the run ends.
#include "busbounce/busbounce.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "lib/base/format.h"

namespace busbounce {
namespace busbounce_test {

namespace fs = std::filesystem;

const std::string kMaker = base::Sprintf("%04X", KVE_MAKER_VENDOR_ID);
const std::string kMakerLower = base::Sprintf("%04x", KVE_MAKER_VENDOR_ID);

// Report descriptors that open one application collection of the given page and usage.
std::string Descriptor(uint8_t page, uint8_t usage) {
  return {'\x05', static_cast<char>(page), '\x09', static_cast<char>(usage), '\xA1', '\x01', '\xC0'};
}

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The device descriptor, then a configuration header whose bConfigurationValue is `value`.
std::string UsbfsNode(uint8_t value) {
  std::string bytes(18, '\0');
  bytes[0] = 18;
  bytes[1] = 1;
  return bytes + std::string{'\x09', '\x02', '\x22', '\x00', '\x01', static_cast<char>(value), '\x00', '\xA0', '\x32'};
}

// Records every operation, then lets the Linux operations do it.
class RecordingOps : public LinuxUsbDeviceOps {
 public:
  std::vector<std::string> calls;
  OpenResult Open(const UsbDeviceEntry& d) override {
    calls.push_back("open " + d.name);
    return LinuxUsbDeviceOps::Open(d);
  }
  void SetConfiguration(const UsbDeviceEntry& d, uint8_t value) override {
    calls.push_back(base::Sprintf("configure %s %d", d.name, value));
    LinuxUsbDeviceOps::SetConfiguration(d, value);
  }
  void Reenumerate(const UsbDeviceEntry& d) override {
    calls.push_back("reenumerate " + d.name);
    LinuxUsbDeviceOps::Reenumerate(d);
  }
};

class Tree : public ::testing::Test {
 public:
  fs::path root;
  Roots roots;
  std::map<std::string, int> authorized;  // USB device name -> read end of its "authorized" FIFO

  void SetUp() override {
    root = fs::temp_directory_path() / base::Sprintf("busbounce-%d-%s", getpid(),
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    roots = {root / "sys", root / "dev"};
    // HID: a mouse, a keyboard, a receiver with a mouse and a keyboard interface under one product
    // id, a consumer-page headset, a joystick, a descriptor that does not parse, product id 0, and
    // another maker's mouse.
    Hid("0003:" + kMaker + ":2001.0001", Descriptor(1, 2));
    Hid("0003:" + kMaker + ":2002.0002", Descriptor(1, 6));
    Hid("0003:" + kMaker + ":3001.0003", Descriptor(1, 2));
    Hid("0003:" + kMaker + ":3001.0004", Descriptor(1, 6));
    Hid("0003:" + kMaker + ":4001.0005", Descriptor(0x0C, 1));
    Hid("0003:" + kMaker + ":4002.0006", Descriptor(1, 4));
    Hid("0003:" + kMaker + ":4003.0007", "\x05");
    Hid("0003:" + kMaker + ":0000.0008", Descriptor(1, 2));
    Hid("0003:046D:C52B.0009", Descriptor(1, 2));
    // USB: the same devices, an interface entry, a root hub and another maker's receiver.
    Usb("1-1", kMakerLower, "2001", 1, 3);
    Usb("1-2", kMakerLower, "2002", 1, 4);
    Usb("1-3", kMakerLower, "3001", 1, 5);
    Usb("1-4", kMakerLower, "4001", 1, 6);
    Usb("1-5", kMakerLower, "4002", 1, 7);
    Usb("1-6", kMakerLower, "4003", 1, 8);
    Usb("2-1", kMakerLower, "0000", 2, 2);
    Usb("2-2", "046d", "c52b", 2, 3);
    Usb("usb1", "1d6b", "0002", 1, 1);
    fs::create_directories(roots.sys / "bus/usb/devices/1-1:1.0");
  }

  void TearDown() override {
    for (auto& [name, fd] : authorized) ::close(fd);
    fs::remove_all(root);
  }

  void Hid(const std::string& name, const std::string& descriptor) {
    Write(roots.sys / "bus/hid/devices" / name / "report_descriptor", descriptor);
  }

  void Usb(const std::string& name, const std::string& vendor, const std::string& product, int bus, int dev) {
    fs::path dir = roots.sys / "bus/usb/devices" / name;
    Write(dir / "idVendor", vendor + "\n");
    Write(dir / "idProduct", product + "\n");
    Write(dir / "busnum", std::to_string(bus) + "\n");
    Write(dir / "devnum", std::to_string(dev) + "\n");
    Write(roots.dev / "bus/usb" / base::Sprintf("%03d", bus) / base::Sprintf("%03d", dev), UsbfsNode(1));
    // A FIFO held open both ways: the tool's writes wait in its buffer until the test reads them.
    ASSERT_EQ(::mkfifo((dir / "authorized").c_str(), 0600), 0);
    authorized[name] = ::open((dir / "authorized").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(authorized[name], 0);
  }

  std::string Authorized(const std::string& name) {
    char buffer[16];
    ssize_t n = ::read(authorized.at(name), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
  }

  fs::path Node(int bus, int dev) {
    return roots.dev / "bus/usb" / base::Sprintf("%03d", bus) / base::Sprintf("%03d", dev);
  }
};

// What a run over the whole tree does, in order.
const std::vector<std::string> kWholeRun = {
    "open 1-1", "configure 1-1 1", "reenumerate 1-1",
    "open 1-2", "configure 1-2 1", "reenumerate 1-2",
    "open 1-3", "configure 1-3 1", "reenumerate 1-3",  // the receiver once, for both interfaces
    "open 1-4", "configure 1-4 1",                     // the headset: configured only
    "open 1-5", "configure 1-5 1",                     // the joystick
    "open 1-6", "configure 1-6 1",                     // an unreadable descriptor counts as usage 0
    "open 2-1", "configure 2-1 1",                     // product id 0 never enters the set
};

TEST_F(Tree, EveryMakerDeviceIsConfiguredAndOnlyMiceAndKeyboardsAreReenumerated) {
  Write(Node(1, 4), UsbfsNode(2));
  RecordingOps ops;
  EXPECT_EQ(busbounce::Run(roots, ops), kExitOk);
  auto expected = kWholeRun;
  expected[4] = "configure 1-2 2";
  EXPECT_EQ(ops.calls, expected);
  for (const char* name : {"1-1", "1-2", "1-3"}) EXPECT_EQ(Authorized(name), "01") << name;
  for (const char* name : {"1-4", "1-5", "1-6", "2-1", "2-2", "usb1"}) EXPECT_EQ(Authorized(name), "") << name;
}

TEST_F(Tree, HowTheRunEnds) {
  auto upTo = [](size_t n) { return std::vector<std::string>(kWholeRun.begin(), kWholeRun.begin() + n); };
  struct Case {
    const char* name;
    std::function<void(Tree&)> damage;
    int status;
    std::vector<std::string> calls;
    std::string failure;  // "<root>" stands for the tree's folder
  };
  const std::vector<Case> cases = {
      {"no HID folder: nothing is touched", [](Tree& t) { fs::remove_all(t.roots.sys / "bus/hid"); },
       kExitFailure, {}, "busbounce: <root>/sys/bus/hid/devices: No such file or directory"},
      {"no USB folder", [](Tree& t) { fs::remove_all(t.roots.sys / "bus/usb"); }, kExitOk, {}, ""},
      {"a missing node after a good device stops the run", [](Tree& t) { fs::remove(t.Node(1, 4)); },
       kExitFailure, upTo(4), "busbounce: <root>/dev/bus/usb/001/004: No such file or directory"},
      {"a node that cannot be opened for writing", [](Tree& t) {
         fs::remove(t.Node(1, 4));
         fs::create_directories(t.Node(1, 4));
       },
       kExitFailure, upTo(4), "busbounce: <root>/dev/bus/usb/001/004: Is a directory"},
      {"a short configuration descriptor stops the run",
       [](Tree& t) { Write(t.Node(1, 5), UsbfsNode(1).substr(0, 26)); }, kExitFailure, upTo(7),
       "busbounce: <root>/dev/bus/usb/001/005: no configuration descriptor can be read"},
      {"a descriptor that is not a configuration stops the run",
       [](Tree& t) { Write(t.Node(1, 5), std::string(18, '\0') + std::string(9, '\x09')); }, kExitFailure,
       upTo(7), "busbounce: <root>/dev/bus/usb/001/005: no configuration descriptor can be read"},
      {"an entry without a bus number is passed over",
       [](Tree& t) { fs::remove(t.roots.sys / "bus/usb/devices/1-1/busnum"); }, kExitOk,
       std::vector<std::string>(kWholeRun.begin() + 3, kWholeRun.end()), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    authorized.clear();
    SetUp();
    c.damage(*this);
    RecordingOps ops;
    std::string failure;
    EXPECT_EQ(busbounce::Run(roots, ops, &failure), c.status);
    EXPECT_EQ(ops.calls, c.calls);
    std::string expected = c.failure;
    if (auto at = expected.find("<root>"); at != std::string::npos) expected.replace(at, 6, root.string());
    EXPECT_EQ(failure, expected);
    // Devices handled before a failure stay as they were left.
    if (c.calls == upTo(4)) {
      EXPECT_EQ(Authorized("1-1"), "01");
      EXPECT_EQ(Authorized("1-3"), "");
    }
  }
}

// A device that another client holds open: neither configured nor a failure, and still
// re-enumerated when its product id is flagged.
TEST_F(Tree, ExclusiveAccessIsNotAFailure) {
  struct ExclusiveOps : UsbDeviceOps {
    std::vector<std::string> calls;
    OpenResult Open(const UsbDeviceEntry& d) override {
      calls.push_back("open " + d.name);
      return OpenResult::kExclusive;
    }
    std::optional<uint8_t> FirstConfigurationValue(const UsbDeviceEntry& d) override {
      calls.push_back("descriptor " + d.name);
      return 1;
    }
    void SetConfiguration(const UsbDeviceEntry& d, uint8_t) override { calls.push_back("configure " + d.name); }
    void Reenumerate(const UsbDeviceEntry& d) override { calls.push_back("reenumerate " + d.name); }
    void Close(const UsbDeviceEntry&) override {}
  } ops;
  EXPECT_EQ(busbounce::Run(roots, ops), kExitOk);
  EXPECT_EQ(ops.calls, (std::vector<std::string>{"open 1-1", "reenumerate 1-1", "open 1-2", "reenumerate 1-2",
                                                 "open 1-3", "reenumerate 1-3", "open 1-4", "open 1-5",
                                                 "open 1-6", "open 2-1"}));
}

// A node that only root may open: the line says so, and the run ends there.
TEST_F(Tree, ARefusedOpenSaysItNeedsRoot) {
  struct RefusingOps : LinuxUsbDeviceOps {
    OpenResult Open(const UsbDeviceEntry&) override { return OpenResult::kFailed; }
    int OpenError() const override { return EACCES; }
  } ops;
  std::string failure;
  EXPECT_EQ(busbounce::Run(roots, ops, &failure), kExitFailure);
  EXPECT_EQ(failure, "busbounce: " + Node(1, 3).string() + ": Permission denied (needs root)");
}

// The program's status and what it wrote to the stream `redirect` leaves on the pipe.
std::pair<int, std::string> RunProgram(const std::string& redirect) {
  FILE* p = ::popen((BUSBOUNCE_PROGRAM " " + redirect).c_str(), "r");
  if (p == nullptr) return {-1, ""};
  std::string output;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, p)) output.append(buffer, n);
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The program on this machine's own sysfs, where no device of the maker is plugged in.
TEST(Program, RunsQuietlyWhereNoMakerDeviceIsPresent) {
  std::error_code ec;
  fs::directory_iterator it("/sys/bus/hid/devices", ec);
  if (ec) GTEST_SKIP() << "no readable /sys/bus/hid/devices";
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) GTEST_SKIP();
    if (it->path().filename().string().find(":" + kMaker + ":") != std::string::npos) GTEST_SKIP() << "a device of the maker is present";
  }
  for (fs::directory_iterator u("/sys/bus/usb/devices", ec); !ec && u != fs::directory_iterator(); u.increment(ec)) {
    std::ifstream in(u->path() / "idVendor");
    std::string vendor;
    if (in >> vendor && vendor == kMakerLower) GTEST_SKIP() << "a USB device of the maker is present";
  }
  auto [status, output] = RunProgram("--yes 2>&1");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output, "");
}

// Without its confirmation the program touches nothing: it ends before the passes, with the
// usage on standard error, however its arguments fall short.
TEST(Program, DoesNothingWithoutItsConfirmation) {
  for (const char* args : {"", "ignored arguments", "-y", "--yes extra", "--yes=false"}) {
    auto [status, output] = RunProgram(std::string(args) + " 2>&1 >/dev/null");
    EXPECT_EQ(status, 2) << args;
    EXPECT_NE(output.find("Usage: busbounce --yes"), std::string::npos) << args << ": " << output;
  }
  auto [status, output] = RunProgram("--help 2>/dev/null");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output.rfind("Usage: busbounce --yes\n", 0), 0u) << output;
}

}  // namespace busbounce_test
}  // namespace busbounce
