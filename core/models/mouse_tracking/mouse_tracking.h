// Sensitivity matching: the user moves the maker's mouse (whose CPI is known) and another mouse
// side by side to the right over ten inches; the relative movements of both are compared per
// segment of one inch and the other mouse's CPI estimated, trimmed, averaged and brought to the
// maker's CPI step. Progress and the result reach the client as EVENT_MOUSE_TRACKER.
//
// Threading: one measurement at a time. Movements arrive from the movement source on a queue
// (capacity 50, made per measurement) read by the measurement's event-loop task. Every read and
// write of the measurement's fields, by that task or by Start/StopTracking, holds
// `mouseTrackMutex` for writing; the source only queues movements. Pushes are sent from tasks of
// their own, outside the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/frontend/outgoing/outgoing_model.h"
#include "core/models/mouse_tracking/mouse_tracker.h"
#include "lib/base/channel.h"
#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/sync.h"
#include "lib/base/task_set.h"

namespace core::models::mouse_tracking {

struct mouseTrackData {
  std::int32_t progress = 0;  // 0-100, tenths of an inch of the maker's mouse to the right
  std::int32_t dpi = 0;       // the estimate; 0 until the measurement completes
  bool isTracking = false;
  bool operator==(const mouseTrackData&) const = default;
  static base::JsonFields JsonDecl() {
    return {"mouseTrackData",
            {base::JsonField<&mouseTrackData::progress>("progress"), base::JsonField<&mouseTrackData::dpi>("dpi"),
             base::JsonField<&mouseTrackData::isTracking>("isTracking")}};
  }
};

struct trackData {
  mouseTrackData MouseTrackData;
  std::string deviceName;
  static base::JsonFields JsonDecl() {
    return {"trackData",
            {base::JsonField<&trackData::MouseTrackData>("mouseTrackData"),
             base::JsonField<&trackData::deviceName>("deviceName")}};
  }
};

using mouseEventQueue = base::Channel<mouseMovementData>;
inline constexpr std::size_t kMouseEventQueueCapacity = 50;

class mouseTrackingService final : public movementSink {
 public:
  mouseTrackingService(std::shared_ptr<mouseTracker> tracker, std::shared_ptr<frontend::outgoing::IOutgoingModel> push);
  ~mouseTrackingService() override;

  // Starts a measurement for the maker's mouse `pid` at `dpi` with CPI step `increment`. While
  // one runs: no error, nothing changes. A CPI or step below 1 is refused.
  base::Status StartTracking(const std::string& deviceName, std::uint32_t pid, std::int32_t dpi, std::int32_t increment);
  // Only the mouse being measured may stop it: "Invalid device trying to stop mouse tracking".
  base::Status StopTracking(std::uint32_t pid);

  // The source's hand-over; dropped when no measurement runs.
  void QueueMovement(const mouseMovementData& movement) override;

  bool IsTracking() const { return isTracking.load(); }
  // Waits for the event loops and pushes still running; false after `timeout`.
  bool WaitForTasks(std::chrono::nanoseconds timeout) const;

 private:
  // Under the write lock.
  base::Status processData(const mouseMovementData& movement, const std::shared_ptr<mouseEventQueue>& from);
  base::Status stop(std::int32_t progress, std::int32_t dpi);
  void push(std::int32_t progress, std::int32_t dpi, bool tracking);
  void eventLoop(std::shared_ptr<mouseEventQueue> queue);

  const std::shared_ptr<mouseTracker> tracker_;
  const std::shared_ptr<frontend::outgoing::IOutgoingModel> push_;

  std::atomic<std::shared_ptr<mouseEventQueue>> mouseEventChannel;  // replaced under the lock
  base::RWMutex mouseTrackMutex;
  std::atomic<bool> isTracking{false};
  // Guarded by mouseTrackMutex.
  std::string deviceName;
  std::int32_t selfX = 0, selfY = 0;
  std::int32_t targetX = 0, targetY = 0;
  std::int32_t progressX = 0;
  std::int32_t selfDpi = 0;
  std::uint32_t selfPid = 0;
  std::int32_t cacheTrackProgress = 0;
  std::int32_t targetThreshold = 0, selfThreshold = 0;
  std::int32_t thresholdLimit = 0;
  std::int32_t estimatedDpi = 0;
  std::int32_t dpiIncrements = 0;
  std::vector<double> estimatedDpiStack;

  // Pushes wait here in the order they were made; one task at a time sends them, outside the
  // measurement lock, so the client never sees the progress go back.
  std::mutex pushMu;
  std::deque<trackData> pending;  // guarded by pushMu
  bool pushing = false;           // a task drains `pending`; guarded by pushMu

  base::TaskSet tasks_;  // event loops and pushes
};

}  // namespace core::models::mouse_tracking
