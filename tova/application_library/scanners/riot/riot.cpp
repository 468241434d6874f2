// The Riot Games scanner.
#include "tova/application_library/scanners/riot/riot.h"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstdlib>

#include "lib/base/file.h"
#include "lib/base/path.h"
#include "lib/base/strings.h"
#include "shared/steam_config_parsing/steam_config_parsing.h"

namespace tova::application_library::scanners {

namespace {

// Finds games by walking a fixed product table and reading one YAML settings file for each row.
// RiotGamesInFolder drives the walk, and getRiotGamePath turns a product id into an install
// folder, with an empty string meaning there is nothing to report. riotScanner puts this behind
// the scanner contract, but its GetScannerInfo reports not installed, so GamesFromScanner returns
// before it touches the file system.
struct riotGame {
  const char* displayName;
  const char* productId;
  const char* relativeExecutable;  // empty in every row
};

constexpr riotGame kRiotGames[] = {
    {"League of Legends", "league_of_legends", ""},
    {"Legends of Runeterra", "bacon", ""},
    {"VALORANT", "valorant", ""},
};

// The match is on the end of the error's text, so it relies on file errors closing with ": " and
// the system's message for ENOENT. Text added after that message would turn a missing file into a
// real failure.
bool IsNotExistRiot(const base::Error& err) {
  return base::strings::HasSuffix(err.Text(), ": " + base::ErrnoText(ENOENT));
}

class riotScanner final : public GameLibraryScannerI {
 public:
  riotScanner(ioutils::IUtils* fs, std::string programDataFolder)
      : fs_(fs), programDataFolder_(std::move(programDataFolder)) {}

  void AddToFeaturedGameMapIfMatching(FeaturedGameMap& games, const FeaturedGameInfo& game) const override {
    // A later game with the same Riot id replaces the earlier one; a game without an id would
    // otherwise be filed under an empty key.
    if (!game.RiotAppId.empty()) games.insert_or_assign(ScannerAppIdPair{ScannerID(), game.RiotAppId}, game);
  }

  base::Result<std::vector<SimpleScannerGame>> GamesFromScanner() const override {
    const ScannerInfo info = GetScannerInfo();
    if (!info.installed) return std::vector<SimpleScannerGame>{};
    auto [games, st] = RiotGamesInFolder(*fs_, info.installPath);
    // Games found before the error are dropped here, although RiotGamesInFolder returns them.
    if (!st) return base::Fail(st.error());
    return games;
  }

  // The default record means not installed, with an empty path and no list of application folders.
  ScannerInfo GetScannerInfo() const override { return {}; }
  bool IsScannerSupported() const override { return false; }
  ScannerType ScannerID() const override { return ::application_scanning::kRiot; }
  std::string ScannerName() const override { return "Riot Games"; }

 private:
  ioutils::IUtils* const fs_;
  const std::string programDataFolder_;
};

}  // namespace

base::Result<std::string> getRiotGamePath(ioutils::IUtils& fs, const std::string& productId,
                                          const std::string& riotFolder) {
  // Used for both the folder and the file: "valorant" gives
  // Metadata/valorant.live/valorant.live.product_settings.yaml.
  const std::string live = productId + ".live";
  const std::string file = base::path::Join(riotFolder, "Metadata", live, live + ".product_settings.yaml");
  // Bounded as every store file the scanners read.
  auto text = fs.ReadFileAtMost(file, steam_config_parsing::kMaxFileBytes);
  if (!text) {
    if (IsNotExistRiot(text.error())) return std::string();
    return base::Fail(text.error());
  }
  // Both the parse and the conversion to a string throw types derived from YAML::Exception, for
  // instance when the value is a list. Catching them here keeps exceptions from reaching callers,
  // which expect a Result.
  try {
    YAML::Node root = YAML::Load(*text);
    if (!root.IsMap()) {
      // An empty file, or a document that is not a mapping, does not decode into the settings.
      return base::Fail(root.IsNull() ? "EOF" : "yaml: cannot unmarshal the document into the product settings");
    }
    YAML::Node path = root["product_install_full_path"];
    if (!path) return std::string();
    return path.as<std::string>();
  } catch (const YAML::Exception& e) {
    return base::Fail(std::string("yaml: ") + e.what());
  }
}

std::pair<std::vector<SimpleScannerGame>, base::Status> RiotGamesInFolder(ioutils::IUtils& fs,
                                                                          const std::string& riotFolder) {
  std::vector<SimpleScannerGame> games;
  for (const riotGame& row : kRiotGames) {
    auto folder = getRiotGamePath(fs, row.productId, riotFolder);
    // Moving the list out keeps the rows already found next to the error; later rows are not
    // tried.
    if (!folder) return {std::move(games), base::Fail(folder.error())};
    // Covers a missing settings file as well as one without an install path.
    if (folder->empty()) continue;
    const std::string productId = row.productId;
    // League of Legends is reported under its display name as app id, the others under their
    // product id, so "bacon" is the app id of Legends of Runeterra. Joining the empty relative
    // executable leaves the install folder itself as ExecutablePath.
    games.push_back(SimpleScannerGame{
        .AppID = productId == "league_of_legends" ? std::string("League of Legends") : productId,
        .Name = row.displayName,
        .Directory = *folder,
        .ExecutablePath = base::path::Join(*folder, row.relativeExecutable),
        .Scanner = ::application_scanning::kRiot});
  }
  return {std::move(games), base::Status{}};
}

base::Result<std::shared_ptr<GameLibraryScannerI>> NewRiotScanner(ioutils::IUtils* fs, std::string programDataFolder) {
  if (fs == nullptr) return base::Fail("fs can't be nil when creating riotscanner");
  return std::shared_ptr<GameLibraryScannerI>(std::make_shared<riotScanner>(fs, std::move(programDataFolder)));
}

base::Result<std::shared_ptr<GameLibraryScannerI>> NewRiotScannerWithOsProgramData(ioutils::IUtils* fs) {
  const char* programData = std::getenv("PROGRAMDATA");
  // getenv returns null for an unset variable, and a std::string must not be built from null.
  return NewRiotScanner(fs, programData ? programData : "");
}

}  // namespace tova::application_library::scanners
