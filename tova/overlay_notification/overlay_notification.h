// The game overlay service ("gameOverlay"): products register in-game overlays, and show
// requests are queued by priority and presented one by one.
//
// On this platform there is no drawing library and no overlay store: the queue machinery runs
// (three queues of 5, one per priority, filled without waiting), a presentation shows nothing,
// and the other operations answer empty results without error.
//
// Tasks: initOverlayQueues starts one queue consumer; InitGameOverlay adds another on the same
// queues. Each consumer serves priority 2, then 1, then 0, and otherwise waits on all three.
// The consumers belong to the service and end with it. QueueOverlay never blocks and is safe
// from any task.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/channel.h"
#include "lib/base/error.h"
#include "lib/base/json_any.h"
#include "lib/base/task.h"
#include "shared/types/overlays/overlays.h"

namespace tova::overlay_notification {

inline constexpr std::size_t kOverlayQueueCapacity = 5;

// One queued show request.
struct overlayQueueData {
  std::string subAppId;
  std::string overlayName;
  overlays::ShowOverlayPayload payload;
};

struct Options {
  bool isDevelopmentEnv = false;
  std::string installPath;
  std::string tovaVersion;
  // Called by a consumer after each presentation, on its task (tests watch the queues with it).
  std::function<void(const overlayQueueData&)> presented;
};

class gameOverlay {
 public:
  explicit gameOverlay(Options options);
  // Stops the consumers and waits for them.
  ~gameOverlay();
  gameOverlay(const gameOverlay&) = delete;
  gameOverlay& operator=(const gameOverlay&) = delete;

  // Queues a show request on its priority's queue without waiting: "invalid overlay priority:
  // %v" outside 0-2, "overlay queue (priority %v) is full" when that queue holds 5 (the request
  // is dropped).
  base::Status QueueOverlay(std::string_view subAppId, std::string_view overlayName,
                            const overlays::ShowOverlayPayload& payload);
  // Not shown on this platform: false.
  base::Result<bool> ShowFeedbackOverlay(std::string_view subAppId, std::string_view overlayName,
                                         const overlays::ShowFeedbackOverlayPayload& payload);
  base::Status RegisterOverlays(std::string_view productName, const std::vector<overlays::OverlayData>& overlays);
  // Nothing (an empty JsonAny): no overlay is stored on this platform.
  base::Result<base::JsonAny> GetAllOverlays();
  base::Result<base::JsonAny> GetProductOverlays(std::string_view productName);
  base::Status UpdateOverlaySetting(std::string_view product, std::string_view overlayName, bool value);
  base::Status UpdateOverlayProductSetting(std::string_view product, bool value);
  base::Status UpdateOverlayPositionSetting(std::string_view product, std::string_view overlayName,
                                            overlays::OverlayPosition position);
  base::Status UpdateAllOverlaysPositionSetting(std::string_view product, overlays::OverlayPosition position);
  // Starts one more consumer on the same queues.
  base::Status InitGameOverlay();
  // Nothing to undo on this platform.
  void UninitOverlay();

  // Starts the first consumer (what initOverlayQueues does after construction).
  void StartConsumer();

 private:
  void overlayQueueGoroutine(std::stop_token stop);
  void performShowOverlay(const overlayQueueData& item);

  const Options options_;
  // Index = priority.
  base::Channel<overlayQueueData> overlayQueues_[3] = {base::Channel<overlayQueueData>(kOverlayQueueCapacity),
                                                       base::Channel<overlayQueueData>(kOverlayQueueCapacity),
                                                       base::Channel<overlayQueueData>(kOverlayQueueCapacity)};
  std::mutex consumersMu_;  // guards consumers_
  std::vector<base::Task> consumers_;
};

// The running service: its queues and its first consumer.
std::shared_ptr<gameOverlay> initOverlayQueues(Options options);

}  // namespace tova::overlay_notification
