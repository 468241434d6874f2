// A sound server for tests of the audio layers and their users: `pulseaudio -n` (no default
// script) in a folder of its own, serving only its native protocol on a socket there, with null
// sinks that claim to be USB devices. Each test starts its own, so parallel tests never meet.
// Tests skip themselves when pulseaudio is not installed, and fail when it does not start.
//
//   if (!platform::audio::testing::PulseServer::Installed()) GTEST_SKIP() << "no pulseaudio";
//   auto pa = platform::audio::testing::PulseServer::Start({{"kvheadset", "Test Headset", 0x2f1a, 0x1201}});
//   ASSERT_TRUE(pa) << pa.error().Text();
//   ... Options{.server = (*pa)->Address()} or (*pa)->Environment() for a child ...
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"

namespace base {
class Cmd;
}

namespace platform::audio::testing {

struct NullSink {
  std::string name;
  std::string description;
  std::uint16_t vendorId = 0;  // 0: no USB properties
  std::uint16_t productId = 0;
};

class PulseServer {
 public:
  // Whether pulseaudio and pactl are installed.
  static bool Installed();
  // Waits until the server accepts connections and has chosen its default sink.
  static base::Result<std::unique_ptr<PulseServer>> Start(const std::vector<NullSink>& sinks);
  // Ends the server and removes its folder.
  ~PulseServer();
  // Ends the server at once (SIGKILL, reaped), as a crash would; its socket stays behind.
  void Kill();
  // A new server at the same address with the same sinks (after Kill), ready when it returns.
  base::Status StartAgain();

  // "unix:<folder>/native", for PULSE_SERVER or Options::server.
  const std::string& Address() const { return address_; }
  const std::string& Folder() const { return folder_; }
  // The server's process id.
  int Pid() const;
  // HOME, XDG_RUNTIME_DIR and PULSE_SERVER pointing into the server's folder.
  std::vector<std::string> Environment() const;

  // Loads one more null sink; answers its module's index.
  base::Result<int> AddSink(const NullSink& sink);
  base::Status RemoveModule(int module);
  // Sets a sink's volume, in percent.
  base::Status SetSinkVolume(const std::string& sink, int percent);
  base::Status SetDefaultSink(const std::string& sink);
  // Runs pactl with `args` against this server; answers what it printed.
  base::Result<std::string> Control(std::vector<std::string> args);
  // The index of the source named `name` ("?" when there is none).
  std::string SourceIndex(const std::string& name);
  // The source index of each record stream, each followed by a space ("" without streams).
  std::string StreamSources();

 private:
  PulseServer() = default;
  base::Status Launch();

  std::vector<NullSink> sinks_;
  std::unique_ptr<base::Cmd> server_;
  std::string folder_;
  std::string address_;
};

// The module argument that loads `sink` (module-null-sink's sink_name and sink_properties).
std::string NullSinkArguments(const NullSink& sink);

}  // namespace platform::audio::testing
