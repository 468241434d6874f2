// The common frame of the full-device effect services (animated image, screen-reactive, audio
// visualiser): one task per instance that owns all of the effect's state, driven by numbered
// events on an unbuffered queue, so every public operation only posts an event and waits until
// the task takes it (IsStarted and a synchronous render also wait for the answer).
//
// A standard instance (mode 0) keeps a requested flag (last Start or Stop) and a started flag
// (its live source runs); once started it renders on a frame ticker and, for a member that
// captures, samples on a sample ticker with at most one capture in flight. Stop empties the
// member's results and its two layers and asks the core to redeploy its own configurations. A
// preview instance (mode 1) renders only inside a synchronous render and is never started.
//
// The member (the effect's own tables and rendering) is called from the service task alone; the
// capture function alone runs on the capture task, with the input the member gave it. After the
// task ends every operation returns at once (IsStarted answers false).
//
// A live source that goes away (a failed start, a failed capture, errorStop) leaves the effect
// requested but idle, and its start is tried again after `restartInterval` until it succeeds or
// the effect is stopped, so an effect in use comes back with its display or sound server; only the
// first failure of such a run is logged at error level. The wait doubles after each try that did
// not lead to a capture, up to kLongestRestart, so a source that starts but never captures is
// neither stopped nor redeployed in a tight loop.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "glimSync/layers/layers.h"
#include "lib/base/channel.h"
#include "lib/base/error.h"
#include "lib/base/sync.h"
#include "lib/base/task.h"
#include "lib/base/timer.h"

namespace glimSync::effect_service {

using Duration = std::chrono::nanoseconds;

inline constexpr uint8_t kModeStandard = 0;
inline constexpr uint8_t kModePreview = 1;

struct eventPayload {
  int64_t eventType = 0;
  std::any data;
};

// The numbers a member's events travel under; -1: the member has no such event.
struct EventNumbers {
  int64_t Start, Stop, UpdateZones, Shutdown, ErrorStop, SynchronousRender, IsStarted;
};
// Audio visualiser and screen-reactive effect.
inline constexpr EventNumbers kCaptureEventNumbers{0, 1, 2, 3, 5, 6, 7};
// Animated image.
inline constexpr EventNumbers kImageSyncEventNumbers{0, 1, 2, 3, -1, 5, 4};

// What a standard instance reports to: the core redeploys its own configurations to all
// devices once an effect stopped painting them.
class eventsService {
 public:
  virtual ~eventsService() = default;
  virtual base::Status RequestRedeployConfigsOnAllDevices() = 0;
};

// The effect's own part. Called from the service task only, except `capture`.
class member {
 public:
  virtual ~member() = default;
  virtual layers::LayerID BaseLayer() const = 0;
  virtual layers::LayerID IdleLayer() const = 0;
  // Starts the live source. A failure is logged by the frame with `StartFailureFormat` (one %v)
  // and leaves the effect requested but idle.
  virtual base::Status osStart() { return {}; }
  virtual std::string_view StartFailureFormat() const { return "error starting effect: %v"; }
  // Stops the live source once no capture is in flight (after osStart succeeded).
  virtual void osStop() {}
  // Members with a sample interval: the capture's input (the regions), taken on the service
  // task; the capture itself, on a task of its own (it logs its own failure); its result, back
  // on the service task.
  virtual std::any captureInput() { return {}; }
  virtual base::Result<std::any> capture(const std::any& input);
  virtual void takeCaptureResult(std::any result);
  // The UpdateZones event's payload (the member's eventUpdateZonesData).
  virtual void updateZones(const std::any& payload) = 0;
  // A frame tick while started; `sinceZoneUpdate` runs from the task's start and restarts at
  // every zone update.
  virtual void renderColors(Duration sinceZoneUpdate) = 0;
  // Preview instance: renders one frame for the synchronous render's payload.
  virtual void synchronousRender(const std::any& payload) = 0;
  // What Stop empties besides the two layers.
  virtual void clearResults() {}
};

struct Options {
  uint8_t mode = kModeStandard;  // any other value than 0 or 1 starts no task
  EventNumbers events = kImageSyncEventNumbers;
  Duration frameInterval = std::chrono::milliseconds(100);
  Duration sampleInterval{0};  // 0: the member does not capture
  std::string taskName = "effect";
  base::Clock* clock = &base::SystemClock();
  // Between the tries to start a source that went away; 0: never tried again.
  Duration restartInterval = std::chrono::seconds(2);
};

// The longest wait between two tries to start a source that went away.
inline constexpr Duration kLongestRestart = std::chrono::seconds(10);

// 10⁹ ns divided by a rate already made whole and at least 1 (config::GetEnvRate).
inline Duration IntervalOf(int64_t rate) { return Duration(1'000'000'000 / (rate < 1 ? 1 : rate)); }

class service {
 public:
  // `events` may be null (preview instances report nothing).
  service(member& m, std::shared_ptr<layers::ColorsLayers> colorsLayers, std::shared_ptr<eventsService> events,
          Options options);
  // Shuts the task down if it still runs.
  ~service();
  service(const service&) = delete;
  service& operator=(const service&) = delete;

  // Starts the mode's task; once.
  void Initialize();
  void Start();
  void Stop();
  bool IsStarted();
  void UpdateZones(std::any payload);
  void SynchronousRender(std::any payload);
  // Ends the task and, when it had begun, waits for its end.
  void Shutdown();

  // Any event, as a sender of that number would post it; numbers the member does not know are
  // ignored. False when no task takes events.
  bool Post(eventPayload event);

 private:
  void standardServiceTask();
  void previewServiceTask();
  void startCapture();
  // The source failed while requested: try again on the restart ticker.
  void sourceFailed();
  void dropCaptureInFlight();
  void start();
  void stop();
  void closeQueues();

  member& member_;
  std::shared_ptr<eventsService> eventsService_;
  std::shared_ptr<layers::ColorsLayers> colorsLayers;
  Options options_;
  base::Channel<eventPayload> events{0};
  base::Channel<bool> manualRenderCh{0};
  base::Channel<bool> startedStatusCh{0};
  base::WaitGroup shutdownWg;
  std::atomic<bool> taskExecuting{false};
  std::atomic<bool> initialized_{false};

  // Service task only.
  bool requested_ = false;
  bool started_ = false;
  base::Clock::TimePoint startTime_;
  bool failing_ = false;  // the source failed, and no start succeeded since
  Duration restartDelay_{0};  // the next wait before a start is tried again
  std::unique_ptr<base::Ticker> frameTicker_, sampleTicker_, restartTicker_;
  // While started with a sample interval: the capture task, its input and its result.
  std::shared_ptr<base::Channel<std::any>> captureRequests_;
  std::shared_ptr<base::Channel<base::Result<std::any>>> captureResults_;
  bool captureInFlight_ = false;
  base::Task captureTask_;

  base::Task task_;  // last: joined before the rest goes
};

}  // namespace glimSync::effect_service
