// The evdev system: keyboards and mice of /dev/input as boot-protocol HID devices.
//
// Every event node is opened read-only and never grabbed, so the rest of the desktop still sees
// the input; a node that cannot be opened (no permission) or is neither a keyboard nor a mouse
// is skipped. A manager reads all the keyboards and mice it found, keeping their state current,
// and delivers what its matching asks for. The nodes and the udev monitor are sources of the
// run loop the manager is scheduled on, so reading and delivery happen on the loop's thread.
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <libudev.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/hid_manager/delivery.h"
#include "platform/hid_manager/systems.h"

namespace platform::hid_manager {

namespace {

bool IsEventNode(const char* devnode) {
  return devnode && std::strncmp(devnode, "/dev/input/event", 16) == 0;
}

// A keyboard has every letter key; a mouse has relative X and Y and a left button.
std::optional<EvdevDecoder::Kind> Classify(libevdev* dev) {
  bool letters = libevdev_has_event_type(dev, EV_KEY);
  for (unsigned code : {KEY_Q, KEY_W, KEY_E, KEY_R, KEY_T, KEY_Y, KEY_U, KEY_I, KEY_O, KEY_P, KEY_A, KEY_S,
                        KEY_D, KEY_F, KEY_G, KEY_H, KEY_J, KEY_K, KEY_L, KEY_Z, KEY_X, KEY_C, KEY_V, KEY_B,
                        KEY_N, KEY_M}) {
    if (!letters) break;
    letters = libevdev_has_event_code(dev, EV_KEY, code);
  }
  if (letters) return EvdevDecoder::Kind::Keyboard;
  if (libevdev_has_event_code(dev, EV_REL, REL_X) && libevdev_has_event_code(dev, EV_REL, REL_Y) &&
      libevdev_has_event_code(dev, EV_KEY, BTN_LEFT)) {
    return EvdevDecoder::Kind::Mouse;
  }
  return std::nullopt;
}

class EvdevDevice final : public Device {
 public:
  EvdevDevice(int fd, libevdev* dev, EvdevDecoder::Kind kind)
      : fd_(fd), dev_(dev), kind_(kind), decoder_(kind),
        productId_(static_cast<uint32_t>(libevdev_get_id_product(dev)) & 0xFFFF),
        vendorId_(static_cast<uint32_t>(libevdev_get_id_vendor(dev)) & 0xFFFF) {}
  ~EvdevDevice() override {
    libevdev_free(dev_);
    ::close(fd_);
  }

  uint32_t GetIntProperty(std::string_view key) const override {
    if (key == kPrimaryUsagePage) return 1;
    if (key == kPrimaryUsage) return kind_ == EvdevDecoder::Kind::Keyboard ? 6 : 2;
    if (key == kProductID) return productId_;
    if (key == kVendorID) return vendorId_;
    return 0;
  }

  int Fd() const { return fd_; }

  // Reads what is pending and delivers each finished report. False when the device is gone.
  bool Read(Delivery& delivery) {
    unsigned flags = LIBEVDEV_READ_FLAG_NORMAL;
    for (;;) {
      input_event ev;
      const int rc = libevdev_next_event(dev_, flags, &ev);
      if (rc == LIBEVDEV_READ_STATUS_SYNC) {
        // The kernel dropped events; libevdev replays the difference to the current state.
        flags = LIBEVDEV_READ_FLAG_SYNC;
      } else if (rc == -EAGAIN) {
        if (flags == LIBEVDEV_READ_FLAG_SYNC) {
          flags = LIBEVDEV_READ_FLAG_NORMAL;
          continue;
        }
        return true;
      } else if (rc != LIBEVDEV_READ_STATUS_SUCCESS) {
        return false;
      }
      if (auto out = decoder_.Feed(ev.type, ev.code, ev.value)) {
        delivery.Deliver(*this, out->changes, 0, out->report);
      }
    }
  }

  RunLoop::SourceId source = 0;

 private:
  int fd_;
  libevdev* dev_;
  EvdevDecoder::Kind kind_;
  EvdevDecoder decoder_;
  uint32_t productId_, vendorId_;
};

std::unique_ptr<EvdevDevice> OpenNode(const char* devnode) {
  const int fd = ::open(devnode, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  libevdev* dev = nullptr;
  if (libevdev_new_from_fd(fd, &dev) < 0) {
    ::close(fd);
    return nullptr;
  }
  auto kind = Classify(dev);
  if (!kind) {
    libevdev_free(dev);
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<EvdevDevice>(fd, dev, *kind);
}

class EvdevManager final : public Manager {
 public:
  ~EvdevManager() override { Close(); }

  void SetDeviceMatchingMultiple(std::vector<Matching> matching) override {
    delivery_.SetMatching(std::move(matching));
  }
  void RegisterInputReportCallback(InputReportCallback fn, void* context) override {
    delivery_.SetReportCallback(fn, context);
  }
  void RegisterInputValueCallback(InputValueCallback fn, void* context) override {
    delivery_.SetValueCallback(fn, context);
  }

  base::Status Open() override {
    std::lock_guard lock(mu_);
    if (udev_) return {};
    udev_ = udev_new();
    if (!udev_) return base::Fail("udev_new failed");
    // The monitor starts before the enumeration so that nothing plugged in between is missed.
    // Without one (no udev events in this system) the devices present now are all there is.
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_) {
      udev_monitor_filter_add_match_subsystem_devtype(monitor_, "input", nullptr);
      if (udev_monitor_enable_receiving(monitor_) < 0) {
        udev_monitor_unref(monitor_);
        monitor_ = nullptr;
      }
    }
    udev_enumerate* e = udev_enumerate_new(udev_);
    if (e) {
      udev_enumerate_add_match_subsystem(e, "input");
      udev_enumerate_scan_devices(e);
      udev_list_entry* entry;
      udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
        udev_device* d = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
        if (!d) continue;
        if (const char* node = udev_device_get_devnode(d); IsEventNode(node)) AddLocked(node);
        udev_device_unref(d);
      }
      udev_enumerate_unref(e);
    }
    return {};
  }

  void ScheduleWithRunLoop(std::shared_ptr<RunLoop> loop) override {
    std::lock_guard lock(mu_);
    if (!udev_ || loop_) return;
    loop_ = loop;
    delivery_.SetLoop(loop);
    if (monitor_) {
      monitorSource_ = loop_->AddSource(udev_monitor_get_fd(monitor_), [this] { OnMonitor(); });
    }
    for (auto& [node, device] : devices_) Watch(node, *device);
  }

  void Close() override {
    std::lock_guard lock(mu_);
    if (!udev_) return;
    delivery_.Close();
    if (loop_) {
      if (monitorSource_) loop_->RemoveSource(monitorSource_);
      for (auto& [node, device] : devices_) loop_->RemoveSource(device->source);
    }
    loop_.reset();
    monitorSource_ = 0;
    devices_.clear();
    if (monitor_) udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    udev_unref(udev_);
    udev_ = nullptr;
  }

 private:
  void AddLocked(const std::string& node) {
    if (devices_.count(node)) return;
    auto device = OpenNode(node.c_str());
    if (!device) return;
    auto& d = *(devices_[node] = std::move(device));
    if (loop_) Watch(node, d);
  }

  void RemoveLocked(const std::string& node) {
    auto it = devices_.find(node);
    if (it == devices_.end()) return;
    if (loop_) loop_->RemoveSource(it->second->source);
    devices_.erase(it);
  }

  void Watch(const std::string& node, EvdevDevice& device) {
    device.source = loop_->AddSource(device.Fd(), [this, node] {
      std::lock_guard lock(mu_);
      auto it = devices_.find(node);
      if (it == devices_.end()) return;
      if (!it->second->Read(delivery_)) RemoveLocked(node);
    });
  }

  void OnMonitor() {
    std::lock_guard lock(mu_);
    if (!monitor_) return;
    while (udev_device* d = udev_monitor_receive_device(monitor_)) {
      const char* node = udev_device_get_devnode(d);
      const char* action = udev_device_get_action(d);
      if (IsEventNode(node) && action) {
        if (std::strcmp(action, "add") == 0) AddLocked(node);
        else if (std::strcmp(action, "remove") == 0) RemoveLocked(node);
      }
      udev_device_unref(d);
    }
  }

  // Guards the udev objects, devices_ and loop_. Held while a device's reports are delivered:
  // the matching and callbacks live in delivery_, which takes only its own lock, and Close runs
  // on the loop's thread, so no other thread waits on it for long.
  std::recursive_mutex mu_;
  Delivery delivery_;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  std::map<std::string, std::unique_ptr<EvdevDevice>> devices_;
  std::shared_ptr<RunLoop> loop_;
  RunLoop::SourceId monitorSource_ = 0;
};

class EvdevSystem final : public System {
 public:
  base::Result<std::unique_ptr<Manager>> CreateManager() override {
    return std::unique_ptr<Manager>(new EvdevManager());
  }
};

}  // namespace

std::shared_ptr<System> NewEvdevSystem() { return std::make_shared<EvdevSystem>(); }

}  // namespace platform::hid_manager
