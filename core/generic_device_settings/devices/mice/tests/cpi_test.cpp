// The mice's CPI: the firmware code table, the two roundings, and reads and writes of `cpi` as
// the change maps a caller merges.
#include <gtest/gtest.h>

#include "core/generic_device_settings/devices/mice/mice.h"

namespace mice_cpi_test {

namespace devices = core::generic_device_settings::devices;
namespace mice = devices::mice;
namespace gds = ::generic_device_settings;

// Pins the code table and the two roundings with plain number pairs, then drives both models
// through Read and Write, which turn a result or a failure into one string so that a single case
// table can hold either. Read gives the `cpi` property and Write the settings change map, while
// Same brings an expected change into the form Write prints. Each test builds its model once and
// reuses it for its cases, which relies on the CPI conversions keeping no state. Error texts are
// compared whole, so a changed wrapper or decoder message fails here.
TEST(SkellanCPI, FirmwareCodeRows) {
  const auto& table = mice::FirmwareCodeTable();
  ASSERT_EQ(table.size(), 180u);
  // A duplicate code would vanish in this map; the check below that the codes strictly rise rules
  // that out.
  const std::map<std::int64_t, std::int64_t> rows(table.begin(), table.end());  // code -> CPI
  const std::pair<std::int64_t, std::int64_t> listed[] = {
      {0, 100},    {2, 200},    {7, 700},     {9, 800},     {11, 1000},   {18, 1600},  {38, 3200},
      {59, 5000},  {95, 8000},  {119, 10000}, {189, 16000}, {201, 16900}, {214, 18000}};
  // `at` throws for a code the table lacks, which fails the test instead of comparing with a
  // default 0.
  for (const auto& [code, cpi] : listed) EXPECT_EQ(rows.at(code), cpi) << code;
  // Together with the size and the listed ends this fixes the whole CPI column, as 100 + 179 * 100
  // = 18000. For the codes it only proves the order, which is why single rows are listed above.
  for (std::size_t i = 1; i < table.size(); ++i) {
    EXPECT_LT(table[i - 1].first, table[i].first);
    EXPECT_EQ(table[i].second, table[i - 1].second + 100);
  }
  // These lie between accepted codes, such as 1 between 0 and 2, or 8 between 7 and 9, and must be
  // absent rather than share a neighbour's CPI.
  for (std::int64_t skipped : {1, 8, 190, 193, 200, 206, 212}) EXPECT_EQ(rows.count(skipped), 0u) << skipped;
}

TEST(SkellanCPI, ClosestFirmwareCode) {
  const mice::deviceSkellanM2 m2;
  // 850 is half way and goes up to 900, code 10, while 849 goes down to 800, code 9. 49 rounds to
  // 0 and is then raised to 100, code 0. The two int64 limits must end at the bounds, so the
  // rounding may not overflow on the way.
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {800, 9},  {850, 10}, {849, 9},      {150, 2},        {49, 0},
      {0, 0},    {-5000, 0}, {25000, 214}, {INT64_MAX, 214}, {INT64_MIN, 0}};
  for (const auto& [cpi, code] : cases) EXPECT_EQ(m2.getFwClosestToCPI(cpi), code) << cpi;
}

TEST(SkellanCPI, RoundToTheNearestStep) {
  // With a step of 50, 75 leaves a remainder of 25 and goes up to 100, while 74 leaves 24 and goes
  // down to 50. 26020 ends at 26000 by rounding alone. Adding half a step to INT64_MAX would
  // overflow, so that case needs the upper bound applied without such a sum.
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {75, 100}, {74, 50}, {50, 50}, {30, 50}, {26020, 26000}, {25990, 26000}, {400, 400}, {125, 150}, {INT64_MAX, 26000}};
  for (const auto& [in, want] : cases) {
    // The other axis holds 400, already a multiple of 50, so a rounding that let one axis affect
    // the other would show.
    EXPECT_EQ(mice::roundToNearestCPIStep({in, 400}, 50, 50, 26000), (gds::XYCPIValue{want, 400})) << in;
    EXPECT_EQ(mice::roundToNearestCPIStep({400, in}, 50, 50, 26000), (gds::XYCPIValue{400, want})) << in;
  }
}

// Gives the `cpi` property as JSON text, or "error: " and the error's text. A successful read that
// left `cpi` out would throw at `at`, so it cannot pass as an empty result.
std::string Read(devices::Device& model, const std::string& settings) {
  auto got = model.ConvertConfigSettingsToGenericDeviceProperties(settings, "{}");
  if (!got) return "error: " + got.error().Text();
  return *got->at(gds::PropertyCPI).MarshalJSON();
}

TEST(SkellanCPI, ReadingSkellanM2) {
  mice::deviceSkellanM2 m2;
  const std::string constants = R"("step":100,"min":100,"max":18000,"minOnboardLength":1,"maxOnboardLength":5)";
  struct Case {
    const char* settings;
    const char* want;  // current, onboard and index
  };
  // The level count is brought into 1 to 5 before the slots are read, so 0 gives one slot and 9
  // gives five. The index is then brought into those slots: 7 of three becomes 2, and -2 becomes
  // 0. `current` is the CPI of the slot at that index. A code missing from the table reads as 100,
  // the same as code 0, which is also what an empty document's slot holds.
  const Case cases[] = {
      {R"({})", R"("current":100,X"onboard":[100],"index":0)"},
      {R"({"batch_resolution":{"num_cpi_levels":0,"resolution_1":38}})", R"("current":3200,X"onboard":[3200],"index":0)"},
      {R"({"batch_resolution":{"num_cpi_levels":9,"active_level_index":4,"resolution_1":9,"resolution_2":11,"resolution_3":38,"resolution_4":59,"resolution_5":214}})",
       R"("current":18000,X"onboard":[800,1000,3200,5000,18000],"index":4)"},
      // Code 1 is not in the table.
      {R"({"batch_resolution":{"num_cpi_levels":2,"active_level_index":1,"resolution_1":9,"resolution_2":1}})",
       R"("current":100,X"onboard":[800,100],"index":1)"},
      {R"({"batch_resolution":{"num_cpi_levels":3,"active_level_index":7,"resolution_1":9,"resolution_2":11,"resolution_3":38}})",
       R"("current":3200,X"onboard":[800,1000,3200],"index":2)"},
      {R"({"batch_resolution":{"num_cpi_levels":3,"active_level_index":-2,"resolution_1":9,"resolution_2":11,"resolution_3":38}})",
       R"("current":800,X"onboard":[800,1000,3200],"index":0)"},
      {R"({"batch_resolution":{"num_cpi_levels":"3"}})",
       "error: json: cannot unmarshal string into Go struct field skellanM2BatchResolution.batch_resolution.num_cpi_levels of type int64"},
  };
  for (const auto& c : cases) {
    std::string want = c.want;
    // X marks where the fixed fields go. The text up to the first comma is `current`, so it has to
    // come first in `want`; the constants follow, then whatever stands after X. The error text
    // contains no X and is compared as written.
    if (auto at = want.find('X'); at != std::string::npos) {
      want = R"({"type":"single_cpi",)" + want.substr(0, want.find(',') + 1) + constants + "," + want.substr(at + 1) + "}";
    }
    EXPECT_EQ(Read(m2, c.settings), want) << c.settings;
  }
}

TEST(SkellanCPI, ReadingSkellanM1) {
  // The constructor needs a converter, but no case here sends a device event through it.
  mice::deviceSkellanM1 m1(std::make_shared<mice::SkellanSeriesDeviceEventConverter>());
  const std::string head = R"({"type":"x_y_cpi","current":)";
  const std::string constants = R"(,"step":50,"min":50,"max":26000,"minOnboardLength":1,"maxOnboardLength":5,"onboard":)";
  struct Case {
    const char* settings;
    std::string want;
  };
  // Each axis is rounded and bounded separately: 1226 leaves 26 of 50 and goes up to 1250, 810
  // goes down to 800, 20 is raised to 50 and 30000 is cut to 26000. The slots here form a list
  // that may be empty, unlike the five fixed fields of skellan_m2, so an empty document gives no
  // onboard values and a `current` of 0, below the stated minimum.
  const Case cases[] = {
      {R"({"batch_xy_resolution":{"num_dpi_levels":1,"index":0,"mouse_sensitivity":[{"x_dpi":1234,"y_dpi":1226,"lift_off_distance":2}]}})",
       head + R"({"xCPI":1250,"yCPI":1250})" + constants + R"([{"xCPI":1250,"yCPI":1250}],"index":0})"},
      // Two slots in use of three stored; the index is clamped to the slots read.
      {R"({"batch_xy_resolution":{"num_dpi_levels":2,"index":2,"mouse_sensitivity":[{"x_dpi":400,"y_dpi":400},{"x_dpi":800,"y_dpi":810},{"x_dpi":1600,"y_dpi":1600}]}})",
       head + R"({"xCPI":800,"yCPI":800})" + constants + R"([{"xCPI":400,"yCPI":400},{"xCPI":800,"yCPI":800}],"index":1})"},
      // More slots in use than stored.
      {R"({"batch_xy_resolution":{"num_dpi_levels":5,"index":0,"mouse_sensitivity":[{"x_dpi":20,"y_dpi":30000}]}})",
       head + R"({"xCPI":50,"yCPI":26000})" + constants + R"([{"xCPI":50,"yCPI":26000}],"index":0})"},
      // No slots: the constants, current and index 0.
      {R"({})", head + R"({"xCPI":0,"yCPI":0})" + constants + R"([],"index":0})"},
      {R"({"batch_xy_resolution":{"mouse_sensitivity":{}}})",
       "error: json: cannot unmarshal object into Go struct field skellanM1BatchXYResolution.batch_xy_resolution.mouse_sensitivity of type []Sensitivity"},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(m1, c.settings), c.want) << c.settings;
}

// A write's result: the settings change map as JSON, or the error text.
std::string Write(devices::Device& model, const nlohmann::json& request, const std::string& settings) {
  devices::PropertyMap properties;
  // A null request stands for a write without `cpi`: the key stays out of the map instead of
  // holding a null.
  if (!request.is_null()) properties[gds::PropertyCPI] = request;
  auto got = model.ConvertGenericDevicePropertiesToConfigSettings(properties, settings, "{}");
  if (!got) return "error: " + got.error().Text();
  // Changes may appear only among the deployed settings. EXPECT notes a failure and carries on, so
  // the case's own comparison still runs.
  EXPECT_TRUE(got->UndeployedSettings.empty());
  return nlohmann::json(got->Settings).dump();
}
// `want` in the form Write gives: keys sorted, compact; error texts as they are.
std::string Same(const std::string& want) {
  // `rfind` from position 0 can match only at the start, which makes it a prefix test. Parsing and
  // dumping the rest lets cases list their keys in any order.
  return want.rfind("error: ", 0) == 0 ? want : nlohmann::json::parse(want).dump();
}

TEST(SkellanCPI, WritingSkellanM2) {
  mice::deviceSkellanM2 m2;
  // As CPI the slots are 800, 3200 and 5000, with the last one active.
  const std::string three = R"({"batch_resolution":{"num_cpi_levels":3,"active_level_index":2,"resolution_1":9,"resolution_2":38,"resolution_3":59}})";
  // As CPI the slots are 400, 800 and 900, with the first one active, so a switch to slot 3 is
  // visible in the index alone.
  const std::string code10 = R"({"batch_resolution":{"num_cpi_levels":3,"active_level_index":0,"resolution_1":4,"resolution_2":9,"resolution_3":10}})";
  struct Case {
    const char* name;
    nlohmann::json request;
    std::string settings;
    std::string want;
  };
  // 1000 has code 11, which no slot of `three` holds, so it replaces the active 59; 9, 38, 11 then
  // sorts to 9, 11, 38 and the index follows code 11 to 1. The onboard write of 3200 and 400 gives
  // codes 38 and 4, sorted to 4 and 38, so the requested index 0 becomes 1. Slots past the new
  // count are written as 0: the stored 59 does not survive. Successful changes list all seven
  // fields, because the caller takes the record whole.
  const Case cases[] = {
      {"current CPI present in slot 3", {{"type", "single_cpi_write_current"}, {"current", 900}}, code10,
       R"({"batch_resolution":{"active_level_index":2,"num_cpi_levels":3,"resolution_1":4,"resolution_2":9,"resolution_3":10,"resolution_4":0,"resolution_5":0}})"},
      {"current CPI rounding to slot 3", {{"type", "single_cpi_write_current"}, {"current", 850}}, code10,
       R"({"batch_resolution":{"active_level_index":2,"num_cpi_levels":3,"resolution_1":4,"resolution_2":9,"resolution_3":10,"resolution_4":0,"resolution_5":0}})"},
      {"current CPI into the active slot", {{"type", "single_cpi_write_current"}, {"current", 1000}}, three,
       R"({"batch_resolution":{"active_level_index":1,"num_cpi_levels":3,"resolution_1":9,"resolution_2":11,"resolution_3":38,"resolution_4":0,"resolution_5":0}})"},
      {"current CPI with no usable active slot", {{"type", "single_cpi_write_current"}, {"current", 1000}},
       R"({"batch_resolution":{"num_cpi_levels":2,"active_level_index":6,"resolution_1":38,"resolution_2":9}})",
       R"({"batch_resolution":{"active_level_index":0,"num_cpi_levels":2,"resolution_1":9,"resolution_2":38,"resolution_3":0,"resolution_4":0,"resolution_5":0}})"},
      {"onboard", {{"type", "single_cpi_write_onboard"}, {"onboard", {3200, 400}}, {"index", 0}}, three,
       R"({"batch_resolution":{"active_level_index":1,"num_cpi_levels":2,"resolution_1":4,"resolution_2":38,"resolution_3":0,"resolution_4":0,"resolution_5":0}})"},
      {"six onboard values", {{"type", "single_cpi_write_onboard"}, {"onboard", {1, 2, 3, 4, 5, 6}}, {"index", 0}}, three,
       "error: Error getting settings changes for CPI: Wrong number of onboard CPI slots: 6 (needed 1-5)"},
      {"no onboard values", {{"type", "single_cpi_write_onboard"}, {"onboard", nlohmann::json::array()}, {"index", 0}}, three,
       "error: Error getting settings changes for CPI: Wrong number of onboard CPI slots: 0 (needed 1-5)"},
      {"onboard index out of range", {{"type", "single_cpi_write_onboard"}, {"onboard", {1, 2, 3, 4, 5}}, {"index", 5}}, three,
       "error: Error getting settings changes for CPI: Onboard index 5 invalid for 5 onboard slots specified"},
      {"a read type", {{"type", "single_cpi"}, {"current", 800}}, three, "{}"},
      {"no cpi", nullptr, three, "{}"},
      {"undecodable request", {{"type", "single_cpi_write_current"}, {"current", "fast"}}, three,
       "error: Error decoding CPI data: json: cannot unmarshal string into Go struct field SingleCPI.current of type int64"},
      {"undecodable settings", {{"type", "single_cpi_write_current"}, {"current", 800}}, "[1]",
       "error: Error getting settings changes for CPI: Error unmarshaling existing settings: json: cannot unmarshal array into Go value of type skellanM2Settings"},
  };
  for (const auto& c : cases) EXPECT_EQ(Write(m2, c.request, c.settings), Same(c.want)) << c.name;
}

TEST(SkellanCPI, WritingSkellanM1) {
  mice::deviceSkellanM1 m1(std::make_shared<mice::SkellanSeriesDeviceEventConverter>());
  // The lift-off values differ from slot to slot, so the expected texts show which stored slot
  // moved where when the list is sorted.
  const std::string three =
      R"({"batch_xy_resolution":{"index":1,"num_dpi_levels":3,"mouse_sensitivity":[{"x_dpi":400,"y_dpi":400,"lift_off_distance":1},{"x_dpi":1600,"y_dpi":1600,"lift_off_distance":2},{"x_dpi":3200,"y_dpi":3200,"lift_off_distance":3}]}})";
  const auto xy = [](int x, int y) { return nlohmann::json{{"xCPI", x}, {"yCPI", y}}; };
  struct Case {
    const char* name;
    nlohmann::json request;
    std::string settings;
    std::string want;
  };
  // 3190/3210 rounds to 3200/3200, which slot 2 already holds, so only the index moves. An onboard
  // write goes into the stored slots from the front: 800/800 and 100/150 take over lift-off values
  // 1 and 2, the sort swaps them, index 0 becomes 1 and the third slot is dropped. Slot numbers in
  // errors count from 0, so four values for three slots name slot 3. A read type is an error here,
  // whereas skellan_m2 answers it with no change.
  const Case cases[] = {
      {"current present elsewhere", {{"type", "x_y_cpi_write_current"}, {"current", xy(3190, 3210)}}, three,
       R"({"batch_xy_resolution":{"index":2,"num_dpi_levels":3,"mouse_sensitivity":[{"x_dpi":400,"y_dpi":400,"lift_off_distance":1},{"x_dpi":1600,"y_dpi":1600,"lift_off_distance":2},{"x_dpi":3200,"y_dpi":3200,"lift_off_distance":3}]}})"},
      // The active slot takes the value, then the slots sort and the index follows it.
      {"current into the active slot", {{"type", "x_y_cpi_write_current"}, {"current", xy(5000, 100)}}, three,
       R"({"batch_xy_resolution":{"index":2,"num_dpi_levels":3,"mouse_sensitivity":[{"x_dpi":400,"y_dpi":400,"lift_off_distance":1},{"x_dpi":3200,"y_dpi":3200,"lift_off_distance":3},{"x_dpi":5000,"y_dpi":100,"lift_off_distance":2}]}})"},
      {"onboard cut to two", {{"type", "x_y_cpi_write_onboard"}, {"onboard", {xy(800, 800), xy(120, 130)}}, {"index", 0}}, three,
       R"({"batch_xy_resolution":{"index":1,"num_dpi_levels":2,"mouse_sensitivity":[{"x_dpi":100,"y_dpi":150,"lift_off_distance":2},{"x_dpi":800,"y_dpi":800,"lift_off_distance":1}]}})"},
      {"onboard index out of range", {{"type", "x_y_cpi_write_onboard"}, {"onboard", {xy(800, 800)}}, {"index", -1}}, three,
       "error: Error getting settings changes for CPI: Onboard index -1 invalid for 1 onboard slots specified"},
      {"onboard beyond the stored slots", {{"type", "x_y_cpi_write_onboard"}, {"onboard", {xy(1, 1), xy(2, 2), xy(3, 3), xy(4, 4)}}, {"index", 0}},
       three, "error: Error getting settings changes for CPI: CPI slot 3 not in the 3 stored slots"},
      {"current with the stored index beyond the list", {{"type", "x_y_cpi_write_current"}, {"current", xy(900, 900)}},
       R"({"batch_xy_resolution":{"index":4,"num_dpi_levels":1,"mouse_sensitivity":[{"x_dpi":400,"y_dpi":400}]}})",
       "error: Error getting settings changes for CPI: CPI slot 4 not in the 1 stored slots"},
      {"current with no stored slots", {{"type", "x_y_cpi_write_current"}, {"current", xy(900, 900)}}, "{}",
       "error: Error getting settings changes for CPI: CPI slot 0 not in the 0 stored slots"},
      {"a read type", {{"type", "x_y_cpi"}}, three, "error: Invalid CPI type was provided x_y_cpi"},
      {"undecodable settings", {{"type", "x_y_cpi_write_current"}, {"current", xy(900, 900)}}, "nope",
       "error: Error unmarshaling existing settings: invalid character 'o' in literal null (expecting 'u')"},
      {"undecodable request", {{"type", "x_y_cpi_write_current"}, {"current", 900}}, three,
       "error: Error decoding CPI data: json: cannot unmarshal number into Go struct field XYCPI.current of type XYCPIValue"},
      {"no cpi", nullptr, three, "{}"},
  };
  // The case name is printed on a mismatch, since the request and settings alone would be hard to
  // tell apart.
  for (const auto& c : cases) EXPECT_EQ(Write(m1, c.request, c.settings), Same(c.want)) << c.name;
}

}  // namespace mice_cpi_test
