// Power events of the device library: the callback lists of the PowerEventListener singleton and
// the calls that raise them. The listener's platform side is two sources (platform/power)
// started by StartListening: logind's will-sleep notice runs the system callbacks with 0, and the
// system sleeps only once they all have returned; its did-wake notice runs them with 1; its lid
// notices run the lid callbacks (opened 0, closed 1). The screensaver's display notices run the
// monitor callbacks (off 0, on 1).
//
// Threads: callbacks run on a source's bus thread (or whichever thread raises an event), in
// registration order, with the lists' mutex held, so events of the two sources never overlap: a
// callback must not register or unregister callbacks.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::power {
class Source;
class DisplaySource;
}

namespace devicelib {

enum MonitorPowerCallbackValues : uint32_t { MONITOR_POWER_OFF = 0, MONITOR_POWER_ON = 1 };
enum LidStateChangeCallbackValues : uint32_t { LID_OPENED = 0, LID_CLOSED = 1 };

// The values are passed as u32, as the C interface declares them.
using MonitorPowerCallback = void (*)(uint32_t value);         // MonitorPowerCallbackValues
using SystemResumeSuspendCallback = void (*)(uint32_t value);  // 0 will sleep, 1 woke
using LidStateChangeCallback = void (*)(uint32_t value);       // LidStateChangeCallbackValues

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
  ~PowerEventListener() override;

  // Starts the sources KVE_POWER_BACKEND names (once; later calls answer as the first). 0 on
  // success, 1 when either delivers no notices (a null one included); `note` gets the reasons,
  // one line each.
  uint32_t StartListening(std::string* note = nullptr);
  // Starts the given sources instead (tests; a null display source is allowed).
  uint32_t StartListeningWith(std::unique_ptr<platform::power::Source> source,
                              std::unique_ptr<platform::power::DisplaySource> display = nullptr);
  // The reverse of StartListening; only the destructor calls it.
  uint32_t stopListening();

 private:
  std::mutex startMu_;  // guards source_ and listening_; never held while callbacks run
  std::unique_ptr<platform::power::Source> source_;
  std::unique_ptr<platform::power::DisplaySource> display_;
  bool listening_ = false;
  uint32_t startResult_ = 1;
};

}  // namespace devicelib
