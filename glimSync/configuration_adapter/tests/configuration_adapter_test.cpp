#include "glimSync/configuration_adapter/configuration_adapter.h"

#include <gtest/gtest.h>

namespace glimSync::configuration_adapter {
namespace configuration_adapter_test {

cfg::SingleConfiguration Entry(const std::string& graphic, uint8_t shade) {
  cfg::SingleConfiguration s;
  s.DefaultColor = {shade, shade, shade};
  if (!graphic.empty()) {
    cfg::GraphicConfig g;
    g.UniqueID = graphic;
    s.Graphics = std::vector<cfg::GraphicConfig>{g};
    s.Foundation.GraphicId = graphic;
  }
  return s;
}

// Device entry for device 7 holding zone "z", per-key entry on cell (4,2), type-2 entry, global.
cfg::ConfigurationGroup Layered(const std::string& prefix) {
  cfg::ConfigurationGroup g;
  g.GlobalConfig = Entry(prefix + "global", 1);
  g.DeviceTypeConfigs = std::vector<cfg::NotPerKeyDeviceTypeConfiguration>{{2, Entry(prefix + "type", 2)}};
  cfg::PerKeyConfiguration pk;
  pk.BitmapAreas = std::vector<cfg::BitmapArea>{{4, 2}};
  pk.Config = Entry(prefix + "key", 3);
  g.PerKeyConfigs = std::vector<cfg::PerKeyConfiguration>{pk};
  cfg::DeviceConfiguration dc;
  dc.DeviceId = 7;
  dc.ZoneIds = std::vector<std::string>{"z"};
  dc.Config = Entry(prefix + "device", 4);
  g.DeviceConfigs = std::vector<cfg::DeviceConfiguration>{dc};
  return g;
}

CacheGlimSyncZone Zone(const std::string& id, int64_t device, int64_t type, bool bitmap, uint8_t bx, uint8_t by) {
  CacheGlimSyncZone z;
  z.UniqueID = id;
  z.DeviceId = device;
  z.DeviceType = type;
  z.DeviceHasBitmapCoordinates = bitmap;
  z.BitmapX = bx;
  z.BitmapY = by;
  return z;
}

TEST(Adapter, PrecedenceOfEntries) {
  auto g = Layered("");
  struct Case {
    const char* what;
    CacheGlimSyncZone zone;
    uint8_t want;
  } cases[] = {
      {"device entry", Zone("z", 7, 2, true, 4, 2), 4},
      {"another device's entry listing the zone", Zone("z", 8, 2, true, 4, 2), 3},
      {"per-key", Zone("y", 7, 2, true, 4, 2), 3},
      {"per-key skipped without bitmap coordinates", Zone("y", 7, 2, false, 4, 2), 2},
      {"device type", Zone("y", 7, 2, true, 0, 0), 2},
      {"global", Zone("y", 9, 5, true, 1, 1), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(findConfigDataForZone(g, c.zone).DefaultColor.Red, c.want) << c.what;
}

struct Zones final : deviceZoneInfoFetcher {
  std::unordered_map<std::string, CacheGlimSyncZone> zones;
  base::Result<std::unordered_map<std::string, CacheGlimSyncZone>> GetZonesMapByIDs(ZoneIds ids) override {
    std::unordered_map<std::string, CacheGlimSyncZone> out;
    for (const auto& id : ids)
      if (auto it = zones.find(id); it != zones.end()) out[id] = it->second;
    return out;
  }
};

TEST(Adapter, GraphicsZonesAndView) {
  cfg::GlimSyncConfiguration c;
  c.Id = "id";
  c.Name = "n";
  c.Data.Base = Layered("b-");
  c.Data.Idle = Layered("i-");
  c.Data.Idle.GlobalConfig.Foundation.GraphicId.clear();
  c.Data.Reactive = Layered("r-");
  c.Data.Reactive.GlobalConfig.TriggerConfig = glim::derador::TriggerConfig{true, "r-global"};
  c.Data.IdleTimeMs = 5;
  auto zones = std::make_shared<Zones>();
  zones->zones["z"] = Zone("z", 7, 2, true, 4, 2);
  zones->zones["g"] = Zone("g", 9, 5, false, 0, 0);
  service svc(nullptr, zones);

  auto lists = svc.GetPrioritizedGraphics(c);
  std::vector<std::string> ids;
  for (auto& g : lists.Graphics) ids.push_back(g.UniqueID);
  EXPECT_EQ(ids, (std::vector<std::string>{"r-device", "r-key", "r-type", "r-global", "b-device", "b-key", "b-type",
                                           "b-global", "i-device", "i-key", "i-type", "i-global"}));
  ASSERT_EQ(lists.BaseFoundations.size(), 4u);
  EXPECT_EQ(lists.BaseFoundations[0].GraphicId, "b-device");
  EXPECT_EQ(lists.IdleFoundations.size(), 3u);  // the global entry names none

  std::vector<std::string> want = {"z", "g", "unknown"};
  auto data = svc.GetZonesConfigData(c, want);
  ASSERT_TRUE(data);
  ASSERT_EQ(data->size(), 2u);
  const auto& z = data->at("z");
  EXPECT_EQ(cfg::Items(z.BaseFoundationGraphicIDs), std::vector<std::string>{"b-device"});
  EXPECT_EQ(cfg::Items(z.ReactiveGraphicIDs), std::vector<std::string>{"r-device"});
  EXPECT_FALSE(z.TriggerConfig);
  const auto& g = data->at("g");
  EXPECT_TRUE(cfg::Items(g.IdleFoundationGraphicIDs).empty());
  ASSERT_TRUE(g.TriggerConfig);
  EXPECT_EQ(g.TriggerConfig->GraphicId, "r-global");
  EXPECT_EQ(g.BaseDefaultColor.Red, 1);

  // The same graphic id in two entries is one element of the view.
  c.Data.Base.DeviceConfigs->push_back(c.Data.Base.DeviceConfigs->front());
  auto [view, st] = svc.GetFrontendConfigDataFromConfig(c, want);
  ASSERT_TRUE(st);
  EXPECT_EQ(view.Graphics.size(), 12u);
  EXPECT_EQ(view.Zones.size(), 2u);
  EXPECT_EQ(view.IdleTimeMs, 5);
  EXPECT_EQ(view.Id, "id");
}

}  // namespace configuration_adapter_test
}  // namespace glimSync::configuration_adapter
