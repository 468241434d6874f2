// The headsets' device-event converters: one table per converter, then what they log.
#include "core/generic_device_settings/devices/headsets/device_events/device_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/base/log.h"

namespace device_events_test {

namespace devices = core::generic_device_settings::devices;
namespace ev = devices::headsets::device_events;
namespace gds = ::generic_device_settings;

// These short names stand for the link statuses in the tables, so that a row of three links fits
// on one line.
constexpr const char* kUp = gds::ConnectionStatusConnected;
constexpr const char* kDown = gds::ConnectionStatusNotConnected;
constexpr const char* kUnknown = gds::ConnectionStatusUnknown;

// The record is built by position after its type constant: known, percent, charging. Charging
// defaults to false, so a row spells it out only where it matters.
ev::SingleBattery Single(bool known, int percent, bool charging = false) {
  return {gds::BatteryLevelsTypeSingle, known, percent, charging};
}
// The backup level and its charging state default to 0 and false, so rows that do not concern the
// charger battery leave them out. Rows that do set them show whether a step left them alone.
ev::PrimaryAndBackupBattery Primary(bool known, int percent, bool charging = false, int backup = 0,
                                    bool backupCharging = false) {
  return {gds::BatteryLevelsTypePrimaryAndBackup, known, percent, charging, backup, backupCharging};
}
// The order is 2.4 GHz link, Bluetooth link, wired link; the expected values in the tables depend
// on it.
ev::TwoFourBTWired Links(const char* rx, const char* bt, const char* wired) {
  return {gds::WirelessConnectionTypeTwoFourBTWired, rx, bt, wired};
}
// The parse result is used without a check, so every event text must be well-formed JSON with an
// object at the top. Events with a field of the wrong type still pass here and fail later, in the
// converter.
devices::JSONMap Map(const std::string& text) { return base::JsonParse(text)->get<devices::JSONMap>(); }

// Rows are filled by position, so the order of the fields is the format of the tables: a label,
// the event, the two records going in, then each expected record followed by its changed flag.
// Moving a field means rewriting every row.
template <class B, class C = ev::TwoFourBTWired>
struct Case {
  const char* what;
  const char* event;
  B batteryIn;
  C linksIn;
  B battery;
  // This is a separate expectation because a record can be written with the values it already had;
  // the flag is then true although the record going in and the one coming out are equal.
  bool batteryChanged;
  C links;
  bool linksChanged;
};

// The battery and link types are named by the caller, since they cannot be deduced from the nested
// braces of a table.
template <class Converter, class B, class C = ev::TwoFourBTWired>
void RunCases(const std::vector<Case<B, C>>& cases) {
  // One converter serves the whole table, while each row brings its own records. Rows are
  // therefore independent as long as the converter keeps nothing between calls.
  Converter converter;
  for (const auto& c : cases) {
    auto got = converter.ConvertDeviceEventToStatusGenericDeviceProperties(Map(c.event), c.batteryIn, c.linksIn);
    // A failed conversion has no records to compare, so the assertion leaves this function and the
    // remaining rows do not run. The checks below only report a mismatch and go on, each naming
    // its row.
    ASSERT_TRUE(got) << c.what << ": " << got.error().Text();
    // Both records and both flags are checked in every row, so a row about the battery also shows
    // that the links were left alone, and the other way round.
    EXPECT_EQ(got->Battery, c.battery) << c.what;
    EXPECT_EQ(got->BatteryChanged, c.batteryChanged) << c.what;
    EXPECT_EQ(got->Connection, c.links) << c.what;
    EXPECT_EQ(got->ConnectionChanged, c.linksChanged) << c.what;
  }
}

// Three common link states: all down, only the 2.4 GHz link up, and 2.4 GHz with Bluetooth up. The
// wired link is down in all three, so a plugged-in row has to write its links out.
const ev::TwoFourBTWired kNone = Links(kDown, kDown, kDown);
const ev::TwoFourBTWired kRx = Links(kUp, kDown, kDown);
const ev::TwoFourBTWired kRxBt = Links(kUp, kUp, kDown);

// This is the longest table, as it also covers what the families share: the range limits, empty
// and unknown texts, a null part and keys in another case. Its first row sends a Bluetooth part,
// which this family does not read, and expects no change.
TEST(HeadsetEventConverters, C1) {
  // In the row with 0 % and DISCHARGING, the battery starts known at 40, the battery step stores a
  // known 0, and the charging step then sees 0 and makes it unknown. The wired link is written as
  // down although it was down already, so the links are equal and their flag is still true. In the
  // lost-link row the level 50 is stored first and then loses its known flag. The row with 42.9
  // expects the fraction to be dropped, giving 42.
  RunCases<ev::HalvernC1TxDeviceEventConverter, ev::SingleBattery>({
      {"no key of its own", R"({"other": {"x": 1}, "btConnectionEvent": {"btConnectionStatus": "BLUETOOTH_LINK_READY"}})",
       Single(true, 30), kRx, Single(true, 30), false, kRx, false},
      {"battery then lost link", R"({"batteryEvent": {"batteryPercent": 50}, "connectionEvent": {"connectionStatus": "NOT_PAIRED_SEARCHING"}})",
       Single(false, 0), kRx, Single(false, 50), true, kNone, true},
      {"0 % is a known level", R"({"batteryEvent": {"batteryPercent": 0}})", Single(false, 9), kRx, Single(true, 0), true, kRx, false},
      {"101", R"({"batteryEvent": {"batteryPercent": 101}})", Single(false, 9), kRx, Single(false, 9), false, kRx, false},
      {"-1", R"({"batteryEvent": {"batteryPercent": -1}})", Single(false, 9), kRx, Single(false, 9), false, kRx, false},
      {"42.9", R"({"batteryEvent": {"batteryPercent": 42.9}})", Single(false, 0), kRx, Single(true, 42), true, kRx, false},
      {"discharging at 0 %", R"({"chargingEvent": {"chargingStatus": "DISCHARGING"}})", Single(true, 0, true), Links(kUp, kDown, kUp),
       Single(false, 0), true, kRx, true},
      {"discharging at 0 % after this event's battery", R"({"batteryEvent": {"batteryPercent": 0}, "chargingEvent": {"chargingStatus": "DISCHARGING"}})",
       Single(true, 40), kRx, Single(false, 0), true, kRx, true},
      {"discharging above 0 %", R"({"chargingEvent": {"chargingStatus": "DISCHARGING"}})", Single(false, 20, true), kRx,
       Single(true, 20), true, kRx, true},
      {"headset gone", R"({"chargingEvent": {"chargingStatus": "UNKNOWN_OR_HEADSET_NOT_CONNECTED"}})", Single(true, 20, true),
       Links(kUp, kDown, kUp), Single(false, 20), true, kRx, true},
      {"plugged, not charging", R"({"chargingEvent": {"chargingStatus": "PLUGGED_IN_NOT_CHARGING"}})", Single(false, 20, true),
       kRx, Single(true, 20), true, Links(kUp, kDown, kUp), true},
      {"charging", R"({"chargingEvent": {"chargingStatus": "PLUGGED_IN_CHARGING"}})", Single(false, 20), kRx,
       Single(true, 20, true), true, Links(kUp, kDown, kUp), true},
      {"empty charging", R"({"chargingEvent": {"chargingStatus": ""}})", Single(true, 20), kRx, Single(true, 20), false, kRx, false},
      {"unknown charging", R"({"chargingEvent": {"chargingStatus": "CHARGED"}})", Single(true, 20), kRx, Single(true, 20), false, kRx, false},
      {"paired", R"({"connectionEvent": {"connectionStatus": "PAIRED_CONNECTED"}})", Single(true, 20), kNone, Single(true, 20),
       false, kRx, true},
      {"empty link", R"({"connectionEvent": {}})", Single(true, 20), kRx, Single(true, 20), false, kRx, false},
      {"unknown link", R"({"connectionEvent": {"connectionStatus": "paired_connected"}})", Single(true, 20), kRx,
       Single(true, 20), false, kRx, false},
      {"null sub-record", R"({"batteryEvent": null})", Single(true, 20), kRx, Single(true, 20), false, kRx, false},
      {"keys ignoring case", R"({"BatteryEvent": {"BATTERYPERCENT": 77}})", Single(false, 0), kRx, Single(true, 77), true, kRx, false},
  });
}

// The rows repeat those of C1 where the two rules could differ. The one that does differ is
// DISCHARGING at 0 %, which ends known here and unknown there.
TEST(HeadsetEventConverters, D1) {
  // The last row starts with Bluetooth up and loses the 2.4 GHz link. This family does not write
  // the Bluetooth status, so it is expected to stay up.
  RunCases<ev::HalvernD1TxDeviceEventConverter, ev::SingleBattery>({
      {"battery then lost link", R"({"batteryEvent": {"batteryPercent": 50}, "connectionEvent": {"connectionStatus": "NOT_PAIRED_SEARCHING"}})",
       Single(false, 0), kRx, Single(false, 50), true, kNone, true},
      {"discharging at 0 % stays known", R"({"chargingEvent": {"chargingStatus": "DISCHARGING"}})", Single(false, 0, true),
       Links(kUp, kDown, kUp), Single(true, 0), true, kRx, true},
      {"0 %", R"({"batteryEvent": {"batteryPercent": 0}})", Single(false, 9), kRx, Single(true, 0), true, kRx, false},
      {"headset gone", R"({"chargingEvent": {"chargingStatus": "UNKNOWN_OR_HEADSET_NOT_CONNECTED"}})", Single(true, 20, true),
       kRx, Single(false, 20), true, kRx, true},
      {"paired not connected", R"({"connectionEvent": {"connectionStatus": "PAIRED_NOT_CONNECTED"}})", Single(true, 20), kRxBt,
       Single(false, 20), true, Links(kDown, kUp, kDown), true},
  });
}

// This family uses the same charging rule as D1 and adds Bluetooth, so most rows are about the
// Bluetooth texts and about what a lost 2.4 GHz link does to that status.
TEST(HeadsetEventConverters, B1) {
  // The first and last rows belong together. A lost 2.4 GHz link alone turns Bluetooth to unknown;
  // when the same event also says BLUETOOTH_LINK_READY, the later step overwrites the unknown and
  // Bluetooth ends up. Swapping those two steps in the converter would break the last row. The
  // Bluetooth rows also expect the battery flag to stay false.
  RunCases<ev::HalvernB1TxDeviceEventConverter, ev::SingleBattery>({
      {"lost link makes Bluetooth unknown", R"({"connectionEvent": {"connectionStatus": "NOT_PAIRED_NOT_SEARCHING"}})",
       Single(true, 60), kRxBt, Single(false, 60), true, Links(kDown, kUnknown, kDown), true},
      {"discharging at 0 % stays known", R"({"chargingEvent": {"chargingStatus": "DISCHARGING"}})", Single(false, 0), kRx,
       Single(true, 0), true, kRx, true},
      {"0 %", R"({"batteryEvent": {"batteryPercent": 0}})", Single(false, 9), kRx, Single(true, 0), true, kRx, false},
      {"Bluetooth ready", R"({"btConnectionEvent": {"btConnectionStatus": "BLUETOOTH_LINK_READY"}})", Single(true, 5), kRx,
       Single(true, 5), false, kRxBt, true},
      {"Bluetooth lost", R"({"btConnectionEvent": {"btConnectionStatus": "BLUETOOTH_LINK_LOST"}})", Single(true, 5), kRxBt,
       Single(true, 5), false, kRx, true},
      {"Bluetooth pairing", R"({"btConnectionEvent": {"btConnectionStatus": "BLUETOOTH_PAIRING"}})", Single(true, 5), kRxBt,
       Single(true, 5), false, kRx, true},
      {"Bluetooth empty", R"({"btConnectionEvent": {"btConnectionStatus": ""}})", Single(true, 5), kRxBt, Single(true, 5), false,
       kRxBt, false},
      {"Bluetooth unknown", R"({"btConnectionEvent": {"btConnectionStatus": "BLUETOOTH_ON"}})", Single(true, 5), kRxBt,
       Single(true, 5), false, kRxBt, false},
      {"after the lost link, Bluetooth ready", R"({"connectionEvent": {"connectionStatus": "PAIRED_NOT_CONNECTED"}, "btConnectionEvent": {"btConnectionStatus": "BLUETOOTH_LINK_READY"}})",
       Single(true, 5), kRx, Single(false, 5), true, Links(kDown, kUp, kDown), true},
  });
}

// Here the primary and the backup battery share one record, so the rows check that a step for one
// of them leaves the other's values in place.
TEST(HeadsetEventConverters, A1) {
  // The charger rows walk the limits: 0 and 100 are stored as not charging, 37 as charging, and
  // 101 keeps the old 50 and its charging state. The charging rows show that these texts do not
  // make an unknown primary known. In the row with every step, the primary becomes a known 80, the
  // backup 50 and charging, PLUGGED_IN_CHARGING raises the wired link, PAIRED_CONNECTED the 2.4
  // GHz link, and BLUETOOTH_OFF takes Bluetooth down.
  RunCases<ev::HalvernA1TxDeviceEventConverter, ev::PrimaryAndBackupBattery>({
      {"0 % is an unseen primary", R"({"batteryEvent": {"batteryPercent": 0}})", Primary(true, 30), kRx, Primary(false, 0), true,
       kRx, false},
      {"1 %", R"({"batteryEvent": {"batteryPercent": 1}})", Primary(false, 0), kRx, Primary(true, 1), true, kRx, false},
      {"101", R"({"batteryEvent": {"batteryPercent": 101}})", Primary(true, 30), kRx, Primary(true, 30), false, kRx, false},
      {"-1", R"({"batteryEvent": {"batteryPercent": -1}})", Primary(true, 30), kRx, Primary(true, 30), false, kRx, false},
      {"charger 0", R"({"chargerBatteryEvent": {"chargerBatteryPercent": 0}})", Primary(true, 30, false, 50, true), kRx,
       Primary(true, 30, false, 0, false), true, kRx, false},
      {"charger 37", R"({"chargerBatteryEvent": {"chargerBatteryPercent": 37}})", Primary(true, 30), kRx,
       Primary(true, 30, false, 37, true), true, kRx, false},
      {"charger 100", R"({"chargerBatteryEvent": {"chargerBatteryPercent": 100}})", Primary(true, 30, false, 50, true), kRx,
       Primary(true, 30, false, 100, false), true, kRx, false},
      {"charger 101", R"({"chargerBatteryEvent": {"chargerBatteryPercent": 101}})", Primary(true, 30, false, 50, true), kRx,
       Primary(true, 30, false, 50, true), false, kRx, false},
      {"lost link keeps Bluetooth", R"({"connectionEvent": {"connectionStatus": "NOT_PAIRED_NOT_SEARCHING"}})",
       Primary(true, 60), kRxBt, Primary(false, 60), true, Links(kDown, kUp, kDown), true},
      {"discharging keeps the primary flag", R"({"chargingEvent": {"chargingStatus": "DISCHARGING"}})", Primary(false, 0, true),
       Links(kUp, kDown, kUp), Primary(false, 0), true, kRx, true},
      {"headset gone keeps charging", R"({"chargingEvent": {"chargingStatus": "UNKNOWN_OR_HEADSET_NOT_CONNECTED"}})",
       Primary(true, 40, true, 20, true), kRx, Primary(false, 40, true, 20, true), true, kRx, true},
      {"charging", R"({"chargingEvent": {"chargingStatus": "PLUGGED_IN_CHARGING"}})", Primary(false, 40, false, 20, true), kRx,
       Primary(false, 40, true, 20, true), true, Links(kUp, kDown, kUp), true},
      {"plugged, not charging", R"({"chargingEvent": {"chargingStatus": "PLUGGED_IN_NOT_CHARGING"}})", Primary(true, 40, true),
       kRx, Primary(true, 40), true, Links(kUp, kDown, kUp), true},
      {"every step", R"({"batteryEvent": {"batteryPercent": 80}, "chargerBatteryEvent": {"chargerBatteryPercent": 50}, "chargingEvent": {"chargingStatus": "PLUGGED_IN_CHARGING"}, "connectionEvent": {"connectionStatus": "PAIRED_CONNECTED"}, "btConnectionEvent": {"btConnectionStatus": "BLUETOOTH_OFF"}})",
       Primary(false, 0), Links(kDown, kUp, kDown), Primary(true, 80, true, 50, true), true, Links(kUp, kDown, kUp), true},
  });
}

// F1 follows the same rules as A1 in the same template, so a short sample is enough here: one row
// for each step except charging, whose unknown text is covered by the log test.
TEST(HeadsetEventConverters, F1) {
  RunCases<ev::halvernF1TxDeviceEventConverter, ev::PrimaryAndBackupBattery>({
      {"0 %", R"({"batteryEvent": {"batteryPercent": 0}})", Primary(true, 30), kRx, Primary(false, 0), true, kRx, false},
      {"charger 37", R"({"chargerBatteryEvent": {"chargerBatteryPercent": 37}})", Primary(true, 30), kRx,
       Primary(true, 30, false, 37, true), true, kRx, false},
      {"lost link keeps Bluetooth", R"({"connectionEvent": {"connectionStatus": "PAIRED_NOT_CONNECTED"}})", Primary(true, 60),
       kRxBt, Primary(false, 60), true, Links(kDown, kUp, kDown), true},
      {"Bluetooth error", R"({"btConnectionEvent": {"btConnectionStatus": "BLUETOOTH_LINK_ERROR"}})", Primary(true, 5), kRxBt,
       Primary(true, 5), false, kRx, true},
  });
}

// A part that cannot be read must fail the whole conversion rather than be skipped, because the
// caller would otherwise take the result for a complete one.
TEST(HeadsetEventConverters, UnreadableEventsLeaveTheRecords) {
  // The wrong type appears in three places: a text for a number, a number for a whole part, and a
  // number for a text.
  const char* events[] = {R"({"batteryEvent": {"batteryPercent": "42"}})", R"({"batteryEvent": 42})",
                          R"({"chargingEvent": {"chargingStatus": 3}})"};
  for (const char* event : events) {
    auto got = ev::HalvernB1TxDeviceEventConverter().ConvertDeviceEventToStatusGenericDeviceProperties(Map(event), Single(true, 5),
                                                                                                      kRx);
    // The assertion has to come first, since the lines after it read the error, which exists only
    // on failure.
    ASSERT_FALSE(got) << event;
    // Only the start of the text is compared, so the wording of the reader's details may change
    // without breaking the test.
    EXPECT_TRUE(got.error().Text().starts_with("Error decoding device event data: json: cannot unmarshal")) << got.error().Text();
    // The cause is checked apart from the text, because a message that merely quoted the reader's
    // error would look the same but lose the error itself.
    EXPECT_NE(got.error().Cause(), nullptr) << event;
  }
  // The earbud converter has its own error path, so it gets its own check. Empty records are
  // enough, as decoding fails before they are used.
  auto earbuds = ev::PipwickDeviceEventConverter().ConvertDeviceEventToStatusGenericDeviceProperties(
      Map(R"({"connectionEvent": {"leftConnectionStatus": 1}})"), {}, {});
  ASSERT_FALSE(earbuds);
  EXPECT_TRUE(earbuds.error().Text().starts_with("Error decoding device event data: ")) << earbuds.error().Text();
}

// The arguments are three groups of known, percent and charging, for the left earbud, the right
// earbud and the case. They are passed by position, so a swapped group would still compile.
ev::LeftRightCaseBattery Buds(bool lk, int lp, bool lc, bool rk, int rp, bool rc, bool ck, int cp, bool cc) {
  return {gds::BatteryLevelsTypeLeftRightCase, lk, lp, lc, rk, rp, rc, ck, cp, cc};
}
ev::LeftRightCaseConnection BudLinks(const char* left, const char* right, const char* box) {
  return {gds::WirelessConnectionTypeLeftRightCase, left, right, box};
}

// The earbud rules differ from the transmitters' mainly at 0 %, which is ignored for an earbud and
// recorded for the case, and in the case link, which follows the charging text.
TEST(HeadsetEventConverters, Earbuds) {
  const auto none = Buds(false, 0, false, false, 0, false, false, 0, false);
  const auto down = BudLinks(kDown, kDown, kDown);
  // The case link stays down in this state, because the earbuds' connection part says nothing
  // about the case; only its charging text moves it.
  const auto up = BudLinks(kUp, kUp, kDown);
  // In the row with the case at 0 %, the earbud percentages are missing, read as 0 and are
  // ignored, yet the charging texts make both earbuds known at their old level 0; the plugged-in
  // case also brings its link up. In the discharging row, 101 is refused, so the stored 50 stays
  // while charging and the case link are cleared. Losing one earbud clears only that side's known
  // flag and keeps its level, 30 or 40.
  RunCases<ev::PipwickDeviceEventConverter, ev::LeftRightCaseBattery, ev::LeftRightCaseConnection>({
      {"nothing of its own", R"({"btConnectionEvent": {}})", none, down, none, false, down, false},
      {"an earbud at 0 % is ignored", R"({"batteryEvent": {"leftBatteryPercent": 0, "rightBatteryPercent": 55}})",
       Buds(true, 20, false, false, 0, false, false, 0, false), up, Buds(true, 20, false, true, 55, false, false, 0, false), true, up,
       false},
      {"both at 0 %", R"({"batteryEvent": {"leftBatteryPercent": 0}})", none, up, none, false, up, false},
      {"the case at 0 % is recorded",
       R"({"caseBatteryEvent": {"caseBatteryPercent": 0, "caseChargingStatus": "PLUGGED_IN_CHARGING", "leftChargingStatus": "DISCHARGING", "rightChargingStatus": "PLUGGED_IN_CHARGING"}})",
       none, up, Buds(true, 0, false, true, 0, true, true, 0, true), true, BudLinks(kUp, kUp, kUp), true},
      {"without charging texts", R"({"caseBatteryEvent": {"leftBatteryPercent": 10, "rightBatteryPercent": 11, "caseBatteryPercent": 12}})",
       none, up, Buds(true, 10, false, true, 11, false, true, 12, false), true, up, false},
      {"case discharging", R"({"caseBatteryEvent": {"caseBatteryPercent": 101, "caseChargingStatus": "DISCHARGING"}})",
       Buds(false, 0, false, false, 0, false, true, 50, true), BudLinks(kUp, kUp, kUp),
       Buds(false, 0, false, false, 0, false, true, 50, false), true, up, true},
      {"case plugged, not charging", R"({"caseBatteryEvent": {"caseChargingStatus": "PLUGGED_IN_NOT_CHARGING"}})", none, up,
       Buds(false, 0, false, false, 0, false, true, 0, false), true, BudLinks(kUp, kUp, kUp), true},
      {"left lost, right paired", R"({"connectionEvent": {"leftConnectionStatus": "NOT_PAIRED_SEARCHING", "rightConnectionStatus": "PAIRED_CONNECTED"}})",
       Buds(true, 30, false, true, 40, false, false, 0, false), down, Buds(false, 30, false, true, 40, false, false, 0, false), true,
       BudLinks(kDown, kUp, kDown), true},
      {"right lost", R"({"connectionEvent": {"rightConnectionStatus": "PAIRED_NOT_CONNECTED"}})",
       Buds(true, 30, false, true, 40, false, false, 0, false), up, Buds(true, 30, false, false, 40, false, false, 0, false), true,
       BudLinks(kUp, kDown, kDown), true},
      {"unknown links", R"({"connectionEvent": {"leftConnectionStatus": "x"}})", none, up, none, false, up, false},
  });
}

// The debug lines of one conversion.
template <class Converter, class B, class C>
std::vector<std::string> Logged(const std::string& event, B battery, C links) {
  // The recorder is shared with the logger and also held here, so its lines can still be read
  // after the filter is removed.
  auto log = std::make_shared<base::RecordingLogWriter>();
  // The filter is set to debug level because the converters log unknown texts at that level; a
  // higher one would leave every list empty.
  base::DefaultLogger().AddFilter("device_events_test", base::LogLevel::kDebug, log);
  auto got = Converter().ConvertDeviceEventToStatusGenericDeviceProperties(Map(event), battery, links);
  // The flush comes before the filter is removed and the lines are read, so that nothing the
  // logger still holds is missed.
  base::DefaultLogger().Flush();
  // The default logger outlives this call, so the filter is taken off again under the same name,
  // and later conversions do not write to this recorder.
  base::DefaultLogger().RemoveFilter("device_events_test");
  // Unknown texts are logged but are no error, so the conversion must succeed even while it writes
  // lines.
  EXPECT_TRUE(got) << event;
  return log->Messages();
}

// Each expectation compares the complete list of lines, so an extra line fails the test as surely
// as a missing one. Together they fix which family name a message carries.
TEST(HeadsetEventConverters, UnknownTextsAndWhichOfThemLog) {
  using Lines = std::vector<std::string>;
  const std::string charging = R"({"chargingEvent": {"chargingStatus": "FULL"}})";
  EXPECT_EQ((Logged<ev::HalvernC1TxDeviceEventConverter>(charging, Single(false, 0), kNone)),
            Lines{"Unknown charging status received for halvern_c1_tx: FULL"});
  EXPECT_EQ((Logged<ev::HalvernD1TxDeviceEventConverter>(charging, Single(false, 0), kNone)),
            Lines{"Unknown charging status received for halvern_d1_tx: FULL"});
  EXPECT_EQ((Logged<ev::HalvernA1TxDeviceEventConverter>(charging, Primary(false, 0), kNone)),
            Lines{"Unknown charging status received for halvern_a1_tx: FULL"});
  // Two unknown texts in one event give two lines, charging before Bluetooth, in the order of the
  // steps. The expected list stands in parentheses because the preprocessor would otherwise split
  // the macro's arguments at the comma between its elements.
  EXPECT_EQ((Logged<ev::halvernF1TxDeviceEventConverter>(
                R"({"chargingEvent": {"chargingStatus": "FULL"}, "btConnectionEvent": {"btConnectionStatus": "ON"}})",
                Primary(false, 0), kNone)),
            (Lines{"Unknown charging status received for halvern_f1_tx: FULL",
                   "Unknown Bluetooth status received for halvern_f1_tx: ON"}));
  EXPECT_EQ((Logged<ev::HalvernB1TxDeviceEventConverter>(R"({"btConnectionEvent": {"btConnectionStatus": "ON"}})",
                                                         Single(false, 0), kNone)),
            Lines{"Unknown Bluetooth status received for halvern_b1_tx: ON"});
  // Empty texts and unknown link texts are silent.
  EXPECT_EQ((Logged<ev::HalvernB1TxDeviceEventConverter>(
                R"({"chargingEvent": {"chargingStatus": ""}, "connectionEvent": {"connectionStatus": "LOST"}, "btConnectionEvent": {}})",
                Single(false, 0), kNone)),
            Lines{});
  // The valid 5 % writes no line, but the three charging texts are missing and count as unknown.
  // Each message then has an empty place where the text would be, hence the two spaces in a row.
  EXPECT_EQ((Logged<ev::PipwickDeviceEventConverter>(R"({"caseBatteryEvent": {"caseBatteryPercent": 5}})", ev::LeftRightCaseBattery{},
                                                     ev::LeftRightCaseConnection{})),
            (Lines{"Unknown charging status  for left earbud", "Unknown charging status  for right earbud",
                   "Unknown charging status  for case"}));
  // The known left text is silent and only the right one is logged, so each side is reported
  // separately. Unlike a transmitter's, an earbud's unknown link text does leave a line.
  EXPECT_EQ((Logged<ev::PipwickDeviceEventConverter>(R"({"connectionEvent": {"leftConnectionStatus": "PAIRED_CONNECTED", "rightConnectionStatus": "x"}})",
                                                     ev::LeftRightCaseBattery{}, ev::LeftRightCaseConnection{})),
            (Lines{"Unknown connection status x for right earbud"}));
}

}  // namespace device_events_test
