// The clip service's usage events: Track, which posts one event to the hub's "analytics/track"
// through the clip service's hub API instance, and the builders that turn clip, game and session
// records into an event name, a user id (always empty here) and a property map. Builders have
// no state and send nothing; Track may be called from any task.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "core/models/reelmark/reelmark_sentry/os_info.h"
#include "core/reelmark_domains/reelmark_domains.h"
#include "lib/base/error.h"
#include "platform/screen/screen.h"

namespace core::models::reelmark::reelmark_analytics {

namespace rd = ::core::reelmark_domains;
using Properties = std::map<std::string, nlohmann::json>;
using OSInfoStruct = reelmark_sentry::OSInfoStruct;

// What a builder gives and Track takes unchanged.
struct TrackEvent {
  std::string event;
  std::string userId;
  Properties properties;
};

// Adds `app` = "reelmark" and posts {event, user_id, properties}; before the clip hub instance
// exists: "reelmark analytics not initialized", nothing sent. The hub's error is returned.
base::Status Track(const std::string& event, const std::string& userId, Properties properties);
inline base::Status Track(const TrackEvent& e) { return Track(e.event, e.userId, e.properties); }

// The scanner key, ":", and the unique identifier without a leading "<type>_" (1 and "1_Portal":
// "steam:Portal"). An unknown scanner type has the empty key.
std::string getGameID(rd::ScannerType scanner, const std::string& uniqueId);
// The twelve system properties (os_arch ... gpu_ram), only when `queryError` is a success.
Properties addOsInfoProperties(const base::Status& queryError, Properties properties, const OSInfoStruct& info);
// The last element of a path ("" for an empty one).
std::string LastPathElement(const std::string& path);

// `tovaVersion` is the hub's version from the clip settings (left out when empty).
TrackEvent ClipCaptured(const rd::ReelmarkClip& clip, const base::Status& osError, const OSInfoStruct& os,
                        const std::string& tovaVersion);
TrackEvent OverlayViewed(const std::string& overlayName, const rd::ReelmarkGame& game);
TrackEvent ClipEdited(const rd::ReelmarkClip& before, const rd::ReelmarkClip& after, const std::string& effectId);
TrackEvent ClipDeleted(const rd::ReelmarkClip& clip, const std::string& reason, const std::string& source);
TrackEvent GameAdded(const rd::CondensedLibraryGame& entry);
TrackEvent GameRemoved(const rd::ReelmarkGame& game);
// The primary screen's size now from `display` (0 and 0 when it cannot be read).
TrackEvent GameStarted(const rd::GameSession& session, const std::string& recorderVersion, const base::Status& osError,
                       const OSInfoStruct& os, const ::platform::screen::Display& display);
TrackEvent GameStopped(const rd::GameSession& session, const std::string& recorderVersion);

}  // namespace core::models::reelmark::reelmark_analytics
