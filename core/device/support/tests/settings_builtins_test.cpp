// The process-start settings built-ins against fakes of the database, the user and the onboard
// macro converter. (The service-bound ones are tested with the opened service.)
#include <gtest/gtest.h>

#include "core/device/support/builtins.h"
#include "core/device/support/catalogue.h"
#include "core/device/support/functions.h"
#include "core/device/support/services.h"
#include "core/device/support/tests/fakes.h"
#include "core/device/support/tests/support_testing.h"
#include "parenth/json.h"
#include "parenth/testing.h"

namespace core::device::support {
namespace settings_builtins_test {

using parenth::testing::EvalCase;

class SettingsBuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureDeviceLanguage();
    RegisterDeviceBuiltins();
  }
  void TearDown() override {
    SetDeviceRecords(nullptr);
    SetConfigurationStore(nullptr);
    SetCurrentUser(nullptr);
    SetOnboardConversionHook(nullptr);
  }
};

TEST_F(SettingsBuiltinsTest, ConfigurationSettings) {
  parenth::testing::RunEvalCases({
      {"(get-active-config-settings 1)", "defGetActiveConfigSettings: Error FindDeviceByProductId: no device records",
       EvalCase::kErrorContains},
      {"(get-config-undeployed-settings \"c1\")",
       "defGetConfigUndeployedSettings: Error GetConfigUndeployedSettingsByConfigId: no configuration records", EvalCase::kErrorContains},
  });
  auto records = std::make_shared<testing::FakeDeviceRecordStore>();
  records->Records = {{1, "dev-1"}};
  SetDeviceRecords(records);
  auto configs = std::make_shared<testing::FakeConfigurationStore>();
  configs->Undeployed = {{"c1", "{\"draft\":1}"}};
  configs->Active = {{"u1/dev-1", "{\"active\":1}"}};
  configs->LastDeployed = {{"u1/dev-1", ConfigurationRecord{"{}", "{\"undeployed\":1}"}}};
  SetConfigurationStore(configs);
  auto user = std::make_shared<testing::FakeCurrentUser>();
  SetCurrentUser(user);
  parenth::testing::RunEvalCases({
      {"(get-active-config-settings 1)", "defGetActiveConfigSettings: Error get current user: nobody signed in", EvalCase::kErrorContains},
  });
  user->Id = "u1";
  parenth::testing::RunEvalCases({
      {"(get-config-undeployed-settings \"c1\")", "\"{\\\"draft\\\":1}\""},
      {"(get-config-undeployed-settings 'c1)", "defGetConfigUndeployedSettings expects a string for its first argument", EvalCase::kErrorContains},
      {"(get-config-undeployed-settings \"c2\")", "defGetConfigUndeployedSettings: Error GetConfigUndeployedSettingsByConfigId: no configuration c2",
       EvalCase::kErrorContains},
      {"(get-active-config-settings 1)", "\"{\\\"active\\\":1}\""},
      // Only the global and factory built-ins coerce the id.
      {"(get-active-config-settings 1.0)", "defGetActiveConfigSettings expects a integer for its first argument", EvalCase::kErrorContains},
      {"(get-active-config-settings 2)", "defGetActiveConfigSettings: Error FindDeviceByProductId: no record for 2", EvalCase::kErrorContains},
      {"(get-active-config-undeployed-settings 1)", "\"{\\\"undeployed\\\":1}\""},
      {"(get-active-config-undeployed-settings \"1\")", "defGetActiveConfigUndeployedSettings expects a integer for its first argument",
       EvalCase::kErrorContains},
  });
  user->Id = "u2";
  parenth::testing::RunEvalCases({
      {"(get-active-config-settings 1)", "defGetActiveConfigSettings: Error GetActiveConfigSettingsForDevice: no active configuration",
       EvalCase::kErrorContains},
      {"(get-active-config-undeployed-settings 1)", "defGetActiveConfigUndeployedSettings: Error get lastDeployedConfig: nothing deployed",
       EvalCase::kErrorContains},
  });
}

TEST_F(SettingsBuiltinsTest, ConvertOnboardMacroBindings) {
  int calls = 0;
  // Like the real converter, it wants one trigger per mapping.
  SetOnboardConversionHook([&](std::uint32_t pid, const std::string& config, const nlohmann::json& mappings,
                               const std::vector<BindingTrigger>& triggers, std::int64_t size, std::uint8_t option)
                               -> base::Result<std::pair<nlohmann::json, std::vector<std::uint8_t>>> {
    ++calls;
    if (mappings.size() != triggers.size()) return base::Fail(base::Errorf("%d mappings but %d triggers", mappings.size(), triggers.size()));
    nlohmann::json out = {{"pid", pid}, {"config", config}, {"first", triggers.empty() ? 0 : triggers[0].HIDCode}};
    return std::pair{out, std::vector<std::uint8_t>(static_cast<std::size_t>(size), option)};
  });
  auto r = parenth::ParseAndEvalAll(
      "(convert-onboard-macro-bindings 7 \"cfg\" (list {key: 1}) (list {hidCode: 4}) 3 258)");
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(parenth::LispWithFramesToJson(parenth::Car(*r)), (nlohmann::json{{"pid", 7}, {"config", "cfg"}, {"first", 4}}));
  EXPECT_EQ(parenth::String(parenth::Cadr(*r)), "[2 2 2]") << "the option byte is the low 8 bits";
  parenth::testing::RunEvalCases({
      {"(convert-onboard-macro-bindings 7 \"cfg\" (list {key: 1} {key: 2}) (list {hidCode: 4}) 3 0)",
       "2 mappings but 1 triggers", EvalCase::kErrorContains},
      {"(convert-onboard-macro-bindings 7 \"cfg\" nil nil -1 0)", "memory size must not be negative", EvalCase::kErrorContains},
      {"(convert-onboard-macro-bindings 7.0 \"cfg\" nil nil 1 0)", "convert-onboard-macro-bindings expects an integer for its first argument",
       EvalCase::kErrorContains},
      {"(convert-onboard-macro-bindings 7 'cfg nil nil 1 0)", "convert-onboard-macro-bindings expects a string for its second argument",
       EvalCase::kErrorContains},
      {"(convert-onboard-macro-bindings 7 \"cfg\" 5 nil 1 0)", "convert-onboard-macro-bindings expects a list for its third argument",
       EvalCase::kErrorContains},
      {"(convert-onboard-macro-bindings 7 \"cfg\" nil 5 1 0)", "convert-onboard-macro-bindings expects a list for its fourth argument",
       EvalCase::kErrorContains},
      {"(convert-onboard-macro-bindings 7 \"cfg\" nil (list {hidCode: \"x\"}) 1 0)", "'hidCode' expected a number",
       EvalCase::kErrorContains},
      {"(convert-onboard-macro-bindings 7 \"cfg\" nil nil \"1\" 0)", "convert-onboard-macro-bindings expects an integer for its fifth argument",
       EvalCase::kErrorContains},
      {"(convert-onboard-macro-bindings 7 \"cfg\" nil nil 1 'x)", "convert-onboard-macro-bindings expects an integer for its sixth argument",
       EvalCase::kErrorContains},
  });
  EXPECT_EQ(calls, 2) << "the checks and the size refusal come before the converter";
}

}  // namespace settings_builtins_test
}  // namespace core::device::support
