// The audio visualiser's regions and their colour choice for one audio sample. No state.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <vector>

#include "shared/glim/types/rendering_service_types/rendering_service_types.h"

namespace glimSync::audiovisualizer::processing {

using glim::types::rendering_service_types::AudioSample;

// 0 no data, 1 rest colour, 2-4 the meter colours.
using WhichColor = uint8_t;

using RegionMappingType = uint8_t;
inline constexpr RegionMappingType kBitmapRegion = 0, kDeviceRegion = 1, kLinearRegion = 2;

struct BitmapRegionMapping {
  WhichColor AssignedColor = 0;
  int64_t DeviceBitmapXSize = 0;
  int64_t BitmapXIndex = 0;
  float YStart = 0;
  auto operator<=>(const BitmapRegionMapping&) const = default;
};

struct LinearRegionMapping {
  float YStart = 0;
  auto operator<=>(const LinearRegionMapping&) const = default;
};

// Fields the type does not use stay zero, so equal regions compare equal.
struct RegionMapping {
  RegionMappingType Type = 0;
  BitmapRegionMapping BitmapRegionData;
  LinearRegionMapping LinearRegionData;
  auto operator<=>(const RegionMapping&) const = default;
};

class externalProcessingService {
 public:
  virtual ~externalProcessingService() = default;
  // One colour per region, in order.
  virtual std::vector<WhichColor> ProcessRegions(const AudioSample& sample, std::span<const RegionMapping> regions) = 0;
};

class processingService final : public externalProcessingService {
 public:
  std::vector<WhichColor> ProcessRegions(const AudioSample& sample, std::span<const RegionMapping> regions) override;
};

}  // namespace glimSync::audiovisualizer::processing
