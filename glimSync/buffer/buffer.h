// The frame output: on each tick it finds the devices whose next frame is due, fetches the
// merged colour of their zones from the colour layers, writes the colours into each device's own
// write buffers at the offsets of its lighting description, and sends the filled buffers of all
// due devices as one batch on the frame stream (one message per post).
//
// Schedule: each device runs at a fixed rate of its step from its first frame; the schedule
// moves by one step per frame decision, so a device that fell behind (paused, wireless link
// down) is due on every tick until it has caught up. A device whose step is a multiple or a
// divisor of the step of a device already there starts in step with the fastest such device,
// so that their frames go out together and the renderer renders once for both; any other
// starts at once.
// Ticks are at least 1 ms apart; the loop sleeps from one tick to the next due frame of a
// running, connected device (with no device, until one comes), and is woken early by a device
// added or resumed and a link that comes back (nothing due otherwise), which the schedule's
// listener hears of too.
//
// Task and locks: the frame loop task "GlimSyncV2 buffer service loop" runs until the given
// stop token is requested (or the service is destroyed), then empties the device list.
// `deviceMutex_` guards the device list, the entries' buffers and the encoder; a tick holds it
// shared from start to end, including the encoding and the post, so adding or removing a device
// waits for a running post. Lock order: deviceMutex_ before wirelessMutex_.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <unordered_map>
#include <vector>

#include "glimSync/layers/layers.h"
#include "lib/base/channel.h"
#include "lib/base/error.h"
#include "lib/base/sync.h"
#include "lib/base/task.h"
#include "lib/base/timer.h"
#include "shared/framestream/framestream.h"
#include "shared/glim/types/device_service_types/device_service_types.h"

namespace glimSync::buffer {

using glim::types::device_service_types::ActiveGlimSyncDevice;

// Posts one stream message as the whole body of a request.
class streamOutputService {
 public:
  virtual ~streamOutputService() = default;
  virtual base::Status SendEncodedOutputBuffers(std::span<const uint8_t> body) = 0;
};

// What the lighting device service uses.
class deviceBufferService {
 public:
  virtual ~deviceBufferService() = default;
  virtual base::Status AddDevice(const ActiveGlimSyncDevice& device) = 0;
  virtual void RemoveDevice(int64_t deviceId) = 0;
  virtual void UpdateDeviceWirelessConnectionStatus(int64_t deviceId, bool connected) = 0;
};

struct bufferZone {
  std::string uniqueID;
  uint32_t bufferIndex = 0;
  uint32_t redOffset = 0, greenOffset = 0, blueOffset = 0;
};

struct bufferDevice {
  int64_t deviceId = 0;
  std::vector<bufferZone> bufferZones;
  module_ipc::MultiWriteBufferWithProtocol buffers;
  std::atomic<uint32_t> runningAtomic{1};
  std::chrono::nanoseconds step{0};
  base::Clock::TimePoint nextBufferTime;
};

struct Options {
  base::Clock* clock = &base::SystemClock();
  // Tests drive ticks by hand.
  bool startLoop = true;
};

class realBufferService final : public deviceBufferService {
 public:
  realBufferService(std::stop_token ctx, std::shared_ptr<layers::LayerMerging> layerMerging,
                    streamOutputService& output, Options options = {});
  ~realBufferService() override;

  // Errors: "Invalid device ID (0) in buffer service AddDevice", "Invalid buffer index %d
  // (# buffers: %d) for device ID %d", "Invalid byte offset (R %d/G %d/B %d) in buffer size %d
  // for device ID %d". Replaces an entry of the same id in place, else appends.
  base::Status AddDevice(const ActiveGlimSyncDevice& device) override;
  // Drops the device's entries and sends a remove record, whether or not it had one.
  void RemoveDevice(int64_t deviceId) override;
  void PauseDevice(int64_t deviceId);
  void ResumeDevice(int64_t deviceId);
  // The next batch is preceded by the type descriptions again.
  void ResetEncoder();
  void UpdateDeviceWirelessConnectionStatus(int64_t deviceId, bool connected) override;

  // The first frame due after `after` of a running, connected device; none while no device
  // takes frames.
  std::optional<base::Clock::TimePoint> NextFrameAfter(base::Clock::TimePoint after);
  // Called, from the task that made the change, whenever a frame may come sooner than before
  // (the wake-ups of the loop above); it must not block.
  void OnScheduleChanged(std::function<void()> changed);

  // One tick of the frame loop; public for tests that drive time by hand.
  void processAndSendBuffers();
  // Whether the loop has ended (the stop token was requested).
  bool Stopped() const { return stopped_.load(); }
  size_t DeviceCount();

 private:
  struct StreamWriter final : framestream::Writer {
    explicit StreamWriter(streamOutputService& o) : out(o) {}
    base::Result<size_t> Write(std::span<const uint8_t> message) override;
    streamOutputService& out;
  };

  void bufferServiceLoop(std::stop_token stop);
  bool shouldGenerateBuffers(const bufferDevice& d, base::Clock::TimePoint now);
  // When the loop's next tick is due: the earliest frame of a running, connected device, at
  // least 1 ms from now (also without devices, for the long wait); none while no device can be
  // due.
  std::optional<base::Clock::TimePoint> nextTickDue();
  bool linkUp(int64_t deviceId);  // takes wirelessMutex_
  // Wakes the loop and tells the schedule's listener.
  void Wake();

  base::Clock& clock_;
  std::shared_ptr<layers::LayerMerging> layerMerging_;
  StreamWriter streamWriter_;

  base::RWMutex deviceMutex_;                              // before wirelessMutex_
  std::vector<std::unique_ptr<bufferDevice>> devices_;     // guarded by deviceMutex_
  std::unique_ptr<framestream::Encoder> streamEncoder_;    // guarded by deviceMutex_
  base::RWMutex wirelessMutex_;
  std::unordered_map<int64_t, bool> wirelessConnectionStatus_;  // guarded by wirelessMutex_

  base::Channel<bool> encoderResetQueue_{1};
  base::Channel<bool> longWait_{1};
  // A device that may be due sooner than the loop's wait: added, resumed, its link back.
  base::Channel<bool> wake_{1};
  std::mutex changedMu_;
  std::function<void()> changed_;  // guarded by changedMu_
  // Used only by the tick (one task).
  std::vector<std::string> zonesToFetch_;
  layers::ZoneColorMap colorRenderingMap_;
  std::vector<framestream::BatchEntry> batch_;

  std::atomic<bool> stopped_{false};
  std::stop_source stop_;
  std::stop_callback<std::function<void()>> ctxCallback_;
  base::Task loop_;  // last: starts once everything above exists
};

}  // namespace glimSync::buffer
