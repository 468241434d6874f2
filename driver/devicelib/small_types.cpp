// The small library types: 4 (DTS Headphone:X switch, a stub on this platform), 6 (the audio
// device that belongs to a USB device), 7 (PS2 attach, not supported here) and the audio-device
// manager, which lists no endpoints here.
#include <cstring>

#include "driver/devicelib/clock.h"
#include "driver/devicelib/device_lib.h"

namespace devicelib {

namespace {

constexpr uint32_t kMaxSmallPauseMs = 59999;
constexpr uint32_t kQueryPayload = 140;
constexpr uint32_t kQueryDevice = 0x80000001;

class DTSHPXHeadsetBase {
 public:
  DTSHPXHeadsetBase(uint16_t vendorId, uint16_t productId) : vendorId_(vendorId), productId_(productId) {}
  virtual ~DTSHPXHeadsetBase() = default;

 protected:
  uint16_t vendorId_;
  uint16_t productId_;
};

// The headset's processing switch; nothing to switch on this platform.
class DTSHPXHeadset final : public DTSHPXHeadsetBase {
 public:
  using DTSHPXHeadsetBase::DTSHPXHeadsetBase;
  uint32_t GetEnable(bool* enabled) {
    if (enabled) *enabled = false;
    return 0;
  }
  uint32_t SetEnable(bool) { return 0; }
  uint32_t GetMode(uint32_t* mode) {
    if (mode) *mode = 0;
    return 0;
  }
  uint32_t SetMode(uint32_t) { return 0; }
};

}  // namespace

const AudioService* MatchAudioService(const std::vector<AudioService>& services, uint16_t vendorId,
                                      uint16_t productId, uint32_t direction, std::string_view name) {
  for (const auto& s : services) {
    if (s.vendorId != vendorId || s.productId != productId) continue;
    const bool fits = ((direction == MMDEVICE_CAPTURE || direction == MMDEVICE_ALL) && s.hasInput) ||
                      ((direction == MMDEVICE_RENDER || direction == MMDEVICE_ALL) && s.hasOutput);
    if (!fits) continue;
    if (!name.empty() && s.description.find(name) == std::string::npos) continue;
    return &s;
  }
  return nullptr;
}

uint32_t DeviceLib::HandleCnxtDTSHPXCmd(uint32_t handle, DeviceChunk& chunk) {
  DeviceInfo* device = FindDeviceByHandle(handle);
  if (!device) return DLEC_DEVICENOTFOUND;
  DTSHPXHeadset headset(static_cast<uint16_t>(device->vid), static_cast<uint16_t>(device->pid));
  FreeDeviceInfoList(device);
  switch (chunk.commandId) {
    case 0:
      if (chunk.payloadLength < 1) return DLEC_BADSIZE;
      return headset.SetEnable(chunk.payload[0] != 0);
    case 1:
      if (chunk.payloadLength < 1) return DLEC_BADSIZE;
      return headset.SetMode(chunk.payload[0]);
    case 2: {
      if (chunk.payloadLength < 4) return DLEC_BADSIZE;
      const uint32_t ms = LoadU32(chunk.payload);
      if (ms > kMaxSmallPauseMs) return DLEC_INVALIDARG;
      if (ms > 0) GetClock().SleepMs(ms);
      return DLEC_OK;
    }
    default:
      return DLEC_INVALIDARG;
  }
}

uint32_t DeviceLib::HandleMMDeviceCmd(DeviceChunk& chunk) {
  switch (chunk.commandId) {
    case 0: {
      // Unlike the HID pause, an unusable value is ignored.
      if (chunk.payloadLength < 4) return DLEC_OK;
      const uint32_t ms = LoadU32(chunk.payload);
      if (ms >= 1 && ms <= kMaxSmallPauseMs) GetClock().SleepMs(ms);
      return DLEC_OK;
    }
    case kQueryDevice: {
      if (chunk.payloadLength != kQueryPayload) return DLEC_BADSIZE;
      const uint8_t* p = chunk.payload;
      const auto vendorId = static_cast<uint16_t>(LoadU32(p));
      const auto productId = static_cast<uint16_t>(LoadU32(p + 4));
      const uint32_t direction = LoadU32(p + 8);
      const char* nameStart = reinterpret_cast<const char*>(p + 12);
      const std::string_view name(nameStart, strnlen(nameStart, kQueryPayload - 12));
      std::string description;
      const uint32_t r = GetAudioDeviceUuid(vendorId, productId, direction, std::string(name), description);
      if (r == DLEC_OK) {
        std::memset(chunk.payload, 0, kQueryPayload);
        std::memcpy(chunk.payload, description.data(), std::min<size_t>(description.size(), kQueryPayload - 1));
      }
      return r;
    }
    default:
      return DLEC_INVALIDARG;
  }
}

uint32_t DeviceLib::GetAudioDeviceUuid(uint16_t vendorId, uint16_t productId, uint32_t direction,
                                       std::string_view name, std::string& description) {
  std::function<base::Result<std::vector<AudioService>>()> source;
  {
    std::lock_guard lock(audioMutex_);
    source = audioServices_;
  }
  std::vector<AudioService> services;
  if (source) {
    auto listed = source();
    if (!listed) return DLEC_MMENUMERATIONFAILED;
    services = std::move(*listed);
  }
  const AudioService* match = MatchAudioService(services, vendorId, productId, direction, name);
  if (!match) return DLEC_DEVICENOTFOUND;
  description = match->description;
  return DLEC_OK;
}

PS2Lib& PS2Lib::Instance() {
  static PS2Lib lib;
  return lib;
}

uint32_t PS2Lib::AttachDevice(const uint8_t*, uint32_t) { return DLEC_NOTSUPPORTED; }

DeviceLib_MMDeviceManager& DeviceLib_MMDeviceManager::Instance() {
  static DeviceLib_MMDeviceManager manager;
  return manager;
}

uint32_t DeviceLib_MMDeviceManager::GetDevices(MMDeviceInfo**) { return DLEC_NOTSUPPORTED; }

// No list is ever handed out here, so there is nothing of ours to free.
uint32_t DeviceLib_MMDeviceManager::FreeDevices(MMDeviceInfo*) { return DLEC_OK; }

uint32_t DeviceLib_MMDeviceManager::SetCallback(uint32_t, DeviceLibMMDeviceCallback) { return DLEC_OK; }

}  // namespace devicelib
