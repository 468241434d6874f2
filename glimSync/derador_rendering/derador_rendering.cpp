// Construction, the render loop, one frame, the full-device effect merge, the monitor-off
// dimming, foundation composition and the shutdown.
#include "glimSync/derador_rendering/derador_rendering.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "lib/base/format.h"
#include "lib/base/log.h"

namespace glimSync::derador_rendering {

using namespace std::chrono_literals;
using glim::derador::FoundationAndConfig;
using glim::derador::GraphicVector;
using glim::derador::Mask;
using layers::LayerColor;

deradorService::deradorService(ServiceDependencies deps, serviceMode m)
    : deps_(std::move(deps)), graphicConfigMap_(deps_.phaseService), mode(m) {
  // Every foundation restarts from the time the clock reports when one of its counters rolls over.
  deps_.timeTracker->AddStartTimeRolloverCallback([this](uint32_t ms) { graphicConfigMap_.ResetGraphicStartTimes(ms); });
  deps_.timeTracker->AddIdleLastInputTimeRolloverCallback(
      [this](uint32_t ms) { graphicConfigMap_.ResetGraphicStartTimes(ms); });
  // The tracker's render start is the moment it was made; the idle timer starts now.
  deps_.timeTracker->ResetIdleTimer();
  ctxCallback_ = std::make_unique<std::stop_callback<std::function<void()>>>(
      deps_.ctx, std::function<void()>([this] { stop_.request_stop(); }));
}

deradorService::~deradorService() {
  stop_.request_stop();
  renderTask_.Join();
}

std::pair<std::unique_ptr<deradorService>, base::Status> NewStandardService(ServiceDependencies deps) {
  auto svc = std::make_unique<deradorService>(std::move(deps), kModeStandard);
  auto config = svc->deps_.configLoader->GetCurrentConfig();
  if (!config) return {std::move(svc), base::Fail(base::Errorf("Error in initializeShared: %w", config.error()))};
  if (auto r = svc->RenderConfiguration(*config); !r)
    return {std::move(svc), base::Fail(base::Errorf("Error in initializeShared: %w", r.error()))};
  svc->startRenderTask();
  return {std::move(svc), base::Status{}};
}

void deradorService::startRenderTask() {
  shutdownWg.Add(1);
  renderTask_ = base::StartTask("derador render", [this] {
    renderLoop();
    shutdownWg.Done();
  });
}

void deradorService::WaitForShutdown() { shutdownWg.Wait(); }

void deradorService::renderLoop() {
  if (mode != kModeStandard) {
    base::LogCritical("Derador rendering loop method started outside of a standard mode service");
    return;
  }
  const std::stop_token stop = stop_.get_token();
  // The frame timer and the cancellation are one sleep on the clock: a frame's wait costs no
  // channel locks, no allocation and, on the real clock, one system call. Only this task puts a
  // notice on longWait (an empty frame does), so the notice is found at once after the frame
  // that put it, as a wait that included it would find it ready.
  std::optional<base::Clock::TimePoint> renderedFor;
  for (;;) {
    std::shared_ptr<frameSchedule> schedule;
    {
      std::lock_guard lock(scheduleMu_);
      schedule = schedule_;
    }
    if (schedule) {
      // Once before each frame a device takes. An empty frame waits for the next one: the zones
      // of a device just added may come a moment after it.
      (void)longWait.TryReceive();
      // After the frame rendered for last, and never for one already past.
      const auto now = deps_.clock->Now();
      const auto due = schedule->NextFrameAfter(renderedFor ? std::max(*renderedFor, now - 1ms) : now - 1ms);
      bool changed = false, stopped = false;
      base::Select wait(*deps_.clock);
      if (due) wait.Until(*due - kRenderLead, [] {});
      wait.Recv(*scheduleChanged_, [&](auto) { changed = true; }).Stop(stop, [&] { stopped = true; }).Run();
      if (stopped) {
        shutdown();
        return;
      }
      // A device that may come sooner, or none due yet: look again.
      if (changed || !due) continue;
      renderedFor = *due;
      if (auto st = render(); !st) base::LogDebug("Error during libkelv rendering: %s", st.error());
      continue;
    }
    if (longWait.TryReceive()) {
      deps_.clock->SleepFor(750ms);  // not cut short by cancellation
      continue;
    }
    // A new timer after each frame: the period is 10 ms plus the frame's own time.
    if (!deps_.clock->SleepUntil(deps_.clock->Now() + 10ms, stop)) {
      shutdown();
      return;
    }
    if (auto st = render(); !st) base::LogDebug("Error during libkelv rendering: %s", st.error());
  }
}

void deradorService::SetFrameSchedule(std::shared_ptr<frameSchedule> schedule) {
  if (schedule) schedule->OnScheduleChanged([changed = scheduleChanged_] { (void)changed->TrySend(true); });
  {
    std::lock_guard lock(scheduleMu_);
    schedule_ = std::move(schedule);
  }
  (void)scheduleChanged_->TrySend(true);
}

void deradorService::shutdown() {
  graphicConfigMap_.ClearAll();
  ++zonesVersion_;
  if (deps_.eventsService) deps_.eventsService->UnregisterKeyloomListenerEvents();
  if (deps_.reflectService) deps_.reflectService->Shutdown();
  if (deps_.imageSyncService) deps_.imageSyncService->Shutdown();
  if (deps_.audioVisualizerService) deps_.audioVisualizerService->Shutdown();
  for (layers::LayerID l = 0; l <= 9; ++l) deps_.colorsLayers->ClearLayer(l);
}

void deradorService::HandlePowerEvent(int64_t type) {
  if (mode != kModeStandard || (type != 2 && type != 3)) return;
  std::unique_lock lock(powerEventData.mutex);
  powerEventData.isMonitorOn = type == 3;
}

void deradorService::HandleResetIdleTimer() { deps_.timeTracker->ResetIdleTimer(); }

std::string deradorService::renderedConfigId() {
  std::lock_guard lock(renderedConfigIdMutex);
  return renderedConfigId_;
}

bool deradorService::refreshIterationData() {
  auto& it = iterationData;
  {
    std::shared_lock zoneLock(graphicConfigMap_.ZoneMutex);
    const auto& zones = graphicConfigMap_.Zones;
    if (zones.empty()) return false;
    // Read before the copy: a change made while copying bumps it again, so the next frame
    // copies once more. A preview frame rewrites its zones' triggers, so it always copies.
    const uint64_t version = zonesVersion_.load();
    const bool copy = mode != kModeStandard || version != it.zonesVersion || zones.size() != it.renderZones.size();
    it.zonesVersion = version;
    if (zones.size() != it.renderZones.size()) {
      it.renderZones.assign(zones.size(), renderZoneData{});
      it.zoneBoundaries = zoneBoundaryData{};
      for (const auto& z : zones) {
        it.zoneBoundaries.minX = std::min(it.zoneBoundaries.minX, z.X);
        it.zoneBoundaries.maxX = std::max(it.zoneBoundaries.maxX, z.X);
        it.zoneBoundaries.minY = std::min(it.zoneBoundaries.minY, z.Y);
        it.zoneBoundaries.maxY = std::max(it.zoneBoundaries.maxY, z.Y);
      }
    }
    for (size_t i = 0; i < zones.size(); ++i) {
      renderZoneData& rz = it.renderZones[i];
      if (copy) {
        rz.zone = zones[i];  // reuses the strings' storage
        rz.mappedPosition = glim::derador::MappedPosition{rz.zone.X, false, rz.zone.Y, false};
        glim::derador::GetOverlayPositions(rz.mappedPosition, rz.positions);
      }
      rz.sourceSubscriptionMask = nullptr;
      rz.pixel = pixelRender{rz.zone.DefaultColor, 0, 255, Mask{}};
      rz.reactivePixel = pixelRender{};
      rz.nonDeradorRender = nonDeradorRenderData{};
    }
    it.zoneBoundaries.zoneCount = int64_t(zones.size());
    if (copy) {
      it.pixels.Clear();
      for (const auto& rz : it.renderZones) it.pixels.AddZone(rz.positions);
    }
  }
  {
    std::shared_lock graphicLock(graphicConfigMap_.GraphicConfigMutex);
    it.foundations = graphicConfigMap_.Foundations;
    it.idleFoundations = graphicConfigMap_.IdleFoundations;
  }
  for (bool& f : it.uniqueEffects.fetched) f = false;
  return true;
}

void deradorService::mergeUniqueEffects(bool idle) {
  auto& ue = iterationData.uniqueEffects;
  for (auto& rz : iterationData.renderZones) {
    auto type = idle ? rz.zone.IdleUniqueEffectType : rz.zone.BaseUniqueEffectType;
    if (type < 1 || type > 4) continue;
    const int idx = type - 1;
    if (!ue.fetched[idx]) {
      // Layers 2/3, 4/5, 6/7, 8/9: base / idle of each effect.
      ue.colors[idx] = deps_.colorsLayers->GetLayer(2 + 2 * idx + (idle ? 1 : 0));
      ue.fetched[idx] = true;
    }
    auto found = ue.colors[idx].find(rz.zone.Identifier);
    if (type == glim::types::rendering_service_types::kUniqueEffectActuation) {
      if (deps_.actuationService) deps_.actuationService->RenderColors();
      // A heat-map zone without a colour keeps its foundations.
      if (found != ue.colors[idx].end()) rz.nonDeradorRender = {found->second, true};
    } else {
      rz.nonDeradorRender = {found != ue.colors[idx].end() ? found->second : LayerColor::Gray16(0), true};
    }
  }
}

void deradorService::dimZones(bool idle) {
  for (auto& rz : iterationData.renderZones) {
    uint8_t dim = idle ? rz.zone.IdleDimFactorOnMonitorSleep : rz.zone.DimFactorOnMonitorSleep;
    if (dim != 0) rz.pixel = pixelRender{glim::derador::Color{}, dim, 255, Mask{}};
  }
}

namespace {

constexpr glim::derador::PixelPosition kWholeImage{65535, 65535};

}  // namespace

void deradorService::renderSimpleFoundation(const FoundationAndConfig& f, uint32_t ms) {
  auto& it = iterationData;
  const auto& ag = f.Foundation.ActiveGraphic;
  if (!ag.GetGraphicState(ms, it.state)) return;
  const int64_t layer = f.Foundation.Layer;
  it.takingPart.clear();
  for (size_t i = 0; i < it.renderZones.size(); ++i) {
    const auto& rz = it.renderZones[i];
    if (rz.nonDeradorRender.isInUse || rz.pixel.opacity == 255 || layer > 63 ||
        !rz.sourceSubscriptionMask->IsIndexInMask(layer))
      continue;
    it.takingPart.push_back(i);
  }
  if (it.takingPart.empty()) return;
  it.foundationPass.Render(ag, it.state, it.pixels, it.takingPart);
  for (size_t i : it.takingPart) {
    auto& rz = it.renderZones[i];
    auto [ok, c] = it.foundationPass.ZoneColor(i);
    if (!ok) continue;
    GraphicVector out = rz.pixel.renderColor;
    glim::derador::MergeColors(GraphicVector(rz.pixel.renderColor), GraphicVector(c), GraphicVector(Mask{rz.pixel.opacity, 255}),
                               out);
    rz.pixel.renderColor = out.AsColor();
    const auto& m = it.foundationPass.ZoneMask(i);
    rz.pixel.opacity = m.HasValue ? m.Vector.GetMaskOpacity() : 255;
  }
}

void deradorService::renderMaskedFoundation(const FoundationAndConfig& f, uint32_t ms) {
  auto& it = iterationData;
  const auto& ag = f.Foundation.ActiveGraphic;
  if (!ag.GetGraphicState(ms, it.state)) return;
  const int64_t layer = f.Foundation.Layer;
  it.takingPart.clear();
  it.flags.clear();
  for (size_t i = 0; i < it.renderZones.size(); ++i) {
    const auto& rz = it.renderZones[i];
    if (rz.nonDeradorRender.isInUse || rz.pixel.opacity == 255 || layer > 63 ||
        !rz.sourceSubscriptionMask->IsIndexInMask(layer))
      continue;
    it.takingPart.push_back(i);
    it.flags.SetOverlayRenderFlag(rz.positions, glim::derador::kInfiniteBox);
  }
  if (it.takingPart.empty()) return;
  it.phases.clear();
  it.image1.Values.clear();
  it.image2.Values.clear();
  it.image3.Values.clear();
  it.image1.Size = it.image2.Size = it.image3.Size = kWholeImage;
  glim::derador::SetPhaseFlagsForGradientImage(ag, it.flags, it.phases);
  glim::derador::MakeGraphicPlot(ag, it.state, it.phases, it.plot);
  glim::derador::RenderMaskedImage(f.Foundation, it.plot, it.flags, it.image1, it.image2, it.image3);
  for (size_t i : it.takingPart) {
    auto& rz = it.renderZones[i];
    auto [ok, c] = glim::derador::GetOverlayColor(it.image3, rz.positions);
    if (!ok) continue;
    GraphicVector out = rz.pixel.renderColor;
    glim::derador::MergeColors(GraphicVector(rz.pixel.renderColor), GraphicVector(c), GraphicVector(Mask{rz.pixel.opacity, 255}),
                               out);
    rz.pixel.renderColor = out.AsColor();
    rz.pixel.opacity = f.Foundation.Opacity;
  }
}

base::Status deradorService::render() {
  auto& it = iterationData;
  if (!refreshIterationData()) {
    (void)longWait.TrySend(true);  // one notice is enough
    return {};
  }
  const uint32_t now = deps_.timeTracker->GetElapsedMs();
  const auto [idle, idleMs] = deps_.timeTracker->GetIdleElapsedMs();

  // Held to the frame's end, so that no install replaces the queue meanwhile.
  std::shared_lock reactiveLock(reactiveQueueMutex);
  // Local reactions are rendered in the zone loop, before the queue, and so lie on top.
  if (auto st = applyZoneTriggers(now, idle); !st) return st;
  renderReactiveQueue(now);

  mergeUniqueEffects(idle);

  const auto& list = idle ? it.idleFoundations : it.foundations;
  std::shared_lock powerLock(powerEventData.mutex);
  if (!powerEventData.isMonitorOn) dimZones(idle);

  const uint32_t ms = idle ? idleMs : now;
  const size_t n = std::min<size_t>(list.size(), 64);
  for (size_t i = 0; i < n; ++i) {
    const auto& f = list[i];
    if (f.Foundation.Layer >= 64)
      return base::Fail(base::Errorf("foundation rendering check: layerId %d out of range of %d supported", f.Foundation.Layer, 64));
    const auto& g = f.Foundation.ActiveGraphic.Graphic;
    if (g && g->GraphicType == glim::derador::kGraphicTypeMasked) {
      renderMaskedFoundation(f, ms);
    } else {
      renderSimpleFoundation(f, ms);
    }
  }

  it.baseList.resize(it.renderZones.size());
  size_t reactiveCount = 0;  // the list's entries are reused: their strings keep their storage
  for (size_t i = 0; i < it.renderZones.size(); ++i) {
    const auto& rz = it.renderZones[i];
    auto& entry = it.baseList[i];
    entry.Zone = rz.zone.Identifier;
    if (rz.nonDeradorRender.isInUse) {
      entry.Color = rz.nonDeradorRender.renderColor;
    } else if (rz.pixel.opacity != 0) {
      entry.Color = LayerColor::StraightAlpha(rz.pixel.renderColor, rz.pixel.opacity);
    } else {
      entry.Color = LayerColor::Opaque(idle ? rz.zone.IdleDefaultColor : rz.zone.DefaultColor);
    }
    if (rz.reactivePixel.opacity != 0) {
      if (reactiveCount == it.reactiveList.size()) it.reactiveList.emplace_back();
      auto& r = it.reactiveList[reactiveCount++];
      r.Zone = rz.zone.Identifier;
      r.Color = LayerColor::StraightAlpha(rz.reactivePixel.renderColor, rz.reactivePixel.opacity);
    }
  }
  deps_.colorsLayers->AddColors(0, it.baseList);
  deps_.colorsLayers->ClearLayerAndAddColors(1, std::span<const layers::ZoneColor>(it.reactiveList).first(reactiveCount));
  return {};
}

}  // namespace glimSync::derador_rendering
