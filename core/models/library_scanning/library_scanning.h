// The game-library scan: the core asks the hub to scan the computer for games ("scanForApplications"),
// waits for the scanned list the hub then sends as EVENT_APPLICATIONS_SCANNED (handed to
// HandleData), and splits it into featured and other games the user does not have yet.
//
// Threading: a scan waits on its own task (the caller's). HandleData passes a list on only while
// a scan is waited for, from a task of its own, which waits until a scan takes it; the queue is a
// rendezvous. Two scans at once share the queue and the accepting flag: the first list taken ends
// whichever scan takes it, and the first scan to finish clears the flag for both. Shutdown closes
// the queue, which ends every waiting send.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/models/user/user.h"
#include "core/utils/core_module_ipc/application_scanning.h"
#include "lib/base/channel.h"
#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/task_set.h"
#include "shared/loadouts/loadouts.h"

namespace core::models::library_scanning {

struct LibraryScanResult {
  std::vector<loadouts::CondensedLibraryGame> FeaturedGames;
  std::vector<loadouts::CondensedLibraryGame> OtherGames;
  static base::JsonFields JsonDecl() {
    return {"LibraryScanResult",
            {base::JsonField<&LibraryScanResult::FeaturedGames>("featured_games"),
             base::JsonField<&LibraryScanResult::OtherGames>("other_games")}};
  }
};

inline constexpr std::chrono::seconds kScanResultWait{10};

class service {
 public:
  // `tovaServerAddress` empty: the core runs without a hub and no scan request is sent. A null
  // `userService` is the process-wide one at each scan.
  service(std::shared_ptr<core::models::user::ServiceInterface> userService, std::string tovaServerAddress,
          std::shared_ptr<core::utils::core_module_ipc::service> tovaApplicationScanning,
          std::chrono::nanoseconds resultWait = kScanResultWait);
  ~service();

  // Sends the scan request, with a hub only.
  base::Status RunLibraryScan(bool extractIconsSynchronously);
  // The scan and its split result; a failed split also returns what it produced.
  std::pair<LibraryScanResult, base::Status> RunLibraryScanAndDrevonHandler(bool extractIconsSynchronously);
  // The EVENT_APPLICATIONS_SCANNED intake.
  void HandleData(const std::vector<loadouts::CondensedLibraryGame>& games);
  // Ends the sends still waiting for a scan; later lists are dropped.
  void Shutdown();

 private:
  const std::shared_ptr<core::models::user::ServiceInterface> userService;
  const std::string tovaServerAddress;
  const std::shared_ptr<core::utils::core_module_ipc::service> tovaApplicationScanning;
  const std::chrono::nanoseconds resultWait_;

  std::mutex drevonHandlerChanMutex;
  bool isAcceptingDrevonHandlerMessages = false;  // guarded by drevonHandlerChanMutex
  base::Channel<std::vector<loadouts::CondensedLibraryGame>> drevonApplicationScanningHandlerChan{0};
  base::TaskSet senders_;
};

}  // namespace core::models::library_scanning
