// The two forms of the Holtek layer's HID library and the open bootloader device.
#include "driver/devicelib/isp/hid_function.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <mutex>

#include "driver/devicelib/clock.h"
#include "driver/devicelib/hid_lib.h"

namespace devicelib::isp {

namespace {

// Connects the programming layer to a HID device through whichever form SetHidApi stored last:
// Enumerate lists entries, and Open takes the path of one of them. The hidraw form hands calls
// straight to hidapi, while the layer form turns them into HIDLib reads and writes on a numeric
// handle and maps the result codes to hidapi's byte counts. HT_FindHidFirstDevice stores the
// opened device and its serial in two variables that the other HT_ calls share, so it has to come
// first. HT_FindHidNextDevice steps on from the stored serial, and HT_CloseDevice clears both.
std::string IspWideToUtf8(const wchar_t* text) {
  std::string out;
  if (!text) return out;
  for (; *text; ++text) {
    auto c = static_cast<uint32_t>(*text);
    // Surrogates and values above 0x10FFFF have no valid UTF-8 form, so U+FFFD takes their place.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Three-byte form: 0x20AC becomes 0xE2, 0x82, 0xAC. A shift binds tighter than |, so c >> 12
      // is taken first.
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// ---- libhidapi-hidraw ----

class IspHidrawDevice final : public HidDevice {
 public:
  // Takes ownership of d; the destructor closes it, so no one else may.
  explicit IspHidrawDevice(hid_device* d) : d_(d) {}
  ~IspHidrawDevice() override { hid_close(d_); }
  int GetFeatureReport(uint8_t* data, size_t len) override { return hid_get_feature_report(d_, data, len); }
  int SendFeatureReport(const uint8_t* data, size_t len) override { return hid_send_feature_report(d_, data, len); }
  int Write(const uint8_t* data, size_t len) override { return hid_write(d_, data, len); }
  // A time-out of 0 makes hidapi return at once, with 0 when no report waits, and leaves the
  // device's blocking mode alone.
  int ReadNonBlocking(uint8_t* data, size_t len) override { return hid_read_timeout(d_, data, len, 0); }
  std::string Error() override { return IspWideToUtf8(hid_error(d_)); }

 private:
  hid_device* d_;
};

class IspHidrawApi final : public HidApi {
 public:
  IspHidrawApi() : ok_(hid_init() == 0) {}
  ~IspHidrawApi() override {
    // hid_exit only answers a hid_init that succeeded; after a failed one, Enumerate and Open find
    // nothing.
    if (ok_) hid_exit();
  }
  std::vector<HidDeviceEntry> Enumerate(uint16_t vendorId, uint16_t productId) override {
    std::vector<HidDeviceEntry> out;
    if (!ok_) return out;
    hid_device_info* list = hid_enumerate(vendorId, productId);
    for (hid_device_info* d = list; d; d = d->next) {
      // The strings are copied because the list is freed below. A null path or serial becomes an
      // empty string.
      out.push_back({d->path ? d->path : "", d->vendor_id, d->product_id, IspWideToUtf8(d->serial_number)});
    }
    hid_free_enumeration(list);
    return out;
  }
  std::unique_ptr<HidDevice> Open(const std::string& path) override {
    if (!ok_) return nullptr;
    hid_device* d = hid_open_path(path.c_str());
    return d ? std::make_unique<IspHidrawDevice>(d) : nullptr;
  }

 private:
  bool ok_;
};

// ---- the device library's HID layer ----

class IspLayerDevice final : public HidDevice {
 public:
  IspLayerDevice(HIDLib& hid, uint32_t handle) : hid_(hid), handle_(handle) {}
  int GetFeatureReport(uint8_t* data, size_t len) override {
    return Done(hid_.Read(handle_, HRT_HIDFEATURE, data, static_cast<uint32_t>(len)), len);
  }
  int SendFeatureReport(const uint8_t* data, size_t len) override {
    // HIDLib::Write takes a non-const pointer, so it gets a copy and the caller's buffer stays
    // untouched.
    std::vector<uint8_t> copy(data, data + len);
    return Done(hid_.Write(handle_, HRT_HIDFEATURE, copy.data(), static_cast<uint32_t>(len)), len);
  }
  int Write(const uint8_t* data, size_t len) override {
    std::vector<uint8_t> copy(data, data + len);
    return Done(hid_.Write(handle_, HRT_HIDIO, copy.data(), static_cast<uint32_t>(len)), len);
  }
  int ReadNonBlocking(uint8_t* data, size_t len) override {
    return Done(hid_.Read(handle_, HRT_HIDIONOW, data, static_cast<uint32_t>(len)), len);
  }
  std::string Error() override { return error_; }

 private:
  // Turns a HIDLib result code into hidapi's convention: code 0 gives the requested length, any
  // other code gives -1 and leaves its text for Error(). That text stays until the next failure
  // replaces it.
  int Done(uint32_t code, size_t len) {
    if (code == 0) return static_cast<int>(len);
    char text[32];
    std::snprintf(text, sizeof text, "HID error 0x%08X", code);
    error_ = text;
    return -1;
  }
  HIDLib& hid_;
  uint32_t handle_;
  std::string error_;
};

class IspLayerApi final : public HidApi {
 public:
  explicit IspLayerApi(HIDLib& hid) : hid_(hid) {}
  std::vector<HidDeviceEntry> Enumerate(uint16_t vendorId, uint16_t productId) override {
    std::vector<HidDeviceEntry> out;
    std::vector<uint64_t> seen;
    DeviceInfo* list = hid_.GetDevices();
    for (DeviceInfo* d = list; d; d = d->next) {
      if ((vendorId && d->vid != vendorId) || (productId && d->pid != productId)) continue;
      auto rec = hid_.GetDeviceByHandle(d->handle);
      // GetDevices returned copies, so a record can be gone by the time it is looked up; such an
      // entry is left out.
      if (!rec) continue;
      // One entry per interface, as hidraw lists them; the layer has one record per usage pair.
      if (std::find(seen.begin(), seen.end(), rec->BackendId()) != seen.end()) continue;
      seen.push_back(rec->BackendId());
      // The handle is that of the interface's first matching usage pair. The backend path fills
      // the serial field, which is what the step to the next device compares.
      out.push_back({"handle:" + std::to_string(d->handle), static_cast<uint16_t>(d->vid),
                     static_cast<uint16_t>(d->pid), rec->Properties().path});
    }
    hid_.FreeDevices(list);
    return out;
  }
  std::unique_ptr<HidDevice> Open(const std::string& path) override {
    if (path.rfind("handle:", 0) != 0) return nullptr;
    // The number starts after the 7 characters of "handle:", so "handle:12" gives 12.
    const uint32_t handle = static_cast<uint32_t>(std::strtoul(path.c_str() + 7, nullptr, 10));
    // Only checks that the record exists; the new object keeps the number, not the record, and
    // does not hold the record alive.
    if (!hid_.GetDeviceByHandle(handle)) return nullptr;
    return std::make_unique<IspLayerDevice>(hid_, handle);
  }

 private:
  HIDLib& hid_;
};

// Covers only the pointer. GetHidApi hands out a shared copy, so a form that is replaced during a
// call lives until that call drops it.
std::mutex ispHidApiMutex;
std::shared_ptr<HidApi> ispHidApi;  // guarded by ispHidApiMutex

// The open bootloader device and its serial number; used under the firmware frame's lock.
std::unique_ptr<HidDevice> ispOpenDevice;
std::string ispOpenSerial;

}  // namespace

std::unique_ptr<HidApi> NewHidrawApi() { return std::make_unique<IspHidrawApi>(); }
std::unique_ptr<HidApi> NewHIDLayerApi(HIDLib& hid) { return std::make_unique<IspLayerApi>(hid); }

void SetHidApi(std::shared_ptr<HidApi> a) {
  std::lock_guard lock(ispHidApiMutex);
  ispHidApi = std::move(a);
}

std::shared_ptr<HidApi> GetHidApi() {
  std::lock_guard lock(ispHidApiMutex);
  return ispHidApi;
}

int hid_enumerateDevice(uint16_t vendorId, uint16_t productId) {
  auto a = GetHidApi();
  return a && !a->Enumerate(vendorId, productId).empty() ? 1 : 0;
}

std::unique_ptr<HidDevice> hid_open_next_device(uint16_t vendorId, uint16_t productId, const std::string& serial) {
  auto a = GetHidApi();
  if (!a || serial.empty()) return nullptr;
  const auto list = a->Enumerate(vendorId, productId);
  // Written as i + 1 < size because size() - 1 would wrap on an empty list. It also keeps list[i +
  // 1] in range, so the last device has no successor.
  for (size_t i = 0; i + 1 < list.size(); ++i) {
    if (list[i].serial != serial) continue;
    const HidDeviceEntry& next = list[i + 1];
    // With an id of 0 the list can mix products; the neighbour must have the same ids as the
    // matched entry, or the step fails.
    if (next.vendorId != list[i].vendorId || next.productId != list[i].productId) return nullptr;
    return a->Open(next.path);
  }
  return nullptr;
}

int HIDFunction::HT_EnumrateDevice(uint16_t vendorId, uint16_t productId) {
  return hid_enumerateDevice(vendorId, productId);
}

int HIDFunction::HT_FindHidFirstDevice(uint16_t vendorId, uint16_t productId, void*) {
  auto a = GetHidApi();
  const auto list = a ? a->Enumerate(vendorId, productId) : std::vector<HidDeviceEntry>{};
  // Without a form the list is empty, so a is not dereferenced when null.
  std::unique_ptr<HidDevice> d = list.empty() ? nullptr : a->Open(list.front().path);
  if (!d) {
    std::printf("unable to open device\n");
    std::fflush(stdout);
    return 0;
  }
  // Reached only after a successful open, so a failed search keeps the former device and serial.
  // The assignment closes the former device after the new one is open; ConnectToBootloader
  // therefore closes it beforehand.
  ispOpenDevice = std::move(d);
  ispOpenSerial = list.front().serial;
  return 1;
}

int HIDFunction::HT_FindHidNextDevice(uint16_t vendorId, uint16_t productId, void*) {
  auto d = hid_open_next_device(vendorId, productId, ispOpenSerial);
  if (!d) {
    std::printf("unable to open device\n");
    std::fflush(stdout);
    return 0;
  }
  // The serial of the device now open, for a following step.
  auto a = GetHidApi();
  const auto list = a->Enumerate(vendorId, productId);
  for (size_t i = 0; i + 1 < list.size(); ++i) {
    if (list[i].serial == ispOpenSerial) {
      ispOpenSerial = list[i + 1].serial;
      // The break matters because ispOpenSerial has just changed: with serials A, B, C and A open,
      // going on would match B next and end with C stored while B is open.
      break;
    }
  }
  ispOpenDevice = std::move(d);
  return 1;
}

int HIDFunction::HT_GetFeature(uint8_t* buf, size_t len) {
  // Selects report 0. The buffer needs len + 1 bytes, since the report id comes before the data.
  buf[0] = 0;
  if (!ispOpenDevice || ispOpenDevice->GetFeatureReport(buf, len + 1) < 0) {
    std::printf("Unable to get a feature report.\n");
    std::printf("%s\n", ispOpenDevice ? ispOpenDevice->Error().c_str() : "no device");
    std::fflush(stdout);
    return 0;
  }
  return 1;
}

int HIDFunction::HT_SetFeature(const uint8_t* buf, size_t len) {
  // Here len is the size of the whole buffer, byte 0 included, whereas HT_GetFeature adds one for
  // it.
  if (!ispOpenDevice || ispOpenDevice->SendFeatureReport(buf, len) < 0) {
    std::printf("Unable to send a feature report.\n");
    std::fflush(stdout);
    return 0;
  }
  return 1;
}

int HIDFunction::HT_WriteUSB(const uint8_t* buf, size_t len) {
  return ispOpenDevice && ispOpenDevice->Write(buf, len) >= 0 ? 1 : 0;
}

int HIDFunction::HT_ReadUSB(uint8_t* buf, size_t len) {
  while (ispOpenDevice) {
    const int n = ispOpenDevice->ReadNonBlocking(buf, len);
    if (n < 0) {
      std::printf("Unable to read()\n");
      std::fflush(stdout);
      break;
    }
    // Zero bytes means no report yet, so the loop waits 500 ms and asks again: a report that
    // arrives after 1.8 s is read on the fifth try, after four "waiting..." lines.
    if (n > 0) break;
    std::printf("waiting...\n");
    std::fflush(stdout);
    GetClock().SleepMs(500);
  }
  return 1;
}

void HIDFunction::HT_CloseDevice() {
  ispOpenDevice.reset();
  // With the serial empty, HT_FindHidNextDevice fails until HT_FindHidFirstDevice has opened a
  // device again.
  ispOpenSerial.clear();
}

bool HIDFunction::IsOpen() { return ispOpenDevice != nullptr; }

}  // namespace devicelib::isp
