// busbounce: makes the kernel enumerate the maker's USB mice and keyboards afresh, so that their
// drivers attach again, and gives every USB device of the maker its first configuration.
//
// Two passes, in order. The HID pass reads sysfs's HID devices of the maker and flags each product
// id that shows a Generic Desktop pointer, mouse or keyboard as its primary usage. The USB pass
// walks the maker's USB devices in name order: each one that opens is set to the configuration of
// its first configuration descriptor, and each whose product id was flagged is re-enumerated.
// The first device failure ends the run; devices handled before it stay as they are. A run that
// ends with 255 says why in one line (the node and the system's reason); a run that ends with 0
// says nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace busbounce {

// Exit statuses as the shell sees them.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 255;

// Where the kernel's trees are: "/sys" and "/dev" on a running system, a temporary tree in tests.
struct Roots {
  std::filesystem::path sys;
  std::filesystem::path dev;
};

// One USB device of the maker, as sysfs lists it.
struct UsbDeviceEntry {
  std::string name;                 // "1-4.2"
  std::filesystem::path sysPath;    // <sys>/bus/usb/devices/<name>
  std::filesystem::path node;       // <dev>/bus/usb/BBB/DDD
  uint32_t productId = 0;
};

enum class OpenResult {
  kOpened,
  kExclusive,  // another client holds the device open
  kFailed,
};

// The operations of the USB pass on one device at a time: Open, then the others, then Close.
class UsbDeviceOps {
 public:
  virtual ~UsbDeviceOps() = default;
  virtual OpenResult Open(const UsbDeviceEntry& device) = 0;
  // errno of the last failed Open.
  virtual int OpenError() const { return 0; }
  // bConfigurationValue of configuration index 0, or nullopt when it cannot be read.
  virtual std::optional<uint8_t> FirstConfigurationValue(const UsbDeviceEntry& device) = 0;
  // Results are not checked: a device that refuses keeps its configuration.
  virtual void SetConfiguration(const UsbDeviceEntry& device, uint8_t value) = 0;
  virtual void Reenumerate(const UsbDeviceEntry& device) = 0;
  virtual void Close(const UsbDeviceEntry& device) = 0;
};

// The Linux form: usbfs for open, descriptors and configuration; the device's "authorized"
// attribute, written "0" then "1", to make the kernel disconnect and enumerate it again.
class LinuxUsbDeviceOps : public UsbDeviceOps {
 public:
  ~LinuxUsbDeviceOps() override;
  OpenResult Open(const UsbDeviceEntry& device) override;
  int OpenError() const override { return openError_; }
  std::optional<uint8_t> FirstConfigurationValue(const UsbDeviceEntry& device) override;
  void SetConfiguration(const UsbDeviceEntry& device, uint8_t value) override;
  void Reenumerate(const UsbDeviceEntry& device) override;
  void Close(const UsbDeviceEntry& device) override;

 private:
  int fd_ = -1;
  int openError_ = 0;
};

// Both passes with the given device operations; returns the exit status. With 255, `failure`
// (when given) receives the line that says why: "busbounce: <node>: <reason>", with "needs
// root" where the system refused access.
int Run(const Roots& roots, UsbDeviceOps& ops, std::string* failure = nullptr);
// Both passes with the Linux operations.
int Run(const Roots& roots, std::string* failure = nullptr);

}  // namespace busbounce
