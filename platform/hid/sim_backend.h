// The simulated HID back end: virtual devices described by a JSON file (the format is in the
// README), each answering the reports it receives from a small script and appending every
// report to a trace file. Devices are plugged and unplugged while running through Plug/Unplug
// or by editing the file, which is watched.
//
// Threading: one watcher thread (when the file is watched); listener calls are serialised by the
// change mutex and never made while the state mutex is held. Lock order: changeMutex_, then
// stateMutex_; the trace file's mutex and each open handle's sink mutex are leaves.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/hid/backend.h"

namespace platform::hid {

struct SimOptions {
  std::string tracePath;  // overrides the file's "trace" when not empty
  int pollMs = -1;        // file watch period; -1 takes the file's "pollMs" (default 200), 0 stops watching
  bool trace = true;      // false: no trace file at all (a reader of input that sends nothing)
};

// The report descriptors a simulated device without "reportDescriptor" has when its first usage
// pair is a boot mouse's or a boot keyboard's; empty for any other pair. Mouse reports: a button
// byte (buttons 1-8), X and Y as 16-bit signed, the wheel as 8-bit signed. Keyboard reports: the
// modifier bits, a reserved byte, six key usages (and five LED bits out).
std::vector<uint8_t> DefaultSimReportDescriptor(UsagePair primary);

// Parses "0a 0B-ff" style hex (spaces, '-' and ':' ignored); odd digit counts are errors.
base::Result<std::vector<uint8_t>> ParseHex(std::string_view text);
std::string ToHex(std::span<const uint8_t> bytes);

// A chip model for tests: sees every request to one simulated device before its script does.
struct SimRequest {
  enum class Kind { Output, Feature, GetFeature, GetInput };
  Kind kind;
  std::span<const uint8_t> report;  // sent bytes (id first); for a get, the requested report id only
};
struct SimAnswer {
  bool handled = false;        // false: the script answers as without a responder
  bool fail = false;           // the device refuses the request
  std::vector<uint8_t> reply;  // output: sent as an input report; feature: held for the next get;
                               // a get: the report returned (empty: the report id and zeros)
  std::vector<std::string> unplug, plug;  // after a set: devices detached, then attached
  std::vector<uint8_t> send;              // after a set: an input report the device sends
};
// Runs with the back end's state locked: it must not call the back end.
using SimResponder = std::function<SimAnswer(const SimRequest&)>;

class SimBackend final : public Backend, public std::enable_shared_from_this<SimBackend> {
 public:
  static base::Result<std::shared_ptr<SimBackend>> FromFile(const std::string& path, SimOptions options = {});
  // A back end over an in-memory document; relative trace paths are taken from baseDir.
  static base::Result<std::shared_ptr<SimBackend>> FromJson(const nlohmann::json& doc, SimOptions options = {},
                                                            const std::string& baseDir = ".");
  ~SimBackend() override;

  std::string Name() const override { return "sim"; }
  base::Status Start(Listener& listener) override;
  void Stop() override;
  base::Result<std::unique_ptr<OpenDevice>> Open(DeviceId id, const OpenOptions& options,
                                                 InputReportFn onInput) override;

  // Attaches or detaches the device with this "id"; attaching gives it a new DeviceId.
  base::Status Plug(std::string_view name);
  base::Status Unplug(std::string_view name);
  // Sends an input report from the device to every open handle, as if the device had sent it.
  base::Status InjectInput(std::string_view name, std::span<const uint8_t> report);
  // Installs (or with null removes) the chip model of the device with this "id".
  void SetResponder(std::string_view name, SimResponder fn);
  // Re-reads the file now (the watcher does this on every change).
  base::Status Reload();
  // The DeviceId of a plugged device, for tests.
  std::optional<DeviceId> IdOf(std::string_view name) const;
  // The trace file once one is open (the file may name it only once it is whole); empty before.
  std::string TracePath() const;
  // Appends a line of another layer's kind to the trace (the HID event layer's delivered events,
  // say): `data` stands in the last field as given. Nothing happens without a trace.
  void TraceLine(std::string_view device, uint32_t handle, std::string_view kind, std::string_view data);

  struct Impl;  // shared with the open handles, which may outlive a Stop

 private:
  SimBackend() = default;
  base::Status Apply(const nlohmann::json& doc, bool initial);
  // Opens the trace the options or `doc` name, unless one is open.
  base::Status OpenTrace(const nlohmann::json& doc);
  void Watch(std::stop_token stop);

  std::shared_ptr<Impl> impl_;
  std::string filePath_;
  SimOptions traceOptions_;
  std::string baseDir_;
  int pollMs_ = 0;
  std::mutex changeMutex_;
  Listener* listener_ = nullptr;  // guarded by changeMutex_
  std::string appliedText_;       // the file's text as last applied; guarded by changeMutex_
  std::jthread watcher_;
};

// The simulated back end when the environment asks for one (see NewBackendFromEnvironment);
// null when it asks for real devices.
base::Result<std::shared_ptr<SimBackend>> SimBackendFromEnvironment(SimOptions options = {});

}  // namespace platform::hid
