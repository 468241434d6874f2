// The onboard-profile import on the real device-support service and per-device lock, over a
// fixture device file that records what it is asked to write, with the configuration side
// recorded in memory and the links in a real core database.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/db/tests/store_fixture.h"
#include "core/device/device_lock.h"
#include "core/device/handler.h"
#include "core/device/support/catalogue.h"
#include "core/device/support/service.h"
#include "core/models/device/device.h"
#include "core/models/user_device/tests/fakes.h"
#include "core/models/user_device/user_device.h"
#include "core/utils/core_module_ipc/fake_device_connection_handler.h"
#include "lib/base/log.h"
#include "parenth/parenth.h"

namespace core::models::user_device {
namespace import_test {

namespace support = core::device::support;
using nlohmann::json;

// Device 1 uses this as both its product id and its connected product id. The fixture device file
// has to declare the same id, or the look-up in Support() finds nothing.
constexpr std::int64_t kPid = 0x4B560050;

// The static local runs the set-up once per process, and all tests here then share one service and
// one evaluated device file. Whatever the file holds therefore outlives a test, which is why each
// test sets its own profiles before it links the device.
std::shared_ptr<support::DeviceSupportService> Support() {
  static auto service = [] {
    parenth::InitLisp();
    support::InitDevicePackage();
    auto r = parenth::ProcessFileInEnvironment(std::string(std::getenv("KV_TEST_DATA")) + "/profiles.device",
                                               parenth::GlobalEnvironment());
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
    auto s = std::make_shared<support::DeviceSupportService>(support::ServiceFields{});
    support::SetService(s);
    // Bound as a connection binds it, so that look-ups by product id find it.
    auto decl = s->GetDeviceWithPIDAllowLazyLoad(kPid);
    EXPECT_TRUE(decl && *decl) << (decl ? "absent" : decl.error().Text());
    return s;
  }();
  return service;
}

// Converts the onboard macros of trigger 4 into a macro binding and adds one for trigger 6.
class FakeConverter : public OnboardMacroConverter {
 public:
  // Keeps its arguments for the test to inspect and returns a fixed answer, so the test checks
  // what the import passes in and how it uses the result, not a real conversion.
  base::Result<OnboardBindings> DeradorConvertToBindings(std::int64_t pid, const std::string& configId,
                                                         const json& mapping,
                                                         const std::vector<support::BindingTrigger>& triggers,
                                                         const std::vector<std::uint8_t>& data,
                                                         std::uint8_t function) override {
    Seen = base::Sprintf("%d %s %s %d", pid, configId, mapping.dump(), function);
    Triggers = triggers;
    Bytes = data;
    OnboardBindings out;
    // This mapping ends up in the stored settings in place of the profile's own [1,2], which shows
    // that the import takes over the converter's mapping as well as its bindings.
    out.Mapping = json::array({json{{"hid_code", 4}, {"function", 81}}});
    // The two codes cover both merge cases: the test's configuration already binds 4, so that
    // binding is replaced, while 6 is new and gets added.
    for (int code : {4, 6}) {
      macro::convert::ParsedBinding b;
      b.Trigger.HIDCode = static_cast<std::uint16_t>(code);
      // Page 7 and type 2 are the values in the trigger text of the test's existing bindings. With
      // other values, code 4 would no longer name the same trigger.
      b.Trigger.Page = 7;
      b.Trigger.Type = 2;
      b.Type = "macro";
      b.MacroId = "onboard-" + std::to_string(code);
      out.Bindings.push_back(b);
    }
    return out;
  }
  std::string Seen;
  std::vector<support::BindingTrigger> Triggers;
  std::vector<std::uint8_t> Bytes;
};

// Puts the fakes and the real support service into the process-wide slots of Installed(). The
// handler slot is left as it is, so the import passes through the real per-device lock.
class ImportTest : public core::db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    service_ = Support();
    // The row has to agree with device_ below in id, product id and name, because the link is
    // stored against device 1.
    Exec("insert into devices(id, product_id, connected_product_id, name, type) values (1, ?, ?, 'kelvara_demo_mouse', 2)",
         db::Params(kPid, kPid));
    auto& in = Installed();
    in.deviceSupport.Set(service_);
    models::device::Services devices;
    devices.deviceSupport = service_;
    in.devices.Set(std::make_shared<models::device::DeviceModel>(devices));
    in.configurations.Set(configs_);
    in.deviceConnectionHandler.Set(notices_);
    in.configSync.Set(sync_);
    in.reloader.Set(reload_);
    user_.Id = 7;
    device_.Id = 1;
    device_.ProductId = kPid;
    device_.ConnectedProductId = kPid;
    device_.Name = "kelvara_demo_mouse";
  }
  // The slots outlive the fixture, so they are emptied here; otherwise a later test would reach
  // this test's fakes. macroConverter is included although only some tests set it.
  void TearDown() override {
    auto& in = Installed();
    in.deviceSupport.Set(nullptr);
    in.devices.Set(nullptr);
    in.configurations.Set(nullptr);
    in.deviceConnectionHandler.Set(nullptr);
    in.configSync.Set(nullptr);
    in.reloader.Set(nullptr);
    in.macroConverter.Set(nullptr);
    StoreTest::TearDown();
  }
  // The whole list goes in as the one argument of the device function. A failed ASSERT leaves only
  // this helper, so the calling test would carry on.
  void Profiles(const json& list) {
    auto r = service_->EvalDeviceFunctionToJsonWithParams(kPid, "set-profiles", {list});
    ASSERT_TRUE(r) << r.error().Text();
  }
  // The device file's record in the order of the calls: ["map", slot, configuration id] for a
  // profile tied to a configuration, and ["write", slot, configuration id, settings] for one
  // written back. Slots count from 0. A failed call or an absent answer gives an empty array.
  json Recorded() {
    auto r = service_->EvalDeviceFunctionToJson(kPid, "recorded");
    EXPECT_TRUE(r) << r.error().Text();
    return r && *r ? **r : json::array();
  }
  // Returns a copy. A test that wants to change the stored configuration afterwards has to go
  // through configs_->Store.
  Configuration Existing(std::string id, std::string name, const json& settings, std::string undeployed = "{}") {
    Configuration c;
    c.Id = std::move(id);
    c.DeviceId = 1;
    c.Name = std::move(name);
    c.Settings = settings.dump();
    c.UndeployedSettings = std::move(undeployed);
    configs_->Store.push_back(c);
    return c;
  }
  // The dpi also goes into the undeployed part, which lets a test tell whose undeployed settings
  // were stored. There is no "macro" key here, yet the expected settings carry "macro":"cleared"
  // after an import.
  static json Profile(const std::string& guid, const std::string& name, int dpi) {
    return {{"guid", guid}, {"name", name}, {"dpi", dpi}, {"mapping", json::array({1, 2})}, {"undeployed", {{"eq", dpi}}}};
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const auto& c : configs_->Store) out.push_back(c.Id + ":" + c.Name);
    return out;
  }
  // Captures what is logged while run executes. The flush has to come before the filter is
  // removed, so that lines still on their way reach the recorder.
  std::vector<std::string> Logged(const std::function<void()>& run) {
    auto logs = std::make_shared<base::RecordingLogWriter>();
    base::DefaultLogger().AddFilter("import-test", base::LogLevel::kFinest, logs);
    run();
    base::DefaultLogger().Flush();
    base::DefaultLogger().RemoveFilter("import-test");
    return logs->Messages();
  }

  std::shared_ptr<support::DeviceSupportService> service_;
  std::shared_ptr<testing::FakeConfigurations> configs_ = std::make_shared<testing::FakeConfigurations>();
  std::shared_ptr<core::utils::core_module_ipc::FakeDeviceConnectionHandler> notices_ =
      std::make_shared<core::utils::core_module_ipc::FakeDeviceConnectionHandler>();
  std::shared_ptr<testing::FakeSync> sync_ = std::make_shared<testing::FakeSync>();
  std::shared_ptr<testing::FakeReloader> reload_ = std::make_shared<testing::FakeReloader>();
  User user_;
  Device device_;
};

// Both profiles claim g1. The first keeps it; the second gets fresh-1, and because its settings
// now differ from what the device holds, slot 1 is written back. Slot 0 has only a "map" entry, as
// nothing in it changed.
TEST_F(ImportTest, ASharedGuidIsRewrittenAndWrittenBack) {
  Profiles(json::array({Profile("g1", "Profile", 800), Profile("g1", "Second", 1600)}));
  ASSERT_TRUE(AddDeviceToUserWithDeployFlag(user_, device_, false));
  EXPECT_EQ(Names(), (std::vector<std::string>{"new-1:Profile", "new-2:Second"}));
  // Comparing the text is reliable because nlohmann's default object type keeps its keys sorted,
  // so dump() gives the same order each time.
  EXPECT_EQ(configs_->Store[0].Settings,
            R"({"dpi":800,"guid":"g1","macro":"cleared","mapping":[1,2],"name":"Profile","undeployed":{"eq":800}})");
  EXPECT_EQ(configs_->Store[0].UndeployedSettings, R"({"eq":800})");
  // A new configuration gets the device's initial bindings (the shipped demo keyboard's, device 1).
  EXPECT_GT(configs_->Store[0].Bindings.size(), 0u);
  EXPECT_EQ(configs_->Store[0].Bindings.size(), configs_->Store[1].Bindings.size());
  EXPECT_EQ(configs_->Store[1].Settings,
            R"({"dpi":1600,"guid":"fresh-1","macro":"cleared","mapping":[1,2],"name":"Second","undeployed":{"eq":1600}})");
  EXPECT_EQ(Recorded(), json::parse(R"([["map",0,"new-1"],["map",1,"new-2"],
      ["write",1,"new-2",{"dpi":1600,"guid":"fresh-1","macro":"cleared","mapping":[1,2],"name":"Second","undeployed":{"eq":1600}}]])"));
  // Nothing was marked last deployed: the first profile's configuration is deployed, after the lock.
  auto calls = configs_->Calls();
  // The parts after the id are the user 7, the mark 1 and the source.
  EXPECT_EQ(calls.back(), "DeployConfiguration new-1 7 1 onboard");
  // The default initialisation must not run as well, since the import has already made the
  // configurations.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "InitConfigsforDevice 7 1 false"), 0);
  EXPECT_EQ(reload_->Reloaded, (std::vector<int64_t>{1}));
  EXPECT_EQ(sync_->Queued, (std::vector<std::string>{"7 1"})) << "the device had no configurations";
}

TEST_F(ImportTest, AGuidMatchIsMergedWithItsMacrosAndBindings) {
  // The old settings hold every key that the profile brings. A key missing here would make the
  // merge fail, as the failing-profile test below shows for dpi.
  Existing("old-1", "Mine",
                      {{"guid", "g1"}, {"name", "Mine"}, {"dpi", 400}, {"mapping", json::array({{{"function", 0}, {"hid_code", 4}}})}, {"macro", "x"},
                       {"undeployed", {{"eq", 0}}}},
                      R"({"eq":5})");
  // Marks this configuration as the one to deploy after the import.
  configs_->Store[0].LastDeployed = 1;
  for (int code : {4, 5}) {
    domains::Binding b;
    // Triggers are stored as text, and the expectations below compare this text exactly, including
    // the order of its keys.
    b.TriggerData = base::Sprintf(R"({"hidCode":%d,"page":7,"type":2,"direction":0})", code);
    b.Type = "os_macro";
    b.OSMacroType = "copy";
    b.PlaybackOptionsData = std::string(domains::kDefaultPlaybackOptionsData);
    configs_->Store[0].Bindings.push_back(b);
  }
  auto converter = std::make_shared<FakeConverter>();
  Installed().macroConverter.Set(converter);
  device_.HasOnboardMacros = true;
  json profile = Profile("g1", "Mine", 1600);
  // Each number is cut to a whole one and only its low eight bits are kept: 3.9 gives 3, -1 gives
  // 255, 255 stays, 256 gives 0, and 1e10, a multiple of 256, gives 0 too.
  profile["macro"] = json::array({3.9, -1, 255, 256, 1e10});
  Profiles(json::array({profile}));

  ASSERT_TRUE(AddDeviceToUserWithDeployFlag(user_, device_, false));
  EXPECT_EQ(Names(), (std::vector<std::string>{"old-1:Mine"}));
  const auto& stored = configs_->Store[0];
  EXPECT_EQ(stored.Settings,
            R"({"dpi":1600,"guid":"g1","macro":"cleared","mapping":[{"function":81,"hid_code":4}],"name":"Mine","undeployed":{"eq":1600}})");
  // The profile brought {"eq":1600}, but a merge leaves the existing undeployed settings at 5.
  // Only a new configuration takes them from the profile.
  EXPECT_EQ(stored.UndeployedSettings, R"({"eq":5})") << "undeployed settings are kept";
  std::vector<std::string> bindings;
  for (const auto& b : stored.Bindings) bindings.push_back(b.TriggerData + " " + b.Type + " " + b.MacroId);
  // Code 4 went from os_macro to the converted macro, 5 was not in the conversion and stays, and 6
  // was appended. The binding for 5 has no macro id, hence the trailing space in its text.
  EXPECT_EQ(bindings, (std::vector<std::string>{R"({"hidCode":4,"page":7,"type":2,"direction":0} macro onboard-4)",
                                                R"({"hidCode":5,"page":7,"type":2,"direction":0} os_macro )",
                                                R"({"hidCode":6,"page":7,"type":2,"direction":0} macro onboard-6)"}));
  // The mapping handed to the converter is the profile's [1,2], not the one from the old
  // configuration.
  EXPECT_EQ(converter->Seen, base::Sprintf("%d old-1 [1,2] 9", kPid));
  EXPECT_EQ(converter->Bytes, (std::vector<std::uint8_t>{3, 255, 255, 0, 0}));
  EXPECT_EQ(converter->Triggers.size(), 2u);
  EXPECT_EQ(Recorded(), json::parse(R"([["map",0,"old-1"]])")) << "an unchanged profile is not written back";
  auto calls = configs_->Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "UpdateNoOnboardWrite old-1 onboard"), calls.end());
  EXPECT_EQ(calls.back(), "DeployConfiguration old-1 7 1 onboard") << "the one marked last deployed";
  EXPECT_TRUE(sync_->Queued.empty());
}

TEST_F(ImportTest, NamesAreMadeUniqueFromTheWantedName) {
  // This configuration is merged with the profile ga, so it needs the full set of keys. The next
  // one matches no profile, is never merged, and can do with two.
  Existing("a", "Profile", {{"guid", "ga"}, {"name", "Profile"}, {"dpi", 1}, {"mapping", json::array()}, {"macro", "x"},
                           {"undeployed", json::object()}});
  Existing("b", "Profile 2", {{"guid", "gb"}, {"name", "Profile 2"}});
  json own = Profile("ga", "Profile", 2);
  // Both sides of ga now have an empty undeployed object, so the merge has no nested key to
  // reconcile.
  own["undeployed"] = json::object();
  Profiles(json::array({Profile("gc", "Profile", 3), own}));
  ASSERT_TRUE(AddDeviceToUserWithDeployFlag(user_, device_, false));
  // For the profile gc both "Profile" and "Profile 2" are taken, which leaves "Profile 3". The
  // profile ga belongs to configuration a and may go on using that one's name.
  EXPECT_EQ(Names(), (std::vector<std::string>{"a:Profile", "b:Profile 2", "new-1:Profile 3"}));
  auto written = Recorded();
  // Slot 0 yields two entries, a map and then a write because its name changed; slot 1 yields a
  // map alone.
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[1][0], "write");
  EXPECT_EQ(written[1][1], 0);
  EXPECT_EQ(written[1][3]["name"], "Profile 3");
  EXPECT_EQ(written[2], json::parse(R"(["map",1,"a"])")) << "a profile keeps its own configuration's name";
}

TEST(UniqueName, Candidates) {
  auto map = [](std::vector<std::pair<std::string, std::string>> idNames) {
    std::map<std::string, Configuration> m;
    for (auto& [id, name] : idNames) {
      Configuration c;
      c.Id = id;
      c.Name = name;
      // The map is keyed by guid, but names and ids are read from the values, so the keys only
      // have to differ.
      m["guid-" + id] = c;
    }
    return m;
  };
  auto taken = map({{"1", "Profile"}, {"2", "Profile 2"}, {"3", "Game 2"}, {"4", "Game 2 2"}, {"5", "quiet"}});
  Configuration own;
  own.Id = "1";
  EXPECT_EQ(uniqueName(taken, nullptr, "Profile"), "Profile 3");
  // The name is taken only by the configuration with id 1, which is own itself, so it does not
  // count as a clash.
  EXPECT_EQ(uniqueName(taken, &own, "Profile"), "Profile");
  // "Game 2 2" is taken as well, so the result is "Game 2 3". The number at the end of the wanted
  // name is not counted up to "Game 3".
  EXPECT_EQ(uniqueName(taken, nullptr, "Game 2"), "Game 2 3") << "always built from the wanted name";
  EXPECT_EQ(uniqueName(taken, nullptr, "Quiet"), "Quiet") << "case counts";
  EXPECT_EQ(uniqueName({}, nullptr, ""), "");
}

TEST_F(ImportTest, AFirstPlugInDeletesTheDefaultConfiguration) {
  for (int firstPlugin : {1, 0}) {
    SCOPED_TRACE(firstPlugin ? "first plug-in" : "seen before");
    configs_->Store.clear();
    Exec("delete from users_devices");
    // The link row exists before the call in both rounds, so first_plugin is the only thing that
    // differs between them.
    Exec("insert into users_devices(user_id, device_id, first_plugin) values (7, 1, ?)", db::Params(firstPlugin));
    Existing("d1", "Default", {{"guid", "gd"}});
    Existing("d2", "default", {{"guid", "ge"}});
    Profiles(json::array({Profile("g1", "Profile", 800)}));
    ASSERT_TRUE(AddDeviceToUserWithDeployFlag(user_, device_, false));
    if (firstPlugin) {
      // Only the exact name "Default" is deleted; "default" stays even on a first plug-in.
      EXPECT_EQ(Names(), (std::vector<std::string>{"d2:default", "new-1:Profile"}));
    } else {
      EXPECT_EQ(Names(), (std::vector<std::string>{"d1:Default", "d2:default", "new-1:Profile"}));
    }
    // The next round gets a new recorder. Installed() holds its own pointer, so the slot has to be
    // set again along with the member.
    configs_ = std::make_shared<testing::FakeConfigurations>();
    Installed().configurations.Set(configs_);
  }
}

TEST_F(ImportTest, ADeviceWithoutProfilesTakesTheDefaultPath) {
  Profiles(json::array());
  ASSERT_TRUE(AddDeviceToUserWithDeployFlag(user_, device_, false));
  EXPECT_TRUE(configs_->Store.empty());
  auto calls = configs_->Calls();
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"InitConfigsforDevice 7 1 false", "DeployLastDeployedConfiguration 1 7 init"}));
  // The reload request belongs to a finished import; the default path does not send one.
  EXPECT_TRUE(reload_->Reloaded.empty());
}

TEST_F(ImportTest, AFailingProfileTakesTheDefaultPathAndKeepsWhatWasMade) {
  Existing("old-1", "Mine", {{"guid", "g1"}, {"name", "Mine"}});
  struct Case {
    const char* name;
    bool macros, converter;
    json second;
    std::string error;
    bool firstKept;
  };
  // Its guid matches old-1, whose settings have no dpi, so the merge has to fail on that key.
  json unmergeable = Profile("g1", "Mine", 5);
  json badByte = Profile("g9", "Bytes", 5);
  // The text element can only fail while macros are being converted, so this profile needs a
  // device that has onboard macros.
  badByte["macro"] = json::array({1, "x"});
  const std::vector<Case> cases = {
      {"a key the old settings lack", false, false, unmergeable,
       "error merging settings into old settings: MergingJSON update data entry dpi doesn't exist in main data", true},
      {"a macro byte that is no number", true, true, badByte, "could not convert macroData element to a number", true},
      {"no macro conversion: the first profile fails already", true, false, badByte,
       "onboard macro conversion is not available", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops whatever the previous case created and keeps old-1, which is always the first element.
    configs_->Store.resize(1);
    device_.HasOnboardMacros = c.macros;
    Installed().macroConverter.Set(c.converter ? std::make_shared<FakeConverter>() : nullptr);
    json first = Profile("g0", "First", 1);
    // Gives the first profile something to convert. Without a converter it therefore fails itself,
    // and the second profile is never reached.
    first["macro"] = json::array({1});
    Profiles(json::array({first, c.second}));
    // The link succeeds in all cases, so the log is the one place where the cause of the failed
    // import can be checked.
    std::vector<std::string> lines = Logged([&] { ASSERT_TRUE(AddDeviceToUserWithDeployFlag(user_, device_, false)); });
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.error), lines.end());
    if (c.firstKept) {
      ASSERT_EQ(configs_->Store.size(), 2u) << "the first profile's configuration stays";
      EXPECT_EQ(configs_->Store[1].Name, "First");
      // The failing second slot leaves no entry: it was neither tied to a configuration nor
      // written.
      EXPECT_EQ(Recorded(), json::array({json::array({"map", 0, configs_->Store[1].Id})}));
    } else {
      EXPECT_EQ(configs_->Store.size(), 1u) << "no settings are stored with their macros dropped";
      EXPECT_EQ(Recorded(), json::array());
    }
    auto calls = configs_->Calls();
    EXPECT_EQ(calls.back(), "DeployLastDeployedConfiguration 1 7 init");
  }
}

TEST_F(ImportTest, TheImportHoldsTheDeviceLockAndTheDeployRunsAfterIt) {
  Profiles(json::array({Profile("g1", "Profile", 800)}));
  std::vector<std::string> seen;
  auto locked = [] {
    // A null lock means that none exists for this product id, which counts as unlocked.
    auto lock = core::device::FindPidLock(kPid);
    return lock && lock->IsLocked();
  };
  // The fake runs both hooks before taking its own mutex, so what they observe is the device lock
  // alone.
  configs_->OnCreate = [&] { seen.push_back(locked() ? "create under the lock" : "create unlocked"); };
  configs_->OnDeploy = [&] { seen.push_back(locked() ? "deploy under the lock" : "deploy unlocked"); };
  ASSERT_TRUE(AddDeviceToUserWithDeployFlag(user_, device_, false));
  EXPECT_EQ(seen, (std::vector<std::string>{"create under the lock", "deploy unlocked"}));
}

// A one-shot signal.
class Gate {
 public:
  // The gate never closes again, so opening it twice does no harm and a Wait after the Open
  // returns at once.
  void Open() {
    std::lock_guard g(mu_);
    // Set under the mutex; otherwise a waiter could test the flag, miss the notification and sleep
    // for good.
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock g(mu_);
    cv_.wait(g, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST_F(ImportTest, AnotherDeviceOperationStartedDuringTheImportRunsAfterIt) {
  Profiles(json::array({Profile("g1", "Profile", 800)}));
  Gate creating, release;
  // Stops the import in the middle, while it holds the device lock, until the test opens release.
  configs_->OnCreate = [&] {
    creating.Open();
    release.Wait();
  };
  std::thread link([&] {
    EXPECT_TRUE(AddDeviceToUserWithDeployFlag(user_, device_, false));
    creating.Open();  // also when the import never got to its create step
  });
  // Past this point the import is at its create step, so the second operation is sure to start
  // while the lock is held.
  creating.Wait();
  // Written by the other thread and read only after it has been joined, so it needs no lock of its
  // own.
  std::size_t listedBefore = 0;
  // It does not matter whether this thread asks for the lock before or after release opens: it has
  // to wait for the import either way, so the test needs no sleeps.
  std::thread other([&] {
    auto st = core::device::DeviceHandlerInstance()->CallFunctionWithLock(kPid, [&] {
      auto calls = configs_->Calls();
      listedBefore = std::count(calls.begin(), calls.end(), "ConfigurationsForDevice 7 1");
    });
    EXPECT_TRUE(st);
  });
  // Must come before the joins, because the import thread cannot finish while its hook is waiting.
  release.Open();
  link.join();
  other.join();
  EXPECT_EQ(listedBefore, 2u) << "the other operation ran after the import's last step";
}

}  // namespace import_test
}  // namespace core::models::user_device
