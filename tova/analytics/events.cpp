// The usage events' properties.
#include "tova/analytics/events.h"

#include <cmath>

#include "lib/base/format.h"
#include "shared/application_scanning/application_scanning.h"
#include "shared/screenres/screenres.h"

namespace tova::analytics {

// Builds the events for app start, app stop and a profile switch from plain arguments, and returns
// them by value with no shared state. The builders leave the user id alone, so a destination can
// fill it in later. The start builder reads the display itself; a failed read is not reported, and
// the event goes out with the default size. The game id text comes from a helper that the profile
// event uses only for a known game.
Event AppStarted(bool automaticStart, const std::string& campaign, const ::platform::screen::Display& display) {
  screenres::Resolution size;
  if (auto read = screenres::getResolution(display)) size = *read;
  Event e;
  e.Event = "App Started";
  e.Properties = {{"app", kAppName},
                  {"reason", automaticStart ? std::string("auto_startup") : campaign},
                  {"resolution_width", size.width},
                  {"resolution_height", size.height},
                  {"hdr_enabled", false}};
  return e;
}

Event AppStopped(const base::Time& start, const base::Time& end, const std::string& reason) {
  int64_t seconds = -1;
  if (!start.IsZero() && !end.IsZero()) {
    // The sign is tested before rounding: 90.5 s gives 91, while -0.4 s keeps -1 instead of
    // rounding to 0.
    const double elapsed = static_cast<double>(end.Sub(start).count()) / 1e9;
    // std::round rounds halves away from zero.
    if (elapsed >= 0) seconds = static_cast<int64_t>(std::round(elapsed));
  }
  Event e;
  e.Event = "App Stopped";
  e.Properties = {{"app", kAppName}, {"session_seconds", seconds}, {"reason", reason}};
  return e;
}

std::string getGameID(int64_t scanner, const std::string& uniqueID) {
  const std::string prefix = base::Sprintf("%d_", scanner);
  std::string rest = uniqueID;
  // Only one leading prefix goes: with scanner 3, "3_abc" becomes "abc" and "3_3_abc" becomes
  // "3_abc", while "13_abc" stays whole.
  if (rest.starts_with(prefix)) rest.erase(0, prefix.size());
  return base::Sprintf("%s:%s", application_scanning::ScannerTypeName(scanner), rest);
}

Event PivraProfileSwitched(const std::string& profileName, const std::string& switchType,
                           const std::string& profileType, const std::string& gameName, int64_t gameScanner,
                           const std::string& gameUniqueID) {
  Event e;
  e.Event = "Pivra Profile Switched";
  e.Properties = {{"app", kAppName},
                  {"profile_name", profileName},
                  {"switch_type", switchType},
                  {"profile_type", profileType}};
  // Other switch types get no game keys at all. One flag decides the three values together, so a
  // real name never appears beside a "Default" id.
  if (switchType == "automatic") {
    const bool known = !gameUniqueID.empty() && gameScanner != 0;
    e.Properties["game_id"] = known ? getGameID(gameScanner, gameUniqueID) : std::string("Default");
    e.Properties["game_unique_id"] = known ? gameUniqueID : std::string("Default");
    e.Properties["game_name"] = known ? gameName : std::string("Default");
  }
  return e;
}

}  // namespace tova::analytics
