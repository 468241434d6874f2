/*
 * Applies requests to play, stop, pause or change devices one at a time and keeps the frame
 * executor's pauses in step with the syncer. Send puts an event on events_, run hands it to handle
 * on the loop task, and the status returns over replies_. Collaborators can be set from other
 * threads, so they sit behind collaboratorsMu_; the maps, playing_ and handler ids have no lock
 * because only the loop task uses them. Start has to run before a Send can be answered.
 */
#include "core/models/glim_sync/glim_sync_start_stop/glim_sync_start_stop.h"

#include <nlohmann/json.hpp>

#include "core/db/glim_sync.h"
#include "core/device/driver/bridge.h"
#include "core/utils/core_module_ipc/input_listener/input_listener.h"
#include "core/utils/glimsync_executor/executor.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/panicprotection/panicprotection.h"

namespace core::models::glim_sync::glim_sync_start_stop {

namespace {
constexpr std::string_view kEventStateType = "glimSyncV1";
}  // namespace

RunLoop::RunLoop(LoopServices services) : services_(std::move(services)) {}

RunLoop::~RunLoop() { Stop(); }

void RunLoop::SetSyncer(std::shared_ptr<::core::device::driver::GlimSyncerI> syncer) {
  std::lock_guard g(collaboratorsMu_);
  syncer_ = std::move(syncer);
}

void RunLoop::SetSyncerSource(std::function<std::shared_ptr<::core::device::driver::GlimSyncerI>()> source) {
  std::lock_guard g(collaboratorsMu_);
  syncerSource_ = std::move(source);
}

std::shared_ptr<::core::device::driver::GlimSyncerI> RunLoop::currentSyncer() {
  std::function<std::shared_ptr<::core::device::driver::GlimSyncerI>()> source;
  {
    std::lock_guard g(collaboratorsMu_);
    if (syncer_ || !syncerSource_) return syncer_;
    source = syncerSource_;
  }
  // Runs on a copy outside the lock: collaboratorsMu_ is not recursive, so a source that called
  // SetSyncer would deadlock under it.
  return source();
}

void RunLoop::SetV2(std::shared_ptr<::core::utils::glimsync_executor::PauseControl> v2) {
  std::lock_guard g(collaboratorsMu_);
  v2_ = std::move(v2);
}

void RunLoop::Start() {
  task_ = panicprotection::CallWithPanicProtectionInNewTask([this](std::stop_token stop) { run(stop); },
                                                            "Glim sync run loop", false);
}

// The channels are closed first to release a sender blocked in Send and the loop's own waits, so
// that Join can return.
void RunLoop::Stop() {
  (void)events_.Close();
  (void)replies_.Close();
  if (task_.Joinable()) {
    task_.RequestStop();
    task_.Join();
  }
}

base::Status RunLoop::Send(event e) {
  if (loopThread_.load() == std::this_thread::get_id()) {
    return base::Fail("a lighting-sync run loop event cannot be sent from the run loop's own task");
  }
  if (auto st = events_.Send(std::move(e)); !st) return st;
  auto reply = replies_.Receive();
  if (!reply) return base::Fail("the lighting-sync run loop has ended");
  return *reply;
}

void RunLoop::run(std::stop_token stop) {
  loopThread_.store(std::this_thread::get_id());
  for (;;) {
    auto e = events_.Receive(stop);
    if (!e) return;
    base::Status reply;
    // A throw, such as a failed any_cast or a rejected V2 unpause, must still yield a reply, or
    // the sender would go on waiting in Send. Nothing is rolled back: state changed before the
    // throw stays changed.
    try {
      reply = handle(*e);
    } catch (...) {
      reply = base::Fail(
          base::Errorf("Panic during glimSync run loop: %#v", panicprotection::DescribePanicValue(std::current_exception())));
    }
    if (!replies_.Send(std::move(reply), stop)) return;
  }
}

std::int64_t RunLoop::deviceIdOf(std::uint32_t handle) const {
  // A handle without a recorded id yields 0, so all such handles share one V2 count under id 0.
  auto it = deviceIdByHandle_.find(handle);
  return it == deviceIdByHandle_.end() ? 0 : it->second;
}

base::Status RunLoop::handle(const event& e) {
  auto syncer = currentSyncer();
  std::shared_ptr<::core::utils::glimsync_executor::PauseControl> v2;
  {
    std::lock_guard g(collaboratorsMu_);
    v2 = v2_;
  }
  if (!syncer || !v2 || e.eventType > eventStopAndPauseV2) return {};
  const std::uint32_t h = e.deviceHandle;
  switch (e.eventType) {
    case eventPlayIfEnabled:
      return playIfEnabled();
    case eventStop:
      return stop();
    case eventPauseDevice: {
      // Two pauses of one handle give count 2, one PauseDevice call and two PauseDeviceId calls.
      // The first resume lowers the count to 1 and releases one V2 pause; the second erases the
      // entry and calls ResumeDevice.
      int n = pauseCountByHandle_.contains(h) ? pauseCountByHandle_[h] : 0;
      pauseCountByHandle_[h] = n + 1;
      // The newer sync is paused whatever the syncer answered: the device's writer of the moment
      // asked for it to stop; the syncer's error is still the reply.
      base::Status result;
      if (n == 0) result = syncer->PauseDevice(h);
      v2->PauseDeviceId(deviceIdOf(h));
      v2PausedHandles_.insert(h);
      return result;
    }
    case eventResumeDevice: {
      base::Status result;
      auto it = pauseCountByHandle_.find(h);
      if (it != pauseCountByHandle_.end() && it->second >= 2) {
        --it->second;
      } else {
        // Count 1 or no entry lands here, so even a handle that was never paused reaches the
        // syncer. A failing ResumeDevice does not bring the erased count back.
        if (it != pauseCountByHandle_.end()) pauseCountByHandle_.erase(it);
        result = syncer->ResumeDevice(h);
      }
      // Likewise the newer sync resumes even when the syncer's resume failed.
      if (v2PausedHandles_.contains(h)) unpauseV2(h);
      return result;
    }
    case eventRepauseDevice: {
      auto it = pauseCountByHandle_.find(h);
      if (it != pauseCountByHandle_.end() && it->second >= 1) return syncer->PauseDevice(h);
      return {};
    }
    // Records the handle without calling the syncer. The cast is evaluated before operator[]
    // inserts, so wrong data leaves no entry behind.
    case eventAddDevice: {
      // The data is looked at only when the handle has no recorded id; a non-integer throws.
      if (!deviceIdByHandle_.contains(h)) deviceIdByHandle_[h] = std::any_cast<std::int64_t>(e.extraData);
      if (!syncedHandles_.contains(h)) {
        syncedHandles_[h] = playing_;
        if (playing_) {
          v2->PauseDeviceId(deviceIdOf(h));
          v2PausedHandles_.insert(h);
        }
      }
      return {};
    }
    case eventRemoveDevice: {
      // The syncer goes first: if it refuses, membership and claim stay and a later stop can still
      // release them. The recorded id and pause count outlive a removal.
      if (auto st = syncer->RemoveDevice(h); !st) return st;
      if (auto it = syncedHandles_.find(h); it != syncedHandles_.end()) {
        if (it->second) releaseV2Claim(h);
        syncedHandles_.erase(h);
      }
      return {};
    }
    case eventPlay:
      return play();
    case eventRewriteDevice:
      return syncer->MakeDeviceRewrite(h);
    case eventSetDeviceId:
      deviceIdByHandle_[h] = std::any_cast<std::int64_t>(e.extraData);
      return {};
    case eventPlayIfEnabledAndUnpauseV2: {
      // Playing first means the per-device claims are already in place when the global pause ends.
      // Unpause follows even when playIfEnabled returns an error.
      auto result = playIfEnabled();
      v2->Unpause();
      return result;
    }
    case eventStopAndPauseV2: {
      auto result = stop();
      v2->Pause();
      return result;
    }
    default:
      return {};  // negative types: nothing to do
  }
}

// The loop's collaborators are fixed for the duration of one event; play and stop read them anew.
base::Status RunLoop::playIfEnabled() {
  auto enabled = services_.isEnabled ? services_.isEnabled() : ::core::db::IsGlimSyncEnabled();
  if (!enabled) return base::Fail(enabled.error());
  if (*enabled) return play();
  return {};
}

base::Status RunLoop::play() {
  auto syncer = currentSyncer();
  std::shared_ptr<::core::utils::glimsync_executor::PauseControl> v2;
  {
    std::lock_guard g(collaboratorsMu_);
    v2 = v2_;
  }
  // Claims are taken before syncer->Play and stay if it fails, with playing_ true, so that a later
  // stop gives them back. With handles 11 and 12 on device 100, PauseDeviceId(100) runs twice.
  if (!playing_) {
    for (const auto& [handle, deviceId] : deviceIdByHandle_) {
      auto it = syncedHandles_.find(handle);
      // Skips handles that have an id but were never added or have been removed, and those already
      // claimed.
      if (it == syncedHandles_.end() || it->second) continue;
      it->second = true;
      v2->PauseDeviceId(deviceId);
      v2PausedHandles_.insert(handle);
    }
    playing_ = true;
  }
  if (auto st = syncer->Play(); !st) return st;
  registerInputHandlers();
  auto hub = services_.hub ? services_.hub : ::core::utils::core_module_ipc::InputListenerInstance();
  return hub->SetGlimSyncEventState(std::string(kEventStateType), true);
}

base::Status RunLoop::stop() {
  auto syncer = currentSyncer();
  if (playing_) {
    for (auto& [handle, claimed] : syncedHandles_) {
      if (!claimed) continue;
      claimed = false;
      releaseV2Claim(handle);
    }
    playing_ = false;
  }
  // The claims are already released here; a failing Stop returns with the input handlers and the
  // hub switch left as they were.
  if (auto st = syncer->Stop(); !st) return st;
  unregisterInputHandlers();
  auto hub = services_.hub ? services_.hub : ::core::utils::core_module_ipc::InputListenerInstance();
  return hub->SetGlimSyncEventState(std::string(kEventStateType), false);
}

void RunLoop::releaseV2Claim(std::uint32_t handle) {
  if (!v2PausedHandles_.contains(handle)) return;
  unpauseV2(handle);
}

// A V2 unpause that brings the device's count to 0 ends the V2 pause of every handle of it.
void RunLoop::unpauseV2(std::uint32_t handle) {
  std::shared_ptr<::core::utils::glimsync_executor::PauseControl> v2;
  {
    std::lock_guard g(collaboratorsMu_);
    v2 = v2_;
  }
  const std::int64_t id = deviceIdOf(handle);
  // Above 0 the device is still paused, so its handles stay in the set. For handles 11 and 12 of
  // device 100 at count 2, the first unpause leaves 1 and erases nothing; the second reaches 0 and
  // erases both.
  if (!v2->UnpauseDeviceId(id)) return;
  std::erase_if(v2PausedHandles_, [&](std::uint32_t h) { return deviceIdOf(h) == id; });
}

void RunLoop::registerInputHandlers() {
  auto manager = services_.events ? services_.events() : eventing::ProcessEventManager();
  if (!manager) return;
  auto syncer = currentSyncer();
  // Remembered so that unregistering goes to the manager that issued these ids, even if
  // services_.events returns another one later.
  handlersManager_ = manager;
  if (!triggerHandlerId_) {
    triggerHandlerId_ = manager->Register(std::string(kTriggerEvent), [syncer](const nlohmann::json& data) {
      // {"type": input source (0 mouse button, 1 keyboard key), "code": key or button}; the code
      // is not the syncer's business.
      auto whole = [&](const char* key, std::int64_t max) -> std::optional<std::int64_t> {
        auto it = data.find(key);
        // A missing key counts as 0, while a non-integer or out-of-range value, such as code 70000
        // against 0xffff, drops the whole event.
        if (it == data.end()) return std::int64_t{0};
        if (!it->is_number_integer()) return std::nullopt;
        auto v = it->get<std::int64_t>();
        if (v < 0 || v > max) return std::nullopt;
        return v;
      };
      if (!data.is_object()) return;
      auto type = whole("type", 0xff);
      if (!type || !whole("code", 0xffff)) return;
      syncer->Trigger(static_cast<std::uint8_t>(*type), 0, 0);
    });
  }
  if (!resetIdleHandlerId_) {
    resetIdleHandlerId_ =
        manager->Register(std::string(kResetIdleEvent), [syncer](const nlohmann::json&) { syncer->ResetIdleTimer(); });
  }
}

void RunLoop::unregisterInputHandlers() {
  auto manager = handlersManager_ ? handlersManager_
                                  : (services_.events ? services_.events() : eventing::ProcessEventManager());
  if (manager) {
    if (triggerHandlerId_) manager->Unregister(std::string(kTriggerEvent), *triggerHandlerId_);
    if (resetIdleHandlerId_) manager->Unregister(std::string(kResetIdleEvent), *resetIdleHandlerId_);
  }
  triggerHandlerId_.reset();
  resetIdleHandlerId_.reset();
  handlersManager_.reset();
}

RunLoop& Loop() {
  // Not started here: a Send made before someone calls Start waits for the loop to take its event.
  static RunLoop* loop = new RunLoop(LoopServices{});  // lives as long as the process
  return *loop;
}

base::Status SendEvent(event e) { return Loop().Send(std::move(e)); }

base::Status StartGlimSyncIfEnabledAndGlimSyncV2() { return SendEvent({eventPlayIfEnabledAndUnpauseV2, 0, {}}); }

}  // namespace core::models::glim_sync::glim_sync_start_stop
