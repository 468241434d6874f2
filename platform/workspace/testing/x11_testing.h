// An X server for tests of the X11 layers: Xvfb on a display of its own, and the two things a
// desktop does that the tests need (a window manager's active window, a keyboard group switch).
// Tests skip themselves when Start fails (no Xvfb installed).
//
//   auto x = platform::x11_testing::Xvfb::Start();
//   if (!x) GTEST_SKIP() << x.error().Text();
//   ... DISPLAY=(*x)->Display() ...
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"

namespace base {
class Cmd;
}
namespace web::testing {
class MachineLock;
}

namespace platform::x11_testing {

class Xvfb {
 public:
  // Waits until the server accepts connections. `screen` is Xvfb's WIDTHxHEIGHTxDEPTH of
  // screen 0. The display is one of the tests' own (from :20 on), held through a machine lock
  // for the object's life, so that a server started beside it never takes it while StartAgain
  // has it empty.
  static base::Result<std::unique_ptr<Xvfb>> Start(const std::string& screen = "640x480x24");
  // The server's process id (to end it under a client, as a crash would).
  int Pid() const;
  // Ends the server at once (SIGKILL, reaped), as a crash would: its clients' connections break.
  void Kill();
  // A new server on the same display and screen (after Kill), accepting connections once it
  // returns.
  base::Status StartAgain();
  // Ends the server.
  ~Xvfb();
  // ":N".
  const std::string& Display() const { return display_; }

 private:
  Xvfb();
  // Runs Xvfb on `display` and waits until it is ready.
  base::Status Run(const std::string& display);
  std::unique_ptr<web::testing::MachineLock> held_;  // the display's
  std::unique_ptr<base::Cmd> server_;
  std::string display_, screen_;
};

// The X connections of process `pid` on `display`, as the X server's resource extension tells its
// clients' processes; -1 when that cannot be asked.
int ClientsOfProcess(const std::string& display, int pid);

// On `display`: a new window whose _NET_WM_PID is `pid`, made the root's _NET_ACTIVE_WINDOW.
base::Status ActivateWindowOfProcess(const std::string& display, int pid);
// Makes `window` (0: None) the root's _NET_ACTIVE_WINDOW on `display`.
base::Status SetActiveWindow(const std::string& display, unsigned long window);

// A client flooding `display` with foreground changes, as any X client of the user's display can:
// for `duration`, over one connection, the root's _NET_ACTIVE_WINDOW takes each of `windows` (0:
// None) in turn, as fast as the server takes them; it ends on the last of `windows`. How many
// changes were made.
base::Result<int> FloodActiveWindow(const std::string& display, const std::vector<unsigned long>& windows,
                                    std::chrono::milliseconds duration);

// The window helper program (x11_window_helper) run from `program` (a copy of it under the path
// the test wants /proc/<pid>/exe to name) on `display`: its window is active once Start returns.
class WindowHelper {
 public:
  // `netWmPid` 0: the helper's own process id.
  static base::Result<std::unique_ptr<WindowHelper>> Start(const std::string& program, const std::string& display,
                                                           int netWmPid = 0);
  // Ends the helper and returns once the X server has destroyed its window (it does so when it
  // sees the closed connection, which may come after the process is reaped).
  ~WindowHelper();
  int Pid() const;
  unsigned long Window() const { return window_; }

 private:
  WindowHelper() = default;
  std::unique_ptr<base::Cmd> process_;
  std::string display_;
  unsigned long window_ = 0;
};
// On `display`: a mapped window at x, y of w by h, filled with `rgb` (0xRRGGBB); its id. It stays
// until the process ends.
base::Result<unsigned long> ShowWindow(const std::string& display, int x, int y, int w, int h, uint32_t rgb);
// Fills the root window of `display` with pixel(x, y) (0xRRGGBB); the picture stays while no
// window covers it.
base::Status PaintRoot(const std::string& display, const std::function<uint32_t(int x, int y)>& pixel);
// A monitor as RandR 1.5 lists it.
struct TestMonitor {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
  bool primary = false;
};
// Makes `monitors` the RandR monitors of `display`: the first takes the screen's output (it
// replaces the server's own monitor), the others have none; they stay while the server runs.
base::Status SetMonitors(const std::string& display, const std::vector<TestMonitor>& monitors);
// Locks the core keyboard's XKB group to `group`.
base::Status LockKeyboardGroup(const std::string& display, int group);
// Runs `setxkbmap -display <display> -layout <layouts>`; fails without setxkbmap.
base::Status SetKeyboardLayouts(const std::string& display, const std::string& layouts);

// Serves a layer with Fd and Dispatch as a run loop would until `done` holds; false after `wait`.
template <class Layer, class F>
bool ServeUntil(Layer& layer, F done, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    pollfd p{layer.Fd(), POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) layer.Dispatch();
  }
  return true;
}

}  // namespace platform::x11_testing
