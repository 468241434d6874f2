// Fake event nodes: one pipe per open of a node, so that every reader that opened it sees each
// record, as every reader of a real node does.
#include "platform/evdev/testing/fake_evdev.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

namespace platform::evdev::testing {

namespace {

void SetKeys(Capabilities& c, std::initializer_list<unsigned> codes) {
  c.types[EV_KEY] = true;
  for (unsigned code : codes) c.keys[code] = true;
}

void SetKeyRange(Capabilities& c, unsigned first, unsigned last) {
  c.types[EV_KEY] = true;
  for (unsigned code = first; code <= last; ++code) c.keys[code] = true;
}

}  // namespace

Capabilities KeyboardCaps() {
  Capabilities c;
  SetKeyRange(c, KEY_ESC, KEY_KPDOT);  // letters, digits, modifiers and the keypad
  SetKeyRange(c, KEY_F11, KEY_F12);
  c.types[EV_SYN] = c.types[EV_MSC] = c.types[EV_LED] = true;
  return c;
}

Capabilities MouseCaps() {
  Capabilities c;
  SetKeyRange(c, BTN_LEFT, BTN_TASK);
  c.types[EV_REL] = true;
  c.relative[REL_X] = c.relative[REL_Y] = c.relative[REL_WHEEL] = true;
  c.types[EV_SYN] = true;
  return c;
}

Capabilities CombinedCaps() {
  Capabilities c = KeyboardCaps();
  const Capabilities m = MouseCaps();
  c.keys |= m.keys;
  c.types |= m.types;
  c.relative |= m.relative;
  return c;
}

Capabilities TouchpadCaps() {
  Capabilities c;
  SetKeys(c, {BTN_LEFT, BTN_RIGHT, BTN_TOOL_FINGER, BTN_TOUCH, BTN_TOOL_DOUBLETAP, BTN_TOOL_TRIPLETAP});
  c.types[EV_ABS] = c.types[EV_SYN] = true;
  for (unsigned a : {ABS_X, ABS_Y, ABS_PRESSURE, ABS_MT_SLOT, ABS_MT_POSITION_X, ABS_MT_POSITION_Y, ABS_MT_TRACKING_ID}) {
    c.absolute[a] = true;
  }
  return c;
}

Capabilities KeypadCaps() {
  Capabilities c;
  SetKeys(c, {KEY_NUMLOCK, KEY_KPSLASH, KEY_KPASTERISK, KEY_KPMINUS, KEY_KPPLUS, KEY_KPENTER, KEY_KPDOT, KEY_BACKSPACE});
  SetKeyRange(c, KEY_KP7, KEY_KP9);
  SetKeyRange(c, KEY_KP4, KEY_KP6);
  SetKeyRange(c, KEY_KP1, KEY_KP3);
  SetKeys(c, {KEY_KP0});
  c.types[EV_SYN] = true;
  return c;
}

Capabilities GamepadCaps() {
  Capabilities c;
  SetKeys(c, {BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_TL, BTN_TR, BTN_SELECT, BTN_START, BTN_MODE});
  c.types[EV_ABS] = c.types[EV_SYN] = true;
  for (unsigned a : {ABS_X, ABS_Y, ABS_RX, ABS_RY, ABS_Z, ABS_RZ, ABS_HAT0X, ABS_HAT0Y}) c.absolute[a] = true;
  return c;
}

Capabilities ConsumerCaps() {
  Capabilities c;
  SetKeys(c, {KEY_MUTE, KEY_VOLUMEDOWN, KEY_VOLUMEUP, KEY_NEXTSONG, KEY_PLAYPAUSE, KEY_PREVIOUSSONG});
  c.types[EV_SYN] = true;
  return c;
}

struct FakeWatcher {
  int wakeFd = -1;
  bool watching = false;
  std::deque<NodeChange> changes;
};

struct FakeShared {
  std::mutex m;
  struct Entry {
    FakeSpec spec;
    uint16_t vendor = 0;
    int refused = 0;  // errno of every open, 0 for a node that opens
    KeyBits held;
    std::map<uint64_t, int> writers;  // open id -> write end of its pipe
  };
  std::map<std::string, Entry> nodes;  // in path order, as udev lists by name
  std::vector<FakeWatcher*> watchers;
  bool watchable = true;
  uint64_t nextOpen = 1;
  int open = 0;

  ~FakeShared() {
    for (auto& [path, entry] : nodes) {
      for (auto& [id, fd] : entry.writers) ::close(fd);
    }
  }

  void Queue(const NodeChange& change) {
    for (FakeWatcher* w : watchers) {
      if (!w->watching) continue;
      w->changes.push_back(change);
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(w->wakeFd, &one, sizeof one);
    }
  }
};

namespace {

class FakeNodeImpl final : public Node {
 public:
  FakeNodeImpl(std::shared_ptr<FakeShared> shared, std::string path, uint64_t openId, int readFd)
      : shared_(std::move(shared)), path_(std::move(path)), openId_(openId), fd_(readFd) {}
  ~FakeNodeImpl() override {
    std::lock_guard lock(shared_->m);
    --shared_->open;
    if (auto it = shared_->nodes.find(path_); it != shared_->nodes.end()) {
      if (auto w = it->second.writers.find(openId_); w != it->second.writers.end()) {
        ::close(w->second);
        it->second.writers.erase(w);
      }
    }
    ::close(fd_);
  }

  int Fd() const override { return fd_; }
  base::Result<NodeId> Id() const override {
    std::lock_guard lock(shared_->m);
    return Entry().spec.id;
  }
  base::Result<std::string> Name() const override {
    std::lock_guard lock(shared_->m);
    return Entry().spec.name;
  }
  base::Result<Capabilities> Caps() const override {
    std::lock_guard lock(shared_->m);
    return Entry().spec.caps;
  }
  base::Result<KeyBits> HeldKeys() const override {
    std::lock_guard lock(shared_->m);
    if (!shared_->nodes.count(path_)) return base::Fail("EVIOCGKEY: No such device");
    return Entry().held;
  }

 private:
  // Under the lock. An unplugged node keeps answering with what it was.
  const FakeShared::Entry& Entry() const {
    if (auto it = shared_->nodes.find(path_); it != shared_->nodes.end()) last_ = it->second;
    return last_;
  }

  std::shared_ptr<FakeShared> shared_;
  std::string path_;
  uint64_t openId_;
  int fd_;
  mutable FakeShared::Entry last_;
};

}  // namespace

FakeNode::FakeNode(std::shared_ptr<FakeShared> shared, std::string path)
    : shared_(std::move(shared)), path_(std::move(path)) {}

void FakeNode::Send(uint16_t type, uint16_t code, int32_t value) {
  input_event ev{};
  ev.type = type;
  ev.code = code;
  ev.value = value;
  std::lock_guard lock(shared_->m);
  auto it = shared_->nodes.find(path_);
  if (it == shared_->nodes.end()) return;
  for (auto& [id, fd] : it->second.writers) {
    [[maybe_unused]] ssize_t n = ::write(fd, &ev, sizeof ev);  // below PIPE_BUF: whole or not at all
  }
}

void FakeNode::Frame(std::initializer_list<Event> events) {
  for (const Event& e : events) Send(e.type, e.code, e.value);
  Send(EV_SYN, SYN_REPORT, 0);
}

void FakeNode::SetHeld(unsigned code, bool down) {
  std::lock_guard lock(shared_->m);
  if (auto it = shared_->nodes.find(path_); it != shared_->nodes.end()) it->second.held[code] = down;
}

FakeHost::FakeHost() : FakeHost(std::make_shared<FakeShared>()) {}

FakeHost::FakeHost(std::shared_ptr<FakeShared> shared)
    : shared_(std::move(shared)), watcher_(std::make_unique<FakeWatcher>()) {
  watcher_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::lock_guard lock(shared_->m);
  shared_->watchers.push_back(watcher_.get());
}

FakeHost::~FakeHost() {
  std::lock_guard lock(shared_->m);
  std::erase(shared_->watchers, watcher_.get());
  ::close(watcher_->wakeFd);
}

std::unique_ptr<Host> FakeHost::NewHost() const { return std::unique_ptr<Host>(new FakeHost(shared_)); }

std::shared_ptr<FakeNode> FakeHost::Plug(const std::string& path, FakeSpec spec) {
  std::lock_guard lock(shared_->m);
  auto& entry = shared_->nodes[path];
  entry = {};
  entry.vendor = spec.id.vendor;
  entry.spec = std::move(spec);
  shared_->Queue({NodeChange::Action::kAdded, {path, entry.vendor}});
  return std::make_shared<FakeNode>(shared_, path);
}

void FakeHost::PlugRefused(const std::string& path, int errorNumber, uint16_t vendor) {
  std::lock_guard lock(shared_->m);
  auto& entry = shared_->nodes[path];
  entry = {};
  entry.vendor = vendor;
  entry.refused = errorNumber;
  shared_->Queue({NodeChange::Action::kAdded, {path, vendor}});
}

void FakeHost::Unplug(const std::string& path) {
  std::lock_guard lock(shared_->m);
  auto it = shared_->nodes.find(path);
  if (it == shared_->nodes.end()) return;
  for (auto& [id, fd] : it->second.writers) ::close(fd);
  shared_->nodes.erase(it);
  shared_->Queue({NodeChange::Action::kRemoved, {path, 0}});
}

void FakeHost::SetWatchable(bool watchable) {
  std::lock_guard lock(shared_->m);
  shared_->watchable = watchable;
}

int FakeHost::OpenNodes() const {
  std::lock_guard lock(shared_->m);
  return shared_->open;
}

base::Status FakeHost::Watch() {
  std::lock_guard lock(shared_->m);
  if (!shared_->watchable) return base::Fail("no udev monitor");
  watcher_->watching = true;
  return {};
}

int FakeHost::WatchFd() const {
  std::lock_guard lock(shared_->m);
  return watcher_->watching ? watcher_->wakeFd : -1;
}

std::vector<NodeChange> FakeHost::Changes() {
  std::lock_guard lock(shared_->m);
  uint64_t count;
  [[maybe_unused]] ssize_t n = ::read(watcher_->wakeFd, &count, sizeof count);
  std::vector<NodeChange> out(watcher_->changes.begin(), watcher_->changes.end());
  watcher_->changes.clear();
  return out;
}

std::vector<NodeEntry> FakeHost::List() {
  std::lock_guard lock(shared_->m);
  std::vector<NodeEntry> out;
  for (const auto& [path, entry] : shared_->nodes) out.push_back({path, entry.vendor});
  return out;
}

base::Result<std::unique_ptr<Node>> FakeHost::Open(const std::string& path, int* errorNumber) {
  std::lock_guard lock(shared_->m);
  auto it = shared_->nodes.find(path);
  const int err = it == shared_->nodes.end() ? ENOENT : it->second.refused;
  if (errorNumber) *errorNumber = err;
  if (err != 0) return base::Fail(std::strerror(err));
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (errorNumber) *errorNumber = errno;
    return base::Fail(std::strerror(errno));
  }
  const uint64_t id = shared_->nextOpen++;
  it->second.writers[id] = fds[1];
  ++shared_->open;
  return std::unique_ptr<Node>(new FakeNodeImpl(shared_, path, id, fds[0]));
}

}  // namespace platform::evdev::testing
