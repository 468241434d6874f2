// hidraw and udev: enumeration, hot plug, open handles with reader threads, report ioctls.
#include "platform/hid/hidraw_backend.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/hid/report_descriptor.h"

#ifndef KVE_MAKER_VENDOR_ID
#define KVE_MAKER_VENDOR_ID 0x4B56
#endif

namespace platform::hid {

NodeOpener::NodeOpener(OpenFn open, LogFn log) : open_(std::move(open)), log_(std::move(log)) {
  if (!open_) open_ = [](const std::string& node) { return ::open(node.c_str(), O_RDWR | O_CLOEXEC); };
  if (!log_) log_ = [](const std::string& line) { std::fprintf(stderr, "DeviceLib: %s\n", line.c_str()); };
}

base::Result<int> NodeOpener::Open(DeviceId id, const std::string& node) {
  int fd = open_(node);
  if (fd >= 0) return fd;
  const int err = errno;
  const std::string reason = node + ": " + std::strerror(err);
  bool first;
  {
    std::lock_guard lock(mu_);
    first = logged_.insert(id).second;
  }
  if (first) {
    std::string line = "cannot open " + reason;
    // Without the rule the nodes belong to root alone: the usual reason on a fresh system.
    if (err == EACCES || err == EPERM) {
      line += "; the udev rule " + std::string(kUdevRuleFile) +
              " is missing (it gives the logged-in user the maker's devices: put the installed copy into "
              "/etc/udev/rules.d, then plug the device in again)";
    }
    log_(line);
  }
  return base::Fail(reason);
}

void NodeOpener::Forget(DeviceId id) {
  std::lock_guard lock(mu_);
  logged_.erase(id);
}

std::string FoundLine(size_t makerDevices, size_t hidDevices, uint32_t makerVendorId) {
  char vendor[16];
  std::snprintf(vendor, sizeof vendor, "0x%04X", makerVendorId);
  std::string count = makerDevices == 0 ? "none" : std::to_string(makerDevices);
  return "hidraw: " + count + " of the maker's devices found (vendor " + vendor + "; " + std::to_string(hidDevices) +
         " HID devices in all)";
}

namespace {

std::string Attr(udev_device* d, const char* name) {
  const char* v = d ? udev_device_get_sysattr_value(d, name) : nullptr;
  return v ? v : "";
}

uint32_t HexAttr(udev_device* d, const char* name) {
  const std::string v = Attr(d, name);
  return v.empty() ? 0 : static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 16));
}

std::string SysError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Node information and descriptor of one hidraw device, or an error when it is not usable.
base::Result<DeviceProperties> Describe(udev_device* raw) {
  HidrawNodeInfo node;
  const char* devnode = udev_device_get_devnode(raw);
  if (!devnode) return base::Fail("hidraw device without a node");
  node.devnode = devnode;
  udev_device* hid = udev_device_get_parent_with_subsystem_devtype(raw, "hid", nullptr);
  if (!hid) return base::Fail(node.devnode + ": no hid parent");
  if (const char* id = udev_device_get_property_value(hid, "HID_ID")) {
    ParseHidId(id, node.vendorId, node.productId);
  }
  if (const char* name = udev_device_get_property_value(hid, "HID_NAME")) node.product = name;
  if (udev_device* intf = udev_device_get_parent_with_subsystem_devtype(raw, "usb", "usb_interface")) {
    node.interfaceNumber = HexAttr(intf, "bInterfaceNumber");
  }
  if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(raw, "usb", "usb_device")) {
    node.vendorId = HexAttr(usb, "idVendor");
    node.productId = HexAttr(usb, "idProduct");
    node.versionNumber = HexAttr(usb, "bcdDevice");
    if (std::string p = Attr(usb, "product"); !p.empty()) node.product = p;
    node.busNumber = static_cast<uint32_t>(std::strtoul(Attr(usb, "busnum").c_str(), nullptr, 10));
    node.devpath = Attr(usb, "devpath");
  }
  const std::string descPath = std::string(udev_device_get_syspath(hid)) + "/report_descriptor";
  std::ifstream in(descPath, std::ios::binary);
  if (!in) return base::Fail("cannot read " + descPath);
  std::vector<uint8_t> desc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return BuildProperties(node, desc);
}

class HidrawOpenDevice final : public OpenDevice {
 public:
  HidrawOpenDevice(int fd, bool numbered, InputReportFn fn) : fd_(fd), numbered_(numbered), fn_(std::move(fn)) {
    stop_ = eventfd(0, EFD_CLOEXEC);
    reader_ = std::thread([this] { ReadLoop(); });
  }
  ~HidrawOpenDevice() override {
    uint64_t one = 1;
    if (stop_ >= 0 && write(stop_, &one, sizeof one) < 0) {
      // The reader also ends when the node goes away; nothing more to do.
    }
    if (reader_.joinable()) reader_.join();
    if (stop_ >= 0) close(stop_);
    close(fd_);
  }

  base::Status SetReport(ReportType type, std::span<const uint8_t> report) override {
    if (report.empty()) return base::Fail("empty report");
    if (type == ReportType::Feature) {
      std::vector<uint8_t> buf(report.begin(), report.end());
      if (ioctl(fd_, HIDIOCSFEATURE(buf.size()), buf.data()) < 0) return base::Fail(SysError("HIDIOCSFEATURE"));
      return {};
    }
    if (type != ReportType::Output) return base::Fail("input reports cannot be sent");
    ssize_t n = write(fd_, report.data(), report.size());
    if (n < 0) return base::Fail(SysError("hidraw write"));
    return {};
  }

  base::Result<size_t> GetReport(ReportType type, std::span<uint8_t> report) override {
    if (report.empty()) return base::Fail("empty report buffer");
    int r;
    if (type == ReportType::Feature) r = ioctl(fd_, HIDIOCGFEATURE(report.size()), report.data());
    else if (type == ReportType::Input) r = ioctl(fd_, HIDIOCGINPUT(report.size()), report.data());
    else return base::Fail("output reports cannot be read");
    if (r < 0) return base::Fail(SysError("hidraw get report"));
    return static_cast<size_t>(r);
  }

 private:
  void ReadLoop() {
    std::vector<uint8_t> buf(4096);
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
      ssize_t n = read(fd_, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return;
      }
      if (n == 0) continue;
      std::span<const uint8_t> report(buf.data(), static_cast<size_t>(n));
      try {
        fn_(numbered_ ? report[0] : 0, report);
      } catch (...) {
        // An input function that throws loses that report only.
      }
    }
  }

  int fd_;
  int stop_ = -1;
  bool numbered_;
  InputReportFn fn_;
  std::thread reader_;
};

class HidrawBackend final : public Backend {
 public:
  explicit HidrawBackend(HidrawOptions options)
      : makerVendorId_(options.makerVendorId != 0 ? options.makerVendorId : KVE_MAKER_VENDOR_ID),
        log_(options.log ? options.log
                         : [](const std::string& line) { std::fprintf(stderr, "DeviceLib: %s\n", line.c_str()); }),
        opener_(std::move(options.open), log_) {}
  ~HidrawBackend() override {
    Stop();
    if (udev_) udev_unref(udev_);
  }
  std::string Name() const override { return "hidraw"; }

  base::Status Start(Listener& listener) override {
    std::lock_guard lock(mutex_);
    if (listener_) return base::Fail("hidraw back end already started");
    if (!udev_) udev_ = udev_new();
    if (!udev_) return base::Fail("udev_new failed");
    listener_ = &listener;
    // The monitor starts before the enumeration so that nothing plugged in between is missed.
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_) {
      udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr);
      if (udev_monitor_enable_receiving(monitor_) < 0) {
        udev_monitor_unref(monitor_);
        monitor_ = nullptr;
      }
    }
    if (!monitor_) log_("udev monitor unavailable, HID hot plug is off");

    udev_enumerate* e = udev_enumerate_new(udev_);
    udev_enumerate_add_match_subsystem(e, "hidraw");
    udev_enumerate_scan_devices(e);
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
      udev_device* d = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
      if (d) {
        Added(d);
        udev_device_unref(d);
      }
    }
    udev_enumerate_unref(e);
    // One line that says whether the maker's devices are there at all, before any open fails.
    std::set<uint64_t> all, maker;
    for (const auto& [id, node] : nodes_) {
      all.insert(node.device);
      if (node.vendorId == makerVendorId_) maker.insert(node.device);
    }
    log_(FoundLine(maker.size(), all.size(), makerVendorId_));

    if (monitor_) {
      stop_ = eventfd(0, EFD_CLOEXEC);
      thread_ = std::thread([this] { MonitorLoop(); });
    }
    return {};
  }

  void Stop() override {
    if (thread_.joinable()) {
      uint64_t one = 1;
      if (write(stop_, &one, sizeof one) < 0) {
        // Nothing else can wake the monitor thread; join anyway (it polls with a time-out).
      }
      thread_.join();
    }
    std::lock_guard lock(mutex_);
    if (stop_ >= 0) close(stop_);
    stop_ = -1;
    if (monitor_) udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    listener_ = nullptr;
  }

  base::Result<std::unique_ptr<OpenDevice>> Open(DeviceId id, const OpenOptions&, InputReportFn onInput) override {
    std::string node;
    bool numbered = false;
    {
      std::lock_guard lock(mutex_);
      auto it = nodes_.find(id);
      if (it == nodes_.end()) return base::Fail("hidraw device is not attached");
      node = it->second.devnode;
      numbered = it->second.numbered;
    }
    auto fd = opener_.Open(id, node);
    if (!fd) return base::Fail(fd.error());
    return std::unique_ptr<OpenDevice>(new HidrawOpenDevice(*fd, numbered, std::move(onInput)));
  }

 private:
  struct Node {
    std::string syspath;
    std::string devnode;
    bool numbered = false;
    uint32_t vendorId = 0;
    uint64_t device = 0;  // the USB device's location, shared by its interfaces
  };

  // Called with mutex_ held.
  void Added(udev_device* d) {
    auto props = Describe(d);
    if (!props) {
      log_(props.error().Text());
      return;
    }
    const DeviceId id = nextId_++;
    // A device without a USB location (Bluetooth) counts by its node.
    const uint64_t device = props->locationId != 0 ? props->locationId : (uint64_t{1} << 63) | id;
    nodes_[id] = Node{udev_device_get_syspath(d), props->path, props->numberedReports, props->vendorId, device};
    listener_->DeviceMatched(id, *props);
  }

  void Removed(udev_device* d) {
    const std::string syspath = udev_device_get_syspath(d);
    for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
      if (it->second.syspath == syspath) {
        const DeviceId id = it->first;
        nodes_.erase(it);
        opener_.Forget(id);
        listener_->DeviceRemoved(id);
        return;
      }
    }
  }

  void MonitorLoop() {
    pollfd fds[2] = {{udev_monitor_get_fd(monitor_), POLLIN, 0}, {stop_, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, 1000) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      udev_device* d = udev_monitor_receive_device(monitor_);
      if (!d) continue;
      try {
        std::lock_guard lock(mutex_);
        const char* action = udev_device_get_action(d);
        if (action && std::strcmp(action, "add") == 0) Added(d);
        else if (action && std::strcmp(action, "remove") == 0) Removed(d);
      } catch (...) {
        // A failing listener loses this event; the monitor goes on.
      }
      udev_device_unref(d);
    }
  }

  const uint32_t makerVendorId_;
  const NodeOpener::LogFn log_;
  NodeOpener opener_;
  std::mutex mutex_;  // guards nodes_, nextId_ and the listener calls
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  Listener* listener_ = nullptr;
  std::map<DeviceId, Node> nodes_;
  DeviceId nextId_ = 1;
  int stop_ = -1;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Backend> NewHidrawBackend(HidrawOptions options) {
  return std::make_unique<HidrawBackend>(std::move(options));
}

}  // namespace platform::hid
