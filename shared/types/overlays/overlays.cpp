// JSON forms of the overlay records.
#include "shared/types/overlays/overlays.h"

namespace overlays {

using base::JsonField;

base::JsonFields OverlayData::JsonDecl() {
  using T = OverlayData;
  return {"OverlayData",
          {JsonField<&T::Name>("name"), JsonField<&T::DisplayName>("displayName"), JsonField<&T::Type>("type"),
           JsonField<&T::DefaultEnabledValue>("defaultEnabledValue"), JsonField<&T::Duration>("duration"),
           JsonField<&T::DefaultPosition>("position"), JsonField<&T::SoundFilename>("sound_filename")}};
}

base::JsonFields RegisterOverlaysPayload::JsonDecl() {
  using T = RegisterOverlaysPayload;
  return {"RegisterOverlaysPayload",
          {JsonField<&T::SubAppId>("subAppId"), JsonField<&T::ProductName>("productName"),
           JsonField<&T::Overlays>("overlays")}};
}

base::JsonFields ShowOverlayPayload::JsonDecl() {
  using T = ShowOverlayPayload;
  return {"ShowOverlayPayload",
          {JsonField<&T::Title>("title"), JsonField<&T::Icon>("icon"), JsonField<&T::SecondaryIcon>("secondary_icon"),
           JsonField<&T::Content>("content"), JsonField<&T::Color>("color"), JsonField<&T::Handle>("handle"),
           JsonField<&T::Priority>("priority"), JsonField<&T::SoundVolume>("sound_volume"),
           JsonField<&T::AnalyticsEvent>("analytics_event")}};
}

base::JsonFields ShowFeedbackOverlayPayload::JsonDecl() {
  using T = ShowFeedbackOverlayPayload;
  return {"ShowFeedbackOverlayPayload",
          {JsonField<&T::Title>("title"), JsonField<&T::Icon>("icon"), JsonField<&T::SecondaryIcon>("secondary_icon"),
           JsonField<&T::Content>("content"), JsonField<&T::Color>("color"), JsonField<&T::Volume>("volume"),
           JsonField<&T::IsMuted>("is_muted"), JsonField<&T::ShowVolumeSlider>("show_volume_slider"),
           JsonField<&T::SoundVolume>("sound_volume"), JsonField<&T::AnalyticsEvent>("analytics_event")}};
}

}  // namespace overlays
