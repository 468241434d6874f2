// Keyboard input sources: the identifier of the selected one, and the notice that another was
// selected.
//
// Identifiers are reverse-DNS texts, "org.xkb.keylayout." followed by the layout's name as the
// core's region mapper knows it (us US, gb British, ch SwissGerman, de German, it Italian, be
// Belgian, fr French, es Spanish, dk Danish, no Norwegian, se Swedish, pt Portuguese, br
// Brazilian, ru Russian; any other XKB layout name as it is), and for the layouts of input
// methods the mapper's keys: kr "org.xkb.inputmethod.Korean", jp
// "org.xkb.inputmethod.Kotoeri.Japanese", tw "org.xkb.inputmethod.TCIM", cn
// "org.xkb.keylayout.SCIM".
//
// Back ends:
//   - X11/XKB: the layout of the current XKB group, from the layouts _XKB_RULES_NAMES lists on
//     the root window. One notice per change of that identifier (a group switch, or new
//     layouts from setxkbmap).
//   - Simulated (SimInputSources): selections made by tests.
//
// Threads: as platform/workspace: one thread calls every member; the callback runs from Dispatch.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace platform::input_source {

// The identifier for an XKB layout name ("de" gives "org.xkb.keylayout.German").
std::string IdentifierForLayout(std::string_view xkbLayout);
// The layout of group `group` in the layout list "us,de" (the first when out of range).
std::string LayoutOfGroup(std::string_view layouts, int group);

class InputSources {
 public:
  virtual ~InputSources() = default;
  // Starts the notices; fails without a display ("no X display").
  virtual base::Status Observe(std::function<void()> onChange) = 0;
  virtual void StopObserving() = 0;
  // The selected keyboard input source's identifier.
  virtual base::Result<std::string> CurrentKeyboardInputSourceID() = 0;
  virtual int Fd() const = 0;
  virtual void Dispatch() = 0;
};

// XKB on the display $DISPLAY names (opened by Observe).
std::unique_ptr<InputSources> NewXkbInputSources();

class SimInputSources final : public InputSources {
 public:
  base::Status Observe(std::function<void()> onChange) override;
  void StopObserving() override { onChange_ = nullptr; }
  base::Result<std::string> CurrentKeyboardInputSourceID() override;
  int Fd() const override { return -1; }
  void Dispatch() override {}
  // Selects a source (empty: the current one cannot be read) and tells the observer.
  void Select(std::string identifier);
  bool noDisplay = false;

 private:
  std::function<void()> onChange_;
  std::string current_ = "org.xkb.keylayout.US";
};

}  // namespace platform::input_source
