// Identifiers of the lighting service and the records of its full-device effects: the colour
// every lighting package shares, heat-map ranges, animated-image frames, audio endpoints and
// audio samples. Plain values; copy freely.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json.h"

namespace glim::types::rendering_service_types {

// The text id of a lighting zone: the decimal form of (device id << 48) | (base x << 32) |
// (base y << 16) | (count of earlier zones of the device at the same base place).
using GlimSyncZoneUniqueIdentifier = std::string;
// The text id of a graphic within one lighting configuration.
using GlimSyncGraphicUniqueIdentifier = std::string;

// The full-device effect that colours a zone in base or idle mode.
using UniqueEffectType = uint8_t;
inline constexpr UniqueEffectType kUniqueEffectNone = 0;
inline constexpr UniqueEffectType kUniqueEffectReflect = 1;  // screen-reactive
inline constexpr UniqueEffectType kUniqueEffectImageSync = 2;
inline constexpr UniqueEffectType kUniqueEffectActuation = 3;
inline constexpr UniqueEffectType kUniqueEffectAudioVisualizer = 4;

using SamplingArea = uint8_t;
using AudioVisualizerColorProfileID = uint8_t;

// An 8-bit colour. The lighting mathematics uses the same record (as derador's `Color`).
struct Color {
  uint8_t Red = 0;
  uint8_t Green = 0;
  uint8_t Blue = 0;

  // The colour as 16-bit alpha-premultiplied channels: each channel × 257, alpha 65535.
  struct RGBA16 {
    uint32_t r, g, b, a;
    bool operator==(const RGBA16&) const = default;
  };
  RGBA16 RGBA() const { return {Red * 257u, Green * 257u, Blue * 257u, 65535u}; }

  // "Color { Red: 1 Green: 2 Blue: 3 }"
  std::string String() const;

  bool operator==(const Color&) const = default;
  static base::JsonFields JsonDecl();
};

// Actuation levels from Min to Max are shown in Color.
struct HeatRange {
  uint16_t Min = 0;
  uint16_t Max = 0;
  Color color;  // "color"
  bool operator==(const HeatRange&) const = default;
  static base::JsonFields JsonDecl();
};

// One frame of an animated image: a byte list per pixel, row by row, red, green and blue first
// (each written as base64 text in JSON), shown for Delay milliseconds.
struct ImageSyncFrame {
  std::vector<std::vector<uint8_t>> Image;
  uint64_t Delay = 0;
  bool operator==(const ImageSyncFrame&) const = default;
  static base::JsonFields JsonDecl();
};

struct ImageSyncGif {
  std::string Id;
  std::string Name;
  uint8_t Width = 0;
  uint8_t Height = 0;
  std::vector<ImageSyncFrame> Frames;
  bool operator==(const ImageSyncGif&) const = default;
  static base::JsonFields JsonDecl();
};

// One audio endpoint offered to the audio visualiser.
struct MultimediaDevice {
  std::string Id;
  std::string HardwareId;
  bool IsDefault = false;
  bool IsDefaultCommunication = false;
  std::string FriendlyName;
  bool operator==(const MultimediaDevice&) const = default;
  static base::JsonFields JsonDecl();
};

struct PeakMeterData {
  float Left = 0;
  float Right = 0;
  bool operator==(const PeakMeterData&) const = default;
};

// One sample of the audio output for the visualiser; Channels' meaning is the visualiser's.
struct AudioSample {
  PeakMeterData PeakMeter;
  std::map<int64_t, std::vector<float>> Channels;
  bool operator==(const AudioSample&) const = default;
};

}  // namespace glim::types::rendering_service_types
