// The choice of the pointer back end, the none back end and the fake.
#include "platform/pointer/pointer.h"

#include <algorithm>
#include <cstdlib>

#include "lib/base/strings.h"

namespace platform::pointer {

const base::Error ErrNoPointerService = base::Error::New("no pointer settings service");

// 0 becomes 1 and 25 becomes 20; values already in range pass unchanged.
int ClampSpeed(int speed) { return std::clamp(speed, kMinSpeed, kMaxSpeed); }

namespace {

class NullPointer final : public PointerSettings {
 public:
  base::Result<Values> Get() override { return base::Fail(ErrNoPointerService); }
  base::Status Set(Values) override { return base::Fail(ErrNoPointerService); }
};

// Probes the schema through the GSettings back end's own child (and its limit).
bool GnomeSchemaInstalled(PointerSettings& gsettings) { return gsettings.Get().has_value(); }

class SystemPointerSettings final : public PointerSettings {
 public:
  explicit SystemPointerSettings(std::function<void(const std::string&)> note) : note_(std::move(note)) {}

  // The lock is held only while choosing, not during the back end's own call. The returned
  // shared_ptr keeps that back end alive even if another thread replaces `chosen_` meanwhile.
  base::Result<Values> Get() override { return Chosen()->Get(); }
  base::Status Set(Values values) override { return Chosen()->Set(values); }

 private:
  // A desktop that came up (or back) after the first call is taken at the next one.
  std::shared_ptr<PointerSettings> Chosen() {
    std::lock_guard g(mu_);
    if (!chosen_ || none_) {
      // The probes run under the lock, so other callers wait and then use the same choice, unless
      // it was none.
      auto chosen = ChooseFromEnvironment();
      none_ = chosen.name == "none";
      chosen_ = std::move(chosen.settings);
      // `note_` is called with `mu_` held, so it must not call back into this object.
      if (!chosen.note.empty() && note_ && !noted_) note_(chosen.note);
      noted_ = noted_ || !chosen.note.empty();
    }
    return chosen_;
  }

  std::function<void(const std::string&)> note_;
  std::mutex mu_;
  std::shared_ptr<PointerSettings> chosen_;  // guarded by mu_; the back end serialises its calls
  bool none_ = false;                        // guarded by mu_
  bool noted_ = false;                       // guarded by mu_
};

}  // namespace

std::unique_ptr<PointerSettings> NewNullPointer() { return std::make_unique<NullPointer>(); }

// Compares whole entries, ignoring case: for "ubuntu:GNOME", "ubuntu" fails, its 7 characters with
// the colon are dropped, and "GNOME" matches. "GNOME-Classic" would not.
bool NamesGnome(std::string_view currentDesktop) {
  while (!currentDesktop.empty()) {
    const std::size_t colon = currentDesktop.find(':');
    if (base::strings::EqualFold(currentDesktop.substr(0, colon), "GNOME")) return true;
    // That was the last entry; there is no colon to step over.
    if (colon == std::string_view::npos) break;
    currentDesktop.remove_prefix(colon + 1);
  }
  return false;
}

Chosen ChooseFromEnvironment() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  if (desktop != nullptr && NamesGnome(desktop)) {
    auto gsettings = NewGSettingsPointer();
    // A GNOME session whose keys cannot be read falls through to X11.
    if (GnomeSchemaInstalled(*gsettings)) return {std::move(gsettings), "gsettings", ""};
  }
  auto x11 = NewX11Pointer();
  // Reading the settings once is the test for a usable display; the object that passed is the one
  // returned.
  if (x11->Get()) return {std::move(x11), "x11", ""};
  return {NewNullPointer(), "none",
          "no pointer settings: neither GNOME's mouse settings nor an X display; the system mouse speed "
          "is neither read nor set"};
}

std::unique_ptr<PointerSettings> NewSystemPointerSettings(std::function<void(const std::string&)> note) {
  return std::make_unique<SystemPointerSettings>(std::move(note));
}

base::Result<Values> FakePointerSettings::Get() {
  std::lock_guard g(mu_);
  if (fail_) return base::Fail(*fail_);
  return values_;
}

base::Status FakePointerSettings::Set(Values values) {
  std::lock_guard g(mu_);
  // A failing Set leaves the stored values as they were.
  if (fail_) return base::Fail(*fail_);
  // The acceleration is kept as given, so 7 reads back as 7, where the GSettings back end would
  // read back 1.
  values_ = {ClampSpeed(values.speed), values.acceleration};
  return {};
}

// Ignores `fail_`, so a test can look at the values even while Get and Set fail.
Values FakePointerSettings::Stored() const {
  std::lock_guard g(mu_);
  return values_;
}

// A later call replaces the error; nothing here clears it.
void FakePointerSettings::Fail(base::Error err) {
  std::lock_guard g(mu_);
  fail_ = std::move(err);
}

}  // namespace platform::pointer
