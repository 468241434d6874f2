// Scanner keys and the path normaliser.
#include "shared/application_scanning/application_scanning.h"


namespace application_scanning {

const std::map<ScannerType, std::string>& scannerTypeNames() {
  static const std::map<ScannerType, std::string> names = {
      {kManual, "-"},
      {kNone, "none"},
      {kSteam, "steam"},
      {kOrigin, "origin"},
      {kGog, "gog"},
      {kBlizzard, "blizzard"},
      {kTwitch, "twitch"},
      {kWinge, "winge"},
      {kRiot, "riot"},
      {kUplay, "uplay"},
      {kEpic, "epic"},
      {kAppx, "appx"},
      {kMinecraft, "minecraft"},
      {kMtgArena, "mtgarena"},
      {kWargaming, "wargaming"},
      {kGenshinImpact, "genshinimpact"},
      {kEscapeFromTarkov, "escapefromtarkov"},
      {kEa, "ea"},
      {kTova, "tova"},
      {kDeltaForce, "deltaforce"},
  };
  return names;
}

std::string ScannerTypeName(ScannerType id) {
  const auto& names = scannerTypeNames();
  auto it = names.find(id);
  return it == names.end() ? std::string() : it->second;
}

std::string SanitizeApplicationPath(std::string_view path, bool trailingSlash) {
  // Linux file systems tell letter cases apart and allow any byte but "/" in a name: the path is
  // kept as it is, so that the folder it names exists and two games differing in case stay two.
  std::string s(path);
  if (trailingSlash && !s.empty() && s.back() != '/') s += '/';
  return s;
}

}  // namespace application_scanning
