#include "core/db/glim_sync.h"

#include "core/db/tests/store_fixture.h"

namespace core::db {
namespace glim_sync_test {

using domains::GlimSyncEffect;

class GlimSyncStore : public testing::StoreTest {
 protected:
  static GlimSyncEffect Red() { return {{{255, 0, 0, 10, 0}}, 1000, -5, {1, 2}, {3, 4}}; }
  static GlimSyncEffect Rainbow() { return {{{0, 0, 255, 128, 2}, {0, 255, 0, 128, 0}}, 4000, 7, {0, 0}, {100, 100}}; }
  void SetEffects() {
    ASSERT_TRUE(updateEffectField(Red(), GlimSyncEffectColumn::kEffect));
    ASSERT_TRUE(updateEffectField(Rainbow(), GlimSyncEffectColumn::kTriggeredEffect));
    ASSERT_TRUE(UpdateIdleTimeAndEffect({4294967295u, Red()}));
  }
};

TEST_F(GlimSyncStore, EffectsAreStoredAsTheirJsonAndReadBackEqual) {
  SetEffects();
  EXPECT_EQ(Text("select effect from glim_sync"),
            R"({"sections":[{"red":255,"green":0,"blue":0,"length":10,"randomized":0}],"duration":1000,)"
            R"("propagation_speed":-5,"focal_point":{"x":1,"y":2},"scaling":{"x":3,"y":4}})");
  domains::GlimSyncFullInfo info;
  ASSERT_TRUE(GetGlimSync(info));
  EXPECT_EQ(info.BaseEffect, Red());
  EXPECT_EQ(info.TriggeredEffect, Rainbow()) << "randomized is a number, not a flag";
  EXPECT_EQ(info.IdleInfo.Time, 4294967295u);
  EXPECT_EQ(info.IdleInfo.Effect, Red());
}

// Each class column against the record field of its name; the two orders differ.
TEST_F(GlimSyncStore, DeviceClassesMapByName) {
  using T = domains::GlimSyncEnabledDeviceTypes;
  SetEffects();
  const std::vector<std::pair<std::string, bool T::*>> classes = {
      {"headsets_enabled", &T::Headset},     {"keyboards_enabled", &T::Keyboard}, {"mice_enabled", &T::Mouse},
      {"monitors_enabled", &T::Monitor},     {"mousepads_enabled", &T::Mousepad}, {"motherboards_enabled", &T::Motherboard},
      {"speakers_enabled", &T::Speakers},    {"other_rgb_enabled", &T::OtherRGB}};
  for (const auto& [column, field] : classes) {
    ASSERT_TRUE(UpdateDevices({}));
    Exec("update glim_sync set " + column + " = 2");  // any value but 0 is on
    T want;
    want.*field = true;
    auto read = GetGlimSyncEnabledDeviceInfo();
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, want) << column;
    domains::GlimSyncFullInfo info;
    ASSERT_TRUE(GetGlimSync(info));
    EXPECT_EQ(info.EnabledDevices, want) << column;

    ASSERT_TRUE(UpdateDevices(want));
    for (const auto& [other, unused] : classes) {
      EXPECT_EQ(Count("select " + other + " from glim_sync"), other == column ? 1 : 0) << column << " written, " << other;
    }
  }
}

TEST_F(GlimSyncStore, FlagsAndTheLeftHandedFlagThatTheRowReadLeavesOut) {
  SetEffects();
  ASSERT_TRUE(SetGlimSyncEnabled(true));
  ASSERT_TRUE(UpdateTriggerModes({true, false}));
  ASSERT_TRUE(UpdateInactiveMode({true}));
  ASSERT_TRUE(UpdateLeftHanded(true));
  EXPECT_EQ(Count("select left_handed from glim_sync"), 1);
  domains::GlimSyncFullInfo info;
  ASSERT_TRUE(GetGlimSync(info));
  EXPECT_TRUE(info.Enabled);
  EXPECT_TRUE(info.TriggerModes.MouseInput);
  EXPECT_FALSE(info.TriggerModes.KeyboardInput);
  EXPECT_TRUE(info.InactiveMode.Enabled);
  EXPECT_FALSE(info.LeftHandled);
  EXPECT_TRUE(*IsGlimSyncLeftHanded());
  EXPECT_TRUE(*IsGlimSyncEnabled());

  ASSERT_TRUE(SetGlimSyncEnabled(false));
  ASSERT_TRUE(UpdateTriggerModes({false, true}));
  ASSERT_TRUE(GetGlimSync(info));
  EXPECT_FALSE(info.Enabled);
  EXPECT_EQ(info.TriggerModes, (domains::GlimSyncTriggerModes{false, true}));
  EXPECT_FALSE(*IsGlimSyncEnabled());
}

TEST_F(GlimSyncStore, TheFirstBadEffectEndsTheReadWithWhatWasFilled) {
  SetEffects();
  ASSERT_TRUE(SetGlimSyncEnabled(true));
  Exec("update glim_sync set triggered_effect = '{\"sections\":'");
  domains::GlimSyncFullInfo info;
  auto st = GetGlimSync(info);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "unexpected end of JSON input");
  EXPECT_TRUE(info.Enabled);
  EXPECT_EQ(info.BaseEffect, Red());
  EXPECT_EQ(info.TriggeredEffect, GlimSyncEffect{});
  EXPECT_EQ(info.IdleInfo.Effect, GlimSyncEffect{}) << "not read after the failure";

  Exec("update glim_sync set triggered_effect = effect, idle_time_ms = 4294967296");
  EXPECT_FALSE(GetGlimSync(info)) << "an idle time outside 32 bits is not wrapped";
  EXPECT_EQ(info, domains::GlimSyncFullInfo{});

  Exec("delete from glim_sync");
  st = GetGlimSync(info);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrNoRows()));
  EXPECT_TRUE(IsGlimSyncEnabled().error().Is(ErrNoRows()));
}

TEST_F(GlimSyncStore, OnlyTheTemplatesForLightingSync) {
  Exec("insert into lighting_templates (id, englishLabel, localeSubkey, settings, for_glim_sync) values "
       "('wave', 'Wave', 'wave_key', '{}', 1), ('static', 'Static', 'static_key', '{}', 0)");
  auto templates = GetGlimSyncLightingTemplates();
  ASSERT_TRUE(templates);
  ASSERT_EQ(templates->size(), 1u);
  EXPECT_EQ((*templates)[0].Id, "wave");
  EXPECT_EQ((*templates)[0].EnglishLabel, "Wave");
  EXPECT_EQ((*templates)[0].LocaleSubkey, "wave_key");
}

TEST_F(GlimSyncStore, ImageSyncFramesAreStoredAsBase64) {
  ASSERT_TRUE(UpdateGif({{{{0x01, 0x02}, {}}, 40}, {{{0xff}}, 18446744073709551615u}}));
  EXPECT_EQ(Text("select gif_data from image_sync"),
            R"({"frames":[{"image":["AQI=",""],"delay":40},{"image":["/w=="],"delay":18446744073709551615}]})");
  ASSERT_TRUE(EnableImageSync());
  auto read = GetImageSync();
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->Enabled);
  ASSERT_EQ(read->Gif.Frames.size(), 2u);
  EXPECT_EQ(read->Gif.Frames[0].Image, (std::vector<std::vector<uint8_t>>{{0x01, 0x02}, {}}));
  EXPECT_EQ(read->Gif.Frames[1].Delay, 18446744073709551615u);
  EXPECT_TRUE(*IsImageSyncEnabled());
  ASSERT_TRUE(DisableImageSync());
  EXPECT_FALSE(*IsImageSyncEnabled());

  Exec("update image_sync set gif_data = '', enabled = 1");
  auto empty = GetImageSync();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "unexpected end of JSON input");
}

TEST_F(GlimSyncStore, SequencesOfOneTypeBySequenceId) {
  Exec("delete from color_sequences");
  Exec("insert into color_sequences (sequence_id, type, background_image, data, custom_gradient_data) values "
       "(9, 'breathe_sequence', 'b9.png', 'd9', 'g9'), (2, 'color_sequence', 'c2.png', 'd2', ''), "
       "(4, 'breathe_sequence', 'b4.png', 'd4', 'g4')");
  auto breathe = GetColorSequencesOfType("breathe_sequence");
  ASSERT_TRUE(breathe);
  ASSERT_EQ(breathe->size(), 2u);
  EXPECT_EQ(*base::JsonMarshal(*breathe),
            R"([{"sequence_id":4,"background_image":"b4.png","data":"d4","custom_gradient_data":"g4"},)"
            R"({"sequence_id":9,"background_image":"b9.png","data":"d9","custom_gradient_data":"g9"}])");
  EXPECT_EQ(GetColorSequencesOfType("color_sequence")->size(), 1u);
  EXPECT_TRUE(GetColorSequencesOfType("other")->empty());
}

}  // namespace glim_sync_test
}  // namespace core::db
