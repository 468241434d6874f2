// The screen-reactive effect: zones take the colours of areas of the screen. Every sampling
// area is a rectangle in fractions of the screen (narrowed to a key column's own strip for the
// top third, bottom third and whole screen on bitmap devices); a capture averages each
// rectangle into one colour, and every frame eases the shown colour towards it before writing
// base zones to layer 2 and idle zones to layer 3.
//
// An effect service (glimSync/effect_service). The standard instance captures the primary
// monitor through its grabber (the X11 one unless a test gives another) while started; without a
// display its start fails and it paints nothing until a display is there (the effect's start is
// tried again while it is requested, see glimSync/effect_service). The preview instance paints one frame per
// SynchronousRenderImage from the picture it is given, smoothing against its earlier frames (its
// smoothing state is never reset). All tables belong to the service's task; the capture task
// works on its own copy of the region list and the picture it grabbed.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "glimSync/derador_rendering/derador_rendering.h"
#include "glimSync/effect_service/effect_service.h"
#include "glimSync/layers/layers.h"
#include "glimSync/reflect/default_areas.h"
#include "glimSync/reflect/processing/processing.h"
#include "glimSync/reflect/screen_capture/screen_capture.h"

namespace glimSync::reflect {

using processing::RelativePoint;
using processing::RelativeRectangle;
using Duration = std::chrono::nanoseconds;

inline constexpr layers::LayerID kBaseLayer = 2;
inline constexpr layers::LayerID kIdleLayer = 3;

struct regionZoneList {
  std::vector<GlimSyncZoneUniqueIdentifier> baseZoneIds, idleZoneIds;
};

struct eventUpdateZonesData {
  std::vector<GlimSyncZoneUniqueIdentifier> removedZoneIds;
  std::vector<CacheGlimSyncZone> addedZoneDetails;
  std::unordered_map<GlimSyncZoneUniqueIdentifier, SamplingArea> baseSamplingAreas, idleSamplingAreas;
};

// The rectangle of an area (2-10; any other value is the empty rectangle).
RelativeRectangle regionFromArea(SamplingArea area);
// The area's rectangle, narrowed to the zone's key column for areas 4-6 on bitmap devices.
RelativeRectangle regionFromZoneAndArea(const CacheGlimSyncZone& zone, SamplingArea area);

// Frame interval (REFLECT_FRAME_RATE, default 60), sample interval (REFLECT_SAMPLE_RATE, 30) and
// smoothing time in seconds (REFLECT_TIME_SMOOTH, 0.1), each read once.
Duration FrameInterval();
Duration SampleInterval();
double TimeSmooth();

class service final : public derador_rendering::reflectEffect, private effect_service::member {
 public:
  // `events` is for the standard instance (null for a preview); `clock` paces the tickers.
  service(std::shared_ptr<effect_service::eventsService> events, std::shared_ptr<layers::ColorsLayers> colorsLayers,
          uint8_t mode, Duration frameInterval = FrameInterval(), Duration sampleInterval = SampleInterval(),
          double timeSmooth = TimeSmooth(), base::Clock* clock = &base::SystemClock(),
          std::unique_ptr<platform::screen::Grabber> grabber = nullptr);

  void Initialize() { frame_.Initialize(); }
  bool IsStarted() override { return frame_.IsStarted(); }
  void Start() override { frame_.Start(); }
  void Stop() override { frame_.Stop(); }
  void Shutdown() override { frame_.Shutdown(); }
  void UpdateZones(derador_rendering::ZoneIds removed, std::span<const CacheGlimSyncZone> added,
                   const std::unordered_map<GlimSyncZoneUniqueIdentifier, SamplingArea>& base,
                   const std::unordered_map<GlimSyncZoneUniqueIdentifier, SamplingArea>& idle) override;
  void SynchronousRenderImage(const bgra::image::BGRA& image) override { frame_.SynchronousRender(image); }
  // The default areas of these zones (no effect state: safe from any task).
  std::map<SamplingArea, std::vector<GlimSyncZoneUniqueIdentifier>> GetDefaultSamplingAreaMap(
      std::span<const CacheGlimSyncZone> zones) const {
    return ::glimSync::reflect::GetDefaultSamplingAreaMap(zones);
  }

  // The zone tables, read on the service task through a synchronous render; for tests.
  std::map<RelativeRectangle, regionZoneList> RegionsForTest();

 private:
  layers::LayerID BaseLayer() const override { return kBaseLayer; }
  layers::LayerID IdleLayer() const override { return kIdleLayer; }
  base::Status osStart() override;
  void osStop() override {
    dxgiService.DXGIStop();
    capturedRegions_.clear();
  }
  std::string_view StartFailureFormat() const override { return "error starting reflect: %v"; }
  std::any captureInput() override;
  base::Result<std::any> capture(const std::any& input) override;
  void takeCaptureResult(std::any result) override;
  void updateZones(const std::any& payload) override;
  void renderColors(Duration) override;
  void synchronousRender(const std::any& payload) override;
  void clearResults() override;

  void addZoneMapping(const CacheGlimSyncZone& zone, SamplingArea area, bool idle);
  std::vector<RelativeRectangle> allRegions() const;

  std::shared_ptr<layers::ColorsLayers> colorsLayers;
  processing::processingService processingService;
  processing::smoothService smoothService;
  screen_capture::DxgiService dxgiService;
  screen_capture::WinapiService winapiService;
  Duration frameInterval_;
  // Service task only.
  bool toldUncapturable_ = false;  // the screen's absence was told; again only after a start
  std::map<RelativeRectangle, regionZoneList> regionsToZones;
  std::map<RelativeRectangle, processing::RGBA64> screenColors, finalColors;
  std::vector<layers::ZoneColor> baseColors_, idleColors_;
  // The capture task's (one capture at a time): the last regions it measured and their colours,
  // and whether a failed grab was logged since the last good one.
  bool toldGrabFailure_ = false;
  std::vector<RelativeRectangle> capturedRegions_;
  std::map<RelativeRectangle, processing::RGBA64> capturedColours_;
  effect_service::service frame_;  // last: its task ends before the tables go
};

}  // namespace glimSync::reflect
