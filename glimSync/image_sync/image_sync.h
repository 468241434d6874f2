// The animated image effect: plays a stored, pre-decoded animated GIF across the zones. The
// image lies over the coordinate plane with a given origin and size of one image pixel; every
// zone takes the colour of the image pixel under it, and the frames advance by their own delays.
// Base zones go to layer 4, idle zones (always magenta inside the image) to layer 5.
//
// An effect service (glimSync/effect_service): the standard instance renders on its frame ticker
// once started, the preview instance one frame per SynchronousRenderFrames. All tables, the GIF
// cache included, belong to the service's task.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "glimSync/db/image_sync_gifs/image_sync_gifs.h"
#include "glimSync/derador_rendering/derador_rendering.h"
#include "glimSync/effect_service/effect_service.h"
#include "glimSync/layers/layers.h"
#include "shared/glim/types/configuration_types/configuration_types.h"
#include "shared/glim/types/device_service_types/device_service_types.h"
#include "shared/glim/types/rendering_service_types/rendering_service_types.h"

namespace glimSync::image_sync {

using glim::types::configuration_types::ImageSyncData;
using glim::types::device_service_types::CacheGlimSyncZone;
using glim::types::rendering_service_types::GlimSyncZoneUniqueIdentifier;
using glim::types::rendering_service_types::ImageSyncGif;
using Duration = std::chrono::nanoseconds;

inline constexpr layers::LayerID kBaseLayer = 4;
inline constexpr layers::LayerID kIdleLayer = 5;

// The GIF store: a GIF, or the error of a GIF that is missing or cannot be read.
class dbImageSyncGifService {
 public:
  virtual ~dbImageSyncGifService() = default;
  virtual base::Result<ImageSyncGif> GetImageSyncGifById(const std::string& id) = 0;
};

struct zoneData {
  int64_t zoneIndex = -1;  // the zone's pixel in a frame; −1 outside the image or without data
  uint64_t currentFrameIndex = 0;
  Duration totalElapsedDuration{0};  // the elapsed time at which the shown frame began
  std::optional<ImageSyncData> imageSyncData;
};

struct eventUpdateZonesData {
  std::vector<GlimSyncZoneUniqueIdentifier> removedZoneIds;
  std::vector<CacheGlimSyncZone> addedZoneDetails;
  std::unordered_map<GlimSyncZoneUniqueIdentifier, ImageSyncData> baseImageSyncData;
  std::unordered_map<GlimSyncZoneUniqueIdentifier, ImageSyncData> idleImageSyncData;
};

namespace db_gifs = ::glimSync::db::image_sync_gifs;

// The store's table of GIFs as the effect reads it.
std::shared_ptr<dbImageSyncGifService> NewGifStore(std::shared_ptr<db_gifs::service> table);

// The zone's pixel in the GIF's frames, or −1: display mode 0 one image centred on the origin,
// 1 the image repeated both ways, any other nothing; pixel size 0 means 36.
int64_t regionIndexFromZoneAndImage(const CacheGlimSyncZone& zone, const ImageSyncData& data, const ImageSyncGif& gif);

// The frame interval: 10⁹ ns over IMAGE_SYNC_FRAME_RATE (default 10), read once.
Duration FrameInterval();

class service final : public derador_rendering::imageSyncEffect, private effect_service::member {
 public:
  // `events` is for the standard instance (null for a preview); `clock` paces the ticker.
  service(std::shared_ptr<dbImageSyncGifService> gifs, std::shared_ptr<effect_service::eventsService> events,
          std::shared_ptr<layers::ColorsLayers> colorsLayers, uint8_t mode, Duration frameInterval = FrameInterval(),
          base::Clock* clock = &base::SystemClock());

  void Initialize() { frame_.Initialize(); }
  bool IsStarted() override { return frame_.IsStarted(); }
  void Start() override { frame_.Start(); }
  void Stop() override { frame_.Stop(); }
  void Shutdown() override { frame_.Shutdown(); }
  void UpdateZones(derador_rendering::ZoneIds removed, std::span<const CacheGlimSyncZone> added,
                   const std::unordered_map<GlimSyncZoneUniqueIdentifier, ImageSyncData>& base,
                   const std::unordered_map<GlimSyncZoneUniqueIdentifier, ImageSyncData>& idle) override;
  void SynchronousRenderFrames(std::chrono::nanoseconds elapsed) override { frame_.SynchronousRender(elapsed); }
  // Any numbered event, for the frame's own checks.
  bool Post(effect_service::eventPayload e) { return frame_.Post(std::move(e)); }

 private:
  layers::LayerID BaseLayer() const override { return kBaseLayer; }
  layers::LayerID IdleLayer() const override { return kIdleLayer; }
  void updateZones(const std::any& payload) override;
  void renderColors(Duration sinceZoneUpdate) override { renderColorsByElapsedTime(sinceZoneUpdate); }
  void synchronousRender(const std::any& payload) override;

  // A GIF found once is kept; one that could not be read is asked for again next time.
  base::Result<const ImageSyncGif*> getGifById(const std::string& id);
  zoneData zoneEntry(const CacheGlimSyncZone& zone, const std::optional<ImageSyncData>& data);
  void renderColorsByElapsedTime(Duration t);

  std::shared_ptr<dbImageSyncGifService> dbImageSyncGifService_;
  std::shared_ptr<layers::ColorsLayers> colorsLayers;
  // Service task only.
  std::unordered_map<GlimSyncZoneUniqueIdentifier, zoneData> baseZoneList, idleZoneList;
  std::unordered_map<std::string, ImageSyncGif> gifsMap;
  std::vector<layers::ZoneColor> baseColors_, idleColors_;
  effect_service::service frame_;  // last: its task ends before the tables go
};

}  // namespace glimSync::image_sync
