// The X11 workspace: the window manager's _NET_ACTIVE_WINDOW on the root window, the active
// window's _NET_WM_PID, and /proc/<pid>/exe.
#include <limits.h>
#include <unistd.h>

#include <optional>

#include "lib/base/format.h"
#include "platform/workspace/workspace.h"
#include "platform/x11_errors/x11_errors.h"

// Xlib last: its macros (Status, None, Bool) must not reach our headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

namespace platform::workspace {
namespace {

// One property of 32-bit items (Xlib hands them as longs); nullopt when absent.
std::optional<unsigned long> CardinalProperty(Display* d, Window w, Atom property, Atom type) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1, False, type, &actualType, &format, &count, &after, &data) != Success) {
    return std::nullopt;
  }
  std::optional<unsigned long> out;
  if (data != nullptr && actualType == type && format == 32 && count == 1) out = *reinterpret_cast<unsigned long*>(data);
  if (data != nullptr) XFree(data);
  return out;
}

class X11Workspace final : public Workspace {
 public:
  ~X11Workspace() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  base::Status Observe(ActivationFn onActivate) override {
    if (display_ == nullptr) {
      display_ = XOpenDisplay(nullptr);
      if (display_ == nullptr) return base::Fail("no X display");
      // Errors of requests on windows that vanished meanwhile are expected, not fatal.
      x11_errors::InstallErrorHandler();
      activeWindow_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
      wmPid_ = XInternAtom(display_, "_NET_WM_PID", False);
    }
    onActivate_ = std::move(onActivate);
    XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
    XFlush(display_);
    lastPid_ = CurrentPid().value_or(0);
    return {};
  }

  void StopObserving() override {
    onActivate_ = nullptr;
    if (display_ != nullptr) {
      XSelectInput(display_, DefaultRootWindow(display_), NoEventMask);
      XFlush(display_);
    }
  }

  int Fd() const override { return display_ == nullptr ? -1 : ConnectionNumber(display_); }

  void Dispatch() override {
    // The replies read while handling a change may bring further events into Xlib's queue,
    // where the descriptor no longer shows them: serve until the queue is empty.
    while (display_ != nullptr) {
      bool changed = false;
      while (XPending(display_) > 0) {
        XEvent ev;
        XNextEvent(display_, &ev);
        if (ev.type == PropertyNotify && ev.xproperty.atom == activeWindow_) changed = true;
      }
      if (!changed || !onActivate_) return;
      Changed();
    }
  }

 private:
  void Changed() {
    auto pid = CurrentPid();
    if (!pid || *pid == lastPid_) return;
    lastPid_ = *pid;
    char buf[PATH_MAX];
    const std::string link = base::Sprintf("/proc/%d/exe", *pid);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) {
      onActivate_(base::Fail(base::Sprintf("no executable for process %d", *pid)));
      return;
    }
    onActivate_(std::string(buf, static_cast<std::size_t>(n)));
  }

  std::optional<unsigned long> CurrentPid() {
    auto window = CardinalProperty(display_, DefaultRootWindow(display_), activeWindow_, XA_WINDOW);
    if (!window || *window == None) return std::nullopt;
    return CardinalProperty(display_, static_cast<Window>(*window), wmPid_, XA_CARDINAL);
  }

  Display* display_ = nullptr;
  Atom activeWindow_ = None;
  Atom wmPid_ = None;
  unsigned long lastPid_ = 0;
  ActivationFn onActivate_;
};

}  // namespace

std::unique_ptr<Workspace> NewX11Workspace() { return std::make_unique<X11Workspace>(); }

}  // namespace platform::workspace
