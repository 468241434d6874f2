// The configuration operations over fake tables, zone store and adapter: what each read answers,
// how a failing service fails it, and that edits without their services change nothing.
#include "glimSync/publicapi/config_handler/config_handler.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

namespace glimSync::publicapi::config_handler {
namespace config_handler_test {

cfg::GlimSyncConfiguration Config(const std::string& id, const std::string& name, bool current) {
  cfg::GlimSyncConfiguration c;
  c.Id = id;
  c.Name = name;
  c.IsCurrent = current;
  return c;
}

struct FakeServices final : AllDevicesCache, ConfigDbService, ConfigAdapter {
  std::vector<cfg::GlimSyncConfiguration> configs = {Config("a", "Alpha", false), Config("c", "Current", true)};
  std::vector<std::string> zones = {"z1", "z2"};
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
  // The view names the configuration and lists the zones it was given.
  std::pair<cfg::ConfigurationDataForFrontend, base::Status> GetFrontendConfigDataFromConfig(
      const cfg::GlimSyncConfiguration& config, std::span<const GlimSyncZoneUniqueIdentifier> zoneIds) override {
    cfg::ConfigurationDataForFrontend view;
    view.Id = config.Id;
    view.Name = config.Name;
    view.IsCurrent = config.IsCurrent;
    for (const auto& z : zoneIds) view.Zones[z] = {};
    if (failAdapterFor == config.Id) return {view, base::Fail("zone z2 has no device")};
    return {view, {}};
  }
};

struct Answer {
  int status;
  std::string body;  // the result's JSON, or the error's text
};

Answer Of(const HandlerResult& r) {
  if (r.err) return {r.status, r.err->Text()};
  return {r.status, r.result.HasValue() ? *r.result.Encoded() : ""};
}

// The identity of each view in the answer: "id name current zones".
std::vector<std::string> Views(const std::string& body) {
  auto json = nlohmann::json::parse(body);
  if (!json.is_array()) json = nlohmann::json::array({json});
  std::vector<std::string> out;
  for (const auto& v : json) {
    std::string zones;
    for (const auto& [key, _] : v["zones"].items()) zones += key;
    out.push_back(v["id"].get<std::string>() + " " + v["name"].get<std::string>() + " " +
                  (v["is_current"].get<bool>() ? "current" : "-") + " " + zones);
  }
  return out;
}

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
    configHandler handler(services, services, services);
    Answer got = Of(c.call(handler));
    ASSERT_EQ(got.status, c.status) << got.body;
    if (c.status == 200 && c.views.empty()) {
      EXPECT_EQ(got.body, "[]");
    } else if (c.status == 200) {
      EXPECT_EQ(Views(got.body), c.views) << got.body;
    } else {
      EXPECT_EQ(got.body, c.error);
    }
  }
}

TEST(ConfigHandler, ByIdNeverFindsHiddenOrDeletedRows) {
  auto services = std::make_shared<FakeServices>();
  configHandler handler(services, services, services);
  (void)handler.GetConfigById({{"configId", "a"}});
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
  const std::vector<std::pair<HandlerResult, std::string>> answers = {
      {handler.ApplyConfigUpdate(vars, update), "the configuration mutator is not available"},
      {handler.SetIdleTimeout(idle), "the configuration mutator is not available"},
      {handler.CreateNewConfig(created), "the configuration mutator is not available"},
      {handler.DuplicateConfig(vars, created), "the configuration mutator is not available"},
      {handler.DeleteConfig(vars), "the configuration mutator is not available"},
      {handler.ApplyMetadataUpdate(vars, metadata), "the configuration mutator is not available"},
      {handler.SetCurrentConfigById(vars), "the current configuration manager is not available"},
  };
  for (const auto& [answer, error] : answers) {
    EXPECT_EQ(answer.status, 500);
    ASSERT_TRUE(answer.err);
    EXPECT_EQ(answer.err->Text(), error);
  }
  EXPECT_TRUE(services->asked.empty());
  EXPECT_EQ(Views(handler.GetCurrentConfig().result.Encoded().value()), std::vector<std::string>{"c Current current z1z2"});
}

}  // namespace config_handler_test
}  // namespace glimSync::publicapi::config_handler
