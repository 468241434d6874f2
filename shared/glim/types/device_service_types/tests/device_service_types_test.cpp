#include "shared/glim/types/device_service_types/device_service_types.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/base/json.h"

namespace glim::types::device_service_types {
namespace device_service_types_test {

std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(std::getenv("KV_TEST_DATA")) + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

CacheGlimSyncZone Zone(uint8_t bx, uint8_t by, uint8_t linear) {
  CacheGlimSyncZone z;
  z.BitmapX = bx;
  z.BitmapY = by;
  z.LinearIndex = linear;
  return z;
}

// A keyboard of two keys on coordinate plane 2, as the store would hand it out.
CacheGlimSyncDevice Keyboard() {
  CacheGlimSyncDevice d;
  d.Id = 3;
  d.HasBitmapCoordinates = true;
  d.HasLinearIndexing = true;
  d.HasActuations = false;
  d.Type = 1;
  d.Name = "Vale";
  d.FullName = "Vale TKL <US>";
  d.Region = "us";
  d.CoordinateInfo.CoordinatePlane = 2;
  d.CoordinateInfo.CoordinatePlaneConfig = {0, 100, true, 0, 50, false};
  d.CoordinateInfo.DeviceCoordinateAdjustment = {-4, 7};
  d.CoordinateInfo.CanvasTranslationX = 12;
  d.CoordinateInfo.CanvasTranslationY = -3;
  d.Enabled = true;
  d.IsFirstTimeConnection = true;
  d.ActiveDevice = std::make_shared<ActiveGlimSyncDevice>();
  for (auto [bx, by, li, hid] : {std::tuple<uint8_t, uint8_t, uint8_t, uint8_t>{2, 1, 4, 30}, {7, 3, 9, 31}}) {
    CacheGlimSyncZone z = Zone(bx, by, li);
    z.UniqueID = std::to_string((uint64_t(3) << 48) | (uint64_t(bx) << 32) | (uint64_t(by) << 16));
    z.X = uint16_t(bx * 10);
    z.Y = uint16_t(by * 10);
    z.HidCode = hid;
    z.ActuationLevel = 150;
    z.DeviceId = 3;
    z.DeviceHasBitmapCoordinates = true;
    z.DeviceHasLinearIndexing = true;
    z.DeviceType = 1;
    z.AdjustedX = uint16_t(z.X + 8);
    z.AdjustedY = uint16_t(z.Y + 4);
    d.Zones.push_back(z);
  }
  d.PopulateBitmapAndLinearMetadata();
  return d;
}

TEST(CacheGlimSyncDevice, GoldenJsonReadsBackEqual) {
  CacheGlimSyncDevice d = Keyboard();
  const std::string text = base::JsonMarshal(d).value();
  EXPECT_EQ(text, ReadFixture("cache_device.json"));
  auto parsed = nlohmann::json::parse(text);
  EXPECT_TRUE(parsed.contains("hassLinearIndexing"));
  EXPECT_TRUE(parsed.contains("firstTimeConnection"));
  EXPECT_TRUE(parsed.contains("xAdjustment"));
  EXPECT_TRUE(parsed.contains("bitmapXSize"));
  EXPECT_FALSE(parsed.contains("activeDevice") || parsed.contains("ActiveDevice"));
  EXPECT_FALSE(parsed.contains("coordinatePlaneConfig") || parsed.contains("CoordinatePlaneConfig"));

  CacheGlimSyncDevice back;
  ASSERT_TRUE(base::JsonUnmarshal(text, back));
  // Neither the active device nor the plane's configuration travels in JSON.
  d.ActiveDevice.reset();
  d.CoordinateInfo.CoordinatePlaneConfig = {};
  EXPECT_EQ(base::JsonMarshal(back).value(), text);
  EXPECT_EQ(back.Zones, d.Zones);
  EXPECT_EQ(back.CoordinateInfo, d.CoordinateInfo);
  EXPECT_EQ(back.BitmapMetadata, d.BitmapMetadata);
  EXPECT_TRUE(back.HasLinearIndexing);
  EXPECT_TRUE(back.IsFirstTimeConnection);
}

TEST(CacheGlimSyncDevice, TheMapDecoderReadsHasLinearIndexing) {
  CacheGlimSyncDevice d;
  ASSERT_TRUE(DecodeCacheGlimSyncDeviceMap(nlohmann::json{{"id", 4}, {"hasLinearIndexing", true}}, d));
  EXPECT_TRUE(d.HasLinearIndexing);
  EXPECT_EQ(d.Id, 4);
  CacheGlimSyncDevice e;
  ASSERT_TRUE(DecodeCacheGlimSyncDeviceMap(nlohmann::json{{"hassLinearIndexing", true}}, e));
  EXPECT_FALSE(e.HasLinearIndexing);
}

TEST(ActiveGlimSyncDevice, FirstTimeFlagStaysOutOfJson) {
  ActiveGlimSyncDevice a;
  a.IsFirstTimeConnection = true;
  a.Enabled = true;
  a.ConnectionData.DeviceId = 3;
  ActiveGlimSyncZone z;
  z.BaseZone.X = 5;
  z.UniqueID = "1";
  a.ActiveZones.push_back(z);
  auto parsed = nlohmann::json::parse(base::JsonMarshal(a).value());
  EXPECT_EQ(parsed["enabled"], true);
  EXPECT_EQ(parsed["connectionData"]["id"], 3);
  EXPECT_EQ(parsed["activeZones"][0]["baseZone"]["x"], 5);
  EXPECT_TRUE(parsed.contains("coordinatePlane"));
  for (const auto& [key, value] : parsed.items()) EXPECT_EQ(key.find("irst"), std::string::npos) << key;
}

struct MetadataCase {
  const char* name;
  bool bitmap, linear;
  std::vector<CacheGlimSyncZone> zones;
  BitmapMetadata wantBitmap;
  LinearMetadata wantLinear;
};

TEST(CacheGlimSyncDevice, MetadataFromZones) {
  const BitmapMetadata untouchedBitmap{9, 9, 9, 9, 9, 9};
  const LinearMetadata untouchedLinear{9, 9, 9};
  const std::vector<MetadataCase> cases = {
      {"bitmap 2-7 by 1-3", true, false, {Zone(2, 1, 5), Zone(7, 1, 6), Zone(4, 3, 7)}, {2, 7, 6, 1, 3, 3}, untouchedLinear},
      {"one zone", true, true, {Zone(5, 5, 5)}, {5, 5, 1, 5, 5, 1}, {5, 5, 1}},
      {"all 256 columns give size 0", true, false, {Zone(0, 0, 0), Zone(255, 0, 0)}, {0, 255, 0, 0, 0, 1}, untouchedLinear},
      {"linear only", false, true, {Zone(1, 1, 10), Zone(1, 1, 3)}, untouchedBitmap, {3, 10, 8}},
      {"flags off change nothing", false, false, {Zone(1, 2, 3)}, untouchedBitmap, untouchedLinear},
      {"no zones change nothing", true, true, {}, untouchedBitmap, untouchedLinear},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CacheGlimSyncDevice d;
    d.HasBitmapCoordinates = c.bitmap;
    d.HasLinearIndexing = c.linear;
    d.Zones = c.zones;
    d.BitmapMetadata = untouchedBitmap;
    d.LinearMetadata = untouchedLinear;
    d.PopulateBitmapAndLinearMetadata();
    EXPECT_EQ(d.BitmapMetadata, c.wantBitmap);
    EXPECT_EQ(d.LinearMetadata, c.wantLinear);
    for (const auto& z : d.Zones) {
      if (c.bitmap) {
        EXPECT_EQ(z.DeviceBitmapXMin, c.wantBitmap.BitmapXMin);
        EXPECT_EQ(z.DeviceBitmapXSize, c.wantBitmap.BitmapXSize);
        EXPECT_EQ(z.DeviceBitmapYMax, c.wantBitmap.BitmapYMax);
        EXPECT_EQ(z.DeviceBitmapYSize, c.wantBitmap.BitmapYSize);
      } else {
        EXPECT_EQ(z.DeviceBitmapXSize, 0);
      }
      if (c.linear) {
        EXPECT_EQ(z.DeviceLinearMin, c.wantLinear.LinearMin);
        EXPECT_EQ(z.DeviceLinearMax, c.wantLinear.LinearMax);
        EXPECT_EQ(z.DeviceLinearSize, c.wantLinear.LinearSize);
      } else {
        EXPECT_EQ(z.DeviceLinearSize, 0);
      }
    }
  }
}

}  // namespace device_service_types_test
}  // namespace glim::types::device_service_types
