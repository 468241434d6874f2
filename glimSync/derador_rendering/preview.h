// The preview renderer: a renderer in preview mode with its own colour layers, its own preview
// instances of the full-device effects and a clock set by hand, over the zones of every device
// ever seen. One preview task works off a queue of requests (at most 50 wait); for each it
// installs the configuration, renders 48 frames 125 ms apart in simulated time, stores them and
// broadcasts them to the user interface as "EVENT_GLIMSYNC_CONFIG_PREVIEW".
//
// A preview is one unit: from its installation to its last frame, installations and zone
// updates asked for by other tasks (RenderConfiguration, UpdateZonesAndRegistrations here) wait.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "glimSync/derador_rendering/derador_rendering.h"
#include "glimSync/reflect/bgra/image/image.h"
#include "lib/base/json_any.h"

namespace glimSync::derador_rendering {

inline constexpr int64_t kPreviewFrameCount = 48;
inline constexpr std::chrono::milliseconds kPreviewFrameDelay{125};
inline constexpr size_t kPreviewQueueSize = 50;
inline constexpr std::string_view kEventConfigPreview = "EVENT_GLIMSYNC_CONFIG_PREVIEW";

class previewStore {
 public:
  virtual ~previewStore() = default;
  virtual base::Result<std::vector<cfg::ConfigPreviewKey>> GetUnpreviewedKeys() = 0;
  virtual base::Result<std::vector<cfg::ConfigPreviewKey>> GetAllPreviewKeys() = 0;
  virtual base::Status SavePreview(const cfg::ConfigPreviewData& preview) = 0;
};

class allZonesCache {
 public:
  virtual ~allZonesCache() = default;
  virtual base::Result<std::vector<CacheGlimSyncZone>> GetAllZones() = 0;
};

class previewDistributor {
 public:
  virtual ~previewDistributor() = default;
  virtual void BroadcastToFrontend(std::string_view event, const base::JsonAny& payload) = 0;
};

struct PreviewDependencies {
  // The renderer's own: its layers, effects, configuration loader, adapter, phase matrices, a
  // hand-set clock, the zone cache and the context that ends the preview task. `clock` gives
  // the wall-clock time a preview starts from.
  ServiceDependencies shared;
  std::shared_ptr<previewStore> store;
  std::shared_ptr<allZonesCache> allZones;
  std::shared_ptr<previewDistributor> distributor;
};

// The embedded picture that stands in for a screen capture, decoded; an empty 1 × 1 image
// (with the error logged) when it cannot be read.
::glimSync::reflect::bgra::image::BGRA ReflectPreviewImage();
// The embedded picture's PNG bytes.
std::span<const unsigned char> ReflectPreviewImagePng();
// A PNG decoded into BGRA bytes (8 bits per channel).
base::Result<::glimSync::reflect::bgra::image::BGRA> DecodePng(std::span<const unsigned char> bytes);

class previewService {
 public:
  ~previewService();
  previewService(const previewService&) = delete;
  previewService& operator=(const previewService&) = delete;

  // Queues without waiting; a full queue drops the request (logged).
  void StartPreviewGeneration(const cfg::ConfigPreviewKey& key);
  void QueuePreviewsForUnpreviewedConfigs();
  void StartGenerationOfAllPreviews();
  // From other tasks: wait for the preview in progress.
  base::Result<DeradorUpdateZonesData> RenderConfiguration(const cfg::GlimSyncConfiguration& config);
  base::Status UpdateZonesAndRegistrations(ZoneIds removed, std::span<const CacheGlimSyncZone> zones);

  // Inner steps, public for tests.
  base::Status generateAndDistributePreview(const std::string& configId, const cfg::ConfigApplicationMode& mode);
  base::Result<cfg::ConfigPreviewData> generatePreview(const std::string& configId, const cfg::ConfigApplicationMode& mode);
  void setTimeAtFrameIndex(const cfg::ConfigApplicationMode& mode, derador_time::TimePoint t, int64_t i);
  void previewMainLoop();
  deradorService& renderer() { return *renderer_; }

 private:
  friend std::pair<std::shared_ptr<previewService>, base::Status> NewPreviewService(PreviewDependencies deps);
  friend std::shared_ptr<previewService> newPreviewServiceWithoutGoroutine(PreviewDependencies deps, base::Status& st);
  explicit previewService(PreviewDependencies deps);

  PreviewDependencies deps_;
  std::unique_ptr<deradorService> renderer_;
  base::Channel<cfg::ConfigPreviewKey> previewCh{kPreviewQueueSize};
  std::mutex previewMutex_;  // held by a preview from its installation to its last frame
  base::Task task_;
};

// Builds the renderer (steps in order: the current configuration, then every zone) and starts
// the preview task, also when a step failed. Errors: "Error in initializeShared: %w",
// "Error in GetAllZones: %w", "Error in updateZones: %w".
std::pair<std::shared_ptr<previewService>, base::Status> NewPreviewService(PreviewDependencies deps);
std::shared_ptr<previewService> newPreviewServiceWithoutGoroutine(PreviewDependencies deps, base::Status& st);

}  // namespace glimSync::derador_rendering
