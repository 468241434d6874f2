// The driver host: what loads the drivers in this user-space form. It watches the HID interfaces
// the back end reports (beside the device library's HID layer, which forwards them), attaches a
// KVMouse or KVKeyboard to each interface that a personality names, and registers each attached
// driver in the user-client layer as "KVEHIDEventDriver" with its "ProductID", with
// KVEUserClient as its user client (connection type 0). Removal unregisters, stops and releases
// the driver.
//
// Two forms, chosen by ForBackend:
//  - simulated interfaces: the personalities name the demo's products, and the drivers' events
//    go to the simulated back end's trace;
//  - real devices (hidraw): the maker's interfaces whose primary usage is a mouse's or a
//    keyboard's and whose reports the drivers can read (RealPersonality). A driver's events go
//    to a uinput device of its own (UinputSystemInput) with the physical device's ids, and the
//    kernel's own events of the device are withheld by an exclusive grab (EVIOCGRAB) of the
//    event nodes whose input the driver passes on, found under the hidraw node's HID device in
//    sysfs and classified by the event-node layer (NodeUseFor). A driver attaches only once all
//    of those are grabbed and its uinput device exists: else each click would arrive twice or a
//    trigger would leak. A refused grab, a node mixing what the driver passes on with what it
//    leaves, a failed uinput write or a later node that cannot be grabbed detach it again with
//    one line naming why; the device then goes back to the desktop. Nodes that appear later are
//    grabbed as they come (Service). The desktop's lights on the uinput device go to the grabbed
//    keyboard nodes. While the user's login session is not active (SetSessionActive), the
//    real-device drivers are detached, grab and hidraw closed, and attach again when it is.
//
// Threading: DeviceMatched and DeviceRemoved come from the back end's thread, one at a time;
// SetSessionActive from the session watch's; Service from the host's own service thread (real
// devices only) or a test. opMu_ serialises attaching and detaching among them; attaching opens
// the interface on the calling thread, so the reports an edit of the device file adds for a
// device it plugs reach its driver. mu_ (a leaf, inside opMu_) guards the attachment table.
// The report path never takes either: a failed uinput write only marks the driver for Service.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/kext/kve_hid_event_driver.h"
#include "lib/base/timer.h"
#include "platform/evdev/evdev.h"
#include "platform/evdev/uinput.h"
#include "platform/hid/backend.h"
#include "platform/hid_event/hid_event_driver.h"
#include "platform/hid_event/system_input.h"
#include "platform/hid_event/uinput_system_input.h"
#include "platform/power/power.h"
#include "platform/userclient/userclient.h"

namespace driver::kext {

inline constexpr char kDriverServiceClass[] = "KVEHIDEventDriver";
inline constexpr char kProductIDProperty[] = "ProductID";

enum class DriverClass { Mouse, Keyboard };

// A matching personality: the maker's interfaces of this product whose primary usage is this.
struct Personality {
  uint32_t productId;
  uint32_t usagePage;
  uint32_t usage;
  DriverClass driverClass;
};
extern const std::array<Personality, 4> kPersonalities;
// The personality that takes a simulated interface, or null.
const Personality* MatchPersonality(const platform::hid::DeviceProperties& props);

// The driver class that takes a real device's interface: the maker's vendor id (never product 0,
// the virtual keyboard), primary usage 1/2 for a mouse or 1/6 for a keyboard, and input reports
// of the lengths the driver reads (a mouse's button reports by the mouse's report table, a
// keyboard's key reports 8 or 32 bytes): on any other length the driver's parse would release
// every button or drop every key, and the grabbed device would go dead. Null otherwise. The
// configured keyboards' other interfaces are refused by the keyboard's probe.
std::optional<DriverClass> RealPersonality(const platform::hid::DeviceProperties& props);

// What the host does with one event node of a device its driver takes.
enum class NodeUse {
  kGrab,   // its input is what the driver passes on: withheld from the desktop
  kLeave,  // the driver drops its input (a mouse's keyboard node, a system-control node)
  kMixed,  // both at once: neither grabbing nor leaving it is right, so no driver attaches
  kNone,   // nothing the driver or the desktop reads (no keys, no axes)
};
// A mouse grabs its pointer and consumer-control nodes and leaves its keyboard and keypad nodes;
// a keyboard grabs its keyboard, keypad, consumer-control and pointer nodes. Both leave a
// system-control node (sleep, wake-up, power without other keys): the parse has no such keys.
NodeUse NodeUseFor(DriverClass driverClass, const platform::evdev::Capabilities& caps);

// One event node under a HID device in sysfs.
struct SysfsEventNode {
  std::string path;  // devRoot + "/eventN"
  platform::evdev::Capabilities caps;
  uint16_t bustype = 0;  // 0 when the input device's id/bustype cannot be read
};
// The event nodes of the HID device behind an interface: <sysfsRoot>/class/hidraw/<name>/device/
// input/input*/ with its capabilities/{ev,key,rel,abs} and its event* entry, where <name> is the
// interface's path after its last '/' or ':' ("/dev/hidraw3": hidraw3). Sorted by path.
std::vector<SysfsEventNode> ListEventNodes(const std::string& sysfsRoot, const std::string& devRoot,
                                           const std::string& interfacePath);
// A capability bitmap as sysfs writes it: hex words of 64 bits, the most significant first.
template <size_t N>
std::bitset<N> ParseSysfsBitmap(const std::string& text) {
  std::bitset<N> bits;
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  for (size_t w = 0; w < words.size(); ++w) {
    const uint64_t v = std::strtoull(words[words.size() - 1 - w].c_str(), nullptr, 16);
    for (size_t b = 0; b < 64 && w * 64 + b < N; ++b) bits[w * 64 + b] = v >> b & 1;
  }
  return bits;
}

// How the host reaches the real devices' event nodes and uinput: Linux's by default.
struct RealDeviceSystem {
  std::string sysfsRoot = "/sys";
  std::string devRoot = "/dev/input";
  // Opens an event node read-write, non-blocking and close-on-exec, and grabs it; the
  // descriptor, or -1 with `*error` set to errno.
  std::function<int(const std::string& path, int* error)> grab;
  // Releases the grab and closes the descriptor.
  std::function<void(int fd)> release;
  platform::evdev::UinputSystem uinput = platform::evdev::LinuxUinputSystem();
  // The node list's monitor, whose changes make the service thread look for late nodes; may be
  // null (Service is then called every second only).
  std::unique_ptr<platform::evdev::Host> watch;
  // A service thread calling Service on node changes, lights and failures; tests call it.
  bool serviceThread = true;
  // Where the lines on refused grabs and lost devices go (the log's WARNING when not given).
  std::function<void(const std::string& line)> log;
};
// open(2) and EVIOCGRAB, the udev monitor of the event-node layer, the log.
RealDeviceSystem LinuxRealDeviceSystem();

class DriverHost final : public platform::hid::Listener {
 public:
  // The simulated form: the drivers' events go to `system`.
  DriverHost(std::shared_ptr<platform::hid::Backend> backend, std::shared_ptr<platform::hid_event::SystemInput> system,
             base::Clock& clock = base::SystemClock());
  // The real-device form.
  DriverHost(std::shared_ptr<platform::hid::Backend> backend, RealDeviceSystem real,
             base::Clock& clock = base::SystemClock());
  // Detaches every driver.
  ~DriverHost() override;
  DriverHost(const DriverHost&) = delete;
  DriverHost& operator=(const DriverHost&) = delete;

  // A host for the simulated back end, whose trace receives the drivers' events; for hidraw, a
  // real-device host following the user's login session; null for any other back end and, with
  // one INFO line in the log, when /dev/uinput cannot be written.
  static std::unique_ptr<DriverHost> ForBackend(const std::shared_ptr<platform::hid::Backend>& backend);

  void DeviceMatched(platform::hid::DeviceId id, const platform::hid::DeviceProperties& props) override;
  void DeviceRemoved(platform::hid::DeviceId id) override;

  // Real devices: detaches every driver while the session is inactive, attaches them again once
  // it is active. Active at the start.
  void SetSessionActive(bool active);
  // Real devices: follows the user's login session's Active property from now on (logind on the
  // system bus); an error when there is no logind or no session, and the drivers stay attached.
  base::Status FollowSession();
  // Real devices: ends the drivers whose uinput writes failed, passes the desktop's lights to
  // the grabbed keyboard nodes and grabs the nodes that appeared since (or detaches).
  void Service();

  size_t AttachedCount() const;
  // The driver attached to an interface, or null; valid until the interface is removed.
  KVEHIDEventDriver* DriverOf(platform::hid::DeviceId id) const;
  // The event nodes grabbed for an interface.
  std::vector<std::string> GrabbedNodes(platform::hid::DeviceId id) const;

 private:
  struct Grab {
    std::string path;
    int fd = -1;
    bool keyboard = false;  // gets the desktop's lights
  };
  struct Attachment {
    platform::hid::DeviceProperties props;
    DriverClass driverClass = DriverClass::Mouse;
    std::shared_ptr<platform::hid_event::UinputSystemInput> uinput;
    std::vector<Grab> grabs;
    std::set<std::string> seen;  // nodes already judged (grabbed or left)
    std::unique_ptr<platform::hid_event::HIDInterface> iface;
    platform::hid_event::DriverRef<KVEHIDEventDriver> driver;
    platform::userclient::RegisteredService registration;
  };
  // opMu_ held by the callers of these.
  void AttachLocked(platform::hid::DeviceId id, const platform::hid::DeviceProperties& props);
  // Real devices: grabs and the uinput device into `a`; false (after logging why) when the
  // driver must not attach.
  bool PrepareReal(platform::hid::DeviceId id, Attachment& a);
  bool StartDriver(platform::hid::DeviceId id, Attachment& a, std::shared_ptr<platform::hid_event::SystemInput> sink);
  void DetachLocked(platform::hid::DeviceId id);
  void Detach(Attachment& a);
  void ReleaseGrabs(Attachment& a);
  void Log(const std::string& line);
  void Wake();
  void ServiceLoop();

  std::shared_ptr<platform::hid::Backend> backend_;
  std::shared_ptr<platform::hid_event::SystemInput> system_;  // the simulated form's
  std::unique_ptr<RealDeviceSystem> real_;                     // the real-device form's
  base::Clock& clock_;
  std::mutex opMu_;  // serialises attach and detach; taken before mu_
  bool sessionActive_ = true;                                             // opMu_
  std::map<platform::hid::DeviceId, platform::hid::DeviceProperties> known_;  // opMu_: every matched interface
  mutable std::mutex mu_;
  std::map<platform::hid::DeviceId, Attachment> attached_;  // guarded by mu_
  std::mutex failedMu_;                                     // leaf
  std::set<platform::hid::DeviceId> failed_;                // failedMu_: uinput writes failed
  int wakeFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread service_;
  std::unique_ptr<platform::power::SessionActiveWatch> session_;  // calls SetSessionActive
};

}  // namespace driver::kext
