// The core's power-events listener: the device library's suspend/resume callback comes in
// through the native functions below and runs the functions registered for the matching event.
//
// Events: 0 lid did open, 1 lid did close, 2 system did resume, 3 system will suspend. Library
// value 0 (will sleep) runs event 3, library value 1 (woke) runs event 2; the library's lid
// value 0 (opened) runs event 0, 1 (closed) event 1; any other value nothing.
//
// Threads: registered functions run on the device library's power thread, one after another,
// with the library's power lock and this listener's read lock held; the system's sleep waits for
// them, so they must return quickly and must not register functions. RegisterCallback takes the
// write lock and so waits for an event under way.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "lib/base/sync.h"

namespace core::utils::power {

using PowerEvent = std::uint16_t;
inline constexpr PowerEvent kLidDidOpen = 0;
inline constexpr PowerEvent kLidDidClose = 1;
inline constexpr PowerEvent kSystemDidResume = 2;
inline constexpr PowerEvent kSystemWillSuspend = 3;

// What the audio-mixer status service registers through.
class powerMonitorService {
 public:
  virtual ~powerMonitorService() = default;
  virtual void RegisterCallback(PowerEvent event, std::function<void()> fn) = 0;
};

class listener final : public powerMonitorService {
 public:
  void RegisterCallback(PowerEvent event, std::function<void()> fn) override;
  // Runs the event's functions in registration order on the calling thread.
  void ExecuteCallbacks(PowerEvent event);
  // Removes the native callback, then empties the table: no registered function runs afterwards.
  // The native callback goes first and without our lock: a notification in flight holds the
  // library's power lock while it waits for our read lock, and removing the callback waits for
  // the library's lock.
  void Shutdown();
  void Lock() { mu_.lock(); }
  void Unlock() { mu_.unlock(); }

 private:
  base::RWMutex mu_;  // guards callbacks_
  std::map<PowerEvent, std::vector<std::function<void()>>> callbacks_;
};

// The process-wide listener the native entries reach; empty until start-up installs one.
void SetListener(std::shared_ptr<listener> l);
std::shared_ptr<listener> Listener();

// Native functions.
void init_power_listener();   // registers SuspendResumeCallback and LidStateCallback with the library
void clear_power_listener();  // removes them
void SuspendResumeCallback(std::uint32_t libraryEvent) noexcept;
void LidStateCallback(std::uint32_t libraryValue) noexcept;
void CoreSystemSuspendCallback();  // ExecuteCallbacks(3) on the process-wide listener, if any
void CoreSystemResumeCallback();   // ExecuteCallbacks(2)

}  // namespace core::utils::power
