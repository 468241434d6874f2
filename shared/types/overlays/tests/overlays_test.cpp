#include "shared/types/overlays/overlays.h"

#include <gtest/gtest.h>

namespace overlays {
namespace overlays_test {

TEST(OverlaysTest, AShowRequestReadsItsKeysAndItsAnalyticsEventOfAnyPropertyKind) {
  ShowOverlayPayload show;
  ASSERT_TRUE(base::JsonUnmarshal(
      R"({"title":"Saved","icon":2,"secondary_icon":3,"content":"Profile saved","color":1,"handle":18446744073709551615,)"
      R"("priority":2,"sound_volume":40,"analytics_event":{"event":"Overlay Shown","user_id":"u1",)"
      R"("properties":{"count":3,"muted":true,"name":"x"}}})",
      show));
  EXPECT_EQ(show.Title, "Saved");
  EXPECT_EQ(show.SecondaryIcon, 3);
  EXPECT_EQ(show.Handle, UINTPTR_MAX);
  EXPECT_EQ(show.Priority, 2);
  EXPECT_EQ(show.SoundVolume, 40);
  ASSERT_TRUE(show.AnalyticsEvent);
  EXPECT_EQ(show.AnalyticsEvent->Event, "Overlay Shown");
  EXPECT_EQ(show.AnalyticsEvent->UserID, "u1");
  EXPECT_EQ(show.AnalyticsEvent->Properties.at("count"), 3.0);
  EXPECT_EQ(show.AnalyticsEvent->Properties.at("muted"), true);

  // Without an event the key stays, as null.
  ShowOverlayPayload plain;
  plain.Title = "t";
  plain.Priority = 1;
  EXPECT_EQ(base::JsonMarshal(plain).value(),
            R"({"title":"t","icon":0,"secondary_icon":0,"content":"","color":0,"handle":0,"priority":1,)"
            R"("sound_volume":0,"analytics_event":null})");
}

TEST(OverlaysTest, ARegistrationAndAFeedbackRequestKeepTheirWireKeys) {
  RegisterOverlaysPayload reg{"pivra", "Profiles", {{"switched", "Profile switched", 1, true, 3000, 2, "ding.wav"}}};
  EXPECT_EQ(base::JsonMarshal(reg).value(),
            R"({"subAppId":"pivra","productName":"Profiles","overlays":[{"name":"switched",)"
            R"("displayName":"Profile switched","type":1,"defaultEnabledValue":true,"duration":3000,"position":2,)"
            R"("sound_filename":"ding.wav"}]})");
  ShowFeedbackOverlayPayload feedback;
  feedback.Title = "Volume";
  feedback.Volume = 0.5f;
  feedback.IsMuted = true;
  feedback.ShowVolumeSlider = true;
  EXPECT_EQ(base::JsonMarshal(feedback).value(),
            R"({"title":"Volume","icon":0,"secondary_icon":0,"content":"","color":0,"volume":0.5,"is_muted":true,)"
            R"("show_volume_slider":true,"sound_volume":0,"analytics_event":null})");
}

}  // namespace overlays_test
}  // namespace overlays
