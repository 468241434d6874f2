// The test X server and its desktop stand-ins.
#include "platform/workspace/testing/x11_testing.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <vector>

#include "lib/base/format.h"
#include "lib/base/process.h"
#include "lib/web/testing/machine_lock.h"

#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

// Xlib last: its macros (Status, None, Bool) must not reach our headers.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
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

// A connection whose windows stay for the process: closing it would destroy them, so it is kept
// open, and held here.
void KeepForProcess(Display* d) {
  static std::mutex mu;
  static auto* const kept = new std::vector<Display*>;
  std::lock_guard lock(mu);
  kept->push_back(d);
}

}  // namespace

base::Result<std::unique_ptr<Xvfb>> Xvfb::Start(const std::string& screen) {
  if (!base::LookPath("Xvfb")) return base::Fail("no Xvfb installed");
  std::unique_ptr<Xvfb> x(new Xvfb());
  x->screen_ = screen;
  // The first display no other test holds whose server starts (a server of someone else's may
  // have it).
  base::Error last("no display of the tests' own is free");
  for (int n = 20; n < 220; ++n) {
    auto held = web::testing::MachineLock::TryAcquire(base::Sprintf("kv-xvfb-display-%d.lock", n));
    if (!held) return std::unexpected(held.error());
    if (!*held) continue;
    x->held_ = std::move(*held);
    auto st = x->Run(":" + std::to_string(n));
    if (st) return x;
    last = st.error();
    x->held_.reset();
  }
  return std::unexpected(last);
}

Xvfb::Xvfb() = default;

base::Status Xvfb::Run(const std::string& display) {
  auto program = base::LookPath("Xvfb");
  if (!program) return base::Fail("no Xvfb installed");
  // -noreset: by default the server resets when its last client leaves, which drops a keyboard
  // layout or group set by a short-lived client (setxkbmap) before the layer under test connects.
  std::vector<std::string> args{"Xvfb", display};
  for (const char* a : {"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0"}) args.emplace_back(a);
  args.push_back(screen_);
  server_ = std::make_unique<base::Cmd>(*program, args);
  server_->Stdout = base::CmdStream::Pipe;
  if (auto st = server_->Start(); !st) return base::Fail(st.error());
  // The server writes its display number once it is ready.
  const std::string number = FirstLine(server_->StdoutFd(), std::chrono::seconds(20));
  if (number.find('\n') == std::string::npos) {
    Kill();
    return base::Fail("Xvfb did not start on " + display);
  }
  display_ = ":" + number.substr(0, number.find('\n'));
  return {};
}

int Xvfb::Pid() const { return server_ ? server_->Pid() : 0; }

void Xvfb::Kill() {
  if (!server_) return;
  (void)server_->Kill();
  (void)server_->Wait();
  server_.reset();
}

base::Status Xvfb::StartAgain() {
  Kill();
  return Run(display_);
}

Xvfb::~Xvfb() { Kill(); }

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
  KeepForProcess(d);
  return {};
}

int ClientsOfProcess(const std::string& display, int pid) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return -1;
  XResClientIdSpec all{None, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  int n = -1;
  if (XResQueryClientIds(d, 1, &all, &count, &values) == Success) {
    n = 0;
    for (long i = 0; i < count; ++i)
      if (XResGetClientPid(&values[i]) == pid) ++n;
    XResClientIdsDestroy(count, values);
  }
  XCloseDisplay(d);
  return n;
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

base::Result<int> FloodActiveWindow(const std::string& display, const std::vector<unsigned long>& windows,
                                    std::chrono::milliseconds duration) {
  if (windows.empty()) return base::Fail("no windows to flood with");
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return base::Fail("cannot open " + display);
  const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  const auto end = std::chrono::steady_clock::now() + duration;
  int changes = 0;
  auto set = [&](unsigned long window) {
    const long value = static_cast<long>(window);
    XChangeProperty(d, DefaultRootWindow(d), active, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    ++changes;
  };
  while (std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < 64; ++i) set(windows[static_cast<size_t>(changes) % windows.size()]);
    // A round trip now and then: the requests go no faster than the server takes them.
    XSync(d, False);
  }
  set(windows.back());
  XSync(d, False);
  XCloseDisplay(d);
  return changes;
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
  h->display_ = display;
  return h;
}

int WindowHelper::Pid() const { return process_->Pid(); }

WindowHelper::~WindowHelper() {
  if (process_) {
    process_->CloseStdin();
    (void)process_->Kill();
    (void)process_->Wait();
  }
  if (window_ == 0) return;
  Display* d = XOpenDisplay(display_.c_str());
  if (d == nullptr) return;
  // A top-level window is a child of the root until the server destroys it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (bool present = true; present && std::chrono::steady_clock::now() < end;) {
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int n = 0;
    present = false;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n) != 0) {
      present = std::find(children, children + n, static_cast<::Window>(window_)) != children + n;
      if (children != nullptr) XFree(children);
    }
    if (present) ::usleep(10'000);
  }
  XCloseDisplay(d);
}

base::Result<unsigned long> ShowWindow(const std::string& display, int x, int y, int w, int h, uint32_t rgb) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return base::Fail("cannot open " + display);
  const Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w),
                                         static_cast<unsigned>(h), 0, 0, rgb);
  XMapWindow(d, win);
  XSync(d, False);
  KeepForProcess(d);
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

base::Status SetMonitors(const std::string& display, const std::vector<TestMonitor>& monitors) {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(display.c_str(), &screenNumber);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return base::Fail("cannot open " + display);
  }
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  const xcb_window_t root = screens.data->root;
  auto* version = xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr);
  const bool monitorsKnown = version && (version->major_version > 1 || version->minor_version >= 5);
  free(version);
  auto* resources =
      monitorsKnown ? xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, root), nullptr)
                    : nullptr;
  if (resources == nullptr || xcb_randr_get_screen_resources_current_outputs_length(resources) < 1) {
    free(resources);
    xcb_disconnect(c);
    return base::Fail("no RandR 1.5 output on " + display);
  }
  const xcb_randr_output_t output = xcb_randr_get_screen_resources_current_outputs(resources)[0];
  free(resources);
  for (size_t i = 0; i < monitors.size(); ++i) {
    const TestMonitor& m = monitors[i];
    auto* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(m.name.size()), m.name.c_str()), nullptr);
    if (atom == nullptr) {
      xcb_disconnect(c);
      return base::Fail("cannot name monitor " + m.name);
    }
    // The request carries the record and then its outputs.
    struct {
      xcb_randr_monitor_info_t info;
      xcb_randr_output_t outputs[1];
    } record{};
    record.info.name = atom->atom;
    free(atom);
    record.info.primary = m.primary ? 1 : 0;
    record.info.nOutput = i == 0 ? 1 : 0;
    record.info.x = static_cast<int16_t>(m.x);
    record.info.y = static_cast<int16_t>(m.y);
    record.info.width = static_cast<uint16_t>(m.width);
    record.info.height = static_cast<uint16_t>(m.height);
    record.info.width_in_millimeters = static_cast<uint32_t>(m.width / 4);  // about 100 dpi
    record.info.height_in_millimeters = static_cast<uint32_t>(m.height / 4);
    record.outputs[0] = output;
    // Sent by hand: libxcb's own xcb_randr_set_monitor builds a request of a wrong length, and
    // the connection closes on it.
    static const xcb_protocol_request_t kSetMonitor = {
        .count = 2, .ext = &xcb_randr_id, .opcode = XCB_RANDR_SET_MONITOR, .isvoid = 1};
    xcb_randr_set_monitor_request_t header{};
    header.window = root;
    iovec parts[4] = {};
    parts[2].iov_base = &header;
    parts[2].iov_len = sizeof header;
    parts[3].iov_base = &record;
    parts[3].iov_len = sizeof record.info + record.info.nOutput * sizeof(xcb_randr_output_t);
    const xcb_void_cookie_t sent{xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &kSetMonitor)};
    if (auto* err = xcb_request_check(c, sent)) {
      free(err);
      xcb_disconnect(c);
      return base::Fail("the server refused monitor " + m.name);
    }
  }
  const bool broken = xcb_connection_has_error(c) != 0;
  xcb_disconnect(c);
  if (broken) return base::Fail("the connection to " + display + " broke while setting monitors");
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
