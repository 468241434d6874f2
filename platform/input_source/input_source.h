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
//     layouts from setxkbmap). The display may be absent at the start or go away (the server
//     ends): observing goes on, the identifier fails with "no X display", and the connection is
//     opened again as soon as the server's socket appears (else after a back-off from 5 s
//     doubling to 5 min); a layout then other than the one reported last is a notice. A lost
//     connection is closed at once and told in one INFO line (platform/x11_errors).
//   - Simulated (SimInputSources): selections made by tests.
//
// Threads: as platform/workspace: one thread calls every member; the callback runs from Dispatch,
// and Fd is the same descriptor from Observe on, with or without a display.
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
  // Starts the notices; fails when no display is named ("no X display": $DISPLAY unset). A named
  // display that does not answer yet is waited for.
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
