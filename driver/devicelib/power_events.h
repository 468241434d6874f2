// Power events of the device library: the callback lists of the PowerEventListener singleton and
// the calls that raise them. The platform side (which notices sleep, wake and display power and
// raises these) sits under the same class.
//
// Threads: callbacks run on whatever thread raises the event, in registration order, with the
// lists' mutex held: a callback must not register or unregister callbacks.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace devicelib {

enum MonitorPowerCallbackValues : uint32_t { MONITOR_POWER_OFF = 0, MONITOR_POWER_ON = 1 };
enum LidStateChangeCallbackValues : uint32_t { LID_OPENED = 0, LID_CLOSED = 1 };

using MonitorPowerCallback = void (*)(MonitorPowerCallbackValues value);
using SystemResumeSuspendCallback = void (*)(uint32_t value);  // 0 will sleep, 1 woke
using LidStateChangeCallback = void (*)(LidStateChangeCallbackValues value);

class PowerEventListenerBase {
 public:
  virtual ~PowerEventListenerBase() = default;

  void RegisterMonitorPowerCallback(MonitorPowerCallback fn);
  void UnregisterMonitorPowerCallback(MonitorPowerCallback fn);
  void RegisterSystemResumeSuspendCallback(SystemResumeSuspendCallback fn);
  void UnregisterSystemResumeSuspendCallback(SystemResumeSuspendCallback fn);
  void RegisterLidStateChangeCallback(LidStateChangeCallback fn);
  void UnregisterLidStateChangeCallback(LidStateChangeCallback fn);

  void LaunchMonitorPowerEvent(MonitorPowerCallbackValues value);
  void LaunchSystemResumeSuspendEvent(uint32_t value);
  void LaunchLidStateChangeEvent(LidStateChangeCallbackValues value);

 private:
  std::mutex mu_;  // guards the three lists
  std::vector<MonitorPowerCallback> monitor_;
  std::vector<SystemResumeSuspendCallback> system_;
  std::vector<LidStateChangeCallback> lid_;
};

class PowerEventListener final : public PowerEventListenerBase {
 public:
  // Made on first use, on the heap, never destroyed.
  static PowerEventListener& Instance();
};

}  // namespace devicelib
