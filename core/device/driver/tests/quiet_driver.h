// A driver for tests that does nothing and answers every call with an empty result: a test
// derives from it and overrides only the calls it looks at.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/device/driver/driver.h"

namespace core::device::driver::testing {

class QuietDriver : public Driver {
 public:
  std::uint32_t ActivateCommandInterfaceListener() override { return 0; }
  void FetchMultimediaDevicesFromDeviceLib() override {}
  CachedMultimediaDevices GetCachedMultimediaDevices() override { return {}; }
  DeviceList GetDevices() override { return {}; }
  std::uint32_t Initialize() override { return 0; }
  PacketResult Read(std::uint32_t, std::uint32_t, const std::vector<std::uint8_t>&) override { return {}; }
  void RegisterMultimediaDeviceRefreshCallback(std::function<void()>) override {}
  std::uint32_t RestoreDriverDefaults() override { return 0; }
  PacketResult SendCommand(std::uint32_t, std::uint32_t, const std::vector<std::uint8_t>&) override { return {}; }
  std::uint32_t SetCommandInterfaceListener() override { return 0; }
  void SetEventListener(std::shared_ptr<EventListener>) override {}
  std::uint32_t Write(std::uint32_t, std::uint32_t, const std::vector<std::uint8_t>&) override { return 0; }
};

}  // namespace core::device::driver::testing
