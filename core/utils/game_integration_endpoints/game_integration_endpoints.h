// The game-state integration files of CS:GO, CS2 and Dota 2 (with its test client): a
// "gamestate_integration_kelvara.cfg" in each installed game's configuration folder names the
// hub's public game-event address, so that the games post their state there. Start-up removes
// and rewrites them, a game coming to the foreground rewrites its own, shutdown removes them.
//
// The games' install folders come from the hub's first installed scanner named "Steam": each of
// its application install folders F that holds "appmanifest_<id>.acf" gives the manifest's
// "AppState"/"installdir", confined below F/"common" (the manifest is any local program's to
// write, so a value that climbs out of that folder is refused like an unreadable manifest).
//
// Files are written whole to a temporary file beside them and renamed into place (mode 0644,
// they hold no secret), so a game never reads half a file; a symbolic link in a file's place is
// replaced, and removal removes a link, never what it points to.
//
// Every operation asks the hub afresh and keeps no state of its own, so the start-up task and the
// foreground-application task may call them at the same time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/error.h"

namespace core::utils::core_module_ipc {
class service;
}

namespace core::utils::game_integration_endpoints {

inline constexpr uint32_t kCsGoAppId = 730;        // CS:GO and CS2
inline constexpr uint32_t kDota2AppId = 570;
inline constexpr uint32_t kDota2TestAppId = 205790;  // the Dota 2 test client
inline constexpr std::string_view kEndpointFileName = "gamestate_integration_kelvara.cfg";

// What the foreground-application detection rewrites when one of the games comes to the front.
class GameStateEndpoints {
 public:
  virtual ~GameStateEndpoints() = default;
  // Rewrites the CS:GO and CS2 files of an installed app 730; failures are logged, never returned.
  virtual base::Status setupCsGoEndpoint() = 0;
  // Writes the Dota 2 file when it is missing; an existing one is left as it is.
  virtual base::Status setupDota2Endpoint() = 0;
};

// The file bodies naming `address` (host and port, no scheme): the games' key-value text, CR LF.
std::string CsGoEndpointConfig(std::string_view address);
std::string Dota2EndpointConfig(std::string_view address);

class gameIntegrationEndpoints final : public GameStateEndpoints {
 public:
  // `hub` answers the scanner list; `vyrelServerAddress` gives the hub's public game-event
  // address (host:port) at the time of each write.
  gameIntegrationEndpoints(std::shared_ptr<core_module_ipc::service> hub, std::function<std::string()> vyrelServerAddress)
      : hub_(std::move(hub)), vyrelServerAddress_(std::move(vyrelServerAddress)) {}

  // Start-up: removes all three games' files, then writes them afresh (errors logged).
  void setupEndpoints();
  // Shutdown: removes the files, under panic protection.
  void CleanupEndpoints();

  base::Status setupCsGoEndpoint() override;
  base::Status setupDota2Endpoint() override;
  base::Status setupDota2TestEndpoint();
  void cleanupCsGoEndpoint();
  void cleanupDota2Endpoint();
  void cleanupDota2TestEndpoint();

  // (found, the app's install folder) from the hub's Steam scanner and the app's manifest.
  std::pair<bool, std::string> getSteamGameInstallDir(uint32_t appId);

 private:
  // The Dota file of `appId` (its "gamestate_integration" folder made when missing); found is
  // false when the app is not installed.
  base::Result<std::pair<bool, std::string>> dotaEndpointFile(uint32_t appId);
  base::Status setupDotaEndpoint(uint32_t appId);
  void cleanupDotaEndpoint(uint32_t appId);

  std::shared_ptr<core_module_ipc::service> hub_;
  std::function<std::string()> vyrelServerAddress_;
};

}  // namespace core::utils::game_integration_endpoints
