// The configuration operations over fake tables, zone store and adapter: what each read answers,
// how a failing service fails it, and that edits without their services change nothing.
#include "glimSync/publicapi/config_handler/config_handler.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <thread>

namespace glimSync::publicapi::config_handler {
namespace config_handler_test {

// Sets only the identity and the current mark; the layers and the idle time keep their defaults
// until a test changes them.
cfg::GlimSyncConfiguration Config(const std::string& id, const std::string& name, bool current) {
  cfg::GlimSyncConfiguration c;
  c.Id = id;
  c.Name = name;
  c.IsCurrent = current;
  return c;
}

// One object plays all three services, so a test passes the same pointer three times. The reads
// copy from `configs` at call time, so a change made to it by a test or by the editing fakes shows
// in the next read.
struct FakeServices final : AllDevicesCache, ConfigDbService, ConfigAdapter {
  // The order matters: tests use `configs[1]` as the current one, and "a", being first, is what
  // the fake offers as next when "c" is deleted.
  std::vector<cfg::GlimSyncConfiguration> configs = {Config("a", "Alpha", false), Config("c", "Current", true)};
  std::vector<std::string> zones = {"z1", "z2"};
  // Unset means success. The first two hold the error text to return; `failAdapterFor` holds the
  // id of the configuration whose view fails.
  std::optional<std::string> failZones, failTables, failAdapterFor;
  std::vector<std::string> asked;  // "id hidden deleted" of every GetConfigById

  base::Result<std::vector<GlimSyncZoneUniqueIdentifier>> GetAllZoneIds() override {
    if (failZones) return base::Fail(*failZones);
    return zones;
  }
  base::Result<std::vector<cfg::GlimSyncConfiguration>> GetActiveConfigs() override {
    if (failTables) return base::Fail(*failTables);
    return configs;
  }
  base::Result<cfg::GlimSyncConfiguration> GetConfigById(const std::string& id, bool hidden, bool deleted) override {
    // `std::to_string` prints a bool as 0 or 1, so a lookup of "a" with both flags false is
    // recorded as "a 0 0". The flags are recorded but do not filter the search.
    asked.push_back(id + " " + std::to_string(hidden) + " " + std::to_string(deleted));
    for (const auto& c : configs) {
      if (c.Id == id) return c;
    }
    return base::Fail("No config exists with ID " + id);
  }
  base::Result<cfg::GlimSyncConfiguration> GetCurrentConfig() override {
    if (failTables) return base::Fail(*failTables);
    for (const auto& c : configs) {
      if (c.IsCurrent) return c;
    }
    return base::Fail("No config is marked current");
  }
  base::Result<std::string> GetCurrentConfigId() override {
    // Built on the read above, so failing tables or a missing mark fail both calls with the same
    // text.
    auto c = GetCurrentConfig();
    if (!c) return base::Fail(c.error());
    return c->Id;
  }
  base::Result<cfg::GlimSyncConfiguration> GetDefaultConfigData() override { return Config("default", "Default", false); }
  base::Result<std::string> GetNextConfigIdThatIsNotThisId(const std::string& id) override {
    // Takes the first other entry in list order: asked about "c" it answers "a".
    for (const auto& c : configs)
      if (c.Id != id) return c.Id;
    return base::Fail("sql: no rows in result set");
  }
  // The view names the configuration and lists the zones it was given.
  std::pair<cfg::ConfigurationDataForFrontend, base::Status> GetFrontendConfigDataFromConfig(
      const cfg::GlimSyncConfiguration& config, std::span<const GlimSyncZoneUniqueIdentifier> zoneIds) override {
    cfg::ConfigurationDataForFrontend view;
    view.Id = config.Id;
    view.Name = config.Name;
    view.IsCurrent = config.IsCurrent;
    // Only the keys matter here: `Views` reads them back to show which zones the handler passed.
    for (const auto& z : zoneIds) view.Zones[z] = {};
    // The filled view goes back beside the error, so the handler has to look at the status and not
    // at the data.
    if (failAdapterFor == config.Id) return {view, base::Fail("zone z2 has no device")};
    return {view, {}};
  }
};

struct Answer {
  int status;
  std::string body;  // the result's JSON, or the error's text
};

// An error takes precedence over a result. A success without a result becomes an empty string,
// which is what a successful delete is compared with.
Answer Of(const HandlerResult& r) {
  if (r.err) return {r.status, r.err->Text()};
  return {r.status, r.result.HasValue() ? *r.result.Encoded() : ""};
}

// The identity of each view in the answer: "id name current zones".
std::vector<std::string> Views(const std::string& body) {
  auto json = nlohmann::json::parse(body);
  // A single view is wrapped in an array so that the list and the single reads go through the same
  // loop.
  if (!json.is_array()) json = nlohmann::json::array({json});
  std::vector<std::string> out;
  for (const auto& v : json) {
    std::string zones;
    // nlohmann's default object keeps its keys sorted, so zones z1 and z2 give "z1z2" whatever
    // order they were added in.
    for (const auto& [key, _] : v["zones"].items()) zones += key;
    out.push_back(v["id"].get<std::string>() + " " + v["name"].get<std::string>() + " " +
                  (v["is_current"].get<bool>() ? "current" : "-") + " " + zones);
  }
  return out;
}

// Each case arranges one situation on fresh fakes, makes one read and compares either the views or
// the error text.
TEST(ConfigHandler, ReadsAnswerTheViewOverEveryZoneAndFailWithTheServicesMessage) {
  struct Case {
    std::string name;
    std::function<void(FakeServices&)> arrange;
    std::function<HandlerResult(configHandler&)> call;
    int status;
    std::vector<std::string> views;  // when 200
    std::string error;               // otherwise
  };
  auto active = [](configHandler& h) { return h.GetActiveConfigs(); };
  auto current = [](configHandler& h) { return h.GetCurrentConfig(); };
  auto byId = [](const std::string& id) {
    // `id` is captured by copy: the returned lambda runs after `byId` has returned, when a
    // reference to its parameter would dangle.
    return [id](configHandler& h) { return h.GetConfigById({{"configId", id}}); };
  };
  const std::vector<Case> cases = {
      {"the active list, in the tables' order", [](FakeServices&) {}, active, 200,
       {"a Alpha - z1z2", "c Current current z1z2"}, ""},
      {"no configurations", [](FakeServices& f) { f.configs.clear(); }, active, 200, {}, ""},
      {"one failing view fails the whole list", [](FakeServices& f) { f.failAdapterFor = "c"; }, active, 500, {},
       "zone z2 has no device"},
      {"the list's tables failing", [](FakeServices& f) { f.failTables = "database is locked"; }, active, 500, {},
       "database is locked"},
      {"the current one", [](FakeServices&) {}, current, 200, {"c Current current z1z2"}, ""},
      {"none current", [](FakeServices& f) { f.configs[1].IsCurrent = false; }, current, 500, {},
       "No config is marked current"},
      {"the zone store failing", [](FakeServices& f) { f.failZones = "disk I/O error"; }, current, 500, {}, "disk I/O error"},
      {"one by id", [](FakeServices&) {}, byId("a"), 200, {"a Alpha - z1z2"}, ""},
      {"an unknown id", [](FakeServices&) {}, byId("nope"), 500, {}, "No config exists with ID nope"},
      {"a failing view", [](FakeServices& f) { f.failAdapterFor = "a"; }, byId("a"), 500, {}, "zone z2 has no device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto services = std::make_shared<FakeServices>();
    c.arrange(*services);
    // The editing services are left out, which also shows that the reads work without them.
    configHandler handler(services, services, services);
    Answer got = Of(c.call(handler));
    // Must be an ASSERT: after an unexpected 500 the body is plain error text, and parsing it as
    // JSON would throw.
    ASSERT_EQ(got.status, c.status) << got.body;
    // No expected views in a 200 case means the body must be exactly an empty JSON array, not
    // null.
    if (c.status == 200 && c.views.empty()) {
      EXPECT_EQ(got.body, "[]");
    } else if (c.status == 200) {
      EXPECT_EQ(Views(got.body), c.views) << got.body;
    } else {
      EXPECT_EQ(got.body, c.error);
    }
  }
}

// The fake would find the row whatever the flags say, so the test checks the flags the handler
// sent, not the answer.
TEST(ConfigHandler, ByIdNeverFindsHiddenOrDeletedRows) {
  auto services = std::make_shared<FakeServices>();
  configHandler handler(services, services, services);
  (void)handler.GetConfigById({{"configId", "a"}});
  // Comparing the whole list also proves that the store was asked just once.
  EXPECT_EQ(services->asked, std::vector<std::string>{"a 0 0"});
}

TEST(ConfigHandler, EditsWithoutTheirServicesAnswer500AndTouchNothing) {
  auto services = std::make_shared<FakeServices>();
  configHandler handler(services, services, services);
  ConfigurationUpdatePayload update;
  cfg::ConfigurationMetadataUpdateData metadata;
  NewConfigurationPayload created{.Name = "New"};
  SetIdleTimePayload idle{.IdleTimeMs = 0};
  const UrlVars vars = {{"configId", "a"}, {"mode", "base"}};
  // The calls run while this list is built, in the order written. With every service absent, the
  // expected text also fixes which check comes first: creating, duplicating and deleting name the
  // manager, not the mutator.
  const std::vector<std::pair<HandlerResult, std::string>> answers = {
      {handler.ApplyConfigUpdate(vars, update), "the configuration mutator is not available"},
      {handler.SetIdleTimeout(idle), "the configuration mutator is not available"},
      {handler.CreateNewConfig(created), "the current configuration manager is not available"},
      {handler.DuplicateConfig(vars, created), "the current configuration manager is not available"},
      {handler.DeleteConfig(vars), "the current configuration manager is not available"},
      {handler.ApplyMetadataUpdate(vars, metadata), "the configuration mutator is not available"},
      {handler.SetCurrentConfigById(vars), "the current configuration manager is not available"},
  };
  for (const auto& [answer, error] : answers) {
    EXPECT_EQ(answer.status, 500);
    ASSERT_TRUE(answer.err);
    EXPECT_EQ(answer.err->Text(), error);
  }
  // `asked` records only lookups by id; the read after it shows that the current configuration is
  // still as it was.
  EXPECT_TRUE(services->asked.empty());
  EXPECT_EQ(Views(handler.GetCurrentConfig().result.Encoded().value()), std::vector<std::string>{"c Current current z1z2"});
}

// The edits over fakes that keep one stored copy of each configuration: the mutator changes the
// record and saves it into the fake store; the renderer and the core record what they were told.
struct FakeEditing final : ConfigMutator, IPCNotifier, DeradorRendering, DeradorPreviewRendering {
  // The same object the handler reads from, so a save here is what its next read returns.
  std::shared_ptr<FakeServices> store;
  // Guards `Save` and the lists written by several threads. The store's reads do not take it; in
  // the concurrent test the handler's own lock keeps them apart from the saves.
  std::mutex mu;
  std::vector<std::string> rendered, renamed, previews;
  std::optional<std::string> failRender;
  // Widens the gap between reading the record and saving it, so that edits would overlap if the
  // handler did not lock.
  std::chrono::milliseconds slowEdit{0};

  // Replaces the stored record with the same id and does nothing for an unknown one. Callers that
  // may run at the same time hold `mu`.
  void Save(const cfg::GlimSyncConfiguration& c) {
    for (auto& s : store->configs)
      if (s.Id == c.Id) s = c;
  }
  base::Status ApplyConfigurationUpdateToConfiguration(cfg::GlimSyncConfiguration& config, const cfg::ConfigurationUpdateData& update,
                                                       const cfg::ConfigApplicationMode& mode, const cfg::SelectionInfo&,
                                                       bool overrideSpecific) override {
    // Refused before the record is touched, so a bad mode leaves nothing saved.
    if (mode != "base" && mode != "idle" && mode != "reactive") return base::Fail("Invalid preset application mode");
    // Checks the handler's fixed argument on each accepted edit.
    EXPECT_TRUE(overrideSpecific);
    // Sleeps before taking `mu`, so that the fake itself does not put the edits in line and hide a
    // missing lock in the handler.
    std::this_thread::sleep_for(slowEdit);
    if (update.DefaultColor) config.Data.Base.GlobalConfig.DefaultColor = *update.DefaultColor;
    config.Data.Base.GlobalConfig.DimFactorOnMonitorSleep++;  // counts the edits the record went through
    std::lock_guard lock(mu);
    Save(config);
    return {};
  }
  base::Status ApplyMetadataUpdateToConfiguration(cfg::GlimSyncConfiguration& config,
                                                  const cfg::ConfigurationMetadataUpdateData& update) override {
    // Without a name there is nothing to change: success, and no save.
    if (!update.Name) return {};
    config.Name = *update.Name;
    std::lock_guard lock(mu);
    Save(config);
    return {};
  }
  base::Status UpdateIdleTimeoutInConfiguration(cfg::GlimSyncConfiguration& config, int64_t idleTimeMs) override {
    config.Data.IdleTimeMs = idleTimeMs;
    std::lock_guard lock(mu);
    Save(config);
    return {};
  }
  std::optional<std::string> failCreate, failDelete, failNotice;
  // `deleted` takes entries from two places, the id from the mutator and "told " plus the id from
  // the notice, so a single list shows both steps and their order.
  std::vector<std::string> deleted, created;
  std::pair<cfg::GlimSyncConfiguration, base::Status> CreateConfig(const std::string& name, const cfg::GlimSyncConfiguration& source) override {
    cfg::GlimSyncConfiguration copy = source;
    // The number is the store's size before the copy is added: with two configurations the first
    // copy is "new-2" and the next "new-3".
    copy.Id = "new-" + std::to_string(store->configs.size());
    copy.Name = name;
    copy.IsCurrent = false;
    if (failCreate) return {copy, base::Fail(*failCreate)};
    store->configs.push_back(copy);
    return {copy, {}};
  }
  base::Status DeleteConfig(const std::string& id) override {
    if (failDelete) return base::Fail(*failDelete);
    std::erase_if(store->configs, [&](const cfg::GlimSyncConfiguration& c) { return c.Id == id; });
    deleted.push_back(id);
    return {};
  }
  base::Status SendConfigRenamed(const std::string& id) override {
    std::lock_guard lock(mu);
    renamed.push_back(id);
    return {};
  }
  base::Status SendConfigCreated(const std::string& id) override {
    if (failNotice) return base::Fail(*failNotice);
    created.push_back(id);
    return {};
  }
  base::Status SendConfigDeleted(const std::string& id) override {
    if (failNotice) return base::Fail(*failNotice);
    deleted.push_back("told " + id);
    return {};
  }
  base::Status RenderConfiguration(const cfg::GlimSyncConfiguration& config) override {
    std::lock_guard lock(mu);
    // Fails before recording, so `rendered` lists only the renders that succeeded.
    if (failRender) return base::Fail(*failRender);
    rendered.push_back(config.Id);
    return {};
  }
  void StartPreviewGeneration(const cfg::ConfigPreviewKey& key) override {
    std::lock_guard lock(mu);
    // Joined into one word pair, such as "c idle", so that tests can compare plain strings.
    previews.push_back(key.ConfigId + " " + key.Mode);
  }
};

// Switches by moving the fake store's current mark, as the manager does through the tables.
struct FakeManager final : CurrentConfigManager {
  std::shared_ptr<FakeServices> store;
  std::optional<std::string> fail;
  std::vector<std::string> switched;
  base::Result<cfg::GlimSyncConfiguration> SetCurrentConfigById(const std::string& id) override {
    // Recorded before the failure check, so a test can see that a failed switch was attempted.
    switched.push_back(id);
    if (fail) return base::Fail(*fail);
    std::optional<cfg::GlimSyncConfiguration> now;
    for (auto& c : store->configs) {
      // Sets or clears the mark on each entry in one pass, so ids that differ never leave two
      // configurations current.
      c.IsCurrent = c.Id == id;
      if (c.IsCurrent) now = c;
    }
    if (!now) return base::Fail("Could not set current config to ID " + id + ": No rows updated");
    return *now;
  }
};

struct EditFixture {
  std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>();
  std::shared_ptr<FakeEditing> editing = std::make_shared<FakeEditing>();
  std::shared_ptr<FakeManager> manager = std::make_shared<FakeManager>();
  std::unique_ptr<configHandler> handler;
  // Links both fakes to the store the handler reads, so edits and switches show up in later reads.
  EditFixture() {
    editing->store = services;
    manager->store = services;
    // Filled by position, so the order must follow the fields of `EditingServices`. One fake
    // serves four of them, and the null lock makes the handler create its own.
    EditingServices e{editing, editing, editing, editing, nullptr, manager};
    handler = std::make_unique<configHandler>(services, services, services, e);
  }
};

// Three requests run on one fixture, a good one, a bad mode and a failing renderer, so the later
// counts include what the first one left behind.
TEST(ConfigHandler, ALayerEditChangesTheCurrentConfigurationRendersItAndQueuesItsPreview) {
  EditFixture f;
  ConfigurationUpdatePayload body;
  // Three different channel values, so that a swapped channel would show.
  body.ConfigurationUpdateData.DefaultColor = cfg::Color{9, 8, 7};
  Answer got = Of(f.handler->ApplyConfigUpdate({{"mode", "idle"}}, body));
  ASSERT_EQ(got.status, 200) << got.body;
  auto answered = nlohmann::json::parse(got.body);
  EXPECT_EQ(answered["id"], "c");
  EXPECT_EQ(answered["isCurrent"], true);
  EXPECT_EQ(answered["base"]["globalConfig"]["defaultColor"], nlohmann::json({{"red", 9}, {"green", 8}, {"blue", 7}}));
  // The answer alone could come from the handler's own copy; this checks that the stored record
  // changed too.
  EXPECT_EQ(f.services->configs[1].Data.Base.GlobalConfig.DefaultColor, (cfg::Color{9, 8, 7}));
  EXPECT_EQ(f.editing->rendered, std::vector<std::string>{"c"});
  EXPECT_EQ(f.editing->previews, std::vector<std::string>{"c idle"});

  // A word that is no layer: the mutator's error, nothing rendered or queued.
  got = Of(f.handler->ApplyConfigUpdate({{"mode", "sideways"}}, body));
  EXPECT_EQ(got.status, 500);
  EXPECT_EQ(got.body, "Invalid preset application mode");
  // A renderer that fails answers 500 after the save.
  f.editing->failRender = "renderer is down";
  got = Of(f.handler->ApplyConfigUpdate({{"mode", "base"}}, body));
  EXPECT_EQ(got.status, 500);
  EXPECT_EQ(got.body, "renderer is down");
  // Still one entry each, from the first edit: neither the refused mode nor the failed render
  // added any.
  EXPECT_EQ(f.editing->rendered.size(), 1u);
  EXPECT_EQ(f.editing->previews.size(), 1u);
}

TEST(ConfigHandler, IdleTimeAndRenameEditTheirConfiguration) {
  EditFixture f;
  // Starts away from zero, so that the stored 0 below can only come from the request, and zero is
  // shown to be accepted as a value.
  f.services->configs[1].Data.IdleTimeMs = 5000;
  SetIdleTimePayload idle{.IdleTimeMs = 0};
  Answer got = Of(f.handler->SetIdleTimeout(idle));
  ASSERT_EQ(got.status, 200) << got.body;
  EXPECT_EQ(nlohmann::json::parse(got.body)["idleTimeMs"], 0);
  EXPECT_EQ(f.services->configs[1].Data.IdleTimeMs, 0);
  EXPECT_EQ(f.editing->previews, std::vector<std::string>{"c idle"});

  // An update without a name answers the record unchanged and sends no notice.
  cfg::ConfigurationMetadataUpdateData nothing;
  got = Of(f.handler->ApplyMetadataUpdate({{"configId", "a"}}, nothing));
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(nlohmann::json::parse(got.body)["name"], "Alpha");
  EXPECT_TRUE(f.editing->renamed.empty());
  cfg::ConfigurationMetadataUpdateData name{.Name = "Beta"};
  got = Of(f.handler->ApplyMetadataUpdate({{"configId", "a"}}, name));
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(nlohmann::json::parse(got.body)["name"], "Beta");
  EXPECT_EQ(f.services->configs[0].Name, "Beta");
  EXPECT_EQ(f.editing->renamed, std::vector<std::string>{"a"});
  EXPECT_EQ(f.editing->rendered.size(), 1u);  // the idle edit's only: a rename renders nothing
  got = Of(f.handler->ApplyMetadataUpdate({{"configId", "gone"}}, name));
  EXPECT_EQ(got.status, 500);
  EXPECT_EQ(got.body, "No config exists with ID gone");
}

// Each edit adds one to a counter in the stored record. If two edits both read 0, both would save
// 1 and the final count would fall short of four.
TEST(ConfigHandler, ConcurrentEditsOfTheCurrentConfigurationEachKeepTheirChange) {
  EditFixture f;
  // Long enough for the other threads to arrive while the first edit is still under way.
  f.editing->slowEdit = std::chrono::milliseconds(20);
  constexpr int kEdits = 4;
  std::vector<std::thread> edits;
  for (int i = 0; i < kEdits; ++i) {
    edits.emplace_back([&] {
      ConfigurationUpdatePayload body;
      EXPECT_EQ(f.handler->ApplyConfigUpdate({{"mode", "base"}}, body).status, 200);
    });
  }
  // All threads are joined before the store is read, so the check below needs no lock.
  for (auto& t : edits) t.join();
  // Each edit started from the one saved before it.
  EXPECT_EQ(f.services->configs[1].Data.Base.GlobalConfig.DimFactorOnMonitorSleep, kEdits);
}

// For each case the expected `switched` and `deleted` lists show how far the sequence got before
// it stopped.
TEST(ConfigHandler, DeletingTheCurrentConfigurationSwitchesFirstAndEachFailingStepIsNamed) {
  struct Case {
    std::string name;
    std::string id;
    std::function<void(EditFixture&)> arrange;
    int status;
    std::string error;
    std::vector<std::string> switched, deleted;
  };
  // Deleting "c" switches to "a" first, so `switched` is {"a"}, and then `deleted` gets "c" and
  // "told c". When the notice fails, "a" is still in `deleted` without its "told a", as the
  // deletion is not undone.
  const std::vector<Case> cases = {
      {"a configuration that is not current", "a", [](EditFixture&) {}, 200, "", {}, {"a", "told a"}},
      {"the current one: the next one first", "c", [](EditFixture&) {}, 200, "", {"a"}, {"c", "told c"}},
      {"none current", "c", [](EditFixture& f) { f.services->configs[1].IsCurrent = false; }, 500,
       "Error in GetCurrentConfigId: No config is marked current", {}, {}},
      {"the only one, current", "c", [](EditFixture& f) { f.services->configs.erase(f.services->configs.begin()); }, 500,
       "Error in GetNextConfigIdThatIsNotThisId: sql: no rows in result set", {}, {}},
      {"the switch failing", "c", [](EditFixture& f) { f.manager->fail = "hub is down"; }, 500,
       "Error in SetCurrentConfigById: hub is down", {"a"}, {}},
      {"the mutator failing", "a", [](EditFixture& f) { f.editing->failDelete = "database is locked"; }, 500,
       "Error in DeleteConfig: database is locked", {}, {}},
      {"the core's notice failing", "a", [](EditFixture& f) { f.editing->failNotice = "core is down"; }, 500,
       "Error in SendConfigDeleted: core is down", {}, {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, as a deletion removes the entry from the store.
    EditFixture f;
    c.arrange(f);
    Answer got = Of(f.handler->DeleteConfig({{"configId", c.id}}));
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.body, c.status == 200 ? "" : c.error);  // no result: the answer is {}
    // A failed switch still appears here, while `deleted` stays empty: the handler stops before
    // the mutator is called.
    EXPECT_EQ(f.manager->switched, c.switched);
    EXPECT_EQ(f.editing->deleted, c.deleted);
  }
}

// The same fixture is used throughout, so `switched` grows by one with each configuration that is
// made.
TEST(ConfigHandler, CreatedAndDuplicatedConfigurationsArePreviewedSwitchedToAndAnnounced) {
  EditFixture f;
  NewConfigurationPayload body{.Name = "Fresh"};
  Answer got = Of(f.handler->CreateNewConfig(body));
  ASSERT_EQ(got.status, 200) << got.body;
  auto created = nlohmann::json::parse(got.body);
  // Taken from the answer, so the checks below do not depend on how the fake numbers its copies.
  const std::string id = created["id"];
  EXPECT_EQ(created["name"], "Fresh");
  EXPECT_EQ(created["isCurrent"], false);  // as created, before the switch
  // The exact order of the layers is part of the check, as is one preview for each.
  EXPECT_EQ(f.editing->previews, (std::vector<std::string>{id + " base", id + " idle", id + " reactive"}));
  EXPECT_EQ(f.manager->switched, std::vector<std::string>{id});
  EXPECT_EQ(f.editing->created, std::vector<std::string>{id});

  // A copy of a deleted or unknown configuration is refused before anything is made.
  got = Of(f.handler->DuplicateConfig({{"configId", "gone"}}, body));
  EXPECT_EQ(got.status, 500);
  EXPECT_EQ(got.body, "No config exists with ID gone");
  got = Of(f.handler->DuplicateConfig({{"configId", "a"}}, body));
  ASSERT_EQ(got.status, 200) << got.body;
  // Two, not three: the refused copy of "gone" never reached the switch.
  EXPECT_EQ(f.manager->switched.size(), 2u);
  // The core's notice failing answers 500 after the switch.
  f.editing->failNotice = "core is down";
  got = Of(f.handler->CreateNewConfig(body));
  EXPECT_EQ(got.status, 500);
  EXPECT_EQ(got.body, "core is down");
  // The third switch happened although the answer was 500, so the new configuration stays current
  // when only the notice fails.
  EXPECT_EQ(f.manager->switched.size(), 3u);
}

}  // namespace config_handler_test
}  // namespace glimSync::publicapi::config_handler
