// The small library types: 4 (DTS Headphone:X switch, a stub on this platform), 6 (the audio
// device that belongs to a USB device), 7 (PS2 attach, not supported here) and the audio-device
// manager, both over the sound server's endpoints (platform/audio).
#include <cstdlib>
#include <cstring>

#include "lib/base/log.h"
#include "platform/hid/backend.h"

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
      if (r != DLEC_OK) return r;
      // Sources leave out what does not fit; an answer is never cut.
      if (description.size() > kQueryPayload - 1) return DLEC_DEVICENOTFOUND;
      std::memset(chunk.payload, 0, kQueryPayload);
      std::memcpy(chunk.payload, description.data(), description.size());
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
  description = match->id;
  return DLEC_OK;
}

std::vector<AudioService> AudioServicesOf(platform::audio::Connection& connection) {
  std::vector<AudioService> out;
  for (const auto& e : connection.Endpoints()) {
    if (e.id.size() > kQueryPayload - 1) {
      base::LogDebug("DeviceLib: audio endpoint %s left out of the query: its id is longer than %d bytes", e.id,
                     kQueryPayload - 1);
      continue;
    }
    AudioService s;
    s.description = e.friendlyName;
    s.vendorId = static_cast<int32_t>(e.derivedVidPid >> 16);
    s.productId = static_cast<int32_t>(e.derivedVidPid & 0xFFFF);
    s.hasOutput = e.direction == platform::audio::Direction::kRender;
    s.hasInput = e.direction == platform::audio::Direction::kCapture;
    s.id = e.id;
    out.push_back(std::move(s));
  }
  return out;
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

DeviceLib_MMDeviceManager::~DeviceLib_MMDeviceManager() { Bind(nullptr); }

void DeviceLib_MMDeviceManager::Bind(platform::audio::Connection* source) {
  platform::audio::Connection* old = nullptr;
  int drop = 0;
  {
    std::lock_guard lock(mu_);
    old = source_;
    drop = subscription_;
    subscription_ = 0;
    callback_ = nullptr;
    source_ = source;
  }
  if (old && drop > 0) old->Unsubscribe(drop);
}

platform::audio::Connection& DeviceLib_MMDeviceManager::Source() {
  if (!source_) source_ = &platform::audio::System();
  return *source_;
}

namespace {

// Packs `text` into a UTF-16 field of `units` units; false when it does not fit.
bool PackUtf16(const std::string& text, uint16_t* field, size_t units) {
  const std::u16string wide = platform::hid::Utf8ToUtf16(text);
  if (wide.size() > units) return false;
  std::copy(wide.begin(), wide.end(), field);
  return true;
}

constexpr size_t kIdUnits = 128;
constexpr size_t kNameUnits = 128;
constexpr size_t kHardwareIdUnits = 256;

}  // namespace

uint32_t DeviceLib_MMDeviceManager::GetDevices(MMDeviceInfo** devices) {
  if (!devices) return DLEC_INVALIDARG;
  platform::audio::Connection* source = nullptr;
  {
    std::lock_guard lock(mu_);
    source = &Source();
  }
  const std::vector<platform::audio::Endpoint> endpoints = source->Endpoints();
  MMDeviceInfo* head = nullptr;
  MMDeviceInfo** tail = &head;
  for (const auto& e : endpoints) {
    auto* info = static_cast<MMDeviceInfo*>(std::calloc(1, sizeof(MMDeviceInfo)));
    if (!info) break;
    if (!PackUtf16(e.id, info->mm_device_id, kIdUnits) ||
        !PackUtf16(e.friendlyName, info->mm_device_friendly_name, kNameUnits) ||
        !PackUtf16(e.hardwareId, info->mm_device_hardwareid, kHardwareIdUnits)) {
      base::LogDebug("DeviceLib: audio endpoint %s left out: its id, name or hardware id does not fit its field", e.id);
      std::free(info);
      continue;
    }
    info->mm_device_type = e.direction == platform::audio::Direction::kRender ? 0 : 1;
    info->mm_device_is_default = e.isDefault ? 1 : 0;
    info->mm_device_is_default_communication = e.isDefaultCommunication ? 1 : 0;
    info->mm_device_derived_vidpid = e.derivedVidPid;
    *tail = info;
    tail = &info->next;
  }
  *devices = head;
  return DLEC_OK;
}

uint32_t DeviceLib_MMDeviceManager::FreeDevices(MMDeviceInfo* devices) {
  while (devices) {
    MMDeviceInfo* next = devices->next;
    std::free(devices);
    devices = next;
  }
  return DLEC_OK;
}

// The audio layer's lock is never taken under mu_: a notice holds the layer's lock and then takes mu_.
uint32_t DeviceLib_MMDeviceManager::SetCallback(uint32_t, DeviceLibMMDeviceCallback fn) {
  platform::audio::Connection* source = nullptr;
  int drop = 0;
  bool subscribe = false;
  {
    std::lock_guard lock(mu_);
    callback_ = fn;
    source = &Source();
    if (fn && subscription_ == 0) {
      subscribe = true;
      subscription_ = -1;  // being made
    } else if (!fn && subscription_ > 0) {
      drop = subscription_;
      subscription_ = 0;
    }
  }
  if (drop != 0) source->Unsubscribe(drop);
  if (!subscribe) return DLEC_OK;
  const int id = source->Subscribe([this] {
    DeviceLibMMDeviceCallback call = nullptr;
    {
      std::lock_guard inner(mu_);
      call = callback_;
    }
    if (call) call(nullptr);
  });
  std::lock_guard lock(mu_);
  subscription_ = id;
  return DLEC_OK;
}

}  // namespace devicelib
