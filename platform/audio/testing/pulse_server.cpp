// The test sound server: pulseaudio in a private folder, driven through pactl.
#include "platform/audio/testing/pulse_server.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "lib/base/process.h"

namespace platform::audio::testing {

namespace {

// Probes by connecting and hanging up at once. A socket file left by a killed server refuses the
// connection, so Launch does not take it for the new server after StartAgain.
bool Accepts(const std::string& socketPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its closing zero, so a length equal to the field's size is already too
  // long. Cutting it short would probe a different path.
  if (socketPath.size() >= sizeof addr.sun_path) {
    ::close(fd);
    return false;
  }
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// The single quotes keep the property list one module argument, and the double quotes keep a
// description with spaces one value. For "kvheadset", "Test Headset", 0x2f1a and 0x1201 the result
// is sink_name=kvheadset sink_properties='device.description="Test Headset" device.bus=usb
// device.vendor.id=2f1a device.product.id=1201'. Neither kind of quote is escaped, so names and
// descriptions must be free of them.
std::string NullSinkArguments(const NullSink& sink) {
  std::string props = "device.description=\"" + sink.description + "\"";
  if (sink.vendorId != 0) {
    char ids[96];
    // Ids are padded to four hex digits: 0x2f becomes 002f.
    std::snprintf(ids, sizeof ids, " device.bus=usb device.vendor.id=%04x device.product.id=%04x", sink.vendorId,
                  sink.productId);
    props += ids;
  }
  return "sink_name=" + sink.name + " sink_properties='" + props + "'";
}

bool PulseServer::Installed() { return base::LookPath("pulseaudio").has_value() && base::LookPath("pactl").has_value(); }

base::Result<std::unique_ptr<PulseServer>> PulseServer::Start(const std::vector<NullSink>& sinks) {
  if (!base::LookPath("pulseaudio")) return base::Fail("no pulseaudio installed");
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char folder[] = "/tmp/kv-pulse-XXXXXX";
  if (!::mkdtemp(folder)) return base::Fail("cannot make the server's folder");
  std::unique_ptr<PulseServer> s(new PulseServer());
  s->folder_ = folder;
  s->address_ = "unix:" + s->folder_ + "/native";
  s->sinks_ = sinks;
  // On failure the unique_ptr's destructor ends a process that did start and removes the folder.
  if (auto st = s->Launch(); !st) return std::unexpected(st.error());
  return s;
}

// Start and StartAgain share this, so it relies on folder_ and sinks_ being set and on no server
// running.
base::Status PulseServer::Launch() {
  auto program = base::LookPath("pulseaudio");
  if (!program) return base::Fail("no pulseaudio installed");
  const std::string socketPath = folder_ + "/native";
  // Without the default script, the modules come only from the -L arguments below. The idle time
  // of -1 keeps the server up while no client is connected.
  std::vector<std::string> args = {"pulseaudio",        "-n",           "--daemonize=no",     "--exit-idle-time=-1",
                                   "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--log-target=stderr"};
  for (const auto& sink : sinks_) {
    args.push_back("-L");
    args.push_back("module-null-sink " + NullSinkArguments(sink));
  }
  // The socket last: once it accepts, the sinks are there.
  args.push_back("-L");
  args.push_back("module-native-protocol-unix auth-anonymous=1 socket=" + socketPath);
  server_ = std::make_unique<base::Cmd>(*program, std::move(args));
  // As root it warns and runs on; its home and runtime folder are the private folder.
  server_->Env = std::vector<std::string>{"HOME=" + folder_, "XDG_RUNTIME_DIR=" + folder_,
                                          "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")};
  if (auto st = server_->Start(); !st) return base::Fail(st.error());
  // This one deadline covers both waits below, for the socket and for the default sink.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Accepts(socketPath)) {
    if (std::chrono::steady_clock::now() > end) return base::Fail("pulseaudio did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // And the server has chosen its default (of its own rules: a USB sink before another) before
  // any test looks.
  auto ours = [&](const std::string& name) {
    for (const auto& sink : sinks_) {
      if (name == sink.name) return true;
    }
    return false;
  };
  // Without sinks there is no default of ours to wait for, so the loop is skipped. A failed pactl
  // call counts as "not yet" and is tried again until the deadline.
  while (!sinks_.empty()) {
    auto current = Control({"get-default-sink"});
    // pactl ends the name with a newline: "kvheadset\n" is compared as "kvheadset".
    if (current && ours(current->substr(0, current->find('\n')))) break;
    if (std::chrono::steady_clock::now() > end) return base::Fail("pulseaudio chose no default sink");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

void PulseServer::Kill() {
  // Makes a second call harmless, so StartAgain and the destructor can call this whether or not a
  // test already has.
  if (!server_) return;
  (void)server_->Kill();
  (void)server_->Wait();
  server_.reset();
}

base::Status PulseServer::StartAgain() {
  Kill();
  return Launch();
}

// The process must be gone before its folder, or it could still write there during the removal.
// The error_code form keeps a failed removal from throwing out of the destructor.
PulseServer::~PulseServer() {
  Kill();
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

// Zero after Kill, until StartAgain has launched a new process.
int PulseServer::Pid() const { return server_ ? server_->Pid() : 0; }

std::vector<std::string> PulseServer::Environment() const {
  return {"HOME=" + folder_, "XDG_RUNTIME_DIR=" + folder_, "PULSE_SERVER=" + address_};
}

base::Result<std::string> PulseServer::Control(std::vector<std::string> args) {
  auto program = base::LookPath("pactl");
  if (!program) return base::Fail("no pactl installed");
  // The argument list starts with the program's own name, as argv does.
  args.insert(args.begin(), "pactl");
  base::Cmd run(*program, std::move(args));
  run.Env = Environment();
  run.Stdout = base::CmdStream::Capture;
  run.Stderr = base::CmdStream::Capture;
  if (auto st = run.Run(); !st) return base::Fail("pactl: " + st.error().Text() + ": " + run.CapturedStderr());
  return run.CapturedStdout();
}

// pactl prints the new module's index, so "17\n" gives 17, the number RemoveModule takes. The sink
// is not added to sinks_, so StartAgain does not bring it back.
base::Result<int> PulseServer::AddSink(const NullSink& sink) {
  auto out = Control({"load-module", "module-null-sink", NullSinkArguments(sink)});
  if (!out) return std::unexpected(out.error());
  return std::atoi(out->c_str());
}

// Each line of the short listing begins with index and name: "1 kvheadset.monitor ..." answers "1"
// for that name. A failed listing reads as an empty one and also gives "?".
std::string PulseServer::SourceIndex(const std::string& name) {
  auto out = Control({"list", "short", "sources"});
  std::istringstream in(out ? *out : "");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string index, source;
    fields >> index >> source;
    if (source == name) return index;
  }
  return "?";
}

// The second column is the index of the source being recorded, comparable with SourceIndex.
// Streams on sources 1 and 3 give "1 3 "; a failed listing gives the same empty text as no
// streams.
std::string PulseServer::StreamSources() {
  auto out = Control({"list", "short", "source-outputs"});
  std::istringstream in(out ? *out : "");
  std::string all;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string index, source;
    fields >> index >> source;
    all += source + " ";
  }
  return all;
}

base::Status PulseServer::RemoveModule(int module) {
  auto out = Control({"unload-module", std::to_string(module)});
  if (!out) return std::unexpected(out.error());
  return {};
}

base::Status PulseServer::SetSinkVolume(const std::string& sink, int percent) {
  // The percent sign matters: pactl reads a bare integer as a raw volume, where 65536 is full.
  auto out = Control({"set-sink-volume", sink, std::to_string(percent) + "%"});
  if (!out) return std::unexpected(out.error());
  return {};
}

base::Status PulseServer::SetDefaultSink(const std::string& sink) {
  auto out = Control({"set-default-sink", sink});
  if (!out) return std::unexpected(out.error());
  return {};
}

}  // namespace platform::audio::testing
