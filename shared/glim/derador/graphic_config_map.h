// The graphic configuration map: the renderer's working copy of the current lighting
// configuration in evaluable form. Gradients, gradient waves built on them, graphics made of
// waves, base and idle foundations (graphics that paint zones continuously) and the zone
// records that say which graphics may paint each zone. Entries are addressed by their index in
// their list; every add returns the previous length of the list it appends to.
//
// Locks: `GraphicConfigMutex` guards Graphics, Waves, Gradients, Foundations and
// IdleFoundations; `ZoneMutex` guards Zones. Lock order: GraphicConfigMutex before ZoneMutex
// (released after it). Changes hold the exclusive lock of the lists they touch; the renderer
// reads under the shared locks. Built waves and graphics are shared and never changed after
// they are added, so a reader may keep them past the lock (shared ownership keeps them alive
// across a clear). A failing add changes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/sync.h"
#include "shared/glim/derador/phase.h"
#include "shared/glim/derador/trigger_config.h"
#include "shared/glim/derador/wave.h"

namespace glim::derador {

using UniqueEffectType = types::rendering_service_types::UniqueEffectType;

struct GraphicConfig {
  uint8_t Type = 0;   // the graphic's GraphicType
  int8_t ZIndex = 0;  // sign-extended into the graphic's ZIndex
  // Indices into Waves; an index outside the list (the renderer uses 65535) means no such wave.
  int64_t ForegroundId = 0;
  int64_t BackgroundId = 0;
  int64_t ApertureId = 0;
  GlimSyncGraphicUniqueIdentifier UniqueID;
};

struct GradientWaveConfig {
  WaveDefinition WaveDef;
  PhasePoint Origin;
  ::glim::derador::PhaseMatrixConfig PhaseMatrixConfig;
  int64_t GradientId = 0;  // index into Gradients
  bool IsOriginFixed = false;
};

struct FoundationConfig {
  PhasePoint Origin;
  GlimSyncGraphicUniqueIdentifier GraphicId;
  uint8_t Opacity = 0;
};

// A graphic that runs continuously. Layer is its graphic's index in Graphics and the bit zones
// subscribe to it by.
struct Foundation {
  ::glim::derador::ActiveGraphic ActiveGraphic;
  uint8_t Opacity = 0;
  int64_t Layer = 0;
};

struct ZoneConfig {
  SubscriptionMask ReactiveSubscriptionMask;    // by the reactive graphic's ActiveLayer
  SubscriptionMask FoundationSubscriptionMask;  // base foundations, by Layer
  SubscriptionMask AFKSubscriptionMask;         // idle foundations, by Layer
  Color DefaultColor;
  uint8_t DimFactorOnMonitorSleep = 0;
  GlimSyncZoneUniqueIdentifier Identifier;
  Color IdleDefaultColor;
  uint8_t IdleDimFactorOnMonitorSleep = 0;
  uint16_t X = 0;
  uint16_t Y = 0;
  int64_t DeviceType = 0;
  uint8_t HidCode = 0;
  std::shared_ptr<const ::glim::derador::TriggerConfig> TriggerConfig;  // null: no trigger
  UniqueEffectType BaseUniqueEffectType = 0;
  UniqueEffectType IdleUniqueEffectType = 0;
};

struct GraphicAndConfig {
  GraphicConfig Config;
  std::shared_ptr<const ::glim::derador::Graphic> Graphic;
};

struct GradientWaveAndConfig {
  GradientWaveConfig Config;
  std::shared_ptr<const GradientWave> Wave;
};

struct FoundationAndConfig {
  FoundationConfig Config;
  ::glim::derador::Foundation Foundation;  // its start time changes under GraphicConfigMutex
};

class GraphicConfigMap {
 public:
  explicit GraphicConfigMap(std::shared_ptr<PhaseMatrixCreationService> phaseService);

  void ClearAll();
  void ClearZones();
  // Keeps the zones.
  void ClearGraphics();
  int64_t AddGradient(const MemoryGradient& gradient);
  // Errors: the phase service's, then "Invalid gradient index in LoadGradientWave".
  base::Result<std::pair<int64_t, std::shared_ptr<const GradientWave>>> AddGradientWave(const GradientWaveConfig& config);
  int64_t AddGraphic(const GraphicConfig& config);
  // The first graphic with that id and its index, or null and −1.
  std::pair<std::shared_ptr<const ::glim::derador::Graphic>, int64_t> GetGraphic(const GlimSyncGraphicUniqueIdentifier& id);
  int64_t AddZone(const ZoneConfig& zone);
  // Keeps, in order, the zones whose Identifier is not listed.
  void RemoveZones(std::span<const GlimSyncZoneUniqueIdentifier> ids);
  // Error: "Graphic with ID %s could not be found when transforming foundation config".
  base::Result<int64_t> AddFoundation(const FoundationConfig& config, uint32_t startTime);
  base::Result<int64_t> AddIdleFoundation(const FoundationConfig& config, uint32_t startTime);
  // Restarts every base and idle foundation (not reactive graphics) at `startTime`.
  void ResetGraphicStartTimes(uint32_t startTime);

  std::vector<GraphicAndConfig> Graphics;             // guarded by GraphicConfigMutex
  std::vector<GradientWaveAndConfig> Waves;           // guarded by GraphicConfigMutex
  std::vector<MemoryGradient> Gradients;              // guarded by GraphicConfigMutex
  std::vector<ZoneConfig> Zones;                      // guarded by ZoneMutex
  std::vector<FoundationAndConfig> Foundations;       // guarded by GraphicConfigMutex
  std::vector<FoundationAndConfig> IdleFoundations;   // guarded by GraphicConfigMutex
  base::RWMutex GraphicConfigMutex;                   // before ZoneMutex
  base::RWMutex ZoneMutex;

 private:
  void clearGraphics();
  void clearZones();
  base::Result<std::pair<int64_t, std::shared_ptr<const GradientWave>>> addGradientWave(const GradientWaveConfig& config);
  int64_t addGraphic(const GraphicConfig& config);
  base::Result<Foundation> transformFoundationConfigToFoundation(const FoundationConfig& config, uint32_t startTime);

  std::shared_ptr<PhaseMatrixCreationService> phaseService;
};

}  // namespace glim::derador
