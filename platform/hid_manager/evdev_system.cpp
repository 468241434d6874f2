// The evdev system: the event nodes of the event-node layer as boot-protocol HID devices.
//
// Every node is opened read-only and never grabbed, so the rest of the desktop still sees the
// input. A node is one device per class it has (platform::evdev::Classify), each with a decoder
// of its own fed from the node's one stream; a node of no class is closed again. A manager reads
// all the devices it found, keeping their state current, and delivers what its matching asks
// for. The nodes and the node monitor are sources of the run loop the manager is scheduled on,
// so reading and delivery happen on the loop's thread.
//
// Refused nodes: the system remembers which nodes it has named, so each is logged once (again
// after it was unplugged), and the nodes a scan could not open are folded into one line. When
// the first scan of the system opens no node at all, one INFO line says what hears nothing.
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/evdev/evdev.h"
#include "platform/hid_manager/delivery.h"
#include "platform/hid_manager/systems.h"

#ifndef KVE_MAKER_VENDOR_ID
#define KVE_MAKER_VENDOR_ID 0x4B56
#endif

namespace platform::hid_manager {

namespace {

namespace ev = platform::evdev;

// The udev rule installed with the suite: it gives the seat's user the maker's nodes.
constexpr const char* kUdevRule = "70-kelvara.rules";

uint32_t PrimaryUsageOf(EvdevDecoder::Kind kind) {
  switch (kind) {
    case EvdevDecoder::Kind::Keyboard: return 6;
    case EvdevDecoder::Kind::Mouse: return 2;
    case EvdevDecoder::Kind::Pointer: return 1;
    case EvdevDecoder::Kind::Keypad: return 7;
  }
  return 0;
}

class EvdevDevice final : public Device {
 public:
  EvdevDevice(EvdevDecoder::Kind kind, const ev::NodeId& id) : decoder(kind), id_(id) {}
  uint32_t GetIntProperty(std::string_view key) const override {
    if (key == kPrimaryUsagePage) return 1;
    if (key == kPrimaryUsage) return PrimaryUsageOf(decoder.kind());
    if (key == kProductID) return id_.product;
    if (key == kVendorID) return id_.vendor;
    return 0;
  }
  EvdevDecoder decoder;

 private:
  ev::NodeId id_;
};

// One open node and the devices it is.
struct EvdevNode {
  std::unique_ptr<ev::Node> node;
  std::vector<std::unique_ptr<EvdevDevice>> devices;
  bool dropping = false;  // after SYN_DROPPED, until the next SYN_REPORT
  RunLoop::SourceId source = 0;

  // Reads what is pending and delivers each finished report. False when the node is gone.
  bool Read(Delivery& delivery) {
    std::vector<input_event> events;
    const ev::ReadResult result = ev::ReadEvents(node->Fd(), events);
    for (const input_event& e : events) {
      if (e.type == EV_SYN && e.code == SYN_DROPPED) {
        dropping = true;
        continue;
      }
      if (dropping) {
        if (e.type != EV_SYN || e.code != SYN_REPORT) continue;
        dropping = false;
        // What was held across the lost events is read again; a node gone meanwhile is closed below.
        auto held = node->HeldKeys();
        for (auto& d : devices) {
          auto out = held ? d->decoder.Resync(*held) : d->decoder.Feed(EV_SYN, SYN_REPORT, 0);
          if (out) delivery.Deliver(*d, out->changes, 0, out->report);
        }
        continue;
      }
      for (auto& d : devices) {
        if (auto out = d->decoder.Feed(e.type, e.code, e.value)) delivery.Deliver(*d, out->changes, 0, out->report);
      }
    }
    return result == ev::ReadResult::kDrained;
  }
};

std::vector<EvdevDecoder::Kind> KindsOf(unsigned classes) {
  std::vector<EvdevDecoder::Kind> kinds;
  if (classes & ev::kKeyboard) kinds.push_back(EvdevDecoder::Kind::Keyboard);
  if (classes & ev::kKeypad) kinds.push_back(EvdevDecoder::Kind::Keypad);
  if (classes & ev::kMouse) kinds.push_back(EvdevDecoder::Kind::Mouse);
  if (classes & ev::kPointer) kinds.push_back(EvdevDecoder::Kind::Pointer);
  return kinds;
}

// The nodes one scan could not open.
struct Refusals {
  size_t count = 0;
  std::string first, reason;
  bool maker = false, other = false;  // refused for want of permission, by vendor

  void Add(const ev::NodeEntry& entry, const std::string& why, int err, uint16_t makerVendor) {
    if (count++ == 0) {
      first = entry.path;
      reason = why;
    }
    if (err == EACCES || err == EPERM) (entry.vendor == makerVendor ? maker : other) = true;
  }

  std::string Line() const {
    std::string line = count == 1 ? "1 input event node cannot be read (" + first + ": " + reason + ")"
                                  : std::to_string(count) + " input event nodes cannot be read (the first " + first +
                                        ": " + reason + ")";
    if (maker) {
      line += std::string("; the udev rule ") + kUdevRule +
              " gives the maker's devices to the seat's user: install it, then plug the device in again";
    }
    if (other) line += "; other devices are readable only for members of the group \"input\"";
    return line;
  }
};

// What the managers of one system share: which refused nodes were named already, and whether
// the line about hearing nothing was logged.
struct SystemState {
  EvdevOptions options;
  std::mutex mu;  // a leaf lock
  std::set<std::string> named;
  bool deafLogged = false;

  void Log(base::LogLevel level, const std::string& line) {
    if (options.log) options.log(level, line);
    else base::DefaultLogger().Log(level, "platform::hid_manager::evdev", line);
  }
};

class EvdevManager final : public Manager {
 public:
  explicit EvdevManager(std::shared_ptr<SystemState> system) : system_(std::move(system)) {}
  ~EvdevManager() override { Close(); }

  void SetDeviceMatchingMultiple(std::vector<Matching> matching) override {
    delivery_.SetMatching(std::move(matching));
  }
  void RegisterInputReportCallback(InputReportCallback fn, void* context) override {
    delivery_.SetReportCallback(fn, context);
  }
  void RegisterInputValueCallback(InputValueCallback fn, void* context) override {
    delivery_.SetValueCallback(fn, context);
  }

  base::Status Open() override {
    std::lock_guard lock(mu_);
    if (host_) return {};
    host_ = system_->options.host ? system_->options.host() : ev::NewLinuxHost();
    if (!host_) return base::Fail("no event-node host");
    // The monitor starts before the list so that nothing plugged in between is missed. Without
    // one (no udev events in this system) the nodes present now are all there is.
    (void)host_->Watch();
    Refusals refused;
    for (const ev::NodeEntry& entry : host_->List()) AddLocked(entry, refused);
    Report(refused);
    bool first;
    {
      std::lock_guard s(system_->mu);
      first = !std::exchange(system_->deafLogged, true);
    }
    if (first && opened_ == 0 && !system_->options.deafNote.empty()) {
      system_->Log(base::LogLevel::kInfo, "no input event node can be read: " + system_->options.deafNote);
    }
    return {};
  }

  void ScheduleWithRunLoop(std::shared_ptr<RunLoop> loop) override {
    std::lock_guard lock(mu_);
    if (!host_ || loop_) return;
    loop_ = loop;
    delivery_.SetLoop(loop);
    if (host_->WatchFd() >= 0) monitorSource_ = loop_->AddSource(host_->WatchFd(), [this] { OnMonitor(); });
    for (auto& [path, node] : nodes_) Watch(path, *node);
  }

  void Close() override {
    std::lock_guard lock(mu_);
    if (!host_) return;
    delivery_.Close();
    if (loop_) {
      if (monitorSource_) loop_->RemoveSource(monitorSource_);
      for (auto& [path, node] : nodes_) loop_->RemoveSource(node->source);
    }
    loop_.reset();
    monitorSource_ = 0;
    nodes_.clear();
    host_.reset();
  }

  std::string WhyNoDevice() const override {
    std::lock_guard lock(mu_);
    for (const auto& [path, node] : nodes_) {
      for (const auto& d : node->devices) {
        if (delivery_.Selects(*d)) return {};
      }
    }
    if (refusedNow_.empty()) return "no such input device is connected";
    Refusals all;
    for (const auto& [path, r] : refusedNow_) all.Add(r.entry, r.reason, r.err, MakerVendor());
    return all.Line();
  }

 private:
  void AddLocked(const ev::NodeEntry& entry, Refusals& refused) {
    if (nodes_.count(entry.path)) return;
    int err = 0;
    auto opened = host_->Open(entry.path, &err);
    if (!opened) {
      std::lock_guard s(system_->mu);
      if (system_->named.insert(entry.path).second) refused.Add(entry, opened.error().Text(), err, MakerVendor());
      refusedNow_[entry.path] = {entry, opened.error().Text(), err};
      return;
    }
    ++opened_;
    refusedNow_.erase(entry.path);
    auto node = std::make_unique<EvdevNode>();
    node->node = std::move(*opened);
    auto caps = node->node->Caps();
    auto id = node->node->Id();
    if (!caps || !id) return;
    for (auto kind : KindsOf(ev::Classify(*caps))) node->devices.push_back(std::make_unique<EvdevDevice>(kind, *id));
    if (node->devices.empty()) return;  // closed again: nothing this system reads
    auto& n = *(nodes_[entry.path] = std::move(node));
    if (loop_) Watch(entry.path, n);
  }

  void RemoveLocked(const std::string& path) {
    {
      // A node plugged in again under this name is named again when refused.
      std::lock_guard s(system_->mu);
      system_->named.erase(path);
    }
    refusedNow_.erase(path);
    auto it = nodes_.find(path);
    if (it == nodes_.end()) return;
    if (loop_) loop_->RemoveSource(it->second->source);
    nodes_.erase(it);
  }

  void Report(const Refusals& refused) {
    if (refused.count != 0) system_->Log(base::LogLevel::kWarning, refused.Line());
  }

  uint16_t MakerVendor() const {
    return system_->options.makerVendorId ? system_->options.makerVendorId : static_cast<uint16_t>(KVE_MAKER_VENDOR_ID);
  }

  void Watch(const std::string& path, EvdevNode& node) {
    node.source = loop_->AddSource(node.node->Fd(), [this, path] {
      std::lock_guard lock(mu_);
      auto it = nodes_.find(path);
      if (it == nodes_.end()) return;
      if (!it->second->Read(delivery_)) RemoveLocked(path);
    });
  }

  void OnMonitor() {
    std::lock_guard lock(mu_);
    if (!host_) return;
    Refusals refused;
    for (const ev::NodeChange& change : host_->Changes()) {
      if (change.action == ev::NodeChange::Action::kAdded) AddLocked(change.node, refused);
      else RemoveLocked(change.node.path);
    }
    Report(refused);
  }

  const std::shared_ptr<SystemState> system_;
  // Guards the host, nodes_, loop_ and the refusal notes. Held while a node's reports are
  // delivered: the matching and callbacks live in delivery_, which takes only its own lock, and
  // Close runs on the loop's thread, so no other thread waits on it for long. The system's lock
  // is taken inside this one.
  mutable std::recursive_mutex mu_;
  Delivery delivery_;
  std::unique_ptr<ev::Host> host_;
  std::map<std::string, std::unique_ptr<EvdevNode>> nodes_;
  std::shared_ptr<RunLoop> loop_;
  RunLoop::SourceId monitorSource_ = 0;
  size_t opened_ = 0;
  // Nodes that could not be opened and are still there, for WhyNoDevice.
  struct Refused {
    ev::NodeEntry entry;
    std::string reason;
    int err = 0;
  };
  std::map<std::string, Refused> refusedNow_;
};

class EvdevSystem final : public System {
 public:
  explicit EvdevSystem(EvdevOptions options) : state_(std::make_shared<SystemState>()) {
    state_->options = std::move(options);
  }
  base::Result<std::unique_ptr<Manager>> CreateManager() override {
    return std::unique_ptr<Manager>(new EvdevManager(state_));
  }

 private:
  std::shared_ptr<SystemState> state_;
};

}  // namespace

std::shared_ptr<System> NewEvdevSystem(EvdevOptions options) { return std::make_shared<EvdevSystem>(std::move(options)); }

}  // namespace platform::hid_manager
