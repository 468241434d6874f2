// In-game overlay records: what a product registers, and the show requests that the hub's
// public API, the profiles service and the core send to the overlay service. Every enumeration
// is an integer whose values belong to the drawing side.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/json.h"
#include "shared/types/analytics_event.h"

namespace overlays {

using OverlayType = std::int64_t;
using OverlayPosition = std::int64_t;
using OverlayIcon = std::int64_t;
using OverlayColor = std::int64_t;
// 0, 1 or 2; 2 is shown first.
using OverlayPriority = std::int64_t;

struct OverlayData {
  std::string Name;                   // "name"
  std::string DisplayName;            // "displayName"
  OverlayType Type = 0;               // "type"
  bool DefaultEnabledValue = false;   // "defaultEnabledValue"
  std::int64_t Duration = 0;          // "duration"
  OverlayPosition DefaultPosition = 0;  // "position"
  std::string SoundFilename;          // "sound_filename"
  bool operator==(const OverlayData&) const = default;
  static base::JsonFields JsonDecl();
};

struct RegisterOverlaysPayload {
  std::string SubAppId;               // "subAppId"
  std::string ProductName;            // "productName"
  std::vector<OverlayData> Overlays;  // "overlays"
  bool operator==(const RegisterOverlaysPayload&) const = default;
  static base::JsonFields JsonDecl();
};

struct ShowOverlayPayload {
  std::string Title;                 // "title"
  OverlayIcon Icon = 0;              // "icon"
  OverlayIcon SecondaryIcon = 0;     // "secondary_icon"
  std::string Content;               // "content"
  OverlayColor Color = 0;            // "color"
  std::uintptr_t Handle = 0;         // "handle": a window handle
  OverlayPriority Priority = 0;      // "priority"
  std::int64_t SoundVolume = 0;      // "sound_volume"
  std::optional<types::AnalyticsEvent> AnalyticsEvent;  // "analytics_event"
  bool operator==(const ShowOverlayPayload&) const = default;
  static base::JsonFields JsonDecl();
};

struct ShowFeedbackOverlayPayload {
  std::string Title;              // "title"
  OverlayIcon Icon = 0;           // "icon"
  OverlayIcon SecondaryIcon = 0;  // "secondary_icon"
  std::string Content;            // "content"
  OverlayColor Color = 0;         // "color"
  float Volume = 0;               // "volume"
  bool IsMuted = false;           // "is_muted"
  bool ShowVolumeSlider = false;  // "show_volume_slider"
  std::int64_t SoundVolume = 0;   // "sound_volume"
  std::optional<types::AnalyticsEvent> AnalyticsEvent;  // "analytics_event"
  bool operator==(const ShowFeedbackOverlayPayload&) const = default;
  static base::JsonFields JsonDecl();
};

}  // namespace overlays
