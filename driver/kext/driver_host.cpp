// The driver host: personalities, attaching and detaching drivers, their registration, and for
// real devices the grabs, the uinput devices, the lights and the session.
#include "driver/kext/driver_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "driver/kext/kv_keyboard.h"
#include "driver/kext/kv_mouse.h"
#include "driver/kext/kve_user_client.h"
#include "lib/base/log.h"
#include "platform/hid/report_descriptor.h"
#include "platform/hid/sim_backend.h"
#include "platform/hid/usage_table.h"

#ifndef KVE_MAKER_VENDOR_ID
#define KVE_MAKER_VENDOR_ID 0x4B56
#endif

namespace driver::kext {

namespace evdev = ::platform::evdev;
namespace fs = std::filesystem;
namespace hid = ::platform::hid;
namespace hid_event = ::platform::hid_event;
namespace uc = ::platform::userclient;

// The demo's mouse and keyboard, and the keyboard models that take the driver on interface 0 only.
const std::array<Personality, 4> kPersonalities = {{
    {0xB002, 1, 2, DriverClass::Mouse},
    {0xB001, 1, 6, DriverClass::Keyboard},
    {kInterface0KeyboardProductIds[0], 1, 6, DriverClass::Keyboard},
    {kInterface0KeyboardProductIds[1], 1, 6, DriverClass::Keyboard},
}};

const Personality* MatchPersonality(const hid::DeviceProperties& props) {
  if (props.vendorId != KVE_MAKER_VENDOR_ID) return nullptr;
  for (const auto& p : kPersonalities) {
    if (p.productId == props.productId && p.usagePage == props.primaryUsagePage && p.usage == props.primaryUsage) {
      return &p;
    }
  }
  return nullptr;
}

namespace {

constexpr uint32_t kButtonPage = 9;

bool FieldOnPage(const hid::ReportField& f, uint32_t page) {
  if (f.hasUsageRange && (f.usageMinimum >> 16 == page || f.usageMaximum >> 16 == page)) return true;
  return std::any_of(f.usages.begin(), f.usages.end(), [page](uint32_t u) { return u >> 16 == page; });
}

// The mouse's report table reads these data lengths (the report id byte not counted).
bool MouseReadsLength(uint64_t length) {
  for (uint64_t l : {6, 7, 8, 9, 12, 16}) {
    if (length == l) return true;
  }
  return false;
}

std::string ReadText(const fs::path& p) {
  std::ifstream in(p);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

bool HasConsumerKey(const evdev::Capabilities& caps) {
  for (uint16_t usage = 0; usage < 0x400; ++usage) {
    if (uint16_t code = hid::KeyCodeFromConsumerUsage(usage); code != 0 && caps.Key(code)) return true;
  }
  return false;
}

bool HasSystemKey(const evdev::Capabilities& caps) {
  return caps.Key(KEY_SLEEP) || caps.Key(KEY_WAKEUP) || caps.Key(KEY_POWER);
}

std::string ProductName(const hid::DeviceProperties& props) {
  std::string name;
  for (char16_t c : props.product) name += c > 0 && c < 0x80 ? static_cast<char>(c) : '?';
  if (name.empty()) name = "the maker's device";
  return name;
}

}  // namespace

std::optional<DriverClass> RealPersonality(const hid::DeviceProperties& props) {
  if (props.vendorId != KVE_MAKER_VENDOR_ID || props.productId == 0 || props.primaryUsagePage != 1) return std::nullopt;
  DriverClass cls;
  if (props.primaryUsage == 2) cls = DriverClass::Mouse;
  else if (props.primaryUsage == 6) cls = DriverClass::Keyboard;
  else return std::nullopt;
  auto layout = hid::ParseReportLayout(props.reportDescriptor);
  if (!layout) return std::nullopt;
  // Per input report id: its data length and whether it carries buttons or keyboard keys.
  struct Report {
    uint64_t bits = 0;
    bool buttons = false, keys = false;
  };
  std::map<uint8_t, Report> reports;
  for (const auto& f : layout->fields) {
    if (f.type != hid::ReportType::Input) continue;
    Report& r = reports[f.reportId];
    r.bits = std::max<uint64_t>(r.bits, f.bitOffset + uint64_t{f.size} * f.count);
    if (f.IsConstant()) continue;
    r.buttons = r.buttons || FieldOnPage(f, kButtonPage);
    r.keys = r.keys || FieldOnPage(f, hid::kKeyboardUsagePage);
  }
  bool readable = false;
  for (const auto& [id, r] : reports) {
    const uint64_t length = (r.bits + 7) / 8;
    if (cls == DriverClass::Mouse && r.buttons) {
      if (!MouseReadsLength(length)) return std::nullopt;
      readable = true;
    }
    if (cls == DriverClass::Keyboard && r.keys) {
      const uint64_t whole = length + (id != 0 ? 1 : 0);
      if (whole != 8 && whole != 32) return std::nullopt;
      readable = true;
    }
  }
  if (!readable) return std::nullopt;
  return cls;
}

NodeUse NodeUseFor(DriverClass driverClass, const evdev::Capabilities& caps) {
  const unsigned classes = evdev::Classify(caps);
  const bool pointer = classes & (evdev::kMouse | evdev::kPointer);
  const bool keys = classes & (evdev::kKeyboard | evdev::kKeypad);
  if (classes == 0) {
    const bool consumer = HasConsumerKey(caps), system = HasSystemKey(caps);
    if (consumer && system) return NodeUse::kMixed;
    if (consumer) return NodeUse::kGrab;
    return system ? NodeUse::kLeave : NodeUse::kNone;
  }
  if (driverClass == DriverClass::Keyboard) return NodeUse::kGrab;
  // A mouse's driver drops its key events: its keyboard node stays with the desktop.
  if (pointer && keys) return NodeUse::kMixed;
  return pointer ? NodeUse::kGrab : NodeUse::kLeave;
}

std::vector<SysfsEventNode> ListEventNodes(const std::string& sysfsRoot, const std::string& devRoot,
                                           const std::string& interfacePath) {
  std::vector<SysfsEventNode> out;
  const size_t cut = interfacePath.find_last_of("/:");
  const std::string name = cut == std::string::npos ? interfacePath : interfacePath.substr(cut + 1);
  if (name.empty()) return out;
  const fs::path inputs = fs::path(sysfsRoot) / "class" / "hidraw" / name / "device" / "input";
  std::error_code ec;
  for (const auto& input : fs::directory_iterator(inputs, ec)) {
    SysfsEventNode node;
    for (const auto& child : fs::directory_iterator(input.path(), ec)) {
      const std::string child_name = child.path().filename().string();
      if (child_name.starts_with("event")) node.path = devRoot + "/" + child_name;
    }
    if (node.path.empty()) continue;
    const fs::path caps = input.path() / "capabilities";
    node.caps.types = ParseSysfsBitmap<EV_CNT>(ReadText(caps / "ev"));
    node.caps.keys = ParseSysfsBitmap<KEY_CNT>(ReadText(caps / "key"));
    node.caps.relative = ParseSysfsBitmap<REL_CNT>(ReadText(caps / "rel"));
    node.caps.absolute = ParseSysfsBitmap<ABS_CNT>(ReadText(caps / "abs"));
    const std::string bus = ReadText(input.path() / "id" / "bustype");
    node.bustype = static_cast<uint16_t>(std::strtoul(bus.c_str(), nullptr, 16));
    out.push_back(std::move(node));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return out;
}

RealDeviceSystem LinuxRealDeviceSystem() {
  RealDeviceSystem s;
  s.grab = [](const std::string& path, int* error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || ::ioctl(fd, EVIOCGRAB, 1) < 0) {
      *error = errno;
      if (fd >= 0) ::close(fd);
      return -1;
    }
    return fd;
  };
  s.release = [](int fd) {
    (void)::ioctl(fd, EVIOCGRAB, 0);
    ::close(fd);
  };
  s.watch = evdev::NewLinuxHost();
  if (!s.watch->Watch()) s.watch.reset();
  return s;
}

DriverHost::DriverHost(std::shared_ptr<hid::Backend> backend, std::shared_ptr<hid_event::SystemInput> system,
                       base::Clock& clock)
    : backend_(std::move(backend)), system_(std::move(system)), clock_(clock) {}

DriverHost::DriverHost(std::shared_ptr<hid::Backend> backend, RealDeviceSystem real, base::Clock& clock)
    : backend_(std::move(backend)), real_(std::make_unique<RealDeviceSystem>(std::move(real))), clock_(clock) {
  if (!real_->log) real_->log = [](const std::string& line) { base::LogWarn("%s", line); };
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (real_->serviceThread) service_ = std::thread([this] { ServiceLoop(); });
}

DriverHost::~DriverHost() {
  session_.reset();  // first: its bus thread may be waiting for opMu_
  stopping_.store(true);
  Wake();
  if (service_.joinable()) service_.join();
  std::lock_guard op(opMu_);
  std::map<hid::DeviceId, Attachment> all;
  {
    std::lock_guard lock(mu_);
    all.swap(attached_);
  }
  for (auto& [id, a] : all) Detach(a);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::unique_ptr<DriverHost> DriverHost::ForBackend(const std::shared_ptr<hid::Backend>& backend) {
  if (auto sim = std::dynamic_pointer_cast<hid::SimBackend>(backend)) {
    return std::make_unique<DriverHost>(backend, std::make_shared<hid_event::SimSystemInput>(sim));
  }
  if (!backend || backend->Name() != "hidraw") return nullptr;
  if (const std::string reason = evdev::UinputUnwritableReason(); !reason.empty()) {
    base::LogInfo("driver: %s cannot be written (%s); no driver attaches to the maker's mice and keyboards",
                  evdev::kUinputPath, reason);
    return nullptr;
  }
  auto host = std::make_unique<DriverHost>(backend, LinuxRealDeviceSystem());
  if (auto st = host->FollowSession(); !st) {
    base::LogInfo("driver: no login session to follow (%s); the drivers stay attached whoever holds the seat",
                  st.error().Text());
  }
  return host;
}

base::Status DriverHost::FollowSession() {
  if (!real_) return base::Fail("the simulated devices have no session");
  auto watch = platform::power::SessionActiveWatch::Start([this](bool active) { SetSessionActive(active); });
  if (!watch) return std::unexpected(watch.error());
  session_ = std::move(*watch);
  return {};
}

void DriverHost::DeviceMatched(hid::DeviceId id, const hid::DeviceProperties& props) {
  std::lock_guard op(opMu_);
  if (real_) known_[id] = props;
  AttachLocked(id, props);
}

void DriverHost::DeviceRemoved(hid::DeviceId id) {
  std::lock_guard op(opMu_);
  known_.erase(id);
  DetachLocked(id);
}

void DriverHost::AttachLocked(hid::DeviceId id, const hid::DeviceProperties& props) {
  Attachment a;
  a.props = props;
  if (real_) {
    auto cls = RealPersonality(props);
    if (!cls || !sessionActive_) return;
    a.driverClass = *cls;
  } else {
    const Personality* personality = MatchPersonality(props);
    if (!personality) return;
    a.driverClass = personality->driverClass;
  }
  if (a.driverClass == DriverClass::Mouse) a.driver.reset(new KVMouse(clock_));
  else a.driver.reset(new KVKeyboard(clock_));
  int32_t score = 0;
  // The probe comes first: a refused interface's nodes are never grabbed.
  hid_event::HIDInterface probeAs(props, nullptr);
  if (!a.driver->init() || !a.driver->probe(probeAs, &score)) return;
  std::shared_ptr<hid_event::SystemInput> sink = system_;
  if (real_) {
    if (!PrepareReal(id, a)) {
      ReleaseGrabs(a);
      return;
    }
    sink = a.uinput;
  }
  a.iface = std::make_unique<hid_event::HIDInterface>(props, sink, backend_, id);
  if (!a.driver->start(*a.iface)) {
    a.driver.reset();
    a.iface.reset();
    ReleaseGrabs(a);
    return;
  }
  a.registration = uc::RegisterService(kDriverServiceClass, {{kProductIDProperty, props.productId}}, a.driver.get(),
                                       [](uint32_t type) -> std::shared_ptr<uc::IOUserClient> {
                                         if (type != 0) return nullptr;
                                         return KVEUserClient::New();
                                       });
  std::lock_guard lock(mu_);
  attached_[id] = std::move(a);
}

bool DriverHost::PrepareReal(hid::DeviceId id, Attachment& a) {
  const std::string product = ProductName(a.props);
  const auto nodes = ListEventNodes(real_->sysfsRoot, real_->devRoot, a.props.path);
  for (const auto& n : nodes) {
    if (NodeUseFor(a.driverClass, n.caps) == NodeUse::kMixed) {
      Log("driver: " + product + " keeps the system's driver: " + n.path +
          " carries input the driver passes on beside input it leaves to the desktop");
      return false;
    }
  }
  for (const auto& n : nodes) {
    a.seen.insert(n.path);
    if (NodeUseFor(a.driverClass, n.caps) != NodeUse::kGrab) continue;
    int error = 0;
    const int fd = real_->grab(n.path, &error);
    if (fd < 0) {
      Log("driver: " + product + " keeps the system's driver: cannot grab " + n.path + " (" + std::strerror(error) + ")");
      return false;
    }
    a.grabs.push_back({n.path, fd, (evdev::Classify(n.caps) & (evdev::kKeyboard | evdev::kKeypad)) != 0});
  }
  const uint16_t bus = !nodes.empty() && nodes[0].bustype != 0 ? nodes[0].bustype : BUS_USB;
  const evdev::NodeId ids{bus, static_cast<uint16_t>(a.props.vendorId), static_cast<uint16_t>(a.props.productId),
                          static_cast<uint16_t>(a.props.versionNumber)};
  auto uinput = hid_event::UinputSystemInput::Create(ids, ProductName(a.props), real_->uinput);
  if (!uinput) {
    Log("driver: " + product + " keeps the system's driver: no uinput device (" + uinput.error().Text() + ")");
    return false;
  }
  a.uinput = *uinput;
  a.uinput->SetFailureHandler([this, id] {
    {
      std::lock_guard lock(failedMu_);
      failed_.insert(id);
    }
    Wake();
  });
  return true;
}

void DriverHost::ReleaseGrabs(Attachment& a) {
  for (auto& g : a.grabs) real_->release(g.fd);
  a.grabs.clear();
  a.uinput.reset();
}

void DriverHost::DetachLocked(hid::DeviceId id) {
  Attachment a;
  {
    std::lock_guard lock(mu_);
    auto it = attached_.find(id);
    if (it == attached_.end()) return;
    a = std::move(it->second);
    attached_.erase(it);
  }
  Detach(a);
}

// Unregistered first, so no user-client call is inside the driver when it stops; the grabs go
// last, once the driver reads the device no more, so that no report reaches the desktop twice.
void DriverHost::Detach(Attachment& a) {
  a.registration.Unregister();
  if (a.driver && a.iface) a.driver->stop(*a.iface);
  a.driver.reset();
  a.iface.reset();
  if (real_) ReleaseGrabs(a);
}

void DriverHost::SetSessionActive(bool active) {
  std::lock_guard op(opMu_);
  if (!real_ || active == sessionActive_) return;
  sessionActive_ = active;
  if (!active) {
    std::vector<hid::DeviceId> ids;
    {
      std::lock_guard lock(mu_);
      for (const auto& [id, a] : attached_) ids.push_back(id);
    }
    for (auto id : ids) DetachLocked(id);
    return;
  }
  for (const auto& [id, props] : known_) AttachLocked(id, props);
}

void DriverHost::Service() {
  if (!real_) return;
  std::lock_guard op(opMu_);
  std::set<hid::DeviceId> end;
  {
    std::lock_guard lock(failedMu_);
    end.swap(failed_);
  }
  for (auto id : end) {
    std::string product;
    {
      std::lock_guard lock(mu_);
      if (auto it = attached_.find(id); it != attached_.end()) product = ProductName(it->second.props);
    }
    if (!product.empty()) Log("driver: writing to uinput failed; " + product + " goes back to the system's driver");
  }
  std::unique_lock lock(mu_);  // the walk changes the grabs GrabbedNodes reads
  for (auto& [id, a] : attached_) {
    if (end.contains(id) || !a.uinput) continue;
    bool gone = false;
    auto leds = a.uinput->ReadLeds(&gone);
    if (gone) {
      Log("driver: the uinput device of " + ProductName(a.props) + " is gone; the device goes back to the system's driver");
      end.insert(id);
      continue;
    }
    if (!leds.empty()) {
      leds.push_back(input_event{.time = {}, .type = EV_SYN, .code = SYN_REPORT, .value = 0});
      for (const auto& g : a.grabs) {
        if (g.keyboard) (void)!::write(g.fd, leds.data(), leds.size() * sizeof(input_event));
      }
    }
    for (const auto& n : ListEventNodes(real_->sysfsRoot, real_->devRoot, a.props.path)) {
      if (!a.seen.insert(n.path).second) continue;
      const NodeUse use = NodeUseFor(a.driverClass, n.caps);
      if (use == NodeUse::kMixed) {
        Log("driver: " + ProductName(a.props) + " goes back to the system's driver: " + n.path +
            " carries input the driver passes on beside input it leaves to the desktop");
        end.insert(id);
        break;
      }
      if (use != NodeUse::kGrab) continue;
      int error = 0;
      const int fd = real_->grab(n.path, &error);
      if (fd < 0) {
        Log("driver: " + ProductName(a.props) + " goes back to the system's driver: cannot grab " + n.path + " (" +
            std::strerror(error) + ")");
        end.insert(id);
        break;
      }
      a.grabs.push_back({n.path, fd, (evdev::Classify(n.caps) & (evdev::kKeyboard | evdev::kKeypad)) != 0});
    }
  }
  lock.unlock();
  for (auto id : end) DetachLocked(id);
}

void DriverHost::Log(const std::string& line) {
  if (real_ && real_->log) real_->log(line);
}

void DriverHost::Wake() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
}

void DriverHost::ServiceLoop() {
  while (!stopping_.load()) {
    std::vector<pollfd> fds = {{wakeFd_, POLLIN, 0}};
    const int watchFd = real_->watch ? real_->watch->WatchFd() : -1;
    if (watchFd >= 0) fds.push_back({watchFd, POLLIN, 0});
    {
      std::lock_guard lock(mu_);
      for (const auto& [id, a] : attached_) {
        if (a.uinput) fds.push_back({a.uinput->Fd(), POLLIN, 0});
      }
    }
    // A second at most: nodes a missing monitor would have told of are found on the next round.
    if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      uint64_t n;
      (void)!::read(wakeFd_, &n, sizeof n);
    }
    if (watchFd >= 0 && (fds[1].revents & POLLIN)) (void)real_->watch->Changes();
    if (stopping_.load()) break;
    Service();
  }
}

KVEHIDEventDriver* DriverHost::DriverOf(hid::DeviceId id) const {
  std::lock_guard lock(mu_);
  auto it = attached_.find(id);
  return it == attached_.end() ? nullptr : it->second.driver.get();
}

std::vector<std::string> DriverHost::GrabbedNodes(hid::DeviceId id) const {
  std::vector<std::string> out;
  std::lock_guard lock(mu_);
  if (auto it = attached_.find(id); it != attached_.end()) {
    for (const auto& g : it->second.grabs) out.push_back(g.path);
  }
  return out;
}

size_t DriverHost::AttachedCount() const {
  std::lock_guard lock(mu_);
  return attached_.size();
}

}  // namespace driver::kext
