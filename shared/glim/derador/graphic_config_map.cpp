#include "shared/glim/derador/graphic_config_map.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "lib/base/format.h"

namespace glim::derador {

GraphicConfigMap::GraphicConfigMap(std::shared_ptr<PhaseMatrixCreationService> service) : phaseService(std::move(service)) {}

void GraphicConfigMap::clearGraphics() {
  Graphics.clear();
  Waves.clear();
  Gradients.clear();
  Foundations.clear();
  IdleFoundations.clear();
}

void GraphicConfigMap::clearZones() { Zones.clear(); }

void GraphicConfigMap::ClearAll() {
  std::unique_lock graphics(GraphicConfigMutex);
  std::unique_lock zones(ZoneMutex);
  clearGraphics();
  clearZones();
}

void GraphicConfigMap::ClearZones() {
  std::unique_lock lock(ZoneMutex);
  clearZones();
}

void GraphicConfigMap::ClearGraphics() {
  std::unique_lock lock(GraphicConfigMutex);
  clearGraphics();
}

int64_t GraphicConfigMap::AddGradient(const MemoryGradient& gradient) {
  std::unique_lock lock(GraphicConfigMutex);
  Gradients.push_back(gradient);
  return int64_t(Gradients.size()) - 1;
}

base::Result<std::pair<int64_t, std::shared_ptr<const GradientWave>>> GraphicConfigMap::AddGradientWave(
    const GradientWaveConfig& config) {
  std::unique_lock lock(GraphicConfigMutex);
  return addGradientWave(config);
}

base::Result<std::pair<int64_t, std::shared_ptr<const GradientWave>>> GraphicConfigMap::addGradientWave(
    const GradientWaveConfig& config) {
  auto matrix = phaseService->NewPhaseMatrix(config.PhaseMatrixConfig.Shape, config.PhaseMatrixConfig.Dimensions);
  if (!matrix) return base::Fail(matrix.error());
  if (config.GradientId < 0 || config.GradientId >= int64_t(Gradients.size())) {
    return base::Fail("Invalid gradient index in LoadGradientWave");
  }
  auto wave = std::make_shared<GradientWave>();
  wave->Matrix = std::move(*matrix);
  wave->Gradient = Gradients[size_t(config.GradientId)];
  wave->Wave = CreateWaveFunction(config);
  wave->Origin = config.Origin;
  wave->IsOriginFixed = config.IsOriginFixed;
  std::shared_ptr<const GradientWave> built = std::move(wave);
  Waves.push_back({config, built});
  return std::make_pair(int64_t(Waves.size()) - 1, built);
}

int64_t GraphicConfigMap::AddGraphic(const GraphicConfig& config) {
  std::unique_lock lock(GraphicConfigMutex);
  return addGraphic(config);
}

int64_t GraphicConfigMap::addGraphic(const GraphicConfig& config) {
  auto wave = [this](int64_t id) -> std::shared_ptr<const GradientWave> {
    if (id < 0 || id >= int64_t(Waves.size())) return nullptr;
    return Waves[size_t(id)].Wave;
  };
  auto graphic = std::make_shared<Graphic>();
  graphic->GraphicType = config.Type;
  graphic->ZIndex = int16_t(config.ZIndex);
  graphic->Foreground = wave(config.ForegroundId);
  graphic->Background = wave(config.BackgroundId);
  graphic->Aperture = wave(config.ApertureId);
  graphic->UniqueID = config.UniqueID;
  Graphics.push_back({config, std::move(graphic)});
  return int64_t(Graphics.size()) - 1;
}

std::pair<std::shared_ptr<const Graphic>, int64_t> GraphicConfigMap::GetGraphic(const GlimSyncGraphicUniqueIdentifier& id) {
  std::shared_lock lock(GraphicConfigMutex);
  for (size_t i = 0; i < Graphics.size(); ++i) {
    if (Graphics[i].Graphic && Graphics[i].Graphic->UniqueID == id) return {Graphics[i].Graphic, int64_t(i)};
  }
  return {nullptr, -1};
}

int64_t GraphicConfigMap::AddZone(const ZoneConfig& zone) {
  std::unique_lock lock(ZoneMutex);
  Zones.push_back(zone);
  return int64_t(Zones.size()) - 1;
}

void GraphicConfigMap::RemoveZones(std::span<const GlimSyncZoneUniqueIdentifier> ids) {
  std::unique_lock lock(ZoneMutex);
  std::vector<ZoneConfig> kept;
  kept.reserve(Zones.size());
  for (auto& z : Zones) {
    if (std::find(ids.begin(), ids.end(), z.Identifier) == ids.end()) kept.push_back(std::move(z));
  }
  Zones = std::move(kept);
}

base::Result<Foundation> GraphicConfigMap::transformFoundationConfigToFoundation(const FoundationConfig& config,
                                                                               uint32_t startTime) {
  for (size_t i = 0; i < Graphics.size(); ++i) {
    const auto& g = Graphics[i].Graphic;
    if (!g || g->UniqueID != config.GraphicId) continue;
    Foundation f;
    f.ActiveGraphic.Graphic = g;
    f.ActiveGraphic.StartingMs = startTime;
    f.ActiveGraphic.Origin = config.Origin;
    f.Opacity = config.Opacity;
    f.Layer = int64_t(i);
    return f;
  }
  return base::Fail(
      base::Sprintf("Graphic with ID %s could not be found when transforming foundation config", config.GraphicId));
}

base::Result<int64_t> GraphicConfigMap::AddFoundation(const FoundationConfig& config, uint32_t startTime) {
  std::unique_lock lock(GraphicConfigMutex);
  auto f = transformFoundationConfigToFoundation(config, startTime);
  if (!f) return base::Fail(f.error());
  Foundations.push_back({config, std::move(*f)});
  return int64_t(Foundations.size()) - 1;
}

base::Result<int64_t> GraphicConfigMap::AddIdleFoundation(const FoundationConfig& config, uint32_t startTime) {
  std::unique_lock lock(GraphicConfigMutex);
  auto f = transformFoundationConfigToFoundation(config, startTime);
  if (!f) return base::Fail(f.error());
  IdleFoundations.push_back({config, std::move(*f)});
  return int64_t(IdleFoundations.size()) - 1;
}

void GraphicConfigMap::ResetGraphicStartTimes(uint32_t startTime) {
  std::unique_lock lock(GraphicConfigMutex);
  for (auto& f : Foundations) f.Foundation.ActiveGraphic.StartingMs = startTime;
  for (auto& f : IdleFoundations) f.Foundation.ActiveGraphic.StartingMs = startTime;
}

}  // namespace glim::derador
