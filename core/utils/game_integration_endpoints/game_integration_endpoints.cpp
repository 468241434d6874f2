// The game-state integration files: their two layouts, the install-folder look-up through the
// hub's Steam scanner, and writing and removing the files.
#include "core/utils/game_integration_endpoints/game_integration_endpoints.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <initializer_list>
#include <utility>
#include <system_error>
#include <vector>

#include "core/utils/core_module_ipc/application_scanning.h"
#include "lib/base/atomic_file.h"
#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "shared/panicprotection/panicprotection.h"
#include "shared/steam_config_parsing/steam_config_parsing.h"

namespace core::utils::game_integration_endpoints {

namespace {

namespace bp = base::path;

// The games echo these back with every post; nothing compares them, so they are no secret.
constexpr std::string_view kAuthKey1 = "Kv7mQ2rT9xLp4WzN8cYb";
constexpr std::string_view kAuthKey2 = "Hd3sF6jU1eRg5VtM0kAq";

constexpr mode_t kEndpointFileMode = 0644;

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// One "key" "value" line; CR LF as the games' own files end their lines.
std::string Entry(std::string_view indent, std::string_view key, std::string_view separator, std::string_view value) {
  return std::string(indent) + Quoted(key) + std::string(separator) + Quoted(value) + "\r\n";
}

std::string Line(std::string_view indent, std::string_view text) { return std::string(indent) + std::string(text) + "\r\n"; }

bool Exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// Removes a file (a link itself, not its target); a file that is not there is no failure.
base::Status RemoveEndpointFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return base::Fail(base::PathError("remove", path, errno));
  return {};
}

base::Status WriteEndpointFile(const std::string& path, const std::string& content) {
  return base::WriteFileAtomic(path, content, kEndpointFileMode);
}

std::string CsGoFile(const std::string& installDir) { return bp::Join(installDir, "csgo/cfg", kEndpointFileName); }
std::string Cs2File(const std::string& installDir) {
  return bp::Join(installDir, "game/csgo/cfg", kEndpointFileName);
}

}  // namespace

namespace {

// What sets the two files apart: blanks in the CS file, tabs in the Dota file.
struct EndpointLayout {
  std::string_view title, route;
  std::string_view indent, blockIndent;   // of entries, and of the entries inside the two blocks
  std::string_view separator, bufferSeparator;
  std::string_view heartbeat;
  std::vector<std::pair<std::string_view, std::string>> data;  // each "data" key and its separator
};

std::string Render(const EndpointLayout& l, std::string_view address) {
  std::string out = Line("", Quoted(l.title)) + Line("", "{");
  out += Entry(l.indent, "uri", l.separator, "http://" + std::string(address) + "/" + std::string(l.route));
  out += Entry(l.indent, "timeout", l.separator, "5.0");
  out += Entry(l.indent, "buffer", l.bufferSeparator, "0.1");
  out += Entry(l.indent, "throttle", l.separator, "0.1");
  out += Entry(l.indent, "heartbeat", l.separator, l.heartbeat);
  out += Line(l.indent, Quoted("auth")) + Line(l.indent, "{");
  out += Entry(l.blockIndent, "key1", l.separator, kAuthKey1);
  out += Entry(l.blockIndent, "key2", l.separator, kAuthKey2);
  out += Line(l.indent, "}");
  out += Line(l.indent, Quoted("data")) + Line(l.indent, "{");
  for (const auto& [key, separator] : l.data) out += Entry(l.blockIndent, key, separator, "1");
  out += Line(l.indent, "}");
  out += Line("", "}");
  return out;
}

}  // namespace

std::string CsGoEndpointConfig(std::string_view address) {
  EndpointLayout l{"Kelvara Drevon v 1.0", "csgo_game_event", " ", "   ", " ", "  ", "0.1", {}};
  // Each quoted key is filled with blanks to a field of 22 characters.
  for (std::string_view key :
       {"provider", "map", "round", "player_id", "player_state", "player_weapons", "player_match_stats"}) {
    l.data.emplace_back(key, std::string(22 - (key.size() + 2), ' '));
  }
  return Render(l, address);
}

std::string Dota2EndpointConfig(std::string_view address) {
  return Render({"KVE3 Vyrel Integration Configuration",
                 "dota2_game_event",
                 "\t",
                 "\t\t",
                 "\t",
                 "\t",
                 "10.0",
                 {{"provider", "\t\t\t"},
                  {"map", "\t\t\t\t"},
                  {"player", "\t\t\t"},
                  {"hero", "\t\t\t\t"},
                  {"abilities", "\t\t"},
                  {"items", "\t\t\t"}}},
                address);
}

std::pair<bool, std::string> gameIntegrationEndpoints::getSteamGameInstallDir(uint32_t appId) {
  auto scanners = hub_->SendGetApplicationScannerInfo();
  if (!scanners) {
    base::LogError("There was an error trying to get application scanner info from Tova: %s", scanners.error());
    return {false, ""};
  }
  const application_scanning::ApplicationScannerInfo* steam = nullptr;
  for (const auto& s : *scanners) {
    if (s.ScannerName == "Steam" && s.Installed) {
      steam = &s;
      break;
    }
  }
  if (steam == nullptr || !steam->ApplicationInstallPaths) return {false, ""};
  for (const std::string& folder : *steam->ApplicationInstallPaths) {
    const std::string manifest = bp::Join(folder, base::Sprintf("appmanifest_%d.acf", appId));
    if (!Exists(manifest)) continue;
    auto tree = steam_config_parsing::NewAppMetadataValueMapFromFileSystem(manifest);
    if (!tree) {
      base::LogDebug("Error reading installdir in manifest %s", manifest);
      continue;
    }
    auto installDir = steam_config_parsing::Value(*tree, {"AppState", "installdir"});
    if (!installDir) {
      base::LogDebug("Error reading installdir in manifest %s\n", manifest);
      continue;
    }
    auto dir = bp::JoinWithin(bp::Join(folder, "common"), *installDir);
    if (!dir) {
      base::LogDebug("Error reading installdir in manifest %s", manifest);
      continue;
    }
    return {true, *dir};
  }
  return {false, ""};
}

void gameIntegrationEndpoints::setupEndpoints() {
  cleanupCsGoEndpoint();
  cleanupDota2Endpoint();
  cleanupDota2TestEndpoint();
  (void)setupCsGoEndpoint();
  if (auto st = setupDota2Endpoint(); !st) base::LogError("Error creating DOTA2 game integration endpoint: %#v", st.error());
  if (auto st = setupDota2TestEndpoint(); !st) {
    base::LogError("Error creating DOTA2 Test client game integration endpoint: %#v", st.error());
  }
}

void gameIntegrationEndpoints::CleanupEndpoints() {
  base::LogDebug("Cleaning up game integration endpoints");
  panicprotection::CallWithPanicProtection(
      [this] {
        cleanupCsGoEndpoint();
        cleanupDota2Endpoint();
        cleanupDota2TestEndpoint();
      },
      "game endpoint cleanup", false);
}

base::Status gameIntegrationEndpoints::setupCsGoEndpoint() {
  auto [found, installDir] = getSteamGameInstallDir(kCsGoAppId);
  if (!found) return {};
  const std::string content = CsGoEndpointConfig(vyrelServerAddress_());
  if (Exists(bp::Join(installDir, "csgo/cfg"))) {
    if (auto st = WriteEndpointFile(CsGoFile(installDir), content); !st) {
      base::LogError("Error creating CS:GO game integration endpoint: %s", st.error());
    }
  }
  if (Exists(bp::Join(installDir, "game/csgo/cfg"))) {
    if (auto st = WriteEndpointFile(Cs2File(installDir), content); !st) {
      base::LogError("Error creating CS2 game integration endpoint: %s", st.error());
    }
  }
  return {};
}

base::Result<std::pair<bool, std::string>> gameIntegrationEndpoints::dotaEndpointFile(uint32_t appId) {
  auto [found, installDir] = getSteamGameInstallDir(appId);
  if (!found) return std::pair<bool, std::string>{false, ""};
  const std::string folder = bp::Join(installDir, "game/dota/cfg/gamestate_integration");
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // 0777 before the umask
  if (ec) return base::Fail(base::PathError("mkdir", folder, ec.value()));
  return std::pair<bool, std::string>{true, bp::Join(folder, kEndpointFileName)};
}

base::Status gameIntegrationEndpoints::setupDotaEndpoint(uint32_t appId) {
  auto file = dotaEndpointFile(appId);
  if (!file) return base::Fail(file.error());
  if (!file->first || Exists(file->second)) return {};
  return WriteEndpointFile(file->second, Dota2EndpointConfig(vyrelServerAddress_()));
}

void gameIntegrationEndpoints::cleanupDotaEndpoint(uint32_t appId) {
  auto file = dotaEndpointFile(appId);
  if (!file || !file->first) return;
  (void)RemoveEndpointFile(file->second);
}

base::Status gameIntegrationEndpoints::setupDota2Endpoint() { return setupDotaEndpoint(kDota2AppId); }
base::Status gameIntegrationEndpoints::setupDota2TestEndpoint() { return setupDotaEndpoint(kDota2TestAppId); }
void gameIntegrationEndpoints::cleanupDota2Endpoint() { cleanupDotaEndpoint(kDota2AppId); }
void gameIntegrationEndpoints::cleanupDota2TestEndpoint() { cleanupDotaEndpoint(kDota2TestAppId); }

void gameIntegrationEndpoints::cleanupCsGoEndpoint() {
  auto [found, installDir] = getSteamGameInstallDir(kCsGoAppId);
  if (!found) return;
  if (auto st = RemoveEndpointFile(CsGoFile(installDir)); !st) {
    base::LogError("Error cleaning up CS:GO gamestate integration file: %s", st.error());
  }
  if (auto st = RemoveEndpointFile(Cs2File(installDir)); !st) {
    base::LogError("Error cleaning up CS2 gamestate integration file: %s", st.error());
  }
}

}  // namespace core::utils::game_integration_endpoints
