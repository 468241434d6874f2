// The shared workspace: which application is in front, and the notice that another one came
// to the front.
//
// Back ends:
//   - X11: the root window's _NET_ACTIVE_WINDOW (kept by the window manager), and that window's
//     client process: the one the X server saw on the client's connection (X-Resource extension),
//     else the window's _NET_WM_PID (a sandboxed client's own count, naming another host process,
//     so only a fallback). One notice per change of the active window's process; an active window
//     of None (nothing in front, or a native Wayland window the X server does not know) is no
//     notice and changes nothing, so a window and None taking turns (a panel or a Wayland window
//     between two clicks on the game) are no change while the same process comes back.
//     The display may be absent at the start or go away (the server ends): observing goes on,
//     without notices, and the connection is opened again as soon as the server's socket appears
//     (else after a back-off from 5 s doubling to 5 min). The process in front then is reported
//     when it is not the one reported last. A lost connection is closed at once and told in one
//     INFO line (platform/x11_errors).
//   - Simulated (SimWorkspace): activations made by tests.
//
// The executable is the one /proc/<pid>/exe names; a Wine loader is reported as the Windows
// program it runs (ExecutableOfProcess).
//
// Threads: a workspace belongs to one thread (the program's run loop), which calls every member;
// the callback runs from Dispatch. Fd (the same descriptor from Observe on, with or without a
// display) is readable whenever Dispatch has work. Windows is safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "lib/base/error.h"
#include "platform/x11_errors/x11_errors.h"

namespace platform::workspace {

// An application's window: its executable, its process and the X window id.
struct Activation {
  std::string executablePath;
  int pid = 0;
  unsigned long window = 0;
  bool operator==(const Activation&) const = default;
};

// An activated application, or why its executable could not be found.
using ActivationFn = std::function<void(base::Result<Activation> activation)>;

class Workspace {
 public:
  virtual ~Workspace() = default;
  // Starts the notices; fails when no display is named ("no X display": $DISPLAY unset). A named
  // display that does not answer yet is waited for.
  virtual base::Status Observe(ActivationFn onActivate) = 0;
  // Ends them (the display connection stays until destruction).
  virtual void StopObserving() = 0;
  // Whether the display is connected now.
  virtual bool Connected() const = 0;
  virtual int Fd() const = 0;
  virtual void Dispatch() = 0;
};

// X11 on the display $DISPLAY names (opened by Observe).
std::unique_ptr<Workspace> NewX11Workspace();

class SimWorkspace final : public Workspace {
 public:
  base::Status Observe(ActivationFn onActivate) override;
  void StopObserving() override { onActivate_ = nullptr; }
  bool Connected() const override { return !noDisplay; }
  int Fd() const override { return -1; }
  void Dispatch() override {}
  // What a test's application coming to the front reports (nothing while not observed).
  void Activate(base::Result<Activation> activation);
  // Makes Observe fail as without a display.
  bool noDisplay = false;

 private:
  ActivationFn onActivate_;
};

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

// Look-ups of one X window by id, on a display connection of their own ($DISPLAY, opened by a
// look-up when it is not open, and kept; one look-up at a time). Fail with "no X display" without
// one, and with "no window %d" for a window that is gone. A server that went away closes the
// connection (one INFO line), and the next look-up opens it again.
class Windows {
 public:
  Windows() = default;
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;

  // The window's process and executable as an activation reports them (an unknown process: pid 0
  // and an empty path).
  base::Result<Activation> WindowInformation(unsigned long window);
  // The window's size (XGetWindowAttributes).
  base::Result<WindowSize> Size(unsigned long window);

 private:
  base::Status OpenLocked();
  std::mutex mu_;
  x11_errors::Connection connection_;  // guarded by mu_
};

// The executable process `pid` runs, from the /proc tree at `proc` (a test's fixture tree, or
// "/proc"). A Wine loader (exe named wine, wine64, wine-preloader or wine64-preloader) gives its
// Windows program: argv[0] of its cmdline, its drive letter mapped through the prefix's dosdevices
// links ($WINEPREFIX of the process's environment, else its ~/.wine) and "\" as "/"; a drive
// without a link keeps the Windows path, with "/".
base::Result<std::string> ExecutableOfProcess(int pid, const std::string& proc = "/proc");

}  // namespace platform::workspace
