// Every route of the core's UI API as its start-up registers them, in registration order, with
// the gate of each: the route-table test checks a core built from the tables against it, and
// the end-to-end sweep asks each always-registered row of the running core.
#pragma once

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "core/frontend/web/web.h"

namespace core::frontend::route_rows {

using core::frontend::web::kUUIDGroup;

struct Route {
  std::string method;
  std::string pattern;
  bool operator<(const Route& o) const { return std::tie(method, pattern) < std::tie(o.method, o.pattern); }
  bool operator==(const Route& o) const = default;
};

// Every route of the core, in registration order.
inline std::vector<Route> AllRoutes() {
  const std::string U(kUUIDGroup);
  return {
      // Devices.
      {"GET", "/"},
      {"GET", "/devices"},
      {"GET", "/pivra/items"},
      {"GET", "/v1/connectedDevices"},
      {"POST", "/device/([0-9]+)/hide"},
      {"POST", "/device/([0-9]+)/optimizeFor/([0-9]+)"},
      {"POST", "/device/([0-9]+)/clearFirstPlugin"},
      {"GET", "/device/([0-9]+)/configurations"},
      {"GET", "/device/([0-9]+)"},
      {"POST", "/device/command"},
      {"POST", "/device/writeCommand"},
      {"POST", "/device/writeCommandWithLightingPause"},
      {"POST", "/device/([0-9]+)/function/([a-zA-Z0-9_-]+)"},
      {"POST", "/device/([0-9]+)/function/([a-zA-Z0-9_-]+)/checkBootloader"},
      {"GET", "/device/([0-9]+)/readFromDevice/([a-zA-Z0-9_-]+)"},
      {"POST", "/device/([0-9]+)/updateCachedProperties"},
      {"GET", "/device/([0-9]+)/isSyncAndSynced"},
      {"POST", "/device/([0-9]+)/displayedCounterfeitMessage"},
      {"GET", "/device/([0-9]+)/globalDeviceSettings"},
      {"POST", "/device/([0-9]+)/globalDeviceSettings"},
      {"POST", "/device/([0-9]+)/globalDeviceSettings/liveDeploy"},
      {"DELETE", "/device/([0-9]+)/globalDeviceSettings/liveDeploy"},
      {"GET", "/allDevices"},
      {"POST", "/v2/subAppActions"},
      {"GET", "/v2/subAppActions/([0-9]+)/bindableActions"},
      {"GET", "/parametricEQ/deviceGameEQPreset"},
      {"POST", "/parametricEQ/([0-9]+)/deviceCustomEQPreset"},
      {"POST", "/parametricEQ/addOrEditCustomEQPreset"},
      {"POST", "/parametricEQ/([0-9]+)/saveAllCustomPEQ"},
      {"POST", "/parametricEQ/([0-9]+)/revertCustomPEQ"},
      {"POST", std::string("/parametricEQ/") + U + "/removeCustomEQPreset"},
      {"POST", "/parametricEQ/renameCustomEQPreset"},
      {"POST", "/device/([0-9]+)/deviceFunction/([a-zA-Z0-9_-]+)"},
      {"POST", "/device/([0-9]+)/disableAppDeploy"},
      {"POST", "/device/([0-9]+)/enableAppDeploy"},
      {"POST", "/v1/device/([a-zA-Z0-9_-]+)/flattenEQ"},
      {"GET", "/v1/device/([a-zA-Z0-9_-]+)/shouldFlattenEQ"},
      {"GET", "/multimediadevices"},
      {"GET", "/v1/mmDevicesMetadata"},
      {"GET", "/v1/wirelessDeviceConnectionStatus"},
      {"POST", "/v1/refreshWirelessDeviceConnectionStatus"},
      {"GET", "/avneradevices"},
      {"GET", "/oemInfo"},
      // Configurations.
      {"POST", "/configuration"},
      {"POST", "/configuration/noDeploy"},
      {"PUT", std::string("/configuration/") + U + "/save"},
      {"PUT", std::string("/configuration/") + U},
      {"POST", std::string("/configuration/") + U + "/deploy"},
      {"POST", std::string("/configuration/") + U + "/onboardSlot"},
      {"DELETE", std::string("/configuration/") + U},
      {"POST", "/device/([0-9]+)/readconfigurations"},
      {"GET", std::string("/configuration/") + U},
      {"POST", "/configuration/liveDeploy"},
      {"POST", "/configuration/validate"},
      {"POST", std::string("/configuration/") + U + "/syncFromDevice"},
      {"POST", "/configuration/createFromSyncDevice"},
      {"POST", std::string("/configuration/") + U + "/forceDeploy"},
      // Applications.
      {"GET", "/applications"},
      {"POST", "/application"},
      {"POST", "/application/deployConfigs"},
      {"POST", std::string("/application/") + U + "/associateConfiguration/" + U},
      {"POST", std::string("/application/") + U + "/dissociateConfiguration/" + U},
      {"POST", std::string("/application/") + U + "/associateSoftwareConfiguration/([a-zA-Z0-9]+)/" + U},
      {"POST", std::string("/application/") + U + "/dissociateSoftwareConfiguration/([a-zA-Z0-9]+)"},
      {"DELETE", std::string("/application/") + U},
      // Firmware and physical-device functions.
      {"PUT", "/device/([0-9]+)/firmware"},
      {"PUT", "/device/([0-9]+)/physicalDevice/([0-9]+)/firmware"},
      {"POST", "/device/([0-9]+)/physicalDevice/([0-9]+)/function/([a-zA-Z0-9_-]+)"},
      {"POST", "/device/([0-9]+)/physicalDevice/([0-9]+)/function/([a-zA-Z0-9_-]+)/checkBootloader"},
      // Settings pages, macros, stored commands, keyboard and installs.
      {"GET", "/featureSplashInfos"},
      {"POST", "/featureSplashInfo"},
      {"GET", "/appInfo"},
      {"GET", "/color_sequences"},
      {"GET", "/breathe_sequences"},
      {"GET", "/application_setting"},
      {"POST", "/application_setting"},
      {"GET", "/cloud_settings"},
      {"POST", "/cloud_settings"},
      {"GET", "/cloudSyncInfo"},
      {"GET", "/macros"},
      {"GET", "/macros/new"},
      {"POST", "/macros/clearNew"},
      {"POST", "/macro"},
      {"PUT", std::string("/macro/") + U},
      {"DELETE", std::string("/macro/") + U},
      {"POST", "/macro/validate"},
      {"GET", std::string("/macro/") + U},
      {"GET", std::string("/macro/") + U + "/configs"},
      {"GET", std::string("/macro/") + U + "/onBoardConfigs"},
      {"GET", "/kveCommands"},
      {"POST", "/kveCommand"},
      {"DELETE", std::string("/kveCommand/") + U},
      {"GET", std::string("/kveCommand/") + U},
      {"PUT", std::string("/kveCommand/") + U},
      {"POST", "/cloudSync"},
      {"POST", "/forceCloudSync"},
      {"GET", "/resetAndRegisterUrls"},
      {"GET", "/isHpHost"},
      {"GET", "/keyboardRegion"},
      {"POST", "/keyboardRegion/regionChanged"},
      {"GET", "/keyboardLayoutFallback/([0-9]+)"},
      {"POST", "/keyboardLayoutFallback/set"},
      {"POST", "/apps/search"},
      {"POST", "/backgroundInstall/([0-9]+)"},
      // Lighting, sub-applications, companion applications, library and profiles.
      {"GET", "/glimSync"},
      {"GET", "/glimSync/lightingTemplates"},
      {"POST", "/glimSync/enable"},
      {"POST", "/glimSync/disable"},
      {"POST", "/glimSync/updateBaseEffect"},
      {"POST", "/glimSync/updateTriggeredEffect"},
      {"POST", "/glimSync/updateIdleTimeAndEffect"},
      {"POST", "/glimSync/updateGlimSyncDevices"},
      {"POST", "/glimSync/leftHanded/enable"},
      {"POST", "/glimSync/leftHanded/disable"},
      {"POST", "/glimSync/inactiveMode/enable"},
      {"POST", "/glimSync/inactiveMode/disable"},
      {"POST", "/glimSync/updateTriggerModes"},
      {"GET", "/subApps"},
      {"POST", "/subApps/ready"},
      {"POST", "/subApps/register"},
      {"POST", "/glimSyncV2/buffers"},
      {"POST", "/glimSyncV2/requestRedeployAllDrevonConfigs"},
      {"POST", "/glimSyncV2/configChange/created"},
      {"POST", "/glimSyncV2/configChange/renamed"},
      {"POST", "/glimSyncV2/configChange/deleted"},
      {"GET", std::string("/drevonApp/") + U},
      {"POST", std::string("/drevonApp/") + U + "/start"},
      {"POST", std::string("/drevonApp/") + U + "/stop"},
      {"POST", std::string("/drevonApp/") + U + "/startUI"},
      {"GET", "/drevonApps/supported"},
      {"POST", "/mouseTracking/startMouseTracking"},
      {"POST", "/mouseTracking/stopMouseTracking/([0-9]+)"},
      {"GET", "/glim/currentConfig"},
      {"GET", "/glim/connectedDevices"},
      {"POST", std::string("/glim/loadouts/presets/") + U + "/create"},
      {"GET", "/libraryGames"},
      {"POST", "/libraryGames/add"},
      {"GET", "/loadouts/presets"},
      {"PUT", std::string("/loadouts/presets/") + U + "/createAndDeploy"},
      {"POST", std::string("/loadouts/presets/") + U + "/create"},
      {"POST", std::string("/v1/loadouts/configs/") + U + "/duplicate"},
      // The clip service (clip gate).
      {"GET", "/reelmark/games"},
      {"POST", "/reelmark/setCaptureEnabled"},
      {"GET", "/reelmark/autoclipNames"},
      {"GET", "/reelmark/getDisabledGameRecordingModes"},
      {"GET", "/reelmark/clips/currentSchemaVersion"},
      {"GET", "/reelmark/clips"},
      {"GET", "/reelmark/clips/session/([0-9A-Fa-f\\-]+)"},
      {"POST", "/reelmark/clips/save"},
      {"POST", "/reelmark/clips/export"},
      {"POST", "/reelmark/clips/delete"},
      {"POST", "/reelmark/clips/copyURL"},
      {"POST", "/reelmark/clips/cacheEffect"},
      {"POST", "/reelmark/clips/extractAudioTracks"},
      {"POST", "/reelmark/clips/screenshot"},
      {"POST", "/reelmark/clips/trim"},
      {"POST", "/reelmark/enable"},
      {"POST", "/reelmark/disable"},
      {"GET", "/reelmark/settings"},
      {"GET", "/reelmark/settings/defaults"},
      {"POST", "/reelmark/settings"},
      {"GET", "/reelmark/status"},
      {"GET", "/reelmark/promos/bucketContent/content"},
      {"POST", "/reelmark/settings/playClipSaveSound"},
      {"GET", "/reelmark/settings/getAvailableMonitors"},
      {"POST", "/reelmark/upload"},
      {"POST", "/reelmark/upload/clearLocalData"},
      {"POST", "/reelmark/cancelUpload"},
      {"GET", "/reelmark/storage"},
      {"GET", "/reelmark/memoryInfo"},
      {"POST", "/reelmark/analytics/track"},
      {"GET", "/reelmark/rsdkLongVersion"},
      {"POST", "/reelmark/desktopMode/start"},
      {"POST", "/reelmark/desktopMode/stop"},
      {"GET", "/reelmark/desktopMode/settings"},
      {"POST", "/reelmark/desktopMode/settings"},
      {"GET", "/reelmark/multimediadevices"},
      {"POST", "/reelmark/contentViewHistory/([a-zA-Z0-9_]+)"},
      {"GET", "/reelmark/contentViewHistory/([a-zA-Z0-9_]+)"},
      {"GET", "/reelmark/contentfulPreview"},
      {"POST", "/reelmark/createMontage"},
      // Admin (admin gate) and the device-adding test (test gate).
      {"POST", "/admin/device/([0-9]+)/connect"},
      {"POST", "/admin/device/([0-9]+)/disconnect"},
      {"POST", "/resetDatabase"},
      {"POST", "/admin/libraryGames/addAllFeaturedGames"},
      {"GET", "/admin/devices"},
      {"POST", "/admin/testAddingDevices"},
      // Virtual devices, image sync, system settings, analytics and Spotify.
      {"POST", "/admin/productId/([0-9a-fA-FxX]+)/virtualConnect"},
      {"POST", "/admin/productId/([0-9a-fA-FxX]+)/virtualDeviceEvents"},
      {"POST", "/imageSync/enable"},
      {"POST", "/imageSync/disable"},
      {"POST", "/imageSync/updateGif"},
      {"GET", "/imageSync"},
      {"POST", "/imageSync/previewGif"},
      {"POST", "/imageSync/stopPreviewGif"},
      {"POST", "/systemSettings/setMouse"},
      {"GET", "/systemSettings/mouse"},
      {"POST", "/systemSettings/setDefaultMouseSettings"},
      {"POST", "/analytics/track"},
      {"POST", "/spotify_auth_status"},
      {"GET", "/spotify_auth_status"},
      {"DELETE", "/spotify_auth_status"},
      // The hub's internal game-event routes.
      {"POST", "/vyrelInternal/game_event/v1"},
      {"POST", "/vyrelInternal/game_event_raw_data/v1"},
      {"POST", "/vyrelInternal/multiple_game_events/v1"},
      {"POST", "/vyrelInternal/stop_game/v1"},
      {"POST", "/vyrelInternal/load_parenth_handlers/v1"},
      {"POST", "/vyrelInternal/autoclip/v1"},
      {"POST", "/vyrelInternal/bind_game_event/v1"},
      {"POST", "/vyrelInternal/remove_bindings/v1"},
      {"GET", "/vyrelInternal/oled_active_for_device/v1/([0-9]+)"},
      {"POST", "/vyrelInternal/set_game_enabled_flag/v1"},
      {"GET", "/vyrelInternal/vyrel_devices_without_handlers/v1"},
      {"POST", "/vyrelInternal/rebind_multiple_events/v1"},
      // Library scan, profile configuration and device settings.
      {"POST", "/publicApiInternal/scan_and_add_featured_games/v1"},
      {"GET", "/v2/device/config/loadout"},
      {"POST", "/v1/device/settings"},
  };
}

// The routes behind a gate: the clip service's, the admin routes and the device-adding test.
inline bool Gated(const Route& r) {
  static const std::vector<std::string> kAdmin = {"/admin/device/([0-9]+)/connect", "/admin/device/([0-9]+)/disconnect",
                                                  "/resetDatabase", "/admin/libraryGames/addAllFeaturedGames",
                                                  "/admin/devices", "/admin/testAddingDevices"};
  if (r.pattern.starts_with("/reelmark/")) return true;
  return std::find(kAdmin.begin(), kAdmin.end(), r.pattern) != kAdmin.end();
}

// A path the route's pattern takes: a sample identifier for the identifier group and digits
// (which every other group of the table takes) for each other group.
inline std::string SamplePath(const std::string& pattern) {
  std::string out = pattern;
  for (size_t at; (at = out.find(kUUIDGroup)) != std::string::npos;) {
    out.replace(at, kUUIDGroup.size(), "0a1b2c3d-0000-4000-8000-00000000abcd");
  }
  for (size_t open; (open = out.find('(')) != std::string::npos;) {
    const size_t close = out.find(')', open);
    if (close == std::string::npos) break;
    out.replace(open, close - open + 1, "12345");
  }
  return out;
}

}  // namespace core::frontend::route_rows
