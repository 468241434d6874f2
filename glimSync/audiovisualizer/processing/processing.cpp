/*
 * Turns one audio sample into one colour number per region, in the order the regions came: strips
 * and whole devices are judged by the mean of the two channel peaks, keys by their own column's
 * band.
 */
#include "glimSync/audiovisualizer/processing/processing.h"

namespace glimSync::audiovisualizer::processing {

namespace {

constexpr float kHighLevel = 0.66f;
constexpr float kMiddleLevel = 0.33f;

// The comparisons are strict: exactly 0.66 gives 3, exactly 0.33 gives 2, and 0 or less gives the
// rest colour.
WhichColor MeterColor(float level) {
  if (level > kHighLevel) return 4;
  if (level > kMiddleLevel) return 3;
  if (level > 0) return 2;
  return 1;
}

}  // namespace

std::vector<WhichColor> processingService::ProcessRegions(const AudioSample& sample, std::span<const RegionMapping> regions) {
  const float level = (sample.PeakMeter.Left + sample.PeakMeter.Right) * 0.5f;
  std::vector<WhichColor> out;
  out.reserve(regions.size());
  for (const auto& r : regions) {
    switch (r.Type) {
      case kDeviceRegion:
        out.push_back(MeterColor(level));
        break;
      case kLinearRegion:
        // A level equal to YStart lights the strip, unlike a key, whose band must be above it.
        out.push_back(r.LinearRegionData.YStart > level ? 1 : MeterColor(level));
        break;
      case kBitmapRegion: {
        const auto& b = r.BitmapRegionData;
        auto it = sample.Channels.find(b.DeviceBitmapXSize);
        if (it == sample.Channels.end() || b.BitmapXIndex < 0 || uint64_t(b.BitmapXIndex) >= it->second.size()) {
          out.push_back(0);
        } else {
          out.push_back(it->second[size_t(b.BitmapXIndex)] > b.YStart ? b.AssignedColor : 1);
        }
        break;
      }
      default:
        // An unknown type still gets an entry, so the results stay aligned with the regions.
        out.push_back(0);
    }
  }
  return out;
}

}  // namespace glimSync::audiovisualizer::processing
