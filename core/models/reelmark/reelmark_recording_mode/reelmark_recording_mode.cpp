/*
 * Builds the list by testing a fixed order of candidates against the disabled rows, which it asks
 * the database for on each call.
 */
#include "core/models/reelmark/reelmark_recording_mode/reelmark_recording_mode.h"

#include <algorithm>

#include "lib/base/log.h"

namespace core::models::reelmark::reelmark_recording_mode {

std::vector<rd::RecordMode> ReelmarkRecordingModeService::GetAvailableRecordingModes(const std::string& libraryId) {
  auto disabled = db_->GetReelmarkDisabledGameRecordingModes();
  if (!disabled) {
    base::LogError("Error with disabled game recording mode : %v", disabled.error());
    return {rd::RecordMode::kMonitor};
  }
  std::vector<rd::RecordMode> modes;
  for (rd::RecordMode mode : {rd::RecordMode::kAuto, rd::RecordMode::kWindow, rd::RecordMode::kMonitor}) {
    // The rows may belong to other games, so both the library id and the mode must match. A single
    // row for this game with window leaves auto and monitor.
    const bool off = std::any_of(disabled->begin(), disabled->end(), [&](const rd::ReelmarkDisabledGameRecordingMode& row) {
      return row.LibraryId == libraryId && row.RecordingMode == mode;
    });
    if (!off) modes.push_back(mode);
  }
  return modes;
}

}  // namespace core::models::reelmark::reelmark_recording_mode
