// The system's audio endpoints, as the device library, the clip service and the lighting effects
// need them: every output (a sound server's sink) and every input (a source that is not a sink's
// monitor), with the server's defaults and the USB device each belongs to, and one notice per
// change of that list.
//
// Endpoint: `id` is the server's name of the sink or source (stable while it exists, and what a
// recorder or player opens), `friendlyName` its description. The server has one default output
// and one default input; it knows no separate communication device, so the default is also the
// default communication endpoint. A USB endpoint carries `hardwareId` "USB\VID_vvvv&PID_pppp&MI_ii"
// (upper-case hexadecimal, the interface in two hexadecimal digits) and `derivedVidPid`
// vendor << 16 | product; both are empty and 0 when the endpoint is not USB. A sink also names its
// monitor source, from which what it plays can be recorded.
//
// Back end: PulseAudio's protocol (libpulse), so pipewire-pulse serves it as well. The process has
// one connection (System), opened on first use, never autospawning a server; PULSE_SERVER names
// another server. The USB ids come from udev, walking up from the endpoint's (or its card's)
// "sysfs.path" to the USB interface and device; when udev knows no USB parent, the
// "device.vendor.id"/"device.product.id" properties give the ids (interface 00).
//
// Absent server: every list is empty and nothing fails. A server that does not answer within the
// time-out (2 s) is treated as absent for that query; the connection retries in the background,
// after a back-off that starts at 5 s and doubles up to 5 min, and at once when the server's
// socket appears (the unix paths of PULSE_SERVER, else $XDG_RUNTIME_DIR/pulse/native).
//
// Change notices: a subscriber hears of a change of the endpoints' ids, directions, defaults or
// hardware ids (not of a volume or a description), also of the server coming or going with
// endpoints. Notices run one at a time on the connection's own thread, after its list has been
// replaced, so a subscriber calling Endpoints sees the new list; a subscriber must return quickly
// and must not subscribe or unsubscribe from inside a notice. After Unsubscribe has returned,
// that subscriber is not called again.
//
// Threads: every operation may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"

namespace platform::audio {

enum class Direction : std::uint8_t { kRender = 0, kCapture = 1 };

struct Endpoint {
  std::string id;
  std::string friendlyName;
  Direction direction = Direction::kRender;
  bool isDefault = false;
  bool isDefaultCommunication = false;
  std::string hardwareId;
  std::uint32_t derivedVidPid = 0;
  std::string monitorSource;  // sinks only

  bool operator==(const Endpoint&) const = default;
};

// What a change notice is about: the same list up to volumes and descriptions.
bool SameEndpoints(const std::vector<Endpoint>& a, const std::vector<Endpoint>& b);

class Connection {
 public:
  virtual ~Connection() = default;
  // Outputs first, then inputs, each in the server's order. Waits for the connection's first
  // answer at most the time-out; empty without a server.
  virtual std::vector<Endpoint> Endpoints() = 0;
  // Calls `onChange` after each change of the list; returns the subscription's id (never 0).
  virtual int Subscribe(std::function<void()> onChange) = 0;
  virtual void Unsubscribe(int id) = 0;
};

// ---- USB ids from the device tree ----

struct UsbIds {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  int interfaceNumber = 0;
};

// "USB\VID_vvvv&PID_pppp&MI_ii".
std::string HardwareId(const UsbIds& ids);

// One node of the kernel's device tree, by its sysfs path ("/devices/..."): what the USB walk
// reads of it. The seam lets tests walk a fake tree.
struct DeviceNode {
  std::string subsystem;  // "usb", "sound", ...
  std::string devtype;    // "usb_interface", "usb_device", ...
  std::string parent;     // the parent's sysfs path; empty at the root
  std::map<std::string, std::string> attributes;  // bInterfaceNumber, idVendor, idProduct
};
class DeviceTree {
 public:
  virtual ~DeviceTree() = default;
  virtual std::optional<DeviceNode> Find(const std::string& syspath) const = 0;
};
// udev's view of /sys.
std::shared_ptr<DeviceTree> NewUdevTree();

// Walks up from `syspath` to its USB interface and the USB device above it; nullopt when the
// path has no USB device above it or its ids are unreadable.
std::optional<UsbIds> FindUsbIds(const DeviceTree& tree, const std::string& syspath);

// ---- The connection ----

struct Options {
  std::string server;  // empty: PULSE_SERVER, else the user's default server
  std::chrono::milliseconds timeout{2000};
  std::chrono::milliseconds retry{5000};  // the first wait before another attempt, doubled after each failure
  std::chrono::milliseconds longestRetry{300000};  // up to this
  std::shared_ptr<DeviceTree> devices;    // null: udev
};

// A connection of its own (tests; everything else uses System). It connects at once.
std::unique_ptr<Connection> NewPulseConnection(Options options);

// The process's connection, made on first use and never destroyed.
Connection& System();

// ---- A process's record streams ----
// A recorder's input streams (source outputs), found by the recording process's id and the
// stream's name: every one found is moved to record `source`, or muted (a muted stream goes on
// delivering silence, so the recording keeps its track). Fails when the server is absent, no
// such stream exists or the server refuses. `server` as in Options. Each call waits at most 2 s.
base::Status MoveRecordStream(int pid, const std::string& streamName, const std::string& source,
                              const std::string& server = "");
base::Status MuteRecordStream(int pid, const std::string& streamName, bool mute, const std::string& server = "");

}  // namespace platform::audio
