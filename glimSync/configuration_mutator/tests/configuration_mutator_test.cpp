// The mutator over a store made from the shipped schema: devices and zones in the store's
// cache, fixture documents from tests/data, and what each selection does to a layer.
#include "glimSync/configuration_mutator/configuration_mutator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <span>
#include <sstream>
#include <vector>

#include "glimSync/db/all_devices/all_devices.h"
#include "glimSync/db/configs/configs.h"
#include "glimSync/db/tests/temp_db.h"
#include "lib/base/json.h"

namespace configuration_mutator_test {

namespace m = glimSync::configuration_mutator;
namespace cfg = glim::types::configuration_types;
using glim::types::device_service_types::CacheGlimSyncDevice;
using glim::types::device_service_types::CacheGlimSyncZone;

// Takes the directory from KV_TEST_DATA and falls back to "data" under the working directory. A
// file that can't be opened gives an empty string here, not a failure, so a wrong directory first
// shows up in Decode, far from its cause.
std::string ReadData(const std::string& name) {
  const char* dir = std::getenv("KV_TEST_DATA");
  std::ifstream in(std::string(dir ? dir : "data") + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Uses EXPECT, since the fatal ASSERT macros need a function returning void and this one returns
// the value. After a parse error the test therefore goes on with whatever `out` holds, and the
// message with the JSON text is the place to start reading.
template <class T>
T Decode(const std::string& json) {
  T out;
  auto st = base::JsonUnmarshal(json, out);
  EXPECT_TRUE(st) << st.error().Text() << " in " << json;
  return out;
}

// `bx` and `by` give the zone's bitmap cell and `x` its horizontal position. Devices without
// bitmap coordinates pass cell 0,0 too, so it is the device's HasBitmapCoordinates flag, not the
// cell, that keeps their zones out of lookups by area.
CacheGlimSyncZone Zone(int64_t device, const std::string& id, uint8_t bx, uint8_t by, uint16_t x = 0) {
  CacheGlimSyncZone z;
  z.DeviceId = device;
  z.UniqueID = id;
  z.BitmapX = bx;
  z.BitmapY = by;
  z.X = x;
  return z;
}

CacheGlimSyncDevice Device(int64_t id, int64_t type, bool bitmap, std::vector<CacheGlimSyncZone> zones) {
  CacheGlimSyncDevice d;
  d.Id = id;
  d.Type = type;
  d.Name = d.FullName = "Device " + std::to_string(id);
  d.Enabled = true;
  d.HasBitmapCoordinates = bitmap;
  d.Zones = std::move(zones);
  return d;
}

// Counts refreshes, so a test can tell an operation that changed something from one that had
// nothing to do.
struct CountingMenu final : m::taskbarMenuService {
  int updates = 0;
  void Update() override { ++updates; }
};

// Keeps the ids in call order and reports success each time, so a deletion in these tests can't
// fail because of the hub.
struct RecordingHub final : m::ipcService {
  std::vector<std::string> deleted;
  base::Status DeleteGlimConfigFromLoadouts(const std::string& id) override {
    deleted.push_back(id);
    return {};
  }
};

struct CountingMigration final : m::migrationService {
  int calls = 0;
  std::pair<bool, base::Status> MigrateConfig(cfg::GlimSyncConfiguration&) override {
    ++calls;
    return {false, {}};
  }
};

// The store with a keyboard (7, type 2, bitmap cells), a mouse (9, type 1), two devices of type
// 5 (20, 21) and a speaker bar (30, type 11, a zone at each end).
class GlimSyncMutatorTest : public ::testing::Test {
 protected:
  // The order matters: the device store is built on the configuration store, and both must exist
  // before the mutator gets them. A failed ASSERT in here makes the framework skip the test body,
  // so no test runs on a half-filled cache.
  void SetUp() override {
    configs = std::make_shared<glimSync::db::configs::service>(db.db());
    devices = std::make_shared<glimSync::db::all_devices::service>(db.db(), configs);
    for (auto d : {Device(7, 2, true, {Zone(7, "7-a", 0, 0), Zone(7, "7-b", 1, 0), Zone(7, "7-c", 3, 2), Zone(7, "7-d", 4, 2)}),
                   Device(9, 1, false, {Zone(9, "9-a", 0, 0), Zone(9, "9-b", 0, 0)}), Device(20, 5, false, {Zone(20, "20-a", 0, 0)}),
                   Device(21, 5, false, {Zone(21, "21-a", 0, 0)}),
                   Device(30, 11, false, {Zone(30, "30-l", 0, 0, 0), Zone(30, "30-r", 0, 0, 960)})}) {
      auto [rewritten, st] = devices->AddDevice(d, true);
      ASSERT_TRUE(st) << st.error().Text();
    }
    // No reflectService is set, so tests using this mutator see the plain default areas, such as 2
    // and 3 for the two ends of the speaker bar.
    m::Collaborators c;
    c.configDbService = configs;
    c.allDevicesCache = devices;
    c.migrationService = migration;
    c.taskbarMenuService = menu;
    c.ipcService = hub;
    mutator = std::make_unique<m::publicService>(c);
    // Built on the same device cache as the public mutator, so tests can call the single edits
    // directly and still ask about the devices added above.
    internal = std::make_unique<m::internalService>(devices);
  }

  // The fixture configuration, stored (so that edits can be saved) under id "fixture".
  cfg::GlimSyncConfiguration Fixture() {
    // Each call saves under the same id, so a loop that calls this once per case puts the stored
    // record back to the fixture state and no case sees the edits of the one before.
    cfg::GlimSyncConfiguration c;
    c.Id = "fixture";
    c.Name = "Fixture";
    c.Schema = 4;
    c.Data = Decode<cfg::ConfigurationData>(ReadData("layered.json"));
    EXPECT_TRUE(configs->SaveConfig(c));
    return c;
  }

  // Declared first so that it is destroyed last: members go in reverse order, and the services
  // below work on this database until their own end.
  glimSync::db::testing::TempDatabase db;
  std::shared_ptr<glimSync::db::configs::service> configs;
  std::shared_ptr<glimSync::db::all_devices::service> devices;
  // The doubles are held by their own types, not by the interfaces they implement, because the
  // tests read the counters and the recorded ids after handing them over.
  std::shared_ptr<CountingMigration> migration = std::make_shared<CountingMigration>();
  std::shared_ptr<CountingMenu> menu = std::make_shared<CountingMenu>();
  std::shared_ptr<RecordingHub> hub = std::make_shared<RecordingHub>();
  std::unique_ptr<m::publicService> mutator;
  std::unique_ptr<m::internalService> internal;
};

// New graphic ids (UUIDs) as #1, #2 ... in order of first appearance; fixture ids as they are.
struct Names {
  // Maps a generated id to its printed number. It must live as long as the text being compared,
  // since a fresh map would start again at #1.
  std::map<std::string, std::string> seen;
  std::string operator()(const std::string& id) {
    // The length is tested first, so index 8 is read only in a text of 36 characters. Short
    // fixture ids such as "g-base" fail the length test and are printed unchanged.
    if (id.size() != 36 || id[8] != '-') return id;
    // The number is worked out before the insertion, so the first id gets 0 + 1 = #1. For an id
    // already present emplace inserts nothing and the earlier number is returned, which keeps
    // repeated ids recognisable.
    auto [it, added] = seen.emplace(id, "#" + std::to_string(seen.size() + 1));
    return it->second;
  }
};

// Graphics are named before the foundation and trigger, so a reference that follows its graphic
// repeats a number, as in "r99{#1}f#1". One pointing at a new id outside the entry would get a
// number of its own, "r99{#1}f#2". Of the default colour only red is printed; metadata, dimming,
// effect type and opacity don't appear, so a change in them doesn't show in a summary.
std::string Entry(const cfg::SingleConfiguration& s, Names& names) {
  std::string out = "r" + std::to_string(s.DefaultColor.Red);
  for (const auto& g : cfg::Items(s.Graphics)) out += "{" + names(g.UniqueID) + "}";
  if (!s.Foundation.GraphicId.empty()) out += "f" + names(s.Foundation.GraphicId);
  // Unlike the foundation, a trigger is printed whenever it is present, so one with an empty
  // graphic id still leaves a bare "t".
  if (s.TriggerConfig) out += "t" + names(s.TriggerConfig->GraphicId);
  if (s.UniqueEffectData.ReflectData) out += "~a" + std::to_string(s.UniqueEffectData.ReflectData->SamplingArea);
  if (s.UniqueEffectData.ImageSyncData) out += "~img";
  return out;
}

// "G:<global> | T<type>:<entry> ... | K[x,y ...]:<entry> ... | D<device>[zones]:<entry> ..."
std::string Summary(const cfg::ConfigurationGroup& g) {
  // One numbering serves the whole layer. That is how the cross-device case can show the same new
  // graphic in three entries, "{#1}f#1" each time, while separate ids would read #1, #2 and #3.
  Names names;
  std::string out = "G:" + Entry(g.GlobalConfig, names) + " |";
  for (const auto& e : cfg::Items(g.DeviceTypeConfigs)) out += " T" + std::to_string(e.DeviceType) + ":" + Entry(e.Config, names);
  out += " |";
  for (const auto& e : cfg::Items(g.PerKeyConfigs)) {
    const auto& cells = cfg::Items(e.BitmapAreas);
    std::string list;
    // Up to 8 cells are listed one by one; 9 or more are given as a count. A whole-grid entry thus
    // reads "132 cells", which checks how many there are but not which.
    if (cells.size() > 8) {
      list = std::to_string(cells.size()) + " cells";
    } else {
      for (const auto& c : cells) list += (list.empty() ? "" : " ") + std::to_string(c.X) + "," + std::to_string(c.Y);
    }
    out += " K[" + list + "]:" + Entry(e.Config, names);
  }
  out += " |";
  for (const auto& e : cfg::Items(g.DeviceConfigs)) {
    std::string list;
    // Zones are printed in stored order, not sorted, because the order is part of what is tested:
    // removing a zone moves the entry's last one into its place.
    for (const auto& z : cfg::Items(e.ZoneIds)) list += (list.empty() ? "" : " ") + z;
    out += " D" + std::to_string(e.DeviceId) + "[" + list + "]:" + Entry(e.Config, names);
  }
  return out;
}

// The base layer of layered.json as Summary prints it. Device entries come last, so an expected
// result that just appends one is this text plus " D30[...]:...". If the fixture document changes,
// this text and the literals in the case table must change with it.
constexpr const char* kFixtureBase =
    "G:r1{g-base}fg-base | T5:r2 T2:r3 | K[0,0 1,0]:r4 K[3,2]:r5 | D7[7-a 7-b 7-c]:r6 D20[20-a]:r7 D9[9-a]:r8";

// Each case starts from the fixture, applies one update through the public operation and compares
// the layer read back from the store, so the edit and the saving are tested together.
TEST_F(GlimSyncMutatorTest, EachSelectionLandsInItsEntryAndClearsWhatItOverrides) {
  struct Case {
    std::string name;
    std::string mode;
    std::string selection;  // SelectionInfo JSON
    std::string update;     // ConfigurationUpdateData JSON
    bool overrideSpecific;
    std::string want;  // the changed layer's summary, or "error: <text>"
    // The update is applied this many times in a row. With 2, the type case shows that a repeated
    // change rewrites the T5 entry and doesn't append a second one.
    int times = 1;
  };
  // No fixture entry has red 99, so "r99" marks what the update wrote. It carries no graphics or
  // foundations, and since those are always replaced, a rewritten global entry loses
  // "{g-base}fg-base" as well.
  const std::string red = R"({"defaultColor":{"red":99,"green":0,"blue":0}})";
  // Two results worth tracing. The whole grid with the override drops D7, as 7-a, 7-b and 7-c all
  // sit at grid cells, yet keeps D20 and D9, whose devices have no bitmap coordinates. Automatic
  // reflect (sampling area 1) takes 7-b out of [7-a 7-b 7-c], so 7-c moves up to give [7-a 7-c];
  // D9 empties and goes, and the new entries follow by device and then area: a6, a10, a2, a3.
  const std::vector<Case> cases = {
      {"empty device mode means all, and the override clears every narrower entry", "base",
       R"({"deviceSelection":{"mode":""},"zoneSelection":{"mode":"ids"}})", red, true, "G:r99 | | |"},
      {"all devices without the override keeps the narrower entries", "base", R"({"deviceSelection":{"mode":"all"}})", red,
       false, "G:r99 | T5:r2 T2:r3 | K[0,0 1,0]:r4 K[3,2]:r5 | D7[7-a 7-b 7-c]:r6 D20[20-a]:r7 D9[9-a]:r8"},
      {"bitmap devices take no zone ids", "base", R"({"deviceSelection":{"mode":"bitmap"},"zoneSelection":{"mode":"ids"}})",
       red, true, "error: Invalid zone selection mode: ids for device selection mode: bitmap"},
      {"a type takes only all zones", "base", R"({"deviceSelection":{"mode":"type","deviceType":5},"zoneSelection":{"mode":"ids"}})",
       red, true, "error: Invalid zone selection mode: ids for device selection mode: type"},
      {"device 0 is refused before any lookup", "base",
       R"({"deviceSelection":{"mode":"device","deviceId":0},"zoneSelection":{"mode":"nonsense"}})", red, true,
       "error: Device ID must be specified when using DeviceSelectionModeSpecificDevice"},
      {"a type with the override drops its devices' entries, keeps per-key, updates its entry in place", "base",
       R"({"deviceSelection":{"mode":"type","deviceType":5}})", red, true,
       "G:r1{g-base}fg-base | T5:r99 T2:r3 | K[0,0 1,0]:r4 K[3,2]:r5 | D7[7-a 7-b 7-c]:r6 D9[9-a]:r8", 2},
      {"a new type is appended", "base", R"({"deviceSelection":{"mode":"type","deviceType":3}})", red, false,
       "G:r1{g-base}fg-base | T5:r2 T2:r3 T3:r99 | K[0,0 1,0]:r4 K[3,2]:r5 | D7[7-a 7-b 7-c]:r6 D20[20-a]:r7 D9[9-a]:r8"},
      {"targeted cells move out of the older entry, which goes when empty", "base",
       R"({"deviceSelection":{"mode":"bitmap"},"zoneSelection":{"mode":"bitmap","bitmapAreas":[{"x":3,"y":2},{"x":4,"y":2}]}})",
       red, false,
       "G:r1{g-base}fg-base | T5:r2 T2:r3 | K[0,0 1,0]:r4 K[3,2 4,2]:r99 | D7[7-a 7-b 7-c]:r6 D20[20-a]:r7 D9[9-a]:r8"},
      {"targeted cells with the override also take the zones at them out of device entries", "base",
       R"({"deviceSelection":{"mode":"bitmap"},"zoneSelection":{"mode":"bitmap","bitmapAreas":[{"x":3,"y":2},{"x":4,"y":2}]}})",
       red, true, "G:r1{g-base}fg-base | T5:r2 T2:r3 | K[0,0 1,0]:r4 K[3,2 4,2]:r99 | D7[7-a 7-b]:r6 D20[20-a]:r7 D9[9-a]:r8"},
      {"the whole grid replaces every per-key entry by one of 132 cells", "base", R"({"deviceSelection":{"mode":"bitmap"}})",
       red, true, "G:r1{g-base}fg-base | T5:r2 T2:r3 | K[132 cells]:r99 | D20[20-a]:r7 D9[9-a]:r8"},
      {"the whole grid under a limitation takes only the grid's listed cells", "base", R"({"deviceSelection":{"mode":"bitmap"}})",
       R"({"defaultColor":{"red":99,"green":0,"blue":0},"perKeySelectionLimitation":[{"x":1,"y":0},{"x":30,"y":30}]})", false,
       "G:r1{g-base}fg-base | T5:r2 T2:r3 | K[0,0]:r4 K[3,2]:r5 K[1,0]:r99 | D7[7-a 7-b 7-c]:r6 D20[20-a]:r7 D9[9-a]:r8"},
      {"a limitation sharing no selected cell changes nothing", "base",
       R"({"deviceSelection":{"mode":"bitmap"},"zoneSelection":{"mode":"bitmap","bitmapAreas":[{"x":3,"y":2}]}})",
       R"({"defaultColor":{"red":99,"green":0,"blue":0},"perKeySelectionLimitation":[{"x":0,"y":0}]})", true, kFixtureBase},
      {"a limitation on a device without bitmap coordinates changes nothing", "base",
       R"({"deviceSelection":{"mode":"device","deviceId":9},"zoneSelection":{"mode":"all"}})",
       R"({"defaultColor":{"red":99,"green":0,"blue":0},"perKeySelectionLimitation":[{"x":0,"y":0}]})", true, kFixtureBase},
      {"bitmap zones on a device without bitmap coordinates", "base",
       R"({"deviceSelection":{"mode":"device","deviceId":9},"zoneSelection":{"mode":"bitmap","bitmapAreas":[{"x":0,"y":0}]}})",
       red, true, "error: Device 9 does not support bitmap selection"},
      {"all zones of a device: the old entry empties and goes, the new one is appended", "base",
       R"({"deviceSelection":{"mode":"device","deviceId":7},"zoneSelection":{"mode":"all"}})", red, true,
       "G:r1{g-base}fg-base | T5:r2 T2:r3 | K[0,0 1,0]:r4 K[3,2]:r5 | D20[20-a]:r7 D9[9-a]:r8 D7[7-a 7-b 7-c 7-d]:r99"},
      {"one zone leaves the old entry, whose last zone takes its place", "base",
       R"({"deviceSelection":{"mode":"device","deviceId":7},"zoneSelection":{"mode":"ids","zoneIds":["7-a"]}})", red, true,
       "G:r1{g-base}fg-base | T5:r2 T2:r3 | K[0,0 1,0]:r4 K[3,2]:r5 | D7[7-c 7-b]:r6 D20[20-a]:r7 D9[9-a]:r8 D7[7-a]:r99"},
      {"a device's limitation keeps the zones at its cells, in the cache's order", "base",
       R"({"deviceSelection":{"mode":"device","deviceId":7},"zoneSelection":{"mode":"ids","zoneIds":["7-d","7-c","7-a"]}})",
       R"({"defaultColor":{"red":99,"green":0,"blue":0},"perKeySelectionLimitation":[{"x":4,"y":2},{"x":0,"y":0}]})", true,
       "G:r1{g-base}fg-base | T5:r2 T2:r3 | K[0,0 1,0]:r4 K[3,2]:r5 | D7[7-c 7-b]:r6 D20[20-a]:r7 D9[9-a]:r8 D7[7-a 7-d]:r99"},
      {"cross-device zones: one entry per device, the same new graphic id in each", "base",
       R"({"deviceSelection":{"mode":"crossDevice"},"zoneSelection":{"mode":"ids","zoneIds":["20-a","7-a","9-b","unknown"]}})",
       R"({"defaultColor":{"red":99,"green":0,"blue":0},"graphics":[{"uniqueId":"up"}],"foundations":[{"graphicId":"up"}]})", true,
       "G:r1{g-base}fg-base | T5:r2 T2:r3 | K[0,0 1,0]:r4 K[3,2]:r5 | D7[7-c 7-b]:r6 D9[9-a]:r8 D7[7-a]:r99{#1}f#1 "
       "D9[9-b]:r99{#1}f#1 D20[20-a]:r99{#1}f#1"},
      {"cross-device zones without ids", "base", R"({"deviceSelection":{"mode":"crossDevice"},"zoneSelection":{"mode":"ids"}})",
       red, true, kFixtureBase},
      {"cross-device takes zone ids only", "base", R"({"deviceSelection":{"mode":"crossDevice"},"zoneSelection":{"mode":"all"}})",
       red, true, "error: Invalid zone selection mode: Cross-device selection only supports zone selection by IDs"},
      {"an unknown device mode", "base", R"({"deviceSelection":{"mode":"galaxy"}})", red, true,
       "error: Invalid device selection mode: galaxy"},
      {"automatic reflect splits by default area and carries only the reflect part", "base",
       R"({"deviceSelection":{"mode":"crossDevice"},"zoneSelection":{"mode":"ids","zoneIds":["30-r","9-a","7-b","30-l"]}})",
       R"({"defaultColor":{"red":99,"green":0,"blue":0},"uniqueEffectType":1,
           "uniqueEffectData":{"reflectData":{"samplingArea":1},"imageSyncData":{"gifId":"x"}}})",
       true,
       "G:r1{g-base}fg-base | T5:r2 T2:r3 | K[0,0 1,0]:r4 K[3,2]:r5 | D7[7-a 7-c]:r6 D20[20-a]:r7 D7[7-b]:r99~a6 "
       "D9[9-a]:r99~a10 D30[30-l]:r99~a2 D30[30-r]:r99~a3"},
      {"a fixed reflect area stays whole", "base",
       R"({"deviceSelection":{"mode":"device","deviceId":30},"zoneSelection":{"mode":"all"}})",
       R"({"defaultColor":{"red":99,"green":0,"blue":0},"uniqueEffectData":{"reflectData":{"samplingArea":4},"imageSyncData":{}}})",
       true, kFixtureBase + std::string(" D30[30-l 30-r]:r99~a4~img")},
      {"the reactive layer keeps every graphic and its trigger follows the new id", "reactive",
       R"({"deviceSelection":{"mode":"all"}})",
       R"({"graphics":[{"uniqueId":"x"},{"uniqueId":"y"}],"triggerConfigs":{"isLocal":false,"graphicId":"y"}})", true,
       "G:r21{#1}{#2}t#2 | | |"},
      {"no mode", "", R"({"deviceSelection":{"mode":"all"}})", red, true,
       "error: Unspecified mode not valid for applying preset"},
      {"a mode that is no layer", "sideways", R"({"deviceSelection":{"mode":"all"}})", red, true,
       "error: Invalid preset application mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cfg::GlimSyncConfiguration config = Fixture();
    const auto selection = Decode<cfg::SelectionInfo>(c.selection);
    const auto update = Decode<cfg::ConfigurationUpdateData>(c.update);
    // A default Status counts as success, which lets the loop below start. The loop stops at the
    // first failure, so `st` keeps that error and no later round overwrites it.
    base::Status st;
    for (int i = 0; i < c.times && st; ++i)
      st = mutator->ApplyConfigurationUpdateToConfiguration(config, update, c.mode, selection, c.overrideSpecific);
    // Read back from the store, not from `config`, so an edit made in memory but not saved would
    // show.
    auto stored = configs->GetConfigById("fixture", false, false);
    ASSERT_TRUE(stored);
    // Modes that name no layer fall through to the base layer here. Those cases expect an error,
    // and the error branch reads the base layer itself.
    const cfg::ConfigurationGroup& layer = c.mode == "reactive" ? stored->Data.Reactive : stored->Data.Base;
    if (c.want.starts_with("error: ")) {
      ASSERT_FALSE(st);
      // "error: " is 7 characters long, so substr(7) leaves the bare message to compare.
      EXPECT_EQ(st.error().Text(), c.want.substr(7));
      EXPECT_EQ(Summary(stored->Data.Base), kFixtureBase);  // nothing saved
      continue;
    }
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_EQ(Summary(layer), c.want);
    // What was saved is what the caller's record holds.
    EXPECT_EQ(stored->Data, config.Data);
  }
}

TEST_F(GlimSyncMutatorTest, AnUpdateReplacesFoundationGraphicsTriggerAndEffectButKeepsWhatItLeavesOut) {
  // Every part an update can touch has a value that differs from its default. A field that was
  // kept can therefore be told from one that was reset, which an empty starting entry wouldn't
  // show.
  const auto full = Decode<cfg::SingleConfiguration>(R"({
      "graphics":[{"uniqueId":"old"}],"defaultColor":{"red":5,"green":6,"blue":7},
      "foundation":{"origin":{"x":3,"y":4},"graphicId":"old","opacity":9},"triggerConfig":{"isLocal":true,"graphicId":"old"},
      "metadata":{"effectType":"FADE"},"uniqueEffectType":2,"uniqueEffectData":{"imageSyncData":{"gifId":"g"}},
      "dimFactorOnMonitorSleep":77})");
  struct Case {
    std::string name;
    std::string update;
    std::function<void(const cfg::SingleConfiguration&)> check;
  };
  const std::vector<Case> cases = {
      {"an empty update", "{}",
       [&](const cfg::SingleConfiguration& s) {
         EXPECT_EQ(s.DefaultColor, full.DefaultColor);
         EXPECT_EQ(s.Metadata, full.Metadata);
         // The update has no dimming field, so 77 stays. A later case sends an explicit 0 and
         // expects 0: a missing value and zero are different things here.
         EXPECT_EQ(s.DimFactorOnMonitorSleep, 77);
         EXPECT_TRUE(cfg::Items(s.Graphics).empty());
         EXPECT_EQ(s.Foundation, cfg::FoundationGraphicConfig{});
         EXPECT_FALSE(s.TriggerConfig);
         // Effect type 2 and its image data go although the update mentions neither. The effect is
         // replaced from the update, and what the update lacks falls back to the default.
         EXPECT_EQ(s.UniqueEffectType, 0);
         EXPECT_EQ(s.UniqueEffectData, cfg::UniqueEffectData{});
       }},
      {"foundations without graphics", R"({"foundations":[{"graphicId":"old","opacity":3}]})",
       [](const cfg::SingleConfiguration& s) { EXPECT_EQ(s.Foundation, cfg::FoundationGraphicConfig{}); }},
      {"graphics with an empty foundation list", R"({"graphics":[{"uniqueId":"a"}],"foundations":[]})",
       [](const cfg::SingleConfiguration& s) {
         ASSERT_EQ(cfg::Items(s.Graphics).size(), 1u);
         EXPECT_EQ(s.Foundation, cfg::FoundationGraphicConfig{});
       }},
      {"the first foundation counts and follows its graphic; the trigger follows too",
       R"({"graphics":[{"uniqueId":"a","zIndex":4},{"uniqueId":"b"}],
           "foundations":[{"graphicId":"b","opacity":8},{"graphicId":"a"}],"triggerConfigs":{"isLocal":false,"graphicId":"a"},
           "metadata":{"k":1},"defaultColor":{"red":1,"green":1,"blue":1},"dimFactorOnMonitorSleep":0,
           "uniqueEffectType":1,"uniqueEffectData":{"reflectData":{"samplingArea":5}}})",
       [](const cfg::SingleConfiguration& s) {
         const auto& g = cfg::Items(s.Graphics);
         ASSERT_EQ(g.size(), 2u);
         EXPECT_NE(g[0].UniqueID, "a");
         EXPECT_NE(g[0].UniqueID, g[1].UniqueID);
         // Only the id is new; other graphic fields such as the z-index come over from the update.
         EXPECT_EQ(g[0].ZIndex, 4);
         // The first foundation names "b", the second graphic, so it must carry the new id of
         // g[1]. Its opacity 8 comes along, and the second foundation, naming "a", is ignored.
         EXPECT_EQ(s.Foundation.GraphicId, g[1].UniqueID);
         EXPECT_EQ(s.Foundation.Opacity, 8);
         ASSERT_TRUE(s.TriggerConfig);
         EXPECT_EQ(s.TriggerConfig->GraphicId, g[0].UniqueID);
         EXPECT_EQ(s.Metadata, nlohmann::json({{"k", 1}}));
         EXPECT_EQ(s.DimFactorOnMonitorSleep, 0);
         EXPECT_EQ(s.UniqueEffectType, 1);
         ASSERT_TRUE(s.UniqueEffectData.ReflectData);
         // The starting entry had image data and the update brings reflect data. The old part must
         // be gone, since the effect data is replaced as a whole and not merged.
         EXPECT_FALSE(s.UniqueEffectData.ImageSyncData);
       }},
      {"a trigger naming none of the update's graphics keeps its id",
       R"({"graphics":[{"uniqueId":"a"}],"triggerConfigs":{"isLocal":false,"graphicId":"elsewhere"}})",
       [](const cfg::SingleConfiguration& s) { EXPECT_EQ(s.TriggerConfig->GraphicId, "elsewhere"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cfg::SingleConfiguration s = full;
    // With a null map the call uses one of its own, so the old and new ids it pairs up are
    // forgotten when it returns.
    ASSERT_TRUE(internal->applyConfigurationUpdateToSingleConfigurationFields(Decode<cfg::ConfigurationUpdateData>(c.update), s,
                                                                               nullptr));
    c.check(s);
  }
  // One map across two entries: the same old id turns into the same new id.
  m::GraphicIdMap shared;
  // The first call records "a" with its new id in the shared map, and the second finds it there.
  // Entries that must share a graphic therefore have to be written with one map.
  cfg::SingleConfiguration one, two;
  const auto update = Decode<cfg::ConfigurationUpdateData>(R"({"graphics":[{"uniqueId":"a"}]})");
  ASSERT_TRUE(internal->applyConfigurationUpdateToSingleConfigurationFields(update, one, &shared));
  ASSERT_TRUE(internal->applyConfigurationUpdateToSingleConfigurationFields(update, two, &shared));
  EXPECT_EQ(cfg::Items(one.Graphics).at(0).UniqueID, cfg::Items(two.Graphics).at(0).UniqueID);
}

TEST_F(GlimSyncMutatorTest, TidyingAndRemovalsFollowTheirRules) {
  auto config = Fixture();
  // A reference into `config`, so the edits made through it are what the tidying of the whole
  // configuration sees later.
  auto& base = config.Data.Base;
  base.GlobalConfig = Decode<cfg::SingleConfiguration>(
      R"({"graphics":[{"uniqueId":"a"},{"uniqueId":"b"},{"uniqueId":"c"}],"foundation":{"graphicId":"b"}})");
  (*base.DeviceTypeConfigs)[0].Config = Decode<cfg::SingleConfiguration>(R"({"graphics":[{"uniqueId":"a"}],"foundation":{"graphicId":"gone"}})");
  // Cell (3,2) in two entries, against the invariant: only the later one gives it up.
  (*base.PerKeyConfigs)[0].BitmapAreas->push_back({3, 2});
  // The first entry now holds 0,0 1,0 3,2 and the second just 3,2. The later one gives the cell up
  // and is left empty, while the first keeps its copy. No entry holds 9,9, and asking for it does
  // no harm.
  internal->removeBitmapAreasFromPerKeyConfigs(base, std::vector<cfg::BitmapArea>{{3, 2}, {9, 9}});
  // Without the restriction the device id isn't used, hence the 0. In [7-a 7-b 7-c] the last zone,
  // 7-c, takes the place of 7-a, giving [7-c 7-b].
  internal->removeSpecificDeviceConfigsByZoneIds(base, std::vector<std::string>{"7-a"}, false, 0);
  // Restricted to another device: the zone stays where it is.
  internal->removeSpecificDeviceConfigsByZoneIds(base, std::vector<std::string>{"20-a"}, true, 7);
  internal->cleanupUnusedLightingInformation(config);
  // Of a, b and c the global entry keeps b, which its foundation names. The T5 foundation names
  // "gone", which is not in its entry, so both the graphic and the reference disappear and "T5:r0"
  // remains.
  EXPECT_EQ(Summary(base), "G:r0{b}fb | T5:r0 T2:r3 | K[0,0 1,0 3,2]:r4 | D7[7-c 7-b]:r6 D20[20-a]:r7 D9[9-a]:r8");
  // The reactive layer keeps every graphic; its trigger is left as it is.
  EXPECT_EQ(Summary(config.Data.Reactive), "G:r21{r-1}{r-2}tr-1 | | |");
}

TEST_F(GlimSyncMutatorTest, CreatingCopiesUnderFreshIdsAndSavesOnlyWhatSucceeds) {
  // Graphic s1 appears in the global entry and in a device entry, to test that sharing survives
  // renumbering. "later" is named by the reactive global foundation but defined only in a device
  // entry, which is visited after it.
  auto source = Decode<cfg::ConfigurationData>(R"({
      "base":{"globalConfig":{"graphics":[{"uniqueId":"s1"}],"foundation":{"graphicId":"s1"}},
              "deviceConfigs":[{"deviceId":7,"zoneIds":["7-a"],"config":{"graphics":[{"uniqueId":"s1"}],"foundation":{"graphicId":"s1"}}}]},
      "reactive":{"globalConfig":{"graphics":[{"uniqueId":"s2"}],"foundation":{"graphicId":"later"},
                                  "triggerConfig":{"isLocal":false,"graphicId":"s2"}},
                  "deviceConfigs":[{"deviceId":7,"zoneIds":["7-a"],"config":{"graphics":[{"uniqueId":"later"}]}}]}})");
  auto def = configs->GetDefaultConfigData();
  ASSERT_TRUE(def);
  def->Data = source;
  def->IsCurrent = true;  // as a duplicate of the current configuration would be
  auto [created, st] = mutator->CreateConfig("Copy", *def);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(migration->calls, 1);
  EXPECT_EQ(menu->updates, 1);
  // The copy must get an id of its own; with the source's id, saving would aim at the hidden
  // default.
  EXPECT_NE(created.Id, def->Id);
  EXPECT_EQ(created.Name, "Copy");
  EXPECT_FALSE(created.IsHiddenImmutable);
  EXPECT_TRUE(created.IsCurrent);
  auto stored = configs->GetConfigById(created.Id, false, false);
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_TRUE(stored->IsCurrent);
  const auto& b = stored->Data.Base;
  // Taken from the stored record because the new id can't be known in advance; the checks below
  // compare other places with it.
  const std::string s1 = cfg::Items(b.GlobalConfig.Graphics).at(0).UniqueID;
  EXPECT_NE(s1, "s1");
  EXPECT_EQ(b.GlobalConfig.Foundation.GraphicId, s1);
  EXPECT_EQ(cfg::Items(cfg::Items(b.DeviceConfigs).at(0).Config.Graphics).at(0).UniqueID, s1);  // shared stays shared
  const auto& r = stored->Data.Reactive.GlobalConfig;
  EXPECT_EQ(r.TriggerConfig->GraphicId, cfg::Items(r.Graphics).at(0).UniqueID);
  EXPECT_EQ(r.Foundation.GraphicId, "");  // it named a graphic met only later

  // The hidden default itself cannot be saved over, and a preset without updates saves nothing.
  auto again = configs->GetDefaultConfigData();
  EXPECT_FALSE(mutator->ApplyMetadataUpdateToConfiguration(*again, {.Name = "Mine"}));
  auto fixture = Fixture();
  cfg::Preset empty;
  empty.Id = "p-empty";
  auto failed = mutator->ApplyPresetToConfig(fixture, empty, "base", {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "no data in preset p-empty");
  cfg::LoadoutPresetGroup noLayers;
  noLayers.Id = "l-empty";
  EXPECT_EQ(mutator->ApplyLoadoutPresetToConfig(fixture, noLayers, {}).error().Text(), "no data in loadout preset l-empty");

  // Renaming without a name changes and saves nothing; with one it saves and refreshes the menu.
  int before = menu->updates;
  ASSERT_TRUE(mutator->ApplyMetadataUpdateToConfiguration(fixture, {}));
  // Success with an unchanged count: an update without a name is not an error, it just does
  // nothing.
  EXPECT_EQ(menu->updates, before);
  ASSERT_TRUE(mutator->ApplyMetadataUpdateToConfiguration(fixture, {.Name = "Renamed"}));
  EXPECT_EQ(configs->GetConfigById("fixture", false, false)->Name, "Renamed");
  EXPECT_EQ(menu->updates, before + 1);
  ASSERT_TRUE(mutator->UpdateIdleTimeoutInConfiguration(fixture, -5));
  // A negative timeout is stored as given, neither refused nor raised to zero.
  EXPECT_EQ(configs->GetConfigById("fixture", false, false)->Data.IdleTimeMs, -5);

  // Deleting: the hub hears of it; the last active configuration is refused and nothing else runs.
  ASSERT_TRUE(mutator->DeleteConfig("fixture"));
  EXPECT_EQ(hub->deleted, std::vector<std::string>{"fixture"});
  ASSERT_TRUE(mutator->DeleteConfig(created.Id));
  auto last = mutator->DeleteConfig("c4a1f9d2-3e57-4b8a-9f60-2d18e7b5a301");
  EXPECT_FALSE(last);
  // Still the two ids from the deletions above, so the refusal comes before the hub is told
  // anything.
  EXPECT_EQ(hub->deleted.size(), 2u);
}

// The screen-reactive effect the program hands over decides the automatic areas: here it puts
// the speaker bar's right end into area 7 and its left end into area 9 (the plain defaults
// would give 3 and 2).
struct SwappedAreas final : m::reflectService {
  std::vector<std::string> asked;
  // The map is ordered by area, so walking it yields area 7 before 9 whatever order the zones came
  // in.
  std::map<glim::types::rendering_service_types::SamplingArea, std::vector<std::string>> GetDefaultSamplingAreaMap(
      std::span<const CacheGlimSyncZone> zones) override {
    std::map<glim::types::rendering_service_types::SamplingArea, std::vector<std::string>> out;
    for (const auto& z : zones) {
      asked.push_back(z.UniqueID);
      // The left end has x 0 and goes to area 9; the right end has x 960 and goes to area 7.
      out[z.X == 0 ? 9 : 7].push_back(z.UniqueID);
    }
    return out;
  }
};

TEST_F(GlimSyncMutatorTest, TheAutomaticAreasAreTheScreenReactiveEffectsAnswer) {
  auto areas = std::make_shared<SwappedAreas>();
  // The menu and hub are left unset, as applying an update here doesn't need them. The stores are
  // the fixture's own, so the devices from SetUp are known.
  m::Collaborators c;
  c.configDbService = configs;
  c.allDevicesCache = devices;
  c.migrationService = migration;
  c.reflectService = areas;
  m::publicService withEffect(c);
  cfg::GlimSyncConfiguration config = Fixture();
  ASSERT_TRUE(withEffect.ApplyConfigurationUpdateToConfiguration(
      config, Decode<cfg::ConfigurationUpdateData>(R"({"defaultColor":{"red":99,"green":0,"blue":0},
          "uniqueEffectData":{"reflectData":{"samplingArea":1}}})"),
      "base", Decode<cfg::SelectionInfo>(R"({"deviceSelection":{"mode":"device","deviceId":30},"zoneSelection":{"mode":"all"}})"),
      true));
  // Each zone of the device is handed over once, in the cache's ascending id order.
  EXPECT_EQ(areas->asked, (std::vector<std::string>{"30-l", "30-r"}));
  // The right end comes first because area 7 sorts before 9, the reverse of the order the default
  // areas 2 and 3 give. No fixture entry holds zones of device 30, so the rest of the layer stays
  // as it was.
  EXPECT_EQ(Summary(config.Data.Base), kFixtureBase + std::string(" D30[30-r]:r99~a7 D30[30-l]:r99~a9"));
}

}  // namespace configuration_mutator_test
