// The overlay queues and their consumers.
#include "tova/overlay_notification/overlay_notification.h"

#include <utility>

#include "lib/base/format.h"

namespace tova::overlay_notification {

gameOverlay::gameOverlay(Options options) : options_(std::move(options)) {}

// The consumers use this object's queues and options through a plain pointer, so they must have
// ended before the members go. All are asked to stop before the first is joined, which lets them
// wind down together, and the joins run without the lock.
gameOverlay::~gameOverlay() {
  std::vector<base::Task> consumers;
  {
    std::lock_guard lock(consumersMu_);
    consumers = std::move(consumers_);
  }
  for (auto& c : consumers) c.RequestStop();
  for (auto& c : consumers) c.Join();
}

base::Status gameOverlay::QueueOverlay(std::string_view subAppId, std::string_view overlayName,
                                       const overlays::ShowOverlayPayload& payload) {
  overlayQueueData item{std::string(subAppId), std::string(overlayName), payload};
  const overlays::OverlayPriority priority = payload.Priority;
  // The priority is used as an array index below, so it has to be checked first.
  if (priority < 0 || priority > 2) return base::Fail(base::Sprintf("invalid overlay priority: %v", priority));
  if (!overlayQueues_[priority].TrySend(std::move(item))) {
    return base::Fail(base::Sprintf("overlay queue (priority %v) is full", priority));
  }
  return {};
}

base::Result<bool> gameOverlay::ShowFeedbackOverlay(std::string_view, std::string_view,
                                                    const overlays::ShowFeedbackOverlayPayload&) {
  return false;
}

base::Status gameOverlay::RegisterOverlays(std::string_view, const std::vector<overlays::OverlayData>&) { return {}; }

base::Result<base::JsonAny> gameOverlay::GetAllOverlays() { return base::JsonAny(); }

base::Result<base::JsonAny> gameOverlay::GetProductOverlays(std::string_view) { return base::JsonAny(); }

base::Status gameOverlay::UpdateOverlaySetting(std::string_view, std::string_view, bool) { return {}; }

base::Status gameOverlay::UpdateOverlayProductSetting(std::string_view, bool) { return {}; }

base::Status gameOverlay::UpdateOverlayPositionSetting(std::string_view, std::string_view, overlays::OverlayPosition) {
  return {};
}

base::Status gameOverlay::UpdateAllOverlaysPositionSetting(std::string_view, overlays::OverlayPosition) { return {}; }

// Each call adds a consumer. With two or more running, the presented callback can be entered from
// several tasks at once.
base::Status gameOverlay::InitGameOverlay() {
  StartConsumer();
  return {};
}

// The consumers, including those InitGameOverlay added, run on until the destructor.
void gameOverlay::UninitOverlay() {}

// The task captures a plain pointer; a shared one would keep the service alive and its destructor,
// which stops the task, would not run.
void gameOverlay::StartConsumer() {
  std::lock_guard lock(consumersMu_);
  consumers_.push_back(
      base::StartTask("overlay queue", [this](std::stop_token stop) { overlayQueueGoroutine(std::move(stop)); }));
}

// A stop is noticed between two items, so a presentation under way is finished first, while
// requests still queued are dropped.
void gameOverlay::overlayQueueGoroutine(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::optional<overlayQueueData> item;
    // The scan restarts at 2 for every item: with A and B waiting at priority 0 and C at 2, the
    // order is C, A, B. A C that arrives while A is presented still goes ahead of B.
    for (int priority = 2; priority >= 0 && !item; --priority) item = overlayQueues_[priority].TryReceive().value;
    if (!item) {
      // All three empty: whichever fills first.
      auto take = [&](std::optional<overlayQueueData> got) { item = std::move(got); };
      base::Select()
          .Recv(overlayQueues_[2], take)
          .Recv(overlayQueues_[1], take)
          .Recv(overlayQueues_[0], take)
          .Stop(stop)
          .Run();
      // Without an item, as after a stop, control returns to the loop condition, which ends the
      // task once a stop is requested.
      if (!item) continue;
    }
    performShowOverlay(*item);
  }
}

void gameOverlay::performShowOverlay(const overlayQueueData& item) {
  // No drawing library on this platform: nothing is shown.
  if (options_.presented) options_.presented(item);
}

std::shared_ptr<gameOverlay> initOverlayQueues(Options options) {
  auto service = std::make_shared<gameOverlay>(std::move(options));
  // Started only once the object is complete, since the consumer uses its queues at once.
  service->StartConsumer();
  return service;
}

}  // namespace tova::overlay_notification
