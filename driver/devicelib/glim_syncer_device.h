// One lighting device of the syncer: its zones in the shared coordinate plane, where each zone's
// colour bytes sit in the device's command packets, and a writer thread of its own. Steps patch
// the colours into staging buffers; the writer copies them into output buffers and sends those,
// outside the device lock, so that steps never wait for a device. Writes are paced by a minimum
// gap and happen only when a colour changed (or the device must be initialised again).
//
// Threads: Step, MakeRewrite, SetPaused and ResetElapsed run under the syncer's layer lock; the
// writer thread runs beside them. The device lock guards the staging buffers and the zones.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/devicelib/lighting_effect.h"

namespace devicelib {

class DeviceLib;
class Sequencer;

struct WriteBuffer {
  uint32_t libraryType = 0;
  std::vector<uint8_t> payload;
};

struct DeviceZone {
  Vector position;
  uint32_t red = 0, green = 0, blue = 0;  // offsets in the buffer's payload
  uint32_t buffer = 0;
  Color lastWritten{0, 0, 0};
  Color current{0, 0, 0};
};

using EffectCache = std::map<uint32_t, EffectPtr>;

class GlimSyncerDevice {
 public:
  // Throws std::invalid_argument ("Bad init data", "Bad zone write data", "bad zone buffer",
  // "bad zone RGB offset value") for malformed records. Lengths are checked in 64 bits; a null
  // pointer with a non-zero length is malformed.
  GlimSyncerDevice(uint32_t handle, uint16_t x, uint16_t y, uint16_t minMs, uint8_t tickOffset, const uint8_t* init,
                   uint32_t initLength, const uint8_t* zoneBuffers, uint32_t zoneBuffersLength, const uint8_t* zones,
                   uint32_t zoneCount, bool noLockout, DeviceLib* frame, Sequencer* sequencer);
  ~GlimSyncerDevice();
  GlimSyncerDevice(const GlimSyncerDevice&) = delete;
  GlimSyncerDevice& operator=(const GlimSyncerDevice&) = delete;

  bool MatchesDeviceHandle(uint32_t handle) const { return handle_ == handle; }
  uint32_t Handle() const { return handle_; }
  bool NoLockout() const { return noLockout_; }
  void MakeRewrite() { rewrite_ = true; }
  void SetPaused(bool paused) { paused_ = paused; }
  void LockoutDeviceInSequencer();
  void ResetElapsed();
  // Paints the zones from `layer` at step time t (31 bits) and asks the writer for a write when
  // something changed; `counter` collects the smallest non-zero pass number met.
  bool Step(uint32_t t, const EffectWithRandomizationMetadata& layer, EffectCache& cache, uint32_t& counter);

  // Waits (tests) until the writer has handled every requested write.
  void WaitWriterIdle();
  // Zone-packet writes sent so far (tests, benchmarks).
  uint64_t Writes() const { return writes_.load(); }

 private:
  void BufferOutput(DeviceZone& zone, Color colour);
  void TriggerWriteBufferedOutput(uint32_t t);
  void Writer();

  const uint32_t handle_;
  const uint16_t minMs_;
  const uint8_t tickOffset_;
  const bool noLockout_;
  DeviceLib* const frame_;
  Sequencer* const sequencer_;

  std::vector<WriteBuffer> init_;
  std::vector<WriteBuffer> staging_;  // guarded by deviceMu_
  std::vector<WriteBuffer> output_;   // the writer's own
  std::vector<DeviceZone> zones_;     // guarded by deviceMu_

  std::atomic<bool> initPending_{true};
  std::atomic<bool> dirty_{false};
  std::atomic<bool> rewrite_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> writeRequested_{false};
  std::atomic<uint32_t> requestedTick_{0};
  std::atomic<uint64_t> lastWriteTick_{0};
  std::atomic<uint64_t> writes_{0};

  std::mutex deviceMu_;
  std::mutex writerMu_;
  std::condition_variable writerCv_;
  std::condition_variable idleCv_;
  bool stop_ = false;  // guarded by writerMu_
  std::thread writer_;
};

}  // namespace devicelib
