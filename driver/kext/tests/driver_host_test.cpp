// The driver host's real-device form over the simulated back end's reports, the uinput sink on
// fake uinput, and a fake sysfs tree whose event nodes are grabbed through a fake: which nodes a
// mouse and a keyboard grab, when no driver attaches, late nodes, removal, the lights, macros
// through the user client, and the session.
#include "driver/kext/driver_host.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "driver/kext/kv_keyboard.h"
#include "driver/kext/kv_mouse.h"
#include "driver/kext/macro_records.h"
#include "platform/evdev/testing/fake_evdev.h"
#include "platform/evdev/testing/fake_uinput.h"
#include "platform/hid/sim_backend.h"
#include "platform/power/testing/fake_logind.h"

namespace driver::kext {
namespace driver_host_test {

namespace evdev = ::platform::evdev;
namespace fs = std::filesystem;
namespace hid = ::platform::hid;
namespace uc = ::platform::userclient;
using evdev::testing::FakeUinput;
using evdev::testing::Record;
using evdev::testing::Strip;
using namespace std::chrono_literals;

constexpr Record Syn{EV_SYN, SYN_REPORT, 0};

evdev::Capabilities SystemControlCaps() {
  evdev::Capabilities c;
  c.types[EV_KEY] = c.types[EV_SYN] = true;
  c.keys[KEY_SLEEP] = c.keys[KEY_WAKEUP] = c.keys[KEY_POWER] = true;
  return c;
}

evdev::Capabilities ConsumerAndSystemCaps() {
  evdev::Capabilities c = evdev::testing::ConsumerCaps();
  c.keys |= SystemControlCaps().keys;
  return c;
}

template <size_t N>
std::string SysfsBitmap(const std::bitset<N>& bits) {
  // 64-bit words, the most significant first, leading zero words left out as the kernel does.
  std::vector<uint64_t> words((N + 63) / 64);
  for (size_t i = 0; i < N; ++i) {
    if (bits[i]) words[i / 64] |= uint64_t{1} << (i % 64);
  }
  while (words.size() > 1 && words.back() == 0) words.pop_back();
  std::string out;
  for (size_t w = words.size(); w-- > 0;) {
    char buf[32];
    std::snprintf(buf, sizeof buf, w + 1 == words.size() ? "%llx" : "%016llx", static_cast<unsigned long long>(words[w]));
    out += buf;
    if (w != 0) out += ' ';
  }
  return out + "\n";
}

// A sysfs tree with the HID devices' input nodes, and the grabs of their event nodes.
class FakeSystem {
 public:
  FakeSystem()
      : root_(fs::temp_directory_path() /
              ("driver_host_" + std::to_string(::getpid()) + "_" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))) {
    fs::create_directories(root_);
  }
  ~FakeSystem() {
    for (auto& [fd, g] : open_) ::close(g.theirs);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // An event node under the HID device of the interface named `hidraw`.
  void AddNode(const std::string& hidraw, const std::string& event, const evdev::Capabilities& caps) {
    const fs::path input = root_ / "class" / "hidraw" / hidraw / "device" / "input" / ("input" + event.substr(5));
    fs::create_directories(input / "capabilities");
    fs::create_directories(input / event);
    fs::create_directories(input / "id");
    std::ofstream(input / "capabilities" / "ev") << SysfsBitmap(caps.types);
    std::ofstream(input / "capabilities" / "key") << SysfsBitmap(caps.keys);
    std::ofstream(input / "capabilities" / "rel") << SysfsBitmap(caps.relative);
    std::ofstream(input / "capabilities" / "abs") << SysfsBitmap(caps.absolute);
    std::ofstream(input / "id" / "bustype") << "0003\n";
  }
  void Refuse(const std::string& event, int error) { refused_[Path(event)] = error; }
  std::string Path(const std::string& event) const { return "/dev/input/" + event; }

  RealDeviceSystem System() {
    RealDeviceSystem s;
    s.sysfsRoot = root_.string();
    s.devRoot = "/dev/input";
    s.grab = [this](const std::string& path, int* error) {
      std::lock_guard lock(mu_);
      if (auto it = refused_.find(path); it != refused_.end()) {
        *error = it->second;
        return -1;
      }
      int fds[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) < 0) return -1;
      open_[fds[0]] = {path, fds[1]};
      return fds[0];
    };
    s.release = [this](int fd) {
      std::lock_guard lock(mu_);
      auto it = open_.find(fd);
      ASSERT_NE(it, open_.end()) << "a release of a descriptor that was never grabbed";
      ::close(it->second.theirs);
      open_.erase(it);
      ::close(fd);
    };
    s.uinput = uinput.System();
    s.serviceThread = false;
    s.log = [this](const std::string& line) {
      std::lock_guard lock(mu_);
      lines.push_back(line);
    };
    return s;
  }
  // The nodes grabbed now.
  std::set<std::string> Grabbed() const {
    std::lock_guard lock(mu_);
    std::set<std::string> out;
    for (const auto& [fd, g] : open_) out.insert(g.path);
    return out;
  }
  // What was written to a grabbed node.
  std::vector<Record> Written(const std::string& event) {
    std::lock_guard lock(mu_);
    for (const auto& [fd, g] : open_) {
      if (g.path == Path(event)) {
        std::vector<input_event> got;
        (void)evdev::ReadEvents(g.theirs, got);
        return Strip(got);
      }
    }
    return {};
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines;
  }

  FakeUinput uinput;

 private:
  struct Open {
    std::string path;
    int theirs;
  };
  fs::path root_;
  mutable std::mutex mu_;
  std::map<std::string, int> refused_;
  std::map<int, Open> open_;
  std::vector<std::string> lines;
};

nlohmann::json Device(const std::string& id, uint32_t pid, uint32_t usage) {
  return {{"id", id}, {"vendorId", 0x4B56}, {"productId", pid}, {"interfaceNumber", 0},
          {"usages", {{1, usage}}}, {"product", "Maker " + id}};
}

// A mouse whose button report is 4 bytes: buttons, X, Y and the wheel as a byte each.
constexpr const char* kShortMouseDescriptor =
    "05010902a1010901a100050919012908150025017501950881020501093009310938"
    "1581257f750895038106c0c0";

struct Rig {
  explicit Rig(std::vector<nlohmann::json> devices, std::function<void(FakeSystem&)> arrange = {}) {
    if (arrange) arrange(fake);
    auto sim = hid::SimBackend::FromJson({{"devices", devices}}, {.tracePath = "", .pollMs = 0, .trace = false});
    EXPECT_TRUE(sim) << sim.error().Text();
    backend = *sim;
    host = std::make_unique<DriverHost>(backend, fake.System(), clock);
    EXPECT_TRUE(backend->Start(*host));
  }
  ~Rig() {
    backend->Stop();
    host.reset();
  }
  hid::DeviceId Id(const std::string& name) { return *backend->IdOf(name); }
  std::set<std::string> GrabbedBy(const std::string& name) {
    auto v = host->GrabbedNodes(Id(name));
    return {v.begin(), v.end()};
  }
  void Inject(const std::string& name, std::vector<uint8_t> report) { ASSERT_TRUE(backend->InjectInput(name, report)); }
  void Rounds(int n, size_t tasks) {
    for (int i = 0; i < n; ++i) {
      clock.Advance(1ms);
      ASSERT_TRUE(clock.WaitForWaiters(tasks));
    }
  }

  base::FakeClock clock;
  FakeSystem fake;
  std::shared_ptr<hid::SimBackend> backend;
  std::unique_ptr<DriverHost> host;
};

TEST(DriverHostGrab, WhichNodesAreGrabbedAndWhenNoDriverAttaches) {
  using evdev::testing::ConsumerCaps;
  using evdev::testing::KeyboardCaps;
  using evdev::testing::MouseCaps;
  struct Node {
    std::string event;
    evdev::Capabilities caps;
  };
  struct Case {
    std::string name;
    nlohmann::json device;
    std::vector<Node> nodes;
    std::string refused;          // a node whose grab is refused with EBUSY
    bool noUinput = false;        // /dev/uinput cannot be opened
    bool attaches;
    std::set<std::string> grabbed;  // while attached
    std::string line;               // a line naming why it did not attach
  };
  auto mouse = Device("mouse", 0xB002, 2);
  auto keyboard = Device("keyboard", 0xB001, 6);
  auto secondInterface = Device("keyboard", kInterface0KeyboardProductIds[0], 6);
  secondInterface["interfaceNumber"] = 1;
  auto other = mouse;
  other["vendorId"] = 0x1234;
  auto shortMouse = mouse;
  shortMouse["reportDescriptor"] = kShortMouseDescriptor;
  const Case cases[] = {
      {"a mouse grabs its pointer and consumer nodes and leaves its keyboard and system nodes", mouse,
       {{"event1", MouseCaps()}, {"event2", KeyboardCaps()}, {"event3", ConsumerCaps()}, {"event4", SystemControlCaps()}},
       "", false, true, {"event1", "event3"}, ""},
      {"a keyboard grabs its keyboard, consumer and pointer nodes", keyboard,
       {{"event1", KeyboardCaps()}, {"event2", ConsumerCaps()}, {"event3", MouseCaps()}, {"event4", SystemControlCaps()}},
       "", false, true, {"event1", "event2", "event3"}, ""},
      {"a mouse node that is also a keyboard", mouse,
       {{"event1", MouseCaps()}, {"event2", evdev::testing::CombinedCaps()}}, "", false, false, {}, "event2 carries"},
      {"consumer and system keys on one node", keyboard,
       {{"event1", KeyboardCaps()}, {"event2", ConsumerAndSystemCaps()}}, "", false, false, {}, "event2 carries"},
      {"a mouse whose button report the driver cannot read", shortMouse, {{"event1", MouseCaps()}}, "", false, false,
       {}, ""},
      {"a refused grab", mouse, {{"event1", MouseCaps()}, {"event3", ConsumerCaps()}}, "event3", false, false, {},
       "cannot grab /dev/input/event3 (Device or resource busy)"},
      {"no uinput device", mouse, {{"event1", MouseCaps()}}, "", true, false, {}, "no uinput device"},
      {"a configured keyboard's interface other than 0", secondInterface, {{"event1", KeyboardCaps()}}, "", false,
       false, {}, ""},
      {"a device of another maker", other, {{"event1", MouseCaps()}},
       "", false, false, {}, ""},
  };
  for (const auto& c : cases) {
    const std::string name = c.device.at("id");
    Rig rig({c.device}, [&](FakeSystem& f) {
      for (const auto& n : c.nodes) f.AddNode(name, n.event, n.caps);
      if (!c.refused.empty()) f.Refuse(c.refused, EBUSY);
      if (c.noUinput) f.uinput.FailOpen(EACCES);
    });
    std::set<std::string> want;
    for (const auto& e : c.grabbed) want.insert(rig.fake.Path(e));
    EXPECT_EQ(rig.host->AttachedCount(), c.attaches ? 1u : 0u) << c.name;
    EXPECT_EQ(rig.fake.Grabbed(), want) << c.name;  // nothing stays grabbed without a driver
    if (c.attaches) {
      EXPECT_EQ(rig.GrabbedBy(name), want) << c.name;
      EXPECT_EQ(rig.fake.uinput.Count(), 1u) << c.name;
    }
    const auto lines = rig.fake.Lines();
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty()) << c.name << ": " << (lines.empty() ? "" : lines[0]);
    } else {
      ASSERT_EQ(lines.size(), 1u) << c.name;
      EXPECT_NE(lines[0].find(c.line), std::string::npos) << c.name << ": " << lines[0];
    }
  }
}

TEST(DriverHostGrab, ReportsBecomeUinputRecordsWithThePhysicalIds) {
  Rig rig({Device("mouse", 0xB002, 2)}, [](FakeSystem& f) { f.AddNode("mouse", "event1", evdev::testing::MouseCaps()); });
  ASSERT_EQ(rig.host->AttachedCount(), 1u);
  const auto d = rig.fake.uinput.Get(0);
  EXPECT_EQ(d.setup.id.bustype, BUS_USB);
  EXPECT_EQ(d.setup.id.vendor, 0x4B56);
  EXPECT_EQ(d.setup.id.product, 0xB002);
  EXPECT_STREQ(d.setup.name, "Maker mouse");
  rig.Inject("mouse", {0x01, 0x05, 0x00, 0xFD, 0xFF, 0x00});  // left down, 5 right, 3 up
  rig.Inject("mouse", {0x01, 0x00, 0x00, 0x00, 0x00, 0x01});  // held, a wheel step
  rig.Inject("mouse", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00});  // released
  EXPECT_EQ(Strip(rig.fake.uinput.Records(0)),
            (std::vector<Record>{{EV_REL, REL_X, 5}, {EV_REL, REL_Y, -3}, {EV_KEY, BTN_LEFT, 1}, Syn,
                                 {EV_REL, REL_WHEEL, 1}, Syn, {EV_KEY, BTN_LEFT, 0}, Syn}));
}

TEST(DriverHostGrab, LateNodesAreGrabbedAndRemovalReleasesEverything) {
  Rig rig({Device("mouse", 0xB002, 2)}, [](FakeSystem& f) { f.AddNode("mouse", "event1", evdev::testing::MouseCaps()); });
  const auto id = rig.Id("mouse");
  rig.fake.AddNode("mouse", "event5", evdev::testing::ConsumerCaps());
  rig.fake.AddNode("mouse", "event6", evdev::testing::KeyboardCaps());
  rig.host->Service();
  EXPECT_EQ(rig.GrabbedBy("mouse"), (std::set<std::string>{"/dev/input/event1", "/dev/input/event5"}));
  rig.host->DeviceRemoved(id);
  EXPECT_EQ(rig.host->AttachedCount(), 0u);
  EXPECT_TRUE(rig.fake.Grabbed().empty());
  EXPECT_TRUE(rig.fake.uinput.Get(0).destroyed);
}

TEST(DriverHostGrab, ALateMixedNodeOrRefusedGrabDetachesWithALine) {
  for (bool refuse : {false, true}) {
    Rig rig({Device("mouse", 0xB002, 2)},
            [](FakeSystem& f) { f.AddNode("mouse", "event1", evdev::testing::MouseCaps()); });
    if (refuse) {
      rig.fake.Refuse("event7", EACCES);
      rig.fake.AddNode("mouse", "event7", evdev::testing::ConsumerCaps());
    } else {
      rig.fake.AddNode("mouse", "event7", evdev::testing::CombinedCaps());
    }
    rig.host->Service();
    EXPECT_EQ(rig.host->AttachedCount(), 0u) << refuse;
    EXPECT_TRUE(rig.fake.Grabbed().empty()) << refuse;
    const auto lines = rig.fake.Lines();
    ASSERT_EQ(lines.size(), 1u) << refuse;
    EXPECT_NE(lines[0].find("/dev/input/event7"), std::string::npos) << lines[0];
  }
}

TEST(DriverHostGrab, AFailedUinputWriteHandsTheDeviceBack) {
  Rig rig({Device("mouse", 0xB002, 2)}, [](FakeSystem& f) { f.AddNode("mouse", "event1", evdev::testing::MouseCaps()); });
  rig.fake.uinput.Hangup(0);
  rig.Inject("mouse", {0x01, 0x05, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(rig.host->AttachedCount(), 1u);  // the report path only marks it
  rig.host->Service();
  EXPECT_EQ(rig.host->AttachedCount(), 0u);
  EXPECT_TRUE(rig.fake.Grabbed().empty());
  ASSERT_EQ(rig.fake.Lines().size(), 1u);
  EXPECT_NE(rig.fake.Lines()[0].find("writing to uinput failed"), std::string::npos);
}

TEST(DriverHostGrab, TheDesktopsLightsReachTheGrabbedKeyboardNode) {
  Rig rig({Device("keyboard", 0xB001, 6)}, [](FakeSystem& f) {
    f.AddNode("keyboard", "event1", evdev::testing::KeyboardCaps());
    f.AddNode("keyboard", "event2", evdev::testing::ConsumerCaps());
  });
  ASSERT_EQ(rig.host->AttachedCount(), 1u);
  rig.fake.uinput.Send(0, {{{}, EV_LED, LED_CAPSL, 1}, {{}, EV_SYN, SYN_REPORT, 0}});
  rig.host->Service();
  EXPECT_EQ(rig.fake.Written("event1"), (std::vector<Record>{{EV_LED, LED_CAPSL, 1}, Syn}));
  EXPECT_TRUE(rig.fake.Written("event2").empty());
}

std::vector<uint8_t> Bytes(const KVEMacro& m) {
  auto b = WriteKVEMacro(m);
  return {b.begin(), b.end()};
}

uc::ConnectionHandle Open(uint32_t pid) {
  auto services = uc::MatchingServices({kDriverServiceClass, {{kProductIDProperty, pid}}});
  EXPECT_EQ(services.size(), 1u);
  uc::ConnectionHandle c;
  if (!services.empty()) {
    EXPECT_EQ(uc::ServiceOpen(services[0], 0, &c), uc::kIOReturnSuccess);
  }
  return c;
}

// Command notices as the port's thread delivers them.
struct Notices {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<uint64_t>> got;
  static void Callback(void* refcon, uc::IOReturn, const uint64_t* args, uint32_t n) {
    auto* self = static_cast<Notices*>(refcon);
    std::lock_guard lock(self->mu);
    self->got.emplace_back(args, args + n);
    self->cv.notify_all();
  }
  std::vector<std::vector<uint64_t>> WaitFor(size_t n) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 5s, [&] { return got.size() >= n; });
    return got;
  }
};

TEST(DriverHostGrab, AMacroThroughTheUserClientWithholdsItsButtonTypesKeysAndSendsItsCommand) {
  Rig rig({Device("mouse", 0xB002, 2)}, [](FakeSystem& f) { f.AddNode("mouse", "event1", evdev::testing::MouseCaps()); });
  ASSERT_TRUE(rig.clock.WaitForWaiters(1));
  auto c = Open(0xB002);
  Notices notices;
  uc::NotificationPort port;
  const std::vector<uint64_t> reference = {0, reinterpret_cast<uint64_t>(&Notices::Callback),
                                           reinterpret_cast<uint64_t>(&notices)};
  ASSERT_EQ(uc::ConnectCallAsyncMethod(c, 11, port, reference, {}, {}), uc::kIOReturnSuccess);
  KVEMacro m;
  m.trigger = {kTriggerButton, 0, 0x02, 1u << 24};  // the right button, on press
  m.count = 3;
  m.steps[0] = {kOpKey, 7, 4, 1};
  m.steps[1] = {kOpKey, 7, 4, 0};
  m.steps[2] = {kOpCommand, 0, 0, 0x55};
  const std::vector<uint8_t> record = Bytes(m);
  ASSERT_EQ(uc::ConnectCallMethod(c, 1, {}, record), uc::kIOReturnSuccess);
  rig.Inject("mouse", {0x02, 0x00, 0x00, 0x00, 0x00, 0x00});
  rig.Rounds(4, 1);
  rig.Inject("mouse", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  // No BTN_RIGHT at all; each key step is a frame of its own.
  EXPECT_EQ(Strip(rig.fake.uinput.Records(0)),
            (std::vector<Record>{{EV_KEY, KEY_A, 1}, Syn, {EV_KEY, KEY_A, 0}, Syn}));
  EXPECT_EQ(notices.WaitFor(1), (std::vector<std::vector<uint64_t>>{{0x55}}));
  uc::ServiceClose(c);
}

TEST(DriverHostGrab, AnInactiveSessionDetachesAndAnActiveOneAttachesAgain) {
  Rig rig({Device("mouse", 0xB002, 2)}, [](FakeSystem& f) { f.AddNode("mouse", "event1", evdev::testing::MouseCaps()); });
  ASSERT_EQ(rig.host->AttachedCount(), 1u);
  rig.host->SetSessionActive(false);
  EXPECT_EQ(rig.host->AttachedCount(), 0u);
  EXPECT_TRUE(rig.fake.Grabbed().empty());
  EXPECT_TRUE(uc::MatchingServices({kDriverServiceClass, {{kProductIDProperty, 0xB002}}}).empty());
  rig.host->SetSessionActive(true);
  EXPECT_EQ(rig.host->AttachedCount(), 1u);
  EXPECT_EQ(rig.fake.Grabbed(), (std::set<std::string>{"/dev/input/event1"}));
  EXPECT_EQ(rig.fake.uinput.Count(), 2u);  // a new uinput device
  // A device that goes while the session is inactive does not come back.
  rig.host->SetSessionActive(false);
  rig.host->DeviceRemoved(rig.Id("mouse"));
  rig.host->SetSessionActive(true);
  EXPECT_EQ(rig.host->AttachedCount(), 0u);
}

TEST(DriverHostGrab, TheLoginSessionsActivePropertyDetachesAndAttaches) {
  auto logind = platform::power::testing::FakeLogind::Start();
  ASSERT_TRUE(logind) << logind.error().Text();
  const char* oldBus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::string saved = oldBus ? oldBus : "";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", (*logind)->Address().c_str(), 1);
  ::unsetenv("XDG_SESSION_ID");
  {
    Rig rig({Device("mouse", 0xB002, 2)},
            [](FakeSystem& f) { f.AddNode("mouse", "event1", evdev::testing::MouseCaps()); });
    ASSERT_TRUE(rig.host->FollowSession());
    EXPECT_EQ(rig.host->AttachedCount(), 1u);
    // The table changes before the grabs go: wait for both.
    auto waitFor = [&](size_t n) {
      auto done = [&] { return rig.host->AttachedCount() == n && rig.fake.Grabbed().size() == n; };
      for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
      return done();
    };
    ASSERT_TRUE((*logind)->SetActive(false));
    EXPECT_TRUE(waitFor(0));
    EXPECT_TRUE(rig.fake.Grabbed().empty());
    ASSERT_TRUE((*logind)->SetActive(true));
    EXPECT_TRUE(waitFor(1));
    EXPECT_EQ(rig.fake.Grabbed(), (std::set<std::string>{"/dev/input/event1"}));
  }
  if (oldBus) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
  else ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(DriverHostGrab, SysfsBitmapsReadMostSignificantWordFirst) {
  const auto bits = ParseSysfsBitmap<KEY_CNT>("10000 0 ffff0000000001\n");
  EXPECT_TRUE(bits[0]);
  EXPECT_TRUE(bits[40]);
  EXPECT_FALSE(bits[39]);
  EXPECT_TRUE(bits[128 + 16]);
  EXPECT_EQ(bits.count(), 1u + 16u + 1u);
  EXPECT_TRUE(ParseSysfsBitmap<EV_CNT>("").none());
}

}  // namespace driver_host_test
}  // namespace driver::kext
