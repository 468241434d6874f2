// The X11 workspace: the window manager's _NET_ACTIVE_WINDOW on the root window, the active
// window's client process (X-Resource, else _NET_WM_PID), and its executable, on a
// LoopConnection (platform/x11_errors) that waits for a display that is away.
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
  ~X11Workspace() override { lookups_.reset(); }

  base::Status Observe(ActivationFn onActivate) override {
    if (auto st = loop_.Prepare(); !st) return st;
    onActivate_ = std::move(onActivate);
    observing_ = true;
    // What is in front already is no change.
    if (Display* d = loop_.connection().Get()) {
      Select(d, PropertyChangeMask);
      lastPid_ = FrontPid().value_or(0);
    } else {
      (void)Connect(false);
    }
    return {};
  }

  void StopObserving() override {
    onActivate_ = nullptr;
    observing_ = false;
    if (Display* d = loop_.connection().Get()) Select(d, NoEventMask);
  }

  bool Connected() const override { return loop_.connection().IsOpen() && !loop_.connection().Broken(); }

  int Fd() const override { return loop_.Fd(); }

  void Dispatch() override {
    if (!loop_.connection().IsOpen()) {
      if (loop_.Due() && observing_) (void)Connect(true);
      return;
    }
    // The replies read while handling a change may bring further events into Xlib's queue,
    // where the descriptor no longer shows them: serve until the queue is empty.
    for (;;) {
      Display* d = loop_.connection().Get();
      if (d == nullptr) return Lost();
      bool changed = false;
      while (XPending(d) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == PropertyNotify && ev.xproperty.atom == lookups_->activeWindow) changed = true;
      }
      if (loop_.connection().Broken()) continue;  // closed and told at the top
      if (!changed || !onActivate_) return;
      Changed();
    }
  }

 private:
  static void Select(Display* d, long mask) {
    XSelectInput(d, DefaultRootWindow(d), mask);
    XFlush(d);
  }

  // Opens the display and starts listening on it; `report` tells the process in front when it is
  // not the last one reported (a server that came back), else takes it as the starting point.
  bool Connect(bool report) {
    if (!loop_.Open()) return false;
    Display* d = loop_.connection().Get();
    lookups_ = std::make_unique<Lookups>(d);
    Select(d, PropertyChangeMask);
    if (loop_.connection().Get() == nullptr) {  // gone again meanwhile
      Lost();
      return false;
    }
    if (report) {
      if (onActivate_) Changed();
    } else {
      lastPid_ = FrontPid().value_or(0);
    }
    return true;
  }

  // The connection broke (and was closed): wait for the server to come back.
  void Lost() {
    lookups_.reset();
    loop_.Lost();
  }

  std::optional<int> FrontPid() {
    auto window = ActiveWindow();
    return window ? lookups_->PidOf(*window) : std::nullopt;
  }

  void Changed() {
    auto window = ActiveWindow();
    std::optional<int> pid;
    if (window) pid = lookups_->PidOf(*window);
    // A broken connection answers nothing real; nothing in front changes nothing.
    if (loop_.connection().Broken() || !pid || *pid == lastPid_) return;
    lastPid_ = *pid;
    auto path = ExecutableOfProcess(*pid);
    if (!path) {
      onActivate_(base::Fail(path.error()));
      return;
    }
    onActivate_(Activation{*path, *pid, *window});
  }

  std::optional<Window> ActiveWindow() {
    Display* d = lookups_->display;
    auto window = CardinalProperty(d, DefaultRootWindow(d), lookups_->activeWindow, XA_WINDOW);
    if (!window || *window == None) return std::nullopt;
    return static_cast<Window>(*window);
  }

  x11_errors::LoopConnection loop_;
  bool observing_ = false;
  std::unique_ptr<Lookups> lookups_;
  int lastPid_ = 0;
  ActivationFn onActivate_;
};

}  // namespace

std::unique_ptr<Workspace> NewX11Workspace() { return std::make_unique<X11Workspace>(); }

base::Status Windows::OpenLocked() {
  // A broken connection is closed here, and opened again.
  if (connection_.Get() == nullptr && !connection_.Open()) return base::Fail("no X display");
  return {};
}

base::Result<Activation> Windows::WindowInformation(unsigned long window) {
  std::lock_guard lock(mu_);
  if (auto st = OpenLocked(); !st) return base::Fail(st.error());
  const Lookups lookups(connection_.Get());
  const bool exists = window != 0 && lookups.Exists(window);
  std::optional<int> pid;
  if (exists) pid = lookups.PidOf(window);
  // What a broken connection answered is nothing.
  if (connection_.Get() == nullptr) return base::Fail("no X display");
  if (!exists) return base::Fail(base::Sprintf("no window %d", window));
  Activation out;
  out.window = window;
  if (pid) {
    out.pid = *pid;
    if (auto path = ExecutableOfProcess(*pid)) out.executablePath = *path;
  }
  return out;
}

base::Result<WindowSize> Windows::Size(unsigned long window) {
  std::lock_guard lock(mu_);
  if (auto st = OpenLocked(); !st) return base::Fail(st.error());
  Display* d = connection_.Get();
  XWindowAttributes attrs;
  x11_errors::ErrorTrap trap(d);
  const bool ok = window != 0 && XGetWindowAttributes(d, window, &attrs) != 0;
  const int error = trap.Sync();
  if (connection_.Get() == nullptr) return base::Fail("no X display");
  if (error != 0 || !ok) return base::Fail(base::Sprintf("no window %d", window));
  return WindowSize{attrs.width, attrs.height};
}

}  // namespace platform::workspace
