// The Linux form: the node list from udev, nodes through open(2) and the evdev ioctls.
#include <fcntl.h>
#include <libudev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/evdev/evdev.h"

namespace platform::evdev {

namespace {

bool IsEventNode(const char* devnode) { return devnode && std::strncmp(devnode, "/dev/input/event", 16) == 0; }

std::string SysError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// EVIOCGBIT fills bytes, least significant bit of byte 0 first, as the bitsets are read here.
template <size_t N>
base::Status ReadBits(int fd, unsigned type, std::bitset<N>& bits) {
  uint8_t bytes[(N + 7) / 8] = {};
  if (::ioctl(fd, EVIOCGBIT(type, sizeof bytes), bytes) < 0) return base::Fail(SysError("EVIOCGBIT"));
  for (size_t i = 0; i < N; ++i) bits[i] = bytes[i / 8] >> (i % 8) & 1;
  return {};
}

class LinuxNode final : public Node {
 public:
  explicit LinuxNode(int fd) : fd_(fd) {}
  ~LinuxNode() override { ::close(fd_); }

  int Fd() const override { return fd_; }

  base::Result<NodeId> Id() const override {
    input_id id{};
    if (::ioctl(fd_, EVIOCGID, &id) < 0) return base::Fail(SysError("EVIOCGID"));
    return NodeId{id.bustype, id.vendor, id.product, id.version};
  }

  base::Result<std::string> Name() const override {
    char name[256] = {};
    if (::ioctl(fd_, EVIOCGNAME(sizeof name - 1), name) < 0) return base::Fail(SysError("EVIOCGNAME"));
    return std::string(name);
  }

  base::Result<Capabilities> Caps() const override {
    Capabilities caps;
    if (auto st = ReadBits(fd_, 0, caps.types); !st) return base::Fail(st.error());
    if (caps.types[EV_KEY]) {
      if (auto st = ReadBits(fd_, EV_KEY, caps.keys); !st) return base::Fail(st.error());
    }
    if (caps.types[EV_REL]) {
      if (auto st = ReadBits(fd_, EV_REL, caps.relative); !st) return base::Fail(st.error());
    }
    if (caps.types[EV_ABS]) {
      if (auto st = ReadBits(fd_, EV_ABS, caps.absolute); !st) return base::Fail(st.error());
    }
    return caps;
  }

  base::Result<KeyBits> HeldKeys() const override {
    uint8_t bytes[(KEY_CNT + 7) / 8] = {};
    if (::ioctl(fd_, EVIOCGKEY(sizeof bytes), bytes) < 0) return base::Fail(SysError("EVIOCGKEY"));
    KeyBits held;
    for (size_t i = 0; i < KEY_CNT; ++i) held[i] = bytes[i / 8] >> (i % 8) & 1;
    return held;
  }

 private:
  int fd_;
};

// The vendor id of the input device an event node belongs to (its parent "inputN").
uint16_t VendorOf(udev_device* event) {
  udev_device* input = udev_device_get_parent_with_subsystem_devtype(event, "input", nullptr);
  const char* v = input ? udev_device_get_sysattr_value(input, "id/vendor") : nullptr;
  return v ? static_cast<uint16_t>(std::strtoul(v, nullptr, 16)) : 0;
}

class LinuxHost final : public Host {
 public:
  LinuxHost() : udev_(udev_new()) {}
  ~LinuxHost() override {
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
  }

  base::Status Watch() override {
    if (monitor_) return {};
    if (!udev_) return base::Fail("udev_new failed");
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor_) return base::Fail("no udev monitor");
    udev_monitor_filter_add_match_subsystem_devtype(monitor_, "input", nullptr);
    if (udev_monitor_enable_receiving(monitor_) < 0) {
      udev_monitor_unref(monitor_);
      monitor_ = nullptr;
      return base::Fail("the udev monitor cannot receive");
    }
    return {};
  }

  int WatchFd() const override { return monitor_ ? udev_monitor_get_fd(monitor_) : -1; }

  std::vector<NodeChange> Changes() override {
    std::vector<NodeChange> out;
    if (!monitor_) return out;
    while (udev_device* d = udev_monitor_receive_device(monitor_)) {
      const char* node = udev_device_get_devnode(d);
      const char* action = udev_device_get_action(d);
      if (IsEventNode(node) && action) {
        if (std::strcmp(action, "add") == 0) out.push_back({NodeChange::Action::kAdded, {node, VendorOf(d)}});
        else if (std::strcmp(action, "remove") == 0) out.push_back({NodeChange::Action::kRemoved, {node, 0}});
      }
      udev_device_unref(d);
    }
    return out;
  }

  std::vector<NodeEntry> List() override {
    std::vector<NodeEntry> out;
    if (!udev_) return out;
    udev_enumerate* e = udev_enumerate_new(udev_);
    if (!e) return out;
    udev_enumerate_add_match_subsystem(e, "input");
    udev_enumerate_scan_devices(e);
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
      udev_device* d = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
      if (!d) continue;
      if (const char* node = udev_device_get_devnode(d); IsEventNode(node)) out.push_back({node, VendorOf(d)});
      udev_device_unref(d);
    }
    udev_enumerate_unref(e);
    return out;
  }

  base::Result<std::unique_ptr<Node>> Open(const std::string& path, int* errorNumber) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int err = fd < 0 ? errno : 0;
    if (errorNumber) *errorNumber = err;
    if (fd < 0) return base::Fail(std::strerror(err));
    return std::unique_ptr<Node>(new LinuxNode(fd));
  }

 private:
  udev* udev_;
  udev_monitor* monitor_ = nullptr;
};

}  // namespace

std::unique_ptr<Host> NewLinuxHost() { return std::make_unique<LinuxHost>(); }

}  // namespace platform::evdev
