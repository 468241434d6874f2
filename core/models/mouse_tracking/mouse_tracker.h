// The platform's source of raw relative mouse movements per device, for sensitivity matching.
//
// The Linux source reads every mouse through a HID manager of its own (platform/hid_manager:
// the event nodes, or the simulated devices when KVE_HID_SIM_FILE names a file), on a thread of
// its own, and only while tracking: StartMouseTracking opens the manager and starts the thread;
// each mouse report with motion becomes one movement {VendorID, ProductID, X, Y} (bytes 1-4 of
// the report, signed 16-bit), handed over through `ProcessData`; a report without motion gives
// none. When no mouse can be read, StartMouseTracking fails with the reason.
//
// Threading: Initialize, StartMouseTracking and Uninitialize run on the service's side, one at a
// time. StopMouseTracking only asks the source's loop to end and returns at once, so that the
// service may call it under its lock, from its own event loop, while the source's thread waits
// on the service's full queue; Uninitialize, called once the service has closed its queue,
// joins that thread and closes the manager.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "lib/base/error.h"
#include "platform/hid_manager/hid_manager.h"

namespace core::models::mouse_tracking {

// One relative movement of one mouse.
struct mouseMovementData {
  std::uint32_t vid = 0;
  std::uint32_t pid = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// Where a source puts its movements.
class movementSink {
 public:
  virtual ~movementSink() = default;
  virtual void QueueMovement(const mouseMovementData& movement) = 0;
};

class mouseTracker {
 public:
  virtual ~mouseTracker() = default;
  // `service` stays in use until Uninitialize.
  virtual base::Status Initialize(movementSink* service) = 0;
  virtual void ProcessData(const mouseMovementData& movement) = 0;
  virtual base::Status StartMouseTracking() = 0;
  virtual base::Status StopMouseTracking() = 0;
  virtual base::Status Uninitialize() = 0;
};

// This platform's source.
class mouseTrackerLib final : public mouseTracker {
 public:
  // The HID system the source reads; made at the first start and kept.
  using SystemFactory = std::function<base::Result<std::shared_ptr<platform::hid_manager::System>>()>;
  // The system the environment chooses when `system` is empty.
  explicit mouseTrackerLib(SystemFactory system = {});
  ~mouseTrackerLib() override;

  base::Status Initialize(movementSink* service) override;
  void ProcessData(const mouseMovementData& movement) override;
  base::Status StartMouseTracking() override;
  base::Status StopMouseTracking() override;
  base::Status Uninitialize() override;

  // The manager's report callback; context is the source.
  static void OnReport(void* context, int result, const platform::hid_manager::Device* device,
                       platform::hid_manager::ReportType type, uint32_t reportId, const uint8_t* report, size_t length);

 private:
  void Join();

  SystemFactory makeSystem_;
  std::shared_ptr<platform::hid_manager::System> system_;  // service's side only
  std::unique_ptr<platform::hid_manager::Manager> manager_;  // while tracking; closed on its thread
  std::shared_ptr<platform::hid_manager::RunLoop> loop_;     // while tracking
  std::thread thread_;

  std::atomic<bool> mouseTrackerLibLoaded{false};
  std::mutex mu_;  // held across a hand-over, so Uninitialize cannot pull the service away mid-call
  movementSink* trackingService = nullptr;  // guarded by mu_
};

}  // namespace core::models::mouse_tracking
