// Back-end choice, the null source and the simulated one.
#include "platform/power/power.h"

#include <cstdlib>
#include <string_view>

namespace platform::power {

namespace {
// Both environment functions treat an unset or empty variable as "logind" and give "none" a null
// source with an empty note. An unknown value or a failed Start also yields a null source, but
// with a note, so a caller holds a source whichever way it went. SimSource keeps the handlers from
// Start and runs them inside Sleep, Lid and Wake while started_ is set.
class NullSource final : public Source {
 public:
  base::Status Start(Handlers) override { return {}; }
  void Stop() override {}
};
}  // namespace

std::unique_ptr<Source> NewNullSource() { return std::make_unique<NullSource>(); }

Started StartFromEnvironment(Handlers handlers) {
  const char* kind = std::getenv(kEnvBackend);
  // getenv returns null for an unset variable, and a string_view must not be built from null.
  const std::string_view k = kind ? kind : "";
  if (k == "none") return {NewNullSource(), ""};
  if (!k.empty() && k != "logind") {
    return {NewNullSource(), "unknown power back end \"" + std::string(k) + "\"; sleep and wake are not reported"};
  }
  auto logind = NewLogindSource();
  if (auto st = logind->Start(std::move(handlers)); !st) {
    return {NewNullSource(), "no logind (" + st.error().Text() + "); sleep and wake are not reported"};
  }
  return {std::move(logind), ""};
}

StartedDisplay StartDisplayFromEnvironment(std::function<void(bool off)> changed) {
  const char* kind = std::getenv(kEnvBackend);
  const std::string_view k = kind ? kind : "";
  if (k == "none") return {NewNullDisplaySource(), ""};
  if (!k.empty() && k != "logind") {
    return {NewNullDisplaySource(), "unknown power back end \"" + std::string(k) + "\"; display power is not reported"};
  }
  auto screensaver = NewScreenSaverSource();
  if (auto st = screensaver->Start(std::move(changed)); !st) {
    return {NewNullDisplaySource(), "no screensaver (" + st.error().Text() + "); display power is not reported"};
  }
  return {std::move(screensaver), ""};
}

base::Status SimSource::Start(Handlers handlers) {
  handlers_ = std::move(handlers);
  started_ = true;
  return {};
}

// The handlers and the count stay; a later Start replaces the handlers and goes on counting.
void SimSource::Stop() { started_ = false; }

void SimSource::Sleep() {
  if (!started_) return;
  if (handlers_.willSleep) handlers_.willSleep();
  // Counted even when willSleep is empty; a Sleep after Stop adds nothing.
  ++acknowledged_;
}

void SimSource::Lid(bool closed) {
  if (started_ && handlers_.lidChanged) handlers_.lidChanged(closed);
}

void SimSource::Wake() {
  if (started_ && handlers_.didWake) handlers_.didWake();
}

}  // namespace platform::power
