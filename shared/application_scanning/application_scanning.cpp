// Scanner keys and the path normaliser.
#include "shared/application_scanning/application_scanning.h"

#include "lib/base/strings.h"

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
  std::string s = base::strings::ToLower(path);
  s = base::strings::ReplaceAll(s, " ", "");
  s = base::strings::ReplaceAll(s, "\\", "/");
  if (base::strings::HasSuffix(s, ".app")) s.resize(s.size() - 4);
  if (auto at = s.find(".app/"); at != std::string::npos) s.resize(at);
  s = base::strings::ReplaceAll(s, "(x86)", "");
  if (trailingSlash && !s.empty() && s.back() != '/') s += '/';
  return s;
}

}  // namespace application_scanning
