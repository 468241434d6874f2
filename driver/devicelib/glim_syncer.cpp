// The lighting syncer: layers, triggers, idling, the step and its loop.
#include "driver/devicelib/glim_syncer.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "driver/devicelib/clock.h"
#include "driver/devicelib/device_lib.h"
#include "driver/devicelib/power_events.h"
#include "driver/devicelib/sequencer.h"

namespace devicelib {

namespace {

std::atomic<GlimSyncer*> powerTarget{nullptr};

void OnMonitorPowerEvent(uint32_t value) {
  if (GlimSyncer* s = powerTarget.load()) s->OnMonitorPower(value);
}

void OnSystemResumeSuspend(uint32_t) {
  if (GlimSyncer* s = powerTarget.load()) s->ResetElapsed();
}

}  // namespace

GlimSyncer& GlimSyncer::Instance() {
  // The frame and the sequencer are made first, so that this is destroyed before either.
  static GlimSyncer syncer(&DeviceLib::Instance(), &Sequencer::Instance());
  return syncer;
}

void GlimSyncer::ShutdownInstance() { Instance().Shutdown(); }

GlimSyncer::GlimSyncer(DeviceLib* frame, Sequencer* sequencer)
    : frame_(frame), sequencer_(sequencer), blank_(EffectWithRandomizationMetadata::BlankEffect()) {}

GlimSyncer::~GlimSyncer() { Shutdown(); }

void GlimSyncer::Shutdown() {
  {
    std::lock_guard t(threadMu_);
    {
      std::lock_guard g(playMu_);
      running_ = false;
      playing_ = false;
      playingFlag_ = false;
    }
    playCv_.notify_all();
    if (stepThread_.joinable()) stepThread_.join();
  }
  GlimSyncer* self = this;
  if (powerTarget.compare_exchange_strong(self, nullptr)) {
    PowerEventListener::Instance().UnregisterMonitorPowerCallback(OnMonitorPowerEvent);
    PowerEventListener::Instance().UnregisterSystemResumeSuspendCallback(OnSystemResumeSuspend);
  }
  std::vector<std::unique_ptr<GlimSyncerDevice>> gone;
  std::lock_guard g(layerMu_);
  gone = std::move(devices_);
  devices_.clear();
}

int32_t GlimSyncer::Initialize() {
  std::lock_guard t(threadMu_);
  {
    std::lock_guard g(playMu_);
    if (running_) return 0;
    running_ = true;
  }
  stepThread_ = std::thread([this] { StepLoop(); });
  GlimSyncer* none = nullptr;
  if (powerTarget.compare_exchange_strong(none, this)) {
    PowerEventListener::Instance().RegisterMonitorPowerCallback(OnMonitorPowerEvent);
    PowerEventListener::Instance().RegisterSystemResumeSuspendCallback(OnSystemResumeSuspend);
  }
  return 0;
}

std::unique_ptr<EffectWithRandomizationMetadata> GlimSyncer::MakeLayer(const uint8_t* stops, uint16_t stopsLength,
                                                                       uint8_t count, uint32_t duration, int32_t speed,
                                                                       uint16_t focalX, uint16_t focalY,
                                                                       uint16_t scalingX, uint16_t scalingY,
                                                                       const uint8_t* randomized,
                                                                       uint8_t randomizedCount) {
  // A duration of 0 would be a divisor; null buffers with lengths are malformed.
  if (count == 0 || stopsLength != 4u * count || duration == 0 || !stops || (randomizedCount > 0 && !randomized)) {
    return nullptr;
  }
  return std::make_unique<EffectWithRandomizationMetadata>(reinterpret_cast<const GradientSection*>(stops), count,
                                                           duration, speed, focalX, focalY, scalingX, scalingY,
                                                           randomized, randomizedCount);
}

int32_t GlimSyncer::SetBaseLayerSync(const uint8_t* stops, uint16_t stopsLength, uint8_t count, uint32_t duration,
                                     int32_t speed, uint16_t fx, uint16_t fy, uint16_t sx, uint16_t sy,
                                     const uint8_t* randomized, uint8_t randomizedCount) {
  auto layer = MakeLayer(stops, stopsLength, count, duration, speed, fx, fy, sx, sy, randomized, randomizedCount);
  if (!layer) return kBadData;
  std::lock_guard g(layerMu_);
  base_ = std::move(layer);
  baseCache_.clear();
  return 0;
}

int32_t GlimSyncer::SetTriggerLayerSync(const uint8_t* stops, uint16_t stopsLength, uint8_t count, uint32_t duration,
                                        int32_t speed, uint16_t fx, uint16_t fy, uint16_t sx, uint16_t sy,
                                        const uint8_t* randomized, uint8_t randomizedCount) {
  auto layer = MakeLayer(stops, stopsLength, count, duration, speed, fx, fy, sx, sy, randomized, randomizedCount);
  if (!layer) return kBadData;
  std::lock_guard g(layerMu_);
  triggered_ = std::move(layer);
  triggeredCache_.clear();
  return 0;
}

int32_t GlimSyncer::SetIdleLayerSync(uint32_t idleMs, const uint8_t* stops, uint16_t stopsLength, uint8_t count,
                                     uint32_t duration, int32_t speed, uint16_t fx, uint16_t fy, uint16_t sx,
                                     uint16_t sy, const uint8_t* randomized, uint8_t randomizedCount) {
  auto layer = MakeLayer(stops, stopsLength, count, duration, speed, fx, fy, sx, sy, randomized, randomizedCount);
  if (!layer) return kBadData;
  std::lock_guard g(layerMu_);
  idle_ = std::move(layer);
  idleCache_.clear();
  idleMs_ = idleMs;
  idleSet_ = idleMs;
  idleReset_ = true;
  return 0;
}

int32_t GlimSyncer::RemoveSync() {
  Stop();
  std::lock_guard g(layerMu_);
  base_.reset();
  triggered_.reset();
  baseCache_.clear();
  triggeredCache_.clear();
  return 0;
}

int32_t GlimSyncer::Play() {
  std::lock_guard g(layerMu_);
  for (auto& d : devices_) d->LockoutDeviceInSequencer();
  {
    std::lock_guard p(playMu_);
    playing_ = true;
    playingFlag_ = true;
  }
  playCv_.notify_all();
  return 0;
}

int32_t GlimSyncer::Stop() {
  {
    std::lock_guard p(playMu_);
    playing_ = false;
    playingFlag_ = false;
  }
  std::lock_guard g(layerMu_);
  if (sequencer_) {
    for (auto& d : devices_) sequencer_->UnlockDevice(d->Handle());
  }
  return 0;
}

GlimSyncerDevice* GlimSyncer::FindLocked(uint32_t handle) {
  for (auto& d : devices_) {
    if (d->MatchesDeviceHandle(handle)) return d.get();
  }
  return nullptr;
}

void GlimSyncer::RemoveDeviceLocked(uint32_t handle) {
  auto it = std::find_if(devices_.begin(), devices_.end(), [&](auto& d) { return d->MatchesDeviceHandle(handle); });
  if (it != devices_.end()) devices_.erase(it);  // joins the device's writer
  if (sequencer_) sequencer_->UnlockDevice(handle);
}

int32_t GlimSyncer::AddDevice(uint32_t handle, uint16_t x, uint16_t y, uint16_t minMs, uint8_t tickOffset,
                              const uint8_t* init, uint32_t initLength, const uint8_t* zoneBuffers,
                              uint32_t zoneBuffersLength, const uint8_t* zones, uint32_t zoneCount, uint8_t noLockout) {
  std::lock_guard g(layerMu_);
  RemoveDeviceLocked(handle);
  std::unique_ptr<GlimSyncerDevice> device;
  try {
    device = std::make_unique<GlimSyncerDevice>(handle, x, y, minMs, tickOffset, init, initLength, zoneBuffers,
                                                zoneBuffersLength, zones, zoneCount, noLockout != 0, frame_, sequencer_);
  } catch (const std::invalid_argument&) {
    return kBadData;
  }
  if (playingFlag_) device->LockoutDeviceInSequencer();
  devices_.push_back(std::move(device));
  return 0;
}

int32_t GlimSyncer::RemoveDevice(uint32_t handle) {
  std::lock_guard g(layerMu_);
  RemoveDeviceLocked(handle);
  return 0;
}

int32_t GlimSyncer::MakeDeviceRewrite(uint32_t handle) {
  std::lock_guard g(layerMu_);
  if (auto* d = FindLocked(handle)) d->MakeRewrite();
  return 0;
}

int32_t GlimSyncer::PauseDevice(uint32_t handle) {
  std::lock_guard g(layerMu_);
  if (auto* d = FindLocked(handle)) d->SetPaused(true);
  return 0;
}

int32_t GlimSyncer::ResumeDevice(uint32_t handle) {
  std::lock_guard g(layerMu_);
  if (auto* d = FindLocked(handle)) d->SetPaused(false);
  return 0;
}

int32_t GlimSyncer::SetTriggerModes(uint8_t mouse, uint8_t keyboard) {
  std::lock_guard g(triggerMu_);
  mouseTriggers_ = mouse != 0;
  keyboardTriggers_ = keyboard != 0;
  return 0;
}

int32_t GlimSyncer::SetInactiveMode(uint8_t mode) {
  inactive_ = mode != 0;
  return 0;
}

int32_t GlimSyncer::Trigger(uint8_t source, uint16_t value1, uint16_t value2) {
  // Any input postpones idling, whether or not its source triggers.
  if (idleSet_.load() != 0) idleReset_ = true;
  std::lock_guard g(triggerMu_);
  if ((source == 0 && mouseTriggers_) || (source == 1 && keyboardTriggers_)) {
    triggers_.push_back({value1, value2, 0});
    // Painting reads only whether the list is empty and its largest start: dropping the oldest
    // beyond the cap changes nothing visible.
    while (triggers_.size() > kMaxTriggers) triggers_.pop_front();
  }
  return 0;
}

int32_t GlimSyncer::ResetIdleTimer() {
  if (idleSet_.load() != 0) idleReset_ = true;
  return 0;
}

void GlimSyncer::OnMonitorPower(uint32_t value) {
  if (value == 1) displayOn_ = true;
  else if (value == 0) displayOn_ = false;
}

void GlimSyncer::ResetElapsed() {
  std::lock_guard g(layerMu_);
  for (auto& d : devices_) d->ResetElapsed();
  {
    std::lock_guard t(triggerMu_);
    triggers_.clear();
  }
  baseCache_.clear();
  triggeredCache_.clear();
  idleCache_.clear();
}

bool GlimSyncer::Step(uint64_t t) {
  std::lock_guard g(layerMu_);
  bool newTrigger = false;
  bool anyTrigger = false;
  uint64_t latest = 0;
  {
    std::lock_guard tl(triggerMu_);
    if (t != 0) {
      for (auto& e : triggers_) {
        if (e.start == 0) {
          e.start = t;
          newTrigger = true;
        }
      }
    }
    uint64_t threshold = 0;
    if (triggered_ && t >= triggered_->Effect().duration) threshold = t - triggered_->Effect().duration;
    std::erase_if(triggers_, [&](const TriggerEvent& e) { return e.start <= threshold; });
    anyTrigger = !triggers_.empty();
    for (const auto& e : triggers_) latest = std::max(latest, e.start);
  }
  if (devices_.empty() || !base_ || !triggered_ || !idle_) return false;
  if (newTrigger && triggered_->HasRandomizedStops()) triggeredCache_.clear();
  if (idleReset_.exchange(false)) {
    if (idleMs_ != 0) {
      deadline_ = t + idleMs_;
      idleCache_.clear();
      idle_->Effect().startTick = static_cast<uint32_t>(deadline_);
    } else {
      deadline_ = kNever;
    }
  }
  EffectWithRandomizationMetadata* layer = base_.get();
  EffectCache* cache = &baseCache_;
  if (inactive_ && !displayOn_) {
    layer = blank_.get();
    cache = &blankCache_;
  } else if (anyTrigger) {
    layer = triggered_.get();
    cache = &triggeredCache_;
    layer->Effect().startTick = static_cast<uint32_t>(latest & 0x7FFFFFFF);
  } else if (deadline_ != 0 && deadline_ != kNever && deadline_ <= t) {
    layer = idle_.get();
    cache = &idleCache_;
  }
  uint32_t counter = 0;
  const uint32_t stepTime = static_cast<uint32_t>(t & 0x7FFFFFFF);
  for (auto& d : devices_) d->Step(stepTime, *layer, *cache, counter);
  if (counter > 5) {
    std::erase_if(*cache, [&](const auto& entry) { return entry.first != 0 && entry.first < counter - 5; });
  }
  return true;
}

void GlimSyncer::StepLoop() {
  Clock& clock = GetClock();
  auto base = clock.Now();
  bool waited = false;
  for (;;) {
    {
      std::unique_lock g(playMu_);
      if (!running_) return;
      if (!playing_) {
        playCv_.wait(g, [this] { return playing_ || !running_; });
        waited = true;
        continue;
      }
    }
    if (waited) {
      base = clock.Now();
      ResetElapsed();
      waited = false;
    }
    const uint64_t t = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - base).count());
    if (!Step(t)) base = clock.Now();
    clock.SleepMs(1);
  }
}

GlimSyncerDevice* GlimSyncer::DeviceForTesting(uint32_t handle) {
  std::lock_guard g(layerMu_);
  return FindLocked(handle);
}

size_t GlimSyncer::TriggerCountForTesting() {
  std::lock_guard g(triggerMu_);
  return triggers_.size();
}

}  // namespace devicelib
