// The Battle.net scanner.
#include "tova/application_library/scanners/blizzard/blizzard.h"

#include <cerrno>

#include "lib/base/file.h"
#include "lib/base/path.h"
#include "lib/base/strings.h"

namespace tova::application_library::scanners {

namespace {

bool IsNotExistError(const base::Error& err) { return base::strings::HasSuffix(err.Text(), ": " + base::ErrnoText(ENOENT)); }

class blizzardScanner final : public GameLibraryScannerI {
 public:
  blizzardScanner(std::shared_ptr<const ::platform::registry::IRegistry> registry, ioutils::IUtils* fs,
                  executils::IExec* execUtils, std::string homeDir)
      : registry_(std::move(registry)), fs_(fs), execUtils_(execUtils), homeDir_(std::move(homeDir)) {}

  void AddToFeaturedGameMapIfMatching(FeaturedGameMap& games, const FeaturedGameInfo& game) const override {
    if (!game.BlizzardAppId.empty()) {
      games.insert_or_assign(ScannerAppIdPair{ScannerID(), game.BlizzardAppId}, game);
    }
  }

  ScannerInfo GetScannerInfo() const override {
    auto folder = getBattleNetPath();
    if (!folder) return {};
    return {.installed = true, .installPath = *folder};
  }

  base::Result<std::vector<SimpleScannerGame>> GamesFromScanner() const override {
    if (!GetScannerInfo().installed) return std::vector<SimpleScannerGame>{};
    return gamesFromScanner();
  }

  bool IsScannerSupported() const override { return true; }
  ScannerType ScannerID() const override { return ::application_scanning::kBlizzard; }
  std::string ScannerName() const override { return "Battle.net"; }

 private:
  base::Result<std::string> getBattleNetPath() const {
    std::string folder = base::path::Join(homeDir_, "Library/Application Support/Battle.net");
    auto st = fs_->Lstat(folder);
    if (!st && IsNotExistError(st.error())) return base::Fail(st.error());
    return folder;
  }

  base::Result<std::vector<SimpleScannerGame>> gamesFromScanner() const {
    auto sh = execUtils_->LookPath("sh");
    if (!sh) return base::Fail(sh.error());
    auto output = execUtils_->ExecuteCommandWithOutput(*sh, {"-c", BlizzardQueryCommand()});
    if (!output) return base::Fail(output.error());
    return BlizzardGamesFromOutput(*output);
  }

  const std::shared_ptr<const ::platform::registry::IRegistry> registry_;
  ioutils::IUtils* const fs_;
  executils::IExec* const execUtils_;
  const std::string homeDir_;
};

}  // namespace

std::string BlizzardQueryCommand() {
  return "mdfind \"kMDItemCFBundleIdentifier == '*net.battle*'c || kMDItemCFBundleIdentifier == '*Blizzard*'c\"";
}

std::vector<SimpleScannerGame> BlizzardGamesFromOutput(std::string_view output) {
  static constexpr std::string_view kFilteredNames[] = {"Battle.net",     "Agent",    "Blizzard App",
                                                        "Blizzard Error", "Launcher", "Editor"};
  std::vector<SimpleScannerGame> games;
  for (const std::string& line : base::strings::Split(output, "\n")) {
    const std::string_view piece = line;
    if (piece.empty()) continue;
    const size_t slash = piece.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : piece.substr(0, slash + 1);
    const std::string_view name = slash == std::string_view::npos ? piece : piece.substr(slash + 1);
    bool filtered = false;
    for (std::string_view word : kFilteredNames) filtered = filtered || base::strings::Contains(name, word);
    if (filtered) continue;
    // The folder's last element, and the whole folder part.
    const std::string_view dir = folder.empty() ? folder : folder.substr(0, folder.size() - 1);
    const size_t parentSlash = dir.rfind('/');
    const std::string_view lastElement = parentSlash == std::string_view::npos ? dir : dir.substr(parentSlash + 1);
    if (base::strings::Contains(lastElement, "Support") || base::strings::Contains(folder, "Versions")) continue;
    std::string appId(name);
    if (base::strings::HasSuffix(appId, ".app")) appId.resize(appId.size() - 4);
    games.push_back(SimpleScannerGame{.AppID = appId,
                                      .Name = appId,
                                      .Directory = std::string(dir),
                                      .Scanner = ::application_scanning::kBlizzard});
  }
  return games;
}

base::Result<std::shared_ptr<GameLibraryScannerI>> NewBlizzardScanner(
    std::shared_ptr<const ::platform::registry::IRegistry> registry, ioutils::IUtils* fs,
    executils::IExec* execUtils, std::string homeDir) {
  if (!registry) return base::Fail("registry can't be nil when creating blizzardscanner");
  if (fs == nullptr) return base::Fail("fs can't be nil when creating blizzardscanner");
  return std::shared_ptr<GameLibraryScannerI>(
      std::make_shared<blizzardScanner>(std::move(registry), fs, execUtils, std::move(homeDir)));
}

}  // namespace tova::application_library::scanners
