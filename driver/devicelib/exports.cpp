// The exported C interface. Each export forwards to the DeviceLib singleton inside one guard that
// turns an escaping exception into a result code.
#include <cstddef>
#include <new>

#include "driver/devicelib/avnera/avnera_lib.h"
#include "driver/devicelib/device_lib.h"
#include "driver/devicelib/glim_syncer.h"
#include "driver/devicelib/power_events.h"
#include "driver/devicelib/sequencer.h"
#include "driver/devicelib/share/lib/zazer.h"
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
  return Guard([&] {
    if (devicelib::AvneraLib* avnera = devicelib::AvneraLib::Existing()) avnera->SetKVERetCallback(fn);
    return Lib().SetKVERetCallback(fn);
  });
}

// Power callbacks. Null is ignored: the lists call every entry.
namespace {
devicelib::PowerEventListener& Power() { return devicelib::PowerEventListener::Instance(); }
}  // namespace

KVEDEVICE_API uint32_t DeviceLib_SetSystemResumeSuspendCallback(DeviceLibPowerCallback fn) {
  return Guard([&] { return fn ? (Power().RegisterSystemResumeSuspendCallback(fn), 0u) : 0u; });
}
KVEDEVICE_API uint32_t DeviceLib_RemoveSystemResumeSuspendCallback(DeviceLibPowerCallback fn) {
  return Guard([&] { return Power().UnregisterSystemResumeSuspendCallback(fn), 0u; });
}
KVEDEVICE_API uint32_t DeviceLib_RegisterMonitorPowerCallback(DeviceLibPowerCallback fn) {
  return Guard([&] { return fn ? (Power().RegisterMonitorPowerCallback(fn), 0u) : 0u; });
}
KVEDEVICE_API uint32_t DeviceLib_UnregisterMonitorPowerCallback(DeviceLibPowerCallback fn) {
  return Guard([&] { return Power().UnregisterMonitorPowerCallback(fn), 0u; });
}
KVEDEVICE_API uint32_t DeviceLib_RegisterLidStateChangeCallback(DeviceLibPowerCallback fn) {
  return Guard([&] { return fn ? (Power().RegisterLidStateChangeCallback(fn), 0u) : 0u; });
}
KVEDEVICE_API uint32_t DeviceLib_UnregisterLidStateChangeCallback(DeviceLibPowerCallback fn) {
  return Guard([&] { return Power().UnregisterLidStateChangeCallback(fn), 0u; });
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

// ---- lighting syncer ----

KVEDEVICE_API int32_t Syncer_Initialize(void) {
  return static_cast<int32_t>(Guard([] { return static_cast<uint32_t>(devicelib::GlimSyncer::Instance().Initialize()); }));
}

#define KVE_SYNCER(body) static_cast<int32_t>(Guard([&] { return static_cast<uint32_t>(body); }, 0xFFFFFFFBu))

KVEDEVICE_API int32_t Syncer_SetBaseLayerSync(const uint8_t* stops, uint16_t stopsLength, uint8_t stopCount,
                                              uint32_t duration, int32_t speed, uint16_t fx, uint16_t fy, uint16_t sx,
                                              uint16_t sy, const uint8_t* randomized, uint8_t randomizedCount) {
  return KVE_SYNCER(devicelib::GlimSyncer::Instance().SetBaseLayerSync(stops, stopsLength, stopCount, duration, speed,
                                                                       fx, fy, sx, sy, randomized, randomizedCount));
}

KVEDEVICE_API int32_t Syncer_SetTriggerLayerSync(const uint8_t* stops, uint16_t stopsLength, uint8_t stopCount,
                                                 uint32_t duration, int32_t speed, uint16_t fx, uint16_t fy,
                                                 uint16_t sx, uint16_t sy, const uint8_t* randomized,
                                                 uint8_t randomizedCount) {
  return KVE_SYNCER(devicelib::GlimSyncer::Instance().SetTriggerLayerSync(
      stops, stopsLength, stopCount, duration, speed, fx, fy, sx, sy, randomized, randomizedCount));
}

KVEDEVICE_API int32_t Syncer_SetIdleLayerSync(uint32_t idleMs, const uint8_t* stops, uint16_t stopsLength,
                                              uint8_t stopCount, uint32_t duration, int32_t speed, uint16_t fx,
                                              uint16_t fy, uint16_t sx, uint16_t sy, const uint8_t* randomized,
                                              uint8_t randomizedCount) {
  return KVE_SYNCER(devicelib::GlimSyncer::Instance().SetIdleLayerSync(
      idleMs, stops, stopsLength, stopCount, duration, speed, fx, fy, sx, sy, randomized, randomizedCount));
}

KVEDEVICE_API int32_t Syncer_RemoveSync(void) { return KVE_SYNCER(devicelib::GlimSyncer::Instance().RemoveSync()); }
KVEDEVICE_API int32_t Syncer_Play(void) { return KVE_SYNCER(devicelib::GlimSyncer::Instance().Play()); }
KVEDEVICE_API int32_t Syncer_Stop(void) { return KVE_SYNCER(devicelib::GlimSyncer::Instance().Stop()); }

KVEDEVICE_API int32_t Syncer_AddDevice(uint32_t handle, uint16_t x, uint16_t y, uint16_t minMs, uint8_t tickOffset,
                                       const uint8_t* init, uint32_t initLength, const uint8_t* zoneBuffers,
                                       uint32_t zoneBuffersLength, const uint8_t* zones, uint32_t zoneCount,
                                       uint8_t noLockout) {
  return KVE_SYNCER(devicelib::GlimSyncer::Instance().AddDevice(handle, x, y, minMs, tickOffset, init, initLength,
                                                                zoneBuffers, zoneBuffersLength, zones, zoneCount,
                                                                noLockout));
}

KVEDEVICE_API int32_t Syncer_RemoveDevice(uint32_t h) { return KVE_SYNCER(devicelib::GlimSyncer::Instance().RemoveDevice(h)); }
KVEDEVICE_API int32_t Syncer_MakeDeviceRewrite(uint32_t h) {
  return KVE_SYNCER(devicelib::GlimSyncer::Instance().MakeDeviceRewrite(h));
}
KVEDEVICE_API int32_t Syncer_PauseDevice(uint32_t h) { return KVE_SYNCER(devicelib::GlimSyncer::Instance().PauseDevice(h)); }
KVEDEVICE_API int32_t Syncer_ResumeDevice(uint32_t h) { return KVE_SYNCER(devicelib::GlimSyncer::Instance().ResumeDevice(h)); }
KVEDEVICE_API int32_t Syncer_SetTriggerModes(uint8_t mouse, uint8_t keyboard) {
  return KVE_SYNCER(devicelib::GlimSyncer::Instance().SetTriggerModes(mouse, keyboard));
}
KVEDEVICE_API int32_t Syncer_SetInactiveMode(uint8_t mode) {
  return KVE_SYNCER(devicelib::GlimSyncer::Instance().SetInactiveMode(mode));
}
KVEDEVICE_API int32_t Syncer_Trigger(uint8_t source, uint16_t v1, uint16_t v2) {
  return KVE_SYNCER(devicelib::GlimSyncer::Instance().Trigger(source, v1, v2));
}
KVEDEVICE_API int32_t Syncer_ResetIdleTimer(void) { return KVE_SYNCER(devicelib::GlimSyncer::Instance().ResetIdleTimer()); }

#undef KVE_SYNCER

// ---- sequencer ----

#define KVE_SEQUENCER(body) static_cast<int32_t>(Guard([&] { return static_cast<uint32_t>(body); }))

KVEDEVICE_API uint32_t Sequencer_Initialize(SequencerEndCallback fn) {
  return Guard([&] { return devicelib::Sequencer::Instance().Initialize(fn); });
}
KVEDEVICE_API uint32_t Sequencer_SetCallback(SequencerEndCallback fn) {
  return Guard([&] { return devicelib::Sequencer::Instance().SetCallback(fn); });
}
KVEDEVICE_API uint32_t Sequencer_NewSequence(const char* name, uint32_t handle, uint32_t libraryType, uint32_t repeat,
                                             const uint8_t* templ, uint32_t templLength, const uint16_t* instructions,
                                             uint32_t instructionCount, const uint8_t* data, uint32_t dataLength,
                                             uint32_t msPerStep) {
  return Guard(
      [&] {
        return devicelib::Sequencer::Instance().NewSequence(name, handle, libraryType, repeat, templ, templLength,
                                                            instructions, instructionCount, data, dataLength,
                                                            msPerStep);
      },
      devicelib::Sequencer::kNoSequence);
}
KVEDEVICE_API int32_t Sequencer_DeleteSequence(uint32_t id) {
  return KVE_SEQUENCER(devicelib::Sequencer::Instance().DeleteSequence(id));
}
KVEDEVICE_API int32_t Sequencer_StartSequence(uint32_t id) {
  return KVE_SEQUENCER(devicelib::Sequencer::Instance().StartSequence(id));
}
KVEDEVICE_API int32_t Sequencer_ResumeSequence(uint32_t id) {
  return KVE_SEQUENCER(devicelib::Sequencer::Instance().ResumeSequence(id));
}
KVEDEVICE_API int32_t Sequencer_StopSequence(uint32_t id) {
  return KVE_SEQUENCER(devicelib::Sequencer::Instance().StopSequence(id));
}
KVEDEVICE_API uint32_t Sequencer_StopDevice(uint32_t handle) {
  return Guard([&] { return devicelib::Sequencer::Instance().StopDevice(handle); });
}
KVEDEVICE_API int32_t Sequencer_LockoutDeviceForGlimSyncV2(uint32_t handle) {
  return KVE_SEQUENCER(devicelib::Sequencer::Instance().LockoutDeviceForGlimSyncV2(handle));
}
KVEDEVICE_API int32_t Sequencer_UnlockDeviceForGlimSyncV2(uint32_t handle) {
  return KVE_SEQUENCER(devicelib::Sequencer::Instance().UnlockDeviceForGlimSyncV2(handle));
}

#undef KVE_SEQUENCER

// ---- zazer, under its flat names ----

KVEDEVICE_API uint8_t InterpolateChannel_Linear(uint8_t a, uint8_t b, uint8_t t) {
  return zazer::InterpolateChannel_Linear(a, b, t);
}
KVEDEVICE_API void InterpolateColor_Linear(const Color* from, const Color* to, uint8_t t, Color* out) {
  *out = zazer::InterpolateColor_Linear(*from, *to, t);
}
KVEDEVICE_API void InterpolateGradient_Linear(const Gradient* gradient, uint16_t phase, Color* out) {
  *out = zazer::InterpolateGradient_Linear(*gradient, phase);
}
KVEDEVICE_API uint32_t GetEffectiveTick(uint32_t tick, const LightingEffect* effect, Vector position) {
  return zazer::GetEffectiveTick(tick, *effect, position);
}
KVEDEVICE_API void LookupEffectColor(uint32_t tick, const LightingEffect* effect, Vector position, Color* out) {
  *out = zazer::LookupEffectColor(tick, *effect, position);
}
KVEDEVICE_API uint32_t GetIterationCount(uint32_t tick, const LightingEffect* effect, Vector position) {
  return zazer::GetIterationCount(tick, *effect, position);
}
KVEDEVICE_API uint16_t isqrt_u32(uint32_t n) { return zazer::isqrt_u32(n); }
KVEDEVICE_API uint8_t isqrt_u16(uint32_t n) { return zazer::isqrt_u16(n); }
KVEDEVICE_API void vector_add(const Vector* a, const Vector* b, Vector* out) { *out = zazer::vector_add(*a, *b); }
KVEDEVICE_API void vector_subtract(const Vector* a, const Vector* b, Vector* out) {
  *out = zazer::vector_subtract(*a, *b);
}
KVEDEVICE_API void vector_multiply(const Vector* a, const Vector* b, Vector* out) {
  *out = zazer::vector_multiply(*a, *b);
}
KVEDEVICE_API void vector_divide(const Vector* a, const Vector* b, Vector* out) { *out = zazer::vector_divide(*a, *b); }
KVEDEVICE_API uint16_t vector_magnitude(const Vector* v) { return zazer::vector_magnitude(*v); }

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
