// The XKB input sources: the current group's layout among those _XKB_RULES_NAMES lists, on a
// LoopConnection (platform/x11_errors) that waits for a display that is away.
#include "platform/input_source/input_source.h"
#include "platform/x11_errors/x11_errors.h"

// Xlib last: its macros (Status, None, Bool) must not reach our headers.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

namespace platform::input_source {
namespace {

class XkbInputSources final : public InputSources {
 public:
  base::Status Observe(std::function<void()> onChange) override {
    if (auto st = loop_.Prepare(); !st) return st;
    onChange_ = std::move(onChange);
    observing_ = true;
    if (Display* d = loop_.connection().Get()) {
      Select(d, true);
      if (auto id = CurrentKeyboardInputSourceID()) last_ = *id;
    } else {
      (void)Connect(false);
    }
    return {};
  }

  void StopObserving() override {
    onChange_ = nullptr;
    observing_ = false;
    if (Display* d = loop_.connection().Get()) Select(d, false);
  }

  base::Result<std::string> CurrentKeyboardInputSourceID() override {
    Display* d = loop_.connection().Get();
    if (d == nullptr) return base::Fail("no X display");
    XkbStateRec state{};
    const bool stateRead = XkbGetState(d, XkbUseCoreKbd, &state) == Success;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool namesRead = stateRead && XGetWindowProperty(d, DefaultRootWindow(d), rulesNames_, 0, 1024, False, XA_STRING,
                                                           &type, &format, &count, &after, &data) == Success;
    // A broken connection answers nothing real.
    if (loop_.connection().Get() == nullptr) {
      if (data != nullptr) XFree(data);
      return base::Fail("no X display");
    }
    if (!stateRead) return base::Fail("cannot read the XKB state");
    if (!namesRead || data == nullptr || format != 8) {
      if (data != nullptr) XFree(data);
      return base::Fail("no _XKB_RULES_NAMES on the root window");
    }
    // rules, model, layout, variant, options: NUL-separated.
    const std::string_view all(reinterpret_cast<const char*>(data), count);
    std::string_view rest = all;
    for (int skip = 0; skip < 2; ++skip) {
      const auto nul = rest.find('\0');
      rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    }
    const std::string layouts(rest.substr(0, rest.find('\0')));
    XFree(data);
    if (layouts.empty()) return base::Fail("no XKB layout");
    return IdentifierForLayout(LayoutOfGroup(layouts, state.group));
  }

  int Fd() const override { return loop_.Fd(); }

  void Dispatch() override {
    if (!loop_.connection().IsOpen()) {
      if (loop_.Due() && observing_) (void)Connect(true);
      return;
    }
    // Reading the state may queue further events that the descriptor no longer shows: serve
    // until Xlib's queue is empty.
    for (;;) {
      Display* d = loop_.connection().Get();
      if (d == nullptr) return loop_.Lost();  // closed: wait for the server's return
      bool maybe = false;
      while (XPending(d) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == xkbEvent_ || (ev.type == PropertyNotify && ev.xproperty.atom == rulesNames_)) maybe = true;
      }
      if (loop_.connection().Broken()) continue;
      if (!maybe || !onChange_) return;
      Report();
    }
  }

 private:
  // The group's changes and, since setxkbmap writes new layouts to the root window's property,
  // the property's.
  void Select(Display* d, bool on) {
    XkbSelectEventDetails(d, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, on ? XkbGroupStateMask : 0);
    XSelectInput(d, DefaultRootWindow(d), on ? PropertyChangeMask : NoEventMask);
    XFlush(d);
  }

  // Opens the display with XKB; `report` tells a layout other than the last one reported (a
  // server that came back), else takes it as the starting point.
  bool Connect(bool report) {
    if (!loop_.Open()) return false;
    Display* d = loop_.connection().Get();
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (d == nullptr || !XkbQueryExtension(d, &opcode, &event, &error, &major, &minor)) {
      loop_.Lost();
      return false;
    }
    xkbEvent_ = event;
    rulesNames_ = XInternAtom(d, "_XKB_RULES_NAMES", False);
    Select(d, true);
    if (loop_.connection().Get() == nullptr) {
      loop_.Lost();
      return false;
    }
    if (report) {
      if (onChange_) Report();
    } else if (auto id = CurrentKeyboardInputSourceID()) {
      last_ = *id;
    }
    return true;
  }

  void Report() {
    auto id = CurrentKeyboardInputSourceID();
    if (id && *id == last_) return;
    if (!id && loop_.connection().Get() == nullptr) return;
    if (id) last_ = *id;
    onChange_();
  }

  x11_errors::LoopConnection loop_;
  bool observing_ = false;
  int xkbEvent_ = -1;
  Atom rulesNames_ = None;
  std::string last_;
  std::function<void()> onChange_;
};

}  // namespace

std::unique_ptr<InputSources> NewXkbInputSources() { return std::make_unique<XkbInputSources>(); }

}  // namespace platform::input_source
