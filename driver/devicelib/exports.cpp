// The exported C interface. Each export forwards to the DeviceLib singleton inside one guard that
// turns an escaping exception into a result code.
#include <cstddef>
#include <new>

#include "driver/devicelib/device_lib.h"
#include "driver/devicelib/kvedevice.h"

namespace {

template <class F>
uint32_t Guard(F&& body, uint32_t onException = HLER_ERROR) noexcept {
  try {
    return body();
  } catch (...) {
    return onException;
  }
}

devicelib::DeviceLib& Lib() { return devicelib::DeviceLib::Instance(); }

}  // namespace

extern "C" {

KVEDEVICE_API uint32_t DeviceLib_Initialize(void) {
  return Guard([] { return Lib().Initialize(); });
}

KVEDEVICE_API uint32_t DeviceLib_GetDevices(DeviceInfo** devices) {
  return Guard([&] { return Lib().GetDevices(devices); });
}

KVEDEVICE_API uint32_t DeviceLib_FreeDevices(DeviceInfo* devices) {
  return Guard([&] { return Lib().FreeDevices(devices); });
}

KVEDEVICE_API uint32_t DeviceLib_Read(uint32_t handle, uint32_t libraryType, uint8_t* packet, uint32_t length) {
  return Guard([&] { return Lib().Read(handle, libraryType, packet, length); });
}

KVEDEVICE_API uint32_t DeviceLib_Write(uint32_t handle, uint32_t libraryType, uint8_t* packet, uint32_t length) {
  return Guard([&] { return Lib().Write(handle, libraryType, packet, length); });
}

KVEDEVICE_API uint32_t DeviceLib_SendCommand(uint32_t handle, uint32_t libraryType, uint8_t* packet,
                                             uint32_t length) {
  return Guard([&] { return Lib().SendCommand(handle, libraryType, packet, length); });
}

KVEDEVICE_API uint32_t DeviceLib_SetCallback(uint32_t type, DeviceLibCallback fn) {
  return Guard([&] { return Lib().SetCallback(type, fn); });
}

KVEDEVICE_API uint32_t DeviceLib_ActivateCommandInterfaceEventCallback(void) {
  return Guard([] { return Lib().ActivateCommandInterfaceEventCallback(); });
}

KVEDEVICE_API uint32_t DeviceLib_SetKVERetCallbackForAvnera(DeviceLibKVERetCallback fn) {
  return Guard([&] { return Lib().SetKVERetCallback(fn); });
}

KVEDEVICE_API uint32_t DeviceLib_SetMMDeviceManagerCallback(uint32_t type, DeviceLibMMDeviceCallback fn) {
  return Guard([&] { return devicelib::DeviceLib_MMDeviceManager::Instance().SetCallback(type, fn); },
               DLEC_MMDEVICEINSTNULL);
}

KVEDEVICE_API uint32_t DeviceLib_MMDeviceManager_GetDevices(MMDeviceInfo** devices) {
  return Guard([&] { return devicelib::DeviceLib_MMDeviceManager::Instance().GetDevices(devices); },
               DLEC_MMDEVICEINSTNULL);
}

KVEDEVICE_API uint32_t DeviceLib_MMDeviceManager_FreeDevices(MMDeviceInfo* devices) {
  return Guard([&] { return devicelib::DeviceLib_MMDeviceManager::Instance().FreeDevices(devices); },
               DLEC_MMDEVICEINSTNULL);
}

}  // extern "C"

// The exported records' layout is fixed.
static_assert(offsetof(DeviceInfo, handle) == 512);
static_assert(offsetof(DeviceInfo, versionNumber) == 548);
static_assert(offsetof(DeviceInfo, next) == 552);
static_assert(sizeof(DeviceInfo) == 560);
static_assert(offsetof(MMDeviceInfo, mm_device_type) == 1024);
static_assert(offsetof(MMDeviceInfo, mm_device_hardwareid) == 1028);
static_assert(offsetof(MMDeviceInfo, mm_device_derived_vidpid) == 2052);
static_assert(offsetof(MMDeviceInfo, next) == 2056);
