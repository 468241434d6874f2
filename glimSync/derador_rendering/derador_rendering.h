// The renderer: turns the installed lighting configuration into one colour per zone of every
// connected device into colour layer 0 (base: foundations, defaults and full-device effect
// colours, added to) and layer 1 (reactive, replaced whole every frame). Once it knows when the
// devices take their frames (SetFrameSchedule), it renders once shortly before each frame is due
// and sleeps while no device takes frames: a frame no device takes is never rendered. Until then
// it renders about every 10 ms, pausing 750 ms between empty frames.
//
// One service type runs in two modes: standard (0), which owns the live render task, listens to
// input and the idle timer and controls the full-device effects; preview (1), which renders
// frame by frame under a clock set by hand and registers and controls nothing.
//
// Tasks and locks:
//   - the render task alone renders and touches `iterationData`;
//   - `renderMutex` serialises configuration installs and zone updates (their callers' tasks);
//     a frame never takes it and may see a partly installed map, the next frame the whole one;
//   - a frame holds `reactiveQueueMutex` shared from its trigger step to its end, then the power
//     lock shared from the dimming to its end (order: reactive queue, then power); an install
//     takes the reactive-queue lock exclusively to replace the queue;
//   - the graphic map's own locks make each of its reads and writes consistent.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "glimSync/derador_time/derador_time.h"
#include "glimSync/layers/layers.h"
#include "glimSync/reflect/bgra/image/image.h"
#include "lib/base/channel.h"
#include "lib/base/error.h"
#include "lib/base/sync.h"
#include "lib/base/task.h"
#include "lib/base/timer.h"
#include "shared/glim/derador/graphic_config_map.h"
#include "shared/glim/derador/overlay.h"
#include "shared/glim/types/configuration_types/configuration_types.h"
#include "shared/glim/types/device_service_types/device_service_types.h"

namespace glimSync::derador_rendering {

namespace cfg = glim::types::configuration_types;
using glim::types::device_service_types::CacheGlimSyncZone;
using glim::types::device_service_types::DeradorUpdateZonesData;
using GlimSyncZoneUniqueIdentifier = std::string;
using ZoneIds = std::span<const GlimSyncZoneUniqueIdentifier>;

using serviceMode = uint8_t;
inline constexpr serviceMode kModeStandard = 0;
inline constexpr serviceMode kModePreview = 1;

// ---- collaborators

class deradorConfigLoader {
 public:
  virtual ~deradorConfigLoader() = default;
  virtual base::Result<cfg::GlimSyncConfiguration> GetCurrentConfig() = 0;
  virtual base::Result<cfg::GlimSyncConfiguration> GetConfigById(const std::string& id, bool includeHidden,
                                                                 bool includeDeleted) = 0;
};

struct PrioritizedGraphics {
  std::vector<cfg::FoundationGraphicConfig> BaseFoundations;
  std::vector<cfg::FoundationGraphicConfig> IdleFoundations;
  std::vector<cfg::GraphicConfig> Graphics;
};

class deradorConfigAdapter {
 public:
  virtual ~deradorConfigAdapter() = default;
  virtual PrioritizedGraphics GetPrioritizedGraphics(const cfg::GlimSyncConfiguration& config) = 0;
  virtual base::Result<std::unordered_map<GlimSyncZoneUniqueIdentifier, cfg::ZoneConfigData>> GetZonesConfigData(
      const cfg::GlimSyncConfiguration& config, ZoneIds zoneIds) = 0;
};

class eventsService {
 public:
  virtual ~eventsService() = default;
  virtual base::Status RegisterKeyloomListenerEvents(bool listenForIdleReset, std::function<void()> onIdleReset,
                                                     bool listenForTriggers,
                                                     std::function<void(int64_t type, int64_t code)> onTrigger) = 0;
  virtual void UnregisterKeyloomListenerEvents() = 0;
};

class deradorZoneCache {
 public:
  virtual ~deradorZoneCache() = default;
  virtual base::Result<std::vector<CacheGlimSyncZone>> GetZonesSliceByIDs(ZoneIds ids) = 0;
};

// A full-device effect with a task of its own; Data is the per-zone parameter it takes. The
// added zones are the details of the zones the update added (their adjusted places, levels).
template <class Data>
class effectService {
 public:
  virtual ~effectService() = default;
  virtual bool IsStarted() = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void Shutdown() = 0;
  virtual void UpdateZones(ZoneIds removed, std::span<const CacheGlimSyncZone> added,
                           const std::unordered_map<GlimSyncZoneUniqueIdentifier, Data>& base,
                           const std::unordered_map<GlimSyncZoneUniqueIdentifier, Data>& idle) = 0;
};

class actuationEffectService {
 public:
  virtual ~actuationEffectService() = default;
  virtual void Activate(bool on) = 0;
  virtual void RenderColors() = 0;
  virtual void UpdateZones(ZoneIds removed, std::span<const CacheGlimSyncZone> added,
                           const std::unordered_map<GlimSyncZoneUniqueIdentifier, cfg::ActuationData>& base,
                           const std::unordered_map<GlimSyncZoneUniqueIdentifier, cfg::ActuationData>& idle) = 0;
};

// The screen-reactive effect also renders one frame from a given picture, and the audio
// visualiser one frame at a given elapsed time, for previews; a standard instance answers at once.
class reflectEffect : public effectService<glim::types::rendering_service_types::SamplingArea> {
 public:
  virtual void SynchronousRenderImage(const ::glimSync::reflect::bgra::image::BGRA& image) = 0;
};
class audioVisualizerEffect : public effectService<cfg::AudioVisualizerData> {
 public:
  virtual void SynchronousRenderFrame(std::chrono::nanoseconds elapsed) = 0;
};

// The animated image also renders one frame at a given elapsed time for previews; a standard
// instance answers that at once without rendering.
class imageSyncEffect : public effectService<cfg::ImageSyncData> {
 public:
  virtual void SynchronousRenderFrames(std::chrono::nanoseconds elapsed) = 0;
};

// Every member an interface; the effects may be absent until they are built.
// When the devices take their frames (the frame output). Safe from any task.
class frameSchedule {
 public:
  virtual ~frameSchedule() = default;
  // The first frame of a device taking frames due after `after`; none while no device takes any.
  virtual std::optional<base::Clock::TimePoint> NextFrameAfter(base::Clock::TimePoint after) = 0;
  // `changed` is called, from any task, whenever a frame may come sooner than last said (a device
  // added or resumed, a link back); it must not block.
  virtual void OnScheduleChanged(std::function<void()> changed) = 0;
};

// How long before a device's frame the renderer renders for it.
inline constexpr std::chrono::milliseconds kRenderLead{3};

struct ServiceDependencies {
  std::shared_ptr<actuationEffectService> actuationService;
  std::shared_ptr<audioVisualizerEffect> audioVisualizerService;
  std::shared_ptr<layers::ColorsLayers> colorsLayers;
  std::shared_ptr<deradorConfigAdapter> configAdapter;
  std::shared_ptr<deradorConfigLoader> configLoader;
  std::stop_token ctx;
  std::shared_ptr<::glimSync::derador_rendering::eventsService> eventsService;
  std::shared_ptr<imageSyncEffect> imageSyncService;
  std::shared_ptr<glim::derador::PhaseMatrixCreationService> phaseService;
  std::shared_ptr<reflectEffect> reflectService;
  std::shared_ptr<derador_time::Service> timeTracker;
  std::shared_ptr<deradorZoneCache> zoneCache;
  // The clock of the render loop's timers.
  base::Clock* clock = &base::SystemClock();
};

// ---- input triggers and reactive graphics

// 0 keyboard key (code: its HID usage), 1 mouse button (code always 0: every button is one).
struct zoneTriggerIdentifier {
  int64_t triggerType = 0;
  int64_t code = 0;
  auto operator<=>(const zoneTriggerIdentifier&) const = default;
};

// The last local trigger of one zone.
struct localTriggerData {
  bool isActive = false;
  uint32_t lastTriggerTick = 0;  // render-clock ms
};

// The running spatial graphics in rendering order: earlier entries are composed first and lie
// on top. Ordered on insertion, so rendering needs no sort. Owned by the rendering task.
class graphicPriorityQueue {
 public:
  using Entry = std::shared_ptr<glim::derador::ActiveGraphic>;
  // By bisection: lower ActiveLayer first (unsigned); at an equal or greater one, entries of a
  // greater ZIndex (signed) stay before. A new start of a graphic goes before its earlier ones.
  void InsertGraphic(Entry graphic);
  // The first entry that is this very object; nothing when absent.
  void RemoveGraphic(const glim::derador::ActiveGraphic* graphic);
  const std::vector<Entry>& GetGraphics() const { return graphics_; }

 private:
  std::vector<Entry> graphics_;
};

// ---- per-frame data

struct pixelRender {
  glim::derador::Color renderColor;
  uint8_t opacity = 0;
  uint8_t forcedApertureLayer = 255;
  glim::derador::Mask forcedAperture;
};

struct nonDeradorRenderData {
  layers::LayerColor renderColor;
  bool isInUse = false;
};

struct renderZoneData {
  glim::derador::ZoneConfig zone;
  const glim::derador::SubscriptionMask* sourceSubscriptionMask = nullptr;
  pixelRender pixel;
  pixelRender reactivePixel;
  glim::derador::MappedPosition mappedPosition;
  glim::derador::OverlayPositions positions;  // of mappedPosition
  nonDeradorRenderData nonDeradorRender;
};

struct uniqueEffectsData {
  bool fetched[4] = {false, false, false, false};  // screen-reactive, animated image, heat map, audio
  layers::ZoneColorMap colors[4];
};

struct zoneBoundaryData {
  uint16_t minX = 65535, maxX = 0, minY = 65535, maxY = 0;
  int64_t zoneCount = 0;
};

struct renderIterationData {
  std::vector<renderZoneData> renderZones;
  uint64_t zonesVersion = UINT64_MAX;  // of the zones copied into renderZones
  std::vector<glim::derador::FoundationAndConfig> foundations;
  std::vector<glim::derador::FoundationAndConfig> idleFoundations;
  uniqueEffectsData uniqueEffects;
  zoneBoundaryData zoneBoundaries;
  // The zones' pixels, indexed when the zones are copied, and the gradient passes over them of
  // the foundations and of the spatial reactions.
  glim::derador::PixelIndex pixels;
  glim::derador::GradientPass foundationPass, reactivePass;
  // Scratch of the masked foundation passes, reused.
  glim::derador::RenderFlags flags;
  glim::derador::PhaseFlags phases;
  glim::derador::GraphicPlot plot;
  glim::derador::GraphicState state;
  glim::derador::PixelImage image1, image2, image3;
  std::vector<size_t> takingPart;
  std::vector<layers::ZoneColor> baseList, reactiveList;
  // Scratch of the local reactions: one pixel each, kept apart so that clearing it stays cheap.
  glim::derador::RenderFlags localFlags;
  glim::derador::PhaseFlags localPhases;
  glim::derador::GraphicPlot localPlot;
  glim::derador::PixelImage localImage1, localImage2;
  // Per reactive index, the zones subscribed to it in zone order: built once per frame for the
  // indices of the running graphics, so each graphic visits only its own zones.
  std::vector<size_t> subscribers[64];
  std::vector<zoneTriggerIdentifier> triggers;  // this frame's, sorted and unique
  std::vector<graphicPriorityQueue::Entry> running;
};

class previewService;

class deradorService {
 public:
  // Builds a service of either mode without installing anything or starting a task.
  deradorService(ServiceDependencies deps, serviceMode mode);
  ~deradorService();
  deradorService(const deradorService&) = delete;
  deradorService& operator=(const deradorService&) = delete;

  // Configuration installs and zone updates.
  // Errors: "Error in setDeradorConfiguration: %w", "Error in refreshZones: %w".
  base::Result<DeradorUpdateZonesData> RenderConfiguration(const cfg::GlimSyncConfiguration& config);
  base::Status UpdateZonesAndRegistrations(ZoneIds removed, std::span<const CacheGlimSyncZone> zones);

  void WaitForShutdown();
  // 2: the display went off, 3: it came on; other values and preview mode change nothing.
  void HandlePowerEvent(int64_t type);
  void HandleResetIdleTimer();
  // An input trigger from the hub's socket: restarts the idle timer and queues the trigger for
  // the next frame. UpdateZoneTriggerState only queues it. A full queue drops the newest.
  void HandleInputTrigger(int64_t type, int64_t code);
  void UpdateZoneTriggerState(int64_t type, int64_t code);

  // One frame; public for tests and the preview task.
  base::Status render();
  // The render task's body; started by NewStandardService.
  void renderLoop();
  void startRenderTask();
  // From now on the render loop renders for the frames of `schedule` (see the top of the file).
  void SetFrameSchedule(std::shared_ptr<frameSchedule> schedule);

  // Inner steps, public for tests.
  base::Result<DeradorUpdateZonesData> refreshZones();
  base::Result<DeradorUpdateZonesData> updateZonesAndRegistrations(ZoneIds removed, std::span<const CacheGlimSyncZone> zones);
  base::Result<DeradorUpdateZonesData> updateZones(ZoneIds removed, std::span<const CacheGlimSyncZone> zones);
  base::Status RegisterForKeyloomIfNeeded(bool hasTrigger);
  void ControlUniqueEffectServiceAsNeeded(const DeradorUpdateZonesData& flags);
  base::Status setDeradorConfiguration(const PrioritizedGraphics& lists);

  // Reactive steps of a frame, under the reactive-queue lock held by the caller.
  // Error: "graphic %v not found for trigger".
  base::Status applyZoneTriggers(uint32_t now, bool idle);
  void renderReactiveQueue(uint32_t now);
  void applyTrigger(const std::shared_ptr<const glim::derador::Graphic>& graphic, int64_t index, renderZoneData& rz,
                    uint32_t now, localTriggerData& local);
  void createLocalRender(renderZoneData& rz, uint32_t now);
  // Whether the graphic is still running. Reads the subscriber lists renderReactiveQueue builds.
  bool renderReactiveLayer(glim::derador::ActiveGraphic& graphic, uint32_t now);

  glim::derador::GraphicConfigMap& graphicConfigMap() { return graphicConfigMap_; }
  // Owned by the rendering task; read by tests between frames.
  const graphicPriorityQueue& reactiveGraphics() const { return reactiveGraphicsQueue; }
  const std::unordered_map<GlimSyncZoneUniqueIdentifier, localTriggerData>& localTriggers() const {
    return localTriggerState;
  }
  const zoneBoundaryData& zoneBoundaries() const { return iterationData.zoneBoundaries; }
  std::string renderedConfigId();

 private:
  friend std::pair<std::unique_ptr<deradorService>, base::Status> NewStandardService(ServiceDependencies deps);
  friend class previewService;

  base::Result<int64_t> deployGraphic(const cfg::GraphicConfig& g);
  base::Result<int64_t> deployGradientWave(const cfg::GradientWaveConfig& w);
  base::Result<int64_t> deployApertureGradientWave(const cfg::ApertureGradientWaveConfig& w);
  base::Result<int64_t> deployGradient(const cfg::GradientConfig& g);
  int64_t deployApertureGradient(const cfg::ApertureGradientConfig& g);
  base::Status deployFoundation(const cfg::FoundationGraphicConfig& f, uint32_t startMs, bool idle);

  bool refreshIterationData();
  void mergeUniqueEffects(bool idle);
  void dimZones(bool idle);
  void renderSimpleFoundation(const glim::derador::FoundationAndConfig& f, uint32_t ms);
  void renderMaskedFoundation(const glim::derador::FoundationAndConfig& f, uint32_t ms);
  void shutdown();

  ServiceDependencies deps_;
  glim::derador::GraphicConfigMap graphicConfigMap_;
  // Bumped after every change of the map's zones, so that a frame copies them only when they
  // changed. The map's zones change only here (deploy_zones.cpp, shutdown).
  std::atomic<uint64_t> zonesVersion_{0};
  renderIterationData iterationData;
  serviceMode mode;
  base::Channel<zoneTriggerIdentifier> zoneTriggerCh{128};
  graphicPriorityQueue reactiveGraphicsQueue;  // guarded by reactiveQueueMutex (replaced exclusively)
  base::RWMutex reactiveQueueMutex;            // before powerEventData.mutex
  std::unordered_map<GlimSyncZoneUniqueIdentifier, localTriggerData> localTriggerState;  // rendering task
  std::mutex renderMutex;
  std::mutex renderedConfigIdMutex;
  std::string renderedConfigId_;     // guarded by renderedConfigIdMutex
  base::Channel<bool> longWait{1};
  std::mutex scheduleMu_;
  std::shared_ptr<frameSchedule> schedule_;  // guarded by scheduleMu_
  // A frame may be due sooner than the render loop waits for (shared with the schedule's
  // callback, which may outlive the service).
  std::shared_ptr<base::Channel<bool>> scheduleChanged_ = std::make_shared<base::Channel<bool>>(1);
  struct {
    base::RWMutex mutex;
    bool isMonitorOn = true;  // guarded by mutex
  } powerEventData;
  base::WaitGroup shutdownWg;
  std::stop_source stop_;  // requested by the context's cancellation or the destructor
  std::unique_ptr<std::stop_callback<std::function<void()>>> ctxCallback_;
  base::Task renderTask_;
};

// Mode 0: installs the current configuration and starts the render task. On an installation
// error the service comes back with "Error in initializeShared: %w" and no task runs.
std::pair<std::unique_ptr<deradorService>, base::Status> NewStandardService(ServiceDependencies deps);

// Colour stops to a memory gradient: sorted, closed on the first colour at 255 when there are
// several stops. Error: "gradient colors must have at least 1 color".
base::Result<glim::derador::MemoryGradient> transformGradientForDerador(std::span<const cfg::ColorPosition> colors);

// How far a wave from the graphic's origin must travel to pass every zone of the box: the
// truncated length of the larger offsets; below 1 it is 1 for a single zone, else 0.
int32_t calculateFarthestZoneDistance(const glim::derador::ActiveGraphic& graphic, uint16_t minX, uint16_t maxX,
                                      uint16_t minY, uint16_t maxY, int64_t zoneCount);

// Preview mode: reactive graphics become one plain colour wave each.
std::vector<cfg::GraphicConfig> simplifyReactiveGraphics(const PrioritizedGraphics& lists);

}  // namespace glimSync::derador_rendering
