// Input triggers and reactive graphics: queuing triggers from the hub's socket, matching them to
// the zones once per frame, the ordered queue of running spatial graphics and their rendering
// into the zones' reactive colour, and the local reactions of single zones.
//
// Everything but the queuing runs on the rendering task, under the reactive-queue lock held
// shared by the frame; an install takes that lock exclusively to replace the queue.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <shared_mutex>

#include "glimSync/derador_rendering/derador_rendering.h"
#include "lib/base/format.h"

namespace glimSync::derador_rendering {

namespace gd = glim::derador;

void graphicPriorityQueue::InsertGraphic(Entry graphic) {
  size_t lo = 0, hi = graphics_.size();
  const int16_t z = graphic->Graphic ? graphic->Graphic->ZIndex : 0;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    const auto& e = graphics_[mid];
    const int16_t ez = e->Graphic ? e->Graphic->ZIndex : 0;
    if (e->ActiveLayer < graphic->ActiveLayer || ez > z) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  graphics_.insert(graphics_.begin() + std::ptrdiff_t(lo), std::move(graphic));
}

void graphicPriorityQueue::RemoveGraphic(const gd::ActiveGraphic* graphic) {
  auto it = std::find_if(graphics_.begin(), graphics_.end(), [graphic](const Entry& e) { return e.get() == graphic; });
  if (it != graphics_.end()) graphics_.erase(it);
}

namespace {

zoneTriggerIdentifier TriggerIdentifier(int64_t type, int64_t code) { return {type, type == 1 ? 0 : code}; }

// The single pixel a local reaction is rendered at: the graphic's own origin.
constexpr gd::BoxDimension kOriginBox{1, 1, 1, false, false};
constexpr gd::OverlayPositions kOriginPositions{1, {gd::PixelPosition{0, 0}}};

}  // namespace

void deradorService::HandleInputTrigger(int64_t type, int64_t code) {
  deps_.timeTracker->ResetIdleTimer();
  (void)zoneTriggerCh.TrySend(TriggerIdentifier(type, code));  // the newest is dropped when 128 wait
}

void deradorService::UpdateZoneTriggerState(int64_t type, int64_t code) {
  (void)zoneTriggerCh.TrySend(TriggerIdentifier(type, code));
}

int32_t calculateFarthestZoneDistance(const gd::ActiveGraphic& graphic, uint16_t minX, uint16_t maxX, uint16_t minY,
                                      uint16_t maxY, int64_t zoneCount) {
  const int64_t ox = graphic.Origin.X, oy = graphic.Origin.Y;
  const int64_t dx = std::max(std::llabs(int64_t(maxX) - ox), std::llabs(ox - int64_t(minX)));
  const int64_t dy = std::max(std::llabs(int64_t(maxY) - oy), std::llabs(oy - int64_t(minY)));
  const double d = std::sqrt(double(dx) * double(dx) + double(dy) * double(dy));
  const auto out = int32_t(d);  // at most √2 × 2³², well inside double's exact range; fits int32 for 16-bit boxes
  if (out < 1) return zoneCount == 1 ? 1 : 0;
  return out;
}

base::Status deradorService::applyZoneTriggers(uint32_t now, bool idle) {
  auto& it = iterationData;
  // Every waiting trigger, as a set: a key pressed twice before the frame counts once.
  it.triggers.clear();
  for (;;) {
    auto r = zoneTriggerCh.TryReceive();
    if (!r) break;
    it.triggers.push_back(*r);
  }
  std::sort(it.triggers.begin(), it.triggers.end());
  it.triggers.erase(std::unique(it.triggers.begin(), it.triggers.end()), it.triggers.end());
  auto waiting = [&](int64_t type, int64_t code) {
    return std::binary_search(it.triggers.begin(), it.triggers.end(), zoneTriggerIdentifier{type, code});
  };

  for (auto& rz : it.renderZones) {
    rz.sourceSubscriptionMask = idle ? &rz.zone.AFKSubscriptionMask : &rz.zone.FoundationSubscriptionMask;
    if (!rz.zone.TriggerConfig) continue;
    const int64_t type = rz.zone.DeviceType;
    const int64_t code = type == 1 ? 0 : rz.zone.HidCode;
    // The key at the non-US hash place also answers to backslash; not the other way round.
    const bool fires = mode == kModePreview || waiting(type, code) || (rz.zone.HidCode == 50 && waiting(type, 49));
    if (fires) {
      auto [graphic, index] = graphicConfigMap_.GetGraphic(rz.zone.TriggerConfig->GraphicId);
      if (!graphic) return base::Fail(base::Errorf("graphic %v not found for trigger", rz.zone.TriggerConfig->GraphicId));
      localTriggerData& local = localTriggerState[rz.zone.Identifier];
      local = localTriggerData{};
      // Every preview frame fires every trigger zone, each played locally.
      if (mode == kModePreview && !rz.zone.TriggerConfig->IsLocal) {
        auto t = std::make_shared<gd::TriggerConfig>(*rz.zone.TriggerConfig);
        t->IsLocal = true;
        rz.zone.TriggerConfig = std::move(t);
      }
      applyTrigger(graphic, index, rz, now, local);
    }
    createLocalRender(rz, now);
  }
  return {};
}

void deradorService::applyTrigger(const std::shared_ptr<const gd::Graphic>& graphic, int64_t index, renderZoneData& rz,
                                  uint32_t now, localTriggerData& local) {
  if (rz.zone.TriggerConfig->IsLocal) {
    local.isActive = true;
    local.lastTriggerTick = now;
    return;
  }
  auto ag = std::make_shared<gd::ActiveGraphic>();
  ag->Graphic = graphic;
  ag->StartingMs = now;
  ag->Origin = {int32_t(rz.positions.Positions[0].X), int32_t(rz.positions.Positions[0].Y)};
  ag->ActiveLayer = uint8_t(uint64_t(index) & 0xff);
  ag->FarthestZoneDistance = 0;
  reactiveGraphicsQueue.InsertGraphic(std::move(ag));
}

void deradorService::createLocalRender(renderZoneData& rz, uint32_t now) {
  auto& it = iterationData;
  if (!rz.zone.TriggerConfig || !rz.zone.TriggerConfig->IsLocal) return;
  auto rec = localTriggerState.find(rz.zone.Identifier);
  if (rec == localTriggerState.end() || !rec->second.isActive) return;
  gd::ActiveGraphic ag;
  ag.Graphic = graphicConfigMap_.GetGraphic(rz.zone.TriggerConfig->GraphicId).first;
  ag.StartingMs = rec->second.lastTriggerTick;
  ag.Origin = {0, 0};
  // A missing graphic reports its end too.
  if (!ag.GetGraphicState(now, it.state)) {
    rec->second.isActive = false;
    return;
  }
  it.localFlags.clear();
  it.localPhases.clear();
  it.localImage1.Values.clear();
  it.localImage2.Values.clear();
  it.localImage1.Size = it.localImage2.Size = gd::PixelPosition{1, 1};
  it.localFlags.SetOverlayRenderFlag(kOriginPositions, kOriginBox);
  gd::SetPhaseFlagsForGradientImage(ag, it.localFlags, it.localPhases);
  gd::MakeGraphicPlot(ag, it.state, it.localPhases, it.localPlot);
  gd::RenderGradientImage(ag, it.localPlot, it.localFlags, it.localImage1, it.localImage2);
  auto [ok, c] = gd::GetOverlayColor(it.localImage1, kOriginPositions);
  if (!ok) return;
  // Without an aperture value the reaction covers the zone fully.
  gd::GraphicVector mask = gd::Mask{255, 255};
  if (auto m = it.localImage2.Values.find(gd::PixelPosition{0, 0}); m != it.localImage2.Values.end() && m->second.HasValue)
    mask = m->second.Vector;
  gd::GraphicVector out = rz.reactivePixel.renderColor;
  gd::MergeColors(gd::GraphicVector(c), gd::GraphicVector(rz.reactivePixel.renderColor), mask, out);
  rz.reactivePixel.renderColor = out.AsColor();
  rz.reactivePixel.opacity = mask.GetMaskOpacity();
}

void deradorService::renderReactiveQueue(uint32_t now) {
  auto& it = iterationData;
  // Exactly the graphics queued when this step begins, each once, in order.
  it.running = reactiveGraphicsQueue.GetGraphics();
  if (it.running.empty()) return;
  uint64_t wanted = 0;
  for (const auto& g : it.running)
    if (g->ActiveLayer < 64) wanted |= uint64_t(1) << g->ActiveLayer;
  for (uint64_t bits = wanted; bits != 0; bits &= bits - 1) it.subscribers[std::countr_zero(bits)].clear();
  for (size_t i = 0; i < it.renderZones.size(); ++i) {
    for (uint64_t bits = it.renderZones[i].zone.ReactiveSubscriptionMask.Bits() & wanted; bits != 0; bits &= bits - 1)
      it.subscribers[std::countr_zero(bits)].push_back(i);
  }
  const auto& b = it.zoneBoundaries;
  for (const auto& g : it.running) {
    if (g->FarthestZoneDistance == 0)
      g->FarthestZoneDistance = calculateFarthestZoneDistance(*g, b.minX, b.maxX, b.minY, b.maxY, b.zoneCount);
    if (!renderReactiveLayer(*g, now)) reactiveGraphicsQueue.RemoveGraphic(g.get());
  }
  it.running.clear();
}

bool deradorService::renderReactiveLayer(gd::ActiveGraphic& graphic, uint32_t now) {
  auto& it = iterationData;
  if (!graphic.GetGraphicState(now, it.state)) return false;
  if (graphic.ActiveLayer >= 64) return true;  // runs and ends, but lights no zone
  it.takingPart.clear();
  for (size_t i : it.subscribers[graphic.ActiveLayer]) {
    if (it.renderZones[i].reactivePixel.opacity == 255) continue;
    it.takingPart.push_back(i);
  }
  if (it.takingPart.empty()) return true;
  it.reactivePass.Render(graphic, it.state, it.pixels, it.takingPart);
  // A graphic without an aperture covers the zones it reaches, as local reactions and
  // foundations do; with one, an aperture without a value there leaves the coverage as it was.
  const bool hasAperture = graphic.Graphic && graphic.Graphic->Aperture;
  for (size_t i : it.takingPart) {
    auto& rz = it.renderZones[i];
    auto [ok, c] = it.reactivePass.ZoneColor(i);
    if (ok) {
      // The colour composed so far keeps its share; this graphic fills the rest.
      gd::GraphicVector out = rz.reactivePixel.renderColor;
      gd::MergeColors(gd::GraphicVector(rz.reactivePixel.renderColor), gd::GraphicVector(c),
                      gd::GraphicVector(gd::Mask{rz.reactivePixel.opacity, 255}), out);
      rz.reactivePixel.renderColor = out.AsColor();
    }
    const auto& m = it.reactivePass.ZoneMask(i);
    if (m.HasValue) {
      rz.reactivePixel.opacity = m.Vector.GetMaskOpacity();
    } else if (!hasAperture && ok) {
      rz.reactivePixel.opacity = 255;
    }
  }
  return true;
}

}  // namespace glimSync::derador_rendering
