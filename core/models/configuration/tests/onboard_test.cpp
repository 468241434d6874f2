// Onboard slot writes and the onboard macro import on a real database through recording peers.
#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include "core/db/bindings.h"
#include "core/db/configurations.h"
#include "core/db/macros.h"
#include "core/device/support/functions.h"
#include "core/models/configuration/configuration.h"
#include "core/models/configuration/tests/fakes.h"
#include "core/models/configuration/tests/linked_model_fixture.h"
#include "core/models/macro/macro.h"
#include "core/models/user/tests/fixed_user.h"

namespace core::models::configuration {
namespace onboard_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using json = nlohmann::json;

using testing::kDevice;
using testing::kPid;
using testing::kPidText;
using testing::kUser;

constexpr int kMacroFunction = 32;

using FixedUser = user::testing::FixedUser;

// The device's binding triggers (or a failure to read them).
struct TriggeredDeviceSupport final : testing::FakeDeviceSupport {
  std::vector<core::device::support::BindingTrigger> triggers;
  bool failTriggers = false;
  std::pair<std::vector<core::device::support::BindingTrigger>, std::optional<base::Error>> GetDeviceBindingTriggers(
      std::uint32_t) override {
    if (failTriggers) return {{}, base::Error("no triggers")};
    return {triggers, std::nullopt};
  }
};

// Device functions: "onboard-macro-function" answers `function`; "set-button-mapping" the
// settings with the mappings under "mapped" (after `beforeMapping`, once); every evaluation is
// noted as "Eval <pid> <name> <params>".
class OnboardDeviceHandler final : public testing::RecordingDeviceHandler {
 public:
  explicit OnboardDeviceHandler(testing::Calls& calls) : RecordingDeviceHandler(calls), calls_(calls) {}
  json function = kMacroFunction;
  std::function<void()> beforeMapping;

  core::device::JsonValueResult EvalDeviceFunction(std::uint32_t pid, const std::string& name) override {
    return EvalDeviceFunctionWithParams(pid, name, {});
  }
  core::device::JsonValueResult EvalDeviceFunctionWithParams(std::uint32_t pid, const std::string& name,
                                                             const std::vector<json>& params) override {
    auto st = calls_.Note("Eval " + std::to_string(pid) + " " + name + " " + json(params).dump());
    if (!st) return {std::nullopt, st.error()};
    if (name == "onboard-macro-function") return {function, std::nullopt};
    if (name == "set-button-mapping") {
      if (auto once = std::exchange(beforeMapping, nullptr)) once();
      json settings = params.at(0);
      settings["mapped"] = params.at(1);
      return {settings, std::nullopt};
    }
    return {json(true), std::nullopt};
  }

 private:
  testing::Calls& calls_;
};

class OnboardTest : public testing::LinkedModelTest {
 protected:
  void SetUp() override {
    LinkedModelTest::SetUp();
    model_->SetDeviceSupport(onboardSupport_);
    model_->SetDeviceHandler(onboardHandler_);
    SetInstance(model_);
    user::SetService(std::make_shared<FixedUser>(kUser));
    domains::Device& d = devices_->devices[kDevice];
    d.Id = kDevice;
    d.Name = "Keys";
    d.ProductId = kPid;
    d.ConnectedProductId = kPid;
    d.Connected = 1;
    onboardSupport_->triggers = {{4, 7, 2}, {5, 7, 2}};
  }
  void TearDown() override {
    user::SetService(nullptr);
    LinkedModelTest::TearDown();
  }
  domains::Device& Device() { return devices_->devices[kDevice]; }
  static std::string Add(const std::string& settings = R"({"a":1})", std::int64_t pivra = 0) {
    auto id = core::db::CreateMutableConfiguration("Cfg", kUser, kDevice, 1, settings, "{}", 0, "0", "", pivra);
    EXPECT_TRUE(id) << id.error().Text();
    return id.value_or("");
  }
  static void Bind(const std::string& config, int hidCode, const std::string& type, const std::string& macroId = "",
                   const std::string& os = "") {
    domains::Binding b;
    b.ConfigId = config;
    b.Type = type;
    b.MacroId = macroId;
    b.OSMacroType = os;
    if (type == "transparent_macro") b.TransparentMacroData = R"({"hidCode":2,"page":1,"type":7})";
    b.TriggerData = R"({"hidCode":)" + std::to_string(hidCode) + R"(,"page":7,"type":2,"direction":1})";
    b.PlaybackOptionsData = R"({"type":0,"num_repeat":1,"repeat_delay":15})";
    ASSERT_TRUE(core::db::CreateBinding(b));
  }
  // Stored bindings as "<hidCode> <type> <macro name>".
  static std::vector<std::string> Bindings(const std::string& config) {
    std::vector<std::string> out;
    for (const domains::Binding& b : Load(config).Bindings) {
      types::Trigger t;
      EXPECT_TRUE(base::JsonUnmarshal(b.TriggerData, t));
      std::string name = b.MacroId.empty() ? b.OSMacroType : macro::MacroModelInstance()->Find(b.MacroId)->Name;
      out.push_back(std::to_string(t.HIDCode) + " " + b.Type + " " + name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<std::string> MacroNames() {
    std::vector<std::string> names;
    for (const auto& m : *macro::MacroModelInstance()->FindAllByUser(kUser)) names.push_back(m.Name);
    std::sort(names.begin(), names.end());
    return names;
  }
  static json Mappings(int secondFunction = kMacroFunction) {
    return json::array({{{"hid_code", 4}, {"function", 1}, {"key_codes", {4, 0, 0, 0}}},
                        {{"hid_code", 5}, {"function", secondFunction}, {"key_codes", {0, 0, 0, 0}}}});
  }
  // A tap of key 6 at offset 0, its numbers as device files may give them (1.9 is 1, 258 is 2,
  // -256 is 0).
  static json MacroData() {
    json data = json::array({119, 1.9, 258, -256, 1, 0, 0, 0, 2, 6, 1, 1, 2, 6, 1, 0});
    for (int i = 0; i < 16; ++i) data.push_back(0);
    return data;
  }
  base::Status Import(const std::string& config, const json& data = MacroData(), const json& mappings = Mappings()) {
    return model_->UpdateConfigMacrosAndBindings(kDevice, 99, config, data, mappings);
  }

  std::shared_ptr<TriggeredDeviceSupport> onboardSupport_ = std::make_shared<TriggeredDeviceSupport>();
  std::shared_ptr<OnboardDeviceHandler> onboardHandler_ = std::make_shared<OnboardDeviceHandler>(calls_);
};

TEST_F(OnboardTest, WritingToASlot) {
  std::string id = Add(R"({ "a" : 1 })", 1);
  EXPECT_EQ(model_->WriteConfigToOnboardSlot(id, 2).error().Text(), "device Keys does not support onboard profiles");
  EXPECT_THAT(calls_.Of("Eval"), IsEmpty());
  EXPECT_EQ(Load(id).IsPivraAutoCreated, 1) << "nothing changed";

  onboardSupport_->onboard.insert(kPid);
  calls_.Fail("Eval");
  EXPECT_EQ(model_->WriteConfigToOnboardSlot(id, 2).error().Text(), "Eval failed");
  EXPECT_EQ(Load(id).IsPivraAutoCreated, 0) << "cleared even though the write failed";

  calls_.Reset();
  ASSERT_TRUE(model_->WriteConfigToOnboardSlot(id, 2));
  EXPECT_THAT(calls_.Lines(), ElementsAre("Eval " + kPidText + " write-onboard-profile [2,\"" + id + "\",{\"a\":1.0}]",
                                          "Eval " + kPidText + " map_onboard_profile_to_config [2,\"" + id + "\"]"));
  EXPECT_FALSE(model_->WriteConfigToOnboardSlot("missing", 2));
}

TEST_F(OnboardTest, ImportRefusals) {
  std::string id = Add();
  struct Case {
    const char* name;
    json data, mappings;
    json function;
    bool failTriggers;
    std::string error;
  };
  const std::string pid = std::to_string(kPid);
  const std::vector<Case> cases = {
      {"macro data not a list", json::object(), Mappings(), kMacroFunction, false, "could not convert macroData to array"},
      {"a text among the bytes", json::array({1, "2"}), Mappings(), kMacroFunction, false,
       "could not convert macroData element to a number"},
      {"mappings not a list", MacroData(), json::object(), kMacroFunction, false,
       "could not convert get-button-mapping result to array for " + pid},
      {"function not an integer", MacroData(), Mappings(), 3.5, false,
       "could not convert onboard-macro-function result to number for " + pid},
      {"no triggers", MacroData(), Mappings(), kMacroFunction, true, "could not get device binding triggers for " + pid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    onboardHandler_->function = c.function;
    onboardSupport_->failTriggers = c.failTriggers;
    auto st = Import(id, c.data, c.mappings);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.error);
  }
  EXPECT_THAT(calls_.Of("ReloadConfigs"), IsEmpty());
  EXPECT_EQ(Load(id).Settings, R"({"a":1})");
}

TEST_F(OnboardTest, ImportWithoutOnboardMacrosKeepsTheBindings) {
  std::string id = Add();
  Bind(id, 4, "os_macro", "", "copy");
  Bind(id, 5, "transparent_macro");
  ASSERT_TRUE(Import(id));
  EXPECT_THAT(Bindings(id), ElementsAre("4 os_macro copy", "5 transparent_macro "));
  EXPECT_THAT(MacroNames(), IsEmpty());
  // The mappings go to the device file as they came.
  EXPECT_EQ(Load(id).Settings, json({{"a", 1}, {"mapped", Mappings()}}).dump());
  EXPECT_THAT(calls_.Of("ReloadConfigs"), ElementsAre("ReloadConfigs " + std::to_string(kDevice)));
}

TEST_F(OnboardTest, ImportedMacrosReplaceBindingsOnTheirHIDCode) {
  Device().HasOnboardMacros = true;
  std::string id = Add();
  auto old = macro::MacroModelInstance()->Create(kUser, "Mine", R"([{"type":2,"page":7,"code":9,"extraData":1}])",
                                                 macro::kDefaultRecordingOptions);
  ASSERT_TRUE(old);
  Bind(id, 4, "os_macro", "", "copy");  // no stored macro: the conversion passes it over
  Bind(id, 5, "macro", *old);
  ASSERT_TRUE(Import(id)) << "with a transparent-like binding and a stored macro";
  // The second button played the tap: a new macro under the old one's name replaces it there.
  EXPECT_THAT(Bindings(id), ElementsAre("4 os_macro copy", "5 macro Mine"));
  EXPECT_FALSE(macro::MacroModelInstance()->Find(*old)) << "the old macro is gone";
  EXPECT_THAT(MacroNames(), ElementsAre("Mine"));
  const json stored = json::parse(Load(id).Settings);
  EXPECT_EQ(stored["mapped"][1], (json{{"function", 81}, {"hid_code", 5}, {"key_codes", {5, 0, 0, 0}}}));
  EXPECT_EQ(stored["mapped"][0], Mappings()[0]);
  EXPECT_THAT(calls_.Of("ReloadConfigs"), ElementsAre("ReloadConfigs " + std::to_string(kDevice)));
}

TEST_F(OnboardTest, AConcurrentUpdateSurvivesTheImport) {
  Device().HasOnboardMacros = true;
  std::string id = Add();
  // Between the read and the store another update changes the settings.
  onboardHandler_->beforeMapping = [&] { ASSERT_TRUE(model_->UpdateConfigurationSettings(id, R"({"a":2})")); };
  ASSERT_TRUE(Import(id));
  const json stored = json::parse(Load(id).Settings);
  EXPECT_EQ(stored["a"], 2) << "the import ran again on the updated settings";
  EXPECT_EQ(stored["mapped"][1]["function"], 81);
  EXPECT_EQ(calls_.Of("Eval").size(), 4u) << "two runs";
  EXPECT_THAT(Bindings(id), ElementsAre("5 macro Onboard Macro 1"));
  EXPECT_THAT(MacroNames(), ElementsAre("Onboard Macro 1")) << "the first run's macro went";
}

}  // namespace onboard_test
}  // namespace core::models::configuration
