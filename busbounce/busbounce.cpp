/*
 * Sets the maker's USB devices to their first configuration and makes some of them enumerate
 * again, working from sysfs and usbfs. Run first goes through the HID devices and flags product
 * ids in a map, then lists the USB devices and takes them one at a time from Open to Close. The
 * two passes share only the product id, so units of one product share a flag. LinuxUsbDeviceOps
 * holds one descriptor, which the calls between Open and Close use. The first device that fails
 * stops the run, and those before it keep what was done to them.
 */
#include "busbounce/busbounce.h"

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <vector>

#include "lib/base/format.h"
#include "platform/hid/report_descriptor.h"

#ifndef KVE_MAKER_VENDOR_ID
#error "KVE_MAKER_VENDOR_ID is a build setting"
#endif

namespace busbounce {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kVendorId = KVE_MAKER_VENDOR_ID;
constexpr uint32_t kGenericDesktopPage = 1;

// Sizes of the USB descriptors read from a usbfs node: the device descriptor, then each
// configuration descriptor in full.
constexpr size_t kDeviceDescriptorSize = 18;
constexpr size_t kConfigurationHeaderSize = 9;
constexpr uint8_t kConfigurationDescriptorType = 2;

// Meaningful only on the Generic Desktop page, which FlagHidDevices checks before it calls this.
bool SelectsDevice(uint32_t usage) { return usage == 1 || usage == 2 || usage == 6; }

std::optional<std::string> ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

// Trailing newlines and spaces are dropped, then all the remaining text must be digits of the
// radix. In base 16 "00ff" gives 255, while "0x1f" is refused because from_chars stops at the x.
// Empty text and values beyond 32 bits are refused too.
std::optional<uint32_t> ParseNumber(std::string_view text, int radix) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, radix);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<uint32_t> ReadNumber(const fs::path& path, int radix) {
  auto text = ReadText(path);
  if (!text) return std::nullopt;
  return ParseNumber(*text, radix);
}

// sysfs names a HID device "BBBB:VVVV:PPPP.NNNN" (bus, vendor, product, instance; hex).
bool ParseHidName(const std::string& name, uint32_t& vendorId, uint32_t& productId) {
  if (name.size() != 19 || name[4] != ':' || name[9] != ':' || name[14] != '.') return false;
  auto vendor = ParseNumber(std::string_view(name).substr(5, 4), 16);
  auto product = ParseNumber(std::string_view(name).substr(10, 4), 16);
  if (!vendor || !product) return false;
  vendorId = *vendor;
  productId = *product;
  return true;
}

// The primary usage of a HID device: its first application collection. A descriptor that cannot
// be read or parsed counts as page 0, usage 0.
platform::hid::UsagePair PrimaryUsage(const fs::path& entry) {
  auto text = ReadText(entry / "report_descriptor");
  if (!text) return {};
  std::vector<uint8_t> bytes(text->begin(), text->end());
  auto summary = platform::hid::ParseReportDescriptor(bytes);
  if (!summary || summary->applicationCollections.empty()) return {};
  return summary->applicationCollections.front();
}

// "busbounce: <what>: <reason>", and for a refused access that only root gets past, so.
std::string FailureLine(const std::string& what, int err) {
  std::string line = "busbounce: " + what + ": " + std::strerror(err);
  if (err == EACCES || err == EPERM) line += " (needs root)";
  return line;
}

// Pass 1. The set maps a product id to whether it is to be re-enumerated; a flag once set stays.
std::error_code FlagHidDevices(const Roots& roots, std::map<uint32_t, bool>& reenumerate) {
  std::error_code ec;
  fs::directory_iterator it(roots.sys / "bus" / "hid" / "devices", ec);
  if (ec) return ec;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return ec;
    uint32_t vendorId = 0, productId = 0;
    if (!ParseHidName(it->path().filename().string(), vendorId, productId)) continue;
    if (vendorId != kVendorId) continue;
    auto usage = PrimaryUsage(it->path());
    if (usage.usagePage != kGenericDesktopPage || productId == 0) continue;
    // operator[] starts a new product at false. A product can appear as several HID devices, and
    // one with a selected usage is enough.
    bool& flag = reenumerate[productId];
    if (!flag && SelectsDevice(usage.usage)) flag = true;
  }
  return {};
}

// The maker's USB devices in name order. Interfaces ("1-4:1.0") are not devices. An entry whose
// product id, bus or device number cannot be read is left out: there is nothing to open.
std::optional<std::vector<UsbDeviceEntry>> ListUsbDevices(const Roots& roots) {
  std::error_code ec;
  fs::directory_iterator it(roots.sys / "bus" / "usb" / "devices", ec);
  if (ec) return std::nullopt;
  std::vector<UsbDeviceEntry> devices;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    std::string name = it->path().filename().string();
    if (name.find(':') != std::string::npos) continue;
    const fs::path& dir = it->path();
    if (ReadNumber(dir / "idVendor", 16) != std::optional<uint32_t>(kVendorId)) continue;
    auto product = ReadNumber(dir / "idProduct", 16);
    auto bus = ReadNumber(dir / "busnum", 10);
    auto dev = ReadNumber(dir / "devnum", 10);
    if (!product || !bus || !dev) continue;
    UsbDeviceEntry entry;
    entry.name = name;
    entry.sysPath = dir;
    // The node path pads both numbers to three digits: bus 1, device 12 is bus/usb/001/012.
    entry.node = roots.dev / "bus" / "usb" / base::Sprintf("%03d", *bus) / base::Sprintf("%03d", *dev);
    entry.productId = *product;
    devices.push_back(std::move(entry));
  }
  // Directory iteration has no specified order, so sorting makes the order of work repeatable. The
  // comparison is by text, which puts 1-10 before 1-2.
  std::sort(devices.begin(), devices.end(),
            [](const UsbDeviceEntry& a, const UsbDeviceEntry& b) { return a.name < b.name; });
  return devices;
}

// Best effort: a failed open or write goes unreported. Only the first byte of value is written,
// and O_NOFOLLOW refuses a path whose last part is a symbolic link.
void WriteAttribute(const fs::path& path, const char* value) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t n = ::write(fd, value, 1);
  ::close(fd);
}

}  // namespace

LinuxUsbDeviceOps::~LinuxUsbDeviceOps() {
  if (fd_ >= 0) ::close(fd_);
}

OpenResult LinuxUsbDeviceOps::Open(const UsbDeviceEntry& device) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(device.node.c_str(), O_RDWR | O_CLOEXEC);
  // errno is kept at once, because later calls may overwrite it before Run asks for the reason.
  openError_ = fd_ >= 0 ? 0 : errno;
  if (fd_ >= 0) return OpenResult::kOpened;
  return openError_ == EBUSY ? OpenResult::kExclusive : OpenResult::kFailed;
}

std::optional<uint8_t> LinuxUsbDeviceOps::FirstConfigurationValue(const UsbDeviceEntry&) {
  if (fd_ < 0) return std::nullopt;
  // A usbfs node reads as the device descriptor followed by the configuration descriptors.
  uint8_t buffer[kDeviceDescriptorSize + kConfigurationHeaderSize];
  size_t have = 0;
  // A read may return fewer bytes than asked for, so reading goes on from the offset reached until
  // all 27 (18 + 9) are in. An interrupted read is retried; end of file or another error leaves
  // the buffer short, which gives no value.
  while (have < sizeof buffer) {
    ssize_t n = ::pread(fd_, buffer + have, sizeof buffer - have, static_cast<off_t>(have));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  if (have < sizeof buffer) return std::nullopt;
  const uint8_t* config = buffer + kDeviceDescriptorSize;
  if (config[0] < kConfigurationHeaderSize || config[1] != kConfigurationDescriptorType) return std::nullopt;
  return config[5];  // bConfigurationValue
}

void LinuxUsbDeviceOps::SetConfiguration(const UsbDeviceEntry&, uint8_t value) {
  if (fd_ < 0) return;
  // The ioctl reads an unsigned int through the pointer, so the byte is widened first.
  unsigned int configuration = value;
  [[maybe_unused]] int r = ::ioctl(fd_, USBDEVFS_SETCONFIGURATION, &configuration);
}

// The order matters: 0 withdraws the kernel's authorisation of the device and 1 grants it again,
// so the reverse would leave it unauthorised. This goes through sysfs and needs no open
// descriptor, so it also serves a device that Open reported as kExclusive.
void LinuxUsbDeviceOps::Reenumerate(const UsbDeviceEntry& device) {
  WriteAttribute(device.sysPath / "authorized", "0");
  WriteAttribute(device.sysPath / "authorized", "1");
}

void LinuxUsbDeviceOps::Close(const UsbDeviceEntry&) {
  if (fd_ >= 0) ::close(fd_);
  // The -1 keeps the destructor or the next Open from closing a descriptor number that may by then
  // belong to another file.
  fd_ = -1;
}

int Run(const Roots& roots, UsbDeviceOps& ops, std::string* failure) {
  auto fail = [&](std::string line) {
    if (failure) *failure = std::move(line);
    return kExitFailure;
  };
  std::map<uint32_t, bool> reenumerate;
  if (auto ec = FlagHidDevices(roots, reenumerate)) {
    return fail(FailureLine((roots.sys / "bus" / "hid" / "devices").string(), ec.value()));
  }

  auto devices = ListUsbDevices(roots);
  // A USB directory that cannot be listed counts as nothing to do, whereas a failure in the HID
  // pass above is reported.
  if (!devices) return kExitOk;
  for (const UsbDeviceEntry& device : *devices) {
    OpenResult opened = ops.Open(device);
    if (opened == OpenResult::kFailed) return fail(FailureLine(device.node.string(), ops.OpenError()));
    if (opened == OpenResult::kOpened) {
      auto value = ops.FirstConfigurationValue(device);
      if (!value) {
        ops.Close(device);
        return fail("busbounce: " + device.node.string() + ": no configuration descriptor can be read");
      }
      ops.SetConfiguration(device, *value);
    }
    // A kExclusive device skips the configuration step but still gets here. The lookup adds a
    // false entry for a product the first pass did not see.
    if (reenumerate[device.productId]) ops.Reenumerate(device);
    if (opened == OpenResult::kOpened) ops.Close(device);
  }
  return kExitOk;
}

int Run(const Roots& roots, std::string* failure) {
  LinuxUsbDeviceOps ops;
  return Run(roots, ops, failure);
}

}  // namespace busbounce
