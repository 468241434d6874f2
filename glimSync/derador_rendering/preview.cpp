// The preview renderer: construction, queue, task and the generation of one preview.
#include "glimSync/derador_rendering/preview.h"

#include <png.h>

#include <algorithm>
#include <cstring>

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/time.h"

namespace glimSync::derador_rendering {

namespace bgra_img = ::glimSync::reflect::bgra::image;

// Renders configurations into short runs of colour frames away from the live renderer. Requests
// enter a queue, and a single task takes them one by one, installs each configuration in a
// preview-mode renderer, moves the time tracker by hand from frame to frame and copies one colour
// layer per frame. The finished preview is saved first and then broadcast. The preview mutex spans
// the installation and all frames, so installs and zone updates from outside wait until a preview
// is complete. The PNG helpers supply the still picture that the screen-reactive effect renders
// from.
base::Result<bgra_img::BGRA> DecodePng(std::span<const unsigned char> bytes) {
  png_image png;
  // libpng's simplified interface requires the structure zeroed, with the version set, before the
  // first call.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    std::string why = png.message;
    png_image_free(&png);
    return base::Fail("png: " + why);
  }
  // Set between the two read steps, this makes libpng convert whatever the file holds, grey,
  // palette or RGB, to four bytes per pixel in blue, green, red, alpha order.
  png.format = PNG_FORMAT_BGRA;
  auto img = bgra_img::NewBGRA(bgra_img::Rect(0, 0, png.width, png.height));
  if (!img) {
    // The begun read holds memory that the finishing step would release; leaving before that step
    // must free it here.
    png_image_free(&png);
    return base::Fail(img.error());
  }
  // A positive stride stores the top row first. No background is needed since the alpha channel is
  // kept, and no colour map since the format has none.
  if (!png_image_finish_read(&png, nullptr, img->Pix(), png_int_32(img->Stride), nullptr)) {
    std::string why = png.message;
    png_image_free(&png);
    return base::Fail("png: " + why);
  }
  return img;
}

// Falls back to a picture of one pixel when the embedded one is absent or cannot be decoded, so
// that a preview goes on after the logged error.
bgra_img::BGRA ReflectPreviewImage() {
  const auto bytes = ReflectPreviewImagePng();
  if (bytes.empty()) {
    base::LogError("Error loading reflect preview image: %s", "the picture is not embedded");
  } else if (auto img = DecodePng(bytes); !img) {
    base::LogError("Error decoding reflect preview image data: %s", img.error());
  } else {
    return *img;
  }
  return *bgra_img::NewBGRA(bgra_img::Rect(0, 0, 1, 1));
}

previewService::previewService(PreviewDependencies deps) : deps_(std::move(deps)) {}

// Closing the queue is what wakes the waiting task and ends its loop, so it must precede the join.
// The join in turn keeps the members alive until the task, which holds a plain pointer to this
// object, is done.
previewService::~previewService() {
  previewCh.Close();
  task_.Join();
}

// Does every construction step but starting the task. The service is returned even when a step
// fails, with its renderer already created, and `st` tells whether it is complete.
std::shared_ptr<previewService> newPreviewServiceWithoutGoroutine(PreviewDependencies deps, base::Status& st) {
  std::shared_ptr<previewService> p(new previewService(std::move(deps)));
  // 1. The shared record in preview mode, with the event distributor kept beside it.
  p->renderer_ = std::make_unique<deradorService>(p->deps_.shared, kModePreview);
  // 2. The current configuration.
  auto config = p->deps_.shared.configLoader->GetCurrentConfig();
  if (!config) {
    st = base::Fail(base::Errorf("Error in initializeShared: %w", config.error()));
    return p;
  }
  if (auto r = p->renderer_->RenderConfiguration(*config); !r) {
    st = base::Fail(base::Errorf("Error in initializeShared: %w", r.error()));
    return p;
  }
  // 3. Every zone of every known device.
  auto zones = p->deps_.allZones->GetAllZones();
  if (!zones) {
    auto err = base::Errorf("Error in GetAllZones: %w", zones.error());
    base::LogError("Error fetching all zones from cache service: %s", err);
    st = base::Fail(err);
    return p;
  }
  // 4. All of them (no input registration or effect control in this mode).
  if (auto r = p->renderer_->updateZones({}, *zones); !r) {
    base::LogError("Error deploying all zones to libkelv preview service");
    st = base::Fail(base::Errorf("Error in updateZones: %w", r.error()));
    return p;
  }
  st = {};
  return p;
}

std::pair<std::shared_ptr<previewService>, base::Status> NewPreviewService(PreviewDependencies deps) {
  base::Status st;
  auto p = newPreviewServiceWithoutGoroutine(std::move(deps), st);
  // 5. The task runs whatever the earlier steps gave.
  previewService* raw = p.get();
  // The task captures a plain pointer: a shared one would let the running task keep its own
  // service alive, and the destructor that ends the task would never run.
  p->task_ = base::StartTask("derador preview", [raw] { raw->previewMainLoop(); });
  return {p, st};
}

// Never blocks the caller: when the queue is full the request is logged and dropped.
void previewService::StartPreviewGeneration(const cfg::ConfigPreviewKey& key) {
  if (previewCh.TrySend(key)) {
    base::LogInfo("Preview queued for config %s (mode %s)", key.ConfigId, key.Mode);
  } else {
    base::LogError("Could not start a preview for config %s (mode %s) because buffer was full", key.ConfigId, key.Mode);
  }
}

void previewService::QueuePreviewsForUnpreviewedConfigs() {
  auto keys = deps_.store->GetUnpreviewedKeys();
  if (!keys) {
    base::LogError("Error fetching list of unpreviewed keys: %s", keys.error());
    return;
  }
  // Keys beyond the free room in the queue are dropped one by one, each with its own log line.
  for (const auto& k : *keys) StartPreviewGeneration(k);
}

void previewService::StartGenerationOfAllPreviews() {
  auto keys = deps_.store->GetAllPreviewKeys();
  if (!keys) {
    base::LogError("Error fetching list of all preview keys: %s", keys.error());
    return;
  }
  for (const auto& k : *keys) StartPreviewGeneration(k);
}

base::Result<DeradorUpdateZonesData> previewService::RenderConfiguration(const cfg::GlimSyncConfiguration& config) {
  // May wait for a whole preview, since generatePreview holds this mutex from its installation to
  // its last frame.
  std::lock_guard lock(previewMutex_);
  return renderer_->RenderConfiguration(config);
}

base::Status previewService::UpdateZonesAndRegistrations(ZoneIds removed, std::span<const CacheGlimSyncZone> zones) {
  std::lock_guard lock(previewMutex_);
  return renderer_->UpdateZonesAndRegistrations(removed, zones);
}

void previewService::previewMainLoop() {
  if (renderer_->mode != kModePreview) {
    base::LogCritical("Derador rendering preview loop method started outside of a preview mode service");
    return;
  }
  for (;;) {
    std::optional<cfg::ConfigPreviewKey> key;
    bool stopped = false;
    base::Select(*deps_.shared.clock)
        .Recv(previewCh, [&](std::optional<cfg::ConfigPreviewKey> k) {
          key = std::move(k);
          if (!key) stopped = true;  // closed: the service goes
        })
        .Stop(deps_.shared.ctx, [&] { stopped = true; })
        .Run();
    if (stopped) {
      // Runs on the task that renders the previews, so no preview frame can be under way.
      renderer_->shutdown();
      return;
    }
    const base::Time received = base::Time::Now();
    // A failure is only logged, so one bad configuration does not hold up the keys queued behind
    // it.
    if (auto st = generateAndDistributePreview(key->ConfigId, key->Mode); !st)
      base::LogError("Error generating or sending preview for config %s: %s", key->ConfigId, st.error());
    const base::Time finished = base::Time::Now();
    base::LogInfo("Preview for config %s and mode %s.  Message received at %s, preview finished at %s", key->ConfigId,
                  key->Mode, received.Format("15:04:05.999999"), finished.Format("15:04:05.999999"));
  }
}

base::Status previewService::generateAndDistributePreview(const std::string& configId,
                                                          const cfg::ConfigApplicationMode& mode) {
  auto preview = generatePreview(configId, mode);
  if (!preview) return base::Fail(base::Errorf("Error in generatePreview: %w", preview.error()));
  // Saved before it is announced: a frontend that reacts to the event can find the preview in the
  // store, and a failed save announces nothing.
  if (auto st = deps_.store->SavePreview(*preview); !st)
    return base::Fail(base::Errorf("Error in SavePreview: %w", st.error()));
  if (deps_.distributor) deps_.distributor->BroadcastToFrontend(kEventConfigPreview, base::JsonAny(*preview));
  return {};
}

void previewService::setTimeAtFrameIndex(const cfg::ConfigApplicationMode& mode, derador_time::TimePoint t, int64_t i) {
  // Counted from the fixed start instead of added up: with a delay of 40 ms, frame 5 lies at t +
  // 200 ms.
  const auto at = t + i * kPreviewFrameDelay;
  deps_.shared.timeTracker->ManuallySetNow(at);
  // Outside idle mode the idle timer moves along with the clock, so no idle time builds up however
  // long the preview is. In idle mode it stays behind while the clock runs on.
  if (mode != "idle") deps_.shared.timeTracker->ManuallySetIdleTimer(at);
}

base::Result<cfg::ConfigPreviewData> previewService::generatePreview(const std::string& configId,
                                                                     const cfg::ConfigApplicationMode& mode) {
  cfg::ConfigPreviewData result;
  result.ConfigId = configId;
  result.Mode = mode;
  result.DelayMs = uint64_t(kPreviewFrameDelay.count());
  auto config = deps_.shared.configLoader->GetConfigById(configId, false, false);
  if (!config) return base::Fail(base::Errorf("Error in GetConfigById: %w", config.error()));

  auto& tracker = *deps_.shared.timeTracker;
  auto t = deps_.shared.clock->Now();
  if (mode == "base" || mode == "reactive") {
    tracker.SetStartTime(t);
  } else if (mode == "idle") {
    // Changes only this local copy of the configuration. The start moves back by the same 1 ms.
    config->Data.IdleTimeMs = 1;
    t -= std::chrono::milliseconds(1);
    tracker.SetStartTime(t);
  }
  // The clock must already stand at frame 0 when the configuration is installed, so that times
  // taken during the installation fit the first frame.
  setTimeAtFrameIndex(mode, t, 0);

  // The installation stays until the last frame.
  std::lock_guard unit(previewMutex_);
  auto flags = renderer_->RenderConfiguration(*config);
  if (!flags) return base::Fail(base::Errorf("Error in RenderConfiguration: %w", flags.error()));

  bgra_img::BGRA picture;
  // Decoded once and used for all frames, and only when the configuration has the screen-reactive
  // effect.
  if (flags->HasReflect) picture = ReflectPreviewImage();

  auto& layers = *deps_.shared.colorsLayers;
  // A reactive preview shows the reactive layer by itself, without the foundations; the other
  // modes show the base layer.
  const layers::LayerID shown = mode == "reactive" ? 1 : 0;
  result.Frames.emplace();
  result.Frames->reserve(size_t(kPreviewFrameCount));
  // Points into the current frame's `layer`, so the entries are valid only within one pass and are
  // cleared before reuse.
  std::vector<const layers::ZoneColorMap::value_type*> sorted;
  for (int64_t i = 0; i < kPreviewFrameCount; ++i) {
    // The base layer is added to, so colours left from the previous frame would build up from
    // frame to frame.
    for (layers::LayerID l : {0, 1, 2, 4, 6, 7}) layers.ClearLayer(l);
    if (i > 0) setTimeAtFrameIndex(mode, t, i);
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(i * kPreviewFrameDelay);
    // The full-device effects go before render(), which merges their colours into the base layer;
    // run later, they would show one frame late or not at all. A flag may be set while its service
    // is absent, hence the double checks.
    if (flags->HasReflect && deps_.shared.reflectService) deps_.shared.reflectService->SynchronousRenderImage(picture);
    if (flags->HasImageSync && deps_.shared.imageSyncService) deps_.shared.imageSyncService->SynchronousRenderFrames(elapsed);
    if (flags->HasActuation && deps_.shared.actuationService) {
      deps_.shared.actuationService->Activate(true);
      deps_.shared.actuationService->RenderColors();
    }
    if (flags->HasAudioVisualizer && deps_.shared.audioVisualizerService)
      deps_.shared.audioVisualizerService->SynchronousRenderFrame(elapsed);
    // One failing frame abandons the whole preview; no partial run of frames is returned.
    if (auto st = renderer_->render(); !st) return base::Fail(base::Errorf("Error in render: %w", st.error()));
    const auto layer = layers.GetLayer(shown);
    auto colourOf = [](const layers::LayerColor& c) {
      // Keeps the high byte of each channel: 65535 becomes 255, 511 becomes 1, and 255 or less
      // becomes 0.
      return glim::types::rendering_service_types::Color{uint8_t(c.R >> 8), uint8_t(c.G >> 8), uint8_t(c.B >> 8)};
    };
    // The zones of a frame are mostly those of the previous one: reuse its keys when they match.
    if (!result.Frames->empty() && result.Frames->back().size() == layer.size()) {
      // A copy, so a mismatch found halfway discards the partly overwritten colours and leaves the
      // previous frame untouched. As the sizes are equal and keys are unique, finding each old key
      // in the layer proves that both hold the same zones.
      auto frame = result.Frames->back();
      bool same = true;
      for (auto& [zone, colour] : frame) {
        auto it = layer.find(zone);
        if (it == layer.end()) {
          same = false;
          break;
        }
        colour = colourOf(it->second);
      }
      if (same) {
        result.Frames->push_back(std::move(frame));
        ++result.FrameCount;
        continue;
      }
    }
    // In key order, so that every insertion lands at the end of the map.
    sorted.clear();
    for (const auto& entry : layer) sorted.push_back(&entry);
    // The same order as the map's own, which makes the end hint below right for each insertion.
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    std::map<GlimSyncZoneUniqueIdentifier, glim::types::rendering_service_types::Color> frame;
    for (const auto* e : sorted)
      frame.emplace_hint(frame.end(), e->first, colourOf(e->second));
    result.Frames->push_back(std::move(frame));
    ++result.FrameCount;
  }
  return result;
}

}  // namespace glimSync::derador_rendering
