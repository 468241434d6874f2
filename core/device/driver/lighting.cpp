// RealGlimSyncer, RealSequencer and the end-of-sequence entry.
#include "core/device/driver/lighting.h"

#include <mutex>

#include "core/device/driver/glue.h"
#include "driver/devicelib/kvedevice.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "parenth/debug_hooks.h"

namespace core::device::driver {

namespace {

constexpr std::int32_t kBadData = -5;

std::mutex listenerMu;
std::shared_ptr<SequenceCallbackListenerI> sequenceListener;  // guarded by listenerMu

void StoreListener(std::shared_ptr<SequenceCallbackListenerI> listener) {
  std::lock_guard g(listenerMu);
  sequenceListener = std::move(listener);
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

base::Status GetGlimSyncError(std::int32_t code) {
  switch (code) {
    case 0: return {};
    case -1: return base::Fail("Too many devices");
    case -2: return base::Fail("Write failed");
    case -3: return base::Fail("Sync not running");
    case -4: return base::Fail("Sync already running");
    case -5: return base::Fail("Bad data");
    default: return base::Fail("Unknown error");
  }
}

EffectCParams serializeEffectToCParams(const std::vector<GlimSyncEffectSection>& sections) {
  EffectCParams p;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const auto& s = sections[i];
    p.Stops.insert(p.Stops.end(), {s.Red, s.Green, s.Blue, s.Length});
    if (s.Randomized) p.Randomized.push_back(static_cast<std::uint8_t>(i));
  }
  p.StopsLength = static_cast<std::uint16_t>(p.Stops.size());
  p.StopCount = static_cast<std::uint8_t>(sections.size());
  p.RandomizedCount = static_cast<std::uint8_t>(p.Randomized.size());
  if (p.Randomized.empty()) p.Randomized.push_back(0);
  return p;
}

std::vector<std::uint8_t> SerializeWriteBuffers(const MultiWriteBufferWithProtocol& buffers) {
  std::vector<std::uint8_t> out;
  for (const auto& b : buffers.WriteBuffers) {
    Put32(out, static_cast<std::uint32_t>(b.Buffer.size()));
    Put32(out, b.Protocol);
    out.insert(out.end(), b.Buffer.begin(), b.Buffer.end());
  }
  return out;
}

// ---- RealGlimSyncer ----

namespace {

// More than 255 sections would wrap the count: refused here, before the library reads the stops.
template <class Call>
base::Status WithEffect(const std::vector<GlimSyncEffectSection>& sections, Call call) {
  if (sections.empty() || sections.size() > 255) return GetGlimSyncError(kBadData);
  const EffectCParams p = serializeEffectToCParams(sections);
  return GetGlimSyncError(call(p));
}

}  // namespace

base::Status RealGlimSyncer::AddDevice(std::uint32_t handle, std::uint16_t x, std::uint16_t y, std::uint16_t minMs,
                                       std::uint8_t tickOffset, const MultiWriteBufferWithProtocol& initBuffers,
                                       const MultiWriteBufferWithProtocol& zoneWriteBuffers,
                                       const std::vector<std::uint8_t>& zoneRecords, std::uint32_t zoneCount,
                                       bool noLockout) {
  if (zoneWriteBuffers.WriteBuffers.empty()) return base::Fail("Zeroed zone write buffer data is invalid");
  // The library reads zone count × 20 bytes: the records must be exactly that long.
  if (zoneCount == 0 || zoneRecords.size() != static_cast<std::uint64_t>(zoneCount) * 20) {
    return GetGlimSyncError(kBadData);
  }
  const std::vector<std::uint8_t> zones = SerializeWriteBuffers(zoneWriteBuffers);
  std::vector<std::uint8_t> init = SerializeWriteBuffers(initBuffers);
  std::uint32_t initLength = static_cast<std::uint32_t>(init.size());
  if (init.empty()) init.push_back(0);  // a one-byte buffer, length 0
  return GetGlimSyncError(Syncer_AddDevice(handle, x, y, minMs, tickOffset, init.data(), initLength, zones.data(),
                                           static_cast<std::uint32_t>(zones.size()), zoneRecords.data(), zoneCount,
                                           noLockout ? 1 : 0));
}

base::Status RealGlimSyncer::Initialize() { return GetGlimSyncError(Syncer_Initialize()); }
base::Status RealGlimSyncer::MakeDeviceRewrite(std::uint32_t h) { return GetGlimSyncError(Syncer_MakeDeviceRewrite(h)); }
base::Status RealGlimSyncer::PauseDevice(std::uint32_t h) { return GetGlimSyncError(Syncer_PauseDevice(h)); }
base::Status RealGlimSyncer::Play() { return GetGlimSyncError(Syncer_Play()); }
base::Status RealGlimSyncer::RemoveDevice(std::uint32_t h) { return GetGlimSyncError(Syncer_RemoveDevice(h)); }
base::Status RealGlimSyncer::RemoveSync() { return GetGlimSyncError(Syncer_RemoveSync()); }
void RealGlimSyncer::ResetIdleTimer() { (void)Syncer_ResetIdleTimer(); }
base::Status RealGlimSyncer::ResumeDevice(std::uint32_t h) { return GetGlimSyncError(Syncer_ResumeDevice(h)); }

base::Status RealGlimSyncer::SetBaseEffect(const std::vector<GlimSyncEffectSection>& sections, std::uint32_t duration,
                                           std::int32_t speed, std::uint16_t fx, std::uint16_t fy, std::uint16_t sx,
                                           std::uint16_t sy) {
  return WithEffect(sections, [&](const EffectCParams& p) {
    return Syncer_SetBaseLayerSync(p.Stops.data(), p.StopsLength, p.StopCount, duration, speed, fx, fy, sx, sy,
                                   p.Randomized.data(), p.RandomizedCount);
  });
}

base::Status RealGlimSyncer::SetIdleTimeAndEffect(std::uint32_t idleMs, const std::vector<GlimSyncEffectSection>& sections,
                                                  std::uint32_t duration, std::int32_t speed, std::uint16_t fx,
                                                  std::uint16_t fy, std::uint16_t sx, std::uint16_t sy) {
  return WithEffect(sections, [&](const EffectCParams& p) {
    return Syncer_SetIdleLayerSync(idleMs, p.Stops.data(), p.StopsLength, p.StopCount, duration, speed, fx, fy, sx, sy,
                                   p.Randomized.data(), p.RandomizedCount);
  });
}

base::Status RealGlimSyncer::SetInactiveMode(std::uint8_t enabled) { return GetGlimSyncError(Syncer_SetInactiveMode(enabled)); }

base::Status RealGlimSyncer::SetTriggerModes(std::uint8_t mouse, std::uint8_t keyboard) {
  return GetGlimSyncError(Syncer_SetTriggerModes(mouse, keyboard));
}

base::Status RealGlimSyncer::SetTriggeredEffect(const std::vector<GlimSyncEffectSection>& sections,
                                                std::uint32_t duration, std::int32_t speed, std::uint16_t fx,
                                                std::uint16_t fy, std::uint16_t sx, std::uint16_t sy) {
  return WithEffect(sections, [&](const EffectCParams& p) {
    return Syncer_SetTriggerLayerSync(p.Stops.data(), p.StopsLength, p.StopCount, duration, speed, fx, fy, sx, sy,
                                      p.Randomized.data(), p.RandomizedCount);
  });
}

base::Status RealGlimSyncer::Stop() { return GetGlimSyncError(Syncer_Stop()); }
void RealGlimSyncer::Trigger(std::uint8_t source, std::uint16_t v1, std::uint16_t v2) { (void)Syncer_Trigger(source, v1, v2); }

// ---- RealSequencer ----

std::uint32_t RealSequencer::DeleteSequence(std::uint32_t id) { return static_cast<std::uint32_t>(Sequencer_DeleteSequence(id)); }

void RealSequencer::Initialize(std::shared_ptr<SequenceCallbackListenerI> listener) {
  StoreListener(std::move(listener));
  (void)InitSequencer();
}

std::int32_t RealSequencer::LockoutDeviceForGlimSyncV2(std::uint32_t h) { return Sequencer_LockoutDeviceForGlimSyncV2(h); }

std::uint32_t RealSequencer::NewSequence(const std::string& name, std::uint32_t handle, std::uint32_t libraryType,
                                         std::uint32_t repeat, const std::vector<std::uint8_t>& templ,
                                         const std::vector<std::uint16_t>& instructions,
                                         const std::vector<std::uint8_t>& data, std::uint32_t stepMs) {
  if (parenth::Debugger().DebugLogging()) {
    std::string line = base::Sprintf(
        "------------------------\nRealSequencer::NewSequence\n  - handle:  0x%x\n  - command: 0x%x\n  - repeating: %d\n"
        "  - template:    [",
        handle, libraryType, repeat);
    for (std::uint8_t b : templ) line += base::Sprintf("0x%x ", b);
    base::LogDebug(line + "]\n");
  }
  // std::string keeps its own terminating NUL: the call gets a zero-terminated copy.
  const std::string nameCopy = name;
  return Sequencer_NewSequence(nameCopy.c_str(), handle, libraryType, repeat, templ.data(),
                               static_cast<std::uint32_t>(templ.size()), instructions.data(),
                               static_cast<std::uint32_t>(instructions.size()), data.data(),
                               static_cast<std::uint32_t>(data.size()), stepMs);
}

std::uint32_t RealSequencer::ResumeSequence(std::uint32_t id) { return static_cast<std::uint32_t>(Sequencer_ResumeSequence(id)); }

void RealSequencer::SetSequenceListener(std::shared_ptr<SequenceCallbackListenerI> listener) {
  StoreListener(std::move(listener));
}

std::uint32_t RealSequencer::StartSequence(std::uint32_t id) { return static_cast<std::uint32_t>(Sequencer_StartSequence(id)); }
std::uint32_t RealSequencer::StopDevice(std::uint32_t h) { return Sequencer_StopDevice(h); }
std::uint32_t RealSequencer::StopSequence(std::uint32_t id) { return static_cast<std::uint32_t>(Sequencer_StopSequence(id)); }
std::int32_t RealSequencer::UnlockDeviceForGlimSyncV2(std::uint32_t h) { return Sequencer_UnlockDeviceForGlimSyncV2(h); }

std::shared_ptr<RealGlimSyncer> TheRealGlimSyncer() {
  static const auto instance = std::make_shared<RealGlimSyncer>();
  return instance;
}

std::shared_ptr<RealSequencer> TheRealSequencer() {
  static const auto instance = std::make_shared<RealSequencer>();
  return instance;
}

void CoreOnSequenceReachedEnd(std::uint32_t sequenceId) noexcept {
  try {
    std::shared_ptr<SequenceCallbackListenerI> listener;
    {
      std::lock_guard g(listenerMu);
      listener = sequenceListener;
    }
    if (!listener) return;
    if (parenth::Debugger().DebugLogging()) base::LogDebug("sequence reached end: %d\n", sequenceId);
    listener->OnSequenceReachedEnd(sequenceId);
  } catch (...) {
  }
}

}  // namespace core::device::driver
