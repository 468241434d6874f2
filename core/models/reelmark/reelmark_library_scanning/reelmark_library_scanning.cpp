#include "core/models/reelmark/reelmark_library_scanning/reelmark_library_scanning.h"

#include <map>
#include <set>

#include "core/models/reelmark/reelmark_analytics/reelmark_analytics.h"
#include "lib/base/log.h"
#include "shared/application_scanning/application_scanning.h"

namespace core::models::reelmark::reelmark_library_scanning {

namespace analytics = ::core::models::reelmark::reelmark_analytics;

namespace {

// Games of this scanner type come from no store: a game missing from a scan has gone.
constexpr rd::ScannerType kNoStoreScanner = -1;

rd::CondensedReelmarkGame NewGame(const rd::CondensedLibraryGame& r) {
  rd::CondensedReelmarkGame g;
  g.Name = r.Name;
  g.Directory = r.Directory;
  g.ExecutablePath = r.ExecutablePath;
  g.LauncherExecutables = r.LauncherExecutables;
  g.UniqueIdentifier = r.UniqueIdentifier;
  g.FeaturedGameId = r.FeaturedGameId;
  g.ImagePath = r.ImagePath;
  g.SpecialIconCss = r.SpecialIconCss;
  g.ScannerId = r.ScannerId;
  g.RecordingMode = rd::RecordMode::kAuto;
  return g;
}

// The folder as the clip database stores it, so that an unchanged folder compares equal.
std::string StoredFolder(const std::string& directory) {
  return application_scanning::SanitizeApplicationPath(directory, true);
}

}  // namespace

reelmarkLibraryScanning::reelmarkLibraryScanning(
    std::shared_ptr<db_reelmark::IReelmarkLibraryFilteringDB> db,
    std::shared_ptr<reelmark_recording_mode::ReelmarkRecordingModeService> recordingMode, std::string tovaServerAddress,
    std::shared_ptr<utils::core_module_ipc::service> tovaApplicationScanning, std::chrono::nanoseconds resultWait)
    : db_(std::move(db)),
      recordingMode_(std::move(recordingMode)),
      tovaServerAddress_(std::move(tovaServerAddress)),
      tovaApplicationScanning_(std::move(tovaApplicationScanning)),
      resultWait_(resultWait) {}

reelmarkLibraryScanning::~reelmarkLibraryScanning() {
  Shutdown();
  (void)handOvers_.WaitFor(std::chrono::seconds(30));
}

void reelmarkLibraryScanning::Shutdown() {
  std::lock_guard lock(reelmarkHandlerChanMutex);
  shutDown_ = true;
  waitEnded_.request_stop();
}

base::Status reelmarkLibraryScanning::RunLibraryScan(bool extractIconsSynchronously) {
  if (tovaServerAddress_.empty() || !tovaApplicationScanning_) return {};
  auto st = tovaApplicationScanning_->SendScanForApplicationsRequestToTova(extractIconsSynchronously);
  if (!st) base::LogError("Error sending application scan request to host process: %s", st.error());
  return st;
}

base::Result<std::vector<rd::ApplicationScannerInfo>> reelmarkLibraryScanning::GetApplicationScannerInfo() {
  if (!tovaApplicationScanning_) return base::Fail("no hub to ask for its application scanners");
  return tovaApplicationScanning_->SendGetApplicationScannerInfo();
}

base::Status reelmarkLibraryScanning::RunLibraryScanAndReelmarkHandler(bool extractIconsSynchronously) {
  {
    std::lock_guard lock(reelmarkHandlerChanMutex);
    isAcceptingReelmarkHandlerMessages = true;
    if (waitEnded_.stop_requested() && !shutDown_) waitEnded_ = std::stop_source();
  }
  // Cleared on every way out; hand-overs still waiting then filter their batches themselves.
  struct StopAccepting {
    reelmarkLibraryScanning& s;
    ~StopAccepting() {
      std::lock_guard lock(s.reelmarkHandlerChanMutex);
      s.isAcceptingReelmarkHandlerMessages = false;
      s.waitEnded_.request_stop();
    }
  } stopAccepting{*this};

  if (auto st = RunLibraryScan(extractIconsSynchronously); !st) return st;
  auto batch = reelmarkApplicationScanningHandlerChan.ReceiveFor(resultWait_);
  if (!batch) return base::Fail("application scanning timed out while waiting for the results to run the reelmark handler");
  return FilterAndAddGamesForReelmark(*batch);
}

void reelmarkLibraryScanning::HandleData(const std::vector<rd::CondensedLibraryGame>& batch) {
  std::stop_token waiting;
  {
    std::lock_guard lock(reelmarkHandlerChanMutex);
    if (isAcceptingReelmarkHandlerMessages && !shutDown_) waiting = waitEnded_.get_token();
  }
  if (!waiting.stop_possible()) {
    (void)FilterAndAddGamesForReelmark(batch);
    return;
  }
  handOvers_.Start("reelmark library scan result", [this, batch, waiting] {
    if (!reelmarkApplicationScanningHandlerChan.Send(batch, waiting)) (void)FilterAndAddGamesForReelmark(batch);
  });
}

base::Status reelmarkLibraryScanning::FilterAndAddGamesForReelmark(const std::vector<rd::CondensedLibraryGame>& batch) {
  std::vector<const rd::CondensedLibraryGame*> kept;
  {
    std::set<std::string> directories;
    for (const auto& r : batch) {
      if (directories.insert(r.Directory).second) kept.push_back(&r);
    }
  }

  auto known = db_->ReelmarkGamesMappedByUniqueID();
  if (!known) {
    base::LogError("Failed to map games by library ID: %s", known.error());
    return base::Fail(known.error());
  }

  std::map<std::string, bool> seen;  // unique identifier -> uninstalled
  std::vector<rd::CondensedReelmarkGame> added;
  for (const rd::CondensedLibraryGame* r : kept) {
    seen[r->UniqueIdentifier] = r->Uninstalled;
    const std::string folder = StoredFolder(r->Directory);
    const bool installed = !r->Uninstalled;
    bool found = false;
    for (const auto& [id, k] : *known) {
      if (k.LibraryGameUniqueId == r->UniqueIdentifier) {
        found = true;
        if (k.LibraryPath == folder && k.IsInstalled == installed && k.Name == r->Name) continue;
        rd::ReelmarkGame updated = k;
        updated.Path = r->ExecutablePath;
        updated.LibraryPath = r->Directory;
        updated.LauncherExecutables = r->LauncherExecutables;
        updated.IsInstalled = installed;
        updated.Name = r->Name;
        (void)db_->UpdateReelmarkGame(updated);
        if (!k.IsInstalled && installed) {
          (void)analytics::Track(analytics::GameAdded(*r));
        } else if (k.IsInstalled && !installed) {
          (void)analytics::Track(analytics::GameRemoved(updated));
        }
      } else if (k.LibraryPath == folder && k.ScannerId != r->ScannerId) {
        // The same folder, already known from another store.
        found = true;
      }
    }
    if (!found) {
      added.push_back(NewGame(*r));
      (void)analytics::Track(analytics::GameAdded(*r));
    }
  }
  (void)db_->AddReelmarkGames(added);

  for (const auto& [id, k] : *known) {
    if (k.ScannerId != kNoStoreScanner || seen.contains(k.LibraryGameUniqueId) || !k.IsInstalled) continue;
    rd::ReelmarkGame gone = k;
    gone.IsInstalled = false;
    (void)db_->UpdateReelmarkGame(gone);
    (void)analytics::Track(analytics::GameRemoved(gone));
  }
  return {};
}

}  // namespace core::models::reelmark::reelmark_library_scanning
