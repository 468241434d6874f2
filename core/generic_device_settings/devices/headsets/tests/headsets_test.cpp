// The headset models: the families' status rules, their EQ reads and writes, the model table and
// its registration, and the models over the real preset service on a core database.
#include "core/generic_device_settings/devices/headsets/headsets.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/db/core_db.h"
#include "core/db/tests/store_fixture.h"
#include "core/generic_device_settings/devices/headsets/tests/fake_eq_service.h"
#include "core/generic_device_settings/devices/vendor_ids.h"
#include "core/models/device_game_eq_preset/device_game_eq_preset.h"
#include "lib/base/json.h"

namespace core::generic_device_settings::devices::headsets {
namespace headsets_test {

namespace gds = ::generic_device_settings;
using testing::FakeEqService;
using Value = gds::GenericDevicePropertyValue;

constexpr const char* kUp = gds::ConnectionStatusConnected;
constexpr const char* kDown = gds::ConnectionStatusNotConnected;

// Arguments follow the record's order: 2.4 GHz, Bluetooth, wired. In the steps below a
// transmitter's USB id raises the first link, and a receiver's id raises the wired one.
TwoFourBTWired Links(const char* rx, const char* bt, const char* wired) {
  return {gds::WirelessConnectionTypeTwoFourBTWired, rx, bt, wired};
}
// Known and percent are separate because a lost link clears only the first: the last percentage
// stays in the record, so {false, 70} is a valid state.
SingleBattery Single(bool known, int percent) { return {gds::BatteryLevelsTypeSingle, known, percent, false}; }
// Only the primary half varies in these tests; the backup half stays unknown at 0.
PrimaryAndBackupBattery Primary(bool known, int percent) {
  return {gds::BatteryLevelsTypePrimaryAndBackup, known, percent, false, 0, false};
}
LeftRightCaseConnection BudLinks(const char* left, const char* right, const char* box) {
  return {gds::WirelessConnectionTypeLeftRightCase, left, right, box};
}
// The parse result is dereferenced unchecked, so the text must be a valid JSON object.
JSONMap Map(const std::string& text) { return base::JsonParse(text)->get<JSONMap>(); }

// The expected report of a step that changes links but leaves the battery alone.
PropertyMap Conn(const auto& links) { return {{gds::PropertyWirelessConnection, Value(links)}}; }
// The full status, which is also what GetCachedStatusProperties returns for a model with wireless
// status, even before anything has connected.
PropertyMap Both(const auto& links, const auto& battery) {
  return {{gds::PropertyWirelessConnection, Value(links)}, {gds::PropertyBatteryLevels, Value(battery)}};
}

// Band 1 alone has values. Its "highPass" is third in the fake's table, so a written setting shows
// filter_type 3 there.
gds::ParametricEQ Stored(const std::string& name, bool maker) {
  gds::ParametricEQ eq{gds::EQTypeParametricEQ, name, {}, {"", "", 0, maker}};
  eq.Data.Filter1 = {true, 1, 1000, 6, "highPass"};
  for (auto* f : {&eq.Data.Filter2, &eq.Data.Filter3, &eq.Data.Filter4, &eq.Data.Filter5, &eq.Data.Filter6,
                  &eq.Data.Filter7, &eq.Data.Filter8, &eq.Data.Filter9, &eq.Data.Filter10}) {
    f->FilterType = "peakingEQ";
  }
  return eq;
}
// A write names a preset by id only; name and bands come from the service.
PropertyMap SetPreset(const std::string& id) {
  return {{gds::PropertyEQTwoFourGhz, Value(gds::EQSetPreset{gds::EQTypeEQSetPresetWrite, id})}};
}

class HeadsetModels : public ::testing::Test {
 protected:
  // Shared by the models a test builds, so a preset added here is visible to all of them and their
  // look-ups add up in one counter.
  std::shared_ptr<FakeEqService> eq = std::make_shared<FakeEqService>();
};

// One step on a model: what it reports, then its whole cached status.
struct Step {
  const char* what;
  // Takes the model as an argument, so the same steps can run against several models.
  std::function<base::Result<PropertyMap>(Device&)> act;
  // Only what the step changed; an empty map means the model ignored it.
  PropertyMap reported;
  // The complete status after the step, including values from earlier steps.
  PropertyMap cached;
};
// Steps run in order on one model and build on each other, so adding or moving one changes what
// the later ones must expect. A failed ASSERT leaves this function but not the calling test.
void RunSteps(Device& model, const std::vector<Step>& steps) {
  for (const auto& s : steps) {
    auto got = s.act(model);
    ASSERT_TRUE(got) << s.what << ": " << got.error().Text();
    EXPECT_EQ(*got, s.reported) << s.what;
    EXPECT_EQ(model.GetCachedStatusProperties(), s.cached) << s.what;
  }
}
// The lambda captures the id by value, since it runs later from a Step, after this call has
// returned.
auto Connect(std::uint32_t pid) {
  return [=](Device& m) { return m.ConvertDeviceConnectionToStatusGenericDeviceProperties(USBId(pid)); };
}
// With `fully` set, the model returns to its start record whatever the id is; otherwise only the
// link belonging to the id goes down.
auto Disconnect(std::uint32_t pid, bool fully = false) {
  return [=](Device& m) { return m.ConvertDeviceDisconnectionToStatusGenericDeviceProperties(USBId(pid), fully); };
}
// The text is copied into the lambda and parsed when the step runs, not when the list is built.
auto Event(const std::string& text) {
  return [=](Device& m) { return m.ConvertDeviceEventToStatusGenericDeviceProperties(Map(text)); };
}
const std::string kBluetoothUp = R"({"btConnectionEvent": {"btConnectionStatus": "BLUETOOTH_LINK_READY"}})";

// On the B models a transmitter taking the 2.4 GHz link drops Bluetooth, unlike the A1, F1 and H1
// models in the next test.
TEST_F(HeadsetModels, B1LinksAndBattery) {
  auto b1 = newHalvernB1Tx(eq);
  const auto bt = Links(kDown, kUp, kDown);
  // The ids that leave differ from those that came: 0x227c connects and 0x22aa disconnects, 0x22a1
  // connects and 0x227e disconnects. A model tracks a link per role, not per id, so any id in the
  // right list clears it.
  RunSteps(*b1, {
      {"Bluetooth up", Event(kBluetoothUp), Conn(bt), Both(bt, Single(false, 0))},
      {"transmitter takes over from Bluetooth", Connect(0x22a1), Conn(Links(kUp, kDown, kDown)),
       Both(Links(kUp, kDown, kDown), Single(false, 0))},
      {"battery", Event(R"({"batteryEvent": {"batteryPercent": 70}})"), {{gds::PropertyBatteryLevels, Value(Single(true, 70))}},
       Both(Links(kUp, kDown, kDown), Single(true, 70))},
      {"receiver", Connect(0x227c), Conn(Links(kUp, kDown, kUp)), Both(Links(kUp, kDown, kUp), Single(true, 70))},
      {"an id of another model", Connect(0x229c), {}, Both(Links(kUp, kDown, kUp), Single(true, 70))},
      {"a Bluetooth id of its own product", [](Device& m) { return m.ConvertDeviceConnectionToStatusGenericDeviceProperties(BluetoothId(0x227c)); },
       {}, Both(Links(kUp, kDown, kUp), Single(true, 70))},
      {"receiver gone", Disconnect(0x22aa), Conn(Links(kUp, kDown, kDown)), Both(Links(kUp, kDown, kDown), Single(true, 70))},
      {"transmitter gone: battery unknown, percent kept", Disconnect(0x227e), Both(Links(kDown, kDown, kDown), Single(false, 70)),
       Both(Links(kDown, kDown, kDown), Single(false, 70))},
      {"unknown id going", Disconnect(0x1234), {}, Both(Links(kDown, kDown, kDown), Single(false, 70))},
  });
  // A percentage sent as a string is refused, not converted, and the message names the model the
  // event was for.
  auto bad = b1->ConvertDeviceEventToStatusGenericDeviceProperties(Map(R"({"batteryEvent": {"batteryPercent": "42"}})"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with(
      "Error during halvern_b1_tx generic device event conversion: Error decoding device event data: "))
      << bad.error().Text();
}

TEST_F(HeadsetModels, A1AndFKeepBluetoothOnATransmitter) {
  auto a1 = newHalvernA1Tx(eq);
  auto f1 = newHalvernF1Tx(eq);
  auto h1 = newHalvernH1Tx(eq);
  // Holds a reference, so the models above must outlive the rows.
  struct Row {
    Device& model;
    std::uint32_t tx;
  };
  for (const Row& r : {Row{*a1, 0x2270}, Row{*f1, 0x12e0}, Row{*h1, 0x2290}}) {
    // Bluetooth stays up through the transmitter's arrival and departure. The battery still
    // becomes unknown when the transmitter goes, although the Bluetooth link remains, and keeps
    // its 55 percent.
    RunSteps(r.model, {
        {"Bluetooth up", Event(kBluetoothUp), Conn(Links(kDown, kUp, kDown)), Both(Links(kDown, kUp, kDown), Primary(false, 0))},
        {"battery", Event(R"({"batteryEvent": {"batteryPercent": 55}})"), {{gds::PropertyBatteryLevels, Value(Primary(true, 55))}},
         Both(Links(kDown, kUp, kDown), Primary(true, 55))},
        {"transmitter", Connect(r.tx), Conn(Links(kUp, kUp, kDown)), Both(Links(kUp, kUp, kDown), Primary(true, 55))},
        {"transmitter gone", Disconnect(r.tx), Both(Links(kDown, kUp, kDown), Primary(false, 55)),
         Both(Links(kDown, kUp, kDown), Primary(false, 55))},
    });
  }
}

// These models have one receiver id and one transmitter id apiece, and models of the same family
// must not answer each other's.
TEST_F(HeadsetModels, CAndDUseTheirTwoIds) {
  struct Row {
    // Owns the model, because the rows are built from temporaries.
    std::shared_ptr<Device> model;
    std::uint32_t rx, tx;
  };
  const Row rows[] = {{newHalvernC1Tx(eq), 0x2267, 0x2269}, {newHalvernC2Tx(eq), 0x226b, 0x226d},
                      {newHalvernD1Tx(eq), 0x2230, 0x2232}, {newHalvernD3Tx(eq), 0x2262, 0x2264}};
  for (const Row& r : rows) {
    // The foreign id is C1's receiver, 0x2267, except for C1 itself, which gets C2's 0x226b. The
    // last step reports the battery too, although it was already unknown: losing the transmitter
    // always includes it in these models.
    RunSteps(*r.model, {
        {"the other model's id", Connect(r.rx == 0x2267 ? 0x226b : 0x2267), {}, Both(Links(kDown, kDown, kDown), Single(false, 0))},
        {"receiver", Connect(r.rx), Conn(Links(kDown, kDown, kUp)), Both(Links(kDown, kDown, kUp), Single(false, 0))},
        {"transmitter", Connect(r.tx), Conn(Links(kUp, kDown, kUp)), Both(Links(kUp, kDown, kUp), Single(false, 0))},
        {"receiver gone", Disconnect(r.rx), Conn(Links(kUp, kDown, kDown)), Both(Links(kUp, kDown, kDown), Single(false, 0))},
        {"transmitter gone", Disconnect(r.tx), Both(Links(kDown, kDown, kDown), Single(false, 0)),
         Both(Links(kDown, kDown, kDown), Single(false, 0))},
    });
  }
}

// The earbuds' links come from events, not from the dongle's USB connection; only the case has a
// link that follows its own USB id.
TEST_F(HeadsetModels, EarbudsCountTheCaseOnConnection) {
  auto buds = newPipwickDongle(eq);
  const auto none = UnknownLeftRightCaseBattery();
  auto known = none;
  known.LeftStatusKnown = known.RightStatusKnown = known.CaseStatusKnown = true;
  known.LeftPercent = 40, known.RightPercent = 41, known.CasePercent = 42;
  // Losing the dongle makes both earbuds' levels unknown but leaves the case's level known, as the
  // case has its own connection.
  auto budsGone = known;
  budsGone.LeftStatusKnown = budsGone.RightStatusKnown = false;
  // Built on budsGone because the steps accumulate: the earbuds are already unknown when the case
  // goes. The percentages 40, 41 and 42 are still there.
  auto caseGone = budsGone;
  caseGone.CaseStatusKnown = false;
  // The final step separates the two kinds of disconnection: 0x9999 belongs to neither dongle nor
  // case, yet the full flag resets the record, and the kept percentages return to their start
  // values.
  RunSteps(*buds, {
      {"the dongle says nothing", Connect(0x230a), {}, Both(BudLinks(kDown, kDown, kDown), none)},
      {"the e2 case is not its own", Connect(0x231a), {}, Both(BudLinks(kDown, kDown, kDown), none)},
      {"the case", Connect(0x230c), Conn(BudLinks(kDown, kDown, kUp)), Both(BudLinks(kDown, kDown, kUp), none)},
      {"earbuds report", Event(R"({"connectionEvent": {"leftConnectionStatus": "PAIRED_CONNECTED", "rightConnectionStatus": "PAIRED_CONNECTED"}, "caseBatteryEvent": {"leftBatteryPercent": 40, "rightBatteryPercent": 41, "caseBatteryPercent": 42, "caseChargingStatus": "PLUGGED_IN_NOT_CHARGING"}})"),
       Both(BudLinks(kUp, kUp, kUp), known), Both(BudLinks(kUp, kUp, kUp), known)},
      {"dongle gone: the earbuds, the case kept", Disconnect(0x230a), Both(BudLinks(kDown, kDown, kUp), budsGone),
       Both(BudLinks(kDown, kDown, kUp), budsGone)},
      {"case gone", Disconnect(0x230c), Both(BudLinks(kDown, kDown, kDown), caseGone), Both(BudLinks(kDown, kDown, kDown), caseGone)},
      {"fully gone", Disconnect(0x9999, true), Both(BudLinks(kDown, kDown, kDown), none), Both(BudLinks(kDown, kDown, kDown), none)},
  });
}

TEST_F(HeadsetModels, AFullDisconnectionRestoresTheBaseAndEmptiesTheEQCache) {
  eq->byName[{"Arena", 0}] = Stored("Arena", true);
  const std::string settings = R"({"parametric_eq": {"name": "Arena", "preset_type": 0}})";
  auto b1 = newHalvernB1Tx(eq);
  auto buds = newPipwickE2Dongle(eq);
  // Plain pointers are enough, since b1 and buds own the models for the whole test.
  for (Device* model : std::vector<Device*>{b1.get(), buds.get()}) {
    // The service is shared, so its count carries over from the first model to the second. Taking
    // it at the start of the round keeps the checks relative: 0 to 2 for the first, 2 to 4 for the
    // second.
    const int before = eq->nameLookUps;
    ASSERT_TRUE(model->ConvertConfigSettingsToGenericDeviceProperties(settings, ""));
    ASSERT_TRUE(model->ConvertConfigSettingsToGenericDeviceProperties(settings, ""));
    EXPECT_EQ(eq->nameLookUps, before + 1) << "the second read is cached";
    // Both ids go to both models. 0x227c is a receiver of B1 and 0x231a the case of the e2
    // earbuds, so each model takes one and ignores the other, which still counts as success.
    // Without a raised link the reset below would prove nothing.
    ASSERT_TRUE(model->ConvertDeviceConnectionToStatusGenericDeviceProperties(USBId(0x227c)));
    ASSERT_TRUE(model->ConvertDeviceConnectionToStatusGenericDeviceProperties(USBId(0x231a)));
    const PropertyMap base = model == b1.get() ? Both(Links(kDown, kDown, kDown), Single(false, 0))
                                               : Both(BudLinks(kDown, kDown, kDown), UnknownLeftRightCaseBattery());
    // The id is a bare number not made by USBId: the full flag must be enough to reset the model.
    auto gone = model->ConvertDeviceDisconnectionToStatusGenericDeviceProperties(12345, true);
    ASSERT_TRUE(gone);
    EXPECT_EQ(*gone, base);
    EXPECT_EQ(model->GetCachedStatusProperties(), base);
    ASSERT_TRUE(model->ConvertConfigSettingsToGenericDeviceProperties(settings, ""));
    // One look-up for the first read, none for the repeat, one after the reset. A cache that
    // survived the reset would leave the count at before + 1.
    EXPECT_EQ(eq->nameLookUps, before + 2) << "resolved afresh";
  }
}

TEST_F(HeadsetModels, ReadsPerFamily) {
  eq->byName[{"Arena", 0}] = Stored("Arena", true);
  // One document holds the keys of all the families, so a model that read another family's key
  // would return a wrong name. Only "parametric_eq" is looked up in the service; the Bluetooth and
  // microphone entries yield just their names.
  const std::string settings =
      R"({"parametric_eq": {"name": "Arena", "preset_type": 0}, "parametric_eq_bt": {"name": "Bt"}, "parametric_eq_mic": {"name": "Mic"},
          "ten_band_eq_bt": {"name": "TenBt"}, "ten_band_eq_mic": {"name": "TenMic"}, "selected_eq_preset": {"id": 16}})";
  const Value arena = Stored("Arena", true);
  auto name = [](const char* n) { return Value(gds::EqualizerName{gds::EQTypeEQName, n}); };
  struct Case {
    std::shared_ptr<Device> model;
    PropertyMap want;
    std::vector<GenericDeviceProperty> readable;
  };
  // H1 takes its Bluetooth and microphone names from the "ten_band_" keys, where B2 uses the
  // "parametric_eq_" ones. C1, D2 and the earbuds report no microphone EQ, and F3 and G2 read only
  // the preset number, where 16 gives the long name.
  const Case cases[] = {
      {newHalvernB2Tx(eq), {{gds::PropertyEQTwoFourGhz, arena}, {gds::PropertyEQBT, name("Bt")}, {gds::PropertyEQMicrophone, name("Mic")}},
       {gds::PropertyEQTwoFourGhz, gds::PropertyEQBT, gds::PropertyEQMicrophone}},
      {newHalvernH1Tx(eq),
       {{gds::PropertyEQTwoFourGhz, arena}, {gds::PropertyEQBT, name("TenBt")}, {gds::PropertyEQMicrophone, name("TenMic")}},
       {gds::PropertyEQTwoFourGhz, gds::PropertyEQBT, gds::PropertyEQMicrophone}},
      {newHalvernC1Tx(eq), {{gds::PropertyEQTwoFourGhz, arena}, {gds::PropertyEQBT, name("Bt")}},
       {gds::PropertyEQTwoFourGhz, gds::PropertyEQBT}},
      {newHalvernD2Tx(eq), {{gds::PropertyEQTwoFourGhz, arena}, {gds::PropertyEQBT, name("Bt")}},
       {gds::PropertyEQTwoFourGhz, gds::PropertyEQBT}},
      {newPipwickDongle(eq), {{gds::PropertyEQTwoFourGhz, arena}, {gds::PropertyEQBT, name("Bt")}},
       {gds::PropertyEQTwoFourGhz, gds::PropertyEQBT}},
      {newHalvernF3Tx(eq), {{gds::PropertyEQTwoFourGhz, name("Player Unknown Battleground")}}, {gds::PropertyEQTwoFourGhz}},
      {newHalvernG2(eq), {{gds::PropertyEQTwoFourGhz, name("Player Unknown Battleground")}}, {gds::PropertyEQTwoFourGhz}},
  };
  for (const auto& c : cases) {
    auto got = c.model->ConvertConfigSettingsToGenericDeviceProperties(settings, "");
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
    // Vectors compare in order, so the order in which a model lists its properties is fixed by
    // this check too.
    EXPECT_EQ(c.model->SupportedReadableGenericDeviceProperties(), c.readable);
    // Bluetooth and microphone EQs can be read but not written: for all these models the 2.4 GHz
    // EQ is the sole writable property, and it is kept in the config settings.
    EXPECT_EQ(c.model->SupportedWritableGenericDevicePropertyMetadata(),
              (std::map<GenericDeviceProperty, PropertyStorageType>{{gds::PropertyEQTwoFourGhz, gds::ConfigSettingsStorage}}));
    EXPECT_EQ(c.model->ConvertGlobalSettingsToGenericDeviceProperties({{"x", 1}}), PropertyMap{});
  }
}

TEST_F(HeadsetModels, ReadFailuresAreWrappedPerFamily) {
  struct Case {
    std::shared_ptr<Device> model;
    const char* prefix;
  };
  // The prefix names the step that failed and differs by family, so changing how a family wraps
  // its errors shows up here.
  const Case cases[] = {
      {newHalvernB1Tx(eq), "Error in UnmarshalConfigAndFetchWirelessEQ: Error unmarshaling settings: "},
      {newPipwickDongle(eq), "Error in UnmarshalConfigAndFetchWirelessEQ: Error unmarshaling settings: "},
      {newHalvernD1Tx(eq), "Error in UnmarshalConfigAndFetchPrimaryEQ: Error unmarshaling settings: "},
      {newHalvernF1Tx(eq), "Error in ConvertConfigSettingsToGenericDeviceProperties: "},
      {newHalvernG1(eq), "Error in ConvertConfigSettingsToGenericDeviceProperties: "},
  };
  for (const auto& c : cases) {
    // An empty document is an error like a malformed one; it is not read as "no settings".
    for (const char* settings : {"", "{not json"}) {
      // The second document is valid, but it does not stand in for a first one that fails to
      // decode.
      auto got = c.model->ConvertConfigSettingsToGenericDeviceProperties(settings, R"({"parametric_eq": {}})");
      ASSERT_FALSE(got) << c.prefix;
      EXPECT_TRUE(got.error().Text().starts_with(c.prefix)) << got.error().Text();
      // The error is wrapped, not flattened into text, so a caller can still reach the decoding
      // error beneath the prefix.
      EXPECT_NE(got.error().Cause(), nullptr);
    }
  }
}

TEST_F(HeadsetModels, WritesPerFamily) {
  // This name is number 16 in the legacy list, so the same id can be written to the ten-band
  // families and to the legacy ones.
  eq->byId["maker"] = Stored("Player Unknown Battleground", true);
  eq->byId["mine"] = Stored("Mine", false);
  // A maker's preset becomes the family's setting record.
  auto b1 = newHalvernB1Tx(eq);
  auto written = b1->ConvertGenericDevicePropertiesToConfigSettings(SetPreset("maker"), "{}", "{}");
  ASSERT_TRUE(written) << written.error().Text();
  EXPECT_EQ(written->UndeployedSettings, JSONMap{});
  // The result carries only the changed key, not a whole settings document.
  ASSERT_EQ(written->Settings.size(), 1u);
  EXPECT_EQ(written->Settings.at("parametric_eq")["name"], "Player Unknown Battleground");
  // "highPass" is third in the fake's filter table, hence code 3.
  EXPECT_EQ(written->Settings.at("parametric_eq")["eq_data"]["eq_band_1"]["filter_type"], 3);
  // The short name's bytes belong to the A1 record alone; in B1's setting the key must be absent,
  // not empty.
  EXPECT_FALSE(written->Settings.at("parametric_eq").contains("alias_name"));
  auto a1 = newHalvernA1Tx(eq)->ConvertGenericDevicePropertiesToConfigSettings(SetPreset("maker"), "", "");
  ASSERT_TRUE(a1);
  EXPECT_TRUE(a1->Settings.at("parametric_eq").contains("alias_name"));

  // A custom preset is refused, and nothing changes.
  for (auto model : std::vector<std::shared_ptr<Device>>{b1, newHalvernC2Tx(eq), newHalvernD3Tx(eq), newPipwickE2Dongle(eq)}) {
    auto custom = model->ConvertGenericDevicePropertiesToConfigSettings(SetPreset("mine"), "{}", "{}");
    ASSERT_FALSE(custom);
    EXPECT_EQ(custom.error().Text(), "Error in FetchParametricEQForSetPreset: eq is not a preset");
    // The sentinel is found beneath the added prefix, so a caller can test for this refusal
    // without parsing the message.
    EXPECT_TRUE(base::Is(custom.error(), audio_devices_shared::ErrEqIsNotAPreset()));
  }

  // A map without the 2.4 GHz EQ.
  const PropertyMap other{{gds::PropertyEQBT, Value(gds::EqualizerName{gds::EQTypeEQName, "x"})}};
  // Families differ when the 2.4 GHz EQ is absent: H1 succeeds with no changes, while the legacy
  // models below fail.
  auto none = newHalvernH1Tx(eq)->ConvertGenericDevicePropertiesToConfigSettings(other, "{}", "{}");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, ConfigSettingsChanges{});
  struct Legacy {
    std::shared_ptr<Device> model;
    const char* error;
  };
  // F1 adds a prefix of its own to the shared legacy error; the other three pass it on as it is.
  const Legacy legacy[] = {
      {newHalvernF1Tx(eq), "Error in ConvertGenericDevicePropertiesToConfigSettings: Error getting EQ generic device settings"},
      {newHalvernF2Tx(eq), "Error getting EQ generic device settings"},
      {newHalvernF3Tx(eq), "Error getting EQ generic device settings"},
      {newHalvernG1(eq), "Error getting EQ generic device settings"},
  };
  for (const auto& l : legacy) {
    auto got = l.model->ConvertGenericDevicePropertiesToConfigSettings(other, "{}", "{}");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), l.error);
    auto chosen = l.model->ConvertGenericDevicePropertiesToConfigSettings(SetPreset("maker"), "{}", "{}");
    ASSERT_TRUE(chosen) << chosen.error().Text();
    // The id "maker" resolves to its display name, the name matches entry 16 of the legacy list,
    // and only that number is written. The second member, the undeployed settings, stays empty.
    EXPECT_EQ(*chosen, (ConfigSettingsChanges{{{"selected_eq_preset", nlohmann::json{{"id", 16}}}}, {}}));
  }
}

// The wired G models answer connections, disconnections and events with an empty map and no error,
// so a caller need not treat them as a special case.
TEST_F(HeadsetModels, GModelsHaveNoStatus) {
  for (auto model : std::vector<std::shared_ptr<Device>>{newHalvernG1(eq), newHalvernG2(eq)}) {
    EXPECT_EQ(model->SupportedStatusGenericDeviceProperties(), std::vector<GenericDeviceProperty>{});
    EXPECT_EQ(model->GetCachedStatusProperties(), PropertyMap{});
    // 0x12e2 is a receiver id of halvern_f1_tx, which shares the legacy EQ but does have status.
    EXPECT_EQ(model->ConvertDeviceConnectionToStatusGenericDeviceProperties(USBId(0x12e2)), PropertyMap{});
    EXPECT_EQ(model->ConvertDeviceDisconnectionToStatusGenericDeviceProperties(USBId(0x12e2), true), PropertyMap{});
    EXPECT_EQ(model->ConvertDeviceEventToStatusGenericDeviceProperties(Map(R"({"batteryEvent": {"batteryPercent": 5}})")),
              PropertyMap{});
  }
}

// ---- Registration ----

// A fake preset service is never called by construction.
class NoPresets final : public DeviceGameEqPresetsService {
 public:
  // The look-ups fail, so no preset data can reach a model through this service.
  base::Result<domains::CustomEQPreset> GetCustomEQPreset(std::int64_t, std::string_view, std::int64_t, std::int64_t) override {
    return base::Fail("none");
  }
  base::Result<domains::CustomEQPreset> GetCustomEqPresetDataFromID(std::string_view) override { return base::Fail("none"); }
  base::Result<std::int64_t> GetEqPresetTypeFromID(std::string_view) override { return base::Fail("none"); }
  base::Result<domains::GameEQPreset> GetGameEQPreset(std::int64_t, std::string_view, std::int64_t, std::int64_t) override {
    return base::Fail("none");
  }
  base::Result<domains::GameEQPreset> GetGameEqPresetDataFromID(std::string_view) override { return base::Fail("none"); }
  // The two mapping calls have no way to report failure, so they return a fixed, matching pair:
  // code 1 and "peakingEQ".
  std::int64_t MapFilterTypeToInt(std::string_view) override { return 1; }
  std::string MapFilterTypeToString(std::int64_t) override { return "peakingEQ"; }
};

// Keeps the order given, and the lists are compared element by element, so the expected ids must
// stand in the model table's order.
std::vector<std::int64_t> Ids(std::initializer_list<std::uint32_t> pids) {
  std::vector<std::int64_t> out;
  for (auto p : pids) out.push_back(USBId(p));
  return out;
}

// The family's constants, when `model` is of family T.
template <class T>
bool Transmitter(const std::shared_ptr<Device>& model, std::int64_t deviceId, std::vector<std::int64_t> rx,
                 std::vector<std::int64_t> tx, const std::string& name) {
  // The cast gives null for a model of another type, so a wrong class counts as a mismatch and
  // does not crash the test.
  auto m = std::dynamic_pointer_cast<T>(model);
  if (!m) return false;
  // Decided at compile time: for a legacy-EQ type the block is dropped and deviceId is not looked
  // at, which is why the F rows below pass 0. The other families must carry the expected device id
  // and the mode value 3.
  if constexpr (!T::Family::kLegacyEQ) {
    if (m->part().deviceID != deviceId || m->part().eqServiceSupportedModes != 3) return false;
  }
  return m->rxPIDs == rx && m->txPIDs == tx && m->Name() == name;
}

TEST(HeadsetRegistration, TheSeventeenModelsAndTheRedirects) {
  // A registry of its own, so nothing registered elsewhere can affect the result.
  Registry registry;
  Register(registry);
  // Checked before any model exists: the redirects come from Register alone, and the models from
  // InitializeWithDependencies.
  EXPECT_EQ(registry.RedirectOf("pipwick_case"), "pipwick_dongle");
  EXPECT_EQ(registry.RedirectOf("pipwick_e2_case"), "pipwick_e2_dongle");
  InitializeWithDependencies(std::make_shared<NoPresets>(), registry);

  // The arguments after the model are the device id, the receiver ids, the transmitter ids and the
  // name. Swapping the two id lists would exchange the wired and 2.4 GHz links.
  EXPECT_TRUE(Transmitter<deviceHalvernA1Tx>(registry.Find("halvern_a1_tx"), 316, Ids({0x2249, 0x2276}), Ids({0x2244, 0x2270}), "halvern_a1_tx"));
  EXPECT_TRUE(Transmitter<deviceHalvernB1Tx>(registry.Find("halvern_b1_tx"), 358, Ids({0x227c, 0x22a0, 0x22a8, 0x22aa}),
                                             Ids({0x227e, 0x22a1, 0x22a9, 0x22ab}), "halvern_b1_tx"));
  EXPECT_TRUE(Transmitter<deviceHalvernB1Tx>(registry.Find("halvern_b2_tx"), 362, Ids({0x229c, 0x22a4, 0x22ac}),
                                             Ids({0x229e, 0x22a5, 0x22ad}), "halvern_b2_tx"));
  EXPECT_TRUE(Transmitter<deviceHalvernB1Tx>(registry.Find("halvern_b3_tx"), 360, Ids({0x2288, 0x22a6}), Ids({0x2298, 0x22a7}), "halvern_b3_tx"));
  EXPECT_TRUE(Transmitter<deviceHalvernC1Tx>(registry.Find("halvern_c1_tx"), 353, Ids({0x2267}), Ids({0x2269}), "halvern_c1_tx"));
  EXPECT_TRUE(Transmitter<deviceHalvernC1Tx>(registry.Find("halvern_c2_tx"), 355, Ids({0x226b}), Ids({0x226d}), "halvern_c2_tx"));
  EXPECT_TRUE(Transmitter<deviceHalvernDGeneric>(registry.Find("halvern_d1_tx"), 308, Ids({0x2230}), Ids({0x2232}), "halvern_d1_tx"));
  EXPECT_TRUE(Transmitter<deviceHalvernDGeneric>(registry.Find("halvern_d2_tx"), 310, Ids({0x2251}), Ids({0x2253}), "halvern_d2_tx"));
  EXPECT_TRUE(Transmitter<deviceHalvernDGeneric>(registry.Find("halvern_d3_tx"), 340, Ids({0x2262}), Ids({0x2264}), "halvern_d3_tx"));
  EXPECT_TRUE(Transmitter<deviceHalvernF1Tx>(registry.Find("halvern_f1_tx"), 0, Ids({0x12e2, 0x2240}), Ids({0x12e0}), "halvern_f1_tx"));
  EXPECT_TRUE(Transmitter<deviceHalvernF2Tx>(registry.Find("halvern_f2_tx"), 0, Ids({0x12e8, 0x2242}), Ids({0x12e5}), "halvern_f2_tx"));
  EXPECT_TRUE(Transmitter<deviceHalvernF3Tx>(registry.Find("halvern_f3_tx"), 0, Ids({0x2260}), Ids({0x225d}), "halvern_f3_tx"));
  EXPECT_TRUE(Transmitter<deviceHalvernH1Tx>(registry.Find("halvern_h1_tx"), 364, Ids({0x2296}), Ids({0x2290}), "halvern_h1_tx"));
  // The earbuds have a dongle and a case in place of receiver and transmitter lists, so they are
  // checked by hand. ASSERT stops at a missing model before its fields are read.
  for (auto [key, id, dongle, box] : {std::tuple{"pipwick_dongle", 324, 0x230a, 0x230c}, std::tuple{"pipwick_e2_dongle", 326, 0x2317, 0x231a}}) {
    auto m = std::dynamic_pointer_cast<devicePipwickDongle>(registry.Find(key));
    ASSERT_TRUE(m) << key;
    EXPECT_EQ(m->part().deviceID, id);
    EXPECT_EQ(m->donglePID, USBId(dongle));
    EXPECT_EQ(m->casePID, USBId(box));
    EXPECT_EQ(m->Name(), key);
  }
  EXPECT_TRUE(std::dynamic_pointer_cast<deviceHalvernG1>(registry.Find("halvern_g1")));
  EXPECT_TRUE(std::dynamic_pointer_cast<deviceHalvernG2>(registry.Find("halvern_g2")));
  // A1 and H1 behave alike in the link test, but a cast from one to the other must fail.
  EXPECT_FALSE(std::dynamic_pointer_cast<deviceHalvernH1Tx>(registry.Find("halvern_a1_tx"))) << "a type of its own";

  // b2 answers its own ids only.
  auto b2 = registry.Find("halvern_b2_tx");
  // The B models are instances of one class, so their id lists are all that separates them. These
  // are the eight ids of halvern_b1_tx, both receivers and transmitters.
  for (std::uint32_t pid : {0x227c, 0x22a0, 0x22a8, 0x22aa, 0x227e, 0x22a1, 0x22a9, 0x22ab}) {
    EXPECT_EQ(b2->ConvertDeviceConnectionToStatusGenericDeviceProperties(USBId(pid)), PropertyMap{}) << pid;
  }

  // The start records.
  const auto twoFour = Links(kDown, kDown, kDown);
  // A model has a full status record from construction on: links down and battery unknown, not an
  // empty map.
  for (const char* key : {"halvern_b1_tx", "halvern_b2_tx", "halvern_b3_tx", "halvern_c1_tx", "halvern_c2_tx", "halvern_d1_tx",
                          "halvern_d2_tx", "halvern_d3_tx"}) {
    EXPECT_EQ(registry.Find(key)->GetCachedStatusProperties(), Both(twoFour, Single(false, 0))) << key;
  }
  // These five start with the primary-and-backup battery record, not the single one.
  for (const char* key : {"halvern_a1_tx", "halvern_h1_tx", "halvern_f1_tx", "halvern_f2_tx", "halvern_f3_tx"}) {
    EXPECT_EQ(registry.Find(key)->GetCachedStatusProperties(), Both(twoFour, Primary(false, 0))) << key;
  }
  // Naming only the type leaves the remaining fields at their defaults, which must equal the start
  // record.
  for (const char* key : {"pipwick_dongle", "pipwick_e2_dongle"}) {
    EXPECT_EQ(registry.Find(key)->GetCachedStatusProperties(),
              Both(BudLinks(kDown, kDown, kDown), LeftRightCaseBattery{gds::BatteryLevelsTypeLeftRightCase}))
        << key;
  }

  // A later registration replaces every instance.
  auto before = registry.Find("halvern_b1_tx");
  InitializeWithDependencies(std::make_shared<NoPresets>(), registry);
  // `before` still owns the old model, so its address cannot be reused and the two pointers differ
  // only if a new instance was made.
  EXPECT_NE(registry.Find("halvern_b1_tx"), before);
}

TEST(HeadsetRegistration, LegacyPresetNames) {
  const auto& names = legacyEQPresetNames();
  EXPECT_EQ(names.at(16), "Player Unknown Battleground");
  // The numbers run from 0 to 18, so 19 and -1 are the nearest ones outside at either end. A
  // settings document that selects such a number fails to read.
  EXPECT_FALSE(names.contains(19));
  EXPECT_FALSE(names.contains(-1));
}

// ---- Over the real preset service ----

class HeadsetsOverPresetStore : public core::db::testing::StoreTest {
 protected:
  // The base set-up comes first, as the service and the inserts below work on the store it
  // prepares.
  void SetUp() override {
    StoreTest::SetUp();
    presets = core::models::device_game_eq_preset::NewService(std::make_shared<core::db::CoreDB>(), nullptr, nullptr, nullptr);
    // A fatal failure in SetUp makes googletest skip the test body, so b1 is not used while null.
    ASSERT_TRUE(presets);
    // A maker's preset of halvern_b1_tx (device 358) for both of its modes, one for every
    // device that lacks a mode, and a custom preset.
    Exec("insert into device_game_eq_presets (id, display_name, alias_name, eq_preset_data, device_id, preset_type, "
         "metadata, supported_mode) values "
         "('arena', 'Arena', 'ARENA', '{\"filter1\":{\"enabled\":true,\"frequency\":250,\"gain\":-3,\"qFactor\":2,\"type\":\"lowShelving\"}}', 358, 0, '{}', 3), "
         "('narrow', 'Narrow', '', '{}', 0, 0, '{}', 1), "
         "('mine', 'Mine', '', '{}', 358, 1, '', 3)");
    // Local on purpose: b1 shares ownership of its model and keeps it alive after the registry is
    // gone. Register is not needed, as no redirect is looked up.
    Registry registry;
    InitializeWithDependencies(presets, registry);
    b1 = registry.Find("halvern_b1_tx");
  }
  std::shared_ptr<core::models::device_game_eq_preset::DeviceGameEqpresetService> presets;
  std::shared_ptr<Device> b1;
};

TEST_F(HeadsetsOverPresetStore, ReadAndWriteThroughTheStore) {
  // The document's own gain of 9 differs from the stored -3, so the result shows which of the two
  // was used.
  auto read = b1->ConvertConfigSettingsToGenericDeviceProperties(
      R"({"parametric_eq": {"name": "arena", "preset_type": 0, "eq_data": {"eq_band_1": {"gain": 9}}}})", "");
  ASSERT_TRUE(read) << read.error().Text();
  gds::ParametricEQ eq;
  ASSERT_TRUE(gds::DecodePropertyValue(read->at(gds::PropertyEQTwoFourGhz), eq));
  EXPECT_EQ(eq.Name, "Arena") << "the stored preset, found ignoring case";
  // Enabled, Q, frequency, gain and type, taken from the JSON of the inserted row.
  EXPECT_EQ(eq.Data.Filter1, (gds::ParametricEQBand{true, 2, 250, -3, "lowShelving"}));
  EXPECT_TRUE(eq.Metadata.IsKelvaraPreset);

  // A preset that lacks a mode is not found: the settings' own bands.
  auto fallback = b1->ConvertConfigSettingsToGenericDeviceProperties(
      R"({"parametric_eq": {"name": "Narrow", "preset_type": 0, "eq_data": {"eq_band_1": {"gain": 9, "filter_type": 2}}}})", "");
  ASSERT_TRUE(fallback);
  ASSERT_TRUE(gds::DecodePropertyValue(fallback->at(gds::PropertyEQTwoFourGhz), eq));
  // "Narrow" is stored with mode 1, while the model asks for 3, so it does not match and the
  // document's gain of 9 stays. Filter code 2 is "lowPass" in the real table too.
  EXPECT_EQ(eq.Data.Filter1.Gain, 9);
  EXPECT_EQ(eq.Data.Filter1.FilterType, "lowPass");

  auto written = b1->ConvertGenericDevicePropertiesToConfigSettings(SetPreset("arena"), "{}", "{}");
  ASSERT_TRUE(written) << written.error().Text();
  // The whole record is compared, so an extra key would fail the test: the stored alias "ARENA"
  // must not appear. "lowShelving" becomes 4, and the nine bands missing from the row are still
  // written, disabled, with zeros and filter code 1.
  EXPECT_EQ(written->Settings.at("parametric_eq"),
            nlohmann::json::parse(R"({"name":"Arena","preset_type":0,"eq_data":{
              "eq_band_1":{"enabled":1,"q_factor":2,"frequency":250,"gain":-3,"filter_type":4},
              "eq_band_2":{"enabled":0,"q_factor":0,"frequency":0,"gain":0,"filter_type":1},
              "eq_band_3":{"enabled":0,"q_factor":0,"frequency":0,"gain":0,"filter_type":1},
              "eq_band_4":{"enabled":0,"q_factor":0,"frequency":0,"gain":0,"filter_type":1},
              "eq_band_5":{"enabled":0,"q_factor":0,"frequency":0,"gain":0,"filter_type":1},
              "eq_band_6":{"enabled":0,"q_factor":0,"frequency":0,"gain":0,"filter_type":1},
              "eq_band_7":{"enabled":0,"q_factor":0,"frequency":0,"gain":0,"filter_type":1},
              "eq_band_8":{"enabled":0,"q_factor":0,"frequency":0,"gain":0,"filter_type":1},
              "eq_band_9":{"enabled":0,"q_factor":0,"frequency":0,"gain":0,"filter_type":1},
              "eq_band_10":{"enabled":0,"q_factor":0,"frequency":0,"gain":0,"filter_type":1}}})"));
  // "mine" belongs to this very device and supports both modes; its preset type 1 is what gets it
  // refused, with the same text as over the fake service.
  auto custom = b1->ConvertGenericDevicePropertiesToConfigSettings(SetPreset("mine"), "{}", "{}");
  ASSERT_FALSE(custom);
  EXPECT_EQ(custom.error().Text(), "Error in FetchParametricEQForSetPreset: eq is not a preset");
}

}  // namespace headsets_test
}  // namespace core::generic_device_settings::devices::headsets
