// The audio visualiser: zones show the audio level. Bitmap devices show one level meter per key
// column (the column's spectrum band against the key's height), strip devices light their strip
// up to the overall level, other devices show the overall level as one colour; the colours come
// from the zone's colour profile. Base zones go to layer 8, idle zones to layer 9.
//
// An effect service (glimSync/effect_service). The standard instance hears the sound output
// through its sampler while started (without a sound server its start fails and it paints
// nothing until the server is there: a requested effect's start is tried again, and a server that
// goes away stops the capture, see glimSync/effect_service); the preview instance paints one frame per SynchronousRenderFrame from a fixed built-in
// sample. All tables belong to the service's task.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "glimSync/audiovisualizer/processing/processing.h"
#include "glimSync/audiovisualizer/sampling/sampling.h"
#include "glimSync/derador_rendering/derador_rendering.h"
#include "glimSync/effect_service/effect_service.h"
#include "glimSync/layers/layers.h"

namespace glimSync::setting {
class Service;
}

namespace glimSync::audiovisualizer {

using glim::types::configuration_types::AudioVisualizerData;
using glim::types::device_service_types::CacheGlimSyncZone;
using GlimSyncZoneUniqueIdentifier = std::string;
using processing::RegionMapping;
using processing::WhichColor;
using Duration = std::chrono::nanoseconds;
using AudioVisualizerColorProfileID = uint8_t;

inline constexpr layers::LayerID kBaseLayer = 8;
inline constexpr layers::LayerID kIdleLayer = 9;

struct regionZoneList {
  std::vector<GlimSyncZoneUniqueIdentifier> baseZoneIds, idleZoneIds;
};

struct eventUpdateZonesData {
  std::vector<GlimSyncZoneUniqueIdentifier> removedZoneIds;
  std::vector<CacheGlimSyncZone> addedZoneDetails;
  std::unordered_map<GlimSyncZoneUniqueIdentifier, AudioVisualizerData> baseAudioVisualizerData, idleAudioVisualizerData;
};

// The region a zone shows.
RegionMapping regionFromZone(const CacheGlimSyncZone& zone);
// The profile's colour for a WhichColor (profiles above 3 are profile 0).
layers::Color profileColor(AudioVisualizerColorProfileID profile, WhichColor which);
// The preview's fixed sample.
glim::types::rendering_service_types::AudioSample previewSample();

// AUDIOVISUALIZER_FRAME_RATE (default 30) and AUDIOVISUALIZER_SAMPLE_RATE (default 10), read once.
Duration FrameInterval();
Duration SampleInterval();

class service final : public derador_rendering::audioVisualizerEffect, private effect_service::member {
 public:
  // `sampler` and `events` are for the standard instance (null for a preview).
  service(std::shared_ptr<sampling::AudioSampleService> sampler, std::shared_ptr<effect_service::eventsService> events,
          std::shared_ptr<layers::ColorsLayers> colorsLayers, uint8_t mode, Duration frameInterval = FrameInterval(),
          Duration sampleInterval = SampleInterval(), base::Clock* clock = &base::SystemClock());

  void Initialize() { frame_.Initialize(); }
  // Standard instance only: follows the amplitude and preferred-device settings.
  void InitializeAppSettings(setting::Service& settings);
  bool IsStarted() override { return frame_.IsStarted(); }
  void Start() override { frame_.Start(); }
  void Stop() override { frame_.Stop(); }
  void Shutdown() override { frame_.Shutdown(); }
  void UpdateZones(derador_rendering::ZoneIds removed, std::span<const CacheGlimSyncZone> added,
                   const std::unordered_map<GlimSyncZoneUniqueIdentifier, AudioVisualizerData>& base,
                   const std::unordered_map<GlimSyncZoneUniqueIdentifier, AudioVisualizerData>& idle) override;
  void SynchronousRenderFrame(Duration elapsed) override { frame_.SynchronousRender(elapsed); }

  void setAmplitude(const nlohmann::json& value);
  void setPreferredVAD(const nlohmann::json& value);

  // The region table, read on the service task; for tests.
  std::map<RegionMapping, regionZoneList> RegionsForTest();

 private:
  layers::LayerID BaseLayer() const override { return kBaseLayer; }
  layers::LayerID IdleLayer() const override { return kIdleLayer; }
  base::Status osStart() override;
  void osStop() override;
  std::string_view StartFailureFormat() const override { return "error starting audiovisualizer: %v"; }
  std::any captureInput() override;
  base::Result<std::any> capture(const std::any& input) override;
  void takeCaptureResult(std::any result) override;
  void updateZones(const std::any& payload) override;
  void renderColors(Duration) override;
  void synchronousRender(const std::any& payload) override;
  void clearResults() override { whichColors.clear(); }

  std::map<RegionMapping, WhichColor> injectSample(const glim::types::rendering_service_types::AudioSample& sample,
                                                   std::span<const RegionMapping> regions);
  std::vector<RegionMapping> allRegions() const;
  void removeZone(const GlimSyncZoneUniqueIdentifier& id);

  std::shared_ptr<sampling::AudioSampleService> samplingService;
  std::shared_ptr<layers::ColorsLayers> colorsLayers;
  processing::processingService processingService;
  bool preview_;
  // Service task only.
  bool toldUnheard_ = false;  // the sound server's absence was told; again only after a start
  bool toldSampleFailure_ = false;  // the capture task's: a failed sample was logged since the last good one
  std::map<RegionMapping, regionZoneList> regionsToZones;
  std::map<RegionMapping, WhichColor> whichColors;
  std::unordered_map<GlimSyncZoneUniqueIdentifier, AudioVisualizerColorProfileID> baseZoneToColorProfile,
      idleZoneToColorProfile;
  std::vector<layers::ZoneColor> baseColors_, idleColors_;
  effect_service::service frame_;  // last: its task ends before the tables go
};

}  // namespace glimSync::audiovisualizer
