// The profile rows of the main API over the real TLS server with tokens enforced, answered by a
// recording profile service; preset uploads by who sends them.
#include <gtest/gtest.h>

#include <mutex>

#include "tova/device_connection/device_connection.h"
#include "tova/loadouts/loadouts_app_detection/loadouts_app_detection.h"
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
  base::Status ManualDeployLoadout(const std::string& id) override {
    if (id == "new-undeployable") {
      Note("ManualDeployLoadout " + id);
      return base::Fail("deploy failed");
    }
    return Result("ManualDeployLoadout " + id);
  }
  base::Result<std::string> AddNewGameLoadout(const std::string& uid, const std::string& name) override {
    if (auto st = Result("AddNewGameLoadout " + uid + " " + name); !st) return base::Fail(st.error());
    return "new-" + uid;
  }
  base::Result<std::string> AddNewCustomLoadout(const std::string& name, const std::string& binding) override {
    if (auto st = Result("AddNewCustomLoadout " + name + " " + binding); !st) return base::Fail(st.error());
    return "custom-" + binding;
  }
  base::Result<std::optional<::loadouts::Loadout>> GetLoadout(const std::string& id) override {
    if (auto st = Result("GetLoadout " + id); !st) return base::Fail(st.error());
    if (id == "none") return std::optional<::loadouts::Loadout>();
    ::loadouts::Loadout l;
    l.ID = id;
    l.Name = "N";
    return std::optional<::loadouts::Loadout>(l);
  }
  base::Status DeleteLoadout(const std::string& id) override { return Result("DeleteLoadout " + id); }
  base::Result<std::optional<::loadouts::Loadout>> UpdateLoadoutName(const std::string& id,
                                                                     const std::string& name) override {
    Note("UpdateLoadoutName " + id + " " + name);
    if (name == "taken") return base::Fail(base::Errorf("wrapped: %w", NameTaken()));
    if (fail) return base::Fail("store down");
    ::loadouts::Loadout l;
    l.ID = id;
    l.Name = name;
    return std::optional<::loadouts::Loadout>(l);
  }
  const base::Error& NameTaken() const override {
    static const base::Error err("loadout name is taken");
    return err;
  }
  base::Status SetBindingsForLoadout(const std::string& id, const std::vector<::loadouts::Binding>& b) override {
    return Result("SetBindingsForLoadout " + id + " " + *base::JsonMarshal(b));
  }
  base::Status EnableProfiles() override { return Result("EnableProfiles"); }
  base::Status DisableProfiles() override { return Result("DisableProfiles"); }
  base::Result<std::vector<::loadouts::LoadoutWithBindingData>> GetLoadoutsWithBindingData(bool virt) override {
    if (auto st = Result(std::string("GetLoadoutsWithBindingData ") + (virt ? "true" : "false")); !st) {
      return base::Fail(st.error());
    }
    return std::vector<::loadouts::LoadoutWithBindingData>{};
  }
  base::Result<::loadouts::Loadout> GetActiveLoadout() override {
    if (auto st = Result("GetActiveLoadout"); !st) return base::Fail(st.error());
    ::loadouts::Loadout l;
    l.ID = "virtualLoadout";
    return l;
  }
  void CachePresets(const ::loadouts::PresetListV1& list, const std::string& app, const std::string& path,
                    bool skip) override {
    Note("CachePresets " + *base::JsonMarshal(list) + " " + app + " " + path + (skip ? " skip" : ""));
  }
  ::loadouts::PresetListV1 GetCachedPresets() override {
    Note("GetCachedPresets");
    return {1, {}};
  }
  base::Result<::loadouts::LoadoutStatusV1> GetStatusV1() override {
    if (auto st = Result("GetStatusV1"); !st) return base::Fail(st.error());
    return ::loadouts::LoadoutStatusV1{true, false};
  }
  std::vector<::loadouts::LoadoutsDeviceFamily> GetDevicesFamily() override {
    Note("GetDevicesFamily");
    return {{"366", 2, "skellan_model_1"}};
  }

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
    api.Loadouts = std::make_shared<papi::LoadoutsHandler>(papi::LoadoutsHandler{service_, nullptr, true});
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
      {"POST", "/loadouts/withGame", R"({"uid":"1_2","name":"G"})", false, 200, R"({"id":"new-1_2"})",
       {"AddNewGameLoadout 1_2 G"}},
      {"POST", "/loadouts/withGame", R"({"uid":"1_2","name":"G"})", true, 500, R"({"error":"store down"})",
       {"AddNewGameLoadout 1_2 G"}},
      {"POST", "/loadouts/addCustom", R"({"name":"C","binding":"b"})", false, 200, R"({"id":"custom-b"})",
       {"AddNewCustomLoadout C b"}},
      {"POST", "/loadouts/withGame/deploy", R"({"uid":"1_3","name":"G"})", false, 200, R"({"id":"new-1_3"})",
       {"AddNewGameLoadout 1_3 G", "ManualDeployLoadout new-1_3"}},
      // The deployment fails after the creation: no id, and the profile is not taken back.
      {"POST", "/loadouts/withGame/deploy", R"({"uid":"undeployable","name":"G"})", false, 500,
       R"({"error":"deploy failed"})", {"AddNewGameLoadout undeployable G", "ManualDeployLoadout new-undeployable"}},
      {"GET", "/loadouts/p1", "", false, 200,
       R"({"loadout":{"id":"p1","name":"N","creationTime":"0001-01-01T00:00:00Z","lastDeployTime":"0001-01-01T00:00:00Z","lastManualDeployTime":"0001-01-01T00:00:00Z","configs":[],"bindings":[]}})",
       {"GetLoadout p1"}},
      {"DELETE", "/loadouts/p1", "", true, 500, R"({"error":"store down"})", {"DeleteLoadout p1"}},
      {"DELETE", "/loadouts/p1", "", false, 200, "{}", {"DeleteLoadout p1"}},
      {"PUT", "/loadouts/p1", R"({"name":"taken"})", false, 409, R"({"error":"wrapped: loadout name is taken"})",
       {"UpdateLoadoutName p1 taken"}},
      {"PUT", "/loadouts/p1", R"({"name":"x"})", true, 500, R"({"error":"store down"})", {"UpdateLoadoutName p1 x"}},
      {"PUT", "/loadouts/p1/bindings", R"({"bindings":[{"binding_type":"custom","binding_value":"v"}]})", false, 200,
       "{}", {R"(SetBindingsForLoadout p1 [{"binding_type":"custom","binding_value":"v"}])"}},
      {"POST", "/loadouts/profiles/enable", "", true, 500, R"({"error":"store down"})", {"EnableProfiles"}},
      {"POST", "/loadouts/profiles/disable", "", false, 200, "{}", {"DisableProfiles"}},
      // Only the key's presence counts.
      {"GET", "/v1/loadouts?includeVirtualProfile=false", "", false, 200, R"({"loadouts":[]})",
       {"GetLoadoutsWithBindingData true"}},
      {"GET", "/v1/loadouts", "", false, 200, R"({"loadouts":[]})", {"GetLoadoutsWithBindingData false"}},
      {"GET", "/v1/loadouts/active", "", true, 500, R"({"error":"store down"})", {"GetActiveLoadout"}},
      {"GET", "/v1/loadouts/presets", "", false, 200, R"({"presets":{"version":1,"presets":[]}})", {"GetCachedPresets"}},
      {"GET", "/v1/loadouts/status", "", false, 200, R"({"status":{"active":true,"profiles_enabled":false}})",
       {"GetStatusV1"}},
      {"GET", "/v1/loadouts/devicesFamily", "", false, 200,
       R"({"devicesFamily":[{"id":"366","deviceFamily":2,"name":"skellan_model_1"}]})", {"GetDevicesFamily"}},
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

TEST_F(MainApiLoadouts, APresetUploadCountsOnlyFromTheNamedSubApplication) {
  const std::string list = R"({"version":1,"presets":[{"id":"p","name":"n","preset_metadata":"1","preset_type":"drevon","game_ids":["g"]}]})";
  auto upload = [&](int version, const std::string& app, const std::string& path, bool skip) {
    return R"({"version":)" + std::to_string(version) + R"(,"presetList":)" + list + R"(,"appName":")" + app +
           R"(","createFromPresetPath":")" + path + R"(","skipCreateFromPreset":)" + (skip ? "true" : "false") + "}";
  };
  const std::string core = tokens_->GetTokenFor("drevon").value();
  struct Case {
    std::string name, body, token;
    int status;
    std::string answer;
    bool cached;
  };
  const Case cases[] = {
      {"version 2", upload(2, "drevon", "loadouts/presets/:id/create", false), core, 400,
       R"({"error":"unsupported version"})", false},
      {"an empty body", "", core, 400, R"({"error":"unsupported version"})", false},
      {"another client naming the core", upload(1, "drevon", "loadouts/presets/:id/create", false), token_, 403,
       R"({"error":"token not issued to sub app drevon"})", false},
      {"a climbing path", upload(1, "drevon", "loadouts/../admin/:id", false), core, 400,
       R"({"error":"createFromPresetPath \"loadouts/../admin/:id\" has an empty, \".\" or \"..\" segment"})", false},
      {"an absolute path", upload(1, "drevon", "/admin/:id", false), core, 400,
       R"({"error":"createFromPresetPath \"/admin/:id\" is not relative"})", false},
      {"an empty segment", upload(1, "drevon", "a//:id", false), core, 400,
       R"({"error":"createFromPresetPath \"a//:id\" has an empty, \".\" or \"..\" segment"})", false},
      {"the core itself", upload(1, "drevon", "loadouts/presets/:id/create", false), core, 200, "{}", true},
      // Nothing to create: the path is not used.
      {"skipping creation", upload(1, "drevon", "", true), core, 200, "{}", true},
      // The lighting service's bare list: version 1, no name, nothing cached.
      {"a bare list from anyone", R"({"version":1,"presets":[]})", token_, 200, "{}", true},
  };
  for (const Case& c : cases) {
    auto res = Send("PUT", "/v1/loadouts/presets", c.body, c.token);
    EXPECT_EQ(res.status, c.status) << c.name << ": " << res.body;
    EXPECT_EQ(Json(res), nlohmann::json::parse(c.answer)) << c.name;
    auto calls = service_->Take();
    EXPECT_EQ(calls.size(), c.cached ? 1u : 0u) << c.name;
  }
}

// The device rows and the running game, over the real device connection cache, game detection
// and start-up gate.
class Eligibility final : public tova::device_connection::loadoutsService {
 public:
  base::Status SetEligible() override { return Note("SetEligible"); }
  base::Status SetDeviceFamilyEligible(const std::string& id) override { return Note("SetDeviceFamilyEligible " + id); }
  void CreateDefaultLoadoutForConnectedDevice() override { (void)Note("CreateDefaultLoadoutForConnectedDevice"); }
  std::vector<std::string> Take() {
    std::lock_guard lock(mu);
    return std::exchange(calls, {});
  }

 private:
  base::Status Note(std::string c) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(c));
    return {};
  }
  std::mutex mu;
  std::vector<std::string> calls;
};

class MainApiDevices : public papi::testing::HubServices {
 protected:
  void AddHandlers(papi::PublicAPI& api) override {
    devices_ = std::make_shared<tova::device_connection::deviceConnectionService>(*manager_, local_, eligibility_);
    devices_->RegisterDeviceConnectedEvent();
    api.DeviceConnection = std::make_shared<papi::DeviceConnectionHandler>(
        papi::DeviceConnectionHandler{papi::FromDeviceConnection(devices_), local_, true});
    detection_ = tova::loadouts::loadouts_app_detection::loadoutsAppDetectionService::New(*manager_, nullptr, nullptr);
    detection_->Initialize();
    api.Loadouts = std::make_shared<papi::LoadoutsHandler>(
        papi::LoadoutsHandler{std::make_shared<RecordingLoadouts>(), papi::FromAppDetection(detection_), true});
  }
  static std::string List(int version, const std::string& app) {
    return R"({"version":)" + std::to_string(version) + R"(,"appName":")" + app +
           R"(","devices":[{"id":161,"name":"a"},{"id":999,"name":"b"},{"id":366,"name":"c"}]})";
  }
  std::shared_ptr<Eligibility> eligibility_ = std::make_shared<Eligibility>();
  std::shared_ptr<tova::device_connection::deviceConnectionService> devices_;
  std::shared_ptr<tova::loadouts::loadouts_app_detection::loadoutsAppDetectionService> detection_;
};

TEST_F(MainApiDevices, TheCoresDeviceListCountsOnlyFromTheCore) {
  auto running = Send("GET", "/loadouts/runningGame");
  EXPECT_EQ(running.status, 200);
  EXPECT_EQ(Json(running), (nlohmann::json{{"runningGame", ""}}));

  auto notYet = Send("GET", "/v1/loadouts/eligibleDevices");
  EXPECT_EQ(notYet.status, 503);
  EXPECT_EQ(Json(notYet), (nlohmann::json{{"error", "Device list not yet ready"}}));

  const std::string core = tokens_->GetTokenFor("drevon").value();
  struct Case {
    std::string name, body, token;
    int status;
    std::string answer;
  };
  const Case refused[] = {
      {"the client naming the core", List(1, "drevon"), token_, 403, R"({"error":"token not issued to sub app drevon"})"},
      {"version 2", List(2, "drevon"), core, 422, R"({"error":"Unable to process device update data"})"},
      {"an empty body", "", core, 422, R"({"error":"Unable to process device update data"})"},
  };
  for (const Case& c : refused) {
    auto res = Send("POST", "/v1/loadouts/cacheDevices", c.body, c.token);
    EXPECT_EQ(res.status, c.status) << c.name << ": " << res.body;
    EXPECT_EQ(Json(res), nlohmann::json::parse(c.answer)) << c.name;
    EXPECT_EQ(Send("GET", "/v1/loadouts/eligibleDevices").status, 503) << c.name;
  }

  auto cached = Send("POST", "/v1/loadouts/cacheDevices", List(1, "drevon"), core);
  EXPECT_EQ(cached.status, 200) << cached.body;
  EXPECT_EQ(Json(cached), nlohmann::json::object());
  auto listed = Send("GET", "/v1/loadouts/eligibleDevices");
  EXPECT_EQ(listed.status, 200);
  std::vector<int64_t> ids;
  const nlohmann::json answer = Json(listed);
  for (const auto& d : answer["eligibleDevices"]) ids.push_back(d["id"]);
  EXPECT_EQ(ids, (std::vector<int64_t>{161, 366})) << listed.body;
}

TEST_F(MainApiDevices, ThePreConnectionPassMakesTheUserEligibleAndOpensTheStartUpGate) {
  EXPECT_EQ(Json(Send("GET", "/startup/allowed")), (nlohmann::json{{"allowed", false}}));
  auto pre = Send("POST", "/drevon/device/preConnect", R"({"deviceId":161,"deviceName":"kelvara_mouse"})");
  EXPECT_EQ(pre.status, 200);
  EXPECT_EQ(Json(pre), nlohmann::json::object());
  EXPECT_EQ(eligibility_->Take(), (std::vector<std::string>{"SetEligible", "SetDeviceFamilyEligible 161",
                                                            "CreateDefaultLoadoutForConnectedDevice"}));
  EXPECT_EQ(Send("POST", "/drevon/device/preConnect", R"({"deviceId":2})").status, 200);
  EXPECT_TRUE(eligibility_->Take().empty());

  EXPECT_EQ(Send("POST", "/drevon/device/preConnectionsComplete").status, 200);
  EXPECT_TRUE(papi::testing::Eventually([&] { return Json(Send("GET", "/startup/allowed"))["allowed"] == true; }));
  // A connected device reaches the cache through the hub's own event bus.
  EXPECT_EQ(Send("POST", "/drevon/device/connected", R"({"id":366,"name":"headset"})").status, 200);
  size_t calls = 0;
  EXPECT_TRUE(papi::testing::Eventually([&] {
    calls += eligibility_->Take().size();
    return calls == 3;
  }));
}

}  // namespace tova_publicapi_routes_loadouts_test
