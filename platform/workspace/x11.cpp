// The X11 workspace: the window manager's _NET_ACTIVE_WINDOW on the root window, the active
// window's client process (X-Resource, else _NET_WM_PID), and its executable.
#include <optional>

#include "lib/base/format.h"
#include "platform/workspace/workspace.h"
#include "platform/x11_errors/x11_errors.h"

// Xlib last: its macros (Status, None, Bool) must not reach our headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#undef Status

namespace platform::workspace {
namespace {

// One property of 32-bit items (Xlib hands them as longs); nullopt when absent.
std::optional<unsigned long> CardinalProperty(Display* d, Window w, Atom property, Atom type) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  x11_errors::ErrorTrap trap(d);
  if (XGetWindowProperty(d, w, property, 0, 1, False, type, &actualType, &format, &count, &after, &data) != Success) {
    return std::nullopt;
  }
  std::optional<unsigned long> out;
  if (data != nullptr && actualType == type && format == 32 && count == 1) out = *reinterpret_cast<unsigned long*>(data);
  if (data != nullptr) XFree(data);
  return out;
}

// X-Resource 1.2 (client ids) on this server.
bool HasClientIds(Display* d) {
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XResQueryExtension(d, &event, &error)) return false;
  if (XResQueryVersion(d, &major, &minor) == 0) return false;
  return major > 1 || (major == 1 && minor >= 2);
}

// The process of the client that made `w`, as the server saw it on the client's connection.
std::optional<int> ClientPid(Display* d, Window w) {
  XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  x11_errors::ErrorTrap trap(d);
  if (XResQueryClientIds(d, 1, &spec, &count, &values) != Success) return std::nullopt;
  std::optional<int> pid;
  for (long i = 0; i < count; ++i) {
    if (XResGetClientIdType(&values[i]) != XRES_CLIENT_ID_PID) continue;
    const pid_t p = XResGetClientPid(&values[i]);
    if (p > 0) pid = static_cast<int>(p);
  }
  XResClientIdsDestroy(count, values);
  return pid;
}

// The look-ups both the workspace and Windows make on their connection.
struct Lookups {
  explicit Lookups(Display* d)
      : display(d),
        activeWindow(XInternAtom(d, "_NET_ACTIVE_WINDOW", False)),
        wmPid(XInternAtom(d, "_NET_WM_PID", False)),
        clientIds(HasClientIds(d)) {}

  std::optional<int> PidOf(Window w) const {
    if (clientIds) {
      if (auto pid = ClientPid(display, w)) return pid;
    }
    auto pid = CardinalProperty(display, w, wmPid, XA_CARDINAL);
    if (!pid || *pid == 0) return std::nullopt;
    return static_cast<int>(*pid);
  }

  bool Exists(Window w) const {
    XWindowAttributes attrs;
    x11_errors::ErrorTrap trap(display);
    return XGetWindowAttributes(display, w, &attrs) != 0 && trap.Sync() == 0;
  }

  Display* display;
  Atom activeWindow;
  Atom wmPid;
  bool clientIds;
};

class X11Workspace final : public Workspace {
 public:
  ~X11Workspace() override {
    lookups_.reset();
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  base::Status Observe(ActivationFn onActivate) override {
    if (display_ == nullptr) {
      // Errors of requests on windows that vanished meanwhile are expected, not fatal.
      x11_errors::InstallErrorHandler();
      display_ = XOpenDisplay(nullptr);
      if (display_ == nullptr) return base::Fail("no X display");
      lookups_ = std::make_unique<Lookups>(display_);
    }
    onActivate_ = std::move(onActivate);
    XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
    XFlush(display_);
    // What is in front already is no change.
    lastPid_ = 0;
    if (auto window = ActiveWindow()) lastPid_ = lookups_->PidOf(*window).value_or(0);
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
        if (ev.type == PropertyNotify && ev.xproperty.atom == lookups_->activeWindow) changed = true;
      }
      if (!changed || !onActivate_) return;
      Changed();
    }
  }

 private:
  void Changed() {
    auto window = ActiveWindow();
    std::optional<int> pid;
    if (window) pid = lookups_->PidOf(*window);
    if (!pid) {
      lastPid_ = 0;
      return;
    }
    if (*pid == lastPid_) return;
    lastPid_ = *pid;
    auto path = ExecutableOfProcess(*pid);
    if (!path) {
      onActivate_(base::Fail(path.error()));
      return;
    }
    onActivate_(Activation{*path, *pid, *window});
  }

  std::optional<Window> ActiveWindow() {
    auto window = CardinalProperty(display_, DefaultRootWindow(display_), lookups_->activeWindow, XA_WINDOW);
    if (!window || *window == None) return std::nullopt;
    return static_cast<Window>(*window);
  }

  Display* display_ = nullptr;
  std::unique_ptr<Lookups> lookups_;
  int lastPid_ = 0;
  ActivationFn onActivate_;
};

}  // namespace

std::unique_ptr<Workspace> NewX11Workspace() { return std::make_unique<X11Workspace>(); }

Windows::~Windows() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

base::Status Windows::OpenLocked() {
  if (!opened_) {
    opened_ = true;
    x11_errors::InstallErrorHandler();
    display_ = XOpenDisplay(nullptr);
  }
  if (display_ == nullptr) return base::Fail("no X display");
  return {};
}

base::Result<Activation> Windows::WindowInformation(unsigned long window) {
  std::lock_guard lock(mu_);
  if (auto st = OpenLocked(); !st) return base::Fail(st.error());
  const Lookups lookups(display_);
  if (window == 0 || !lookups.Exists(window)) return base::Fail(base::Sprintf("no window %d", window));
  Activation out;
  out.window = window;
  if (auto pid = lookups.PidOf(window)) {
    out.pid = *pid;
    if (auto path = ExecutableOfProcess(*pid)) out.executablePath = *path;
  }
  return out;
}

base::Result<WindowSize> Windows::Size(unsigned long window) {
  std::lock_guard lock(mu_);
  if (auto st = OpenLocked(); !st) return base::Fail(st.error());
  XWindowAttributes attrs;
  x11_errors::ErrorTrap trap(display_);
  const bool ok = window != 0 && XGetWindowAttributes(display_, window, &attrs) != 0;
  if (trap.Sync() != 0 || !ok) return base::Fail(base::Sprintf("no window %d", window));
  return WindowSize{attrs.width, attrs.height};
}

}  // namespace platform::workspace
