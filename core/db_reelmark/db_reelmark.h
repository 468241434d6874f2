// The clip service's database operations: clips, games, uploads, game-event names, disabled
// recording modes and the content view history, each one query (or a short fixed series) over
// the clip database layer (shared/reelmark_dbconfig), turning rows into the clip records.
//
// The operations belong to the empty record reelmarkDB. Each user holds it behind the narrow
// interface of the operations it needs (below). Before Init every operation fails with the
// layer's "not yet initialized" error. Errors of SQLite and of JSON are returned unchanged,
// apart from the two wrapped messages of the clip readers; only AddReelmarkGame and
// SetContentViewed also log their failures. Operations on an identifier without a row change
// nothing and report no error.
//
// Concurrency: any task may call any operation; each statement holds one pooled connection
// while it runs (a reader while it steps through its rows). Series of statements (the clip
// readers, the clip deletion, AddReelmarkGames) take the connection once per statement and are
// not atomic.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/reelmark_domains/reelmark_domains.h"
#include "lib/base/error.h"
#include "shared/reelmark_dbconfig/connector.h"

namespace core::db_reelmark {

namespace rd = ::core::reelmark_domains;

// Once per process: initialises the layer with the clip settings' database configuration.
// Later calls do nothing and return the first call's result.
base::Status Init(const reelmark_dbconfig::IDBConfig& config);
// Forgets Init and closes the database (tests only).
void ResetForTesting();

// The found flag of GetReelmarkGameForPath.
struct GameForPath {
  rd::ReelmarkGame game;
  bool found = false;
};

// ---- The narrow interfaces ---------------------------------------------------------------------

// What the capture controller and the recording modes read.
class IReelmarkRecordingModesDB {
 public:
  virtual ~IReelmarkRecordingModesDB() = default;
  virtual base::Result<std::vector<rd::ReelmarkDisabledGameRecordingMode>> GetReelmarkDisabledGameRecordingModes() = 0;
};

// What the error reports read.
class IReelmarkGameByIdDB {
 public:
  virtual ~IReelmarkGameByIdDB() = default;
  // A zero game and the no-rows error when the id has no row.
  virtual base::Result<rd::ReelmarkGame> GetReelmarkGameById(int64_t id) = 0;
};

// The capture controller.
class IReelmarkCaptureDB : public virtual IReelmarkRecordingModesDB, public virtual IReelmarkGameByIdDB {};

// The game detector.
class IReelmarkGameDetectorDB : public virtual IReelmarkGameByIdDB {
 public:
  // The game-event integration name of a library id; the id itself when the table has none.
  virtual base::Result<std::string> GetVyaiPackageName(const std::string& libraryId) = 0;
  // The first game whose path is the normalised path, or whose library folder holds it.
  virtual base::Result<GameForPath> GetReelmarkGameForPath(const std::string& path) = 0;
};

// The game library filtering.
class IReelmarkLibraryFilteringDB : public virtual IReelmarkRecordingModesDB {
 public:
  virtual base::Status AddReelmarkGames(const std::vector<rd::CondensedReelmarkGame>& games) = 0;
  virtual base::Result<std::map<std::string, rd::ReelmarkGame>> ReelmarkGamesMappedByUniqueID() = 0;
  virtual base::Status UpdateReelmarkGame(const rd::ReelmarkGame& game) = 0;
};

// The clip service itself.
class IReelmarkServiceDB : public virtual IReelmarkRecordingModesDB, public virtual IReelmarkGameByIdDB {
 public:
  virtual base::Status AddReelmarkGame(const rd::CondensedReelmarkGame& game) = 0;
  virtual base::Status CleanupOrphanedClips() = 0;
  virtual base::Status ClearLocalUploadServiceData(const std::string& uploadService) = 0;
  virtual base::Status CopyURL(const std::string& url) = 0;
  virtual base::Status CreateReelmarkClip(const rd::ReelmarkClip& clip) = 0;
  virtual base::Status DeleteReelmarkClipById(const std::string& id) = 0;
  virtual base::Status DeleteReelmarkSharedClipsByClipIdAndUploadService(const std::string& clipId,
                                                                          const std::string& uploadService) = 0;
  virtual base::Result<std::string> GetVyaiPackageName(const std::string& libraryId) = 0;
  virtual base::Result<rd::ReelmarkClip> GetReelmarkClipById(const std::string& id) = 0;
  virtual base::Result<std::vector<rd::ReelmarkClip>> GetReelmarkClips() = 0;
  virtual base::Result<std::vector<std::string>> GetReelmarkClipPaths() = 0;
  virtual base::Result<std::vector<rd::ReelmarkClip>> GetReelmarkClipsBySessionId(const std::string& sessionId) = 0;
  virtual base::Result<rd::ReelmarkGame> GetReelmarkGameByLibraryGameUniqueId(const std::string& uniqueId) = 0;
  virtual base::Result<GameForPath> GetReelmarkGameForPath(const std::string& path) = 0;
  virtual base::Result<std::vector<rd::ReelmarkGame>> GetReelmarkGames() = 0;
  virtual base::Result<std::vector<rd::ReelmarkLibraryIDToVyrelGameNameMap>> GetReelmarkVyrelGameNames() = 0;
  virtual base::Result<std::vector<rd::ReelmarkSharedClip>> GetReelmarkSharedClipsByClipId(const std::string& clipId) = 0;
  virtual base::Result<bool> HasContentBeenViewed(const std::string& name) = 0;
  virtual base::Status MarkClipForDeletion(const std::string& id) = 0;
  virtual base::Status SaveReelmarkSharedClip(const std::string& clipId, const rd::ReelmarkSharedClip& shared) = 0;
  virtual base::Status SetContentViewed(const std::string& name) = 0;
  virtual base::Status UpdateReelmarkCaptureEnabled(const rd::ReelmarkGame& game) = 0;
  virtual base::Status UpdateReelmarkClip(const rd::ReelmarkClip& clip) = 0;
  virtual base::Status UpdateReelmarkClipTrimmedClipInfo(const std::string& id, const std::string& trimmedClipPath,
                                                        int64_t trimmedFilesize) = 0;
};

// ---- The operations ------------------------------------------------------------------------------

// Holds nothing; every operation reaches the process-wide clip database.
class reelmarkDB final : public IReelmarkServiceDB,
                         public IReelmarkCaptureDB,
                         public IReelmarkGameDetectorDB,
                         public IReelmarkLibraryFilteringDB {
 public:
  // Clips.
  // Encodes Keyframes, VyrelEvents and AudioTracksProps, then inserts the row's 38 values.
  base::Status CreateReelmarkClip(const rd::ReelmarkClip& clip) override;
  // Writes the 23 editable columns of the row with the clip's Id (an absent CropTopLeft as "").
  base::Status UpdateReelmarkClip(const rd::ReelmarkClip& clip) override;
  base::Status UpdateReelmarkClipTrimmedClipInfo(const std::string& id, const std::string& trimmedClipPath,
                                                int64_t trimmedFilesize) override;
  base::Status MarkClipForDeletion(const std::string& id) override;
  // The row, then (when that succeeded) its shared clips; two statements, not a transaction.
  base::Status DeleteReelmarkClipById(const std::string& id) override;
  // Deletes the rows still processing (saves that never completed); their uploads stay.
  base::Status CleanupOrphanedClips() override;
  // Every row, deleted and processing ones included, in the database's order, with its game
  // and uploads. A row with a column that does not read (JSON empty or invalid, SQL NULL) is left
  // out, with one line; the others are read.
  base::Result<std::vector<rd::ReelmarkClip>> GetReelmarkClips() override;
  // The video file of every row, also of rows that do not read (the scan adopts no file twice).
  base::Result<std::vector<std::string>> GetReelmarkClipPaths() override;
  base::Result<std::vector<rd::ReelmarkClip>> GetReelmarkClipsBySessionId(const std::string& sessionId) override;
  // A zero clip and the error when the row cannot be read; a failed game read leaves Game zero,
  // a failed upload read returns the clip with the error.
  base::Result<rd::ReelmarkClip> GetReelmarkClipById(const std::string& id) override;

  // Games.
  // Sorted by name, comparing bytes; Options left absent. An empty list with the error.
  base::Result<std::vector<rd::ReelmarkGame>> GetReelmarkGames() override;
  // GetReelmarkGames keyed by library id: of equal ids the later in name order stays.
  base::Result<std::map<std::string, rd::ReelmarkGame>> GetReelmarkGamesMappedByLibraryUniqueId();
  base::Result<std::map<std::string, rd::ReelmarkGame>> ReelmarkGamesMappedByUniqueID() override;
  base::Result<rd::ReelmarkGame> GetReelmarkGameById(int64_t id) override;
  base::Result<rd::ReelmarkGame> GetReelmarkGameByLibraryGameUniqueId(const std::string& uniqueId) override;
  base::Result<GameForPath> GetReelmarkGameForPath(const std::string& path) override;
  base::Status AddReelmarkGame(const rd::CondensedReelmarkGame& game) override;
  // In list order; stops at the first error (games added before it stay).
  base::Status AddReelmarkGames(const std::vector<rd::CondensedReelmarkGame>& games) override;
  // Writes path, launcher executables, library path, installed and name of the row with the Id.
  base::Status UpdateReelmarkGame(const rd::ReelmarkGame& game) override;
  base::Status UpdateReelmarkCaptureEnabled(const rd::ReelmarkGame& game) override;

  // Uploads.
  base::Status SaveReelmarkSharedClip(const std::string& clipId, const rd::ReelmarkSharedClip& shared) override;
  base::Result<std::vector<rd::ReelmarkSharedClip>> GetReelmarkSharedClipsByClipId(const std::string& clipId) override;
  base::Status DeleteReelmarkSharedClipsByClipId(const std::string& clipId);
  base::Status DeleteReelmarkSharedClipsByClipIdAndUploadService(const std::string& clipId,
                                                                  const std::string& uploadService) override;
  base::Status ClearLocalUploadServiceData(const std::string& uploadService) override;
  base::Status CopyURL(const std::string& url) override;

  // Game-event names and recording modes.
  base::Result<std::vector<rd::ReelmarkLibraryIDToVyrelGameNameMap>> GetReelmarkVyrelGameNames() override;
  base::Result<std::string> GetVyaiPackageName(const std::string& libraryId) override;
  base::Result<std::vector<rd::ReelmarkDisabledGameRecordingMode>> GetReelmarkDisabledGameRecordingModes() override;

  // Content view history.
  base::Result<bool> HasContentBeenViewed(const std::string& name) override;
  // Inserts or replaces the row with the current local time (RFC 3339).
  base::Status SetContentViewed(const std::string& name) override;
};

}  // namespace core::db_reelmark
