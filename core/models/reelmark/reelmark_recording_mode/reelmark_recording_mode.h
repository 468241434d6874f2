// The capture modes a game allows: auto, window and monitor, less the modes the clip database's
// table reelmark_disabled_game_recording_mode disables for the game's library id. Stateless apart
// from its database; any task may ask.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/db_reelmark/db_reelmark.h"
#include "core/reelmark_domains/reelmark_domains.h"

namespace core::models::reelmark::reelmark_recording_mode {

namespace rd = ::core::reelmark_domains;

class ReelmarkRecordingModeService {
 public:
  explicit ReelmarkRecordingModeService(std::shared_ptr<db_reelmark::IReelmarkRecordingModesDB> db) : db_(std::move(db)) {}

  // The modes 3, 2, 1 in that order without the disabled ones (possibly none). When the disabled
  // rows cannot be read: logged, and monitor (1) alone, which every game can be recorded with.
  std::vector<rd::RecordMode> GetAvailableRecordingModes(const std::string& libraryId);

 private:
  std::shared_ptr<db_reelmark::IReelmarkRecordingModesDB> db_;
};

}  // namespace core::models::reelmark::reelmark_recording_mode
