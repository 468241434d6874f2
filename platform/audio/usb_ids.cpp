// The USB device above an audio endpoint: the walk up the device tree, and udev's tree.
#include <libudev.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/audio/audio.h"

namespace platform::audio {

namespace {

// sysfs writes these attributes in hexadecimal, with a trailing newline udev removes.
std::optional<unsigned> Hex(const DeviceNode& node, const char* name, unsigned max) {
  auto it = node.attributes.find(name);
  if (it == node.attributes.end() || it->second.empty()) return std::nullopt;
  char* end = nullptr;
  const unsigned long v = std::strtoul(it->second.c_str(), &end, 16);
  while (*end == '\n' || *end == ' ') ++end;
  if (*end != '\0' || v > max) return std::nullopt;
  return static_cast<unsigned>(v);
}

class UdevTree final : public DeviceTree {
 public:
  UdevTree() : udev_(udev_new()) {}
  ~UdevTree() override {
    if (udev_) udev_unref(udev_);
  }

  std::optional<DeviceNode> Find(const std::string& syspath) const override {
    static constexpr std::string_view kSys = "/sys";
    std::lock_guard lock(mu_);  // a udev context belongs to one thread at a time
    if (!udev_) return std::nullopt;
    udev_device* d = udev_device_new_from_syspath(udev_, (std::string(kSys) + syspath).c_str());
    if (!d) return std::nullopt;
    auto text = [](const char* v) { return std::string(v ? v : ""); };
    DeviceNode node;
    node.subsystem = text(udev_device_get_subsystem(d));
    node.devtype = text(udev_device_get_devtype(d));
    if (udev_device* parent = udev_device_get_parent(d)) {  // owned by d
      const std::string p = text(udev_device_get_syspath(parent));
      if (p.starts_with(kSys)) node.parent = p.substr(kSys.size());
    }
    for (const char* name : {"bInterfaceNumber", "idVendor", "idProduct"}) {
      if (const char* v = udev_device_get_sysattr_value(d, name)) node.attributes[name] = v;
    }
    udev_device_unref(d);
    return node;
  }

 private:
  mutable std::mutex mu_;
  udev* udev_;
};

}  // namespace

std::string HardwareId(const UsbIds& ids) {
  char out[40];
  std::snprintf(out, sizeof out, "USB\\VID_%04X&PID_%04X&MI_%02X", ids.vendorId, ids.productId,
                static_cast<unsigned>(ids.interfaceNumber) & 0xFF);
  return out;
}

std::shared_ptr<DeviceTree> NewUdevTree() { return std::make_shared<UdevTree>(); }

std::optional<UsbIds> FindUsbIds(const DeviceTree& tree, const std::string& syspath) {
  std::optional<unsigned> interfaceNumber;
  std::string path = syspath;
  // The tree is finite, but a broken fake (or a loop) must not hang the walk.
  for (int depth = 0; depth < 64 && !path.empty(); ++depth) {
    auto node = tree.Find(path);
    if (!node) return std::nullopt;
    if (node->subsystem == "usb" && node->devtype == "usb_interface" && !interfaceNumber) {
      interfaceNumber = Hex(*node, "bInterfaceNumber", 0xFF);
    } else if (node->subsystem == "usb" && node->devtype == "usb_device") {
      auto vendor = Hex(*node, "idVendor", 0xFFFF);
      auto product = Hex(*node, "idProduct", 0xFFFF);
      if (!vendor || !product) return std::nullopt;
      return UsbIds{static_cast<std::uint16_t>(*vendor), static_cast<std::uint16_t>(*product),
                    static_cast<int>(interfaceNumber.value_or(0))};
    }
    path = node->parent;
  }
  return std::nullopt;
}

}  // namespace platform::audio
