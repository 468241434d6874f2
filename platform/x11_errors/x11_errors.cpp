// The process's X error handler and the per-thread trap it records into.
#include "platform/x11_errors/x11_errors.h"

// Xlib last: its macros (Status, None, Bool) must not reach our headers.
#include <X11/Xlib.h>
#undef Status

namespace platform::x11_errors {

namespace {
// The trap of this thread, if any: Xlib runs the handler on the thread that reads the reply.
thread_local ErrorTrap* current = nullptr;
}  // namespace

int Record(_XDisplay* display, int code) {
  ErrorTrap* trap = current;
  if (trap != nullptr && trap->display_ == display && trap->code_ == 0) trap->code_ = code;
  return 0;
}

namespace {
int Handle(Display* display, XErrorEvent* event) { return Record(display, event->error_code); }
}  // namespace

void InstallErrorHandler() { XSetErrorHandler(Handle); }

ErrorTrap::ErrorTrap(_XDisplay* display) : display_(display), outer_(current) {
  InstallErrorHandler();
  current = this;
}

ErrorTrap::~ErrorTrap() { current = outer_; }

int ErrorTrap::Sync() {
  XSync(display_, False);
  return code_;
}

}  // namespace platform::x11_errors
