// The test X server and its desktop stand-ins.
#include "platform/workspace/testing/x11_testing.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "lib/base/process.h"

// Xlib last: its macros (Status, None, Bool) must not reach our headers.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace platform::x11_testing {
namespace {

// What a child writes on `fd` up to its first line end (included), or all it wrote in `wait`.
std::string FirstLine(int fd, std::chrono::seconds wait) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + wait;
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[32];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  return line;
}

}  // namespace

base::Result<std::unique_ptr<Xvfb>> Xvfb::Start(const std::string& screen) {
  auto program = base::LookPath("Xvfb");
  if (!program) return base::Fail("no Xvfb installed");
  std::unique_ptr<Xvfb> x(new Xvfb());
  // -noreset: by default the server resets when its last client leaves, which drops a keyboard
  // layout or group set by a short-lived client (setxkbmap) before the layer under test connects.
  x->server_ = std::make_unique<base::Cmd>(
      *program, std::vector<std::string>{"Xvfb", "-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0",
                                         screen});
  x->server_->Stdout = base::CmdStream::Pipe;
  if (auto st = x->server_->Start(); !st) return base::Fail(st.error());
  // The server writes its display number once it is ready.
  const std::string number = FirstLine(x->server_->StdoutFd(), std::chrono::seconds(20));
  if (number.find('\n') == std::string::npos) return base::Fail("Xvfb did not start");
  x->display_ = ":" + number.substr(0, number.find('\n'));
  return x;
}

int Xvfb::Pid() const { return server_ ? server_->Pid() : 0; }

Xvfb::~Xvfb() {
  if (server_) {
    (void)server_->Kill();
    (void)server_->Wait();
  }
}

base::Status ActivateWindowOfProcess(const std::string& display, int pid) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return base::Fail("cannot open " + display);
  const Window root = DefaultRootWindow(d);
  const Window w = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
  const long pidValue = pid;
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pidValue), 1);
  const long windowValue = static_cast<long>(w);
  XChangeProperty(d, root, XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&windowValue), 1);
  XSync(d, False);
  // The window stays: closing this connection would destroy it, so it is kept until exit.
  return {};
}

base::Status SetActiveWindow(const std::string& display, unsigned long window) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return base::Fail("cannot open " + display);
  const long windowValue = static_cast<long>(window);
  XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&windowValue), 1);
  XSync(d, False);
  XCloseDisplay(d);
  return {};
}

base::Result<std::unique_ptr<WindowHelper>> WindowHelper::Start(const std::string& program, const std::string& display,
                                                               int netWmPid) {
  std::unique_ptr<WindowHelper> h(new WindowHelper());
  std::vector<std::string> args{program};
  if (netWmPid != 0) args.push_back(std::to_string(netWmPid));
  h->process_ = std::make_unique<base::Cmd>(program, args);
  std::vector<std::string> env{"DISPLAY=" + display};
  h->process_->Env = env;
  h->process_->Stdin = base::CmdStream::Pipe;
  h->process_->Stdout = base::CmdStream::Pipe;
  if (auto st = h->process_->Start(); !st) return base::Fail(st.error());
  const std::string line = FirstLine(h->process_->StdoutFd(), std::chrono::seconds(10));
  if (line.find('\n') == std::string::npos) return base::Fail("the window helper did not start");
  h->window_ = std::stoul(line);
  return h;
}

int WindowHelper::Pid() const { return process_->Pid(); }

WindowHelper::~WindowHelper() {
  if (process_) {
    process_->CloseStdin();
    (void)process_->Kill();
    (void)process_->Wait();
  }
}

base::Result<unsigned long> ShowWindow(const std::string& display, int x, int y, int w, int h, uint32_t rgb) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return base::Fail("cannot open " + display);
  const Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w),
                                         static_cast<unsigned>(h), 0, 0, rgb);
  XMapWindow(d, win);
  XSync(d, False);
  // Kept open for the process, and held here: closing the connection would destroy the window.
  static std::mutex mu;
  static auto* const kept = new std::vector<Display*>;
  {
    std::lock_guard lock(mu);
    kept->push_back(d);
  }
  return static_cast<unsigned long>(win);
}

base::Status PaintRoot(const std::string& display, const std::function<uint32_t(int x, int y)>& pixel) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return base::Fail("cannot open " + display);
  const int screen = DefaultScreen(d);
  const int width = DisplayWidth(d, screen), height = DisplayHeight(d, screen);
  const Window root = RootWindow(d, screen);
  GC gc = XCreateGC(d, root, 0, nullptr);
  // In strips, so that no request outgrows the server's limit.
  constexpr int kRows = 32;
  std::vector<uint32_t> strip(static_cast<size_t>(width) * kRows);
  for (int y0 = 0; y0 < height; y0 += kRows) {
    const int rows = std::min(kRows, height - y0);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < width; ++x) strip[static_cast<size_t>(y) * width + x] = pixel(x, y0 + y) & 0xffffff;
    XImage* img = XCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap, 0,
                               reinterpret_cast<char*>(strip.data()), static_cast<unsigned>(width),
                               static_cast<unsigned>(rows), 32, width * 4);
    XPutImage(d, root, gc, img, 0, 0, 0, y0, static_cast<unsigned>(width), static_cast<unsigned>(rows));
    img->data = nullptr;  // the strip is ours
    XDestroyImage(img);
  }
  XFreeGC(d, gc);
  XSync(d, False);
  XCloseDisplay(d);
  return {};
}

base::Status LockKeyboardGroup(const std::string& display, int group) {
  int event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion, reason = 0;
  Display* d = XkbOpenDisplay(const_cast<char*>(display.c_str()), &event, &error, &major, &minor, &reason);
  if (d == nullptr) return base::Fail("cannot open " + display);
  const bool locked = XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned>(group));
  XSync(d, False);
  XCloseDisplay(d);
  if (!locked) return base::Fail("XkbLockGroup failed");
  return {};
}

base::Status SetKeyboardLayouts(const std::string& display, const std::string& layouts) {
  auto program = base::LookPath("setxkbmap");
  if (!program) return base::Fail("no setxkbmap installed");
  base::Cmd run(*program, {"setxkbmap", "-display", display, "-layout", layouts});
  return run.Run();
}

}  // namespace platform::x11_testing
