/*
 * Checks macro names, deletion, the event list built for a configuration and the key events of
 * transparent and OS bindings. The fixture's tests write macros, configurations and bindings to
 * the store through its helpers, then call the model and compare what it returns, stores or
 * deploys. The transform tests need no store: they pass a binding in and compare the resulting
 * events as exact JSON text, so field order and spacing count. Two tests also attach a log writer
 * to the process-wide logger and must detach it again before they end.
 */
#include "core/models/macro/macro.h"

#include <gmock/gmock.h>

#include <algorithm>

#include "core/db/bindings.h"
#include "core/db/configurations.h"
#include "core/db/db.h"
#include "core/db/macros.h"
#include "core/db/tests/store_fixture.h"
#include "core/device/tests/fake_device_handler.h"
#include "lib/base/json.h"
#include "lib/base/log.h"

namespace core::models::macro {
namespace macro_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The helpers use non-fatal checks or return early on their own, so a failed helper marks the test
// as failed but does not stop it. The checks that follow may then fail as a consequence; the first
// message is the one to read.
class MacroModelTest : public core::db::testing::StoreTest {
 protected:
  // Goes through the shared model rather than the database call, with an empty event list. A
  // failed creation gives back an empty id.
  std::string AddMacro(int64_t user, const std::string& name) {
    auto id = MacroModelInstance()->Create(user, name, "[]", kDefaultRecordingOptions);
    EXPECT_TRUE(id) << id.error().Text();
    return id.value_or("");
  }
  // The name is derived from the device, so device 3 gets "c3". Pass 1 or 0 for active; the
  // deletion test depends on that flag.
  std::string AddConfig(int64_t device, int64_t active) {
    auto id = core::db::CreateMutableConfiguration("c" + std::to_string(device), 1, device, active, "{}", "{}", 0, "0",
                                                   "", 0);
    EXPECT_TRUE(id) << id.error().Text();
    return id.value_or("");
  }
  // The key code is spliced into the trigger JSON, so two bindings of one configuration get
  // different triggers when given different codes, such as 4 and 5. ASSERT_TRUE leaves only this
  // helper, not the calling test.
  void Bind(const std::string& config, const std::string& macro, int hidCode) {
    domains::Binding b;
    b.ConfigId = config;
    b.Type = "macro";
    b.MacroId = macro;
    b.TriggerData = R"({"hidCode":)" + std::to_string(hidCode) + R"(,"page":7,"type":2,"direction":1})";
    b.PlaybackOptionsData = R"({"type":0})";
    ASSERT_TRUE(core::db::CreateBinding(b));
  }
  // Validates as user 1. Leave ownId empty for a macro not stored yet, or pass the id of a stored
  // one to check it against the others. A failed call yields the single entry "error", so that an
  // IsEmpty check cannot pass by accident.
  std::vector<std::string> Validations(const std::string& name, const std::string& ownId = "") {
    domains::Macro m;
    m.Id = ownId;
    m.Name = name;
    auto v = MacroModelInstance()->ValidateMacro(1, m);
    EXPECT_TRUE(v) << v.error().Text();
    return v ? v->NameValidations : std::vector<std::string>{"error"};
  }
};

// User 1 ends up with one live macro, "macro a", and one deleted, "Old One"; user 2 has "theirs".
// Each name below is tried against that set.
TEST_F(MacroModelTest, NameChecks) {
  std::string a = AddMacro(1, "macro a");
  std::string gone = AddMacro(1, "Old One");
  ASSERT_TRUE(core::db::DeleteMacro(gone));
  AddMacro(2, "theirs");

  // Spaces alone count as no name, yet the last check here shows that a leading space is enough to
  // make a name differ from a taken one: the trimming applies to the emptiness check, not to the
  // comparison.
  EXPECT_THAT(Validations("   "), ElementsAre("nameRequired"));
  EXPECT_THAT(Validations(""), ElementsAre("nameRequired"));
  // Differs from the stored "macro a" only in case, which is still a clash. With the macro's own
  // id the same name passes, so saving a macro under its present name is not refused.
  EXPECT_THAT(Validations("Macro A"), ElementsAre("nameTaken"));
  EXPECT_THAT(Validations("Macro A", a), IsEmpty()) << "its own name";
  EXPECT_THAT(Validations("old one"), IsEmpty()) << "a deleted macro does not count";
  EXPECT_THAT(Validations("Theirs"), IsEmpty()) << "another user's macro does not count";
  EXPECT_THAT(Validations(" macro a"), IsEmpty()) << "the untrimmed name is compared";

  // No findings must serialise as an empty array, not as null or a missing field.
  MacroValidations none;
  EXPECT_EQ(*base::JsonMarshal(none), R"({"nameValidations":[]})");
}

TEST_F(MacroModelTest, OnboardNamesTakeTheFirstFreeNumberIgnoringCase) {
  struct Case {
    std::vector<std::string> existing;
    std::string want;
  };
  // The first case has 1 and 2 taken in mixed case, so 3 is next. The second has only 2 taken, so
  // the gap at 1 is filled instead of counting on from the highest number.
  const Case cases[] = {
      {{"Onboard Macro 1", "ONBOARD MACRO 2"}, "Onboard Macro 3"},
      {{"Onboard Macro 2"}, "Onboard Macro 1"},
  };
  // Every case gets a user of its own, 11 and then 12, because taken names are counted per user.
  // Sharing one user would let the macros of the first case take numbers in the second.
  int64_t user = 10;
  for (const Case& c : cases) {
    ++user;
    for (const std::string& n : c.existing) AddMacro(user, n);
    auto id = MakeMacroWithOnboardName(user, R"([{"type":2}])");
    ASSERT_TRUE(id) << id.error().Text();
    auto m = core::db::FindMacroById(*id);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Name, c.want);
    // The events are kept as the text passed in, and the recording options fall back to the
    // default.
    EXPECT_EQ(m->Events, R"([{"type":2}])");
    EXPECT_EQ(m->RecordingOptions, kDefaultRecordingOptions);
  }
}

// Of the four configurations, a and b are active and bind the macro, one binds it but is inactive,
// and one is active but binds only the other macro. Only the first two may be deployed again.
TEST_F(MacroModelTest, DeletingAMacroRedeploysOnlyTheActiveConfigurationsBindingIt) {
  // The connected product ids, 101 to 104, differ from the product ids, 11 to 14, so the pid
  // checks below show which of the two columns a deployment is addressed by.
  Exec("insert into devices (id, product_id, name, full_name, connected_product_id) values "
       "(1, 11, 'kb', 'Keyboard', 101), (2, 12, 'mouse', 'Mouse', 102), (3, 13, 'pad', 'Pad', 103), "
       "(4, 14, 'other', 'Other', 104)");
  std::string m = AddMacro(1, "Burst");
  std::string kept = AddMacro(1, "Kept");
  std::string a = AddConfig(1, 1), b = AddConfig(2, 1), inactive = AddConfig(3, 0), unrelated = AddConfig(4, 1);
  Bind(a, m, 4);
  Bind(a, kept, 5);
  Bind(b, m, 4);
  Bind(inactive, m, 4);
  Bind(unrelated, kept, 5);

  // The helpers created the rows through the shared instance; this second model works on the same
  // store, but its deployments land in the fake handler, where they can be read back.
  auto handler = std::make_shared<core::device::testing::FakeDeviceHandler>();
  MacroModel model(handler);
  ASSERT_TRUE(model.Delete(m));

  auto deployments = handler->MacroDeployments();
  // Sorted because the order in which devices are deployed is not part of the expectation. The
  // fatal size check then protects the indexing.
  std::sort(deployments.begin(), deployments.end(), [](auto& x, auto& y) { return x.pid < y.pid; });
  ASSERT_EQ(deployments.size(), 2u);
  EXPECT_EQ(deployments[0].pid, 101u);
  ASSERT_EQ(deployments[0].macros.size(), 1u);
  // Configuration a bound both macros, so its new deployment still carries the one that was kept.
  EXPECT_EQ(deployments[0].macros[0].Id, kept);
  EXPECT_EQ(deployments[1].pid, 102u);
  EXPECT_THAT(deployments[1].macros, IsEmpty()) << "the device loses the binding";
  // Deletion marks the row and leaves it in place, so a lookup by id still finds it.
  EXPECT_EQ(core::db::FindMacroById(m)->IsDeleted, 1);
}

// The result is grouped by kind, not by creation: stored macros, then transparent ones, then OS
// shortcuts. The OS bindings are created before the transparent one here, so creation order would
// give a different list.
TEST_F(MacroModelTest, BindingsOfAConfigurationInStoredTransparentOSOrder) {
  std::string m = AddMacro(1, "Burst");
  std::string gone = AddMacro(1, "Gone");
  std::string c = AddConfig(1, 1);
  Bind(c, m, 4);
  Bind(c, gone, 6);
  ASSERT_TRUE(core::db::DeleteMacro(gone));
  // Covers the two kinds that refer to no stored macro. The caller fills either data or os and
  // leaves the other empty.
  auto add = [&](const char* type, const char* data, const char* os) {
    domains::Binding b;
    b.ConfigId = c;
    b.Type = type;
    b.TriggerData = R"({"hidCode":9,"page":7,"type":2,"direction":1})";
    b.TransparentMacroData = data;
    b.OSMacroType = os;
    b.PlaybackOptionsData = R"({"type":0})";
    ASSERT_TRUE(core::db::CreateBinding(b));
  };
  add("os_macro", "", "copy");
  // Neither shortcut table has "minimize", so this binding must drop out of the list without
  // failing the call.
  add("os_macro", "", "minimize");
  add("transparent_macro", R"({"hidCode":5,"page":7,"type":8})", "");

  auto [list, st] = MacroBindingEventsForConfig(c);
  ASSERT_TRUE(st) << st.error().Text();
  std::vector<std::string> got;
  for (const auto& b : list) got.push_back(b.Type + " " + b.Id);
  // Five bindings go in and three come out: the deleted macro and the unknown shortcut are
  // missing. The transparent binding has become type "macro" with an empty id, hence the bare
  // "macro ".
  EXPECT_THAT(got, ElementsAre("macro " + m, "macro ", "os_macro "));
}

// A null events pointer means that the transform returns no binding at all. That differs from
// "[]", where a binding is returned whose event list is empty.
struct TransparentCase {
  const char* name;
  const char* trigger;
  const char* data;
  const char* playback;
  const char* events;  // nullptr: left out
};

TEST(TransparentMacros, EventsOfEachKind) {
  // A binding is left out when code and page equal those of a trigger with direction 1; with
  // direction 0 the same key is still emitted. Wheel codes 50 and 49 turn into code 0 with
  // 4294967295 (-1 as an unsigned 32-bit number) and 1, followed by an event of 0. For keys and
  // buttons, playback types 2 and 3 give a press, a wait of 1 and a release, while the rows with 0
  // or 4 give one event that keeps the type of the data.
  const TransparentCase cases[] = {
      {"same as its trigger", R"({"hidCode":4,"page":7,"type":2,"direction":1})", R"({"hidCode":4,"page":7,"type":8})",
       R"({"type":0})", nullptr},
      {"mouse button as its trigger", R"({"hidCode":1,"page":9,"type":0,"direction":1})",
       R"({"hidCode":1,"page":9,"type":7})", R"({"type":0})", nullptr},
      {"same key on release", R"({"hidCode":4,"page":7,"type":2,"direction":0})", R"({"hidCode":4,"page":7,"type":8})",
       R"({"type":0})", R"([{"type":8,"page":7,"code":4,"extraData":0,"timestamp":0}])"},
      {"wheel down", R"({"hidCode":1,"page":9,"type":0,"direction":1})", R"({"hidCode":50,"page":1,"type":1})",
       R"({"type":0})",
       R"([{"type":1,"page":1,"code":0,"extraData":4294967295,"timestamp":0},)"
       R"({"type":1,"page":1,"code":0,"extraData":0,"timestamp":0}])"},
      {"wheel up", R"({"hidCode":1,"page":9,"type":0,"direction":1})", R"({"hidCode":49,"page":1,"type":1})",
       R"({"type":2})",
       R"([{"type":1,"page":1,"code":0,"extraData":1,"timestamp":0},)"
       R"({"type":1,"page":1,"code":0,"extraData":0,"timestamp":0}])"},
      {"other wheel code", R"({"hidCode":1,"page":9,"type":0,"direction":1})", R"({"hidCode":7,"page":1,"type":1})",
       R"({"type":0})",
       R"([{"type":1,"page":1,"code":7,"extraData":0,"timestamp":0},)"
       R"({"type":1,"page":1,"code":0,"extraData":0,"timestamp":0}])"},
      {"key with repeat", R"({"hidCode":5,"page":7,"type":2,"direction":1})", R"({"hidCode":4,"page":7,"type":8})",
       R"({"type":2})",
       R"([{"type":2,"page":7,"code":4,"extraData":1,"timestamp":0},{"type":4,"page":0,"code":0,"extraData":1,)"
       R"("timestamp":0},{"type":2,"page":7,"code":4,"extraData":0,"timestamp":0}])"},
      {"button with repeat", R"({"hidCode":5,"page":7,"type":2,"direction":1})", R"({"hidCode":2,"page":9,"type":7})",
       R"({"type":3})",
       R"([{"type":0,"page":9,"code":2,"extraData":1,"timestamp":0},{"type":4,"page":0,"code":0,"extraData":1,)"
       R"("timestamp":0},{"type":0,"page":9,"code":2,"extraData":0,"timestamp":0}])"},
      {"pan, single event", R"({"hidCode":5,"page":7,"type":2,"direction":1})", R"({"hidCode":1,"page":12,"type":12})",
       R"({"type":4})", R"([{"type":12,"page":12,"code":1,"extraData":0,"timestamp":0}])"},
      {"nothing", R"({"hidCode":5,"page":7,"type":2,"direction":1})", R"({"hidCode":0,"page":0,"type":0})",
       R"({"type":0})", "[]"},
      {"undecodable data reads as nothing", R"({"hidCode":5,"page":7,"type":2,"direction":1})", "not json",
       R"({"type":0})", "[]"},
  };
  for (const TransparentCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Passthrough is set to true so that the check below proves it is carried over and not just
    // left at a default.
    domains::TransparentMacroBinding b{c.trigger, c.playback, c.data, true};
    auto out = transformTransparentMacroBindingIntoEvents(b);
    if (!c.events) {
      EXPECT_FALSE(out.has_value());
      continue;
    }
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->Events, c.events);
    EXPECT_EQ(out->Type, "macro");
    EXPECT_EQ(out->TriggerData, c.trigger);
    EXPECT_EQ(out->PlaybackOptionsData, c.playback);
    EXPECT_TRUE(out->IsPassthrough);
    // No stored macro stands behind the result, so it has no id to give.
    EXPECT_EQ(out->Id, "");
  }
}

// The JSON form of what key() in the shortcut table builds for the keyboard page: Key(6, 1) is the
// press of code 6 and Key(6, 0) its release.
std::string Key(int code, int press) {
  return R"({"type":2,"page":1,"code":)" + std::to_string(code) + R"(,"extraData":)" + std::to_string(press) +
         R"(,"timestamp":0})";
}
// The pause between press and release in an OS shortcut, 20 here against 1 in the transparent
// cases.
const std::string kWait = R"({"type":4,"page":0,"code":0,"extraData":20,"timestamp":0})";

TEST(TransparentMacros, ABindingThatRepeatsItsTriggerIsLoggedWithTheTrigger) {
  auto log = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("transparent", base::LogLevel::kInfo, log);
  domains::TransparentMacroBinding b{R"({"hidCode":4,"page":7,"type":2,"direction":1})", R"({"type":0})",
                                     R"({"hidCode":4,"page":7,"type":8})", false};
  EXPECT_FALSE(transformTransparentMacroBindingIntoEvents(b).has_value());
  // Flushed before reading, so the check does not depend on when the logger hands its records to
  // the writer. The filter goes before the assertions, since a fatal one would otherwise leave it
  // attached for later tests.
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("transparent");
  auto records = log->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message,
            "Transparent Macro Binding with trigger types.Trigger{HIDCode:0x4, Page:0x7, Type:0x2, Direction:1} "
            "ignored because the transparent macro data is the same as the trigger");
}

// The shared instance is the Linux model, so the darwin model is built directly here. The cases
// cover zero to three modifiers, with releases mirroring the presses: redo presses 227, 225, 29
// and releases 29, 225, 227.
TEST(OSMacros, TheOtherSystemsCommandCombinationsStayAsTheyWere) {
  darwinOSMacrosModel darwin;
  const std::pair<const char*, std::string> cases[] = {
      {"copy", "[" + Key(227, 1) + "," + Key(6, 1) + "," + kWait + "," + Key(6, 0) + "," + Key(227, 0) + "]"},
      {"mission_control_left",
       "[" + Key(224, 1) + "," + Key(80, 1) + "," + kWait + "," + Key(80, 0) + "," + Key(224, 0) + "]"},
      {"redo", "[" + Key(227, 1) + "," + Key(225, 1) + "," + Key(29, 1) + "," + kWait + "," + Key(29, 0) + "," +
                   Key(225, 0) + "," + Key(227, 0) + "]"},
      {"capture_screen", "[" + Key(227, 1) + "," + Key(225, 1) + "," + Key(224, 1) + "," + Key(32, 1) + "," + kWait +
                             "," + Key(32, 0) + "," + Key(224, 0) + "," + Key(225, 0) + "," + Key(227, 0) + "]"},
      {"show_desktop", "[" + Key(68, 1) + "," + kWait + "," + Key(68, 0) + "]"},
  };
  for (const auto& [type, want] : cases) {
    SCOPED_TRACE(type);
    domains::OSMacroBinding b{R"({"hidCode":4})", R"({"type":0})", type, false};
    auto out = transformOSMacroBindingIntoEvents(b, darwin);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->Events, want);
    // Unlike a transparent binding, which becomes "macro", an OS binding keeps its own type.
    EXPECT_EQ(out->Type, "os_macro");
    EXPECT_EQ(out->TriggerData, R"({"hidCode":4})");
  }
  // An unknown shortcut gives no value from the table lookup, and the transform passes that on
  // instead of returning an empty event list.
  domains::OSMacroBinding unknown{"{}", "{}", "minimize", false};
  EXPECT_FALSE(transformOSMacroBindingIntoEvents(unknown, darwin).has_value());
  EXPECT_FALSE(darwin.GetEventsForMacro("minimize").has_value());
}


// Same as Key with the page left open, needed for the brightness shortcuts on page 12.
std::string PageKey(int page, int code, int press) {
  return R"({"type":2,"page":)" + std::to_string(page) + R"(,"code":)" + std::to_string(code) + R"(,"extraData":)" +
         std::to_string(press) + R"(,"timestamp":0})";
}

// There is a row for every entry of the Linux table, with codes in hex where the table has mostly
// decimals: 0x1B is 27, 0x50 is 80. A shortcut added to the table is not covered until it gets a
// row here.
TEST(OSMacros, LinuxShortcutsPressControlAltAndSuperCombinations) {
  constexpr int ctrl = 224, shift = 225, alt = 226, super = 227;
  const struct {
    const char* type;
    std::vector<int> modifiers;
    int page, key;
  } rows[] = {
      {"cut", {ctrl}, 1, 0x1B},           {"copy", {ctrl}, 1, 0x06},
      {"paste", {ctrl}, 1, 0x19},         {"undo", {ctrl}, 1, 0x1D},
      {"redo", {ctrl, shift}, 1, 0x1D},   {"back", {alt}, 1, 0x50},
      {"forward", {alt}, 1, 0x4F},        {"up_level", {alt}, 1, 0x52},
      {"down_level", {alt}, 1, 0x51},     {"close_window", {ctrl}, 1, 0x1A},
      {"close_application", {ctrl}, 1, 0x14}, {"show_desktop", {super}, 1, 0x07},
      {"capture_screen", {shift}, 1, 0x46}, {"capture_screen_to_file", {shift}, 1, 0x46},
      {"capture_window", {alt}, 1, 0x46}, {"capture_window_to_file", {alt}, 1, 0x46},
      {"mission_control", {super}, 1, 0x16}, {"mission_control_left", {ctrl, alt}, 1, 0x50},
      {"mission_control_right", {ctrl, alt}, 1, 0x4F}, {"monitor_brightness_up", {}, 12, 0x6F},
      {"monitor_brightness_down", {}, 12, 0x70},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    std::string want = "[";
    // Each modifier brings its comma behind it and each release brings it in front, so a row
    // without modifiers still yields valid JSON: press, wait, release. Modifiers use the keyboard
    // page whatever page the key is on.
    for (int m : row.modifiers) want += Key(m, 1) + ",";
    want += PageKey(row.page, row.key, 1) + "," + kWait + "," + PageKey(row.page, row.key, 0);
    for (auto m = row.modifiers.rbegin(); m != row.modifiers.rend(); ++m) want += "," + Key(*m, 0);
    want += "]";
    domains::OSMacroBinding b{R"({"hidCode":4})", R"({"type":0})", row.type, false};
    auto out = transformOSMacroBindingIntoEvents(b, OSMacrosInstance());
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->Events, want);
  }
  // Spelled out: paste is Control+V, brightness a consumer key alone.
  const DeviceEvent wait{4, 0, 0, 20, 0};
  // Compares the event structs without the JSON step. The values are function, page, code, data
  // and a last 0, so {2, 1, 224, 1, 0} is Control going down.
  EXPECT_EQ(OSMacrosInstance().GetEventsForMacro("paste"),
            (std::vector<DeviceEvent>{{2, 1, 224, 1, 0}, {2, 1, 25, 1, 0}, wait, {2, 1, 25, 0, 0}, {2, 1, 224, 0, 0}}));
  EXPECT_EQ(OSMacrosInstance().GetEventsForMacro("monitor_brightness_up"),
            (std::vector<DeviceEvent>{{2, 12, 0x6F, 1, 0}, wait, {2, 12, 0x6F, 0, 0}}));

  auto log = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("os macros", base::LogLevel::kWarning, log);
  EXPECT_FALSE(OSMacrosInstance().GetEventsForMacro("minimize").has_value());
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("os macros");
  auto records = log->Records();
  ASSERT_EQ(records.size(), 1u);
  // Both models share one lookup, so the Linux model logs the same text as the darwin one.
  EXPECT_EQ(records[0].message, "Unknown Mac OS macro type: minimize");
}

}  // namespace macro_test
}  // namespace core::models::macro
