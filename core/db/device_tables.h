// The core's small device tables: companion applications the core can launch
// (`launchable_drevon_apps`), feature splashes, the base records of game-integration devices,
// featured games, each device's global settings and the wireless-audio boot pairs. The device
// filter predicates are in device_filters.h.
//
// Lists come in the order the database gives the rows. Every function may be called from any
// task; each statement holds the database's connection for its own run only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/domains/device_tables.h"
#include "lib/base/error.h"
#include "shared/types/vyrel_types/types.h"

namespace core::db {

using vyrel_types::LaunchableDrevonAppMetadata;
using vyrel_types::VyrelDeviceWithoutHandlers;

// Companion applications. The parameter lists are stored joined with ","; an empty text is an
// empty list. `Supported` and `Path` are this platform's columns; the path is returned as
// stored (the launcher confines it to its folder).
base::Status SetDrevonAppLaunch(std::string_view id, bool launched);
base::Result<std::vector<LaunchableDrevonAppMetadata>> GetAllLaunchableDrevonApps();
// ErrNoRows for an unknown id.
base::Result<LaunchableDrevonAppMetadata> GetLaunchableDrevonAppById(std::string_view id);
base::Result<std::map<std::string, bool>> GetDrevonAppsSupportedMap();
// Logs a failed read ("Error loading launchable app metadata: %s"); a later row of one id wins.
base::Result<std::map<std::string, LaunchableDrevonAppMetadata>> GetAllLaunchableDrevonAppMetadatasAsMap();

// Updates a feature's row only: a feature without a row stays unstored, and that is no error.
base::Status UpdateFeatureSplashInfo(std::string_view feature, int64_t shown, std::string_view version);
base::Result<std::vector<domains::FeatureSplashInfo>> GetFeatureSplashInfos();

// The device records whose connected product id is in the list, with Id, ProductId (the
// connected product id), Name, FullName and DeviceType filled; the game-integration device
// model fills the rest. An empty list matches nothing.
base::Result<std::vector<VyrelDeviceWithoutHandlers>> GetBaseGameIntegrationDeviceInfoByConnectedProductIds(
    const std::vector<int64_t>& productIds);

base::Result<std::vector<domains::FeaturedGameInfo>> GetAllGameLibraryFeaturedGames();
// Whether a scanned game's unique identifier, "<scanner number>_<id in that store>" (1 Steam,
// 2 Origin, 3 GOG Galaxy, 4 Blizzard, 5 Twitch, 6 Windows game explorer, 7 Riot, 8 Uplay,
// 9 Epic), names the featured game. A store id the game lacks (empty) never matches.
bool DoesGameMatchAFeaturedScannerGame(std::string_view uniqueId, const domains::FeaturedGameInfo& game);

// A device's global settings document and its schema version.
struct GlobalDeviceSettings {
  std::string Settings;
  uint64_t Schema = 0;
};
// No row for the device is the empty text, schema 0 and no error.
base::Result<GlobalDeviceSettings> GetGlobalDeviceSettingsForDevice(int64_t deviceId);
// Replaces the device's row whole.
base::Status UpdateGlobalDeviceSettingsAndSchemaForDevice(int64_t deviceId, std::string_view settings, uint64_t schema);
// Changes the settings only: an existing row keeps its schema, a new row gets schema 0.
base::Status UpdateGlobalDeviceSettingsForDevice(int64_t deviceId, std::string_view settings);

// The boot pairs whose transmitter and receiver both have a device record.
base::Result<std::vector<domains::AvneraDevice>> GetAvneraDeviceInfo();

}  // namespace core::db
