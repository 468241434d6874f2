// The core's bindings over the device library's lighting syncer and frame sequencer:
// RealGlimSyncer and RealSequencer turn the core's records into the flat arguments of the
// Syncer_ and Sequencer_ exports. Neither holds state; the sequence listener given to
// RealSequencer::Initialize is kept process-wide and told of every sequence end (on the
// sequence's own thread, which holds its step lock: the listener returns at once).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/device/driver/bridge.h"
#include "core/device/driver/driver.h"
#include "lib/base/error.h"

namespace core::device::driver {

// The syncer's result code as an error (none for 0).
base::Status GetGlimSyncError(std::int32_t code);

// The layer setters' arguments for an effect.
struct EffectCParams {
  std::vector<std::uint8_t> Stops;       // 4 bytes per section
  std::uint16_t StopsLength = 0;
  std::uint8_t StopCount = 0;
  std::vector<std::uint8_t> Randomized;  // {0} with count 0 when none is randomised
  std::uint8_t RandomizedCount = 0;
};
EffectCParams serializeEffectToCParams(const std::vector<GlimSyncEffectSection>& sections);

// Records {u32 buffer length, u32 protocol, the buffer}, in list order.
std::vector<std::uint8_t> SerializeWriteBuffers(const MultiWriteBufferWithProtocol& buffers);

class RealGlimSyncer final : public GlimSyncerI {
 public:
  base::Status AddDevice(std::uint32_t handle, std::uint16_t x, std::uint16_t y, std::uint16_t minMsBetweenWrites,
                         std::uint8_t tickOffset, const MultiWriteBufferWithProtocol& initBuffers,
                         const MultiWriteBufferWithProtocol& zoneWriteBuffers, const std::vector<std::uint8_t>& zoneRecords,
                         std::uint32_t zoneCount, bool noLockout) override;
  base::Status Initialize() override;
  base::Status MakeDeviceRewrite(std::uint32_t handle) override;
  base::Status PauseDevice(std::uint32_t handle) override;
  base::Status Play() override;
  base::Status RemoveDevice(std::uint32_t handle) override;
  base::Status RemoveSync() override;
  void ResetIdleTimer() override;
  base::Status ResumeDevice(std::uint32_t handle) override;
  base::Status SetBaseEffect(const std::vector<GlimSyncEffectSection>& sections, std::uint32_t duration,
                             std::int32_t propagationSpeed, std::uint16_t focalX, std::uint16_t focalY,
                             std::uint16_t scalingX, std::uint16_t scalingY) override;
  base::Status SetIdleTimeAndEffect(std::uint32_t idleMs, const std::vector<GlimSyncEffectSection>& sections,
                                    std::uint32_t duration, std::int32_t propagationSpeed, std::uint16_t focalX,
                                    std::uint16_t focalY, std::uint16_t scalingX, std::uint16_t scalingY) override;
  base::Status SetInactiveMode(std::uint8_t enabled) override;
  base::Status SetTriggerModes(std::uint8_t mouseInput, std::uint8_t keyboardInput) override;
  base::Status SetTriggeredEffect(const std::vector<GlimSyncEffectSection>& sections, std::uint32_t duration,
                                  std::int32_t propagationSpeed, std::uint16_t focalX, std::uint16_t focalY,
                                  std::uint16_t scalingX, std::uint16_t scalingY) override;
  base::Status Stop() override;
  void Trigger(std::uint8_t source, std::uint16_t value1, std::uint16_t value2) override;
};

class RealSequencer final : public SequencerI {
 public:
  std::uint32_t DeleteSequence(std::uint32_t sequenceId) override;
  void Initialize(std::shared_ptr<SequenceCallbackListenerI> listener) override;
  std::int32_t LockoutDeviceForGlimSyncV2(std::uint32_t handle) override;
  std::uint32_t NewSequence(const std::string& name, std::uint32_t handle, std::uint32_t libraryType,
                            std::uint32_t repeatCount, const std::vector<std::uint8_t>& templ,
                            const std::vector<std::uint16_t>& instructions, const std::vector<std::uint8_t>& data,
                            std::uint32_t stepLengthMs) override;
  std::uint32_t ResumeSequence(std::uint32_t sequenceId) override;
  void SetSequenceListener(std::shared_ptr<SequenceCallbackListenerI> listener) override;
  std::uint32_t StartSequence(std::uint32_t sequenceId) override;
  std::uint32_t StopDevice(std::uint32_t handle) override;
  std::uint32_t StopSequence(std::uint32_t sequenceId) override;
  std::int32_t UnlockDeviceForGlimSyncV2(std::uint32_t handle) override;
};

// The process-wide instances.
std::shared_ptr<RealGlimSyncer> TheRealGlimSyncer();
std::shared_ptr<RealSequencer> TheRealSequencer();

}  // namespace core::device::driver
