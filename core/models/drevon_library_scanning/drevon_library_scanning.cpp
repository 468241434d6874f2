#include "core/models/drevon_library_scanning/drevon_library_scanning.h"

#include <set>
#include <string>

#include "core/db/device_tables.h"
#include "core/models/application/application.h"

namespace core::models::drevon_library_scanning {

namespace {

using Games = std::vector<loadouts::CondensedLibraryGame>;

void dropRepeatedDirectories(Games& games) {
  std::set<std::string> seen;
  std::erase_if(games, [&](const loadouts::CondensedLibraryGame& g) { return !seen.insert(g.Directory).second; });
}

void dropExistingApplications(Games& games, const std::vector<domains::Application>& apps) {
  std::erase_if(games, [&](const loadouts::CondensedLibraryGame& g) {
    for (const auto& app : apps) {
      if (app.LibraryPath == g.Directory || app.LibraryGameUniqueId == g.UniqueIdentifier) return true;
    }
    return false;
  });
}

}  // namespace

FilteredGames FilterGamesForDrevon(const Games& games, std::int64_t userId) {
  FilteredGames out;
  auto featuredGames = core::db::GetAllGameLibraryFeaturedGames();
  if (!featuredGames) {
    out.status = std::unexpected(featuredGames.error());
    return out;
  }
  for (const auto& game : games) {
    const domains::FeaturedGameInfo* match = nullptr;
    for (const auto& f : *featuredGames) {
      if (core::db::DoesGameMatchAFeaturedScannerGame(game.UniqueIdentifier, f)) {
        match = &f;
        break;
      }
    }
    if (match) {
      out.featured.push_back(game);
      out.featured.back().FeaturedGameId = match->Id;
    } else {
      out.other.push_back(game);
    }
  }
  auto apps = core::models::application::Instance()->ApplicationsForUser(userId);
  if (!apps) {
    out.status = std::unexpected(apps.error());
    return out;
  }
  dropRepeatedDirectories(out.featured);
  dropRepeatedDirectories(out.other);
  dropExistingApplications(out.featured, *apps);
  dropExistingApplications(out.other, *apps);
  return out;
}

}  // namespace core::models::drevon_library_scanning
