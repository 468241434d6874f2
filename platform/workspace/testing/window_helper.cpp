// A test program with one window on $DISPLAY, made the root's _NET_ACTIVE_WINDOW as a window
// manager would on its activation. Tests copy it under the path of the application they stand
// for (/proc/<pid>/exe then names that path).
//
//   x11_window_helper [NET_WM_PID]
//
// _NET_WM_PID is its own process id unless given (a sandboxed client's own count). Writes the
// window id in decimal and a line end on standard output once the window is active, then keeps
// the window until standard input ends or the process is ended.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    fprintf(stderr, "x11_window_helper: no X display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(d);
  const Window w = XCreateSimpleWindow(d, root, 0, 0, 320, 200, 0, 0, 0);
  const long pid = argc > 1 ? strtol(argv[1], nullptr, 10) : static_cast<long>(getpid());
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapWindow(d, w);
  const long windowValue = static_cast<long>(w);
  XChangeProperty(d, root, XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&windowValue), 1);
  XSync(d, False);
  printf("%lu\n", static_cast<unsigned long>(w));
  fflush(stdout);
  char buf[64];
  while (read(0, buf, sizeof buf) > 0) {
  }
  XCloseDisplay(d);
  return 0;
}
