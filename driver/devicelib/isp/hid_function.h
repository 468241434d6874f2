// The HID library of the Holtek programming layer: a small hidapi-shaped interface (enumerate,
// open, feature reports, output reports, non-blocking reads) with two forms, chosen once when the
// device library starts: libhidapi-hidraw for real devices, and the device library's own HID
// layer for the process's simulated devices. HIDFunction keeps the one bootloader device the
// programming layer has open.
//
// Report buffers follow hidapi: byte 0 is the report id (0 for unnumbered reports).
//
// Threads: everything here runs on the thread of the update that uses it, under the firmware
// frame's lock; the chosen form is set before any update runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace devicelib {
class HIDLib;
}

namespace devicelib::isp {

// One device as the enumeration lists it.
struct HidDeviceEntry {
  std::string path;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::string serial;  // UTF-8
};

class HidDevice {
 public:
  virtual ~HidDevice() = default;
  // Each answers the bytes moved, or -1 (Error() tells why).
  virtual int GetFeatureReport(uint8_t* data, size_t len) = 0;
  virtual int SendFeatureReport(const uint8_t* data, size_t len) = 0;
  virtual int Write(const uint8_t* data, size_t len) = 0;
  // 0 when no input report is waiting.
  virtual int ReadNonBlocking(uint8_t* data, size_t len) = 0;
  virtual std::string Error() = 0;
};

class HidApi {
 public:
  virtual ~HidApi() = default;
  // Devices with this vendor and product id (0 matches any), in the system's order.
  virtual std::vector<HidDeviceEntry> Enumerate(uint16_t vendorId, uint16_t productId) = 0;
  virtual std::unique_ptr<HidDevice> Open(const std::string& path) = 0;
};

// Real devices through libhidapi-hidraw.
std::unique_ptr<HidApi> NewHidrawApi();
// The devices of the device library's HID layer (the simulated ones); `hid` outlives the form.
std::unique_ptr<HidApi> NewHIDLayerApi(HIDLib& hid);

// The process's form (null until chosen: every look-up then finds nothing).
void SetHidApi(std::shared_ptr<HidApi> api);
std::shared_ptr<HidApi> GetHidApi();

// 1 when a present device matches the ids (0 matches any), else 0.
int hid_enumerateDevice(uint16_t vendorId, uint16_t productId);
// Opens the device listed right after the one with this serial number among the devices with
// these ids; null when the serial is empty, no listed device has it, or no such next entry.
std::unique_ptr<HidDevice> hid_open_next_device(uint16_t vendorId, uint16_t productId, const std::string& serial);

// The one open bootloader device. Results are 1 for success and 0 for failure, as the kit's.
class HIDFunction {
 public:
  static int HT_EnumrateDevice(uint16_t vendorId, uint16_t productId);
  static int HT_FindHidFirstDevice(uint16_t vendorId, uint16_t productId, void* handle);
  static int HT_FindHidNextDevice(uint16_t vendorId, uint16_t productId, void* handle);
  // Reads `len` bytes of feature report 0 into buf[1..]; buf[0] is the report id.
  static int HT_GetFeature(uint8_t* buf, size_t len);
  static int HT_SetFeature(const uint8_t* buf, size_t len);
  static int HT_WriteUSB(const uint8_t* buf, size_t len);
  static int HT_ReadUSB(uint8_t* buf, size_t len);
  static void HT_CloseDevice();
  static bool IsOpen();
};

}  // namespace devicelib::isp
