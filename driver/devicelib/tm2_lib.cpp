// The TM2 controller library: the library-type-1 command switch, the per-handle Conexant objects,
// CAPE commands, firmware operations and their progress.
#include "driver/devicelib/tm2_lib.h"

#include <algorithm>
#include <vector>

#include "lib/base/utf8.h"
#include "driver/devicelib/clock.h"
#include "driver/devicelib/cnxt/cx20805.h"
#include "driver/devicelib/kve_cmd_lib.h"
#include "driver/devicelib/sequencer.h"

namespace devicelib {

namespace {

constexpr uint32_t kTM2LongestSleepMs = 59999;
constexpr uint32_t kTM2InterfacePathBytes = 256;

// Libraries listening for connection notices. The HID layer keeps one registration per function,
// so one helper serves them all; the lock is held while a notice is handed out, which keeps a
// library from going while it is being notified.
std::mutex tm2RegistryMutex;
std::vector<TM2Lib*> tm2Registry;

// The path as wide characters: UTF-8 decoded, so that the family's conversion back to UTF-8 gives
// the same bytes.
std::wstring TM2Widen(const std::string& path) {
  std::wstring out;
  for (std::string_view rest = path; !rest.empty();) {
    const base::utf8::Decoded d = base::utf8::DecodeRune(rest);
    out.push_back(static_cast<wchar_t>(d.rune));
    rest.remove_prefix(std::max<size_t>(d.size, 1));
  }
  return out;
}

uint32_t MapTM2FirmwareResult(uint32_t code) {
  if (code == 0) return DLEC_OK;
  return code == DLEC_DEVICENOTFOUND || code == DLEC_BADFILE ? code : DLEC_FWFLASHFAILED;
}

// The record the library makes its objects with: all zero but for the first word.
_HID_DEV_INFO TM2EmptyRecord() {
  _HID_DEV_INFO r{};
  r.tag = 0xFFFFFFFF;
  return r;
}

}  // namespace

TM2Lib* TM2Lib::Instance() {
  static TM2Lib lib(DeviceLib::Instance());
  return &lib;
}

TM2Lib::TM2Lib(DeviceLib& frame) : frame_(frame), hid_(frame.HID()) {
  {
    std::lock_guard lock(tm2RegistryMutex);
    tm2Registry.push_back(this);
  }
  // Registration replays the known devices as connected, which this library ignores.
  if (hid_) hid_->RegisterConnectionCallback(&DeviceConnectionCallbackHelper);
}

TM2Lib::~TM2Lib() {
  bool last = true;
  {
    std::lock_guard lock(tm2RegistryMutex);
    std::erase(tm2Registry, this);
    for (TM2Lib* other : tm2Registry) last = last && other->hid_ != hid_;
  }
  if (hid_ && last) hid_->UnregisterConnectionCallback(&DeviceConnectionCallbackHelper);
  std::lock_guard lock(mutex_);
  devices_.clear();
}

uint32_t TM2Lib::HandleChunk(uint32_t handle, DeviceChunk& chunk) { return HandleTM2Cmd(this, handle, chunk); }

void TM2Lib::DeviceConnectionCallbackHelper(DeviceInfo* info, void* data) {
  std::lock_guard lock(tm2RegistryMutex);
  for (TM2Lib* lib : tm2Registry) lib->DeviceConnectionCallback(info, static_cast<const uint32_t*>(data));
}

void TM2Lib::DeviceConnectionCallback(const DeviceInfo* info, const uint32_t* connected) {
  if (!info || !connected || *connected != 0 || info->vid != kMakerVendorId) return;
  std::lock_guard lock(mutex_);
  devices_.erase(info->handle);
}

ICxAudioHidDev* TM2Lib::ObjectFor(uint32_t handle) {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(handle);
  return it == devices_.end() ? nullptr : it->second.get();
}

size_t TM2Lib::ObjectCount() {
  std::lock_guard lock(mutex_);
  return devices_.size();
}

uint32_t TM2Lib::SendCommand(uint32_t handle, uint8_t* payload, uint32_t length) {
  if (!payload || length < kTM2CapePayloadBytes) return DLEC_INVALIDARG;
  std::lock_guard lock(mutex_);
  Object& object = devices_[handle];
  if (!object) {
    const _HID_DEV_INFO record = TM2EmptyRecord();
    object.reset(new CxAudioHidDev20805(hid_, handle, CXHID_DEVTYPE_CX20805, 0, &record));
  }
  // A firmware operation may have left a chip of another family here, which takes no CAPE command.
  auto* cape = static_cast<ICxAudioHidDevSendCmd*>(object->QueryInterface("ICxAudioHidDevSendCmd"));
  if (!cape) return kTM2CommandFailed;
  CAPE_FW_FULL_COMMAND command{};
  CapeFromBytes(payload + 2, command);
  const uint32_t r = cape->SendCommand(&command, &command, nullptr);
  CapeToBytes(command, payload + 2);
  cape->Release();
  return r == kCxOk ? DLEC_OK : kTM2CommandFailed;
}

uint32_t TM2Lib::FlashFirmware(uint32_t handle, const std::string& path, const FirmwareProgress& progress,
                               uint32_t type) {
  if (type < 1 || type > 3) return kTM2BadFirmwareType;
  return PerformFirmwareOperation(handle, 2 * type - 2, path, progress);
}

uint32_t TM2Lib::VerifyFirmware(uint32_t handle, const std::string& path, const FirmwareProgress& progress,
                                uint32_t type) {
  if (type < 1 || type > 3) return kTM2BadFirmwareType;
  return PerformFirmwareOperation(handle, 2 * type - 1, path, progress);
}

uint32_t TM2Lib::PerformFirmwareOperation(uint32_t handle, uint32_t operation, const std::string& path,
                                          const FirmwareProgress& progress) {
  std::lock_guard lock(mutex_);
  devices_.erase(handle);
  const std::wstring wide = TM2Widen(path);
  progress_ = progress;
  const _HID_DEV_INFO record = TM2EmptyRecord();
  Object object;
  switch (operation) {
    case FWOP_CX20805_FLASH:
    case FWOP_CX20805_VERIFY:
      object.reset(new CxAudioHidDev20805(hid_, handle, CXHID_DEVTYPE_CX20805, 0, &record));
      break;
    case FWOP_CX2077X_FLASH:
    case FWOP_CX2077X_VERIFY:
      object.reset(new CxAudioHidDev2077x(hid_, handle, CXHID_DEVTYPE_CX2077X, 0, &record));
      break;
    case FWOP_CX2089X_FLASH:
    case FWOP_CX2089X_VERIFY:
      object.reset(new CxAudioHidDev2089x(hid_, handle, CXHID_DEVTYPE_CX2089X, 0, &record));
      break;
    default: return DLEC_OK;
  }
  ICxAudioHidDev* chip = object.get();
  devices_[handle] = std::move(object);
  const uint32_t mode = operation % 2 == 0 ? 1 : 2;  // 1 programs, 2 verifies

  if (operation <= FWOP_CX20805_VERIFY) {
    chip->SetPatchCallbackRoutine(this, &TM2EepromPatchCallback);
    _MEMOP_FEEDBACK feedback{};
    feedback.size = kCxFeedbackSize;
    return chip->EepromPatch(mode, wide.c_str(), &feedback) == kCxOk ? DLEC_OK : DLEC_FWFLASHFAILED;
  }
  chip->SetPatchCallbackRoutine(this, &TW2EepromPatchCallback);
  __S37_FILE summary{};
  summary.size = sizeof summary;
  if (chip->MemoryPatchCheckFile(wide.c_str(), &summary) != kCxOk) return DLEC_FWFLASHFAILED;
  s37Total_ = summary.dataBytes;
  return chip->EepromPatch(mode, wide.c_str(), nullptr) == kCxOk ? DLEC_OK : DLEC_FWFLASHFAILED;
}

int TM2Lib::TM2EepromPatchCallback(void* context, uint32_t done, _MEMOP_FEEDBACK* feedback) {
  if (auto* lib = static_cast<TM2Lib*>(context)) lib->NotifyFirmwareCallback(done, feedback);
  return 0;
}

int TM2Lib::TW2EepromPatchCallback(void* context, uint32_t done, _MEMOP_FEEDBACK*) {
  if (auto* lib = static_cast<TM2Lib*>(context)) lib->NotifyFirmwareCallback(done, nullptr);
  return 0;
}

void TM2Lib::NotifyFirmwareCallback(uint32_t done, const _MEMOP_FEEDBACK* feedback) {
  const uint32_t total = feedback ? feedback->total : s37Total_;
  if (total == 0 || !progress_) return;
  progress_(static_cast<uint32_t>(uint64_t{done} * 100 / total));
}

// ---- the command switch ----

uint32_t HandleTM2Cmd(TM2Lib* lib, uint32_t handle, DeviceChunk& chunk) {
  if (!lib) return DLEC_TM2INSTNULL;
  DeviceLib& frame = lib->Frame();
  DeviceInfo* device = frame.FindDeviceByHandle(handle);
  if (!device) return DLEC_DEVICENOTFOUND;
  FreeDeviceInfoList(device);
  const uint32_t id = chunk.commandId & ~DEVICELIB_READ_BIT;
  const bool verify = chunk.commandId & DEVICELIB_READ_BIT;
  // Firmware commands run in the frame, which stops the device's sequences itself.
  if (id != 1 && id != 2 && id != 3 && id != 5) Sequencer::Instance().StopDevice(handle);
  uint8_t* p = chunk.payload;
  const uint32_t length = chunk.payloadLength;

  auto flash = [&](uint32_t target, const std::string& path, uint32_t type) {
    return RunFirmwareFrame(
        frame, handle,
        [&](const FirmwareProgress& progress) {
          return verify ? lib->VerifyFirmware(target, path, progress, type)
                        : lib->FlashFirmware(target, path, progress, type);
        },
        MapTM2FirmwareResult);
  };

  switch (id) {
    case 0: {
      // The CAPE command is read and written back at fixed offsets.
      if (!p || length < kTM2CapePayloadBytes) return DLEC_INVALIDARG;
      DeviceInfo* again = frame.FindDeviceByHandle(handle);
      if (!again) return DLEC_DEVICENOTFOUND;
      FreeDeviceInfoList(again);
      return lib->SendCommand(handle, p, length);
    }
    case 1:
    case 2:
    case 3:
      return flash(handle, ReadFirmwarePath({p, p ? length : 0}), id);
    case 4: {
      if (!p || length < 4) return DLEC_INVALIDARG;
      const uint32_t ms = LoadU32(p);
      if (ms > kTM2LongestSleepMs) return DLEC_INVALIDARG;
      if (ms) GetClock().SleepMs(ms);
      return DLEC_OK;
    }
    case 5: {
      if (!p || length < kTM2InterfacePayloadBytes) return DLEC_INVALIDARG;
      const uint32_t vid = LoadU32(p), pid = LoadU32(p + 4), usage = LoadU32(p + 8), usagePage = LoadU32(p + 12);
      DeviceInfo* list = nullptr;
      (void)frame.GetDevices(&list);
      uint32_t target = 0;
      for (DeviceInfo* d = list; d; d = d->next) {
        if (d->vid == vid && d->pid == pid && d->usage == usage && d->usagePage == usagePage) {
          target = d->handle;
          break;
        }
      }
      (void)frame.FreeDevices(list);
      if (target == 0) return DLEC_DEVICENOTFOUND;
      if (HIDLibBase* hid = frame.HID()) {
        const DeviceConfig config{3, 3, 500};
        (void)hid->ConfigureDevice(target, &config);
      }
      return flash(target, ReadFirmwarePath({p + 16, kTM2InterfacePathBytes}), 1);
    }
    default: return DLEC_OK;
  }
}

}  // namespace devicelib
