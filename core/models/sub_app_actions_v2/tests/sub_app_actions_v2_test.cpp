// The sub-application actions over a real core database made from the shipped schema, with
// fakes for the hub event socket, the client pushes, the profile bridge and a device handler
// that records device-function calls; the sub-application view asks a loopback server playing
// the audio mixer for its status.
#include "core/models/sub_app_actions_v2/sub_app_actions_v2.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "core/db/tests/store_fixture.h"
#include "lib/base/log.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/testing/testing.h"

namespace core::models::sub_app_actions_v2 {
namespace sub_app_actions_v2_test {

namespace gds = generic_device_settings;

// Plays the hub event socket in memory: broadcasts are recorded, and a test injects events with
// Deliver, which runs the handlers on the calling thread. Their effects can therefore be checked
// as soon as Deliver returns.
class FakeEvents final : public EventManager {
 public:
  base::Status BroadcastEvent(std::string_view event, const base::JsonAny& data) override {
    std::lock_guard lock(mu);
    // The payload is encoded and parsed back, so tests compare JSON values and the order of object
    // keys does not matter.
    broadcasts.emplace_back(std::string(event), *base::JsonParse(*data.Encoded()));
    return {};
  }
  std::string Register(std::string event, std::function<void(const nlohmann::json&)> handler) override {
    std::lock_guard lock(mu);
    handlers.emplace_back(std::move(event), std::move(handler));
    // The id is the number of handlers so far: "1" for the first, "2" for the second.
    return std::to_string(handlers.size());
  }
  // Iterates without taking `mu`, because a handler that broadcasts takes it and std::mutex is not
  // recursive. No handler may be registered while this runs, since that could move the vector
  // under the loop.
  void Deliver(const std::string& event, const nlohmann::json& data) {
    for (const auto& [e, h] : handlers)
      if (e == event) h(data);
  }
  std::mutex mu;
  std::vector<std::pair<std::string, std::function<void(const nlohmann::json&)>>> handlers;
  std::vector<std::pair<std::string, nlohmann::json>> broadcasts;
};

// Both kinds of push go into one list, so a test can check their order relative to each other as
// well as their content.
class FakePushes final : public FrontendBroadcaster {
 public:
  base::Status ReloadDeviceConfigs(std::int64_t deviceId) override {
    pushes.push_back("reloadConfigs " + std::to_string(deviceId));
    return {};
  }
  base::Status SubAppActionsChangeV2(std::int64_t deviceId, const base::JsonAny& actions) override {
    // The encoded text is kept as it is, unlike in FakeEvents, so the expected strings also pin
    // field order and which empty fields are sent.
    pushes.push_back("actions " + std::to_string(deviceId) + " " + *actions.Encoded());
    return {};
  }
  std::vector<std::string> pushes;
};

// The hub's view of Murmel: ready or not, with its status asked of a loopback server.
class FakeView final : public SubAppsView {
 public:
  explicit FakeView(std::string url) : url_(std::move(url)), client_(*web::HttpClient::New({})) {}
  // A name other than "murmel", or a view that is not ready, gives an error without any HTTP
  // request, which keeps the server's request count meaningful.
  module_ipc::IpcResponse Get(const std::string& name, const std::string& route) override {
    module_ipc::IpcResponse out;
    if (name != "murmel" || !ready) {
      out.Err = base::Error::New("sub app not ready");
      return out;
    }
    auto got = client_->Get(url_ + route);
    if (!got) {
      out.Err = got.error();
      return out;
    }
    out.Status = got->status;
    // A body that does not parse leaves the HTTP status set and adds an error: status 200 with the
    // body "[1," gives Status 200 and a filled Err, so callers have to look at both.
    if (auto parsed = base::JsonParse(got->body)) {
      out.Value = *parsed;
    } else {
      out.Err = parsed.error();
    }
    return out;
  }
  bool IsSubAppReady(const std::string& name) override { return name == "murmel" && ready; }
  void RegisterSubAppDisabledCallback(const std::string& name, std::function<void()> cb) override {
    disabled[name].push_back(std::move(cb));
  }
  void RegisterSubAppReadyCallback(const std::string& name, std::function<void()> cb) override {
    readyCbs[name].push_back(std::move(cb));
  }
  // The flag changes before the callbacks run, because a ready callback may call Get, which
  // refuses while `ready` is false. Callbacks run on the calling thread, and also when the state
  // was already the requested one.
  void BecomeReady(bool isReady) {
    ready = isReady;
    for (const auto& cb : (isReady ? readyCbs : disabled)["murmel"]) cb();
  }
  // Public so that a test can choose the state before the service exists without running any
  // callback.
  bool ready = false;
  std::map<std::string, std::vector<std::function<void()>>> readyCbs, disabled;

 private:
  std::string url_;
  std::shared_ptr<web::HttpClient> client_;
};

// A missing record is an error result and stands for a device that was never plugged in. Find
// looks at `records` on each call, so tests can unplug or erase a device between two steps without
// building the service again.
class FakeDevices final : public DeviceService {
 public:
  base::Result<domains::Device> Find(std::int64_t id) override {
    auto it = records.find(id);
    if (it == records.end()) return base::Fail("no device " + std::to_string(id));
    return it->second;
  }
  std::map<std::int64_t, domains::Device> records;
};

// The defaulted comparison lets a test compare whole call lists at once, which checks devices,
// names, parameters, order and the absence of extra calls.
struct Call {
  std::uint32_t pid;
  std::string name;
  nlohmann::json params;
  bool operator==(const Call&) const = default;
};

class RecordingHandler final : public DeviceHandler {
 public:
  // A call without parameters is recorded with an empty array, not null, so expected calls have to
  // name `nlohmann::json::array()`.
  void EvalDeviceFunction(std::uint32_t pid, const std::string& name) override { record(pid, name, nlohmann::json::array()); }
  void EvalDeviceFunctionWithParams(std::uint32_t pid, const std::string& name, const std::vector<nlohmann::json>& params) override {
    record(pid, name, nlohmann::json(params));
  }
  // The call is recorded before the hook runs. The hook runs inside the service's own call, for
  // "murmel-status" with `murmelMutex_` held, so it may only use service methods that do not take
  // that lock.
  void record(std::uint32_t pid, const std::string& name, nlohmann::json params) {
    calls.push_back({pid, name, std::move(params)});
    if (during) during(name);
  }
  std::vector<Call> calls;
  std::function<void(const std::string&)> during;
};

class FakeBridge final : public ProfileBridge {
 public:
  base::Status SetGenericDeviceSettingsForActiveLoadout(const std::string& name, const gds::PropertyMap& properties) override {
    nlohmann::json j = nlohmann::json::object();
    // Properties are turned into plain JSON under their property names, so a test can write the
    // expected configuration as a literal.
    for (const auto& [k, v] : properties) j[k] = *gds::PropertyValueToJSON(v);
    writes.emplace_back(name, j);
    return {};
  }
  std::vector<std::pair<std::string, nlohmann::json>> writes;
};

class RecordingPower final : public PowerEvents {
 public:
  // Keeps the callback yet reports failure, so the tests also show that a failed power
  // registration does not stop the service from being built. The power test then calls the kept
  // callback itself.
  base::Status RegisterPowerEventCallback(std::function<void(int)> cb) override {
    callback = std::move(cb);
    return base::Fail("Cannot monitor the Power Events");
  }
  std::function<void(int)> callback;
};

constexpr std::uint32_t kPid280 = 0x4B560A18, kPid281 = 0x4B560A19;

// Fields not set here keep their defaults; in a push they show up as null metadata and an empty
// localization. The value is null unless the test gives one.
SAActionV2 Action(std::string id, std::string subApp, std::string name, std::string type, std::vector<std::string> tags = {},
                  nlohmann::json value = nullptr) {
  SAActionV2 a;
  a.Id = std::move(id);
  a.SubAppName = std::move(subApp);
  a.ActionName = std::move(name);
  a.ActionType = std::move(type);
  a.Tags = std::move(tags);
  a.Value = std::move(value);
  return a;
}

// Joins the real database with the fakes. SetUp does not build the service: each test calls Build
// itself, so it can first arrange state that construction reads, such as Murmel's readiness.
class SubAppActions : public db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    auto server = web::testing::TestServer::Start({.tls = false});
    ASSERT_TRUE(server);
    murmel = std::move(*server);
    // Created here and not in its member initializer because it needs the address of the server
    // that was just started.
    view = std::make_shared<FakeView>(murmel->Url("/"));
    // The two supported microphones differ on purpose: 280 has no bindable controls, while 281 has
    // button_2 and knob_2 and is the one whose configuration receives property writes.
    devices->records[280] = Device(280, "vocane", kPid280);
    devices->records[281] = Device(281, "vocane_v1", kPid281);
    log = std::make_shared<base::RecordingLogWriter>();
    // Debug level, so that messages of low severity can be checked too. The filter sits on the
    // shared default logger, so TearDown has to remove it by the same name.
    base::DefaultLogger().AddFilter("saa-test", base::LogLevel::kDebug, log);
  }
  void TearDown() override {
    base::DefaultLogger().RemoveFilter("saa-test");
    StoreTest::TearDown();
  }
  static domains::Device Device(std::int64_t id, std::string name, std::uint32_t pid) {
    domains::Device d;
    d.Id = id;
    d.Name = std::move(name);
    d.ConnectedProductId = pid;
    d.Connected = 1;
    return d;
  }
  // The service keeps the pointers given here, so a fake replaced later has no effect until Build
  // is called again. The initializers follow the field order of Dependencies.
  void Build() {
    service = subAppActionsV2Service::NewSubAppActionsV2Service(
        {store, events, pushes, view, devices, handler, bridge, power});
  }
  // A failed ASSERT in a helper ends only the helper: the test is marked as failed but runs on.
  void Store(const SAActionV2& a) { ASSERT_TRUE(store->UpsertSubAppActionsV2ToDB(a)); }
  // Dereferences the lookup without a check, so the id must exist in the table.
  nlohmann::json Stored(const std::string& id) { return store->GetBindableAction(id)->Value; }
  std::vector<std::string> Messages() {
    // Flushing first brings messages still on their way into the recording writer; without it a
    // check could miss one.
    base::DefaultLogger().Flush();
    return log->Messages();
  }
  // Searches for a part of any message since SetUp, so a negative check covers everything the test
  // has done up to that point.
  bool Logged(const std::string& text) {
    for (const auto& m : Messages())
      if (m.find(text) != std::string::npos) return true;
    return false;
  }

  std::unique_ptr<web::testing::TestServer> murmel;
  std::shared_ptr<db::CoreDB> store = std::make_shared<db::CoreDB>();
  std::shared_ptr<FakeEvents> events = std::make_shared<FakeEvents>();
  std::shared_ptr<FakePushes> pushes = std::make_shared<FakePushes>();
  std::shared_ptr<FakeView> view;
  std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
  std::shared_ptr<FakeBridge> bridge = std::make_shared<FakeBridge>();
  std::shared_ptr<RecordingPower> power = std::make_shared<RecordingPower>();
  std::shared_ptr<base::RecordingLogWriter> log;
  std::shared_ptr<subAppActionsV2Service> service;
};

// Of six stored actions, 281 gets three: a and e on button_2, b on knob_2. The action c differs
// from a in its tag, d belongs to another sub-application, and f has a type no control accepts.
TEST_F(SubAppActions, FilterKeepsTheSubAppsAndTagsOfEachControl) {
  Build();
  Store(Action("a", "murmel", "A", "toggle", {"streamer-mic"}));
  Store(Action("b", "murmel", "B", "finite-range"));
  Store(Action("c", "murmel", "C", "toggle", {"other"}));
  Store(Action("d", "glim", "D", "toggle"));
  Store(Action("e", "Murmel", "E", "toggle", {"vocane-v1", "murmel-streamer"}));  // stored lower-cased
  Store(Action("f", "drevon", "F", "list"));                                      // no control takes lists
  auto got = service->GetBindableActions(281);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].DeviceControl, "button_2");
  ASSERT_EQ(got[0].Actions.size(), 2u);
  EXPECT_EQ(got[0].Actions[0].Id, "a");
  // Shows that the lower-cased name is matched and that a control accepts more than one tag, since
  // a and e have none in common.
  EXPECT_EQ(got[0].Actions[1].Id, "e");
  EXPECT_EQ(got[1].DeviceControl, "knob_2");
  ASSERT_EQ(got[1].Actions.size(), 1u);
  EXPECT_EQ(got[1].Actions[0].Id, "b");

  // An empty result has two meanings, told apart by the log alone: 280 is known but has no
  // controls, while 5 is not a supported device and is logged.
  EXPECT_TRUE(service->GetBindableActions(280).empty());
  EXPECT_FALSE(Logged("not found in supported sub app devices")) << "device 280 is supported, only without controls";
  EXPECT_TRUE(service->GetBindableActions(5).empty());
  EXPECT_TRUE(Logged("Device ID 5 not found in supported sub app devices"));

  // A control without a matching action still has its element.
  ASSERT_TRUE(db::ExecuteQuery("DELETE FROM device_bindable_actions WHERE id = ?", {std::string("b")}));
  got = service->GetBindableActions(281);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[1].Actions.empty());
}

TEST_F(SubAppActions, SaveStoresUnderTheNameAndPushesOnlyWhenAllWereStored) {
  Build();
  ASSERT_TRUE(service->SaveSubAppActionsV2(
      "murmel", {Action("m1", "someone", "MIC_MUTE", "toggle", {"streamer-mic"}, true)}));
  // The action came in naming "someone"; the name passed to the save call replaces it.
  EXPECT_EQ(store->GetBindableAction("m1")->SubAppName, "murmel");
  // Each device gets its actions first and then the reload, 280 before 281. For 280 the list is
  // empty but still pushed, and knob_2 stays in the list for 281 although the toggle m1 does not
  // fit it.
  EXPECT_EQ(pushes->pushes,
            (std::vector<std::string>{"actions 280 []", "reloadConfigs 280",
                                      "actions 281 [{\"deviceControl\":\"button_2\",\"actions\":[{\"id\":\"m1\",\"subAppName\":"
                                      "\"murmel\",\"actionName\":\"MIC_MUTE\",\"actionType\":\"toggle\",\"tags\":[\"streamer-mic\"],"
                                      "\"value\":true,\"metadata\":null,\"localization\":{\"locale\":\"\",\"localizationText\":\"\"}}]},"
                                      "{\"deviceControl\":\"knob_2\",\"actions\":[]}]",
                                      "reloadConfigs 281"}));
  // Emptied so that the check after the failing save sees only what that save pushed.
  pushes->pushes.clear();

  // The second action's value (an array) cannot be stored.
  auto st = service->SaveSubAppActionsV2("murmel", {Action("x1", "", "X1", "toggle"),
                                                    Action("x2", "", "X2", "toggle", {}, nlohmann::json::array({1})),
                                                    Action("x3", "", "X3", "toggle")});
  ASSERT_FALSE(st);
  // One failure does not end the loop: x2 fails, x3 after it is still stored, and the error counts
  // 1 of 3. The error lists the failed id, while the log line names the action, X2.
  EXPECT_EQ(st.error().Text(), "Failed to update sub app action v2 to db, failed count: 1/3. Failed Actions: [x2]");
  EXPECT_TRUE(store->GetBindableAction("x1"));
  EXPECT_FALSE(store->GetBindableAction("x2"));
  EXPECT_TRUE(store->GetBindableAction("x3"));
  EXPECT_TRUE(pushes->pushes.empty());
  EXPECT_TRUE(Logged("SaveSubAppActionsV2, error saving action X2 to DB: "));
}

// Value changes from a device (HandleDeviceEventSubAppActionV2DataChanged) and from a
// sub-application (EVENT_SUB_APP_ACTIONS_DATA_CHANGED): what is stored, broadcast, written into
// the active profile and handed to the device files.
TEST_F(SubAppActions, ValueChangesBothWays) {
  // One value change and its expected effects. Null in `stored`, `broadcastOf` or `write` has a
  // meaning of its own: the first skips the check, the other two require that nothing was sent or
  // written.
  struct Case {
    std::string name;
    bool fromDevice;
    std::string id;  // the device event's id, or the hub event's
    std::string actionName;
    nlohmann::json value;
    bool broadcast;
    bool drop281;  // the second device has no record
    // Numbers come back as text, so 0.5 is expected as "0.5". Text sent to a toggle comes back as
    // false: "yes" turns the stored true into false.
    nlohmann::json stored;       // the stored value afterwards, as read back
    nlohmann::json broadcastOf;  // the broadcast payload, null: none
    nlohmann::json write;        // the property written for vocane_v1, null: none
    std::vector<std::uint32_t> called;  // devices given "update-device-hardware-action-v2"
    // Also the id under which the stored value is read back. For hub events it can differ from
    // `id`: an event with id "x" and the name AUDIO_PATH ends up at the stored action "ap".
    std::string calledId;
  };
  // For a device change the broadcast flag also decides the property write: 0.5 with it is
  // written, 0.25 without it is only stored and passed on. No hub row expects a broadcast, so a
  // value from the hub is not echoed. An audio path is translated for the property, "LineOut" to
  // "line_out", and an unknown one is written as an empty string.
  const Case cases[] = {
      {"device volume, broadcast", true, "hov", "", 0.5, true, false, "0.5",
       {{"subAppName", "murmel"}, {"actionName", "HEADPHONE_OUT_VOLUME"}, {"id", "hov"}, {"value", 0.5}},
       {{"headphone_out", {{"type", "headphone_out_write"}, {"volume", 0.5}}}}, {kPid280, kPid281}, "hov"},
      {"device volume, not broadcast", true, "hov", "", 0.25, false, false, "0.25", nullptr, nullptr, {kPid280, kPid281}, "hov"},
      {"device trigger: passed on, not stored", true, "trg", "", "pressed", true, false, "old",
       {{"subAppName", "glim"}, {"actionName", "FLASH"}, {"id", "trg"}, {"value", "pressed"}}, nullptr, {kPid280, kPid281}, "trg"},
      {"device mute of the wrong type", true, "lom", "", "yes", true, false, false,
       {{"subAppName", "murmel"}, {"actionName", "LINE_OUT_MUTE"}, {"id", "lom"}, {"value", "yes"}}, nullptr,
       {kPid280, kPid281}, "lom"},
      {"device event for an unknown action", true, "nope", "", 1, true, false, nullptr, nullptr, nullptr, {}, ""},
      {"hub audio path: the stored id counts", false, "whatever", "AUDIO_PATH", "LineOut", false, false, "LineOut", nullptr,
       {{"audio_path", {{"type", "audio_path_write"}, {"current", "line_out"}, {"options", nlohmann::json::array()}}}},
       {kPid280, kPid281}, "ap"},
      {"hub audio path outside the map", false, "x", "AUDIO_PATH", "Speakers", false, false, "Speakers", nullptr,
       {{"audio_path", {{"type", "audio_path_write"}, {"current", ""}, {"options", nlohmann::json::array()}}}},
       {kPid280, kPid281}, "ap"},
      {"hub other action: its own id, no property", false, "mix", "MIX_LEVEL", "7", false, false, "7", nullptr, nullptr,
       {kPid280, kPid281}, "mix"},
      {"hub: a device never plugged in is passed over", false, "x", "LINE_OUT_VOLUME", 0.75, false, true, "0.75", nullptr, nullptr,
       {kPid280}, "lov"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same rows, so a value stored by one case cannot satisfy the next.
    ASSERT_TRUE(db::ExecuteQuery("DELETE FROM device_bindable_actions", {}));
    Store(Action("hov", "murmel", "HEADPHONE_OUT_VOLUME", "finite-range", {}, 0.1));
    Store(Action("lom", "murmel", "LINE_OUT_MUTE", "toggle", {}, true));
    Store(Action("lov", "murmel", "LINE_OUT_VOLUME", "finite-range", {}, 0.1));
    Store(Action("ap", "murmel", "AUDIO_PATH", "list", {}, "HeadphoneOut"));
    Store(Action("trg", "glim", "FLASH", "trigger", {}, "old"));
    Store(Action("mix", "murmel", "MIX_LEVEL", "list", {}, "1"));
    // Puts back the record an earlier case may have erased, before this case decides whether to
    // drop it.
    devices->records[281] = Device(281, "vocane_v1", kPid281);
    if (c.drop281) devices->records.erase(281);
    // Fresh fakes have to be in place before Build, which hands them to the new service. The new
    // event fake also drops the previous service's handlers, so one delivery reaches one service.
    events = std::make_shared<FakeEvents>();
    handler = std::make_shared<RecordingHandler>();
    bridge = std::make_shared<FakeBridge>();
    Build();
    if (c.fromDevice) {
      service->HandleDeviceEventSubAppActionV2DataChanged(c.id, c.value, c.broadcast);
    } else {
      events->Deliver("EVENT_SUB_APP_ACTIONS_DATA_CHANGED",
                      {{"subAppName", "murmel"}, {"actionName", c.actionName}, {"id", c.id}, {"value", c.value}});
    }
    // Skipped for the unknown action, which has no row to read.
    if (!c.stored.is_null()) {
      const std::string id = c.calledId;
      EXPECT_EQ(Stored(id), c.stored);
    }
    if (c.broadcastOf.is_null()) {
      EXPECT_TRUE(events->broadcasts.empty());
    } else {
      ASSERT_EQ(events->broadcasts.size(), 1u);
      EXPECT_EQ(events->broadcasts[0].first, "EVENT_SUB_APP_ACTIONS_DATA_CHANGED");
      EXPECT_EQ(events->broadcasts[0].second, c.broadcastOf);
    }
    if (c.write.is_null()) {
      EXPECT_TRUE(bridge->writes.empty());
    } else {
      ASSERT_EQ(bridge->writes.size(), 1u);
      EXPECT_EQ(bridge->writes[0].first, "vocane_v1");
      EXPECT_EQ(bridge->writes[0].second, c.write);
    }
    std::vector<Call> want;
    // The braces make a JSON array of id and value, for example ["hov", 0.5]; nlohmann::json would
    // make an object only if every element were itself a pair starting with a string.
    for (auto pid : c.called) want.push_back({pid, "update-device-hardware-action-v2", {c.calledId, c.value}});
    EXPECT_EQ(handler->calls, want);
  }
  // The log is not reset between cases, so this covers them all, including the one with 281
  // missing: an absent record must not be reported as an error.
  EXPECT_FALSE(Logged("Error find devices"));
  EXPECT_TRUE(Logged("HandleDeviceEventSubAppActionV2DataChanged, action nope not found in DB: "));
}

TEST_F(SubAppActions, AnUndecodableOrUnknownHubEventChangesNothing) {
  Build();
  events->Deliver("EVENT_SUB_APP_ACTIONS_DATA_CHANGED", "not an object");
  // This one decodes although it has no id or sub-application name; it fails one step later, at
  // the lookup, because the test stored no such action.
  events->Deliver("EVENT_SUB_APP_ACTIONS_DATA_CHANGED", {{"actionName", "AUDIO_PATH"}, {"value", "LineOut"}});
  EXPECT_TRUE(handler->calls.empty());
  EXPECT_TRUE(bridge->writes.empty());
  EXPECT_TRUE(Logged("fail to decode sub app action v2. Error: "));
  EXPECT_TRUE(Logged("Error getting action AUDIO_PATH from DB: "));
}

TEST_F(SubAppActions, GetActionValueGivesTheStoredTypeAndValue) {
  Build();
  Store(Action("lom", "murmel", "LINE_OUT_MUTE", "toggle", {}, true));
  auto [type, value] = service->GetActionValue("lom");
  EXPECT_EQ(type, "toggle");
  // Comparing the optional with a plain value also fails when it is empty, so this checks presence
  // and value together.
  EXPECT_EQ(value, nlohmann::json(true));
  auto [noType, noValue] = service->GetActionValue("gone");
  EXPECT_EQ(noType, "");
  EXPECT_FALSE(noValue);
}

TEST_F(SubAppActions, MurmelReadinessAndModeReachTheDeviceFiles) {
  // Set directly and not through BecomeReady, so the service can learn of it only by asking during
  // construction.
  view->ready = true;
  Build();
  // Construction reads readiness only: the mode stays "classic", Murmel is not asked, no device told.
  EXPECT_EQ(service->GetMurmelStatusViaSAAService().isMurmelReady, true);
  EXPECT_EQ(service->GetMurmelStatusViaSAAService().murmelMode, "classic");
  EXPECT_TRUE(murmel->Requests().empty());
  EXPECT_TRUE(handler->calls.empty());
  // A device file reading the status from inside "murmel-status" gets the new one at once.
  std::vector<subAppActionsV2Service::MurmelStatus> readInside;
  // Runs while the service holds `murmelMutex_`; the test would hang here if the getter waited for
  // that lock.
  handler->during = [&](const std::string& name) {
    if (name == "murmel-status") readInside.push_back(service->GetMurmelStatusViaSAAService());
  };

  // A single answer is enough for both changes below: becoming ready asks for the mode, while
  // becoming not ready asks nothing and keeps "streamer".
  murmel->Enqueue("/v1/status", {.status = 200, .body = R"({"isOnboardingDone":true,"mode":"streamer"})"});
  view->BecomeReady(true);
  view->BecomeReady(false);
  const std::vector<Call> told = {{kPid280, "murmel-status", {true, "streamer"}},
                                  {kPid281, "murmel-status", {true, "streamer"}},
                                  {kPid280, "murmel-status", {false, "streamer"}},
                                  {kPid281, "murmel-status", {false, "streamer"}}};
  EXPECT_EQ(handler->calls, told);
  ASSERT_EQ(readInside.size(), 4u);
  // Entries 1 and 3 are the second device's reads in the ready and the not-ready round.
  EXPECT_TRUE(readInside[1].isMurmelReady);
  EXPECT_EQ(readInside[1].murmelMode, "streamer");
  EXPECT_FALSE(readInside[3].isMurmelReady);

  // The same mode again: nothing; another mode: told, readiness unchanged.
  handler->calls.clear();
  events->Deliver("EVENT_MURMEL_STATUS", {{"mode", "streamer"}, {"isOnboardingDone", false}});
  EXPECT_TRUE(handler->calls.empty());
  // Only the mode is given; the readiness sent along is the stored false, not something taken from
  // the event.
  events->Deliver("EVENT_MURMEL_STATUS", {{"mode", "classic"}});
  EXPECT_EQ(handler->calls, (std::vector<Call>{{kPid280, "murmel-status", {false, "classic"}},
                                               {kPid281, "murmel-status", {false, "classic"}}}));

  // Becoming ready again asks for the mode first; a failed request keeps the flag.
  handler->calls.clear();
  // The HTTP status is fine but the body is cut off, so the failure comes from parsing.
  murmel->Enqueue("/v1/status", {.status = 200, .body = "[1,"});
  view->BecomeReady(true);
  EXPECT_TRUE(handler->calls.empty());
  EXPECT_FALSE(service->GetMurmelStatusViaSAAService().isMurmelReady);
  EXPECT_TRUE(Logged("Sub App Action V2: There was an error getting murmel status: "));
  // One request for each time Murmel became ready; going away and the two mode events made none.
  EXPECT_EQ(murmel->Requests().size(), 2u);
}

TEST_F(SubAppActions, PowerEventOneRestartsTheDeviceServices) {
  Build();
  ASSERT_TRUE(power->callback);
  // A code other than 1 must not reach the device files.
  power->callback(2);
  EXPECT_TRUE(handler->calls.empty());
  power->callback(1);
  EXPECT_EQ(handler->calls, (std::vector<Call>{{kPid280, "sup-app-action-service-restart", nlohmann::json::array()},
                                               {kPid281, "sup-app-action-service-restart", nlohmann::json::array()}}));

  // A wake with one microphone unplugged (its record keeps no product id) and the other never
  // plugged in: only connected devices are asked, and neither absence is an error.
  handler->calls.clear();
  devices->records[280].Connected = 0;
  devices->records[280].ConnectedProductId = 0;
  devices->records.erase(281);
  power->callback(1);
  EXPECT_TRUE(handler->calls.empty());
  // Plugged in again, 280 is asked at the next wake without a new service, because the records are
  // looked up at each event.
  devices->records[280] = Device(280, "vocane", kPid280);
  power->callback(1);
  EXPECT_EQ(handler->calls, (std::vector<Call>{{kPid280, "sup-app-action-service-restart", nlohmann::json::array()}}));
  // Goes through the messages itself instead of using Logged, so that a failure prints the
  // offending one.
  for (const auto& m : Messages()) EXPECT_EQ(m.find("Error find"), std::string::npos) << m;
}

}  // namespace sub_app_actions_v2_test
}  // namespace core::models::sub_app_actions_v2
