// The power-events listener and its native edge.
#include "core/utils/power/power.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "driver/devicelib/kvedevice.h"
#include "lib/base/log.h"

namespace core::utils::power {

namespace {
std::atomic<std::shared_ptr<listener>> processListener;

void NativeSuspendResume(std::uint32_t value) { SuspendResumeCallback(value); }
void NativeLidState(std::uint32_t value) { LidStateCallback(value); }
}  // namespace

void listener::RegisterCallback(PowerEvent event, std::function<void()> fn) {
  std::unique_lock g(mu_);
  callbacks_[event].push_back(std::move(fn));
}

void listener::ExecuteCallbacks(PowerEvent event) {
  std::shared_lock g(mu_);
  auto it = callbacks_.find(event);
  if (it == callbacks_.end()) return;
  for (const auto& fn : it->second) {
    if (fn) fn();
  }
}

void listener::Shutdown() {
  clear_power_listener();
  std::unique_lock g(mu_);
  callbacks_.clear();
}

void SetListener(std::shared_ptr<listener> l) { processListener.store(std::move(l)); }
std::shared_ptr<listener> Listener() { return processListener.load(); }

void init_power_listener() {
  (void)DeviceLib_SetSystemResumeSuspendCallback(NativeSuspendResume);
  (void)DeviceLib_RegisterLidStateChangeCallback(NativeLidState);
}
void clear_power_listener() {
  (void)DeviceLib_RemoveSystemResumeSuspendCallback(NativeSuspendResume);
  (void)DeviceLib_UnregisterLidStateChangeCallback(NativeLidState);
}

void LidStateCallback(std::uint32_t libraryValue) noexcept {
  try {
    auto l = Listener();
    if (!l) return;
    if (libraryValue == 0) l->ExecuteCallbacks(kLidDidOpen);
    else if (libraryValue == 1) l->ExecuteCallbacks(kLidDidClose);
  } catch (const std::exception& e) {
    base::LogError("lid event %d: %s", libraryValue, e.what());
  } catch (...) {
    base::LogError("lid event %d: unknown exception", libraryValue);
  }
}

void SuspendResumeCallback(std::uint32_t libraryEvent) noexcept {
  // Nothing may escape into the library's thread.
  try {
    if (libraryEvent == 0) CoreSystemSuspendCallback();
    else if (libraryEvent == 1) CoreSystemResumeCallback();
  } catch (const std::exception& e) {
    base::LogError("power event %d: %s", libraryEvent, e.what());
  } catch (...) {
    base::LogError("power event %d: unknown exception", libraryEvent);
  }
}

void CoreSystemSuspendCallback() {
  if (auto l = Listener()) l->ExecuteCallbacks(kSystemWillSuspend);
}

void CoreSystemResumeCallback() {
  if (auto l = Listener()) l->ExecuteCallbacks(kSystemDidResume);
}

}  // namespace core::utils::power
