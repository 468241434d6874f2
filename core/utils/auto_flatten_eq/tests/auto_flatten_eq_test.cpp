#include "core/utils/auto_flatten_eq/auto_flatten_eq.h"

#include <gtest/gtest.h>

#include <set>

#include "lib/base/log.h"

namespace core::utils::auto_flatten_eq {
namespace auto_flatten_eq_test {

namespace gds = generic_device_settings;

class FakeLoadouts final : public LoadoutsAPI {
 public:
  base::Result<loadouts::Loadout> GetActiveLoadout() override {
    loadouts::Loadout l;
    l.ID = "active-profile";
    return l;
  }
};

class FakeUsers final : public UserService {
 public:
  base::Result<models::user::User> GetCurrent() override {
    models::user::User u;
    u.Id = 7;
    return u;
  }
};

class FakeEvents final : public EventManager {
 public:
  base::Status BroadcastEvent(std::string_view event, const base::JsonAny& data) override {
    EXPECT_EQ(event, "EVENT_AUDIO_CONFLICT_STATUS_CHANGE");
    auto j = *base::JsonParse(*data.Encoded());
    EXPECT_EQ(j["version"], 1);
    sent.push_back(j["shouldAutoFlatten"].get<bool>());
    return {};
  }
  std::string Register(std::string event, std::function<void(const nlohmann::json&)> handler) override {
    handlers.emplace_back(std::move(event), std::move(handler));
    return std::to_string(handlers.size());
  }
  void Deliver(const std::string& event, const nlohmann::json& data) {
    for (const auto& [e, h] : handlers)
      if (e == event) h(data);
  }
  std::vector<std::pair<std::string, std::function<void(const nlohmann::json&)>>> handlers;
  std::vector<bool> sent;
};

class FakeDevices final : public DeviceService {
 public:
  base::Result<std::vector<domains::Device>> UserConnectedDevices(std::int64_t userId) override {
    EXPECT_EQ(userId, 7);
    std::vector<domains::Device> out;
    for (const auto& name : connected) {
      domains::Device d;
      d.Name = name;
      out.push_back(d);
    }
    return out;
  }
  std::vector<std::string> connected;
};

class FakeConnector final : public DeviceConnector {
 public:
  void RegisterDeviceConnectCb(std::function<void(domains::Device)> cb) override { callback = std::move(cb); }
  std::function<void(domains::Device)> callback;
};

class FakePresets final : public EQPresets {
 public:
  base::Result<domains::GameEQPreset> GetDefaultEqForSupportedMode(std::int64_t mode) override {
    domains::GameEQPreset p;
    p.Id = "flat-" + std::to_string(mode);
    p.DisplayName = "Flat";
    return p;
  }
};

// Writes are recorded as "name:preset id", failed ones with " (failed)".
class FakeBridge final : public ProfileBridge {
 public:
  base::Result<gds::PropertyMap> GetGenericSettingsForLoadoutDevice(const std::string& loadoutId, const std::string& name) override {
    EXPECT_EQ(loadoutId, "active-profile");
    auto it = settings.find(name);
    if (it == settings.end()) return base::Fail("no settings");
    return it->second;
  }
  base::Status SetGenericDeviceSettingsForActiveLoadout(const std::string& name, const gds::PropertyMap& properties) override {
    EXPECT_EQ(properties.size(), 1u);
    const auto& preset = std::get<gds::EQSetPreset>(properties.at("eq_twoFourGhz").AsVariant());
    EXPECT_EQ(preset.EQType, "eq_set_preset_write");
    const bool fail = failing.count(name) != 0;
    writes.push_back(name + ":" + preset.ID + (fail ? " (failed)" : ""));
    if (fail) return base::Fail("device gone");
    return {};
  }
  std::map<std::string, gds::PropertyMap> settings;
  std::set<std::string> failing;
  std::vector<std::string> writes;
};

class FakeSettings final : public SettingsService {
 public:
  base::Result<bool> Bool(const std::string& key) override {
    EXPECT_EQ(key, "autoFlattenEQEnabled");
    if (value.is_null()) return base::Fail("setting 'autoFlattenEQEnabled' not found");
    if (!value.is_boolean()) return base::Fail("expected bool, got string");
    return value.get<bool>();
  }
  nlohmann::json value;
};

class FakeConfig final : public Config {
 public:
  bool UseAudioXpFutureDevices() const override { return useFuture; }
  bool useFuture = false;
};

// Murmel's readiness and its status answer.
class FakeView final : public SubAppsView {
 public:
  module_ipc::IpcResponse Get(const std::string& name, const std::string& route) override {
    EXPECT_EQ(name, "murmel");
    EXPECT_EQ(route, "v1/status");
    module_ipc::IpcResponse r;
    if (!ready || status.is_null()) {
      r.Err = base::Error::New("sub app not ready");
      return r;
    }
    r.Status = 200;
    r.Value = status;
    return r;
  }
  bool IsSubAppReady(const std::string& name) override { return name == "murmel" && ready; }
  void RegisterSubAppDisabledCallback(const std::string&, std::function<void()> cb) override { disabled = std::move(cb); }
  void RegisterSubAppReadyCallback(const std::string&, std::function<void()> cb) override { readyCb = std::move(cb); }
  bool ready = false;
  nlohmann::json status;
  std::function<void()> readyCb, disabled;
};

class FakeFutureDevices final : public FutureDevicesFlag {
 public:
  bool IsAudioXPFutureDevice(const std::string& name) override { return names.count(name) != 0; }
  std::set<std::string> names;
};

struct Fixture {
  std::shared_ptr<FakeEvents> events = std::make_shared<FakeEvents>();
  std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
  std::shared_ptr<FakeConnector> connector = std::make_shared<FakeConnector>();
  std::shared_ptr<FakeBridge> bridge = std::make_shared<FakeBridge>();
  std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>();
  std::shared_ptr<FakeConfig> config = std::make_shared<FakeConfig>();
  std::shared_ptr<FakeView> view = std::make_shared<FakeView>();
  std::shared_ptr<FakeFutureDevices> future = std::make_shared<FakeFutureDevices>();
  std::shared_ptr<autoFlattenEQService> service;

  void Start() {
    service = autoFlattenEQService::New({std::make_shared<FakeLoadouts>(), std::make_shared<FakeUsers>(), events, devices,
                                         connector, std::make_shared<FakePresets>(), bridge, settings, config, view, future});
    service->Initialize();
  }
  // "ready", "disabled", "onboarding:<true|false>", "setting:<json>", "connect:<name>".
  void Step(const std::string& step) {
    auto colon = step.find(':');
    const std::string kind = step.substr(0, colon), arg = colon == std::string::npos ? "" : step.substr(colon + 1);
    if (kind == "ready") {
      view->ready = true;
      view->readyCb();
    } else if (kind == "disabled") {
      view->ready = false;
      view->disabled();
    } else if (kind == "onboarding") {
      events->Deliver("EVENT_MURMEL_STATUS", {{"isOnboardingDone", arg == "true"}, {"mode", "classic"}});
    } else if (kind == "setting") {
      events->Deliver("EVENT_APP_SETTING_CHANGED", {{"key", "autoFlattenEQEnabled"}, {"value", nlohmann::json::parse(arg)}});
    } else if (kind == "connect") {
      domains::Device d;
      d.Name = arg;
      connector->callback(d);
    } else {
      ADD_FAILURE() << "unknown step " << step;
    }
  }
};

const nlohmann::json kOnboarded = {{"isOnboardingDone", true}, {"mode", "classic"}};

// Each case starts the service from a state, runs a sequence of handler events after
// Initialize, and lists the status events and EQ writes of Initialize and of the sequence.
TEST(AutoFlattenEQ, HandlerSequences) {
  struct Case {
    std::string name;
    nlohmann::json setting;  // null: absent from the hub settings
    bool murmelReady;
    nlohmann::json murmelStatus;  // null: the request fails
    std::vector<std::string> connected;
    std::vector<std::string> steps;
    std::vector<bool> events;
    std::vector<std::string> writes;
    std::set<std::string> failing{};
    std::set<std::string> future{};
    bool useFuture = false;
  };
  const std::vector<std::string> three = {"halvern_a1_tx", "kelvara_demo_mouse", "halvern_f1_tx", "halvern_g1"};
  const std::vector<std::string> allThree = {"halvern_a1_tx:flat-3", "halvern_f1_tx:flat-8", "halvern_g1:flat-8"};
  const Case cases[] = {
      {"a listed headset connects while Murmel is not ready", true, false, nullptr, {"halvern_a1_tx"}, {"connect:halvern_a1_tx"},
       {false}, {}},
      {"an unlisted device connects", true, true, kOnboarded, {"kelvara_demo_mouse"}, {"connect:kelvara_demo_mouse"}, {}, {}},
      {"in force at start: each listed headset by its mode, a failure does not stop the next", true, true, kOnboarded, three, {},
       {}, {"halvern_a1_tx:flat-3", "halvern_f1_tx:flat-8 (failed)", "halvern_g1:flat-8"}, {"halvern_f1_tx"}},
      {"a listed connection flattens every listed connected headset", true, true, kOnboarded, three,
       {"connect:halvern_g1"}, {true}, {"halvern_a1_tx:flat-3", "halvern_f1_tx:flat-8", "halvern_g1:flat-8", "halvern_a1_tx:flat-3",
                                        "halvern_f1_tx:flat-8", "halvern_g1:flat-8"}},
      {"the setting repeats true: no event, flattened again", true, true, kOnboarded, {"halvern_a1_tx"}, {"setting:true"}, {},
       {"halvern_a1_tx:flat-3", "halvern_a1_tx:flat-3"}},
      {"the setting turned off: one event, no writes", true, true, kOnboarded, {"halvern_a1_tx"}, {"setting:false", "setting:false"},
       {false}, {"halvern_a1_tx:flat-3"}},
      {"a setting of another type is ignored", true, true, kOnboarded, {"halvern_a1_tx"}, {"setting:\"off\"", "connect:halvern_a1_tx"},
       {true}, {"halvern_a1_tx:flat-3", "halvern_a1_tx:flat-3"}},
      {"disabled, then ready again: off until onboarding is reported", true, true, kOnboarded, {"halvern_a1_tx"},
       {"disabled", "ready", "onboarding:true"}, {false, true}, {"halvern_a1_tx:flat-3", "halvern_a1_tx:flat-3"}},
      {"disabled while not in force: no event", false, true, kOnboarded, {"halvern_a1_tx"}, {"disabled"}, {}, {}},
      {"the same onboarding flag again changes nothing", true, true, kOnboarded, {"halvern_a1_tx"}, {"onboarding:true"}, {},
       {"halvern_a1_tx:flat-3"}},
      {"onboarding ends: one event, no writes", true, true, kOnboarded, {"halvern_a1_tx"}, {"onboarding:false"}, {false},
       {"halvern_a1_tx:flat-3"}},
      {"the setting absent at start counts as off", nullptr, true, kOnboarded, {"halvern_a1_tx"}, {"setting:true"}, {true},
       {"halvern_a1_tx:flat-3"}},
      {"a failed status request leaves onboarding false", true, true, nullptr, {"halvern_a1_tx"}, {"ready"}, {}, {}},
      {"ready later with onboarding already known", true, false, nullptr, {"halvern_a1_tx"}, {"onboarding:true", "ready"}, {true},
       {"halvern_a1_tx:flat-3"}},
      {"an excluded future device is skipped", true, true, kOnboarded, {"halvern_a1_tx", "halvern_g1"}, {}, {},
       {"halvern_g1:flat-8"}, {}, {"halvern_a1_tx"}},
      {"a future device with the new experience switched on is flattened", true, true, kOnboarded, {"halvern_a1_tx"}, {}, {},
       {"halvern_a1_tx:flat-3"}, {}, {"halvern_a1_tx"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.settings->value = c.setting;
    f.view->ready = c.murmelReady;
    f.view->status = c.murmelStatus;
    f.devices->connected = c.connected;
    f.bridge->failing = c.failing;
    f.future->names = c.future;
    f.config->useFuture = c.useFuture;
    f.Start();
    // Murmel's status is asked once, at start, and only when it is ready then.
    for (const auto& step : c.steps) f.Step(step);
    EXPECT_EQ(f.events->sent, c.events);
    EXPECT_EQ(f.bridge->writes, c.writes);
  }
}

gds::ParametricEQ Eq(std::string name, bool maker) {
  gds::ParametricEQ eq;
  eq.EQType = gds::EQTypeParametricEQ;
  eq.Name = std::move(name);
  eq.Metadata.IsKelvaraPreset = maker;
  return eq;
}

TEST(AutoFlattenEQ, ShouldAutoFlattenComparesTheActiveProfilesEQ) {
  auto log = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("auto-flatten-test", base::LogLevel::kError, log);
  Fixture f;
  f.settings->value = true;
  f.view->ready = true;
  f.view->status = kOnboarded;
  f.Start();
  struct Case {
    std::string device;
    std::optional<gds::GenericDevicePropertyValue> eq;
    bool want;
  } cases[] = {
      {"halvern_a1_tx", Eq("Flat", true), false},
      {"halvern_b1_tx", Eq("Flat", false), true},  // a custom preset called "Flat"
      {"halvern_c1_tx", Eq("Bass Boost", true), true},
      {"halvern_d1_tx", gds::EqualizerName{gds::EQTypeEQName, "Flat"}, false},
      {"halvern_d2_tx", std::nullopt, false},
      {"kelvara_demo_mouse", Eq("Bass Boost", true), false},
  };
  for (const auto& c : cases) {
    gds::PropertyMap m;
    if (c.eq) m.emplace("eq_twoFourGhz", *c.eq);
    f.bridge->settings[c.device] = m;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    auto got = f.service->ShouldAutoFlattenForDevice(c.device);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want);
  }
  auto noSettings = f.service->ShouldAutoFlattenForDevice("halvern_g2");
  ASSERT_FALSE(noSettings);
  EXPECT_EQ(noSettings.error().Text(), "no settings");
  base::DefaultLogger().Flush();
  auto messages = log->Messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "There was an error getting the current EQ for device halvern_d1_tx"),
            messages.end());

  // Not in force: false without asking.
  f.Step("setting:false");
  EXPECT_FALSE(*f.service->ShouldAutoFlattenForDevice("halvern_c1_tx"));
  base::DefaultLogger().RemoveFilter("auto-flatten-test");
}

TEST(AutoFlattenEQ, ManualFlattenIgnoresTheFlagsButNotTheTable) {
  Fixture f;
  f.Start();
  EXPECT_TRUE(f.service->IsAutoFlattenDevice("halvern_h1_tx"));
  EXPECT_FALSE(f.service->IsAutoFlattenDevice("kelvara_demo_mouse"));
  EXPECT_TRUE(f.service->ManualFlattenForDevice("halvern_h1_tx"));
  EXPECT_EQ(f.bridge->writes, (std::vector<std::string>{"halvern_h1_tx:flat-3"}));
  auto st = f.service->ManualFlattenForDevice("kelvara_demo_mouse");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Auto-flatten not supported for device: kelvara_demo_mouse");
  f.bridge->failing = {"halvern_g2"};
  EXPECT_FALSE(f.service->ManualFlattenForDevice("halvern_g2"));
  EXPECT_EQ(AutoFlattenDevices().size(), 17u);
}

}  // namespace auto_flatten_eq_test
}  // namespace core::utils::auto_flatten_eq
