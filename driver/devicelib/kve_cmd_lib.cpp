// Library type 2: the command switch, the driver client and the command-binding listener.
#include "driver/devicelib/kve_cmd_lib.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "driver/devicelib/clock.h"
#include "driver/devicelib/isp/isp_lib.h"
#include "driver/devicelib/kve_flash_generic.h"
#include "driver/kext/driver_host.h"

namespace devicelib {

namespace uc = ::platform::userclient;

namespace {

constexpr uint32_t kKVEMaxSleepMs = 60000;  // this and above: refused

// Record sizes of the flash payloads: identities, then the 256-byte path field.
constexpr uint32_t kKVFWUpdateInfoBytes = 8 + kKVEFirmwarePathBytes;
constexpr uint32_t kKVFWUpdateInfoWithModeBytes = 9 + kKVEFirmwarePathBytes;
constexpr uint32_t kKVFWUpdateExtendedInfoBytes = 56 + kKVEFirmwarePathBytes;
constexpr uint32_t kKVFWUpdateInfoSprigBytes = 10 + kKVEFirmwarePathBytes;
constexpr uint32_t kKVFWUpdateInfoSprigWithModeBytes = 15 + kKVEFirmwarePathBytes;
constexpr uint32_t kKVFWUpdateInfoSprigFeatureBytes = 17 + kKVEFirmwarePathBytes;
constexpr uint32_t kKVFWUpdateHalvernVeltraQuorlBytes = 19 + kKVEFirmwarePathBytes;
constexpr uint32_t kKVFWUpdateBatchSprigBytes = 574;  // four 132-byte file records, then four codes

// Libraries that live, oldest first: the driver's notices reach the newest.
std::mutex kveLiveMutex;
std::vector<KVECmdLib*> kveLive;  // guarded by kveLiveMutex

std::mutex kveProcessMutex;
KVECmdLib* kveProcessLib = nullptr;  // guarded by kveProcessMutex

// float to u32, truncating toward zero; out-of-range values saturate instead of being undefined.
uint32_t KVETruncU32(float x) {
  if (!(x > 0.0f)) return 0;
  if (x >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(x);
}

}  // namespace

std::string ReadFirmwarePath(std::span<const uint8_t> field) {
  const size_t n = std::min<size_t>(field.size(), kKVEFirmwarePathBytes);
  size_t len = 0;
  while (len < n && field[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(field.data()), len);
}

std::array<uint32_t, 12> CalculateMouseAccel(uint32_t base, uint32_t curve, uint8_t level) {
  std::array<uint32_t, 12> out{};
  const float a = static_cast<float>(base);
  const float b = static_cast<float>(curve);
  const float l = static_cast<float>(level);
  out[1] = KVETruncU32(a * l / 10.0f);
  for (size_t i = 0; i < 10; ++i) out[2 + i] = 2000000;
  if (level != 0) {
    out[0] = 1;
    for (size_t i = 0; i < 10; ++i) out[2 + i] = KVETruncU32(static_cast<float>(i + 1) * (b / 10.0f) * 1000.0f);
  }
  return out;
}

std::array<uint32_t, 12> CalculateMouseDecel(uint32_t base, uint32_t curve, uint8_t level) {
  std::array<uint32_t, 12> out{};
  const float a = static_cast<float>(base);
  const float b = static_cast<float>(curve);
  const float l = static_cast<float>(level);
  out[1] = KVETruncU32(a * l / 10.0f);
  if (level != 0) {
    out[0] = 1;
    const float d = b * l * 0.1f;
    for (size_t i = 0; i < 10; ++i) {
      const float root = std::sqrt(1.0f + static_cast<float>(i) * -0.1f);
      out[2 + i] = KVETruncU32((1.0f - root) * d * 1000.0f);
    }
  }
  return out;
}

// ---- KVECmdLibBase ----

KVECmdLibBase::KVECmdLibBase(DeviceLib& frame) : frame_(frame) {}
KVECmdLibBase::~KVECmdLibBase() = default;

void KVECmdLibBase::SetKVECommandCallback(DeviceLibCallback fn) { commandCallback_ = fn; }

void KVECmdLibBase::SetPointerSettings(std::shared_ptr<::platform::pointer::PointerSettings> pointer) {
  std::lock_guard lock(pointerMutex_);
  pointer_ = std::move(pointer);
}

namespace {

// A failed call of the pointer layer as the switch answers it; the reason goes to the log unless
// there simply is no service (the layer noted that once).
uint32_t PointerFailure(const base::Error& err) {
  if (err.Is(::platform::pointer::ErrNoPointerService)) return DLEC_NOTSUPPORTED;
  std::fprintf(stderr, "DeviceLib: pointer: %s\n", err.Text().c_str());
  return HLER_ERROR;
}

}  // namespace

uint32_t KVECmdLibBase::SetWindowsCPIValue(uint32_t, const uint8_t* payload) {
  std::shared_ptr<::platform::pointer::PointerSettings> pointer;
  {
    std::lock_guard lock(pointerMutex_);
    pointer = pointer_;
  }
  if (!pointer || payload == nullptr) return DLEC_NOTSUPPORTED;
  if (auto st = pointer->Set({payload[0], payload[4]}); !st) return PointerFailure(st.error());
  return DLEC_OK;
}

uint32_t KVECmdLibBase::GetWindowsCPIValue(uint32_t, uint8_t* payload) {
  std::shared_ptr<::platform::pointer::PointerSettings> pointer;
  {
    std::lock_guard lock(pointerMutex_);
    pointer = pointer_;
  }
  if (!pointer || payload == nullptr) return DLEC_NOTSUPPORTED;
  auto values = pointer->Get();
  if (!values) return PointerFailure(values.error());
  StoreU32(payload, static_cast<uint32_t>(values->speed));
  StoreU32(payload + 4, static_cast<uint32_t>(values->acceleration));
  return DLEC_OK;
}

void KVECmdLibBase::NotifyKVECommandCallback(const _CMD_BINDING_INFO* info) {
  DeviceLibCallback fn = commandCallback_.load();
  if (!fn || !info) return;
  DeviceInfo* list = nullptr;
  frame_.GetDevices(&list);
  DeviceInfo* device = nullptr;
  for (DeviceInfo* d = list; d; d = d->next) {
    if (d->pid == info->productId) {
      device = d;
      break;
    }
  }
  uint32_t commandId = info->commandId;
  CallSafely(fn, device, &commandId);
  frame_.FreeDevices(list);
}

void KVECmdLibBase::Progress(uint32_t percent) const {
  if (progress_) progress_(percent);
}

uint32_t KVECmdLibBase::HandleChunk(uint32_t handle, DeviceChunk& chunk) { return HandleKVECmd(*this, handle, chunk); }

// ---- KVECmdLib ----

KVECmdLib* KVECmdLib::Instance() {
  std::lock_guard lock(kveProcessMutex);
  if (!kveProcessLib) kveProcessLib = new KVECmdLib(DeviceLib::Instance());
  return kveProcessLib;
}

uint32_t KVECmdLib::Shutdown() {
  KVECmdLib* lib = nullptr;
  {
    std::lock_guard lock(kveProcessMutex);
    lib = std::exchange(kveProcessLib, nullptr);
  }
  delete lib;
  return 0;
}

KVECmdLib::KVECmdLib(DeviceLib& frame) : KVECmdLibBase(frame) {
  std::lock_guard lock(kveLiveMutex);
  kveLive.push_back(this);
}

KVECmdLib::~KVECmdLib() {
  // Out of the table first (waiting for a notice in progress), then the listener is joined.
  {
    std::lock_guard lock(kveLiveMutex);
    std::erase(kveLive, this);
  }
  std::lock_guard lock(listenerMutex_);
  port_.reset();
}

uint32_t KVECmdLib::InitializeKveCommandBindingListener() {
  std::lock_guard lock(listenerMutex_);
  if (!port_) port_ = std::make_unique<uc::NotificationPort>();
  return 0;
}

bool KVECmdLib::ProductIdOf(uint32_t handle, uint32_t* productId) {
  *productId = 0;
  if (handle == 0) return true;
  DeviceInfo* device = Frame().FindDeviceByHandle(handle);
  if (!device) return false;
  *productId = device->pid;
  FreeDeviceInfoList(device);
  return true;
}

namespace {
uc::Matching KVEDriverMatching(uint32_t productId) {
  uc::Matching matching = uc::ServiceMatching(driver::kext::kDriverServiceClass);
  if (productId != 0) matching.properties[driver::kext::kProductIDProperty] = productId;
  return matching;
}
}  // namespace

uint32_t KVECmdLib::CallDriverMethod(uint32_t handle, uint32_t selector, const uint32_t* scalars, uint32_t count,
                                     const uint8_t* structure, uint32_t size) {
  return CallDriverMethod(handle, selector, scalars, count, structure, size, nullptr, nullptr, nullptr, nullptr, false);
}

uint32_t KVECmdLib::CallDriverMethod(uint32_t handle, uint32_t selector, const uint32_t* scalars, uint32_t count,
                                     const uint8_t* structure, uint32_t size, uint64_t* outScalars,
                                     uint32_t* outCount, uint8_t* outStructure, uint32_t* outSize, bool firstOnly) {
  uint32_t productId = 0;
  if (!ProductIdOf(handle, &productId)) return kKVEOpenFailed;
  std::vector<uint64_t> wide;
  if (scalars) wide.assign(scalars, scalars + count);
  const std::span<const uint8_t> input(structure, structure ? size : 0);
  const std::span<uint64_t> scalarOut(outScalars, outScalars && outCount ? *outCount : 0);
  const std::span<uint8_t> structureOut(outStructure, outStructure && outSize ? *outSize : 0);
  for (const uc::ServiceHandle& service : uc::MatchingServices(KVEDriverMatching(productId))) {
    uc::ConnectionHandle connection;
    if (uc::ServiceOpen(service, 0, &connection) != uc::kIOReturnSuccess) return kKVEDriverCallFailed;
    if (!connection) continue;
    const auto r = uc::ConnectCallMethod(connection, selector, wide, input, scalarOut, structureOut);
    uc::ServiceClose(connection);
    if (r != uc::kIOReturnSuccess) return kKVEDriverCallFailed;
    if (firstOnly) return 0;
  }
  return 0;
}

uint32_t KVECmdLib::SetCommandBindingCallbackForDevice(uint32_t handle) {
  uint32_t productId = 0;
  if (!ProductIdOf(handle, &productId)) return kKVEOpenFailed;
  const uint64_t reference[3] = {0, reinterpret_cast<uint64_t>(&KVECmdLib::CommandBindingCallback), productId};
  // The listener's port stays while the drivers are armed with it (the lock keeps it).
  std::lock_guard lock(listenerMutex_);
  for (const uc::ServiceHandle& service : uc::MatchingServices(KVEDriverMatching(productId))) {
    uc::ConnectionHandle connection;
    if (uc::ServiceOpen(service, 0, &connection) != uc::kIOReturnSuccess) return kKVEDriverCallFailed;
    if (!connection) continue;
    // Without a listener (Initialize not called) there is no port to be told on.
    const auto r = port_ ? uc::ConnectCallAsyncMethod(connection, 11, *port_, reference, {}, {})
                         : uc::kIOReturnNotReady;
    uc::ServiceClose(connection);
    if (r != uc::kIOReturnSuccess) return kKVEDriverCallFailed;
  }
  return 0;
}

void KVECmdLib::CommandBindingCallback(void* context, ::platform::hid_event::IOReturn, const uint64_t* args,
                                       uint32_t numArgs) {
  _CMD_BINDING_INFO info{static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context)),
                         numArgs > 0 && args ? static_cast<uint32_t>(args[0]) : 0u};
  std::lock_guard lock(kveLiveMutex);
  if (!kveLive.empty()) kveLive.back()->NotifyKVECommandCallback(&info);
}

uint32_t KVECmdLib::AddMacro(uint32_t handle, const uint8_t* macro) {
  if (!macro) return kKVEBadData;
  return CallDriverMethod(handle, 1, nullptr, 0, macro, kKVEMacroBytes);
}

uint32_t KVECmdLib::ClearMacros(uint32_t handle) { return CallDriverMethod(handle, 2, nullptr, 0, nullptr, 0); }

uint32_t KVECmdLib::PlayMacro(uint32_t handle, const uint8_t* macro) {
  if (!macro) return kKVEBadData;
  return CallDriverMethod(handle, 13, nullptr, 0, macro, kKVEMacroBytes, nullptr, nullptr, nullptr, nullptr, true);
}

uint32_t KVECmdLib::AddKVECommand(uint32_t handle, const uint8_t* binding) {
  if (!binding) return kKVEBadData;
  // A one-step macro: the binding's trigger, then a command step (kind 6) carrying the command id.
  std::array<uint8_t, kKVEMacroBytes> macro{};
  std::memcpy(macro.data(), binding, 8);
  StoreU32(macro.data() + 8, 1);
  macro[12] = 6;
  StoreU32(macro.data() + 16, LoadU32(binding + 8));
  const uint32_t armed = SetCommandBindingCallbackForDevice(handle);
  return armed | AddMacro(handle, macro.data());
}

uint32_t KVECmdLib::SetMouseAccelDecel(uint32_t handle, const uint8_t* params) {
  if (!params) return kKVEBadData;
  const uint32_t base = LoadU32(params);
  const uint32_t curve = LoadU32(params + 4);
  const bool acceleration = params[8] != 0;
  const auto scalars = acceleration ? CalculateMouseAccel(base, curve, params[9])
                                    : CalculateMouseDecel(base, curve, params[9]);
  return CallDriverMethod(handle, acceleration ? 5 : 6, scalars.data(), 12, nullptr, 0);
}

uint32_t KVECmdLib::SetMouseSmoothing(uint32_t handle, uint32_t factor, uint32_t threshold) {
  uint32_t r = CallDriverMethod(handle, 3, &factor, 1, nullptr, 0);
  if (r == 0) {
    const uint32_t scaled = threshold * 800u;  // a 32-bit product, as the driver reads it
    r = CallDriverMethod(handle, 4, &scaled, 1, nullptr, 0);
  }
  return r;
}

uint32_t KVECmdLib::SetMouseCPILevels(uint32_t handle, uint32_t value) {
  return CallDriverMethod(handle, 7, &value, 1, nullptr, 0);
}
uint32_t KVECmdLib::SetMouseActiveCPI(uint32_t handle, uint32_t value) {
  return CallDriverMethod(handle, 8, &value, 1, nullptr, 0);
}
uint32_t KVECmdLib::SetMouseCPIToggleButtonMask(uint32_t handle, uint32_t value) {
  return CallDriverMethod(handle, 10, &value, 1, nullptr, 0);
}
uint32_t KVECmdLib::SetMouseXYCPILevels(uint32_t handle, const uint8_t* xy) {
  if (!xy) return kKVEBadData;
  return CallDriverMethod(handle, 14, nullptr, 0, xy, 8);
}
uint32_t KVECmdLib::RestoreDriverDefaults() { return CallDriverMethod(0, 9, nullptr, 0, nullptr, 0); }

// ---- the switch ----

uint32_t HandleKVECmd(KVECmdLibBase& lib, uint32_t handle, DeviceChunk& chunk) {
  const uint32_t id = chunk.commandId & ~DEVICELIB_READ_BIT;
  uint8_t* p = chunk.payload;
  const uint64_t len = chunk.payloadLength;
  // Every record is checked against the payload before a field of it is read.
  auto shorterThan = [&](uint64_t need) { return !p || len < need; };
  auto activate = [&] {
    if (HIDLibBase* hid = lib.HID()) hid->SetCmdInterfaceCallbackActive(true);
  };
  using Flash = uint32_t (KVECmdLibBase::*)(uint32_t, DeviceChunk&, const FirmwareProgress&);
  auto frame = [&](uint64_t recordBytes, Flash flash) -> uint32_t {
    if (shorterThan(recordBytes)) return DLEC_INVALIDARG;
    return RunFirmwareFrame(
        lib.Frame(), handle,
        [&](const FirmwareProgress& progress) { return (lib.*flash)(handle, chunk, progress); },
        MapKVEFirmwareResult);
  };
  auto lowerEventCount = [&] {
    if (LoadU32(p + 8) > kKVEMacroMaxEvents) StoreU32(p + 8, kKVEMacroMaxEvents);
  };

  switch (id) {
    case 1: {  // raw driver call: selector, n, n scalars, a word, s, s bytes
      if (shorterThan(8)) return DLEC_INVALIDARG;
      const uint32_t n = LoadU32(p + 4);
      const uint64_t head = 16 + 4 * static_cast<uint64_t>(n);
      if (shorterThan(head)) return DLEC_INVALIDARG;
      const uint32_t s = LoadU32(p + 12 + 4 * static_cast<uint64_t>(n));
      if (shorterThan(head + s)) return DLEC_INVALIDARG;
      std::vector<uint32_t> scalars(n);
      for (uint32_t i = 0; i < n; ++i) scalars[i] = LoadU32(p + 8 + 4 * static_cast<uint64_t>(i));
      (void)lib.CallDriverMethod(handle, LoadU32(p), scalars.data(), n, s ? p + head : nullptr, s);
      return 0;
    }
    case 2: {
      if (shorterThan(4)) return DLEC_INVALIDARG;
      const uint32_t ms = LoadU32(p);
      if (ms >= kKVEMaxSleepMs) return DLEC_INVALIDARG;
      if (ms) GetClock().SleepMs(ms);
      return 0;
    }
    case 3: return frame(kKVFWUpdateInfoBytes, &KVECmdLibBase::FlashFirmware);
    case 4:
    case 16: {
      // The caller's record holds its trigger, count and that many events (the core sends no
      // more); the driver takes the full 2060 bytes, so the rest is zero.
      if (shorterThan(12)) return DLEC_INVALIDARG;
      lowerEventCount();
      const uint64_t recordBytes = 12 + 8 * uint64_t{LoadU32(p + 8)};
      if (shorterThan(recordBytes)) return DLEC_INVALIDARG;
      std::array<uint8_t, kKVEMacroBytes> macro{};
      std::memcpy(macro.data(), p, recordBytes);
      (void)(id == 4 ? lib.AddMacro(handle, macro.data()) : lib.PlayMacro(handle, macro.data()));
      return 0;
    }
    case 5: (void)lib.ClearMacros(handle); return 0;
    case 6:
      if (shorterThan(10)) return DLEC_INVALIDARG;
      if (p[9] != 0) activate();
      (void)lib.SetMouseAccelDecel(handle, p);
      return 0;
    case 7: {
      if (shorterThan(8)) return DLEC_INVALIDARG;
      const uint32_t factor = LoadU32(p);
      if (factor != 0) activate();
      (void)lib.SetMouseSmoothing(handle, factor, LoadU32(p + 4));
      return 0;
    }
    case 8:
    case 9:
    case 10: {
      if (shorterThan(4)) return DLEC_INVALIDARG;
      const uint32_t v = LoadU32(p);
      (void)(id == 8 ? lib.SetMouseCPILevels(handle, v)
                     : id == 9 ? lib.SetMouseActiveCPI(handle, v) : lib.SetMouseCPIToggleButtonMask(handle, v));
      return 0;
    }
    case 11: (void)lib.ClearKVECommands(handle); return 0;
    case 12:
      if (shorterThan(kKVECommandBindingBytes)) return DLEC_INVALIDARG;
      (void)lib.AddKVECommand(handle, p);
      return 0;
    case 13: return frame(kKVFWUpdateInfoBytes, &KVECmdLibBase::FlashFirmwareLegacy);
    case 14: (void)lib.RestoreDriverDefaults(); return 0;
    case 15: return frame(kKVFWUpdateExtendedInfoBytes, &KVECmdLibBase::FlashFirmwareExtended);
    case 17: (void)lib.SetGamepadAnalogStickConfig(handle); return 0;
    case 18: (void)lib.SetGamepadButtonConfig(handle); return 0;
    case 19: (void)lib.SetGamepadTriggerConfig(handle); return 0;
    case 20: return frame(kKVFWUpdateInfoBytes, &KVECmdLibBase::FlashHugeFirmware);
    case 25:
      if (shorterThan(8)) return DLEC_INVALIDARG;
      return lib.SetWindowsCPIValue(handle, p);
    case 26:
      if (shorterThan(8)) return DLEC_INVALIDARG;
      return lib.GetWindowsCPIValue(handle, p);
    case 29: return frame(kKVFWUpdateInfoBytes, &KVECmdLibBase::FlashFirmwareY4);
    case 30: return frame(kKVFWUpdateInfoWithModeBytes, &KVECmdLibBase::FlashFirmwareWithMode);
    case 33: return frame(kKVFWUpdateInfoBytes, &KVECmdLibBase::FlashFirmwareHalvernVeltraOstlerMCUTX);
    case 34: return frame(kKVFWUpdateInfoBytes, &KVECmdLibBase::FlashFirmwareHalvernVeltraOstlerDSP);
    case 35: return frame(kKVFWUpdateInfoBytes, &KVECmdLibBase::FlashFirmwareHalvernVeltraOstlerMCURX);
    case 36: return frame(kKVFWUpdateInfoBytes, &KVECmdLibBase::FlashFirmwareHalvernVeltraOstlerQCC);
    case 41:
      if (shorterThan(8)) return DLEC_INVALIDARG;
      (void)lib.SetMouseXYCPILevels(handle, p);
      return 0;
    case 43: {
      if (shorterThan(5)) return DLEC_INVALIDARG;
      float angle;
      std::memcpy(&angle, p, sizeof angle);
      if (p[4] != 0 && angle != 0.0f) activate();  // a NaN angle is not 0.0
      (void)lib.SetMouseRotation(handle, p);
      return 0;
    }
    case 44:
      if (shorterThan(81)) return DLEC_INVALIDARG;
      if (p[80] != 0) activate();
      (void)lib.SetMouseAccelV2(handle, p);
      return 0;
    case 22: return frame(kKVFWUpdateGenericInfoBytes, &KVECmdLibBase::FlashFirmwareGeneric);
    case 23: return frame(kKVFWUpdateGenericInfoBytes, &KVECmdLibBase::FlashFirmwareQDR);
    case 24: return frame(kKVFWUpdateInfoBytes, &KVECmdLibBase::FlashFirmwareCMedia);
    case 27: return frame(kKVFWUpdateGenericInfoBytes, &KVECmdLibBase::FlashFirmwareQDRV2);
    case 31: return frame(kKVFWUpdateInfoSprigBytes, &KVECmdLibBase::FlashFirmwareSprig);
    case 32: return frame(kKVFWUpdateInfoBytes, &KVECmdLibBase::FlashFirmwareWexleyPlus);
    case 37: return frame(kKVFWUpdateInfoSprigWithModeBytes, &KVECmdLibBase::FlashFirmwareSprigWithMode);
    case 38: return frame(kKVFWUpdateInfoBytes, &KVECmdLibBase::FlashFirmwareVocane);
    case 39: return frame(kKVFWUpdateInfoSprigFeatureBytes, &KVECmdLibBase::FlashFirmwareSprigFeature);
    case 40: return frame(kKVFWUpdateHalvernVeltraQuorlBytes, &KVECmdLibBase::FlashFirmwareHalvernVeltraQuorl);
    case 42: return frame(kKVFWUpdateBatchSprigBytes, &KVECmdLibBase::FlashFirmwareBatchSprig);
    case 21:
      if (shorterThan(kKVFWUpdateInfoBytes)) return DLEC_INVALIDARG;
      return RunFirmwareFrame(
          lib.Frame(), handle,
          [&](const FirmwareProgress& progress) {
            return isp::ISPLib::Instance(lib.HID())->UpdateFirmware(handle, p, progress);
          },
          MapKVEFirmwareResult);
    default:  // 0, 28 (a fake write) and 45 on
      return 0;
  }
}

}  // namespace devicelib
