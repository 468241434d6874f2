// Handler binding files and stored handler text. Hax0r binding files (data folder
// "hax0rBindings") bind their handlers at level 0; handler text posted for a game binds at
// level 4 and is stored as the game's binding file in the data folder "games", from where the
// custom loader reads it again after a restart.
//
// A binding file ends in ".lsp" and holds at most 1048576 bytes; its game is its base name with
// every occurrence of its extension removed, upper-cased (my.game.lsp belongs to MY.GAME). The
// loaders walk their folder depth first in lexical order, skip folders named "lib", and stop at
// the first bad file. They run on the calling task.
#pragma once

#include <string>

#include "lib/base/error.h"

namespace core::game_events {

inline constexpr std::size_t kMaxBindingFileBytes = 1048576;

// The game a binding file belongs to.
std::string GameForBindingFile(const std::string& path);

// Both log their own failures.
void loadHax0rBindings();
void loadCustomGameBindings();

// Evaluates handler text in the game's sandbox (level 4 forced), then deinitialises the game
// so that its next event initialises it with the new handlers.
base::Status LoadParenthGameHandlers(const std::string& game, const std::string& text);

// Stores the text as the game's binding file (written beside it and renamed into place, so a
// crash never leaves half a file; the folder is made when missing). A game whose lower-case
// name plus ".lsp" is not a single file name is refused and nothing is touched.
base::Status CreateCustomGameBindingsFile(const std::string& game, const std::string& text);
// Deletes the stored file; a file already gone is no error.
base::Status RemoveGameParenth(const std::string& game);

}  // namespace core::game_events
