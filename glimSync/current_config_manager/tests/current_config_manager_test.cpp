// The current configuration manager over a real store, with recording renderers, menu, UI
// distributor and hub: every source of a switch against what the store, the renderers, the UI and
// the hub see afterwards, and concurrent switches against what the devices are left showing.
#include "glimSync/current_config_manager/current_config_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "glimSync/db/configs/configs.h"
#include "glimSync/db/tests/temp_db.h"
#include "lib/base/log.h"
#include "shared/eventing/testing/recording_event_manager.h"

namespace current_config_manager_test {

namespace ccm = glimSync::current_config_manager;
namespace cfg = glim::types::configuration_types;
using namespace std::chrono_literals;

// The shipped visible configuration: current and last deployed by hand in a fresh store.
constexpr const char* kShipped = "c4a1f9d2-3e57-4b8a-9f60-2d18e7b5a301";

// Serves as both the device and the preview renderer. A render with `fail` set records nothing and
// leaves `shown` alone, so the lists hold successful renders only.
struct Renderer final : ccm::deradorRenderingService {
  std::mutex mu;
  std::vector<std::string> rendered;
  std::optional<std::string> fail;
  std::string slowId;  // rendering this one takes a while
  std::string shown;   // what the devices show: the last render to finish
  base::Status RenderConfiguration(const cfg::GlimSyncConfiguration& config) override {
    // The sleep comes before the mutex is taken. Sleeping under it would make this recorder line
    // up the renders by itself and hide a missing lock in the manager.
    if (config.Id == slowId) std::this_thread::sleep_for(30ms);
    std::lock_guard lock(mu);
    if (fail) return base::Fail(*fail);
    rendered.push_back(config.Id);
    shown = config.Id;
    return {};
  }
};

// Keeps the manager's click handler so that a test can call it as the menu would. The counter is
// atomic because the manager refreshes the menu after releasing its lock, when two switching
// threads may overlap.
struct Menu final : ccm::taskbarMenuService {
  std::function<void(const std::string&)> click;
  std::atomic<int> updates{0};
  void SetConfigClickCallback(std::function<void(const std::string&)> fn) override { click = std::move(fn); }
  void Update() override { ++updates; }
};

struct Distributor final : ccm::frontendDistributor {
  std::mutex mu;
  std::vector<std::string> events;  // "event data"
  void BroadcastToFrontend(std::string_view event, const base::JsonAny& payload) override {
    std::lock_guard lock(mu);
    // The payload is recorded in its JSON form, so an id shows up in quotes: the event name, a
    // space, then "a" with its quotation marks.
    events.push_back(std::string(event) + " " + payload.Encoded().value());
  }
};

struct Hub final : ccm::ipcService {
  std::mutex mu;
  std::vector<std::string> added;
  std::optional<std::string> fail;
  base::Result<bool> AddOrUpdateGlimConfigToActiveLoadout(const std::string& id) override {
    std::lock_guard lock(mu);
    // Recorded before the failure is checked, so a refused call still appears in `added` and a
    // test can tell it from a call that was never made.
    added.push_back(id);
    if (fail) return base::Fail(*fail);
    return true;
  }
};

class CurrentConfigManagerTest : public ::testing::Test {
 public:
  // GoogleTest builds a new fixture for each test, so each starts with its own store and
  // recorders. The event handlers are registered here too, and the tests then drive them through
  // the two event managers.
  void SetUp() override {
    // Two more visible configurations and a deleted one, copies of the shipped one.
    for (auto [id, name, deleted] : {std::tuple{"a", "Alpha", 0}, {"b", "Beta", 0}, {"x", "Gone", 1}}) {
      // Copying schema and config_json from the shipped row gives the new rows the same content
      // without spelling it out. All three start without marks, and only "x" has is_deleted set to
      // 1.
      db.Exec(std::string("INSERT INTO configs (id, is_current, is_deleted, is_hidden_immutable, is_last_manually_deployed, "
                          "is_per_device, name, schema, config_json) SELECT '") +
              id + "', 0, " + std::to_string(deleted) + ", 0, 0, 0, '" + name + "', schema, config_json FROM configs WHERE id = '" +
              kShipped + "'");
    }
    configs = std::make_shared<glimSync::db::configs::service>(db.db());
    errors = std::make_shared<base::RecordingLogWriter>();
    // Only the error level reaches this recorder, so the manager's debug lines do not disturb the
    // counts of logged errors.
    base::DefaultLogger().AddFilter("ccm-errors", base::LogLevels::Of({base::LogLevel::kError}), errors);
    ccm::Collaborators c;
    c.configDbService = configs;
    c.deradorRendering = renderer;
    c.previewRendering = preview;
    c.taskbarMenuService = menu;
    c.frontendDistributor = distributor;
    c.drevonEventManager = core;
    c.tovaEventManager = hubEvents;
    c.ipcService = hub;
    manager = ccm::service::NewService(c);
    manager->RegisterLoadoutsAutoDeployEvents();
  }
  // The default logger outlives the fixture, so the filter has to be taken off or it would stay in
  // place for later tests.
  void TearDown() override { base::DefaultLogger().RemoveFilter("ccm-errors"); }

  // Moves the marks by hand (set-up): `current` current, `manual` last deployed by hand.
  void Store(const std::string& current, const std::string& manual) {
    // Each comparison yields 1 or 0 for every row, so one statement sets the new marks and clears
    // the old ones. Store("a", "b") leaves is_current on "a" alone and the manual mark on "b"
    // alone.
    db.Exec("UPDATE configs SET is_current = (id = '" + current + "'), is_last_manually_deployed = (id = '" + manual + "')");
  }
  std::string Current() { return configs->GetCurrentConfigId().value(); }
  std::string Manual() { return configs->GetLastManuallyDeployedConfigId().value(); }
  std::vector<std::string> Errors() {
    // Flushed first so that lines still waiting in the logger are part of the result.
    base::DefaultLogger().Flush();
    return errors->Messages();
  }

  glimSync::db::testing::TempDatabase db;
  std::shared_ptr<glimSync::db::configs::service> configs;
  std::shared_ptr<Renderer> renderer = std::make_shared<Renderer>();
  std::shared_ptr<Renderer> preview = std::make_shared<Renderer>();
  std::shared_ptr<Menu> menu = std::make_shared<Menu>();
  std::shared_ptr<Distributor> distributor = std::make_shared<Distributor>();
  std::shared_ptr<Hub> hub = std::make_shared<Hub>();
  std::shared_ptr<eventing::testing::RecordingEventManager> core = std::make_shared<eventing::testing::RecordingEventManager>();
  std::shared_ptr<eventing::testing::RecordingEventManager> hubEvents =
      std::make_shared<eventing::testing::RecordingEventManager>();
  std::shared_ptr<base::RecordingLogWriter> errors;
  std::shared_ptr<ccm::service> manager;
};

// The foreground flag is set in every message. With `change` false the message is therefore a pure
// application change, which must switch nothing.
nlohmann::json Loadout(int version, bool change, nlohmann::json configs) {
  return {{"version", version}, {"hasLoadoutChange", change}, {"hasForegroundAppChange", true}, {"configs", std::move(configs)}};
}

nlohmann::json Entry(const std::string& type, const std::string& id) {
  return {{"config_type", type}, {"config_metadata", ""}, {"config_id", id}};
}

TEST_F(CurrentConfigManagerTest, EverySourceSwitchesThroughOnePath) {
  // One row of the table: the marks before, the action, and what each collaborator must have seen
  // afterwards. `renders` also fixes the expected UI events and the number of menu refreshes,
  // since a completed switch causes one of each.
  struct Case {
    std::string name;
    std::string current, manual;  // stored before
    std::function<std::optional<std::string>(CurrentConfigManagerTest&)> act;  // the API's error, if any
    std::string wantCurrent, wantManual;
    std::vector<std::string> renders;  // the same for both renderers
    std::vector<std::string> hubCalls;
    std::optional<std::string> apiError;
    std::string logged;  // the start of an error line, when one is expected
  };
  // Each helper returns an action that captures its argument by value, because the action runs
  // later in the loop, long after the helper has returned.
  auto api = [](std::string id) {
    return [id](CurrentConfigManagerTest& t) -> std::optional<std::string> {
      auto r = t.manager->SetCurrentConfigById(id);
      if (!r) return r.error().Text();
      // The returned configuration is checked even when nothing was switched, since asking for the
      // current one must hand that one back.
      EXPECT_EQ(r->Id, id);
      return std::nullopt;
    };
  };
  auto click = [](std::string id) {
    // A click has no way to return an error, so these actions give nullopt and a failure has to
    // show in `logged` instead. The socket actions below work the same way.
    return [id](CurrentConfigManagerTest& t) -> std::optional<std::string> {
      t.menu->click(id);
      return std::nullopt;
    };
  };
  auto manualDeploy = [](nlohmann::json data) {
    return [data](CurrentConfigManagerTest& t) -> std::optional<std::string> {
      EXPECT_TRUE(t.core->Deliver("EVENT_GLIMSYNC_REQUEST_CONFIG_MANUALDEPLOY", data));
      return std::nullopt;
    };
  };
  auto profile = [](nlohmann::json data) {
    return [data](CurrentConfigManagerTest& t) -> std::optional<std::string> {
      EXPECT_TRUE(t.hubEvents->Deliver("EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE", data));
      return std::nullopt;
    };
  };
  const std::string S = kShipped;
  // The hub rows expect no hub calls even when they switch, and the manual mark stays put: from S,
  // a profile naming "a" gives current "a" and manual S. With "b" current and "a" manual, an empty
  // glim id leads back to "a".
  const std::vector<Case> cases = {
      {"API: another configuration", S, S, api("a"), "a", "a", {"a"}, {"a"}, std::nullopt, ""},
      {"API: the current one does nothing", S, S, api(S), S, S, {}, {}, std::nullopt, ""},
      {"API: current by auto-deployment stays unmarked", "a", S, api("a"), "a", S, {}, {}, std::nullopt, ""},
      {"API: a deleted one is refused", S, S, api("x"), S, S, {}, {}, "Could not set current config to ID x: No rows updated", ""},
      {"API: the hidden default is refused", S, S, api("7df32987-bafc-42a4-b0b7-3a47f3155636"), S, S, {}, {},
       "Could not set current config to ID 7df32987-bafc-42a4-b0b7-3a47f3155636: No rows updated", ""},
      {"menu click", S, S, click("b"), "b", "b", {"b"}, {"b"}, std::nullopt, ""},
      {"menu click on a deleted one", S, S, click("x"), S, S, {}, {}, std::nullopt, "Cannot set config x as current"},
      {"core: manual deploy", S, S, manualDeploy({{"id", "a"}}), "a", "a", {"a"}, {"a"}, std::nullopt, ""},
      {"core: an empty id", S, S, manualDeploy({{"id", ""}}), S, S, {}, {}, std::nullopt, ""},
      {"core: a deleted id", S, S, manualDeploy({{"id", "x"}}), S, S, {}, {}, std::nullopt,
       "Cannot manually deploy config x because of error: Could not set current config to ID x: No rows updated"},
      {"core: undecodable data", S, S, manualDeploy("a"), S, S, {}, {}, std::nullopt,
       "Cannot handle manual config deployment request because data could not be converted into the correct format: \"a\"\n"},
      {"hub: the profile's first glim entry", S, S,
       profile(Loadout(1, true, {Entry("drevon", "b"), Entry("glim", "a"), Entry("glim", "b")})), "a", S, {"a"}, {}, std::nullopt,
       ""},
      {"hub: no glim entry goes back to the last manual one", "a", S, profile(Loadout(1, true, {Entry("drevon", "b")})), S, S,
       {S}, {}, std::nullopt, ""},
      {"hub: an empty glim id goes back too", "b", "a", profile(Loadout(1, true, {Entry("glim", "")})), "a", "a", {"a"}, {},
       std::nullopt, ""},
      {"hub: no configs at all", "a", S, profile(Loadout(1, true, nlohmann::json::array())), S, S, {S}, {}, std::nullopt, ""},
      {"hub: version 2", S, S, profile(Loadout(2, true, {Entry("glim", "a")})), S, S, {}, {}, std::nullopt,
       "Unsupported app change data version 2"},
      {"hub: no loadout change", S, S, profile(Loadout(1, false, {Entry("glim", "a")})), S, S, {}, {}, std::nullopt, ""},
      {"hub: a deleted id", S, S, profile(Loadout(1, true, {Entry("glim", "x")})), S, S, {}, {}, std::nullopt,
       "Cannot autodeploy config x because of error"},
      {"hub: undecodable data", S, S, profile(nlohmann::json::array()), S, S, {}, {}, std::nullopt, "Failed converting loadouts data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one store, so the marks are set anew and the recorders emptied before each
    // action; otherwise a row would depend on the one before it.
    Store(c.current, c.manual);
    renderer->rendered.clear();
    preview->rendered.clear();
    distributor->events.clear();
    hub->added.clear();
    // The refresh counter and the error list are not reset between rows, so their values are noted
    // here and only the growth is compared.
    const int updatesBefore = menu->updates;
    const size_t errorsBefore = Errors().size();

    EXPECT_EQ(c.act(*this), c.apiError);
    EXPECT_EQ(Current(), c.wantCurrent);
    EXPECT_EQ(Manual(), c.wantManual);
    EXPECT_EQ(renderer->rendered, c.renders);
    EXPECT_EQ(preview->rendered, c.renders);
    std::vector<std::string> ui;
    // Builds the expected UI lines from the renders: for {"a"} one event carrying "a" in quotes,
    // for an empty list no event at all.
    for (const auto& id : c.renders) ui.push_back("EVENT_GLIMSYNC_CURRENT_CONFIG_CHANGED \"" + id + "\"");
    EXPECT_EQ(distributor->events, ui);
    EXPECT_EQ(menu->updates - updatesBefore, static_cast<int>(c.renders.size()));
    EXPECT_EQ(hub->added, c.hubCalls);
    auto lines = Errors();
    if (c.logged.empty()) {
      // A row without an expected message also proves that the action logged no error, as with the
      // empty manual-deploy id, which is dropped quietly.
      EXPECT_EQ(lines.size(), errorsBefore);
    } else {
      // An ASSERT, not an EXPECT: it stops the test before back() could be called on an empty
      // list.
      ASSERT_EQ(lines.size(), errorsBefore + 1);
      // Only the start is compared, so a row may leave out the end of the message, such as the
      // store's own error text.
      EXPECT_EQ(lines.back().substr(0, c.logged.size()), c.logged);
    }
  }
}

TEST_F(CurrentConfigManagerTest, LaterFailuresKeepTheSwitchThatRan) {
  // The hub refusing the profile update: the API gets the error, the switch stays shown.
  hub->fail = "hub is down";
  auto r = manager->SetCurrentConfigById("a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "hub is down");
  EXPECT_EQ(Current(), "a");
  EXPECT_EQ(Manual(), "a");
  EXPECT_EQ(renderer->rendered, std::vector<std::string>{"a"});
  // The event is there although the call failed, because the UI is told before the hub is asked.
  EXPECT_EQ(distributor->events.size(), 1u);

  // A renderer failing: the store keeps the new current one; the preview, the UI and the hub
  // hear nothing.
  hub->fail.reset();
  // The refused call for "a" was recorded as well, so the list is emptied to make the last check
  // speak only of "b".
  hub->added.clear();
  renderer->fail = "renderer is down";
  r = manager->SetCurrentConfigById("b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "renderer is down");
  EXPECT_EQ(Current(), "b");
  // Still only the "a" of the first switch: the device renderer comes first and its error ends the
  // switch before the preview is reached.
  EXPECT_EQ(preview->rendered, std::vector<std::string>{"a"});
  EXPECT_EQ(distributor->events.size(), 1u);
  EXPECT_TRUE(hub->added.empty());
}

TEST_F(CurrentConfigManagerTest, ConcurrentSwitchesLeaveTheDevicesShowingTheStoredCurrentConfiguration) {
  // "a" renders slowly: without one lock over store and render, a switch to "b" that starts
  // later would be stored last but drawn first, and "a" would stay on the devices.
  renderer->slowId = "a";
  // The outcome hangs on thread timing, so several rounds give a wrong order more chances to show.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // Starting from the shipped configuration makes both calls real switches whichever gets the
    // lock first; neither can take the early exit for the current one.
    Store(kShipped, kShipped);
    std::thread first([&] { (void)manager->SetCurrentConfigById("a"); });
    // Gives the first thread time to store "a" and enter its 30 ms render, so that the second call
    // arrives in the middle of it.
    std::this_thread::sleep_for(5ms);
    std::thread second([&] { (void)manager->SetCurrentConfigById("b"); });
    first.join();
    second.join();
    std::lock_guard lock(renderer->mu);
    // Compares with the stored mark and not with "b", since either order of the two threads is
    // valid as long as the store and the devices agree.
    EXPECT_EQ(renderer->shown, Current());
  }
}

}  // namespace current_config_manager_test
