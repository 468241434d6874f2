// The GSettings back end: GNOME's mouse keys through the `gsettings` program.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <stop_token>
#include <system_error>

#include "lib/base/format.h"
#include "lib/base/process.h"
#include "lib/base/strings.h"
#include "lib/base/time.h"
#include "lib/base/timer.h"
#include "platform/pointer/pointer.h"

namespace platform::pointer {
namespace {

constexpr const char* kSpeedKey = "speed";
constexpr const char* kProfileKey = "accel-profile";
// The quotes belong to the value: `gsettings` prints and takes strings in this quoted form, so the
// comparison in Get includes them.
constexpr const char* kFlat = "'flat'";
constexpr const char* kAdaptive = "'adaptive'";

class GSettingsPointer final : public PointerSettings {
 public:
  GSettingsPointer(std::string program, std::chrono::milliseconds limit)
      : program_(std::move(program)), limit_(limit) {}

  base::Result<Values> Get() override {
    // Held for both children, so no other call of this object comes between them. The limit starts
    // only after the lock is taken; waiting for another call does not use it up.
    std::lock_guard g(mu_);
    Deadline deadline(limit_);
    auto speedText = Run({"get", kMouseSchema, kSpeedKey}, deadline.Token());
    if (!speedText) return base::Fail(speedText.error());
    auto profile = Run({"get", kMouseSchema, kProfileKey}, deadline.Token());
    if (!profile) return base::Fail(profile.error());
    const std::string_view text = base::strings::TrimSpace(*speedText);
    double speed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), speed);
    // The whole text must be a number, so "0.5x" is refused. from_chars also accepts "inf" and
    // "nan", which could not be rounded to an int.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(speed)) {
      return base::Fail(base::Sprintf("gsettings: %s is not a number: %q", kSpeedKey, text));
    }
    // A speed of 0.5 gives 15; -0.25 gives 7.5, which lround takes to 8; -1 gives 0, which
    // ClampSpeed raises to 1. The clamp to 0-100 comes before the conversion, so a huge number
    // cannot overflow it.
    const int v = ClampSpeed(static_cast<int>(std::lround(std::clamp(10.0 + 10.0 * speed, 0.0, 100.0))));
    return Values{v, base::strings::TrimSpace(*profile) == kFlat ? 0 : 1};
  }

  base::Status Set(Values values) override {
    std::lock_guard g(mu_);
    Deadline deadline(limit_);
    char buf[32];
    // Dividing by 10.0 keeps the fraction: 15 becomes 0.5, 1 becomes -0.9 and 20 becomes 1, so the
    // result stays within -0.9..1.
    const double speed = (ClampSpeed(values.speed) - 10) / 10.0;
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, speed);
    if (ec != std::errc()) return base::Fail("gsettings: speed not written");
    // The speed goes first: if it fails the profile is not touched, while a failure of the profile
    // leaves the new speed written.
    if (auto r = Run({"set", kMouseSchema, kSpeedKey, std::string(buf, end)}, deadline.Token()); !r) {
      return base::Fail(r.error());
    }
    if (auto r = Run({"set", kMouseSchema, kProfileKey, values.acceleration == 0 ? kFlat : kAdaptive},
                     deadline.Token());
        !r) {
      return base::Fail(r.error());
    }
    return {};
  }

 private:
  // One call's limit, shared by its children: stop is requested when it has passed.
  class Deadline {
   public:
    explicit Deadline(std::chrono::milliseconds limit)
        : timer_(std::chrono::duration_cast<base::Timer::Duration>(limit), [this] { source_.request_stop(); }) {}
    ~Deadline() { timer_.Stop(); }
    std::stop_token Token() const { return source_.get_token(); }

   private:
    // Declared before `timer_`, whose callback uses it. That callback holds `this`, so a Deadline
    // must not be moved.
    std::stop_source source_;
    base::Timer timer_;
  };

  // The child's standard output, or why the run failed (with what it said on standard error).
  base::Result<std::string> Run(std::vector<std::string> args, std::stop_token deadline) {
    // Built before `args` is moved into the command; for a read of the speed it is "get speed".
    const std::string what = args[0] + " " + args[2];
    auto cmd = base::Command(program_, std::move(args));
    cmd->Stdout = base::CmdStream::Capture;
    cmd->Stderr = base::CmdStream::Capture;
    cmd->SetContext(deadline, "context deadline exceeded");
    if (auto st = cmd->Run(); !st) {
      // Asked first, so a child ended by the limit is reported as too slow and not by the status
      // it died with.
      if (deadline.stop_requested()) {
        return base::Fail(base::Sprintf("gsettings %s: no answer within %s", what, base::DurationString(limit_)));
      }
      const std::string_view said = base::strings::TrimSpace(cmd->CapturedStderr());
      if (said.empty()) return base::Fail(base::Sprintf("gsettings %s: %s", what, st.error().Text()));
      return base::Fail(base::Sprintf("gsettings %s: %s: %s", what, st.error().Text(), said));
    }
    return cmd->CapturedStdout();
  }

  const std::string program_;
  const std::chrono::milliseconds limit_;
  std::mutex mu_;  // one call at a time
};

}  // namespace

std::unique_ptr<PointerSettings> NewGSettingsPointer(std::string program, std::chrono::milliseconds limit) {
  return std::make_unique<GSettingsPointer>(std::move(program), limit);
}

}  // namespace platform::pointer
