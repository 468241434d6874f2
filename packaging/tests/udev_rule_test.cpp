// The installed udev rule on the nodes udev would see: the maker's devices on USB and over
// Bluetooth (which carry the Bluetooth vendor id), hidraw and event nodes alike, get the seat's
// user (the "uaccess" tag); other makers' nodes do not. udevadm test runs the rule on a small
// fake sysfs tree, mounted over /sys in a mount namespace of the test's own (root and
// unshare(1) needed); where that cannot be had, the rule's lines are read instead.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/testing/run_captured.h"
#include "lib/base/testing/script_folder.h"

namespace udev_rule_test {

namespace fs = std::filesystem;

const std::string kUsb = KV_USB_VENDOR_HEX;              // "4b56"
const std::string kBluetooth = KV_BLUETOOTH_VENDOR_HEX;  // "4b42"

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A device folder of the fake sysfs: its attribute files and its subsystem link.
void Device(const fs::path& sys, const std::string& path, const std::string& subsystem,
            const std::map<std::string, std::string>& attributes) {
  const fs::path dir = sys / path.substr(1);
  fs::create_directories(dir);
  for (const auto& [name, value] : attributes) {
    fs::create_directories((dir / name).parent_path());
    std::ofstream(dir / name) << value << "\n";
  }
  fs::create_directories(sys / subsystem);
  fs::create_symlink(fs::relative(sys / subsystem, dir), dir / "subsystem");
}

struct Node {
  const char* what;
  std::string syspath;  // below /sys
  bool tagged;
};

// The tree: a USB keyboard of the maker, one of another maker that uses the Bluetooth id on USB,
// the maker's mouse over Bluetooth and another maker's Bluetooth device; each with a hidraw and
// an event node.
std::vector<Node> MakeTree(const fs::path& sys) {
  std::vector<Node> nodes;
  struct Usb {
    const char* what;
    std::string port, vendor;
    bool tagged;
  };
  for (const Usb& u : {Usb{"the maker's USB keyboard", "1-2", kUsb, true}, Usb{"a USB device with the Bluetooth id", "1-3", kBluetooth, false},
                       Usb{"another maker's USB mouse", "1-4", "046d", false}}) {
    const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb1/" + u.port;
    Device(sys, usb, "bus/usb", {{"uevent", "DEVTYPE=usb_device"}, {"idVendor", u.vendor}, {"idProduct", "2001"}});
    const std::string hid = usb + "/" + u.port + ":1.0/0003:" + Upper(u.vendor) + ":2001.0001";
    Device(sys, usb + "/" + u.port + ":1.0", "bus/usb", {{"uevent", "DEVTYPE=usb_interface"}});
    Device(sys, hid, "bus/hid", {{"uevent", "HID_ID=0003:0000" + Upper(u.vendor) + ":00002001"}});
    Device(sys, hid + "/hidraw/hidraw" + u.port.substr(2), "class/hidraw",
           {{"uevent", "MAJOR=240\nMINOR=" + u.port.substr(2) + "\nDEVNAME=hidraw" + u.port.substr(2)}});
    const std::string input = hid + "/input/input" + u.port.substr(2);
    Device(sys, input, "class/input", {{"uevent", "PRODUCT=3/" + u.vendor + "/2001/111"}, {"id/vendor", u.vendor}, {"id/bustype", "0003"}});
    Device(sys, input + "/event" + u.port.substr(2), "class/input",
           {{"uevent", "MAJOR=13\nMINOR=6" + u.port.substr(2) + "\nDEVNAME=input/event" + u.port.substr(2)}});
    nodes.push_back({u.what, hid + "/hidraw/hidraw" + u.port.substr(2), u.tagged});
    nodes.push_back({u.what, input + "/event" + u.port.substr(2), u.tagged});
  }
  struct Bluetooth {
    const char* what;
    std::string vendor, n;
    bool tagged;
  };
  for (const Bluetooth& b : {Bluetooth{"the maker's mouse over Bluetooth", kBluetooth, "7", true},
                             Bluetooth{"another maker's Bluetooth keyboard", "05ac", "8", false}}) {
    const std::string hid = "/devices/virtual/misc/uhid/0005:" + Upper(b.vendor) + ":B001.000" + b.n;
    Device(sys, hid, "bus/hid", {{"uevent", "HID_ID=0005:0000" + Upper(b.vendor) + ":0000B001"}});
    Device(sys, hid + "/hidraw/hidraw" + b.n, "class/hidraw", {{"uevent", "MAJOR=240\nMINOR=" + b.n + "\nDEVNAME=hidraw" + b.n}});
    const std::string input = hid + "/input/input" + b.n;
    Device(sys, input, "class/input", {{"uevent", "PRODUCT=5/" + b.vendor + "/b001/1"}, {"id/vendor", b.vendor}, {"id/bustype", "0005"}});
    Device(sys, input + "/event" + b.n, "class/input", {{"uevent", "MAJOR=13\nMINOR=7" + b.n + "\nDEVNAME=input/event" + b.n}});
    nodes.push_back({b.what, hid + "/hidraw/hidraw" + b.n, b.tagged});
    nodes.push_back({b.what, input + "/event" + b.n, b.tagged});
  }
  return nodes;
}

TEST(UdevRule, GivesTheMakersNodesOnUsbAndBluetoothToTheSeatsUser) {
  base::ScriptFolder folder("udev-rule-test");
  const fs::path sys = folder.Path() / "sys", rules = folder.Path() / "rules";
  fs::create_directories(rules);
  fs::copy_file(KV_UDEV_RULE, rules / "70-kelvara.rules");
  const std::vector<Node> nodes = MakeTree(sys);

  // In the namespace, udev sees only the fake tree, this rule and a database of its own.
  std::string script = "set -e; mount --bind '" + sys.string() + "' /sys; mount --bind '" + rules.string() +
                       "' /usr/lib/udev/rules.d; mount -t tmpfs tmpfs /etc/udev/rules.d; mkdir -p /run/udev; "
                       "mount -t tmpfs tmpfs /run/udev; export SYSTEMD_DEVICE_VERIFY_SYSFS=0; set +e\n";
  for (const Node& n : nodes) {
    script += "echo '@@ " + n.syspath + "'; udevadm test --action=add '/sys" + n.syspath + "' 2>/dev/null | grep '^TAGS=' || true\n";
  }
  const bool canRun = ::geteuid() == 0 && ::access("/usr/bin/unshare", X_OK) == 0 && ::access("/usr/bin/udevadm", X_OK) == 0;
  const auto ran = canRun ? base::RunCaptured("/usr/bin/unshare", {"-m", "/bin/sh", "-c", script}) : base::Captured{};
  if (ran.status == 0) {
    for (const Node& n : nodes) {
      SCOPED_TRACE(std::string(n.what) + ": " + n.syspath);
      const size_t at = ran.out.find("@@ " + n.syspath + "\n");
      ASSERT_NE(at, std::string::npos) << ran.out;
      const size_t next = ran.out.find("@@ ", at + 3);
      const std::string answer = ran.out.substr(at, next == std::string::npos ? std::string::npos : next - at);
      EXPECT_EQ(answer.find("uaccess") != std::string::npos, n.tagged) << answer;
    }
    return;
  }
  // No namespace of our own here: the rule's lines, read as udev would match these ids.
  std::ifstream in(KV_UDEV_RULE);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  auto hasLine = [&](std::initializer_list<std::string> parts) {
    for (const std::string& line : lines) {
      bool all = line.find("TAG+=\"uaccess\"") != std::string::npos;
      for (const std::string& p : parts) all = all && line.find(p) != std::string::npos;
      if (all) return true;
    }
    return false;
  };
  EXPECT_TRUE(hasLine({"KERNEL==\"hidraw*\"", "ATTRS{idVendor}==\"" + kUsb + "\""}));
  EXPECT_TRUE(hasLine({"KERNEL==\"hidraw*\"", "KERNELS==\"0005:" + Upper(kBluetooth) + ":*\""}));
  EXPECT_TRUE(hasLine({"KERNEL==\"event*\"", "ATTRS{id/vendor}==\"" + kUsb + "\""}));
  EXPECT_TRUE(hasLine({"KERNEL==\"event*\"", "ATTRS{id/bustype}==\"0005\"", "ATTRS{id/vendor}==\"" + kBluetooth + "\""}));
  for (const std::string& line : lines) EXPECT_EQ(line.find(":" + Upper(kUsb) + ":"), std::string::npos) << line;
  GTEST_SKIP() << "udevadm test could not run in a mount namespace here (" << ran.err << "); the rule's lines were read instead";
}

}  // namespace udev_rule_test
