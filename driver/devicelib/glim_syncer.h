// The lighting syncer: one real-time loop that paints every registered device's zones from one
// of four layers (base, triggered, idle, blank), chosen on every step from the trigger events,
// the idle deadline, the inactive mode and the display power. Nothing is painted until the base,
// triggered and idle effects are all set. While it plays, its devices are locked out of the
// frame sequencer.
//
// Lock order: layer lock, then trigger lock (Step); layer lock, then play lock (Play); layer lock
// before the sequencer's locks (Play, Stop, AddDevice and RemoveDevice call into it). Trigger and
// SetTriggerModes take only the trigger lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/devicelib/glim_syncer_device.h"
#include "driver/devicelib/lighting_effect.h"

namespace devicelib {

class DeviceLib;
class Sequencer;

struct TriggerEvent {
  uint16_t value1 = 0;
  uint16_t value2 = 0;
  uint64_t start = 0;  // step time of the first step that saw it; 0 until then
};

class GlimSyncer {
 public:
  static constexpr int32_t kBadData = -5;
  static constexpr size_t kMaxTriggers = 1024;
  static constexpr uint64_t kNever = ~uint64_t{0};

  // The process's syncer over the frame's singleton and the process's sequencer.
  static GlimSyncer& Instance();
  static void ShutdownInstance();

  GlimSyncer(DeviceLib* frame, Sequencer* sequencer);
  ~GlimSyncer();

  // Starts the step thread (a second call starts none) and registers the power callbacks.
  int32_t Initialize();
  int32_t SetBaseLayerSync(const uint8_t* stops, uint16_t stopsLength, uint8_t count, uint32_t duration, int32_t speed,
                           uint16_t focalX, uint16_t focalY, uint16_t scalingX, uint16_t scalingY,
                           const uint8_t* randomized, uint8_t randomizedCount);
  int32_t SetTriggerLayerSync(const uint8_t* stops, uint16_t stopsLength, uint8_t count, uint32_t duration, int32_t speed,
                              uint16_t focalX, uint16_t focalY, uint16_t scalingX, uint16_t scalingY,
                              const uint8_t* randomized, uint8_t randomizedCount);
  int32_t SetIdleLayerSync(uint32_t idleMs, const uint8_t* stops, uint16_t stopsLength, uint8_t count, uint32_t duration,
                           int32_t speed, uint16_t focalX, uint16_t focalY, uint16_t scalingX, uint16_t scalingY,
                           const uint8_t* randomized, uint8_t randomizedCount);
  int32_t RemoveSync();
  int32_t Play();
  int32_t Stop();
  int32_t AddDevice(uint32_t handle, uint16_t x, uint16_t y, uint16_t minMs, uint8_t tickOffset, const uint8_t* init,
                    uint32_t initLength, const uint8_t* zoneBuffers, uint32_t zoneBuffersLength, const uint8_t* zones,
                    uint32_t zoneCount, uint8_t noLockout);
  int32_t RemoveDevice(uint32_t handle);
  int32_t MakeDeviceRewrite(uint32_t handle);
  int32_t PauseDevice(uint32_t handle);
  int32_t ResumeDevice(uint32_t handle);
  int32_t SetTriggerModes(uint8_t mouse, uint8_t keyboard);
  int32_t SetInactiveMode(uint8_t mode);
  int32_t Trigger(uint8_t source, uint16_t value1, uint16_t value2);
  int32_t ResetIdleTimer();

  // One step at step time t (ms since the time base); false when nothing could be painted.
  bool Step(uint64_t t);
  void ResetElapsed();
  void OnMonitorPower(uint32_t value);
  void Shutdown();

  // Tests: the device of a handle (null when none), the trigger count.
  GlimSyncerDevice* DeviceForTesting(uint32_t handle);
  size_t TriggerCountForTesting();

 private:
  using Layer = std::unique_ptr<EffectWithRandomizationMetadata>;
  static std::unique_ptr<EffectWithRandomizationMetadata> MakeLayer(const uint8_t* stops, uint16_t stopsLength,
                                                                    uint8_t count, uint32_t duration, int32_t speed,
                                                                    uint16_t focalX, uint16_t focalY, uint16_t scalingX,
                                                                    uint16_t scalingY, const uint8_t* randomized,
                                                                    uint8_t randomizedCount);
  void StepLoop();
  GlimSyncerDevice* FindLocked(uint32_t handle);
  void RemoveDeviceLocked(uint32_t handle);

  DeviceLib* const frame_;
  Sequencer* const sequencer_;

  std::mutex layerMu_;  // layers, caches, devices; taken before triggerMu_ and playMu_
  Layer base_, triggered_, idle_;
  const Layer blank_;
  EffectCache baseCache_, triggeredCache_, idleCache_, blankCache_;
  std::vector<std::unique_ptr<GlimSyncerDevice>> devices_;
  uint32_t idleMs_ = 0;      // guarded by layerMu_ (read atomically by Trigger)
  std::atomic<uint32_t> idleSet_{0};
  uint64_t deadline_ = 0;    // guarded by layerMu_

  std::mutex triggerMu_;
  std::deque<TriggerEvent> triggers_;  // guarded by triggerMu_
  std::atomic<bool> mouseTriggers_{false}, keyboardTriggers_{false};

  std::atomic<bool> inactive_{false}, displayOn_{true}, idleReset_{false};

  std::mutex playMu_;
  std::condition_variable playCv_;
  bool playing_ = false;  // guarded by playMu_
  bool running_ = false;  // guarded by playMu_
  std::atomic<bool> playingFlag_{false};
  std::mutex threadMu_;
  std::thread stepThread_;  // guarded by threadMu_
};

}  // namespace devicelib
