// The power callback lists.
#include "driver/devicelib/power_events.h"

#include <algorithm>

namespace devicelib {

namespace {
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

PowerEventListener& PowerEventListener::Instance() {
  static PowerEventListener* instance = new PowerEventListener();
  return *instance;
}

}  // namespace devicelib
