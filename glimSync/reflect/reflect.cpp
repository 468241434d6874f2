// The screen-reactive effect's zone tables, capture and rendering.
#include "glimSync/reflect/reflect.h"

#include <algorithm>
#include <functional>

#include "glimSync/config/config.h"
#include "lib/base/log.h"

namespace glimSync::reflect {

namespace {

// Erasing one occurrence is enough: updateZones clears an id from every list before adding it, so
// a list holds it at most once.
void RemoveFirstOf(std::vector<GlimSyncZoneUniqueIdentifier>& ids, const GlimSyncZoneUniqueIdentifier& id) {
  if (auto it = std::find(ids.begin(), ids.end(), id); it != ids.end()) ids.erase(it);
}

// A synchronous render that reads the tables for a test.
struct reflectTableProbe {
  std::function<void()> fn;
};

}  // namespace

// An area outside 2 to 10 gives the zero rectangle, which covers no pixels, so processing yields
// opaque black for it.
RelativeRectangle regionFromArea(SamplingArea area) {
  switch (area) {
    case 2: return {{0, 0}, {0.33, 1}};
    case 3: return {{0.67, 0}, {1, 1}};
    case 4: return {{0, 0}, {1, 0.33}};
    case 5: return {{0, 0.67}, {1, 1}};
    case 6: return {{0, 0}, {1, 1}};
    case 7: return {{0, 0}, {0.5, 0.5}};
    case 8: return {{0.5, 0}, {1, 0.5}};
    case 9: return {{0, 0.5}, {0.5, 1}};
    case 10: return {{0.5, 0.5}, {1, 1}};
    default: return {};
  }
}

RelativeRectangle regionFromZoneAndArea(const CacheGlimSyncZone& zone, SamplingArea area) {
  RelativeRectangle r = regionFromArea(area);
  // Only the areas spanning the full width are cut into columns. With BitmapX 5, DeviceBitmapXMin
  // 3 and DeviceBitmapXSize 4, the column is 2 and the zone samples x from 0.5 to 0.75. Columns
  // are counted from x = 0, which holds because these three areas start at the left edge.
  if (zone.DeviceHasBitmapCoordinates && zone.DeviceBitmapXSize != 0 && (area == 4 || area == 5 || area == 6)) {
    const uint8_t column = uint8_t(zone.BitmapX - zone.DeviceBitmapXMin);
    const double width = (r.Max.X - r.Min.X) / double(zone.DeviceBitmapXSize);
    r.Min.X = double(column) * width;
    r.Max.X = width * double(uint8_t(column + 1));
  }
  return r;
}

Duration FrameInterval() {
  // Read on the first call and kept for the life of the process, so a later change of the setting
  // has no effect.
  static const Duration interval = effect_service::IntervalOf(config::GetEnvRate("REFLECT_FRAME_RATE", 60));
  return interval;
}
Duration SampleInterval() {
  static const Duration interval = effect_service::IntervalOf(config::GetEnvRate("REFLECT_SAMPLE_RATE", 30));
  return interval;
}
double TimeSmooth() {
  static const double t = config::GetEnvNumber("REFLECT_TIME_SMOOTH", 0.1);
  return t;
}

service::service(std::shared_ptr<effect_service::eventsService> events, std::shared_ptr<layers::ColorsLayers> layers,
                 uint8_t mode, Duration frameInterval, Duration sampleInterval, double timeSmooth, base::Clock* clock,
                 std::unique_ptr<platform::screen::Grabber> grabber)
    : colorsLayers(layers),
      smoothService(timeSmooth),
      dxgiService(std::move(grabber)),
      frameInterval_(frameInterval),
      frame_(*this, layers, std::move(events),
             effect_service::Options{mode, effect_service::kCaptureEventNumbers, frameInterval, sampleInterval,
                                     mode == effect_service::kModePreview ? "reflect preview" : "reflect", clock}) {
  (void)winapiService;
}

// Copies the spans and maps into one payload that owns its data, so nothing in it refers to the
// caller's memory. updateZones unpacks exactly this type and ignores any other.
void service::UpdateZones(derador_rendering::ZoneIds removed, std::span<const CacheGlimSyncZone> added,
                          const std::unordered_map<GlimSyncZoneUniqueIdentifier, SamplingArea>& base,
                          const std::unordered_map<GlimSyncZoneUniqueIdentifier, SamplingArea>& idle) {
  eventUpdateZonesData d;
  d.removedZoneIds.assign(removed.begin(), removed.end());
  d.addedZoneDetails.assign(added.begin(), added.end());
  d.baseSamplingAreas = base;
  d.idleSamplingAreas = idle;
  frame_.UpdateZones(std::move(d));
}

std::map<RelativeRectangle, regionZoneList> service::RegionsForTest() {
  std::map<RelativeRectangle, regionZoneList> out;
  // The probe fills the local map by reference, so this relies on SynchronousRender having run it
  // before returning.
  frame_.SynchronousRender(reflectTableProbe{[&] { out = regionsToZones; }});
  return out;
}

base::Status service::osStart() {
  if (auto st = dxgiService.DXGIStart(); !st) {
    // Only the first failure in a run is logged; a successful start rearms the message. The caller
    // gets a fixed error text, so the real cause appears only in the log.
    if (!toldUncapturable_) base::LogInfo("reflect: the screen cannot be captured: %v", st.error());
    toldUncapturable_ = true;
    return base::Fail("not implemented");
  }
  toldUncapturable_ = false;
  return {};
}

std::any service::captureInput() { return allRegions(); }

// Works on the region list taken by captureInput and does not read the zone tables. The colours
// travel back as a map that takeCaptureResult merges into screenColors, so an empty map, as after
// a failed grab, leaves the last colours in place.
base::Result<std::any> service::capture(const std::any& input) {
  std::map<RelativeRectangle, processing::RGBA64> colours;
  auto screen = dxgiService.DXGIGrabMonitor();  // getScreen
  if (!screen) {
    // Once for a run of failures: the effect tries its start again meanwhile.
    if (!toldGrabFailure_) base::LogError("failed to grab screen: %v", screen.error());
    toldGrabFailure_ = true;
    if (!frame_.Post({effect_service::kCaptureEventNumbers.ErrorStop, {}}))
      base::LogDebug("reflect errorStop() called with no receiver available, this is probably during shutdown");
    return std::any(std::move(colours));
  }
  toldGrabFailure_ = false;
  const auto* regions = std::any_cast<std::vector<RelativeRectangle>>(&input);
  if (!regions || regions->empty()) return std::any(std::move(colours));
  // The same picture over the same regions gives the same colours.
  if (dxgiService.Repeated() && *regions == capturedRegions_) return std::any(capturedColours_);
  const auto processed = processingService.ProcessRegions(*screen, *regions);
  for (size_t i = 0; i < regions->size() && i < processed.size(); ++i) colours[(*regions)[i]] = processed[i];
  // The list and its colours are stored as a pair, because the shortcut above may return the
  // colours only for exactly these regions.
  capturedRegions_ = *regions;
  capturedColours_ = colours;
  return std::any(std::move(colours));
}

void service::takeCaptureResult(std::any result) {
  // Merges instead of replacing: a region absent from the result keeps its last colour. Colours of
  // regions that no longer have an entry do no harm to rendering, which walks regionsToZones.
  if (auto* colours = std::any_cast<std::map<RelativeRectangle, processing::RGBA64>>(&result))
    for (const auto& [r, c] : *colours) screenColors[r] = c;
}

void service::addZoneMapping(const CacheGlimSyncZone& zone, SamplingArea area, bool idle) {
  // Area 0 means the zone is not mapped in this layer.
  if (area == 0) return;
  if (area == kAutomaticSamplingArea) {
    base::LogError(
        "Sampling area of ApplyDefault should have already been converted to a different sampling area before getting to zone mapping");
    return;
  }
  // Zones with an equal rectangle share one entry, so their region is sampled and smoothed once
  // for all of them.
  auto& entry = regionsToZones[regionFromZoneAndArea(zone, area)];
  (idle ? entry.idleZoneIds : entry.baseZoneIds).push_back(zone.UniqueID);
}

void service::updateZones(const std::any& payload) {
  const auto* d = std::any_cast<eventUpdateZonesData>(&payload);
  if (!d) return;
  auto removeEverywhere = [this](const GlimSyncZoneUniqueIdentifier& id) {
    for (auto& [r, lists] : regionsToZones) {
      RemoveFirstOf(lists.baseZoneIds, id);
      RemoveFirstOf(lists.idleZoneIds, id);
    }
  };
  for (const auto& id : d->removedZoneIds) removeEverywhere(id);
  for (const auto& z : d->addedZoneDetails) {
    // A zone may be added while already mapped; clearing it first makes this a move to its new
    // area, not a second entry.
    removeEverywhere(z.UniqueID);
    if (auto it = d->baseSamplingAreas.find(z.UniqueID); it != d->baseSamplingAreas.end())
      addZoneMapping(z, it->second, false);
    if (auto it = d->idleSamplingAreas.find(z.UniqueID); it != d->idleSamplingAreas.end())
      addZoneMapping(z, it->second, true);
  }
}

std::vector<RelativeRectangle> service::allRegions() const {
  std::vector<RelativeRectangle> out;
  out.reserve(regionsToZones.size());
  for (const auto& [r, lists] : regionsToZones) out.push_back(r);
  return out;
}

// Eases each region from its last shown colour towards its captured one and hands the result to
// that region's base and idle zones.
void service::renderColors(Duration) {
  baseColors_.clear();
  idleColors_.clear();
  for (const auto& [region, lists] : regionsToZones) {
    auto screen = screenColors.find(region);
    // No colour has arrived for this region yet, so its zones are left out of this frame.
    if (screen == screenColors.end()) continue;
    processing::RGBA64 c = screen->second;
    // A region's first colour is shown at once; later ones are eased. With a smoothing time and a
    // frame interval of 0.1 s each, the factor is exp(-1) = 0.368, so a channel going from 0 to
    // 10000 shows 6321 after one frame.
    if (auto fin = finalColors.find(region); fin != finalColors.end())
      c = smoothService.SmoothColor(c, &fin->second, frameInterval_);
    // Stores the eased colour, not the captured one, since the next frame continues from it.
    finalColors[region] = c;
    const layers::LayerColor lc{c.R, c.G, c.B, c.A};
    for (const auto& id : lists.baseZoneIds) baseColors_.push_back({id, lc});
    for (const auto& id : lists.idleZoneIds) idleColors_.push_back({id, lc});
  }
  colorsLayers->AddColors(kBaseLayer, baseColors_);
  colorsLayers->AddColors(kIdleLayer, idleColors_);
}

// Tells its two payloads apart by type: a probe just runs its function, while an image stands in
// for a screen capture and is rendered straight away. Any other payload is ignored.
void service::synchronousRender(const std::any& payload) {
  if (const auto* probe = std::any_cast<reflectTableProbe>(&payload)) {
    probe->fn();
    return;
  }
  const auto* img = std::any_cast<bgra::image::BGRA>(&payload);
  if (!img) return;
  // injectImage
  const auto regions = allRegions();
  const auto colours = processingService.ProcessRegions(*img, regions);
  for (size_t i = 0; i < regions.size() && i < colours.size(); ++i) screenColors[regions[i]] = colours[i];
  renderColors(frameInterval_);
}

// Both maps go together: without screenColors nothing is drawn until new colours arrive, and
// without finalColors those appear at once instead of easing from an old picture. The zone tables
// are kept.
void service::clearResults() {
  screenColors.clear();
  finalColors.clear();
}

}  // namespace glimSync::reflect
