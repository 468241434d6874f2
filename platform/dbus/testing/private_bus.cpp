// The private daemon, peers, and the small waiting and environment helpers.
#include "platform/dbus/testing/private_bus.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lib/base/process.h"

namespace platform::dbus::testing {

namespace fs = std::filesystem;

// Runs a dbus-daemon in a temporary folder and gives tests connections to it. Start makes the
// folder, writes bus.conf there and launches the daemon; Restart launches again from the same
// file, so the address stays valid for connections made earlier. The folder lasts as long as Impl,
// not just as long as one daemon. A peer's sd-bus calls go through Bus::Run, which blocks until
// they are done, so the lambdas can fill locals of the calling method by reference.
struct PrivateBus::Impl {
  fs::path dir;
  std::unique_ptr<base::Cmd> daemon;

  // The daemon is reaped before its folder goes. An empty dir means mkdtemp failed and there is
  // nothing to remove; the error_code overload keeps a failed removal from throwing out of the
  // destructor.
  ~Impl() {
    Stop();
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }

  // Can be called repeatedly: reset leaves daemon null, so the destructor after an explicit Stop,
  // or Restart after Stop, finds nothing to signal.
  void Stop() {
    if (daemon && daemon->Pid() > 0) {
      (void)daemon->Signal(SIGTERM);
      (void)daemon->Wait();
    }
    daemon.reset();
  }

  // Starts the daemon on the folder's configuration and waits until it listens.
  base::Status Launch() {
    const fs::path conf = dir / "bus.conf";
    // The daemon prints its address once it listens: that line is the sign it is ready.
    daemon = base::Command("dbus-daemon", {"--config-file=" + conf.string(), "--nofork", "--nopidfile", "--nosyslog",
                                           "--print-address=1"});
    daemon->Stdout = base::CmdStream::Pipe;
    if (auto st = daemon->Start(); !st) return base::Fail("dbus-daemon: " + st.error().Text());
    std::string line;
    // One deadline covers the whole line. Each poll gets only the time left, so output arriving in
    // pieces does not extend the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (line.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return base::Fail("dbus-daemon printed no address");
      struct pollfd p{daemon->StdoutFd(), POLLIN, 0};
      // A timeout or an interrupted poll goes back to the deadline check, which decides whether to
      // give up.
      if (::poll(&p, 1, int(left.count())) <= 0) continue;
      char buf[256];
      // A read may bring only part of the line, so pieces are collected until the newline. Zero is
      // the end of the pipe, as when the daemon exits early; a negative result is tried again.
      const ssize_t n = ::read(daemon->StdoutFd(), buf, sizeof buf);
      if (n == 0) return base::Fail("dbus-daemon ended before it listened");
      if (n > 0) line.append(buf, size_t(n));
    }
    return {};
  }
};

PrivateBus::PrivateBus() : impl_(std::make_unique<Impl>()) {}
PrivateBus::~PrivateBus() = default;

base::Result<std::unique_ptr<PrivateBus>> PrivateBus::Start() {
  // Owned from the first step, so each early return below also ends the daemon and removes the
  // folder, as far as they exist.
  std::unique_ptr<PrivateBus> b(new PrivateBus());
  auto& i = *b->impl_;
  // mkdtemp replaces the six X's in place, so it needs a writable buffer, and templ holds the real
  // folder name afterwards.
  std::string templ = (fs::temp_directory_path() / "kv-dbus-XXXXXX").string();
  if (!::mkdtemp(templ.data())) return base::Fail(std::string("mkdtemp: ") + std::strerror(errno));
  i.dir = templ;
  const fs::path conf = i.dir / "bus.conf";
  // The stream is a temporary: it is closed, and the file written out, at the end of this
  // statement, before Launch has the daemon read it.
  std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig><type>session</type><listen>unix:path="
                      << (i.dir / "bus").string()
                      << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                         "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                         "<allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n";
  if (auto st = i.Launch(); !st) return std::unexpected(st.error());
  return b;
}

void PrivateBus::Stop() { impl_->Stop(); }

base::Status PrivateBus::Restart() {
  impl_->Stop();
  return impl_->Launch();
}

std::string PrivateBus::Address() const { return "unix:path=" + (impl_->dir / "bus").string(); }

base::Result<std::unique_ptr<Bus>> PrivateBus::Connect() const { return Bus::OpenAddress(Address()); }

base::Result<std::unique_ptr<Peer>> Peer::Start(const PrivateBus& bus) {
  auto b = bus.Connect();
  if (!b) return std::unexpected(b.error());
  return std::unique_ptr<Peer>(new Peer(std::move(*b)));
}

Peer::~Peer() {
  // Slots may be released only on the bus thread. Run waits, so they are gone before the member
  // bus_ is destroyed.
  bus_->Run([this](sd_bus*) {
    for (auto* s : slots_) sd_bus_slot_unref(s);
    slots_.clear();
  });
}

base::Status Peer::AddObject(const std::string& path, const std::string& interface, const sd_bus_vtable* vtable,
                             void* userdata) {
  base::Status st;
  bus_->Run([&](sd_bus* b) {
    sd_bus_slot* slot = nullptr;
    if (int r = sd_bus_add_object_vtable(b, &slot, path.c_str(), interface.c_str(), vtable, userdata); r < 0) {
      st = base::Fail("vtable " + interface + ": " + ErrorText(r));
      return;
    }
    // The object is served for as long as its slot is held, so vtable and userdata must outlive
    // the peer.
    slots_.push_back(slot);
  });
  return st;
}

base::Status Peer::Claim(const std::string& name) {
  base::Status st;
  bus_->Run([&](sd_bus* b) {
    // With flags 0 the request neither queues nor replaces: a name owned by another connection
    // makes Claim fail.
    if (int r = sd_bus_request_name(b, name.c_str(), 0); r < 0) st = base::Fail("request " + name + ": " + ErrorText(r));
  });
  return st;
}

base::Status Peer::Release(const std::string& name) {
  base::Status st;
  bus_->Run([&](sd_bus* b) {
    if (int r = sd_bus_release_name(b, name.c_str()); r < 0) st = base::Fail("release " + name + ": " + ErrorText(r));
  });
  return st;
}

base::Status Peer::Emit(const std::string& path, const std::string& interface, const std::string& member,
                        const std::function<int(sd_bus_message*)>& append) {
  base::Status st;
  bus_->Run([&](sd_bus* b) {
    sd_bus_message* m = nullptr;
    // r carries the first failure past the later steps. If creating the message fails, m stays
    // null, which the unref accepts; an empty append sends a signal without arguments.
    int r = sd_bus_message_new_signal(b, &m, path.c_str(), interface.c_str(), member.c_str());
    if (r >= 0 && append) r = append(m);
    if (r >= 0) r = sd_bus_send(b, m, nullptr);
    // Written before Emit returns, so that what the test does next comes after it.
    if (r >= 0) r = sd_bus_flush(b);
    sd_bus_message_unref(m);
    if (r < 0) st = base::Fail("emit " + member + ": " + ErrorText(r));
  });
  return st;
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // Copied, because setenv may invalidate the pointer getenv gave. A variable that was unset
  // leaves old_ empty, so the destructor unsets it rather than setting it to "".
  if (const char* old = ::getenv(name)) old_ = old;
  if (value) ::setenv(name, value->c_str(), 1);
  else ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_) ::setenv(name_, old_->c_str(), 1);
  else ::unsetenv(name_);
}

bool WaitUntil(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Asked once more, so a condition that came true during the last sleep still counts.
  return condition();
}

}  // namespace platform::dbus::testing
