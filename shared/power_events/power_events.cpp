// The programs' power events over platform/power.
#include "shared/power_events/power_events.h"

#include "lib/base/log.h"
#include "platform/power/power.h"

namespace power_events {

namespace detail {
struct LinuxSources {
  std::unique_ptr<platform::power::DisplaySource> display;
  bool displayTried = false;
  bool displayRefused = false;
  bool idleRefusalLogged = false;
  std::unique_ptr<platform::power::IdleMonitor> idle;
};
}  // namespace detail

namespace {
constexpr const char* kPowerRefusal = "Cannot monitor the Power Events";
constexpr const char* kIdleRefusal = "Cannot monitor the User Idle Events";
}  // namespace

LinuxPowerEvents::LinuxPowerEvents() : sources_(std::make_unique<detail::LinuxSources>()) {}

LinuxPowerEvents::~LinuxPowerEvents() { Destroy(); }

void LinuxPowerEvents::Destroy() {
  std::unique_ptr<platform::power::DisplaySource> display;
  std::unique_ptr<platform::power::IdleMonitor> idle;
  {
    std::lock_guard g(sourcesMu_);
    display = std::move(sources_->display);
    idle = std::move(sources_->idle);
    std::lock_guard c(mu_);
    destroyed_ = true;
    callbacks_.clear();
  }
  idle.reset();
  if (display) display->Stop();
}

base::Status LinuxPowerEvents::RegisterPowerEventCallback(std::function<void(int)> callback) {
  std::unique_lock g(sourcesMu_);
  {
    std::lock_guard c(mu_);
    if (destroyed_) return base::Fail(kPowerRefusal);
    callbacks_.push_back(std::move(callback));
  }
  // The display source starts with the first registration.
  if (!sources_->displayTried) {
    sources_->displayTried = true;
    auto started = platform::power::StartDisplayFromEnvironment([this](bool off) { Dispatch(off ? 2 : 3); });
    if (!started.note.empty()) {
      base::LogInfo("power events: %s", started.note);
      sources_->displayRefused = true;
    }
    sources_->display = std::move(started.source);
  }
  if (sources_->displayRefused) return base::Fail(kPowerRefusal);
  return {};
}

base::Status LinuxPowerEvents::EnableUserIdleDetectionPolling(std::chrono::nanoseconds pollInterval,
                                                              std::chrono::nanoseconds idleThreshold) {
  std::unique_ptr<platform::power::IdleMonitor> old;
  std::lock_guard g(sourcesMu_);
  {
    std::lock_guard c(mu_);
    if (destroyed_) return base::Fail(kIdleRefusal);
  }
  old = std::move(sources_->idle);
  old.reset();  // a running poll ends before the new one starts
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  auto poll = std::max(duration_cast<milliseconds>(pollInterval), milliseconds(1));
  auto monitor = platform::power::IdleMonitor::Start(poll, duration_cast<milliseconds>(idleThreshold),
                                                     [this] { Dispatch(4); });
  if (!monitor) {
    if (!sources_->idleRefusalLogged) base::LogInfo("power events: user idle off: %s", monitor.error().Text());
    sources_->idleRefusalLogged = true;
    return base::Fail(kIdleRefusal);
  }
  sources_->idle = std::move(*monitor);
  return {};
}

void LinuxPowerEvents::DisableUserIdleDetectionPolling() {
  std::unique_ptr<platform::power::IdleMonitor> idle;
  {
    std::lock_guard g(sourcesMu_);
    idle = std::move(sources_->idle);
  }
}

void LinuxPowerEvents::Dispatch(int code) {
  std::vector<std::function<void(int)>> callbacks;
  {
    std::lock_guard c(mu_);
    callbacks = callbacks_;
  }
  for (auto& fn : callbacks) {
    if (fn) fn(code);
  }
}

}  // namespace power_events
