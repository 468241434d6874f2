// The power callback lists.
#include "driver/devicelib/power_events.h"

#include <algorithm>

#include "platform/power/power.h"

namespace devicelib {

namespace {
// Keeps three lists of power callbacks and runs them when a platform source reports a sleep, wake,
// lid or display change. The base class guards the lists with one mutex, while the derived
// listener owns the sources and guards starting and stopping with another. Handlers built here
// carry events from the sources to the Launch methods. Removal compares function pointers and
// keeps the order of the remaining entries.
template <class Fn>
void RemoveFirst(std::vector<Fn>& list, Fn fn) {
  auto it = std::find(list.begin(), list.end(), fn);
  if (it != list.end()) list.erase(it);
}
}  // namespace

void PowerEventListenerBase::RegisterMonitorPowerCallback(MonitorPowerCallback fn) {
  std::lock_guard g(mu_);
  monitor_.push_back(fn);
}
void PowerEventListenerBase::UnregisterMonitorPowerCallback(MonitorPowerCallback fn) {
  std::lock_guard g(mu_);
  RemoveFirst(monitor_, fn);
}
void PowerEventListenerBase::RegisterSystemResumeSuspendCallback(SystemResumeSuspendCallback fn) {
  std::lock_guard g(mu_);
  system_.push_back(fn);
}
void PowerEventListenerBase::UnregisterSystemResumeSuspendCallback(SystemResumeSuspendCallback fn) {
  std::lock_guard g(mu_);
  RemoveFirst(system_, fn);
}
void PowerEventListenerBase::RegisterLidStateChangeCallback(LidStateChangeCallback fn) {
  std::lock_guard g(mu_);
  lid_.push_back(fn);
}
void PowerEventListenerBase::UnregisterLidStateChangeCallback(LidStateChangeCallback fn) {
  std::lock_guard g(mu_);
  RemoveFirst(lid_, fn);
}

void PowerEventListenerBase::LaunchMonitorPowerEvent(MonitorPowerCallbackValues value) {
  // Holding the lock through the loop keeps the list from changing under the iteration, and an
  // unregister call from another thread waits until the running callbacks have returned.
  std::lock_guard g(mu_);
  for (auto fn : monitor_) fn(value);
}
void PowerEventListenerBase::LaunchSystemResumeSuspendEvent(uint32_t value) {
  std::lock_guard g(mu_);
  for (auto fn : system_) fn(value);
}
void PowerEventListenerBase::LaunchLidStateChangeEvent(LidStateChangeCallbackValues value) {
  std::lock_guard g(mu_);
  for (auto fn : lid_) fn(value);
}

PowerEventListener::~PowerEventListener() {
  // The sources' handlers point at this object, so they are stopped before the base class's lists
  // are destroyed.
  if (listening_) stopListening();
}

namespace {
// The lambdas hold a plain pointer, so the listener must outlive every source started with them.
platform::power::Handlers HandlersOf(PowerEventListenerBase* l) {
  return {.willSleep = [l] { l->LaunchSystemResumeSuspendEvent(0); },
          .didWake = [l] { l->LaunchSystemResumeSuspendEvent(1); },
          .lidChanged = [l](bool closed) { l->LaunchLidStateChangeEvent(closed ? LID_CLOSED : LID_OPENED); }};
}
std::function<void(bool)> DisplayHandlerOf(PowerEventListenerBase* l) {
  return [l](bool off) { l->LaunchMonitorPowerEvent(off ? MONITOR_POWER_OFF : MONITOR_POWER_ON); };
}
}  // namespace

uint32_t PowerEventListener::StartListening(std::string* note) {
  std::lock_guard g(startMu_);
  // A repeated call leaves the note untouched and starts nothing.
  if (listening_) return startResult_;
  auto started = platform::power::StartFromEnvironment(HandlersOf(this));
  auto display = platform::power::StartDisplayFromEnvironment(DisplayHandlerOf(this));
  if (note) {
    *note = started.note;
    // The line break goes in only between two reasons: "a" and "b" give "a\nb", while a display
    // reason alone stands without one.
    if (!display.note.empty()) *note += (note->empty() ? "" : "\n") + display.note;
  }
  source_ = std::move(started.source);
  display_ = std::move(display.source);
  // This is set even when a source reported a reason, so a failed start is not tried again until
  // stopListening clears it.
  listening_ = true;
  startResult_ = started.note.empty() && display.note.empty() ? 0 : 1;
  return startResult_;
}

uint32_t PowerEventListener::StartListeningWith(std::unique_ptr<platform::power::Source> source,
                                                std::unique_ptr<platform::power::DisplaySource> display) {
  std::lock_guard g(startMu_);
  if (listening_) return startResult_;
  // The source must not be null here; a missing display, by contrast, counts as success.
  auto st = source->Start(HandlersOf(this));
  bool displayOk = true;
  if (display) displayOk = display->Start(DisplayHandlerOf(this)).has_value();
  source_ = std::move(source);
  display_ = std::move(display);
  listening_ = true;
  startResult_ = st && displayOk ? 0 : 1;
  return startResult_;
}

uint32_t PowerEventListener::stopListening() {
  std::unique_ptr<platform::power::Source> source;
  std::unique_ptr<platform::power::DisplaySource> display;
  {
    // The sources are moved out under the lock and stopped after it is released, so Stop runs
    // without startMu_ held. A second call finds both pointers null and does nothing more.
    std::lock_guard g(startMu_);
    source = std::move(source_);
    display = std::move(display_);
    listening_ = false;
  }
  if (display) display->Stop();
  if (source) source->Stop();
  return 0;
}

PowerEventListener& PowerEventListener::Instance() {
  static PowerEventListener* instance = new PowerEventListener();
  return *instance;
}

}  // namespace devicelib
