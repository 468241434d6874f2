// The hub's log-in, locale and application events over the real user-device package, on a
// fresh core database with a keyboard record connected; the hub notices, the account sync queue
// and the user service are recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "core/db/tests/store_fixture.h"
#include "core/device/tests/fake_device_handler.h"
#include "core/models/user_device/tests/fakes.h"
#include "core/models/user_device/user_device.h"
#include "core/tova_events/tova_events.h"
#include "core/utils/core_module_ipc/fake_device_connection_handler.h"
#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "core/utils/localization/localization.h"
#include "lib/base/log.h"
#include "lib/web/testing/testing.h"

namespace core::tova_events {
namespace login_test {

using namespace std::chrono_literals;
namespace user_device = models::user_device;

constexpr std::int64_t kKeyboardPid = 0x4B560020;

class Users final : public models::user::ServiceInterface {
 public:
  base::Result<models::user::User> GetCurrent() override {
    if (fail) return base::Fail("hub unreachable");
    models::user::User u;
    u.Id = 7;
    u.Name = "Kim";
    u.LoggedIn = true;
    return u;
  }
  base::Status RefreshCurrentUserToken() override { return {}; }
  bool fail = false;
};

class Sync final : public AccountSyncQueue {
 public:
  void EnqueueAccountSync(const models::user::User& user, bool force) override {
    std::lock_guard lock(mu);
    calls.push_back(force);
    users.push_back(user.Id);
  }
  std::mutex mu;
  std::vector<bool> calls;
  std::vector<std::int64_t> users;
};

class Defaults final : public CloudSettingsDefaults {
 public:
  void PopulateDefaultCloudSettings(std::int64_t userId) override { users.push_back(userId); }
  std::vector<std::int64_t> users;
};

class Scanner final : public LibraryScanner {
 public:
  void HandleData(const std::vector<loadouts::CondensedLibraryGame>& games) override {
    for (const auto& g : games) seen.push_back(g.Name);
    ++calls;
  }
  std::vector<std::string> seen;
  int calls = 0;
};

class Detector final : public ApplicationDetector {
 public:
  void ApplicationChangeDetected(const std::string& path, std::uint32_t pid, std::uint32_t hwnd) override {
    seen.push_back(path + " " + std::to_string(pid) + " " + std::to_string(hwnd));
  }
  std::vector<std::string> seen;
};

class TovaEventsLogin : public core::db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Exec("insert into devices(id, product_id, name, full_name, type, connected_product_id) values "
         "(1, ?, 'kelvara_demo_tkl', 'Kelvara TKL', 0, ?), (2, 9, 'kelvara_demo_mouse', 'Kelvara Mouse', 2, 0)",
         db::Params(kKeyboardPid, kKeyboardPid));
    // A link the user hid earlier: the log-in shows the device again.
    Exec("insert into users_devices(user_id, device_id, hidden) values (7, 1, 1)");
    user_device::Installed().deviceConnectionHandler.Set(notices_);
    user_device::Installed().deviceSupport.Set(flags_);
    user_device::Installed().handler.Set(handler_);
    logs_ = std::make_shared<base::RecordingLogWriter>();
    base::DefaultLogger().AddFilter("tova-events-login", base::LogLevel::kFinest, logs_);
    events_ = std::make_unique<TovaEvents>(nullptr, nullptr, nullptr, LoginServices{users_, defaults_, sync_, {}, {}});
  }
  void TearDown() override {
    if (events_) {
      EXPECT_TRUE(events_->WaitForLoginTasks(10s));
    }
    base::DefaultLogger().RemoveFilter("tova-events-login");
    user_device::Installed().deviceConnectionHandler.Set(nullptr);
    user_device::Installed().deviceSupport.Set(nullptr);
    user_device::Installed().handler.Set(nullptr);
    StoreTest::TearDown();
  }
  std::vector<std::string> Errors() {
    base::DefaultLogger().Flush();
    std::vector<std::string> out;
    for (const auto& r : logs_->Records())
      if (r.level >= base::LogLevel::kError) out.push_back(r.message);
    return out;
  }

  std::shared_ptr<Users> users_ = std::make_shared<Users>();
  std::shared_ptr<Sync> sync_ = std::make_shared<Sync>();
  std::shared_ptr<Defaults> defaults_ = std::make_shared<Defaults>();
  std::shared_ptr<core::utils::core_module_ipc::FakeDeviceConnectionHandler> notices_ =
      std::make_shared<core::utils::core_module_ipc::FakeDeviceConnectionHandler>();
  std::shared_ptr<user_device::testing::FakeFlags> flags_ = std::make_shared<user_device::testing::FakeFlags>();
  std::shared_ptr<core::device::testing::FakeDeviceHandler> handler_ = std::make_shared<core::device::testing::FakeDeviceHandler>();
  std::shared_ptr<base::RecordingLogWriter> logs_;
  std::unique_ptr<TovaEvents> events_;
};

TEST_F(TovaEventsLogin, ASignedInUserGetsTheConnectedKeyboardShownLinkedAndOneSync) {
  events_->onLogin(nullptr);
  ASSERT_TRUE(events_->WaitForLoginTasks(10s));
  EXPECT_EQ(defaults_->users, (std::vector<std::int64_t>{7}));
  EXPECT_EQ(Count("select hidden from users_devices where user_id = 7 and device_id = 1"), 0) << "shown again";
  EXPECT_EQ(Count("select count(*) from users_devices where device_id = 2"), 0) << "a device not connected stays unlinked";
  auto sent = notices_->Connected();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].DeviceId, 1);
  EXPECT_FALSE(sent[0].Hidden);
  EXPECT_EQ(sync_->calls, (std::vector<bool>{false})) << "one sync, not forced";
  EXPECT_EQ(sync_->users, (std::vector<std::int64_t>{7})) << "of the user signing in";
  EXPECT_TRUE(Errors().empty()) << Errors().front();
}

TEST_F(TovaEventsLogin, AFailingUserServiceLogsOnlyItsLine) {
  users_->fail = true;
  events_->onLogin(nullptr);
  ASSERT_TRUE(events_->WaitForLoginTasks(10s));
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Error fetching user for login callbacks: hub unreachable"}));
  EXPECT_TRUE(notices_->Connected().empty());
  EXPECT_EQ(Count("select hidden from users_devices where user_id = 7 and device_id = 1"), 1);
  EXPECT_TRUE(sync_->calls.empty());
  EXPECT_TRUE(defaults_->users.empty());
}

TEST_F(TovaEventsLogin, AFailedShowingStopsBeforeTheDeviceTaskAndTheSync) {
  events_ = std::make_unique<TovaEvents>(
      nullptr, nullptr, nullptr,
      LoginServices{users_, nullptr, sync_, [](const models::user::User&) { return base::Status(base::Fail("db locked")); },
                    [](const models::user::User&) -> base::Status {
                      ADD_FAILURE() << "no device task after a failed showing";
                      return {};
                    }});
  events_->onLogin(nullptr);
  ASSERT_TRUE(events_->WaitForLoginTasks(10s));
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Error showing devices for logged in user: db locked"}));
  EXPECT_TRUE(sync_->calls.empty());
}

TEST_F(TovaEventsLogin, ScannedApplicationsAndForegroundChangesReachTheirServices) {
  auto scanner = std::make_shared<Scanner>();
  service scanned(scanner);
  scanned.onApplicationsScanned({{"applications", {{{"name", "Game A"}}, {{"Name", "Game B"}}}}});
  scanned.onApplicationsScanned({{"applications", nullptr}});
  EXPECT_EQ(scanner->seen, (std::vector<std::string>{"Game A", "Game B"}));
  EXPECT_EQ(scanner->calls, 2);
  scanned.onApplicationsScanned({{"applications", "not a list"}});
  EXPECT_EQ(scanner->calls, 2);

  auto detector = std::make_shared<Detector>();
  tovaForegroundAppEventsService foreground(detector);
  foreground.onForegroundAppChange({{"path", "/usr/bin/game"}, {"pid", 4242}, {"hwnd", 4294967295u}});
  foreground.onForegroundAppChange({{"path", "/usr/bin/game"}, {"pid", -1}});
  EXPECT_EQ(detector->seen, (std::vector<std::string>{"/usr/bin/game 4242 4294967295"}));

  // Without their services both only log at debug level.
  service(nullptr).onApplicationsScanned({{"applications", nullptr}});
  tovaForegroundAppEventsService(nullptr).onForegroundAppChange({{"path", "/x"}});
  EXPECT_EQ(Errors(), (std::vector<std::string>{
                          "Failed converting applications scanned data. Cannot run remaining applications scanned event callbacks",
                          "Failed converting foreground application data. Cannot run remaining foreground app change handlers"}));
}

TEST_F(TovaEventsLogin, ALocaleChangeReloadsTheTextsAndOtherKeysDoNot) {
  auto hub = web::testing::TestServer::Start();
  ASSERT_TRUE(hub);
  (*hub)->SetHandler([](const web::testing::RecordedRequest&) {
    return web::testing::ScriptedResponse{.status = 200, .body = R"({"main":{"windowTitle":"Drevon"}})"};
  });
  utils::localization::Initialize(
      std::make_shared<utils::core_module_ipc::tova_api::ApiInstance>("https://" + (*hub)->Address(), (*hub)->CertificatePem(), "t"));
  ASSERT_TRUE((*hub)->WaitForRequests(1));
  events_->onAppSettingChanged({{"key", "enableDebugLog"}, {"value", true}});
  events_->onAppSettingChanged({{"key", "locale"}, {"value", "de_DE"}});
  ASSERT_TRUE((*hub)->WaitForRequests(2));
  EXPECT_EQ((*hub)->Requests().size(), 2u);
  EXPECT_EQ((*hub)->Requests()[1].target, "/locale");
  events_->onAppSettingChanged({{"key", 1}});
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Cannot handle app setting changed websocket callback because data could not "
                                                "be converted into the correct format: {\"key\":1}\n"}));
}

}  // namespace login_test
}  // namespace core::tova_events
