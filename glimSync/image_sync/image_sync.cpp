// The animated image's zone tables, GIF cache and rendering at an elapsed time.
#include "glimSync/image_sync/image_sync.h"

#include <limits>

#include "glimSync/config/config.h"

namespace glimSync::image_sync {

namespace {

// The remainder of a by m in [0, m), for negative a too.
int64_t FloorMod(int64_t a, int64_t m) {
  // The % operator truncates toward zero, so −6 % 288 is −6; adding 288 gives the wanted 282. m
  // must be positive.
  int64_t r = a % m;
  return r < 0 ? r + m : r;
}

// A frame's delay as a duration; delays beyond what nanoseconds can count never pass.
Duration DelayOf(uint64_t ms) {
  // The largest count of milliseconds that still fits is 9223372036854; one more would overflow
  // the multiplication by a million. Duration::max() then serves as a mark that the render loop
  // tests for.
  constexpr uint64_t kMax = uint64_t(std::numeric_limits<int64_t>::max() / 1'000'000);
  return ms > kMax ? Duration::max() : Duration(int64_t(ms) * 1'000'000);
}

constexpr layers::LayerColor kTransparent{0, 0, 0, 0};

}  // namespace

int64_t regionIndexFromZoneAndImage(const CacheGlimSyncZone& zone, const ImageSyncData& data, const ImageSyncGif& gif) {
  if (gif.Width == 0 || gif.Height == 0) return -1;
  const int64_t pixel = data.PixelSize == 0 ? 36 : data.PixelSize;
  // Computed in 64 bits, as are the sums below, so narrow widths and coordinates cannot wrap.
  const int64_t iw = pixel * gif.Width, ih = pixel * gif.Height;
  const int64_t x = int64_t(zone.AdjustedX) + iw / 2 - data.Origin.X;
  // Y is mirrored: zone coordinates grow upward while image rows count downward. For a 10 × 8
  // image of 36-unit pixels with origin 0, the zone at (0, 0) gets x 180 and y 144, hence column
  // 5, row 4 and index 45.
  const int64_t y = ih / 2 + data.Origin.Y - int64_t(zone.AdjustedY);
  int64_t column = 0, row = 0;
  switch (data.DisplayMode) {
    case 0:
      // Must come before the division, which would truncate −6 / 36 to 0 and take a zone just
      // outside for one in the first row.
      if (x < 0 || y < 0) return -1;
      column = x / pixel;
      row = y / pixel;
      break;
    case 1:
      column = FloorMod(x, iw) / pixel;
      row = FloorMod(y, ih) / pixel;
      break;
    default:
      return -1;
  }
  // Catches the right and lower edges of mode 0; a wrapped position of mode 1 is already in range.
  if (column < 0 || column >= gif.Width || row < 0 || row >= gif.Height) return -1;
  return column + int64_t(gif.Width) * row;
}

namespace {

// Adapts the database table to the interface the effect reads from, and shares ownership of the
// table so that it lives as long as the effect.
struct gifTable final : dbImageSyncGifService {
  std::shared_ptr<db_gifs::service> table;
  base::Result<ImageSyncGif> GetImageSyncGifById(const std::string& id) override { return table->GetImageSyncGifById(id); }
};

}  // namespace

std::shared_ptr<dbImageSyncGifService> NewGifStore(std::shared_ptr<db_gifs::service> table) {
  auto s = std::make_shared<gifTable>();
  s->table = std::move(table);
  return s;
}

Duration FrameInterval() {
  static const Duration interval = effect_service::IntervalOf(config::GetEnvRate("IMAGE_SYNC_FRAME_RATE", 10));
  return interval;
}

// The layers pointer is copied rather than moved because frame_ needs it too. frame_ receives
// *this, which works because it is declared last: the tables it reaches through the member
// interface are already constructed.
service::service(std::shared_ptr<dbImageSyncGifService> gifs, std::shared_ptr<effect_service::eventsService> events,
                 std::shared_ptr<layers::ColorsLayers> layers, uint8_t mode, Duration frameInterval, base::Clock* clock)
    : dbImageSyncGifService_(std::move(gifs)),
      colorsLayers(layers),
      frame_(*this, layers, std::move(events),
             effect_service::Options{mode, effect_service::kImageSyncEventNumbers, frameInterval, Duration{0},
                                     mode == effect_service::kModePreview ? "image sync preview" : "image sync", clock}) {}

void service::UpdateZones(derador_rendering::ZoneIds removed, std::span<const CacheGlimSyncZone> added,
                          const std::unordered_map<GlimSyncZoneUniqueIdentifier, ImageSyncData>& base,
                          const std::unordered_map<GlimSyncZoneUniqueIdentifier, ImageSyncData>& idle) {
  // The event owns copies of everything, since `added` is only a span over the caller's storage
  // and the tables are updated on the service's task.
  eventUpdateZonesData d;
  d.removedZoneIds.assign(removed.begin(), removed.end());
  d.addedZoneDetails.assign(added.begin(), added.end());
  d.baseImageSyncData = base;
  d.idleImageSyncData = idle;
  frame_.UpdateZones(std::move(d));
}

// The returned pointer leads into gifsMap. It stays valid when more GIFs are inserted, because
// unordered_map does not move its elements on a rehash, and nothing here erases an entry.
base::Result<const ImageSyncGif*> service::getGifById(const std::string& id) {
  if (auto it = gifsMap.find(id); it != gifsMap.end()) return &it->second;
  auto gif = dbImageSyncGifService_->GetImageSyncGifById(id);
  if (!gif) return base::Fail(gif.error());
  return &gifsMap.insert_or_assign(id, std::move(*gif)).first->second;
}

zoneData service::zoneEntry(const CacheGlimSyncZone& zone, const std::optional<ImageSyncData>& data) {
  zoneData e;
  e.imageSyncData = data;
  if (data) {
    // After a failed read the data is kept but the index stays −1. Rendering asks for a GIF only
    // when the index is not negative, so the zone remains transparent until another update builds
    // its entry anew.
    if (auto gif = getGifById(data->GifId)) e.zoneIndex = regionIndexFromZoneAndImage(zone, *data, **gif);
  }
  return e;
}

void service::updateZones(const std::any& payload) {
  // The pointer form of any_cast gives null for a payload of another type, which is then ignored
  // instead of throwing.
  const auto* d = std::any_cast<eventUpdateZonesData>(&payload);
  if (!d) return;
  // Removals go first, so a zone that is both removed and added ends up present.
  for (const auto& id : d->removedZoneIds) {
    baseZoneList.erase(id);
    idleZoneList.erase(id);
  }
  for (const auto& z : d->addedZoneDetails) {
    baseZoneList.erase(z.UniqueID);
    idleZoneList.erase(z.UniqueID);
    std::optional<ImageSyncData> base, idle;
    if (auto it = d->baseImageSyncData.find(z.UniqueID); it != d->baseImageSyncData.end()) base = it->second;
    if (auto it = d->idleImageSyncData.find(z.UniqueID); it != d->idleImageSyncData.end()) idle = it->second;
    // Both lists get an entry even when the zone has no data, so that the next render writes a
    // transparent colour for it. A new entry starts again at frame 0 and time 0.
    baseZoneList[z.UniqueID] = zoneEntry(z, base);   // addBaseZoneMapping
    idleZoneList[z.UniqueID] = zoneEntry(z, idle);   // addIdleZoneMapping
  }
}

void service::synchronousRender(const std::any& payload) {
  if (const auto* t = std::any_cast<Duration>(&payload)) renderColorsByElapsedTime(*t);
}

// Moves each base zone from its stored frame to the one due at t, then writes both layers. The
// position is kept per zone, so a zone added later runs through the frames from its own start.
void service::renderColorsByElapsedTime(Duration t) {
  baseColors_.clear();
  idleColors_.clear();
  for (auto& [id, e] : baseZoneList) {
    layers::LayerColor colour = kTransparent;
    const ImageSyncGif* gif = nullptr;
    if (e.zoneIndex >= 0 && e.imageSyncData) {
      if (auto g = getGifById(e.imageSyncData->GifId)) gif = *g;
    }
    // Data that names no pixel (no frames, only zero delays, a pixel outside the frame or of
    // fewer than three bytes) leaves the zone transparent.
    if (gif && !gif->Frames.empty()) {
      const auto& frames = gif->Frames;
      Duration loop{0};
      for (const auto& f : frames) {
        const Duration d = DelayOf(f.Delay);
        // The sum saturates: the comparison with max − d comes before the addition, which could
        // otherwise overflow.
        loop = (d == Duration::max() || loop > Duration::max() - d) ? Duration::max() : loop + d;
      }
      uint64_t j = e.currentFrameIndex < frames.size() ? e.currentFrameIndex : 0;
      Duration d = e.totalElapsedDuration;
      // With only zero delays no time would ever be used up, so there is no frame to choose.
      if (loop.count() > 0) {
        // Whole passes of the frames end where they began; skip them, then at most one pass.
        if (loop != Duration::max() && t - d >= loop) d += ((t - d) / loop) * loop;
        // With delays of 100 and 200 ms and t = 3150 ms, ten whole loops bring d to 3000. Frame 0
        // then passes, giving d = 3100, and frame 1 stays because 200 exceeds the remaining 50. If
        // t lies before d, the difference is negative and the first test already stops.
        for (size_t steps = 0; steps < frames.size(); ++steps) {
          const Duration delay = DelayOf(frames[j].Delay);
          if (delay == Duration::max() || delay > t - d) break;
          d += delay;
          j = j + 1 == frames.size() ? 0 : j + 1;
        }
        e.currentFrameIndex = j;
        e.totalElapsedDuration = d;
        const auto& image = frames[j].Image;
        // The index was derived from width and height, but a frame may hold fewer pixels than
        // those promise.
        if (uint64_t(e.zoneIndex) < image.size() && image[size_t(e.zoneIndex)].size() >= 3) {
          const auto& px = image[size_t(e.zoneIndex)];
          colour = layers::LayerColor::Opaque({px[0], px[1], px[2]});
        }
      }
    }
    baseColors_.push_back({id, colour});
  }
  // Idle zones need no GIF lookup and no frame position, only whether they lie inside the image.
  for (const auto& [id, e] : idleZoneList)
    idleColors_.push_back({id, e.zoneIndex >= 0 ? layers::LayerColor::Opaque({255, 0, 255}) : kTransparent});
  // AddColors overwrites only the zones it is given, which is why transparent zones are passed
  // too: leaving them out would keep their old colour.
  colorsLayers->AddColors(kBaseLayer, baseColors_);
  colorsLayers->AddColors(kIdleLayer, idleColors_);
}

}  // namespace glimSync::image_sync
