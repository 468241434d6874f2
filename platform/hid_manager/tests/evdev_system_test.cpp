// The evdev system: over fake event nodes, the classes a node is and the reports and values each
// sends, a resync after the kernel dropped events, the folded line about unreadable nodes, and
// plugging; on this machine's own nodes, a manager that opens whatever there is, and with
// /dev/uinput writable a virtual keyboard's keys as boot reports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/evdev/testing/fake_evdev.h"
#include "platform/hid_manager/systems.h"

namespace platform::hid_manager {
namespace evdev_system_test {

namespace fake = platform::evdev::testing;
using Bytes = std::vector<uint8_t>;

struct Got {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::vector<uint8_t>> reports;
  std::vector<std::pair<uint32_t, int64_t>> values;
  uint32_t productId = 0;
};

void OnReport(void* ctx, int, const Device* d, ReportType, uint32_t, const uint8_t* r, size_t n) {
  auto* g = static_cast<Got*>(ctx);
  std::lock_guard lock(g->m);
  g->productId = d->GetIntProperty(kProductID);
  g->reports.emplace_back(r, r + n);
  g->cv.notify_all();
}

void OnValue(void* ctx, int, const Value& v) {
  auto* g = static_cast<Got*>(ctx);
  std::lock_guard lock(g->m);
  g->values.emplace_back(v.element.usage, v.integerValue);
}

// What a manager delivered, as text: "6: 01 00 04 00 00 00 00 00" for a report of a device of
// primary usage 6, "v 04=1" for a value.
class Seen {
 public:
  static void OnReport(void* ctx, int, const Device* d, ReportType, uint32_t, const uint8_t* r, size_t n) {
    std::string line = std::to_string(d->GetIntProperty(kPrimaryUsage)) + ":";
    char hex[4];
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(hex, sizeof hex, " %02x", r[i]);
      line += hex;
    }
    static_cast<Seen*>(ctx)->Add(line);
  }
  static void OnValue(void* ctx, int, const Value& v) {
    char line[32];
    std::snprintf(line, sizeof line, "v %02x=%lld", v.element.usage, static_cast<long long>(v.integerValue));
    static_cast<Seen*>(ctx)->Add(line);
  }
  void Add(std::string s) {
    std::lock_guard lock(m_);
    lines_.push_back(std::move(s));
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(m_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

const std::vector<Matching> kAllClasses = {{1, 6}, {1, 2}, {1, 1}, {1, 7}};

// A manager of a system on its loop thread, with a way to let it catch up with what was written.
class Reader {
 public:
  Reader(System& system, std::vector<Matching> matching = kAllClasses) {
    auto made = system.CreateManager();
    EXPECT_TRUE(made);
    manager = std::move(*made);
    manager->SetDeviceMatchingMultiple(std::move(matching));
    manager->RegisterInputReportCallback(&Seen::OnReport, &seen);
    manager->RegisterInputValueCallback(&Seen::OnValue, &seen);
    EXPECT_TRUE(manager->Open());
    loop = *RunLoop::Create();
    thread = std::thread([this] {
      manager->ScheduleWithRunLoop(loop);
      loop->Run();
      manager->Close();
    });
  }
  ~Reader() {
    loop->Stop();
    thread.join();
  }
  // Work posted to the loop runs before the sources of its turn; the second of two posts runs
  // after every source that was readable when the first was posted.
  void Settle() {
    for (int i = 0; i < 2; ++i) {
      std::promise<void> done;
      loop->Perform([&] { done.set_value(); });
      done.get_future().wait();
    }
  }
  std::vector<std::string> Take() {
    Settle();
    return seen.Take();
  }

  Seen seen;
  std::unique_ptr<Manager> manager;
  std::shared_ptr<RunLoop> loop;
  std::thread thread;
};

struct Logged {
  std::mutex m;
  std::vector<std::string> lines;
  EvdevOptions Options(fake::FakeHost& host, std::string deafNote = {}) {
    EvdevOptions o;
    o.host = [&host] { return host.NewHost(); };
    o.log = [this](base::LogLevel level, const std::string& line) {
      std::lock_guard lock(m);
      lines.push_back(std::string(base::LogLevelShort(level)) + " " + line);
    };
    o.deafNote = std::move(deafNote);
    o.makerVendorId = 0x4B56;
    return o;
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(m);
    return std::exchange(lines, {});
  }
};

fake::FakeSpec Spec(evdev::Capabilities caps, uint16_t product = 0x1001) {
  return {{BUS_USB, 0x4B56, product, 1}, "fake", std::move(caps)};
}

TEST(EvdevSystem, EachClassOfANodeSendsItsReports) {
  using E = fake::FakeNode::Event;
  struct Case {
    const char* name;
    evdev::Capabilities caps;
    std::vector<std::vector<E>> frames;
    std::vector<std::string> seen;
  };
  const std::vector<Case> cases = {
      {"keyboard", fake::KeyboardCaps(),
       {{{EV_KEY, KEY_LEFTCTRL, 1}, {EV_KEY, KEY_A, 1}}, {{EV_KEY, KEY_A, 2}}, {{EV_KEY, KEY_A, 0}}},
       {"v e0=1", "v 04=1", "6: 01 00 04 00 00 00 00 00", "v 04=0", "6: 01 00 00 00 00 00 00 00"}},
      {"mouse", fake::MouseCaps(),
       {{{EV_KEY, BTN_RIGHT, 1}, {EV_REL, REL_X, 5}, {EV_REL, REL_Y, -3}}, {{EV_REL, REL_WHEEL, -1}}},
       {"2: 02 05 00 fd ff 00", "2: 02 00 00 00 00 ff"}},
      {"one node with keys and a mouse is a keyboard and a mouse", fake::CombinedCaps(),
       {{{EV_KEY, KEY_B, 1}}, {{EV_KEY, BTN_LEFT, 1}, {EV_REL, REL_X, 1}}},
       {"v 05=1", "6: 00 00 05 00 00 00 00 00", "2: 01 01 00 00 00 00"}},
      {"touchpad: a resting finger is contact, the click a button, motion 0", fake::TouchpadCaps(),
       {{{EV_KEY, BTN_TOUCH, 1}, {EV_KEY, BTN_TOOL_FINGER, 1}, {EV_ABS, ABS_X, 300}, {EV_ABS, ABS_Y, 200}},
        {{EV_ABS, ABS_X, 310}},
        {{EV_KEY, BTN_LEFT, 1}, {EV_ABS, ABS_X, 320}},
        {{EV_KEY, BTN_LEFT, 0}}},
       {"1: 01 00 00 00 00 00", "1: 00 00 00 00 00 00"}},
      {"keypad", fake::KeypadCaps(), {{{EV_KEY, KEY_KP1, 1}}, {{EV_KEY, KEY_KP1, 0}}},
       {"v 59=1", "7: 00 00 59 00 00 00 00 00", "v 59=0", "7: 00 00 00 00 00 00 00 00"}},
      {"game pad", fake::GamepadCaps(), {{{EV_KEY, BTN_SOUTH, 1}, {EV_ABS, ABS_X, 100}}}, {}},
      {"consumer control", fake::ConsumerCaps(), {{{EV_KEY, KEY_VOLUMEUP, 1}}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeHost host;
    Logged log;
    auto system = NewEvdevSystem(log.Options(host));
    auto node = host.Plug("/dev/input/event5", Spec(c.caps));
    Reader reader(*system);
    for (const auto& frame : c.frames) {
      for (const E& e : frame) node->Send(e.type, e.code, e.value);
      node->Send(EV_SYN, SYN_REPORT, 0);
    }
    EXPECT_EQ(reader.Take(), c.seen);
    // A node of no class is not kept open.
    EXPECT_EQ(host.OpenNodes(), c.seen.empty() ? 0 : 1);
  }
}

TEST(EvdevSystem, AfterDroppedEventsHeldKeysAreReadAgain) {
  fake::FakeHost host;
  Logged log;
  auto system = NewEvdevSystem(log.Options(host));
  auto node = host.Plug("/dev/input/event5", Spec(fake::CombinedCaps()));
  Reader reader(*system);
  node->Frame({{EV_KEY, KEY_A, 1}, {EV_KEY, BTN_LEFT, 1}});
  EXPECT_EQ(reader.Take(), (std::vector<std::string>{"v 04=1", "6: 00 00 04 00 00 00 00 00", "2: 01 00 00 00 00 00"}));

  // A is released and left Shift pressed while events are lost; the button stays held. What
  // follows SYN_DROPPED up to the next SYN_REPORT is dropped.
  node->SetHeld(KEY_A, false);
  node->SetHeld(KEY_LEFTSHIFT, true);
  node->SetHeld(BTN_LEFT, true);
  node->Send(EV_SYN, SYN_DROPPED, 0);
  node->Send(EV_KEY, KEY_Z, 1);
  node->Send(EV_REL, REL_X, 40);
  node->Send(EV_SYN, SYN_REPORT, 0);
  EXPECT_EQ(reader.Take(), (std::vector<std::string>{"v 04=0", "v e1=1", "6: 02 00 00 00 00 00 00 00"}));

  // Shift and the button held across a second loss: nothing changes, and their releases come through.
  node->Send(EV_SYN, SYN_DROPPED, 0);
  node->Send(EV_SYN, SYN_REPORT, 0);
  EXPECT_EQ(reader.Take(), std::vector<std::string>{});
  node->Frame({{EV_KEY, KEY_LEFTSHIFT, 0}, {EV_KEY, BTN_LEFT, 0}});
  EXPECT_EQ(reader.Take(), (std::vector<std::string>{"v e1=0", "6: 00 00 00 00 00 00 00 00", "2: 00 00 00 00 00 00"}));
}

TEST(EvdevSystem, UnreadableNodesAreNamedOnceInOneLinePerScan) {
  fake::FakeHost host;
  Logged log;
  auto system = NewEvdevSystem(log.Options(host, "triggers hear nothing"));
  host.PlugRefused("/dev/input/event2", EACCES, 0x4B56);
  host.PlugRefused("/dev/input/event3", EACCES, 0x046D);
  host.PlugRefused("/dev/input/event4", EACCES, 0x046D);
  {
    Reader mice(*system, {{1, 2}});
    const std::string line =
        "WARN 3 input event nodes cannot be read (the first /dev/input/event2: Permission denied); the udev rule "
        "70-kelvara.rules gives the maker's devices to the seat's user: install it, then plug the device in again; "
        "other devices are readable only for members of the group \"input\"";
    EXPECT_EQ(log.Take(), (std::vector<std::string>{line, "INFO no input event node can be read: triggers hear nothing"}));
    EXPECT_EQ(mice.manager->WhyNoDevice(), line.substr(5));

    // A node plugged in later is a scan of its own; the others are not named again.
    host.PlugRefused("/dev/input/event9", EPERM, 0x046D);
    mice.Settle();
    EXPECT_EQ(log.Take(), (std::vector<std::string>{
                              "WARN 1 input event node cannot be read (/dev/input/event9: Operation not permitted); "
                              "other devices are readable only for members of the group \"input\""}));
  }
  // A second manager of the same system names nothing again and does not repeat the INFO line.
  Reader again(*system, {{1, 2}});
  EXPECT_EQ(log.Take(), std::vector<std::string>{});
  auto mouse = host.Plug("/dev/input/event7", Spec(fake::MouseCaps()));
  again.Settle();
  EXPECT_EQ(again.manager->WhyNoDevice(), "");
  // Unplugged, then refused again under its name: named again.
  host.Unplug("/dev/input/event3");
  again.Settle();
  host.PlugRefused("/dev/input/event3", EACCES, 0x046D);
  again.Settle();
  EXPECT_EQ(log.Take().size(), 1u);
}

TEST(EvdevSystem, NoLineWhenANodeIsReadableAndNoDeviceWhyWithoutOne) {
  fake::FakeHost host;
  Logged log;
  auto system = NewEvdevSystem(log.Options(host, "triggers hear nothing"));
  host.Plug("/dev/input/event1", Spec(fake::KeyboardCaps()));
  Reader mice(*system, {{1, 2}});
  EXPECT_EQ(log.Take(), std::vector<std::string>{});
  EXPECT_EQ(mice.manager->WhyNoDevice(), "no such input device is connected");
}

TEST(EvdevSystem, NodesComeAndGo) {
  fake::FakeHost host;
  Logged log;
  auto system = NewEvdevSystem(log.Options(host));
  Reader reader(*system);
  auto mouse = host.Plug("/dev/input/event3", Spec(fake::MouseCaps(), 0x2001));
  reader.Settle();
  mouse->Frame({{EV_KEY, BTN_LEFT, 1}});
  EXPECT_EQ(reader.Take(), std::vector<std::string>{"2: 01 00 00 00 00 00"});
  EXPECT_EQ(host.OpenNodes(), 1);
  host.Unplug("/dev/input/event3");
  reader.Settle();
  EXPECT_EQ(host.OpenNodes(), 0);
  // Plugged in again: a fresh device, nothing held.
  mouse = host.Plug("/dev/input/event3", Spec(fake::MouseCaps(), 0x2001));
  reader.Settle();
  mouse->Frame({{EV_KEY, BTN_RIGHT, 1}});
  EXPECT_EQ(reader.Take(), std::vector<std::string>{"2: 02 00 00 00 00 00"});
  // Without a monitor the nodes present at the start are all there is.
  host.SetWatchable(false);
  Reader unwatched(*system);
  host.Plug("/dev/input/event8", Spec(fake::KeyboardCaps()));
  unwatched.Settle();
  EXPECT_EQ(host.OpenNodes(), 3);  // event3 by each reader; event8 by the watching one only
}

TEST(EvdevSystem, OpensAndRunsWithWhateverDevicesThereAre) {
  auto manager = NewEvdevSystem()->CreateManager();
  ASSERT_TRUE(manager);
  (*manager)->SetDeviceMatchingMultiple({{1, 6}, {1, 2}});
  ASSERT_TRUE((*manager)->Open());
  auto loop = *RunLoop::Create();
  std::thread t([&] {
    (*manager)->ScheduleWithRunLoop(loop);
    loop->Run();
    (*manager)->Close();
  });
  loop->Stop();
  t.join();
}

TEST(EvdevSystem, AVirtualKeyboardSendsBootReports) {
  if (::access("/dev/uinput", W_OK) != 0) GTEST_SKIP() << "/dev/uinput is not writable here";
  libevdev* proto = libevdev_new();
  libevdev_set_name(proto, "kelvara test keyboard");
  libevdev_set_id_bustype(proto, BUS_USB);
  libevdev_set_id_vendor(proto, 0x4B56);
  libevdev_set_id_product(proto, 0x7E57);
  libevdev_enable_event_type(proto, EV_KEY);
  for (unsigned code = KEY_ESC; code <= KEY_MICMUTE; ++code) libevdev_enable_event_code(proto, EV_KEY, code, nullptr);
  libevdev_uinput* uinput = nullptr;
  ASSERT_EQ(libevdev_uinput_create_from_device(proto, LIBEVDEV_UINPUT_OPEN_MANAGED, &uinput), 0);
  // udev may take a moment to give the new node its permissions.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  Got got;
  auto manager = NewEvdevSystem()->CreateManager();
  ASSERT_TRUE(manager);
  (*manager)->SetDeviceMatchingMultiple({{1, 6}});
  (*manager)->RegisterInputReportCallback(&OnReport, &got);
  (*manager)->RegisterInputValueCallback(&OnValue, &got);
  ASSERT_TRUE((*manager)->Open());
  auto loop = *RunLoop::Create();
  std::thread t([&] {
    (*manager)->ScheduleWithRunLoop(loop);
    loop->Run();
    (*manager)->Close();
  });
  std::promise<void> scheduled;
  loop->Perform([&] { scheduled.set_value(); });
  scheduled.get_future().wait();

  libevdev_uinput_write_event(uinput, EV_KEY, KEY_LEFTCTRL, 1);
  libevdev_uinput_write_event(uinput, EV_KEY, KEY_A, 1);
  libevdev_uinput_write_event(uinput, EV_SYN, SYN_REPORT, 0);
  libevdev_uinput_write_event(uinput, EV_KEY, KEY_A, 0);
  libevdev_uinput_write_event(uinput, EV_SYN, SYN_REPORT, 0);
  {
    std::unique_lock lock(got.m);
    got.cv.wait_for(lock, std::chrono::seconds(5), [&] { return got.reports.size() >= 2; });
    ASSERT_GE(got.reports.size(), 2u);
    EXPECT_EQ(got.reports[0], (std::vector<uint8_t>{0x01, 0, 0x04, 0, 0, 0, 0, 0}));
    EXPECT_EQ(got.reports[1], (std::vector<uint8_t>{0x01, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(got.productId, 0x7E57u);
    EXPECT_EQ(got.values, (std::vector<std::pair<uint32_t, int64_t>>{{0xE0, 1}, {0x04, 1}, {0x04, 0}}));
  }
  loop->Stop();
  t.join();
  libevdev_uinput_destroy(uinput);
  libevdev_free(proto);
}

}  // namespace evdev_system_test
}  // namespace platform::hid_manager
