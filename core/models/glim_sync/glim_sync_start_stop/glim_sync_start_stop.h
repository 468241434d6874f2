// The run loop of the device library's lighting syncer: one task owns whether the syncer plays
// and which device handles it holds, paused or claimed from the frame executor, so every request
// that touches them runs strictly after the previous one.
//
// A request is an Event put on a rendezvous queue; the sender then takes one reply from the
// rendezvous reply queue. The loop replies before it takes the next event, so every sender gets
// the reply to its own event. The loop's state is touched by the loop task only. A request from
// the loop task itself would wait for ever and is refused with an error instead.
//
// While the syncer plays, every handle it has added is claimed from the frame executor (the
// handle's device paused there), a V1 pause of a handle pauses its device there too, and the
// hub sends lighting-sync input events, which two handlers hand to the syncer directly.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>

#include "lib/base/channel.h"
#include "lib/base/error.h"
#include "lib/base/task.h"

namespace core::device::driver {
class GlimSyncerI;
}
namespace core::utils::glimsync_executor {
class PauseControl;
}
namespace core::utils::core_module_ipc {
class ICoreModuleIPC;
}
namespace eventing {
class IEventManager;
}

namespace core::models::glim_sync::glim_sync_start_stop {

inline constexpr int eventPlayIfEnabled = 0;
inline constexpr int eventStop = 1;
inline constexpr int eventPauseDevice = 2;
inline constexpr int eventResumeDevice = 3;
inline constexpr int eventRepauseDevice = 4;
inline constexpr int eventAddDevice = 5;  // extraData: the std::int64_t device record id
inline constexpr int eventRemoveDevice = 6;
inline constexpr int eventPlay = 7;
inline constexpr int eventRewriteDevice = 8;
inline constexpr int eventSetDeviceId = 9;  // extraData: the std::int64_t device record id
inline constexpr int eventPlayIfEnabledAndUnpauseV2 = 10;
inline constexpr int eventStopAndPauseV2 = 11;

inline constexpr std::string_view kTriggerEvent = "EVENT_GLIMSYNC_TRIGGER";
inline constexpr std::string_view kResetIdleEvent = "EVENT_GLIMSYNC_RESETIDLE";

struct event {
  int eventType = 0;
  std::uint32_t deviceHandle = 0;
  std::any extraData;
};

// What the loop reaches besides the syncer and the frame executor's pauses. Each is read at the
// call, so start-up may fill them in any order.
struct LoopServices {
  // The stored enabled flag.
  std::function<base::Result<bool>()> isEnabled;
  // SetGlimSyncEventState; the process-wide hub calls when null.
  std::shared_ptr<::core::utils::core_module_ipc::ICoreModuleIPC> hub;
  // The hub event socket's manager; the process-wide one when null. No handlers without one.
  std::function<std::shared_ptr<eventing::IEventManager>()> events;
};

class RunLoop {
 public:
  explicit RunLoop(LoopServices services);
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // Until both are set, every event is answered with success and ignored.
  void SetSyncer(std::shared_ptr<::core::device::driver::GlimSyncerI> syncer);
  void SetV2(std::shared_ptr<::core::utils::glimsync_executor::PauseControl> v2);
  // Where the syncer is read at each event while none is set: the device-support runtime
  // holds it once it has opened.
  void SetSyncerSource(std::function<std::shared_ptr<::core::device::driver::GlimSyncerI>()> source);

  // Starts the task "Glim sync run loop" under panic protection. Once.
  void Start();
  // Ends the task (tests and the end of the process); later sends fail.
  void Stop();

  // Sends one event and waits for its reply.
  base::Status Send(event e);

 private:
  void run(std::stop_token stop);
  base::Status handle(const event& e);
  std::shared_ptr<::core::device::driver::GlimSyncerI> currentSyncer();
  base::Status playIfEnabled();
  base::Status play();
  base::Status stop();
  void releaseV2Claim(std::uint32_t handle);
  void unpauseV2(std::uint32_t handle);
  std::int64_t deviceIdOf(std::uint32_t handle) const;
  void registerInputHandlers();
  void unregisterInputHandlers();

  LoopServices services_;
  std::mutex collaboratorsMu_;  // guards syncer_ and v2_
  std::shared_ptr<::core::device::driver::GlimSyncerI> syncer_;
  std::function<std::shared_ptr<::core::device::driver::GlimSyncerI>()> syncerSource_;
  std::shared_ptr<::core::utils::glimsync_executor::PauseControl> v2_;

  base::Channel<event> events_{0};
  base::Channel<base::Status> replies_{0};
  std::atomic<std::thread::id> loopThread_{};
  base::Task task_;

  // Owned by the loop task.
  bool playing_ = false;
  std::map<std::uint32_t, int> pauseCountByHandle_;
  std::map<std::uint32_t, std::int64_t> deviceIdByHandle_;
  std::map<std::uint32_t, bool> syncedHandles_;
  std::set<std::uint32_t> v2PausedHandles_;
  std::optional<std::string> triggerHandlerId_;
  std::optional<std::string> resetIdleHandlerId_;
  std::shared_ptr<eventing::IEventManager> handlersManager_;
};

// The process-wide loop (made on first use, with the stored enabled flag of the core database).
RunLoop& Loop();
base::Status SendEvent(event e);
// Sends eventPlayIfEnabledAndUnpauseV2 and returns the reply.
base::Status StartGlimSyncIfEnabledAndGlimSyncV2();

}  // namespace core::models::glim_sync::glim_sync_start_stop
