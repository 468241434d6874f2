// The shared workspace: which application is in front, and the notice that another one came
// to the front.
//
// Back ends:
//   - X11: the root window's _NET_ACTIVE_WINDOW (kept by the window manager), that window's
//     _NET_WM_PID, and the executable /proc/<pid>/exe names. One notice per change of the active
//     window's process; a window without a process id is not reported.
//   - Simulated (SimWorkspace): activations made by tests.
//
// Threads: a workspace belongs to one thread (the program's run loop), which calls every member;
// the callback runs from Dispatch. Fd is readable whenever Dispatch has work.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lib/base/error.h"

namespace platform::workspace {

// An activated application's executable path, or why it could not be found.
using ActivationFn = std::function<void(base::Result<std::string> executablePath)>;

class Workspace {
 public:
  virtual ~Workspace() = default;
  // Starts the notices; fails without a display ("no X display").
  virtual base::Status Observe(ActivationFn onActivate) = 0;
  // Ends them (the display connection stays until destruction).
  virtual void StopObserving() = 0;
  virtual int Fd() const = 0;
  virtual void Dispatch() = 0;
};

// X11 on the display $DISPLAY names (opened by Observe).
std::unique_ptr<Workspace> NewX11Workspace();

class SimWorkspace final : public Workspace {
 public:
  base::Status Observe(ActivationFn onActivate) override;
  void StopObserving() override { onActivate_ = nullptr; }
  int Fd() const override { return -1; }
  void Dispatch() override {}
  // What a test's application coming to the front reports (nothing while not observed).
  void Activate(base::Result<std::string> executablePath);
  // Makes Observe fail as without a display.
  bool noDisplay = false;

 private:
  ActivationFn onActivate_;
};

}  // namespace platform::workspace
