// The split of a scanned game library into featured games (those the core ships default
// configurations for, table `game_library_featured_games`) and other games, leaving out what
// the user already has as applications. Stateless; safe from any task.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/base/error.h"
#include "shared/loadouts/loadouts.h"

namespace core::models::drevon_library_scanning {

struct FilteredGames {
  std::vector<loadouts::CondensedLibraryGame> featured;
  std::vector<loadouts::CondensedLibraryGame> other;
  base::Status status;
};

// A game is featured when its unique identifier names a featured game's id in one store (the
// first featured game in table order that matches); it then carries that game's id in
// FeaturedGameId. Both lists keep the input order, drop a game whose directory an earlier game
// of the same list has, and drop games the user's applications (the process-wide application
// model) already have by library path or unique identifier. A failed read of the featured games
// gives empty lists; a failed read of the applications gives the lists as classified so far.
FilteredGames FilterGamesForDrevon(const std::vector<loadouts::CondensedLibraryGame>& games, std::int64_t userId);

}  // namespace core::models::drevon_library_scanning
