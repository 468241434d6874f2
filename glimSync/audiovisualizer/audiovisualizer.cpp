// The audio visualiser's zone tables, settings, capture and rendering.
#include "glimSync/audiovisualizer/audiovisualizer.h"

#include <algorithm>
#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "glimSync/config/config.h"
#include "glimSync/setting/setting.h"
#include "lib/base/log.h"

namespace glimSync::audiovisualizer {

namespace {

// Erases one match at most and does nothing when the id is absent.
void RemoveFirstZoneId(std::vector<GlimSyncZoneUniqueIdentifier>& ids, const GlimSyncZoneUniqueIdentifier& id) {
  if (auto it = std::find(ids.begin(), ids.end(), id); it != ids.end()) ids.erase(it);
}

// A synchronous render that reads the tables for a test.
struct audioTableProbe {
  // Runs inside synchronousRender, which tells it from a preview request by its type.
  std::function<void()> fn;
};

}  // namespace

// Derives the key under which zones are grouped: zones with equal mappings share one captured
// colour. Bitmap coordinates win over linear indexing, and a zone with neither falls back to a
// region for the whole device.
RegionMapping regionFromZone(const CacheGlimSyncZone& z) {
  RegionMapping r;
  if (z.DeviceHasBitmapCoordinates) {
    // Counted from the largest Y, so the row at DeviceBitmapYMax has height 0.
    const uint8_t height = uint8_t(z.DeviceBitmapYMax - z.BitmapY);
    // 342/1024 is just over a third, so a size divisible by three is not rounded down: 3 rows give
    // 1026/1024 = 1. With 6 rows the third is 2, so heights 0 and 1 get colour 2, heights 2 and 3
    // get colour 3, and the rest keep 4. With 1 or 2 rows it is 0 and every row gets colour 3.
    const int64_t third = int64_t(z.DeviceBitmapYSize) * 342 / 1024;
    WhichColor colour = 4;
    if (height < third) {
      colour = 2;
    } else if (height < uint8_t(z.DeviceBitmapYSize - third)) {
      colour = 3;
    }
    r.Type = processing::kBitmapRegion;
    r.BitmapRegionData.AssignedColor = colour;
    r.BitmapRegionData.DeviceBitmapXSize = z.DeviceBitmapXSize;
    r.BitmapRegionData.BitmapXIndex = uint8_t(z.BitmapX - z.DeviceBitmapXMin);
    // The small addend puts the start just above the exact fraction: height 2 of 6 gives about
    // 0.33334, and height 0 is a little over zero.
    r.BitmapRegionData.YStart = float(height) / float(z.DeviceBitmapYSize) + 0.00001f;
  } else if (z.DeviceHasLinearIndexing) {
    r.Type = processing::kLinearRegion;
    r.LinearRegionData.YStart = float(uint8_t(z.LinearIndex - z.DeviceLinearMin)) / float(z.DeviceLinearSize) + 0.00001f;
  } else {
    r.Type = processing::kDeviceRegion;
  }
  return r;
}

// Profiles 2 and 3 use the second set of band colours, and odd profiles use dark grey instead of
// white for any `which` outside 2 to 4. So profile 3 with 4 gives {255, 0, 255}, and with 1 gives
// {32, 32, 32}. Profiles above 3 are treated as 0.
layers::Color profileColor(AudioVisualizerColorProfileID profile, WhichColor which) {
  if (profile > 3) profile = 0;
  const bool cyan = profile >= 2;
  switch (which) {
    case 2: return cyan ? layers::Color{3, 188, 255} : layers::Color{2, 255, 140};
    case 3: return cyan ? layers::Color{255, 212, 0} : layers::Color{255, 142, 24};
    case 4: return cyan ? layers::Color{255, 0, 255} : layers::Color{255, 30, 30};
    default: return (profile % 2 == 1) ? layers::Color{32, 32, 32} : layers::Color{255, 255, 255};
  }
}

// A fixed sample, so a preview needs no sound. Each list under Channels holds as many values as
// its key: 14, 18 or 22.
glim::types::rendering_service_types::AudioSample previewSample() {
  glim::types::rendering_service_types::AudioSample s;
  s.PeakMeter.Left = 0.8f;
  s.PeakMeter.Right = 0.65f;
  s.Channels[14] = {1, 0.8f, 0.8f, 0.7f, 0.6f, 0.4f, 0.2f, 0.2f, 0.3f, 0.5f, 0.6f, 0.4f, 0.2f, 0.1f};
  s.Channels[18] = {1,    0.75f, 0.7f, 0.65f, 0.6f, 0.5f, 0.4f,  0.25f, 0.2f,
                    0.1f, 0.15f, 0.3f, 0.4f,  0.6f, 0.65f, 0.5f, 0.2f,  0.15f};
  s.Channels[22] = {1,    0.75f, 0.8f, 0.78f, 0.76f, 0.72f, 0.68f, 0.61f, 0.4f,  0.3f,  0.25f,
                    0.2f, 0.2f,  0.25f, 0.35f, 0.45f, 0.52f, 0.62f, 0.42f, 0.35f, 0.28f, 0.15f};
  return s;
}

Duration FrameInterval() {
  // Worked out on the first call and kept for the process, so later changes to the environment
  // variable have no effect.
  static const Duration interval = effect_service::IntervalOf(config::GetEnvRate("AUDIOVISUALIZER_FRAME_RATE", 30));
  return interval;
}
Duration SampleInterval() {
  static const Duration interval = effect_service::IntervalOf(config::GetEnvRate("AUDIOVISUALIZER_SAMPLE_RATE", 10));
  return interval;
}

// `preview_` must be declared before `frame_` in the class: members are initialised in declaration
// order, and the options for `frame_` read it. A null sampler is accepted; osStart then fails and
// the setters do nothing.
service::service(std::shared_ptr<sampling::AudioSampleService> sampler, std::shared_ptr<effect_service::eventsService> events,
                 std::shared_ptr<layers::ColorsLayers> layers, uint8_t mode, Duration frameInterval, Duration sampleInterval,
                 base::Clock* clock)
    : samplingService(std::move(sampler)),
      colorsLayers(layers),
      preview_(mode == effect_service::kModePreview),
      frame_(*this, layers, std::move(events),
             effect_service::Options{mode, effect_service::kCaptureEventNumbers, frameInterval, sampleInterval,
                                     preview_ ? "audiovisualizer preview" : "audiovisualizer", clock}) {
  if (samplingService) samplingService->Initialize();
}

void service::InitializeAppSettings(setting::Service& settings) {
  struct Entry {
    std::string_view key;
    void (service::*apply)(const nlohmann::json&);
    const char* listenerError;
    const char* readError;
  };
  const Entry entries[] = {
      {setting::kAudioVisualizerAmplitude, &service::setAmplitude,
       "error adding app settings save listener to amplitude in AudioVisualizer service: %s",
       "Error retrieving value for AudioVisualizer amplitude setting during init: %s"},
      {setting::kAudioVisualizerPreferredRenderVAD, &service::setPreferredVAD,
       "error adding app settings save listener to VAD in AudioVisualizer service: %s",
       "Error retrieving value for AudioVisualizer preferred VAD setting during init: %s"},
  };
  for (const auto& e : entries) {
    auto apply = e.apply;
    // The listener is added before the current value is read, so a save between the two steps is
    // not missed. It captures a bare `this`, so the service must outlive any call to it.
    if (auto st = settings.AddSaveListener(e.key, [this, apply](const nlohmann::json& v) { (this->*apply)(v); }); !st)
      base::LogError(e.listenerError, st.error());
    auto [value, st] = settings.Get(e.key);
    // A failed read is only logged. Whatever value came back is still applied, and the setters
    // refuse one that is not a string.
    if (!st) base::LogError(e.readError, st.error());
    (this->*apply)(value);
  }
}

void service::setAmplitude(const nlohmann::json& value) {
  // A preview leaves the sampler's settings alone.
  if (preview_ || !samplingService) return;
  if (!value.is_string()) {
    base::LogError("Audiovisualizer amplitude string setting value not a string");
    return;
  }
  samplingService->UpdateAmplitude(value.get<std::string>());
}

void service::setPreferredVAD(const nlohmann::json& value) {
  if (preview_ || !samplingService) return;
  if (!value.is_string()) {
    base::LogError("AudioVisualizer preferred VAD string setting value not a string");
    return;
  }
  samplingService->UpdatePreferredVADId(value.get<std::string>());
}

void service::UpdateZones(derador_rendering::ZoneIds removed, std::span<const CacheGlimSyncZone> added,
                          const std::unordered_map<GlimSyncZoneUniqueIdentifier, AudioVisualizerData>& base,
                          const std::unordered_map<GlimSyncZoneUniqueIdentifier, AudioVisualizerData>& idle) {
  // `added` is only a view of the caller's memory, so the event carries its own copies.
  // updateZones unpacks it.
  eventUpdateZonesData d;
  d.removedZoneIds.assign(removed.begin(), removed.end());
  d.addedZoneDetails.assign(added.begin(), added.end());
  d.baseAudioVisualizerData = base;
  d.idleAudioVisualizerData = idle;
  frame_.UpdateZones(std::move(d));
}

std::map<RegionMapping, regionZoneList> service::RegionsForTest() {
  std::map<RegionMapping, regionZoneList> out;
  // The probe writes to a local by reference, so it must have run by the time SynchronousRender
  // returns.
  frame_.SynchronousRender(audioTableProbe{[&] { out = regionsToZones; }});
  return out;
}

base::Status service::osStart() {
  if (!samplingService) return base::Fail("no audio source");
  if (auto st = samplingService->AudioSamplingStart(); !st) {
    // Logged once for a run of failed starts; a successful start clears the flag, so the next
    // failure is reported again.
    if (!toldUnheard_) base::LogInfo("audiovisualizer: the sound output cannot be heard: %v", st.error());
    toldUnheard_ = true;
    return base::Fail("Not implemented");
  }
  toldUnheard_ = false;
  return {};
}

void service::osStop() {
  if (samplingService) samplingService->AudioSamplingStop();
}

// Gives capture its own copy of the region keys, so capture never reads regionsToZones.
std::any service::captureInput() { return allRegions(); }

// Turns one audio sample into a colour number for each region in `input`. Failures give an empty
// map, not an error, so takeCaptureResult merges nothing and the last colours stay.
base::Result<std::any> service::capture(const std::any& input) {
  // Without a sampler this takes the same path as a failed read.
  auto [sample, st] = samplingService ? samplingService->GetAudioSample()
                                      : std::pair{glim::types::rendering_service_types::AudioSample{},
                                                  base::Status(base::Fail("no audio source"))};
  if (!st) {
    // Once for a run of failures: the effect tries its start again meanwhile.
    if (!toldSampleFailure_) base::LogError("failed to grab audio samples: %v", st.error());
    toldSampleFailure_ = true;
    if (!frame_.Post({effect_service::kCaptureEventNumbers.ErrorStop, {}}))
      base::LogDebug(
          "audiovisualizer errorStop() called with no receiver available, this is probably during shutdown");
    return std::any(std::map<RegionMapping, WhichColor>{});
  }
  toldSampleFailure_ = false;
  // The pointer form of any_cast gives null for another type instead of throwing.
  const auto* regions = std::any_cast<std::vector<RegionMapping>>(&input);
  if (!regions) return std::any(std::map<RegionMapping, WhichColor>{});
  return std::any(injectSample(sample, *regions));
}

void service::takeCaptureResult(std::any result) {
  // Merged: a region the capture did not see keeps its last result.
  if (auto* r = std::any_cast<std::map<RegionMapping, WhichColor>>(&result))
    for (auto& [region, which] : *r) whichColors[region] = which;
}

std::map<RegionMapping, WhichColor> service::injectSample(const glim::types::rendering_service_types::AudioSample& sample,
                                                          std::span<const RegionMapping> regions) {
  const auto colours = processingService.ProcessRegions(sample, regions);
  std::map<RegionMapping, WhichColor> out;
  // Colours are paired with regions by position, and the loop stops at the shorter of the two.
  for (size_t i = 0; i < regions.size() && i < colours.size(); ++i) out[regions[i]] = colours[i];
  return out;
}

std::vector<RegionMapping> service::allRegions() const {
  std::vector<RegionMapping> out;
  out.reserve(regionsToZones.size());
  for (const auto& [r, lists] : regionsToZones) out.push_back(r);
  return out;
}

// The id does not say which region holds it, so every region is searched. Removing one match from
// each list is enough, because updateZones calls this before each add and so an id is never listed
// twice. A region left without zones keeps its entry.
void service::removeZone(const GlimSyncZoneUniqueIdentifier& id) {
  for (auto& [r, lists] : regionsToZones) {
    RemoveFirstZoneId(lists.baseZoneIds, id);
    RemoveFirstZoneId(lists.idleZoneIds, id);
  }
  baseZoneToColorProfile.erase(id);
  idleZoneToColorProfile.erase(id);
}

void service::updateZones(const std::any& payload) {
  const auto* d = std::any_cast<eventUpdateZonesData>(&payload);
  if (!d) return;
  for (const auto& id : d->removedZoneIds) removeZone(id);
  std::set<int64_t> widths;
  for (const auto& z : d->addedZoneDetails) {
    // Clears the old placement first: a zone whose coordinates changed maps to another region and
    // would otherwise be listed in both.
    removeZone(z.UniqueID);
    // The set collapses repeats, so many keys of one 22-wide device lead to a single
    // AddActiveDeviceWidth call. Zero is left out.
    if (z.DeviceBitmapXSize != 0) widths.insert(z.DeviceBitmapXSize);
    if (auto it = d->baseAudioVisualizerData.find(z.UniqueID); it != d->baseAudioVisualizerData.end()) {
      regionsToZones[regionFromZone(z)].baseZoneIds.push_back(z.UniqueID);
      baseZoneToColorProfile[z.UniqueID] = it->second.ColorProfileId;
    }
    // Independent of the base lookup: a zone with data in both maps is listed twice in its region,
    // once for each layer, and may have a different profile in each.
    if (auto it = d->idleAudioVisualizerData.find(z.UniqueID); it != d->idleAudioVisualizerData.end()) {
      regionsToZones[regionFromZone(z)].idleZoneIds.push_back(z.UniqueID);
      idleZoneToColorProfile[z.UniqueID] = it->second.ColorProfileId;
    }
  }
  if (samplingService)
    for (int64_t w : widths) samplingService->AddActiveDeviceWidth(w);
}

// Paints from the latest merged capture results; the elapsed time plays no part. The two buffers
// are members, so clearing them keeps their capacity for the next frame.
void service::renderColors(Duration) {
  baseColors_.clear();
  idleColors_.clear();
  for (const auto& [region, lists] : regionsToZones) {
    auto which = whichColors.find(region);
    // A region with no capture result yet is skipped, so its zones get no colour from this pass.
    if (which == whichColors.end()) continue;
    for (const auto& id : lists.baseZoneIds)
      if (auto p = baseZoneToColorProfile.find(id); p != baseZoneToColorProfile.end())
        baseColors_.push_back({id, layers::LayerColor::Opaque(profileColor(p->second, which->second))});
    for (const auto& id : lists.idleZoneIds)
      if (auto p = idleZoneToColorProfile.find(id); p != idleZoneToColorProfile.end())
        idleColors_.push_back({id, layers::LayerColor::Opaque(profileColor(p->second, which->second))});
  }
  colorsLayers->AddColors(kBaseLayer, baseColors_);
  colorsLayers->AddColors(kIdleLayer, idleColors_);
}

// Serves two payloads: a table probe is run and nothing is drawn, while anything else renders the
// fixed preview sample.
void service::synchronousRender(const std::any& payload) {
  if (const auto* probe = std::any_cast<audioTableProbe>(&payload)) {
    probe->fn();
    return;
  }
  // fetchPreviewSamples: the elapsed time is ignored.
  static const auto sample = previewSample();
  const auto regions = allRegions();
  // Stored in whichColors before the call below, because renderColors takes its colours only from
  // there.
  for (auto& [r, c] : injectSample(sample, regions)) whichColors[r] = c;
  renderColors(Duration{0});
}

}  // namespace glimSync::audiovisualizer
