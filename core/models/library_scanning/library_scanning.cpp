#include "core/models/library_scanning/library_scanning.h"

#include "core/models/drevon_library_scanning/drevon_library_scanning.h"
#include "lib/base/log.h"

namespace core::models::library_scanning {

service::service(std::shared_ptr<core::models::user::ServiceInterface> users, std::string address,
                 std::shared_ptr<core::utils::core_module_ipc::service> scanning, std::chrono::nanoseconds resultWait)
    : userService(std::move(users)),
      tovaServerAddress(std::move(address)),
      tovaApplicationScanning(std::move(scanning)),
      resultWait_(resultWait) {}

service::~service() {
  // The sends refer to the queue: end them before it goes.
  Shutdown();
  (void)senders_.WaitFor(std::chrono::seconds(5));
}

void service::Shutdown() { (void)drevonApplicationScanningHandlerChan.Close(); }

base::Status service::RunLibraryScan(bool extractIconsSynchronously) {
  if (tovaServerAddress.empty() || !tovaApplicationScanning) return {};
  auto st = tovaApplicationScanning->SendScanForApplicationsRequestToTova(extractIconsSynchronously);
  if (!st) base::LogError("Error sending application scan request to host process: %s", st.error());
  return st;
}

std::pair<LibraryScanResult, base::Status> service::RunLibraryScanAndDrevonHandler(bool extractIconsSynchronously) {
  {
    std::lock_guard lock(drevonHandlerChanMutex);
    isAcceptingDrevonHandlerMessages = true;
  }
  // Cleared on every way out.
  struct StopAccepting {
    service& s;
    ~StopAccepting() {
      std::lock_guard lock(s.drevonHandlerChanMutex);
      s.isAcceptingDrevonHandlerMessages = false;
    }
  } stopAccepting{*this};

  if (auto st = RunLibraryScan(extractIconsSynchronously); !st) return {{}, st};
  auto games = drevonApplicationScanningHandlerChan.ReceiveFor(resultWait_);
  if (games.status == base::RecvStatus::kClosed) return {{}, base::Fail("application scanning stopped: shutting down")};
  if (!games) return {{}, base::Fail("application scanning timed out while waiting for the results to run the drevon handler")};

  auto users = userService ? userService : core::models::user::Service();
  auto user = users->GetCurrent();
  if (!user) {
    base::LogError("There was an error getting current user for game filtering");
    return {{}, std::unexpected(user.error())};
  }
  auto filtered = core::models::drevon_library_scanning::FilterGamesForDrevon(*games, user->Id);
  if (!filtered.status) {
    base::LogError("There was an error trying to filter installed games for drevon: %s", filtered.status.error());
  }
  return {{std::move(filtered.featured), std::move(filtered.other)}, filtered.status};
}

void service::HandleData(const std::vector<loadouts::CondensedLibraryGame>& games) {
  {
    std::lock_guard lock(drevonHandlerChanMutex);
    if (!isAcceptingDrevonHandlerMessages) return;
  }
  // Waits until a scan takes the list; a shutdown ends the wait.
  senders_.Start("library scan result", [this, games] { (void)drevonApplicationScanningHandlerChan.Send(games); });
}

}  // namespace core::models::library_scanning
