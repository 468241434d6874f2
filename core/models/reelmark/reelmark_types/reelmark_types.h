// The two types the capture side shares: the kind of a clip request and a running game found by
// the game detector. Neither has a JSON form.
#pragma once

#include <cstdint>
#include <string>

#include "core/reelmark_domains/reelmark_domains.h"

namespace core::models::reelmark::reelmark_types {

enum class ClipType : int64_t {
  kAutomatic = 0,  // from a game event
  kManual = 1,     // from the user's shortcut
};

struct ReelmarkGameInstance {
  reelmark_domains::ReelmarkGame Game;
  std::string Path;  // the executable
  uint32_t Pid = 0;
  uint64_t Hwnd = 0;  // its window
  // The game-event integration name that the clip database gives for the game's library id.
  std::string VyrelGameName;
  bool operator==(const ReelmarkGameInstance&) const = default;
};

}  // namespace core::models::reelmark::reelmark_types
