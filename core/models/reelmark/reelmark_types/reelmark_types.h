// The types the capture side shares: the kind of a clip request, a running game found by the
// game detector, and the detector's answer to "which game is in front". None has a JSON form.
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

// What the error reports, the overlays and the status dispatch ask the game detector.
class ICurrentReelmarkGame {
 public:
  virtual ~ICurrentReelmarkGame() = default;
  // A copy of the foreground game, game id 0 (and window 0) when there is none.
  virtual ReelmarkGameInstance GetCurrentReelmarkGame() = 0;
};

}  // namespace core::models::reelmark::reelmark_types
