// Set-up shared by the game-event tests: the device runtime opened over tests/data/install
// (whose lisp and game-integration folders are the demo library), recording fakes of the
// dispatcher's services, and helpers to connect the fixture devices.
#pragma once

#include <atomic>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/device/support/api.h"
#include "core/device/support/forms.h"
#include "core/device/support/loading.h"
#include "core/device/support/raw.h"
#include "core/device/support/service.h"
#include "core/device/support/services.h"
#include "core/device/support/tests/fakes.h"
#include "core/game_events/connected_device_mapping/connected_device_mapping.h"
#include "core/game_events/device_hooks.h"
#include "core/game_events/dispatch.h"
#include "core/game_events/sandbox.h"
#include "core/game_events/services.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "parenth/json.h"
#include "parenth/parenth.h"
#include "parenth/testing.h"

namespace core::game_events::testing {

// An id holds the vendor in its upper 16 bits and the product in the lower 16, so 0x1038A001 is
// vendor 0x1038 and product 0xA001. The ids must match the devices described in the test data.
inline constexpr std::uint32_t kKeyboard = 0x1038A001;
inline constexpr std::uint32_t kHeadset = 0x1038A002;
inline constexpr std::uint32_t kPlain = 0x1038A003;
inline constexpr std::uint32_t kUnsupported = 0x1038A004;

// Without KV_TEST_DATA the path is relative to the working directory, so the tests must then be
// started where "data" can be found.
inline std::string DataPath(const std::string& name) {
  const char* dir = std::getenv("KV_TEST_DATA");
  return std::string(dir != nullptr ? dir : "data") + "/" + name;
}

// Keeps the broadcasts in the order they arrive. Broadcasts can come from several threads at once,
// hence the lock.
class RecordingBroadcaster : public EventBroadcasterI {
 public:
  void BroadcastEvent(std::string_view event, const std::string& payload) override {
    // The event name is copied into a string, because a string_view may not outlive the call.
    std::lock_guard g(mu);
    Events.emplace_back(std::string(event), payload);
  }
  // Tests set Listening to false to act as if nobody takes the announcement. It is atomic, so it
  // can be switched without the lock.
  bool Listened(std::string_view) const override { return Listening.load(); }
  // Returns a copy, so a test can go through it while further broadcasts arrive.
  std::vector<std::pair<std::string, std::string>> Snapshot() {
    std::lock_guard g(mu);
    return Events;
  }
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> Events;
  std::atomic<bool> Listening{true};
};

// Answers Get from Replies (path -> JSON text; a missing path fails).
class FakeHub : public HubClientI {
 public:
  base::Result<nlohmann::json> Get(const std::string& path) override {
    std::chrono::milliseconds delay{0};
    {
      // The lock covers only the lookup of the delay and is released before the sleep, so one slow
      // path does not hold up requests for others.
      std::lock_guard g(mu);
      if (auto d = Delays.find(path); d != Delays.end()) delay = d->second;
    }
    std::this_thread::sleep_for(delay);
    std::lock_guard g(mu);
    // Recorded after the delay and before the outcome is chosen, so failed requests are counted
    // too.
    Gets.push_back(path);
    // The cause lets the dispatcher tell a 404 from a hub that cannot be reached. This check comes
    // first, so a path in both NotFound and Replies fails.
    if (NotFound.contains(path)) return base::Fail(base::Error::WithCauses("404", {ErrHubNotFound()}));
    auto it = Replies.find(path);
    if (it == Replies.end()) return base::Fail("hub unreachable");
    return nlohmann::json::parse(it->second);
  }
  base::Status RequestReelmarkVyrelRulesUpdate(const std::string& game) override {
    std::lock_guard g(mu);
    RulesRequests.push_back(game);
    // Fails even though the request was recorded, so a game's start-up has to cope with a refused
    // rules update.
    return base::Fail("clip service off");
  }
  std::mutex mu;
  // Keyed by the path as requested, such as "game_metadata/GAME". Tests fill these maps directly,
  // without the lock, so they must do it before anything can ask for the path.
  std::map<std::string, std::string> Replies;
  // How long a path's answer takes (a slow hub); none when absent.
  std::map<std::string, std::chrono::milliseconds> Delays;
  std::set<std::string> NotFound;  // paths the hub answers 404
  std::vector<std::string> Gets, RulesRequests;
};

class RecordingAnalytics : public AnalyticsI {
 public:
  base::Status Track(const std::string& event, const std::string&, const std::map<std::string, std::string>& props) override {
    std::lock_guard g(mu);
    auto it = props.find("drevon_app");
    // Joins the event and its drevon_app property, as in "Drevon App Active GAME". Without that
    // property the entry ends in a space.
    Tracked.push_back(event + " " + (it != props.end() ? it->second : ""));
    return {};
  }
  std::mutex mu;
  std::vector<std::string> Tracked;
};

class RecordingPush : public PushModelI {
 public:
  void VyrelGameInitializationChanged(const std::string& game, bool initialized) override {
    std::lock_guard g(mu);
    // Written as the game and its new state, such as "GAME true", so tests can compare whole
    // sequences of changes.
    Pushed.push_back(game + (initialized ? " true" : " false"));
  }
  std::mutex mu;
  std::vector<std::string> Pushed;
};

// The members have no lock, so they should be set before dispatcher tasks can read them, as SetUp
// does with the two folders.
class FakeSettings : public GameEventSettingsI {
 public:
  std::string InstallDirPath() const override { return InstallDir; }
  // Both binding paths lie under DataDir, so whatever a test puts there goes away with its
  // temporary folder.
  std::string Hax0rBindingsPath() const override { return DataDir + "/hax0rBindings"; }
  std::string CustomGameBindingsPath() const override { return DataDir + "/games"; }
  bool IsAllVyrelUnrestricted() const override { return Unrestricted; }
  HandlerBounds Bounds() const override { return GameBounds; }
  std::string InstallDir;
  std::string DataDir;
  bool Unrestricted = false;
  HandlerBounds GameBounds;
};

// The device runtime, opened once per test program.
struct Runtime {
  std::shared_ptr<core::device::support::testing::RecordingDeviceConnector> connector =
      std::make_shared<core::device::support::testing::RecordingDeviceConnector>();
  // Filled in by DeviceRuntime, which makes the one Runtime.
  std::shared_ptr<core::device::support::DeviceSupportService> service;
};

// The first call builds the runtime and later calls return the same one. It is never deleted, so
// it outlives every fixture, and device state carries over from test to test unless SetUp resets
// it.
inline Runtime& DeviceRuntime() {
  static Runtime* rt = [] {
    auto* r = new Runtime;
    // The order matters: the language and its built-ins must exist, and the configuration must
    // name the install folder, before Open loads the device files.
    parenth::InitLisp();
    core::device::support::InitDeviceLanguage();
    core::device::support::RegisterApiBuiltins();
    auto config = std::make_shared<core::device::support::testing::FakeConfig>();
    config->InstallDir = DataPath("install");
    core::device::support::SetConfig(config);
    auto log = std::make_shared<core::device::support::testing::BridgeLog>();
    core::device::support::SetDriverBridge({std::make_shared<core::device::support::testing::FakeListenerFactory>(log),
                                            std::make_shared<core::device::support::testing::RecordingSequencer>(),
                                            std::make_shared<core::device::support::testing::RecordingGlimSyncer>(log),
                                            std::make_shared<core::device::support::testing::RecordingDriverStart>(log)});
    core::device::support::ServiceFields fields;
    fields.deviceConnector = r->connector;
    r->service = std::make_shared<core::device::support::DeviceSupportService>(std::move(fields));
    // Connects device binding to the mapping cache; without it the cache would learn nothing when
    // a device is connected.
    r->service->SetProductIdCache(&connected_device_mapping::Cache);
    auto st = r->service->Open();
    // An ASSERT cannot be used here, because the lambda returns a value; SetUp checks the service
    // pointer instead.
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().Text());
    // Replaces the recording bridge with an empty one once the runtime is open.
    core::device::support::SetDriverBridge({});
    return r;
  }();
  return *rt;
}

// Describes one interface of a fixture device. Only the id, the usage and the handle differ
// between devices; the other values are the same for all of them.
inline core::device::driver::DeviceInfo Interface(std::uint32_t id, std::uint32_t usage, std::uint32_t handle) {
  core::device::driver::DeviceInfo info;
  info.ProductName = "Fixture";
  // Splits the id into its halves: 0x1038A002 gives vendor 0x1038 and product 0xA002.
  info.VendorId = id >> 16;
  info.ProductId = id & 0xFFFF;
  info.UsagePage = 0xFF00;
  info.Usage = usage;
  info.InterfaceNumber = 0;
  info.DeviceHandle = handle;
  info.InputReportSize = 64;
  return info;
}

// The fixture: fresh services and dispatcher state, the given devices connected (not
// bootloaders), a recording driver, a temporary data folder.
class GameEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Runtime& rt = DeviceRuntime();
    ASSERT_TRUE(rt.service);
    // The runtime is shared, so devices connected by the previous test are still there and must go
    // before this one starts.
    for (std::uint32_t id : {kKeyboard, kHeadset, kPlain, kUnsupported}) Disconnect(id);
    // A new driver for each test, so its list of calls starts empty.
    driver = std::make_shared<core::device::support::testing::RecordingDriver>();
    core::device::support::SetDeviceDriver(driver);
    // The process id and the test name keep test programs running side by side out of each other's
    // folders.
    dataDir = std::filesystem::temp_directory_path() / ("game-events-" + std::to_string(::getpid()) + "-" +
                                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removes what an aborted run with the same name may have left.
    std::filesystem::remove_all(dataDir);
    std::filesystem::create_directories(dataDir);
    settings->InstallDir = DataPath("install");
    settings->DataDir = dataDir.string();
    // Gives GAME metadata that marks it enabled. Other games have no reply unless a test adds one,
    // so their metadata request fails as "hub unreachable".
    hub->Replies["game_metadata/GAME"] = R"({"game_metadata":{"game_display_name":"The Game","enabled":true}})";
    Init();
    // The logger writes on its own task: what the runtime's start-up logged (its support files)
    // is written out now, not into the standard output a test captures.
    base::DefaultLogger().Flush();
  }
  void TearDown() override {
    // This must come first: running tasks may still use the driver, the data folder and the clock,
    // which belong to this fixture.
    WaitForDispatcherTasks();
    core::device::support::SetDeviceDriver(nullptr);
    std::filesystem::remove_all(dataDir);
  }
  // Hands this fixture's fakes to the dispatcher in place of those of the previous test.
  void Init() {
    DispatcherServices s;
    s.events = events;
    s.hub = hub;
    s.analytics = analytics;
    s.push = push;
    s.settings = settings;
    s.devices = DeviceRuntime().service;
    // The clock captures the fixture, so the dispatcher must not ask for the time after the test
    // has ended; the wait in TearDown sees to its tasks.
    s.clock = [this] {
      // Dispatcher tasks may read the time while the test moves it with Advance.
      std::lock_guard g(clockMu);
      return now;
    };
    auto st = InitializeEventDispatcher(std::move(s));
    ASSERT_TRUE(st.has_value()) << st.error().Text();
  }
  // Usage and handle have to fit the device: the keyboard is connected with 1 and 11, the headset
  // with 2 and 12. A failed ASSERT leaves only this helper.
  void Connect(std::uint32_t id, std::uint32_t usage, std::uint32_t handle, bool bootloader = false) {
    auto r = DeviceRuntime().service->UpdateDeviceHandler(Interface(id, usage, handle));
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    auto decl = core::device::support::GetDeviceWithPIDUnsafe(id);
    ASSERT_TRUE(decl);
    // Set by hand after binding, because the queries evaluate nothing on a device that may be a
    // bootloader.
    decl->DefinitelyNotABootloader = !bootloader;
  }
  void ConnectKeyboardAndHeadset() {
    Connect(kKeyboard, 1, 11);
    Connect(kHeadset, 2, 12);
  }
  static void Disconnect(std::uint32_t id) {
    // A device without a declaration is passed over, so this can be called for devices that were
    // never connected.
    if (auto decl = core::device::support::GetDeviceWithPIDUnsafe(id)) {
      for (std::uint32_t h : decl->Handles()) DeviceRuntime().service->DisconnectDevice(id, h);
      // Clears the flag as well, so the shared declaration does not count as connected in the next
      // test.
      decl->Connected = false;
    }
  }
  // Moves only the fixture's clock and does not sleep, so a test can pass an hour at once.
  void Advance(base::Duration d) {
    std::lock_guard g(clockMu);
    now = now.Add(d);
  }
  // Evaluates in the game's sandbox (made when needed); the printed value or the error text.
  std::string InGame(const std::string& game, const std::string& text) {
    // The sandbox is kept between calls, so what one call defines can be read by a later one and
    // by the game's handlers.
    auto sb = GetSandboxForGame(game);
    if (!sb) return "sandbox error: " + sb.error().Text();
    // The whole text is evaluated and the last value is returned: "(define ran 0) ran" gives "0".
    // Failures come back as text too, so a failed comparison shows the reason.
    auto r = parenth::ParseAndEvalAllInEnvironment(text, (*sb)->Env.get());
    return r ? parenth::String(*r) : "error: " + r.error().Text();
  }
  // Cases run in order in the game's sandbox (made when needed).
  void InSandbox(const std::string& game, std::initializer_list<parenth::testing::EvalCase> cases) {
    auto sb = GetSandboxForGame(game);
    ASSERT_TRUE(sb.has_value()) << sb.error().Text();
    parenth::testing::RunEvalCases(cases, (*sb)->Env.get());
  }
  static std::string Global(const std::string& text) {
    // Evaluates in the global environment instead of a sandbox. That environment lasts for the
    // whole program, so definitions made here stay for later tests.
    auto r = parenth::ParseAndEvalAllInEnvironment(text, parenth::GlobalEnvironment());
    return r ? parenth::String(*r) : "error: " + r.error().Text();
  }
  static parenth::DataPtr Frame(const std::string& json) {
    auto r = parenth::JsonStringToLispWithFrames(json);
    // Invalid JSON fails the test but does not stop it; the caller then receives a null pointer.
    EXPECT_TRUE(r.has_value());
    return r ? *r : nullptr;
  }
  // The driver writes so far: "handle: first packet bytes" per call.
  std::vector<std::uint32_t> WrittenHandles() const {
    std::vector<std::uint32_t> out;
    for (const auto& c : driver->Calls()) {
      // Gives only the handle of each write, in call order, so a device written to twice appears
      // twice. Calls other than writes are passed over.
      if (c.Op == "Write") out.push_back(c.Handle);
    }
    return out;
  }

  // The test framework makes a new fixture object for each test, so these recorders start empty
  // every time.
  std::shared_ptr<RecordingBroadcaster> events = std::make_shared<RecordingBroadcaster>();
  std::shared_ptr<FakeHub> hub = std::make_shared<FakeHub>();
  std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
  std::shared_ptr<RecordingPush> push = std::make_shared<RecordingPush>();
  std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>();
  // Stays null until SetUp creates it, because it is also registered as the device driver there.
  std::shared_ptr<core::device::support::testing::RecordingDriver> driver;
  std::filesystem::path dataDir;
  std::mutex clockMu;
  // A fixed start makes timestamps predictable: the dispatch tests expect "2026-03-01T12:00:00Z"
  // in the payload.
  base::Time now = base::Time::Date(2026, 3, 1, 12, 0, 0, 0);
};

}  // namespace core::game_events::testing
