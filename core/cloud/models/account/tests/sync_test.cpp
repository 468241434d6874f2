// The account sync against a loopback HTTPS account-sync service, with the real core database on
// a SQLite file, a loopback hub that gives the token, and the client pushes recorded.
#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/cloud/cloud.h"
#include "core/cloud/models/account/account.h"
#include "core/cloud/models/account/account_device_watcher/account_device_watcher.h"
#include "core/db/cloud.h"
#include "core/db/user_devices.h"
#include "core/db/tests/store_fixture.h"
#include "core/frontend/outgoing/outgoing_model.h"
#include "core/frontend/outgoing/tests/recording_push.h"
#include "core/models/configuration/configuration.h"
#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/base/log.h"
#include "lib/web/testing/testing.h"

namespace core::cloud::models::account {
namespace sync_test {

using nlohmann::json;
using web::testing::RecordedRequest;
using web::testing::ScriptedResponse;

constexpr std::int64_t kUser = 3;
const base::Time kNow = base::Time::Date(2026, 3, 7, 14, 5, 9, 0, base::Location::Local());

// Log lines of the account sync, as they are written.
class Lines {
 public:
  Lines() { base::DefaultLogger().AddFilter(name_, base::LogLevel::kFinest, writer_); }
  ~Lines() { base::DefaultLogger().RemoveFilter(name_); }
  std::vector<std::string> Messages() {
    base::DefaultLogger().Flush();
    return writer_->Messages();
  }
  std::int64_t Count(const std::string& message) {
    auto all = Messages();
    return std::count(all.begin(), all.end(), message);
  }

 private:
  std::string name_ = "account-sync-test";
  std::shared_ptr<base::RecordingLogWriter> writer_ = std::make_shared<base::RecordingLogWriter>();
};

class CloudAccountSync : public core::db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    auto service = web::testing::TestServer::Start();
    ASSERT_TRUE(service);
    service_ = std::move(*service);
    auto hub = web::testing::TestServer::Start();
    ASSERT_TRUE(hub);
    hub_ = std::move(*hub);
    hub_->SetHandler([](const RecordedRequest& r) {
      if (r.path == "/user/token") return ScriptedResponse{.status = 200, .body = R"({"userToken":"tok-7"})"};
      return ScriptedResponse{.status = 404, .body = "{}"};
    });
    auto api = std::make_shared<core::utils::core_module_ipc::tova_api::ApiInstance>(
        "https://" + hub_->Address(), hub_->CertificatePem(), "hub-secret");
    core::cloud::Collaborators c;
    c.hub = api;
    c.users = std::make_shared<core::models::user::UserService>(api);
    c.userInfoUrl = [this] { return service_->Url("/userinfo"); };
    c.pinnedPem = service_->CertificatePem();

    // The client sends through the process-wide value (so that a wrapper sees every call).
    auto cloud = std::make_shared<core::cloud::Cloud>(std::move(c));
    core::cloud::SetClient(cloud);
    Services s;
    s.cloud = cloud;
    s.accountUrl = [this] { return accountUrl_.value_or(service_->Url("/account")); };
    s.pushes = std::make_shared<core::frontend::outgoing::OutgoingModel>(pushServer_);
    s.now = [] { return kNow; };
    s.configurations = configurations_;
    sync_ = std::make_unique<AccountSynchronizerStruct>(std::move(s));

    Exec("insert or replace into application_metadata(key, value) values ('UUID', 'guid-1'), ('VERSION', '1.2.3'), "
         "('SCHEMA_VERSION_MAJOR', '4'), ('SCHEMA_VERSION_MINOR', '5')");
    user_.Id = kUser;
    user_.Name = "Ann";
    user_.LoggedIn = true;
  }
  void TearDown() override {
    sync_.reset();
    core::cloud::SetClient(nullptr);
    configurations_->Shutdown();
    StoreTest::TearDown();
  }

  void Answer(std::string body, int status = 200) {
    service_->Enqueue("/account", ScriptedResponse{.status = status, .body = std::move(body)});
  }
  std::vector<std::string> Pushes() const { return pushServer_->Sent(); }
  static db::CloudSyncInfo State(std::int64_t userId = kUser) {
    auto info = db::GetSyncInfo(userId);
    EXPECT_TRUE(info) << info.error().Text();
    return info ? info->info : db::CloudSyncInfo{};
  }

  std::unique_ptr<web::testing::TestServer> service_, hub_;
  std::shared_ptr<core::frontend::outgoing::testing::RecordingPushServer> pushServer_ =
      std::make_shared<core::frontend::outgoing::testing::RecordingPushServer>();
  std::shared_ptr<core::models::configuration::ConfigurationModel> configurations_ =
      std::make_shared<core::models::configuration::ConfigurationModel>();
  std::unique_ptr<AccountSynchronizerStruct> sync_;
  std::optional<std::string> accountUrl_;  // the service's when unset
  User user_;
};

// Every request that is gated out leaves the service, the client and the sync state alone, while
// the forced one queued last runs; requests run in the order they were queued.
TEST_F(CloudAccountSync, OnlyAForcedSyncOfASignedInUserRuns) {
  Lines lines;
  std::mutex mu;
  std::vector<std::int64_t> watched;
  sync_->Start();
  base::Task watcher = account_device_watcher::Start(sync_->WatcherQueue(), [&](const User& u) {
    std::lock_guard lock(mu);
    watched.push_back(u.Id);
    return base::Status{};
  });

  User signedOut = user_;
  signedOut.LoggedIn = false;
  ASSERT_TRUE(sync_->EnqueueAccountSync(signedOut, true));
  ASSERT_TRUE(sync_->EnqueueAccountSync(user_, false));
  ASSERT_TRUE(sync_->EnqueueConfigSync(user_, {"c-1"}));
  ASSERT_TRUE(sync_->EnqueueConfigSyncForDevice(user_, 5));
  ASSERT_TRUE(sync_->EnqueueMacroSync(user_, "m-1"));
  ASSERT_TRUE(sync_->EnqueueSync(user_, {"c-1"}, "m-1"));
  Answer(R"({"devices":[],"macros":[],"metadata":{"updated_at":"srv-1"},"need_to_sync":false})");
  ASSERT_TRUE(sync_->EnqueueAccountSync(user_, true));

  ASSERT_TRUE(service_->WaitForRequests(1));
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(mu);
      if (!watched.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(watched, (std::vector<std::int64_t>{kUser})) << "only the request that ran hands its user on";
  }
  EXPECT_EQ(service_->Requests().size(), 1u);
  EXPECT_EQ(lines.Count("cloud: not syncing, user not logged in"), 1);
  EXPECT_EQ(lines.Count("cloud: not syncing, auto sync disabled"), 5);
  auto all = lines.Messages();
  auto firstDropped = std::find(all.begin(), all.end(), "cloud: not syncing, auto sync disabled");
  auto upload = std::find(all.begin(), all.end(), "cloud/uploadAccount: Uploading to Cloud");
  ASSERT_NE(upload, all.end());
  EXPECT_LT(firstDropped, upload) << "the forced request, queued last, runs last";
  auto pushes = Pushes();
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[0], "cloud_sync_started {}");
  // The completion is pushed by the bookkeeping, before the answer's time stamp is stored.
  EXPECT_EQ(pushes[1], R"(cloud_sync_completed {"last_sync_at":"03/07/2026 14:05","last_sync_error_at":"",)"
                       R"("last_sync_error_msg":"","cloud_last_updated_at":"","full_sync":1})");
  EXPECT_EQ(State().CloudLastUpdatedAt, "srv-1");

  // Gated out at once, without the queue: nothing more is sent or pushed.
  Sync dropped{.user = user_, .configIds = {}, .deviceId = 9, .forceSync = false, .macroId = {}};
  EXPECT_TRUE(sync_->doTheThing(dropped));
  EXPECT_EQ(service_->Requests().size(), 1u);
  EXPECT_EQ(Pushes().size(), 2u);
}

// A user with no devices and no macros: every array is present and empty, the metadata filled
// from the stored sync state and the application metadata, the user's bearer on the request.
TEST_F(CloudAccountSync, AnEmptyAccountIsUploadedByteForByte) {
  ASSERT_TRUE(db::UpdateSyncInfo(kUser, "01/01/2026 09:00", "", "", "", 1));
  ASSERT_TRUE(db::StoreCloudLastUpdatedAt(kUser, "2026-12-01T10:00:00Z"));
  Answer(R"({"devices":null,"metadata":{"updated_at":"2026-12-02T08:00:00Z"},"need_to_sync":false,"extra":1})");

  ASSERT_TRUE(sync_->doTheThing(Sync{.user = user_, .configIds = {}, .deviceId = 0, .forceSync = true, .macroId = {}}));

  auto seen = service_->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].path, "/account");
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer tok-7");
  EXPECT_EQ(seen[0].body,
            R"({"devices":[],"macros":[],"metadata":{"updated_at":"2026-12-01T10:00:00Z",)"
            R"("client":{"GUID":"guid-1","app_version":"1.2.3","schema_version":"4.5"}},"apps":[],"need_to_sync":false})");
  // A nameless request runs the full sync although the answer says the core is in sync.
  auto state = State();
  EXPECT_EQ(state.LastSyncAt, "03/07/2026 14:05");
  EXPECT_EQ(state.FullSync, 1);
  EXPECT_EQ(state.CloudLastUpdatedAt, "2026-12-02T08:00:00Z");
}

TEST_F(CloudAccountSync, WithoutAServiceAddressNothingIsSentOrRecorded) {
  accountUrl_ = "";
  Answer(R"({"devices":null,"metadata":{"updated_at":"2026-12-02T08:00:00Z"},"need_to_sync":true})");
  EXPECT_TRUE(sync_->doTheThing(Sync{.user = user_, .configIds = {"c-1"}, .deviceId = 5, .forceSync = true, .macroId = "m-1"}));
  EXPECT_TRUE(service_->Requests().empty());
  EXPECT_TRUE(Pushes().empty());
  auto info = db::GetSyncInfo(kUser);  // not a failed sync either
  EXPECT_TRUE(!info || info->info.LastSyncErrorAt.empty());
}

// Only the user's mutable configurations are sent, deleted ones included and marked, in name
// order, with their bindings; macros go with the deleted ones too.
TEST_F(CloudAccountSync, TheDocumentHoldsMutableConfigurationsDeletedOnesIncluded) {
  Exec("insert into devices(id, product_id, name) values (5, 4660, 'kelvara_mouse')");
  ASSERT_TRUE(db::InsertUserDevice(kUser, 5, 1, 2, "dev-ts"));
  Exec("insert into configurations(id, device_id, name, user_id, settings, undeployedsettings, mutable, is_deleted, "
       "cloud_last_updated_at, last_deployed) values "
       "('c-b', 5, 'Bravo', 3, '{\"dpi\":800}', '{}', 1, 1, 'ts-b', 0), "
       "('c-a', 5, 'Alpha', 3, '{\"dpi\":400}', '{\"u\":1}', 1, 0, 'ts-a', 1), "
       "('c-i', 5, 'Built in', 3, '{}', '{}', 0, 0, '', 0), "
       "('c-x', 5, 'Other user', 4, '{}', '{}', 1, 0, '', 0)");
  Exec("insert into bindings(config_id, trigger_data, type, macro_id, playback_options_data) values "
       "('c-a', '{\"hidCode\":4}', 'macro', 'm-1', '{}')");
  Exec("insert into macros(id, user_id, name, events, recording_options, is_deleted, cloud_last_updated_at) values "
       "('m-1', 3, 'Jump', '[]', '{}', 0, 'mts-1'), ('m-2', 3, 'Gone', '[1]', '{}', 1, ''), "
       "('m-3', 4, 'Not mine', '[]', '{}', 0, '')");
  Answer(R"({"need_to_sync":false})");

  ASSERT_TRUE(sync_->doTheThing(Sync{.user = user_, .configIds = {}, .deviceId = 0, .forceSync = true, .macroId = {}}));

  auto seen = service_->Requests();
  ASSERT_EQ(seen.size(), 1u);
  json body = json::parse(seen[0].body);
  ASSERT_EQ(body["devices"].size(), 1u);
  const json& device = body["devices"][0];
  EXPECT_EQ(device["id"], 5);
  EXPECT_EQ(device["name"], "kelvara_mouse");
  EXPECT_EQ(device["hidden"], 1);
  EXPECT_EQ(device["optimized_for"], 2);
  EXPECT_EQ(device["cloud_last_updated_at"], "dev-ts");
  ASSERT_EQ(device["configurations"].size(), 2u) << device.dump();
  const json& alpha = device["configurations"][0];
  const json& bravo = device["configurations"][1];
  EXPECT_EQ(alpha["id"], "c-a");
  EXPECT_EQ(alpha["is_deleted"], 0);
  EXPECT_EQ(alpha["settings"], R"({"dpi":400})");
  EXPECT_EQ(alpha["undeployedSettings"], R"({"u":1})");
  EXPECT_EQ(alpha["cloud_last_updated_at"], "ts-a");
  ASSERT_EQ(alpha["bindings"].size(), 1u);
  EXPECT_EQ(alpha["bindings"][0]["macro_id"], "m-1");
  EXPECT_FALSE(alpha["bindings"][0].contains("config_id"));
  EXPECT_EQ(bravo["id"], "c-b");
  EXPECT_EQ(bravo["is_deleted"], 1);
  EXPECT_TRUE(bravo["bindings"].is_array());
  std::vector<std::string> macros;
  for (const auto& m : body["macros"]) macros.push_back(m["id"].get<std::string>() + ":" + m["is_deleted"].dump());
  std::sort(macros.begin(), macros.end());
  EXPECT_EQ(macros, (std::vector<std::string>{"m-1:0", "m-2:1"}));
}

// A failed upload (the service refuses, or the answer does not decode) keeps the last good sync
// time, records the failure and empties every user's stored cloud time stamp; nothing is merged
// and the watcher is not told.
TEST_F(CloudAccountSync, AFailedUploadIsRecorded) {
  struct Case {
    int status;
    std::string body;
  };
  const Case cases[] = {{500, "busy"}, {200, "not json"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(db::UpdateSyncInfo(kUser, "01/01/2026 09:00", "", "", "", 1));
    ASSERT_TRUE(db::StoreCloudLastUpdatedAt(kUser, "mine"));
    ASSERT_TRUE(db::UpdateSyncInfo(8, "", "", "", "", 0));
    ASSERT_TRUE(db::StoreCloudLastUpdatedAt(8, "theirs"));
    Answer(c.body, c.status);

    auto st = sync_->doTheThing(Sync{.user = user_, .configIds = {}, .deviceId = 0, .forceSync = true, .macroId = {}});
    EXPECT_FALSE(st) << c.status;

    auto state = State();
    EXPECT_EQ(state.LastSyncAt, "01/01/2026 09:00") << c.body;
    EXPECT_EQ(state.LastSyncErrorAt, "03/07/2026 14:05");
    EXPECT_EQ(state.LastSyncErrorMsg, "Could not upload account");
    EXPECT_EQ(state.FullSync, 0);
    EXPECT_EQ(state.CloudLastUpdatedAt, "");
    EXPECT_EQ(State(8).CloudLastUpdatedAt, "");
    auto tried = sync_->WatcherQueue()->TryReceive();
    EXPECT_FALSE(tried.ok()) << "no user for the watcher after a failed upload";
  }
  auto pushes = Pushes();
  ASSERT_EQ(pushes.size(), 4u);
  EXPECT_EQ(pushes[0], "cloud_sync_started {}");
  EXPECT_EQ(pushes[1], R"(cloud_sync_completed {"last_sync_at":"01/01/2026 09:00","last_sync_error_at":"03/07/2026 14:05",)"
                       R"("last_sync_error_msg":"Could not upload account","cloud_last_updated_at":"","full_sync":0})");
}

// With one request in work and 50 waiting, a further enqueue waits until the sync task takes the
// next request off the queue.
TEST_F(CloudAccountSync, TheFiftyFirstWaitingRequestHoldsItsEnqueuer) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> arrived{0};
  service_->SetHandler([&](const RecordedRequest&) {
    ++arrived;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
    return ScriptedResponse{.status = 500, .body = "later"};
  });
  sync_->Start();
  ASSERT_TRUE(sync_->EnqueueAccountSync(user_, true));
  ASSERT_TRUE(service_->WaitForRequests(1));

  for (std::size_t i = 0; i < kSyncQueueCapacity; ++i) ASSERT_TRUE(sync_->EnqueueMacroSync(user_, "m"));
  std::atomic<bool> queued{false};
  std::thread late([&] {
    (void)sync_->EnqueueAccountSync(user_, false);
    queued = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(queued) << "the queue holds 50 requests: the enqueue waits";
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  late.join();
  EXPECT_TRUE(queued);
  EXPECT_EQ(arrived, 1);
}

}  // namespace sync_test
}  // namespace core::cloud::models::account
