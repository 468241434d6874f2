// The onboard conversions on a real database made from the shipped schema, with the current
// user faked.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/db/bindings.h"
#include "core/db/configurations.h"
#include "core/db/macros.h"
#include "core/db/tests/store_fixture.h"
#include "core/device/support/builtins.h"
#include "core/device/support/functions.h"
#include "core/device/support/services.h"
#include "core/models/macro/convert/onboard.h"
#include "core/models/macro/macro.h"
#include "core/models/user/tests/fixed_user.h"
#include "parenth/json.h"
#include "parenth/parenth.h"

namespace core::models::macro::convert {
namespace onboard_conversion_test {

using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using Trigger = core::device::support::BindingTrigger;

constexpr std::int64_t kUser = 1;
constexpr std::int64_t kProduct = 11;
constexpr std::uint8_t kCode = 0x20;
const Trigger kA{4, 7, 2}, kB{5, 7, 2}, kC{1, 0, 0};

using FixedUser = user::testing::FixedUser;

std::string TriggerText(const Trigger& t) {
  return base::Sprintf(R"({"hidCode":%d,"page":%d,"type":%d,"direction":1})", t.HIDCode, t.Page, t.Type);
}

json Mapping(std::uint16_t code, std::uint8_t function = 0, std::array<std::uint8_t, 4> keys = {}) {
  return MappingJson({code, function, keys});
}

class OnboardConversionTest : public core::db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    user::SetService(std::make_shared<FixedUser>(kUser));
    Exec("insert into devices (id, product_id, name, full_name, connected_product_id) values (1, 11, 'kb', 'Keyboard', 101)");
  }
  void TearDown() override {
    user::SetService(nullptr);
    StoreTest::TearDown();
  }
  std::string Config(const std::string& name, std::int64_t active = 1) {
    auto id = core::db::CreateMutableConfiguration(name, kUser, 1, active, "{}", "{}", 0, "0", "", 0);
    EXPECT_TRUE(id) << id.error().Text();
    return id.value_or("");
  }
  std::string Macro(const std::string& name, const std::string& events) {
    auto id = MacroModelInstance()->Create(kUser, name, events, kDefaultRecordingOptions);
    EXPECT_TRUE(id) << id.error().Text();
    return id.value_or("");
  }
  void Bind(const std::string& config, const Trigger& t, const std::string& type, const std::string& macroId,
            const std::string& transparent = "") {
    domains::Binding b;
    b.ConfigId = config;
    b.Type = type;
    b.MacroId = macroId;
    b.TriggerData = TriggerText(t);
    b.TransparentMacroData = transparent;
    b.PlaybackOptionsData = R"({"type":0,"num_repeat":1,"repeat_delay":15})";
    ASSERT_TRUE(core::db::CreateBinding(b));
  }
  std::vector<std::string> MacroNames() {
    auto all = MacroModelInstance()->FindAllByUser(kUser);
    EXPECT_TRUE(all);
    std::vector<std::string> names;
    for (const auto& m : all.value_or(std::vector<domains::Macro>{})) names.push_back(m.Name);
    std::sort(names.begin(), names.end());
    return names;
  }
  // The device's area as the writing direction fills it for `config`.
  OnboardMacroMemory Written(const std::string& config, const json& mappings, const std::vector<Trigger>& triggers,
                             std::int64_t size = 64) {
    auto [memory, st] = DeradorConvertToOnboardMacros(kProduct, config, mappings, triggers, size, kCode);
    EXPECT_TRUE(st) << st.error().Text();
    return memory;
  }
};

// Press and release: not a transparent action, so it is stored as a macro.
const std::string kTap = R"([{"type":2,"page":7,"code":4,"extraData":1,"timestamp":10},)"
                         R"({"type":2,"page":7,"code":4,"extraData":0,"timestamp":20}])";
const std::string kTapPage1 = R"([{"type":2,"page":1,"code":4,"extraData":1,"timestamp":99},)"
                              R"({"type":2,"page":1,"code":4,"extraData":0,"timestamp":98}])";
const std::string kOtherTap = R"([{"type":2,"page":1,"code":6,"extraData":1},{"type":2,"page":1,"code":6,"extraData":0}])";

TEST_F(OnboardConversionTest, MacrosRoundTripThroughTheDevice) {
  std::string cfg = Config("A");
  std::string m = Macro("My Macro", kTap);
  Bind(cfg, kB, "macro", m);
  // A transparent binding takes part in both directions without a stored macro.
  Bind(cfg, kC, "transparent_macro", "", R"({"hidCode":2,"page":1,"type":7})");

  const json mappings = json::array({Mapping(4, 9), Mapping(5, 9), Mapping(1, 9)});
  OnboardMacroMemory memory = Written("", mappings, {kA, kB, kC});  // the active configuration
  ASSERT_EQ(memory.Mappings.size(), 3u);
  EXPECT_EQ(memory.Mappings[0], (parsedSettingsMapping{4, 9, {0, 0, 0, 0}})) << "no macro: unchanged";
  EXPECT_EQ(memory.Mappings[1], (parsedSettingsMapping{5, kCode, {0, 0, 0, 0}}));
  EXPECT_EQ(memory.Mappings[2], (parsedSettingsMapping{1, kCode, {0, 0, 4, 0}})) << "second record at 16";
  EXPECT_EQ(Bytes(memory.Data.begin(), memory.Data.begin() + 16),
            (Bytes{0x77, 1, 2, 0, 1, 1, 15, 0, 2, 4, 1, 1, 2, 4, 1, 0}));

  auto [back, st] = DeradorConvertToBindings(kProduct, cfg, MappingsJson(memory.Mappings), {kA, kB, kC}, memory.Data, kCode);
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_EQ(back.Bindings.size(), 2u);
  EXPECT_EQ(back.Mappings[1], (parsedSettingsMapping{5, 81, {5, 0, 0, 0}}));
  EXPECT_EQ(back.Mappings[2], (parsedSettingsMapping{1, 81, {1, 0, 0, 0}}));
  EXPECT_EQ(back.Bindings[0].Type, "macro");
  EXPECT_EQ(back.Bindings[1].Type, "transparent_macro");
  EXPECT_EQ(*base::JsonMarshal(back.Bindings[1].TransparentMacro), R"({"hidCode":2,"page":1,"type":7})");
  // The unshared macro was replaced by one under its name.
  EXPECT_EQ(back.RemovedMacroIds, std::vector<std::string>{m});
  ASSERT_EQ(back.CreatedMacroIds.size(), 1u);
  EXPECT_EQ(back.Bindings[0].MacroId, back.CreatedMacroIds[0]);
  auto made = MacroModelInstance()->Find(back.CreatedMacroIds[0]);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->Name, "My Macro");
  EXPECT_EQ(made->Events, R"([{"type":2,"page":1,"code":4,"extraData":1,"timestamp":0},)"
                          R"({"type":2,"page":1,"code":4,"extraData":0,"timestamp":0}])");
  EXPECT_FALSE(MacroModelInstance()->Find(m)) << "removed with its binding";
  EXPECT_EQ(Count("select count(*) from bindings where macro_id = ?", core::db::Params(m)), 0);
}

TEST_F(OnboardConversionTest, SharedMacrosAreKeptWhenTheirEventsMatch) {
  struct Case {
    const char* name;
    std::string events;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"only the timestamps differ", kTapPage1, true},
      {"a key's page differs", kTap, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("delete from bindings");
    Exec("delete from macros");
    Exec("delete from configurations");
    std::string a = Config("A"), b = Config("B");
    std::string shared = Macro("Shared", c.events);
    Bind(a, kA, "macro", shared);
    Bind(b, kA, "macro", shared);
    // The device holds the tap on page 1.
    Bytes area = {0x77, 1, 2, 0, 1, 0, 0, 0, 2, 4, 1, 1, 2, 4, 1, 0};
    area.resize(32, 0);
    auto [back, st] = DeradorConvertToBindings(kProduct, a, json::array({Mapping(4, kCode)}), {kA}, area, kCode);
    ASSERT_TRUE(st) << st.error().Text();
    ASSERT_EQ(back.Bindings.size(), 1u);
    EXPECT_TRUE(back.RemovedMacroIds.empty()) << "a shared macro is never removed";
    if (c.kept) {
      EXPECT_EQ(back.Bindings[0].MacroId, shared);
      EXPECT_TRUE(back.CreatedMacroIds.empty());
      EXPECT_EQ(MacroNames(), std::vector<std::string>{"Shared"});
    } else {
      EXPECT_NE(back.Bindings[0].MacroId, shared);
      EXPECT_EQ(MacroNames(), (std::vector<std::string>{"Onboard Macro 1", "Shared"}));
    }
  }
}

TEST_F(OnboardConversionTest, OldNamesAreTakenBeforeNewOnesAreNumbered) {
  std::string cfg = Config("A");
  // The removed macro on the second button bears the first onboard name.
  Bind(cfg, kB, "macro", Macro("Onboard Macro 1", kTap));
  Bytes area = {0x77, 1, 2, 0, 1, 0, 0, 0, 2, 6, 1, 1, 2, 6, 1, 0};
  area.resize(32, 0);
  const json mappings = json::array({Mapping(4, kCode), Mapping(5, kCode)});
  auto [back, st] = DeradorConvertToBindings(kProduct, cfg, mappings, {kA, kB}, area, kCode);
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_EQ(back.Bindings.size(), 2u);
  EXPECT_EQ(MacroNames(), (std::vector<std::string>{"Onboard Macro 1", "Onboard Macro 2"}));
  EXPECT_EQ(MacroModelInstance()->Find(back.Bindings[1].MacroId)->Name, "Onboard Macro 1");
  EXPECT_EQ(MacroModelInstance()->Find(back.Bindings[0].MacroId)->Name, "Onboard Macro 2");
}

TEST_F(OnboardConversionTest, NoConfigurationGivesOnboardNames) {
  Macro("Onboard Macro 1", kOtherTap);
  Bytes area = {0x77, 1, 2, 0, 1, 0, 0, 0, 2, 6, 1, 1, 2, 6, 1, 0, 0x77, 2, 1, 0, 1, 0, 0, 0, 2, 7, 1, 0};
  area.resize(40, 0);
  const json mappings = json::array({Mapping(4, kCode), Mapping(5, kCode, {0, 0, 4, 0}), Mapping(1, 3)});
  auto [back, st] = DeradorConvertToBindings(kProduct, "NONE", mappings, {kA, kB, kC}, area, kCode);
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_EQ(back.Bindings.size(), 2u);
  EXPECT_EQ(back.Mappings[2], (parsedSettingsMapping{1, 3, {0, 0, 0, 0}})) << "another function stays";
  EXPECT_EQ(MacroNames(), (std::vector<std::string>{"Onboard Macro 1", "Onboard Macro 2", "Onboard Macro 3"}));
  EXPECT_TRUE(back.RemovedMacroIds.empty());
}

TEST_F(OnboardConversionTest, AFailingRecordRemovesAndMakesNothing) {
  std::string cfg = Config("A");
  std::string m = Macro("Kept", kTap);
  Bind(cfg, kA, "macro", m);
  // The first record is fine, the second has a bad magic.
  Bytes area = {0x77, 1, 2, 0, 1, 0, 0, 0, 2, 6, 1, 1, 2, 6, 1, 0, 0x70, 1, 1, 0, 1, 0, 0, 0, 2, 7, 1, 1};
  area.resize(40, 0);
  const json mappings = json::array({Mapping(4, kCode), Mapping(5, kCode, {0, 0, 4, 0})});
  auto [back, st] = DeradorConvertToBindings(kProduct, cfg, mappings, {kA, kB}, area, kCode);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "metadata failed sanity checks: {magic:112 playbackType:1 length:1 direction:1 numRepeats:0 repeatDelay:0}");
  EXPECT_EQ(back.Bindings.size(), 1u) << "what was read before the failure";
  EXPECT_EQ(MacroNames(), std::vector<std::string>{"Kept"});
  EXPECT_EQ(MacroModelInstance()->Find(m)->Id, m);
  EXPECT_EQ(Count("select count(*) from bindings where macro_id = ?", core::db::Params(m)), 1);
}

TEST_F(OnboardConversionTest, TheBuiltInConvertsThroughTheInstalledConverter) {
  parenth::InitLisp();
  core::device::support::RegisterSettingsBuiltins();
  core::device::support::SetOnboardConversionHook(DeradorOnboardConversion);
  std::string cfg = Config("A");
  Bind(cfg, kA, "macro", Macro("Burst", kTap));
  auto r = parenth::ParseAndEvalAll(
      "(convert-onboard-macro-bindings 11 \"" + cfg +
      "\" (list {hid_code: 4 function: 9 key_codes: (list 0 0 0 0)} {hid_code: 5 function: 9 key_codes: (list 0 0 0 0)})"
      " (list {hidCode: 4 page: 7 type: 2} {hidCode: 5 page: 7 type: 2}) 20 32)");
  core::device::support::SetOnboardConversionHook(nullptr);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(parenth::LispWithFramesToJson(parenth::Car(*r)),
            (json::array({Mapping(4, 32), Mapping(5, 9)})));
  EXPECT_EQ(parenth::String(parenth::Cadr(*r)), "[119 1 2 0 1 1 15 0 2 4 1 1 2 4 1 0 0 0 0 0]");
}

}  // namespace onboard_conversion_test
}  // namespace core::models::macro::convert
