// Back-end choice, the null source and the simulated one.
#include "platform/power/power.h"

#include <cstdlib>
#include <string_view>

namespace platform::power {

namespace {
class NullSource final : public Source {
 public:
  base::Status Start(Handlers) override { return {}; }
  void Stop() override {}
};
}  // namespace

std::unique_ptr<Source> NewNullSource() { return std::make_unique<NullSource>(); }

namespace {
// The back end KVE_POWER_BACKEND names: true for the system's, false for none; an unknown name
// gives false and a note ending in what `missing` says is then not reported.
bool UseSystemBackend(const std::string& missing, std::string& note) {
  const char* kind = std::getenv(kEnvBackend);
  const std::string_view k = kind ? kind : "";
  if (k == "none") return false;
  if (!k.empty() && k != "logind") {
    note = "unknown power back end \"" + std::string(k) + "\"; " + missing + " not reported";
    return false;
  }
  return true;
}
}  // namespace

Started StartFromEnvironment(Handlers handlers) {
  constexpr const char* kMissing = "sleep and wake are";
  std::string note;
  if (!UseSystemBackend(kMissing, note)) return {NewNullSource(), note};
  auto logind = NewLogindSource();
  if (auto st = logind->Start(std::move(handlers)); !st) {
    return {NewNullSource(), "no logind (" + st.error().Text() + "); " + kMissing + " not reported"};
  }
  return {std::move(logind), ""};
}

StartedDisplay StartDisplayFromEnvironment(std::function<void(bool off)> changed) {
  constexpr const char* kMissing = "display power is";
  std::string note;
  if (!UseSystemBackend(kMissing, note)) return {NewNullDisplaySource(), note};
  auto screensaver = NewScreenSaverSource();
  if (auto st = screensaver->Start(std::move(changed)); !st) {
    return {NewNullDisplaySource(), "no screensaver (" + st.error().Text() + "); " + kMissing + " not reported"};
  }
  return {std::move(screensaver), ""};
}

base::Status SimSource::Start(Handlers handlers) {
  handlers_ = std::move(handlers);
  started_ = true;
  return {};
}

void SimSource::Stop() { started_ = false; }

void SimSource::Sleep() {
  if (!started_) return;
  if (handlers_.willSleep) handlers_.willSleep();
  ++acknowledged_;
}

void SimSource::Lid(bool closed) {
  if (started_ && handlers_.lidChanged) handlers_.lidChanged(closed);
}

void SimSource::Wake() {
  if (started_ && handlers_.didWake) handlers_.didWake();
}

}  // namespace platform::power
