// The main API's route list as the desktop client and the service processes know it, for the
// tests that hold the hub to it: every row in registration order with its method and path
// template, a path each template matches, and whether a request path matches a template.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tova::publicapi::testing {

// The main API's rows in registration order: method and path template.
struct Row {
  std::string method, pattern;
};
inline const std::vector<Row>& Table() {
  static const std::vector<Row> rows = {
    {"GET", "/healthCheck"},
    {"POST", "/drevon/device/connected"},
    {"POST", "/drevon/device/disconnected"},
    {"POST", "/drevon/device/preConnect"},
    {"POST", "/drevon/device/preConnectionsComplete"},
    {"POST", "/update/check"},
    {"POST", "/update/install"},
    {"POST", "/login"},
    {"POST", "/login/skip"},
    {"GET", "/logout"},
    {"GET", "/user"},
    {"POST", "/user"},
    {"PATCH", "/user"},
    {"POST", "/user/reload"},
    {"GET", "/user/token"},
    {"GET", "/user/token/refresh"},
    {"GET", "/user/linkedAccounts"},
    {"POST", "/user/linkedAccount/unauthenticate"},
    {"POST", "/user/linkedAccount/authenticate"},
    {"POST", "/user/linkedAccount/upload"},
    {"GET", "/user/avatars"},
    {"GET", "/promos"},
    {"POST", "/promos/code"},
    {"POST", "/analytics/track"},
    {"GET", "/settings"},
    {"POST", "/settings"},
    {"POST", "/settings/dateTime"},
    {"GET", "/locale"},
    {"GET", "/supported_locales"},
    {"GET", "/subApps"},
    {"POST", "/subApps"},
    {"POST", "/subApps/status"},
    {"POST", "/subApps/ready"},
    {"POST", "/subApps/register"},
    {"POST", "/subApps/{id}/unlockFeature"},
    {"GET", "/home/bucketContent/layout"},
    {"GET", "/home/bucketContent/content"},
    {"GET", "/giveaways/bucketContent/layout"},
    {"GET", "/giveaways/bucketContent/content"},
    {"GET", "/drevon/bucketContent/layout"},
    {"GET", "/drevon/bucketContent/content"},
    {"GET", "/whatsnew/bucketContent/content"},
    {"GET", "/eventing"},
    {"GET", "/sock"},
    {"POST", "/startMacroRecording"},
    {"POST", "/stopMacroRecording"},
    {"POST", "/universalTriggers/clear"},
    {"POST", "/universalTriggers/add"},
    {"POST", "/universalTriggers/remove"},
    {"POST", "/keyloom/eventState"},
    {"GET", "/keyboardShortcuts"},
    {"POST", "/keyboardShortcuts"},
    {"POST", "/admin/macroEvents"},
    {"POST", "/startClient"},
    {"POST", "/shutdownClient"},
    {"GET", "/clientThreadId"},
    {"GET", "/testFlags"},
    {"POST", "/shutdown"},
    {"POST", "/scanForApplications"},
    {"GET", "/scannedGames"},
    {"PUT", "/scannedGames/{id}/tags"},
    {"DELETE", "/scannedGames/{id}"},
    {"PUT", "/addGame"},
    {"GET", "/applicationScannerInfo"},
    {"POST", "/taskbar/setMenu"},
    {"POST", "/taskbar/clearMenu"},
    {"POST", "/notification"},
    {"POST", "/taskbar/icon"},
    {"GET", "/abTests"},
    {"POST", "/windowInformation"},
    {"POST", "/overlays"},
    {"GET", "/overlays"},
    {"GET", "/overlays/{productName}"},
    {"PUT", "/overlays/{productName}"},
    {"PUT", "/overlays/{productName}/{overlayName}"},
    {"POST", "/overlays/{productName}/{overlayName}/show"},
    {"POST", "/overlays/{productName}/{overlayName}/showFeedback"},
    {"POST", "/cvVyrel/start"},
    {"POST", "/cvVyrel/stop"},
    {"GET", "/contentViewHistory/{id}"},
    {"POST", "/contentViewHistory/{id}"},
    {"GET", "/contentViewHistory"},
    {"POST", "/contentViewHistory"},
    {"GET", "/applicationMetadata"},
    {"POST", "/deepLink/generate"},
    {"GET", "/loadouts/runningGame"},
    {"POST", "/loadouts/withGame"},
    {"POST", "/loadouts/addCustom"},
    {"POST", "/loadouts/withGame/deploy"},
    {"GET", "/loadouts/shortcuts"},
    {"DELETE", "/loadouts/shortcuts/{shortcutIndex}"},
    {"PUT", "/loadouts/shortcuts/{shortcutIndex}/{loadout}"},
    {"GET", "/loadouts/{loadout}"},
    {"DELETE", "/loadouts/{loadout}"},
    {"PUT", "/loadouts/{loadout}"},
    {"PUT", "/loadouts/{loadout}/configs"},
    {"PUT", "/loadouts/{loadout}/bindings"},
    {"POST", "/loadouts/profiles/enable"},
    {"POST", "/loadouts/profiles/disable"},
    {"GET", "/v1/loadouts"},
    {"GET", "/v1/loadouts/active"},
    {"POST", "/v1/loadouts/defaultConfig/add"},
    {"POST", "/v1/loadouts/defaultConfig/addOrUpdate"},
    {"DELETE", "/v1/loadouts/defaultConfig/{configType}/{configMetadata}"},
    {"DELETE", "/v1/loadouts/defaultConfig/{configType}"},
    {"POST", "/v1/loadouts/deleteConfig"},
    {"PUT", "/v1/loadouts/presets"},
    {"GET", "/v1/loadouts/presets"},
    {"GET", "/v1/loadouts/status"},
    {"POST", "/v1/loadouts/{loadout}/deploy"},
    {"GET", "/v1/loadouts/devicesFamily"},
    {"POST", "/v1/loadouts/cacheDevices"},
    {"GET", "/v1/loadouts/eligibleDevices"},
    {"GET", "/known_games"},
    {"POST", "/game_metadata"},
    {"GET", "/game_metadata/{id}"},
    {"POST", "/bind_game_event"},
    {"POST", "/register_game_event"},
    {"GET", "/get_all_game_event_pairs"},
    {"GET", "/vyrel_games_with_launchable_apps"},
    {"GET", "/game_integration_games"},
    {"GET", "/game_integration/oled_active_for_device/{id}"},
    {"POST", "/game_integration_toggle"},
    {"GET", "/game_integration_devices"},
    {"POST", "/set_user_handlers"},
    {"GET", "/reelmark/timelineEvents/{id}"},
    {"POST", "/reelmark/timelineEvents"},
    {"GET", "/reelmark/autoclipRules/{id}"},
    {"POST", "/reelmark/autoclipRules"},
    {"POST", "/reelmark/requestRulesUpdate"},
    {"GET", "/autoclipRules/{id}"},
    {"POST", "/reelmark/autoclipSettings"},
    {"GET", "/reelmark/autoclipSettings"},
    {"POST", "/reelmark/autoclipSettings/options"},
    {"GET", "/reelmark/autoclipSettings/options/{id}"},
    {"GET", "/v1/appKeyStore"},
    {"PUT", "/v1/appKeyStore"},
    {"DELETE", "/v1/appKeyStore"},
    {"GET", "/startup/allowed"},
    {"GET", "/v1/alerts/{id}"},
    {"PUT", "/v1/alerts/{id}"},
  };
  return rows;
}

// A path that the template matches: every variable is one plain segment.
inline std::string PathOf(const std::string& pattern) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '{') {
      out += pattern[i];
      continue;
    }
    size_t end = pattern.find('}', i);
    std::string name = pattern.substr(i + 1, end - i - 1);
    out += name == "shortcutIndex" ? "2" : "v" + name;
    i = end;
  }
  return out;
}

// Whether `path` (without its query) is one the template names: literal segments equal, each
// variable one whole non-empty segment.
inline bool Matches(std::string_view pattern, std::string_view path) {
  auto next = [](std::string_view& s) {
    s.remove_prefix(1);  // the slash
    size_t end = s.find('/');
    std::string_view seg = s.substr(0, end);
    s = end == std::string_view::npos ? std::string_view() : s.substr(end);
    return seg;
  };
  if (pattern.empty() || path.empty() || path.front() != '/') return false;
  while (!pattern.empty() && !path.empty()) {
    std::string_view want = next(pattern), got = next(path);
    if (!want.empty() && want.front() == '{') {
      if (got.empty()) return false;
    } else if (want != got) {
      return false;
    }
  }
  return pattern.empty() && path.empty();
}

inline bool operator==(const Row& a, const Row& b) { return a.method == b.method && a.pattern == b.pattern; }
inline void PrintTo(const Row& r, std::ostream* os) { *os << r.method << " " << r.pattern; }

}  // namespace tova::publicapi::testing
