// Records of the core's device-wide lighting features: lighting sync (the device library's
// syncer), image sync (GIF frames on devices with screens) and colour sequences. Their JSON
// forms are what the client receives and, for the three effects, what the database stores.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/base/json.h"

namespace core::domains {

// One stop of a lighting-sync effect.
struct GlimSyncEffectSection {
  uint8_t Red = 0;
  uint8_t Green = 0;
  uint8_t Blue = 0;
  uint8_t Length = 0;      // share of one pass, in 1/256
  uint8_t Randomized = 0;  // not 0: a new random colour on every pass
  bool operator==(const GlimSyncEffectSection&) const = default;
  static base::JsonFields JsonDecl() {
    return {"GlimSyncEffectSection",
            {base::JsonField<&GlimSyncEffectSection::Red>("red"), base::JsonField<&GlimSyncEffectSection::Green>("green"),
             base::JsonField<&GlimSyncEffectSection::Blue>("blue"), base::JsonField<&GlimSyncEffectSection::Length>("length"),
             base::JsonField<&GlimSyncEffectSection::Randomized>("randomized")}};
  }
};

// A focal point or a scaling of an effect.
struct GlimSyncPoint {
  uint16_t X = 0;
  uint16_t Y = 0;
  bool operator==(const GlimSyncPoint&) const = default;
  static base::JsonFields JsonDecl() {
    return {"GlimSyncPoint", {base::JsonField<&GlimSyncPoint::X>("x"), base::JsonField<&GlimSyncPoint::Y>("y")}};
  }
};

struct GlimSyncEffect {
  std::vector<GlimSyncEffectSection> Sections;
  uint32_t Duration = 0;  // milliseconds
  int32_t PropagationSpeed = 0;
  GlimSyncPoint FocalPoint;
  GlimSyncPoint Scaling;
  bool operator==(const GlimSyncEffect&) const = default;
  static base::JsonFields JsonDecl() {
    return {"GlimSyncEffect",
            {base::JsonField<&GlimSyncEffect::Sections>("sections"), base::JsonField<&GlimSyncEffect::Duration>("duration"),
             base::JsonField<&GlimSyncEffect::PropagationSpeed>("propagation_speed"),
             base::JsonField<&GlimSyncEffect::FocalPoint>("focal_point"), base::JsonField<&GlimSyncEffect::Scaling>("scaling")}};
  }
};

struct GlimSyncIdleInfo {
  uint32_t Time = 0;  // idle milliseconds before the idle effect
  GlimSyncEffect Effect;
  bool operator==(const GlimSyncIdleInfo&) const = default;
  static base::JsonFields JsonDecl() {
    return {"GlimSyncIdleInfo",
            {base::JsonField<&GlimSyncIdleInfo::Time>("time"), base::JsonField<&GlimSyncIdleInfo::Effect>("effect")}};
  }
};

// The device classes that take part in lighting sync.
struct GlimSyncEnabledDeviceTypes {
  bool Headset = false;
  bool Keyboard = false;
  bool Monitor = false;
  bool Mouse = false;
  bool Mousepad = false;
  bool Motherboard = false;
  bool Speakers = false;
  bool OtherRGB = false;
  bool operator==(const GlimSyncEnabledDeviceTypes&) const = default;
  static base::JsonFields JsonDecl() {
    using T = GlimSyncEnabledDeviceTypes;
    return {"GlimSyncEnabledDeviceTypes",
            {base::JsonField<&T::Headset>("headset"), base::JsonField<&T::Keyboard>("keyboard"),
             base::JsonField<&T::Monitor>("monitor"), base::JsonField<&T::Mouse>("mouse"),
             base::JsonField<&T::Mousepad>("mousepad"), base::JsonField<&T::Motherboard>("motherboard"),
             base::JsonField<&T::Speakers>("speakers"), base::JsonField<&T::OtherRGB>("other_rgb")}};
  }
};

struct GlimSyncTriggerModes {
  bool MouseInput = false;
  bool KeyboardInput = false;
  bool operator==(const GlimSyncTriggerModes&) const = default;
  static base::JsonFields JsonDecl() {
    return {"GlimSyncTriggerModes",
            {base::JsonField<&GlimSyncTriggerModes::MouseInput>("mouse_input"),
             base::JsonField<&GlimSyncTriggerModes::KeyboardInput>("keyboard_input")}};
  }
};

struct GlimSyncInactiveMode {
  bool Enabled = false;
  bool operator==(const GlimSyncInactiveMode&) const = default;
  static base::JsonFields JsonDecl() {
    return {"GlimSyncInactiveMode", {base::JsonField<&GlimSyncInactiveMode::Enabled>("enabled")}};
  }
};

// The whole lighting-sync row. LeftHandled is not part of the row's read (see GetGlimSync).
struct GlimSyncFullInfo {
  GlimSyncEffect BaseEffect;
  GlimSyncEffect TriggeredEffect;
  GlimSyncIdleInfo IdleInfo;
  bool Enabled = false;
  bool LeftHandled = false;
  GlimSyncEnabledDeviceTypes EnabledDevices;
  GlimSyncTriggerModes TriggerModes;
  GlimSyncInactiveMode InactiveMode;
  bool operator==(const GlimSyncFullInfo&) const = default;
  static base::JsonFields JsonDecl() {
    using T = GlimSyncFullInfo;
    return {"GlimSyncFullInfo",
            {base::JsonField<&T::BaseEffect>("base_effect"), base::JsonField<&T::TriggeredEffect>("triggered_effect"),
             base::JsonField<&T::IdleInfo>("idle_info"), base::JsonField<&T::Enabled>("enabled"),
             base::JsonField<&T::LeftHandled>("left_handed"), base::JsonField<&T::EnabledDevices>("device_types"),
             base::JsonField<&T::TriggerModes>("trigger_modes"), base::JsonField<&T::InactiveMode>("inactive_mode")}};
  }
};

// One frame of image sync: byte strings (Base64 texts in JSON) and a delay, kept as given.
struct ImageSyncFrame {
  std::vector<std::vector<uint8_t>> Image;
  uint64_t Delay = 0;
  bool operator==(const ImageSyncFrame&) const = default;
  static base::JsonFields JsonDecl() {
    return {"ImageSyncFrame", {base::JsonField<&ImageSyncFrame::Image>("image"), base::JsonField<&ImageSyncFrame::Delay>("delay")}};
  }
};

struct ImageSyncGif {
  std::vector<ImageSyncFrame> Frames;
  bool operator==(const ImageSyncGif&) const = default;
  static base::JsonFields JsonDecl() { return {"ImageSyncGif", {base::JsonField<&ImageSyncGif::Frames>("frames")}}; }
};

struct ImageSync {
  ImageSyncGif Gif;
  bool Enabled = false;
  static base::JsonFields JsonDecl() {
    return {"ImageSync", {base::JsonField<&ImageSync::Gif>("gif_data"), base::JsonField<&ImageSync::Enabled>("enabled")}};
  }
};

// A colour or breathe sequence offered to the client.
struct ColorSequence {
  int64_t SequenceId = 0;
  std::string BackgroundImage;
  std::string Data;
  std::string CustomGradientData;
  static base::JsonFields JsonDecl() {
    return {"ColorSequence",
            {base::JsonField<&ColorSequence::SequenceId>("sequence_id"),
             base::JsonField<&ColorSequence::BackgroundImage>("background_image"), base::JsonField<&ColorSequence::Data>("data"),
             base::JsonField<&ColorSequence::CustomGradientData>("custom_gradient_data")}};
  }
};

}  // namespace core::domains
