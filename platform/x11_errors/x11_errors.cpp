// The process's X error handlers, the per-thread trap they record into, and connections that a
// lost server leaves open but broken instead of ending the process.
#include "platform/x11_errors/x11_errors.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/base/log.h"

// Xlib last: its macros (Status, None, Bool) must not reach our headers.
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#undef Status

namespace platform::x11_errors {

namespace {
// The trap of this thread, if any: Xlib runs the handler on the thread that reads the reply.
thread_local ErrorTrap* current = nullptr;

// How many losses the process has told; a connection opened before the last one was told has
// nothing new to say.
std::atomic<unsigned long> losses{0};
}  // namespace

int Record(_XDisplay* display, int code) {
  ErrorTrap* trap = current;
  if (trap != nullptr && trap->display_ == display && trap->code_ == 0) trap->code_ = code;
  return 0;
}

namespace {
int Handle(Display* display, XErrorEvent* event) { return Record(display, event->error_code); }

// Xlib's default prints the loss and the exit handler ends the process; here the connection's
// owner tells it, once, and the exit handler only marks the connection.
int HandleIO(Display*) { return 0; }
void MarkLost(Display*, void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }
}  // namespace

void InstallErrorHandler() {
  XSetErrorHandler(Handle);
  XSetIOErrorHandler(HandleIO);
}

ErrorTrap::ErrorTrap(_XDisplay* display) : display_(display), outer_(current) {
  InstallErrorHandler();
  current = this;
}

ErrorTrap::~ErrorTrap() { current = outer_; }

int ErrorTrap::Sync() {
  XSync(display_, False);
  return code_;
}

std::string SocketOf(const std::string& display) {
  const auto colon = display.rfind(':');
  if (colon == std::string::npos) return "";
  const std::string host = display.substr(0, colon);
  if (!host.empty() && host != "unix") return "";
  std::string number = display.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return "";
  return "/tmp/.X11-unix/X" + number;
}

Connection::Connection(std::string name) : name_(std::move(name)) {}

Connection::~Connection() { Close(); }

std::string Connection::Name() const {
  if (!name_.empty()) return name_;
  const char* env = std::getenv("DISPLAY");
  return env != nullptr ? env : "";
}

bool Connection::Open() {
  if (display_ != nullptr) return true;
  const std::string name = Name();
  if (name.empty()) return false;
  InstallErrorHandler();
  display_ = XOpenDisplay(name.c_str());
  if (display_ == nullptr) return false;
  lost_->store(false);
  XSetIOErrorExitHandler(display_, MarkLost, lost_.get());
  opened_ = name;
  told_ = losses.load();
  return true;
}

bool Connection::Broken() const {
  if (display_ == nullptr) return false;
  return lost_->load() || xcb_connection_has_error(XGetXCBConnection(display_)) != 0;
}

_XDisplay* Connection::Get() {
  if (display_ == nullptr || !Broken()) return display_;
  unsigned long seen = told_;
  if (losses.compare_exchange_strong(seen, seen + 1)) {
    base::LogInfo("X display %s went away; windows, the pointer and the keyboard layout answer as without a display "
                  "until it is back",
                  opened_);
  }
  Close();
  return nullptr;
}

void Connection::Close() {
  if (display_ == nullptr) return;
  // On a broken connection Xlib sends nothing more and only frees what it holds.
  XCloseDisplay(display_);
  display_ = nullptr;
}

LoopConnection::LoopConnection(std::string name) : connection_(std::move(name)) {}

LoopConnection::~LoopConnection() {
  connection_.Close();
  if (epoll_ >= 0) ::close(epoll_);
}

namespace {
void Add(int epoll, int fd) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  (void)::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev);
}
}  // namespace

base::Status LoopConnection::Prepare() {
  const std::string name = connection_.Name();
  if (name.empty()) return base::Fail("no X display");
  if (epoll_ >= 0) return {};
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) return base::Fail(std::string("epoll: ") + std::strerror(errno));
  watch_ = std::make_unique<base::ServerWatch>(base::ServerWatch::Options{.sockets = {SocketOf(name)}});
  Add(epoll_, watch_->Fd());
  return {};
}

bool LoopConnection::Open() {
  if (connection_.IsOpen()) return true;
  if (!connection_.Open()) {
    watch_->Failed();
    return false;
  }
  Display* d = connection_.Get();
  if (d == nullptr) {
    watch_->Failed();
    return false;
  }
  watch_->Connected();
  // Closing the display takes its descriptor out of the set again.
  Add(epoll_, ConnectionNumber(d));
  return true;
}

bool LoopConnection::Due() { return watch_ && watch_->Due(); }

void LoopConnection::Lost() {
  connection_.Close();
  if (watch_) watch_->Failed();
}

}  // namespace platform::x11_errors
