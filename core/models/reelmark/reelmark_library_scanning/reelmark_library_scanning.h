// The clip service's game list kept in step with the hub's game-library scans: each batch of
// scan results adds new games (recording mode auto) and updates the known ones whose folder,
// installed state or name changed, with the "Game Added" and "Game Removed" analytics events. A
// scan started here (RunLibraryScanAndReelmarkHandler) waits up to ten seconds for its batch.
//
// Threading: HandleData runs on the clip event socket's handler task, the waiting scan on the
// game detector's task. While a scan waits (the accepting flag), each batch goes to it from a
// task of its own over an unbuffered queue; a batch whose scan has stopped waiting before taking
// it is filtered by that task instead, so no batch is lost or left blocked. Two scans at once
// share the flag: the first to finish clears it for both. `reelmarkHandlerChanMutex` guards the
// flag and the stop source of the current wait; the filtering itself takes no lock.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "core/db_reelmark/db_reelmark.h"
#include "core/models/reelmark/reelmark_recording_mode/reelmark_recording_mode.h"
#include "core/reelmark_domains/reelmark_domains.h"
#include "core/reelmark_domains/tova_events/tova_events.h"
#include "core/utils/core_module_ipc/application_scanning.h"
#include "lib/base/channel.h"
#include "lib/base/error.h"
#include "lib/base/task_set.h"

namespace core::models::reelmark::reelmark_library_scanning {

namespace rd = ::core::reelmark_domains;

inline constexpr std::chrono::seconds kScanResultWait{10};

class reelmarkLibraryScanning final : public rd::tova_events::LibraryScanningService {
 public:
  // `tovaServerAddress` empty: the core runs without a hub and no scan request is sent.
  reelmarkLibraryScanning(std::shared_ptr<db_reelmark::IReelmarkLibraryFilteringDB> db,
                          std::shared_ptr<reelmark_recording_mode::ReelmarkRecordingModeService> recordingMode,
                          std::string tovaServerAddress,
                          std::shared_ptr<utils::core_module_ipc::service> tovaApplicationScanning,
                          std::chrono::nanoseconds resultWait = kScanResultWait);
  // Ends the hand-overs still waiting and waits for them.
  ~reelmarkLibraryScanning() override;

  // Asks the hub to scan, with a hub only; a failed request is logged and returned.
  base::Status RunLibraryScan(bool extractIconsSynchronously);
  // A scan, then the first batch that comes within the wait, filtered; the scan request's error,
  // the filtering's, or "application scanning timed out while waiting for the results to run the
  // reelmark handler".
  base::Status RunLibraryScanAndReelmarkHandler(bool extractIconsSynchronously);
  // The hub's game-library scanners.
  base::Result<std::vector<rd::ApplicationScannerInfo>> GetApplicationScannerInfo();
  // One batch of the hub's EVENT_APPLICATIONS_SCANNED.
  void HandleData(const std::vector<rd::CondensedLibraryGame>& batch) override;
  // Adds and updates the clip service's games from one batch; fails only when the known games
  // cannot be read (single writes that fail are skipped).
  base::Status FilterAndAddGamesForReelmark(const std::vector<rd::CondensedLibraryGame>& batch);
  // Later hand-overs filter at once; the ones waiting are released and filter their batches.
  void Shutdown();

  std::shared_ptr<reelmark_recording_mode::ReelmarkRecordingModeService> RecordingMode() const { return recordingMode_; }

 private:
  std::shared_ptr<db_reelmark::IReelmarkLibraryFilteringDB> db_;
  std::shared_ptr<reelmark_recording_mode::ReelmarkRecordingModeService> recordingMode_;
  const std::string tovaServerAddress_;
  std::shared_ptr<utils::core_module_ipc::service> tovaApplicationScanning_;
  const std::chrono::nanoseconds resultWait_;

  std::mutex reelmarkHandlerChanMutex;
  bool isAcceptingReelmarkHandlerMessages = false;  // guarded by reelmarkHandlerChanMutex
  std::stop_source waitEnded_;                      // guarded by reelmarkHandlerChanMutex; stopped when no scan waits
  bool shutDown_ = false;                           // guarded by reelmarkHandlerChanMutex
  base::Channel<std::vector<rd::CondensedLibraryGame>> reelmarkApplicationScanningHandlerChan{0};
  base::TaskSet handOvers_;
};

}  // namespace core::models::reelmark::reelmark_library_scanning
