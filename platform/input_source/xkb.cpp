// The XKB input sources: the current group's layout among those _XKB_RULES_NAMES lists.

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
  ~XkbInputSources() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  base::Status Observe(std::function<void()> onChange) override {
    if (display_ == nullptr) {
      int event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion, reason = 0;
      display_ = XkbOpenDisplay(nullptr, &event, &error, &major, &minor, &reason);
      if (display_ == nullptr) return base::Fail("no X display");
      x11_errors::InstallErrorHandler();
      xkbEvent_ = event;
      rulesNames_ = XInternAtom(display_, "_XKB_RULES_NAMES", False);
    }
    onChange_ = std::move(onChange);
    XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
    // setxkbmap writes new layouts to the root window's property.
    XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
    XFlush(display_);
    if (auto id = CurrentKeyboardInputSourceID()) last_ = *id;
    return {};
  }

  void StopObserving() override {
    onChange_ = nullptr;
    if (display_ == nullptr) return;
    XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, 0);
    XSelectInput(display_, DefaultRootWindow(display_), NoEventMask);
    XFlush(display_);
  }

  base::Result<std::string> CurrentKeyboardInputSourceID() override {
    if (display_ == nullptr) return base::Fail("no X display");
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return base::Fail("cannot read the XKB state");
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), rulesNames_, 0, 1024, False, XA_STRING, &type, &format,
                           &count, &after, &data) != Success ||
        data == nullptr || format != 8) {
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

  int Fd() const override { return display_ == nullptr ? -1 : ConnectionNumber(display_); }

  void Dispatch() override {
    // Reading the state may queue further events that the descriptor no longer shows: serve
    // until Xlib's queue is empty.
    while (display_ != nullptr) {
      bool maybe = false;
      while (XPending(display_) > 0) {
        XEvent ev;
        XNextEvent(display_, &ev);
        if (ev.type == xkbEvent_ || (ev.type == PropertyNotify && ev.xproperty.atom == rulesNames_)) maybe = true;
      }
      if (!maybe || !onChange_) return;
      auto id = CurrentKeyboardInputSourceID();
      if (id && *id == last_) continue;
      if (id) last_ = *id;
      onChange_();
    }
  }

 private:
  Display* display_ = nullptr;
  int xkbEvent_ = -1;
  Atom rulesNames_ = None;
  std::string last_;
  std::function<void()> onChange_;
};

}  // namespace

std::unique_ptr<InputSources> NewXkbInputSources() { return std::make_unique<XkbInputSources>(); }

}  // namespace platform::input_source
