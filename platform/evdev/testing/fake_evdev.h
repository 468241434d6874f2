// Fake event nodes for tests: a Host whose nodes the test plugs, refuses and removes, each node's
// events written by the test into a pipe whose read end the reader polls and reads as it would a
// real node, and whose held keys (EVIOCGKEY) the test sets.
//
// Threading: the test's calls and the reader's calls may come from different threads; the host
// and every node are guarded by one mutex per host.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/evdev/evdev.h"

namespace platform::evdev::testing {

// Capability sets of the usual kinds of node.
Capabilities KeyboardCaps();   // letters, digits, modifiers, keypad
Capabilities MouseCaps();      // REL_X, REL_Y, REL_WHEEL, BTN_LEFT ... BTN_TASK
Capabilities CombinedCaps();   // both, as a receiver's single node
Capabilities TouchpadCaps();   // ABS_X, ABS_Y, ABS_MT_*, BTN_LEFT, BTN_RIGHT, BTN_TOUCH, BTN_TOOL_FINGER ...
Capabilities KeypadCaps();     // keypad keys only
Capabilities GamepadCaps();    // sticks and BTN_SOUTH ...
Capabilities ConsumerCaps();   // volume and media keys only

struct FakeSpec {
  NodeId id{BUS_USB, 0x4B56, 0x1001, 1};
  std::string name = "fake node";
  Capabilities caps;
};

struct FakeShared;
struct FakeWatcher;

// The test's end of one node.
class FakeNode {
 public:
  FakeNode(std::shared_ptr<FakeShared> shared, std::string path);
  // Writes one record into the node.
  void Send(uint16_t type, uint16_t code, int32_t value);
  // Writes the records and the SYN_REPORT that ends their frame.
  struct Event {
    uint16_t type, code;
    int32_t value;
  };
  void Frame(std::initializer_list<Event> events);
  // What EVIOCGKEY answers from now on.
  void SetHeld(unsigned code, bool down);
  const std::string& Path() const { return path_; }

 private:
  std::shared_ptr<FakeShared> shared_;
  std::string path_;
};

// Every host made by NewHost sees the same nodes and watches them on its own, as two readers of
// the system's nodes do.
class FakeHost final : public Host {
 public:
  FakeHost();
  ~FakeHost() override;
  std::unique_ptr<Host> NewHost() const;

  // A node the reader can open; plugged in now (a change while watching).
  std::shared_ptr<FakeNode> Plug(const std::string& path, FakeSpec spec);
  // A node whose open fails with errorNumber.
  void PlugRefused(const std::string& path, int errorNumber, uint16_t vendor);
  // Unplugs a node: its stream ends (a read sees the end) and the monitor reports the removal.
  void Unplug(const std::string& path);
  // Without a monitor: Watch fails.
  void SetWatchable(bool watchable);
  // How many nodes are open now (not yet destroyed by the reader).
  int OpenNodes() const;

  base::Status Watch() override;
  int WatchFd() const override;
  std::vector<NodeChange> Changes() override;
  std::vector<NodeEntry> List() override;
  base::Result<std::unique_ptr<Node>> Open(const std::string& path, int* errorNumber = nullptr) override;

 private:
  explicit FakeHost(std::shared_ptr<FakeShared> shared);
  std::shared_ptr<FakeShared> shared_;
  std::unique_ptr<FakeWatcher> watcher_;
};

}  // namespace platform::evdev::testing
