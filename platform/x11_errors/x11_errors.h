// Xlib's protocol-error handler, one for the whole process: Xlib calls a single handler for the
// errors of every connection, and its default one ends the process. Every X11 layer installs this
// one before its first request; it ends nothing. A layer that must tell whether its own requests
// failed watches them with an ErrorTrap: the errors of requests the trap's thread makes on the
// trap's connection while the trap lives are recorded in it, every other error is ignored (a
// window that vanished meanwhile is expected).
//
//   ErrorTrap trap(display);
//   XChangePointerControl(display, ...);
//   if (int code = trap.Sync()) ...  // the X error code of the first failed request
//
// Threads: InstallErrorHandler is safe from any thread. A trap belongs to the thread that made it,
// which must be the one that reads its connection's replies (Sync does); an inner trap hides the
// outer one until it ends.
#pragma once

struct _XDisplay;

namespace platform::x11_errors {

// Sets the process's handler (again after someone else replaced it: it is the same function).
void InstallErrorHandler();

class ErrorTrap {
 public:
  explicit ErrorTrap(_XDisplay* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // Waits for the answers to every request made so far (XSync); the first error code seen, 0 for
  // none.
  int Sync();

 private:
  friend int Record(_XDisplay*, int);
  _XDisplay* display_;
  ErrorTrap* outer_;
  int code_ = 0;
};

}  // namespace platform::x11_errors
