// The system's pointer settings, as the device library's commands 25 and 26 read and set them: a
// speed value on a 1-20 scale (10 is the system's own speed) and an acceleration (0 off, else on).
//
// Back ends:
//   - GSettings: the schema org.gnome.desktop.peripherals.mouse through the `gsettings` program,
//     a child with an argument vector and one limit (2 s) for all the children of one call; GNOME
//     applies these keys to the pointer itself. Speed value v is written as `speed` (v - 10) / 10
//     (GNOME refuses values outside -1..1) and read back as round(10 + 10 x speed); acceleration
//     0 is `accel-profile` 'flat', anything else 'adaptive', and only 'flat' reads back as 0.
//   - X11: the core pointer control of the display $DISPLAY names (XChangePointerControl), on a
//     connection of its own for each call. Speed value v is the ratio v / 10; the threshold is 1
//     for acceleration 0 (a plain scale) and 4 otherwise. Read back: v = round(10 x numerator /
//     denominator), acceleration = threshold > 1. An X error, or a server that ends during the
//     call ("no X display"), fails the call (platform/x11_errors), never the process.
//   - None: every call fails with ErrNoPointerService.
//   - FakePointerSettings: values in memory, for tests.
// Every speed value written is first clamped to 1-20 (under X a ratio of 0 would stop the pointer);
// numbers are written without the locale (std::to_chars).
//
// Choice (NewSystemPointerSettings), made at the first call: GSettings when XDG_CURRENT_DESKTOP
// names GNOME and `gsettings` reads the schema's keys; else X11 when $DISPLAY opens; else none,
// with one note to the caller's log. A choice of none is made again at each later call, so a
// display that comes up later is used; the others are kept. Nothing reports a change made
// elsewhere (in the desktop's own settings).
//
// Threads: every back end may be called from any thread; calls of one object are serialised.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace platform::pointer {

inline constexpr int kMinSpeed = 1;
inline constexpr int kMaxSpeed = 20;
inline constexpr int kDefaultSpeed = 10;
inline constexpr std::chrono::milliseconds kGSettingsLimit{2000};
inline constexpr const char* kMouseSchema = "org.gnome.desktop.peripherals.mouse";

struct Values {
  int speed = kDefaultSpeed;
  int acceleration = 0;
  bool operator==(const Values&) const = default;
};

// What the none back end answers.
extern const base::Error ErrNoPointerService;

int ClampSpeed(int speed);

class PointerSettings {
 public:
  virtual ~PointerSettings() = default;
  virtual base::Result<Values> Get() = 0;
  // Writes the clamped speed and the acceleration.
  virtual base::Status Set(Values values) = 0;
};

// `program` is the gsettings program (a test's stand-in); `limit` bounds every call.
std::unique_ptr<PointerSettings> NewGSettingsPointer(std::string program = "gsettings",
                                                     std::chrono::milliseconds limit = kGSettingsLimit);
// The display `display` names; empty: $DISPLAY.
std::unique_ptr<PointerSettings> NewX11Pointer(std::string display = {});
std::unique_ptr<PointerSettings> NewNullPointer();

// Whether an XDG_CURRENT_DESKTOP value (a colon-separated list) names GNOME.
bool NamesGnome(std::string_view currentDesktop);

// The back end the environment offers now (see above): its name ("gsettings", "x11", "none")
// and, for none, the note saying why.
struct Chosen {
  std::unique_ptr<PointerSettings> settings;
  std::string name;
  std::string note;
};
Chosen ChooseFromEnvironment();

// Chooses at its first call (ChooseFromEnvironment), and again while the choice is none; `note`
// receives the none back end's note once.
std::unique_ptr<PointerSettings> NewSystemPointerSettings(std::function<void(const std::string&)> note);

// Values in memory: Set stores the clamped speed and the acceleration as given; `fail` makes
// every call fail with that error.
class FakePointerSettings final : public PointerSettings {
 public:
  base::Result<Values> Get() override;
  base::Status Set(Values values) override;
  Values Stored() const;
  void Fail(base::Error err);

 private:
  mutable std::mutex mu_;
  Values values_;                    // guarded by mu_
  std::optional<base::Error> fail_;  // guarded by mu_
};

}  // namespace platform::pointer
