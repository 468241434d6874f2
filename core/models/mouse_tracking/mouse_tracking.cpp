#include "core/models/mouse_tracking/mouse_tracking.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "lib/base/log.h"
#include "shared/panicprotection/panicprotection.h"

namespace core::models::mouse_tracking {

namespace {

// The sums are 32-bit and wrap as the counters of the movement source do.
std::int32_t wrappingAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// The other mouse's CPI for one segment: the ratio of the two travelled distances times the
// maker's CPI; 0 when the maker's mouse did not move.
double segmentEstimate(std::int32_t targetX, std::int32_t targetY, std::int32_t selfX, std::int32_t selfY,
                       std::int32_t selfDpi) {
  const double self = std::sqrt(static_cast<double>(selfX) * selfX + static_cast<double>(selfY) * selfY);
  if (self == 0) return 0;
  const double target = std::sqrt(static_cast<double>(targetX) * targetX + static_cast<double>(targetY) * targetY);
  return target * static_cast<double>(selfDpi) / self;
}

// The two lowest and two highest estimates left out, the rest averaged and brought to the
// nearest CPI step (halves away from zero). Needs at least five estimates.
std::int32_t trimmedEstimate(std::vector<double> estimates, std::int32_t increment) {
  std::sort(estimates.begin(), estimates.end());
  double sum = 0;
  for (std::size_t i = 2; i + 2 < estimates.size(); ++i) sum += estimates[i];
  const double average = sum / static_cast<double>(estimates.size() - 4);
  const double stepped = std::round(average / increment) * increment;
  // Cut to 32 bits without relying on an out-of-range conversion.
  if (!(stepped > -2147483648.0 && stepped < 2147483648.0)) return 0;
  return static_cast<std::int32_t>(stepped);
}

}  // namespace

mouseTrackingService::mouseTrackingService(std::shared_ptr<mouseTracker> tracker,
                                           std::shared_ptr<frontend::outgoing::IOutgoingModel> push)
    : tracker_(std::move(tracker)), push_(std::move(push)) {}

mouseTrackingService::~mouseTrackingService() {
  // The event loop refers to this service: end it before the fields go.
  if (auto queue = mouseEventChannel.load()) (void)queue->Close();
  (void)tasks_.WaitFor(std::chrono::seconds(5));
}

bool mouseTrackingService::WaitForTasks(std::chrono::nanoseconds timeout) const { return tasks_.WaitFor(timeout); }

base::Status mouseTrackingService::StartTracking(const std::string& name, std::uint32_t pid, std::int32_t dpi,
                                                 std::int32_t increment) {
  std::unique_lock lock(mouseTrackMutex);
  if (isTracking) return {};
  // Both divide the measurement later on.
  if (dpi < 1 || increment < 1) {
    return base::Fail(base::Sprintf("Invalid dpi %d or dpi increment %d for mouse tracking", dpi, increment));
  }
  isTracking = true;
  deviceName = name;
  selfDpi = dpi;
  selfPid = pid;
  dpiIncrements = increment;
  progressX = 0;
  cacheTrackProgress = 0;
  targetThreshold = 0;
  selfThreshold = 0;
  estimatedDpi = 0;
  selfX = selfY = targetX = targetY = 0;
  estimatedDpiStack.clear();
  thresholdLimit = dpi / 1000 + 20;

  if (auto st = tracker_->Initialize(this); !st) {
    isTracking = false;
    return st;
  }
  auto queue = std::make_shared<mouseEventQueue>(kMouseEventQueueCapacity);
  mouseEventChannel.store(queue);
  tasks_.Start("mouse tracking", [this, queue] {
    panicprotection::CallWithPanicProtection([&] { eventLoop(queue); }, "Initializing Mouse Tracking Event Loop", false);
  });
  base::Status started = panicprotection::CallWithPanicProtectionReturnErrorOnPanic(
      [&] { return tracker_->StartMouseTracking(); }, "Start Mouse Tracking", false);
  if (!started) {
    isTracking = false;
    (void)queue->Close();
    return started;
  }
  return {};
}

base::Status mouseTrackingService::StopTracking(std::uint32_t pid) {
  std::unique_lock lock(mouseTrackMutex);
  if (pid != selfPid) return base::Fail("Invalid device trying to stop mouse tracking");
  return stop(0, 0);
}

void mouseTrackingService::QueueMovement(const mouseMovementData& movement) {
  auto queue = mouseEventChannel.load();
  if (!queue || !isTracking) return;
  // Waits while the queue is full; a stop closes the queue and so ends the wait.
  (void)queue->Send(movement);
}

void mouseTrackingService::eventLoop(std::shared_ptr<mouseEventQueue> queue) {
  while (auto movement = queue->Receive()) {
    std::unique_lock lock(mouseTrackMutex);
    if (auto st = processData(*movement, queue); !st) base::LogError("Error processing mouse tracking data: %s", st.error());
  }
}

base::Status mouseTrackingService::processData(const mouseMovementData& movement,
                                               const std::shared_ptr<mouseEventQueue>& from) {
  // What a closed queue still held belongs to a measurement that has ended.
  if (!isTracking || from != mouseEventChannel.load()) return {};
  if (movement.pid == selfPid) {
    selfX = wrappingAdd(selfX, movement.x);
    selfY = wrappingAdd(selfY, movement.y);
    if (movement.x > 0) progressX = wrappingAdd(progressX, movement.x);
    ++targetThreshold;
    selfThreshold = 0;
  } else {
    targetX = wrappingAdd(targetX, movement.x);
    targetY = wrappingAdd(targetY, movement.y);
    ++selfThreshold;
    targetThreshold = 0;
  }
  // One mouse moved that many times in a row without the other.
  if (targetThreshold > thresholdLimit || selfThreshold > thresholdLimit) return stop(0, 0);

  const float travelled = static_cast<float>(progressX) / static_cast<float>(selfDpi) * 10.0f;
  const std::int32_t progress = static_cast<std::int32_t>(std::clamp(travelled, -2147483520.0f, 2147483520.0f));
  if (progress > cacheTrackProgress) {
    cacheTrackProgress = progress;
    if (progress % 10 == 0) {
      estimatedDpiStack.push_back(segmentEstimate(targetX, targetY, selfX, selfY, selfDpi));
      selfX = selfY = targetX = targetY = 0;
    }
  }
  if (progress < 100) {
    if (progress % 5 == 0) push(progress, 0, isTracking);
    return {};
  }
  // A progress that jumped over a whole inch closed no segment for it; with fewer than five
  // estimates nothing is left after trimming.
  if (estimatedDpiStack.size() < 5) return stop(100, 0);
  estimatedDpi = trimmedEstimate(estimatedDpiStack, dpiIncrements);
  return stop(100, estimatedDpi);
}

base::Status mouseTrackingService::stop(std::int32_t progress, std::int32_t dpi) {
  if (isTracking) {
    isTracking = false;
    panicprotection::CallWithPanicProtection(
        [&] {
          if (auto st = tracker_->StopMouseTracking(); !st) base::LogError("Error stopping mouse tracking: %s", st.error());
        },
        "Stop Mouse Tracking", false);
    panicprotection::CallWithPanicProtection(
        [&] {
          if (auto queue = mouseEventChannel.load()) (void)queue->Close();
        },
        "Closing events channel", false);
    push(progress, dpi, false);
  }
  return tracker_->Uninitialize();
}

void mouseTrackingService::push(std::int32_t progress, std::int32_t dpi, bool tracking) {
  {
    std::lock_guard lock(pushMu);
    pending.push_back(trackData{{progress, dpi, tracking}, deviceName});
    if (pushing) return;  // the running task takes it
    pushing = true;
  }
  tasks_.Start("mouse tracking push", [this] {
    for (;;) {
      trackData data;
      {
        std::lock_guard lock(pushMu);
        if (pending.empty()) {
          pushing = false;
          return;
        }
        data = std::move(pending.front());
        pending.pop_front();
      }
      if (!push_) continue;
      if (auto st = push_->MouseTrackEvent(base::JsonAny(data)); !st) base::LogError("Error sending mouse track event: %s", st.error());
    }
  });
}

}  // namespace core::models::mouse_tracking
