// The profile rows of the main API (shortcut slots, a profile's configs, the default-config
// reports, config deletion and deployment by hand) over the real TLS server with tokens
// enforced, answered by a recording profile service.
#include <gtest/gtest.h>

#include <mutex>

#include "tova/publicapi/routes/tests/hub_services.h"

namespace tova_publicapi_routes_loadouts_test {

namespace papi = ::tova::publicapi;

class RecordingLoadouts final : public papi::loadoutsService {
 public:
  base::Result<std::vector<::loadouts::ShortcutMapping>> GetShortcutMappings() override {
    Note("GetShortcutMappings");
    if (fail) return base::Fail("store down");
    return std::vector<::loadouts::ShortcutMapping>{{1, "a"}, {2, ""}};
  }
  base::Status RemoveShortcutMapping(int64_t index) override { return Result("RemoveShortcutMapping " + std::to_string(index)); }
  base::Status UpdateShortcutMapping(int64_t index, const std::string& id) override {
    return Result("UpdateShortcutMapping " + std::to_string(index) + " " + id);
  }
  base::Status SetConfigsForLoadout(const std::string& id, const std::vector<::loadouts::LoadoutsConfig>& c) override {
    return Result("SetConfigsForLoadout " + id + " " + *base::JsonMarshal(c));
  }
  base::Result<bool> AddConfigToActiveLoadout(const ::loadouts::LoadoutsConfig& c, bool overwrite) override {
    Note(std::string("AddConfigToActiveLoadout ") + (overwrite ? "true " : "false ") + *base::JsonMarshal(c));
    if (fail) return base::Fail("store down");
    return overwrite;
  }
  void RemoveDefaultConfig(const std::string& type, const std::string& metadata) override {
    Note("RemoveDefaultConfig " + type + " " + metadata);
  }
  void RemoveDefaultConfigsOfType(const std::string& type) override { Note("RemoveDefaultConfigsOfType " + type); }
  base::Status DeleteConfigFromAllLoadouts(const ::loadouts::LoadoutsConfig& c) override {
    return Result("DeleteConfigFromAllLoadouts " + *base::JsonMarshal(c));
  }
  base::Status ManualDeployLoadout(const std::string& id) override { return Result("ManualDeployLoadout " + id); }

  std::vector<std::string> Take() {
    std::lock_guard lock(mu);
    return std::exchange(calls, {});
  }
  bool fail = false;

 private:
  void Note(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
  }
  base::Status Result(std::string call) {
    Note(std::move(call));
    if (fail) return base::Fail("store down");
    return {};
  }
  std::mutex mu;
  std::vector<std::string> calls;
};

class MainApiLoadouts : public papi::testing::HubServices {
 protected:
  void AddHandlers(papi::PublicAPI& api) override {
    api.Loadouts = std::make_shared<papi::LoadoutsHandler>(papi::LoadoutsHandler{service_});
  }
  std::shared_ptr<RecordingLoadouts> service_ = std::make_shared<RecordingLoadouts>();
};

TEST_F(MainApiLoadouts, EachRowMakesItsCallAndAnswersByTheCommonRule) {
  const std::string config = R"({"config_type":"glim","config_metadata":"","config_id":"c1"})";
  struct Case {
    std::string method, path, body;
    bool fail;
    int status;
    std::string answer;  // JSON
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"GET", "/loadouts/shortcuts", "", false, 200,
       R"({"shortcuts":[{"shortcut_index":1,"loadout_id":"a"},{"shortcut_index":2,"loadout_id":""}]})",
       {"GetShortcutMappings"}},
      {"GET", "/loadouts/shortcuts", "", true, 500, R"({"error":"store down"})", {"GetShortcutMappings"}},
      {"DELETE", "/loadouts/shortcuts/3", "", false, 200, "{}", {"RemoveShortcutMapping 3"}},
      {"DELETE", "/loadouts/shortcuts/x", "", false, 500, R"({"error":"strconv.Atoi: parsing \"x\": invalid syntax"})", {}},
      {"PUT", "/loadouts/shortcuts/2/p1", "", false, 200, "{}", {"UpdateShortcutMapping 2 p1"}},
      {"PUT", "/loadouts/shortcuts/x/p1", "", false, 500, R"({"error":"strconv.Atoi: parsing \"x\": invalid syntax"})", {}},
      {"PUT", "/loadouts/shortcuts/9/p1", "", true, 500, R"({"error":"store down"})", {"UpdateShortcutMapping 9 p1"}},
      {"PUT", "/loadouts/p1/configs", R"({"configs":[)" + config + "]}", false, 200, "{}",
       {"SetConfigsForLoadout p1 [" + config + "]"}},
      {"POST", "/v1/loadouts/defaultConfig/add", config, false, 200, R"({"updated":false})",
       {"AddConfigToActiveLoadout false " + config}},
      {"POST", "/v1/loadouts/defaultConfig/addOrUpdate", config, false, 200, R"({"updated":true})",
       {"AddConfigToActiveLoadout true " + config}},
      {"POST", "/v1/loadouts/defaultConfig/add", config, true, 500, R"({"error":"store down"})",
       {"AddConfigToActiveLoadout false " + config}},
      {"DELETE", "/v1/loadouts/defaultConfig/drevon/12", "", true, 200, "{}", {"RemoveDefaultConfig drevon 12"}},
      {"DELETE", "/v1/loadouts/defaultConfig/anything", "", true, 200, "{}", {"RemoveDefaultConfigsOfType anything"}},
      {"POST", "/v1/loadouts/deleteConfig", config, false, 200, "{}", {"DeleteConfigFromAllLoadouts " + config}},
      {"POST", "/v1/loadouts/p2/deploy", "", false, 200, "{}", {"ManualDeployLoadout p2"}},
      {"POST", "/v1/loadouts/p2/deploy", "", true, 500, R"({"error":"store down"})", {"ManualDeployLoadout p2"}},
  };
  for (const Case& c : cases) {
    service_->fail = c.fail;
    auto res = Send(c.method, c.path, c.body);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.path << ": " << res.body;
    EXPECT_EQ(Json(res), nlohmann::json::parse(c.answer)) << c.method << " " << c.path;
    EXPECT_EQ(service_->Take(), c.calls) << c.method << " " << c.path;
  }
  // The token is required on these rows as on every other.
  EXPECT_EQ(Send("POST", "/v1/loadouts/defaultConfig/add", config, "bad-token").status, 401);
  EXPECT_TRUE(service_->Take().empty());
}

}  // namespace tova_publicapi_routes_loadouts_test
