// The sync queue and its task, request handling, the upload and the sync state bookkeeping.
#include "core/cloud/models/account/account.h"

#include <malloc.h>

#include <atomic>

#include "core/cloud/cloud.h"
#include "core/db/cloud.h"
#include "core/frontend/outgoing/outgoing_model.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "shared/panicprotection/panicprotection.h"

namespace core::cloud::models::account {

namespace {

// A function-local static is created on first use, whatever the start-up order of other globals.
// The atomic pointer lets one task replace the synchroniser while others load it, and a caller
// that already loaded it keeps the old object alive through its own reference.
std::atomic<std::shared_ptr<AccountSynchronizerInterface>>& SynchronizerSlot() {
  static std::atomic<std::shared_ptr<AccountSynchronizerInterface>> slot;
  return slot;
}

}  // namespace

std::shared_ptr<AccountSynchronizerInterface> Synchronizer() { return SynchronizerSlot().load(); }
void SetSynchronizer(std::shared_ptr<AccountSynchronizerInterface> synchronizer) {
  SynchronizerSlot().store(std::move(synchronizer));
}

AccountSynchronizerStruct::AccountSynchronizerStruct(Services services) : s_(std::move(services)) {}

// The sync task works on this object's members, so it has to be joined before they are destroyed.
AccountSynchronizerStruct::~AccountSynchronizerStruct() { Shutdown(); }

void AccountSynchronizerStruct::Start() {
  // A second call while the task is joinable does nothing, so two monitors never take from the
  // same queue.
  if (monitor_.Joinable()) return;
  monitor_ = panicprotection::CallWithPanicProtectionInNewTask([this](std::stop_token stop) { monitor(stop); },
                                                               "Sync Monitor", false);
}

// Two stop signals are needed. stopping_ wakes enqueuers blocked on a full queue and also the sync
// task when it waits to hand a user to the watcher; monitor_'s own stop ends the wait for the next
// request. Without the first, Join could wait forever on a watcher that no longer reads.
void AccountSynchronizerStruct::Shutdown() {
  stopping_.request_stop();
  monitor_.RequestStop();
  monitor_.Join();
}

base::Status AccountSynchronizerStruct::enqueue(Sync request) {
  // Waits while 50 requests are queued; after shutdown the request is dropped.
  if (auto st = queue_.Send(std::move(request), stopping_.get_token()); !st) {
    base::LogDebug("cloud: sync request dropped: %v", st.error());
  }
  // A dropped request returns success as well, so a caller can't learn of the drop from the
  // status.
  return {};
}

// The one enqueue operation that can set the force flag. It names no item, so a forced request
// ends in the full merge.
base::Status AccountSynchronizerStruct::EnqueueAccountSync(const User& user, bool force) {
  return enqueue(Sync{.user = user, .configIds = {}, .deviceId = 0, .forceSync = force, .macroId = {}});
}
base::Status AccountSynchronizerStruct::EnqueueConfigSync(const User& user, const std::vector<std::string>& configIds) {
  return enqueue(Sync{.user = user, .configIds = configIds, .deviceId = 0, .forceSync = false, .macroId = {}});
}
// A deviceId of 0 stands for no device, so it can't be used to name one.
base::Status AccountSynchronizerStruct::EnqueueConfigSyncForDevice(const User& user, std::int64_t deviceId) {
  return enqueue(Sync{.user = user, .configIds = {}, .deviceId = deviceId, .forceSync = false, .macroId = {}});
}
base::Status AccountSynchronizerStruct::EnqueueMacroSync(const User& user, const std::string& macroId) {
  return enqueue(Sync{.user = user, .configIds = {}, .deviceId = 0, .forceSync = false, .macroId = macroId});
}
// Configurations and macro travel in one request and so share a single upload.
base::Status AccountSynchronizerStruct::EnqueueSync(const User& user, const std::vector<std::string>& configIds,
                                                    const std::string& macroId) {
  return enqueue(Sync{.user = user, .configIds = configIds, .deviceId = 0, .forceSync = false, .macroId = macroId});
}

void AccountSynchronizerStruct::monitor(std::stop_token stop) {
  for (;;) {
    {
      auto next = queue_.Receive(stop);
      // Receive comes back empty once stop is requested, which ends the task.
      if (!next) return;
      // The guard keeps an exception in one request from ending the loop. The status can be
      // ignored because doTheThing logs its own failures.
      panicprotection::CallWithPanicProtection([&] { (void)doTheThing(*next); }, "startSync", false);
    }
    // The request, its document and the answer are gone with the scope; hand the pages back too.
    malloc_trim(0);
  }
}

// Checks login, force flag and address before anything is sent, then uploads and applies the
// answer. The returned status carries an upload failure or a failed merge after NeedToSync;
// failures of the later steps are only logged.
base::Status AccountSynchronizerStruct::doTheThing(const Sync& request) {
  const User& user = request.user;
  if (!user.LoggedIn) {
    base::LogInfo("cloud: not syncing, user not logged in");
    return {};
  }
  // True when no configuration, device or macro is given, as with EnqueueAccountSync(user, true):
  // both id fields are empty and deviceId is 0.
  const bool nameless = request.macroId.empty() && request.deviceId == 0 && request.configIds.empty();
  if (!request.forceSync) {
    base::LogInfo("cloud: not syncing, auto sync disabled");
    return {};
  }

  // Nothing is sent to an account-sync service nobody configured.
  if (!s_.accountUrl || s_.accountUrl().empty()) {
    base::LogDebug("cloud: not syncing, no account-sync service address is set");
    return {};
  }
  auto [answer, uploaded] = uploadAccount(user);
  // uploadAccount has already recorded the failure. The watcher is not given the user, as no
  // answer was applied.
  if (!uploaded) {
    base::LogError("cloud: error from uploadAccount for user %+v: %v", user, uploaded.error());
    return uploaded;
  }

  // The queue holds one user: a first send goes through, a second waits until the watcher takes
  // it. The result is ignored because the wait ends early only at shutdown.
  auto handOver = [&] {
    // Waits while the watcher still works on the previous user.
    (void)watcherQueue_->Send(user, stopping_.get_token());
  };

  // The full merge covers whatever the request named, so the single steps below are skipped. The
  // user is handed over even if the merge failed.
  if (answer.NeedToSync) {
    base::LogInfo("cloud: not in sync with cloud, refreshing everything");
    auto st = syncFullAccount(answer, user.Id);
    if (!st) base::LogError("cloud: error from syncFullAccount for user %+v: %v", user, st.error());
    handOver();
    return st;
  }

  // This check and the three after it are independent: one request can run several of them, and a
  // failure in one doesn't hold back the next.
  if (!request.configIds.empty()) {
    base::LogInfo("cloud: syncing configs %v for user %+v", request.configIds, user);
    if (auto st = syncConfig(request.configIds, user, answer); !st) {
      base::LogError("cloud: error from syncConfig for user %+v: %v", user, st.error());
    }
  }
  if (request.deviceId != 0) {
    base::LogInfo("cloud: syncing device %v for user %+v", request.deviceId, user);
    if (auto st = syncConfigsForDevice(request.deviceId, user, answer); !st) {
      base::LogError("cloud: error from syncConfigsForDevice for user %+v deviceId %v: %v", user, request.deviceId,
                     st.error());
    }
  }
  if (!request.macroId.empty()) {
    base::LogInfo("cloud: syncing macro %v for user %v", request.macroId, user);
    if (auto st = syncMacro(request.macroId, user, answer); !st) {
      base::LogError("cloud: error from syncMacro for user %+v macroId %v: %v", user, request.macroId, st.error());
    }
  }
  if (nameless) {
    base::LogInfo("cloud: doing full sync for user %v", user);
    if (auto st = syncFullAccount(answer, user.Id); !st) {
      base::LogError("cloud: error from syncFullAccount for user %+v: %v", user, st.error());
    }
  }
  handOver();
  return {};
}

// Announces the start to the client before building the document. A failure also produces the
// completion push, through writeSyncInfoToDB; on success nothing is recorded here and that is left
// to the steps that apply the answer.
std::pair<Account, base::Status> AccountSynchronizerStruct::uploadAccount(const User& user) {
  base::LogInfo("cloud/uploadAccount: Uploading to Cloud");
  if (s_.pushes) (void)s_.pushes->StartCloudSync();

  Account target;
  std::optional<base::Error> failure;
  auto factory = s_.factory ? s_.factory : Factory();
  auto [account, built] = factory->createAccount(user.Id);
  if (!built) {
    base::LogError("cloud/uploadAccount error calling createAccount: %v", built.error());
    failure = built.error();
  } else {
    const std::string url = s_.accountUrl ? s_.accountUrl() : std::string();
    auto cloud = s_.cloud ? s_.cloud : core::cloud::Client();
    // The answer is decoded into target during this call, so target must already exist and outlive
    // it.
    auto sent = cloud->SubmitUserRequestWithRetry(user, "PUT", url, core::cloud::JsonBody(account),
                                                  core::cloud::Into(target));
    if (!sent) {
      base::LogError("cloud/uploadAccount error uploading account: %v", sent.error());
      failure = sent.error();
    }
  }
  // Build and send failures meet here. The sync state gets a general message, while the caller
  // receives the original error.
  if (failure) {
    base::LogError("cloud/uploadAccount: upload failed: %v", *failure);
    (void)writeSyncInfoToDB(user.Id, base::Error("Could not upload account"), false);
  }
  base::LogInfo("cloud/uploadAccount: done uploading to Cloud");
  // target may be empty or partly filled here, so the status has to be checked before the account
  // is used.
  if (failure) return {std::move(target), base::Fail(*failure)};
  return {std::move(target), {}};
}

// An empty failure means success. Then only LastSyncAt gets a time and both error fields are
// written empty, which clears an earlier error.
base::Status AccountSynchronizerStruct::writeSyncInfoToDB(std::int64_t userId, const std::optional<base::Error>& failure,
                                                          bool fullSync) {
  base::LogInfo("cloud/writeSyncInfoToDB: Saving Cloud sync info for user %v", userId);
  // Month first, then day, year and a 24-hour time, cut to the minute, so two runs within one
  // minute get the same stamp.
  const std::string now = (s_.now ? s_.now() : base::Time::Now()).Format(kSyncTimeLayout);

  db::CloudSyncInfo info;
  info.FullSync = fullSync ? 1 : 0;
  if (!failure) {
    info.LastSyncAt = now;
  } else {
    base::LogError("cloud/writeSyncInfoToDB: sync failed with error: %v", *failure);
    // Read before the update below so that the time of the last successful sync survives a failed
    // run. With no readable earlier state it becomes empty.
    auto previous = db::GetSyncInfo(userId);
    // The next upload then carries an empty time stamp, so the service answers in full.
    if (auto st = db::ResetCloudLastUpdatedAt(); !st) {
      base::LogError("cloud/writeSyncInfoToDB: could not reset cloud time stamps: %v", st.error());
    }
    info.LastSyncAt = previous ? previous->info.LastSyncAt : std::string();
    info.LastSyncErrorAt = now;
    info.LastSyncErrorMsg = failure->Text();
  }
  auto written = db::UpdateSyncInfo(userId, info.LastSyncAt, info.LastSyncErrorAt, info.LastSyncErrorMsg,
                                    info.CloudLastUpdatedAt, info.FullSync);
  if (!written) {
    const std::string printed = base::Sprintf("{%s %s %s %s %d}", info.LastSyncAt, info.LastSyncErrorAt,
                                              info.LastSyncErrorMsg, info.CloudLastUpdatedAt, info.FullSync);
    base::LogError("cloud/writeSyncInfoToDB: could not save cloud info %v for user %v: %v", printed, userId,
                   written.error());
  }
  // sendCompletedMessageToFrontEnd: the state as now stored.
  if (s_.pushes) {
    // Read back instead of sending info, so the client sees what the database holds even if the
    // write failed. An unreadable state is pushed as an empty record.
    auto stored = db::GetSyncInfo(userId);
    (void)s_.pushes->StopCloudSync(stored ? base::JsonAny(stored->info) : base::JsonAny(db::CloudSyncInfo{}));
  }
  // Reflects only the write of the sync state; a failed time stamp reset or push doesn't change
  // it.
  return written;
}

}  // namespace core::cloud::models::account
