// The kernel's input event nodes, as the input readers of the suite need them: which nodes there
// are (and which come and go), what one node is (its ids, its name, its capability bits, the keys
// it holds down now), and its stream of events.
//
// What the system gives: /dev/input/event* nodes. Each one reads as `struct input_event` records
// (read(2), never a partial record); a frame of events ends with EV_SYN/SYN_REPORT. When the
// node's buffer overflows the kernel sends EV_SYN/SYN_DROPPED: everything up to the next
// SYN_REPORT is incomplete and must be dropped, and the state held since (keys and buttons) is
// read again with EVIOCGKEY. Nodes are opened read-only and never grabbed here.
//
// Back ends, one interface (`Host` with its `Node`s), chosen once by whoever makes the reader:
//  - Linux: udev enumeration and a udev monitor for the node list, open(2) and the EVIOCGID,
//    EVIOCGNAME, EVIOCGBIT and EVIOCGKEY ioctls for a node (NewLinuxHost).
//  - fake: nodes that tests describe, each read end a pipe into which the test writes records
//    (platform/evdev/testing/fake_evdev.h). Reading events is the same code for both: ReadEvents
//    on the node's descriptor.
//
// Classification (Classify) is one rule over the capability bits, shared by every reader of
// nodes: a keyboard has every letter key; a mouse has relative X and Y and a left button; a
// pointer (touchpad, tablet) has absolute X and Y and a left button but no relative axes; a
// keypad has the ten keypad digits and no letters. One node may be a keyboard and a mouse at once
// (a receiver, an injected device). Game pads, joysticks, touch screens and consumer-control
// nodes are none of these.
//
// Threading: a Host and its Nodes belong to one thread at a time; nothing here starts a thread.
// A Node owns its descriptor and closes it when destroyed.
#pragma once

#include <linux/input.h>

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"

namespace platform::evdev {

// EVIOCGID.
struct NodeId {
  uint16_t bustype = 0;
  uint16_t vendor = 0;
  uint16_t product = 0;
  uint16_t version = 0;
};

using KeyBits = std::bitset<KEY_CNT>;

// EVIOCGBIT of the event types and of the key, relative and absolute codes.
struct Capabilities {
  std::bitset<EV_CNT> types;
  KeyBits keys;
  std::bitset<REL_CNT> relative;
  std::bitset<ABS_CNT> absolute;

  bool Key(unsigned code) const { return types[EV_KEY] && code < KEY_CNT && keys[code]; }
  bool Rel(unsigned code) const { return types[EV_REL] && code < REL_CNT && relative[code]; }
  bool Abs(unsigned code) const { return types[EV_ABS] && code < ABS_CNT && absolute[code]; }
};

// The device classes a node can be, as bits: a node may be several.
enum Class : unsigned {
  kKeyboard = 1u << 0,
  kMouse = 1u << 1,
  kPointer = 1u << 2,  // absolute axes with a left button, no relative axes
  kKeypad = 1u << 3,   // keypad digits without letters
};
// The classes of a node; 0 for a node that is none (game pad, consumer control ...).
unsigned Classify(const Capabilities& caps);

// One opened event node.
class Node {
 public:
  virtual ~Node() = default;
  // Non-blocking and close-on-exec; owned by the node.
  virtual int Fd() const = 0;
  virtual base::Result<NodeId> Id() const = 0;
  virtual base::Result<std::string> Name() const = 0;
  virtual base::Result<Capabilities> Caps() const = 0;
  // The keys and buttons held down now.
  virtual base::Result<KeyBits> HeldKeys() const = 0;
};

// What ReadEvents found on a descriptor.
enum class ReadResult {
  kDrained,  // everything pending was read
  kGone,     // the node is gone (removed device, end of the stream, read error)
};
// Appends every complete record pending on a non-blocking descriptor to `out`.
ReadResult ReadEvents(int fd, std::vector<input_event>& out);

// One node of the list: its path and its device's vendor id as the node list knows it without
// opening the node (0 when unknown), so that a refused node can still be told apart.
struct NodeEntry {
  std::string path;  // "/dev/input/event3"
  uint16_t vendor = 0;
};

struct NodeChange {
  enum class Action { kAdded, kRemoved };
  Action action;
  NodeEntry node;
};

// The system's event nodes.
class Host {
 public:
  virtual ~Host() = default;
  // Starts watching for nodes that come and go; call before List so that nothing plugged in
  // between is missed. Without a monitor (an error) the listed nodes are all there is.
  virtual base::Status Watch() = 0;
  // The monitor's descriptor, readable when changes are pending; -1 without a monitor.
  virtual int WatchFd() const = 0;
  // The changes pending on the monitor, in order.
  virtual std::vector<NodeChange> Changes() = 0;
  // The event nodes present now.
  virtual std::vector<NodeEntry> List() = 0;
  // Opens a node read-only. The error's text is the system's reason ("Permission denied");
  // `errorNumber`, when given, receives errno (0 on success).
  virtual base::Result<std::unique_ptr<Node>> Open(const std::string& path, int* errorNumber = nullptr) = 0;
};

// udev and /dev/input.
std::unique_ptr<Host> NewLinuxHost();

}  // namespace platform::evdev
