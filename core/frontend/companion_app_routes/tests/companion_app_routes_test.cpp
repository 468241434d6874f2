// The companion-application and background-install routes on the real UI API server with the
// core key: the launcher's operations recorded, the metadata and support map from a core
// database in a SQLite file, the background install through the real installer package with a
// platform installer the test holds up.
#include "core/frontend/companion_app_routes/companion_app_routes.h"

#include <gmock/gmock.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/db/tests/store_fixture.h"
#include "core/frontend/communication/wrappers.h"
#include "core/frontend/tests/route_server.h"
#include "core/utils/background_software_install/background_software_install.h"

namespace core::frontend::companion_app_routes {
namespace companion_app_routes_test {

using ::testing::ElementsAre;

constexpr char kApp[] = "1a2b3c4d-5e6f-4a1b-8c9d-0e1f2a3b4c5d";

class CompanionAppRoutes : public db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Exec(std::string("insert into launchable_drevon_apps (id, has_launchable_ui, ui_params, mac_supported, mac_path) "
                     "values ('") +
         kApp + "', 1, '--ui,--big', 1, 'app/run'), ('other', 0, '', 0, '')");
  }
  void TearDown() override {
    utils::background_software_install::SetPlatformInstaller(nullptr);
    server_.reset();
    StoreTest::TearDown();
  }

  // The process's handlers over the database, the launcher's operations recorded (a stop fails),
  // the device records given here.
  void Start() {
    Handlers h = ProcessHandlers(nullptr);
    auto record = [this](std::string what) {
      return [this, what](const std::string& id) -> base::Status {
        std::lock_guard g(mu_);
        calls_.push_back(what + " " + id);
        if (what == "stop") return base::Fail("the app is not running");
        return {};
      };
    };
    h.CompanionApps.LaunchDrevonApp = record("start");
    h.CompanionApps.StopDrevonApp = record("stop");
    h.CompanionApps.LaunchDrevonAppUI = record("startUI");
    h.BackgroundInstall.Find = [](std::int64_t id) -> base::Result<domains::Device> {
      if (id > 2) return base::Fail("sql: no rows in result set");
      domains::Device d;
      d.Id = id;
      if (id == 2) d.BackgroundSoftwareID = "kvhz_dtshpx_v1";
      return d;
    };
    DrevonAPI api;
    api.tables.push_back([h](web::Server& s) { RegisterRoutes(s, h); });
    server_ = std::make_unique<route_testing::RouteServer>();
    ASSERT_TRUE(server_->Start(std::move(api)));
  }
  route_testing::RouteAnswer Call(const std::string& method, const std::string& path) { return server_->Call(method, path); }
  std::vector<std::string> Calls() {
    std::lock_guard g(mu_);
    return calls_;
  }

  std::mutex mu_;
  std::vector<std::string> calls_;
  std::unique_ptr<route_testing::RouteServer> server_;
};

TEST_F(CompanionAppRoutes, EveryRowReachesItsHandler) {
  Start();
  const std::string app = std::string("/drevonApp/") + kApp;
  struct Case {
    std::string method, path, answer;
  } cases[] = {
      {"GET", app,
       std::string(R"({"launchableDrevonAppMetadata": {"launchable_app_id":")") + kApp +
           R"(","has_launchable_ui":true,"supported":true,"launched":false}})"},
      {"POST", app + "/start", "{}"},
      {"POST", app + "/startUI", "{}"},
      {"POST", app + "/stop", std::string(communication::kHiddenErrorBody)},
      {"GET", "/drevonApps/supported", std::string(R"({"launchableDrevonAppsSupported": {")") + kApp + R"(":true,"other":false}})"},
      // An unknown app, and an id that is not an identifier at all.
      {"GET", "/drevonApp/00000000-0000-4000-8000-000000000000", std::string(communication::kHiddenErrorBody)},
      {"POST", "/drevonApp/other/start", "Page not found"},
  };
  for (const auto& c : cases) {
    auto a = Call(c.method, c.path);
    EXPECT_EQ(a.body, c.answer) << c.method << " " << c.path;
  }
  EXPECT_THAT(Calls(), ElementsAre(std::string("start ") + kApp, std::string("startUI ") + kApp, std::string("stop ") + kApp));
}

// Holds every download until the test lets it go.
class HeldInstaller final : public utils::background_software_install::PlatformInstaller {
 public:
  base::Status Download(const domains::Device& d) override {
    started.set_value(d.Id);
    release.get_future().wait();
    return {};
  }
  base::Status Install(const domains::Device&) override {
    installed = true;
    return {};
  }
  std::promise<std::int64_t> started;
  std::promise<void> release;
  std::atomic<bool> installed{false};
};

TEST_F(CompanionAppRoutes, ABackgroundInstallAnswersBeforeItEndsAndFailsWithoutSoftware) {
  auto installer = std::make_shared<HeldInstaller>();
  utils::background_software_install::SetPlatformInstaller(installer);
  Start();
  EXPECT_EQ(Call("POST", "/backgroundInstall/1").body, communication::kHiddenErrorBody);  // no companion software
  EXPECT_EQ(Call("POST", "/backgroundInstall/3").body, communication::kHiddenErrorBody);  // no such device
  auto started = installer->started.get_future();

  auto a = Call("POST", "/backgroundInstall/2");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{}");
  ASSERT_EQ(started.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(started.get(), 2);
  EXPECT_FALSE(installer->installed);  // the answer came while the download was held
  installer->release.set_value();
  ASSERT_TRUE(utils::background_software_install::WaitForInstalls(std::chrono::seconds(10)));
  EXPECT_TRUE(installer->installed);
}

}  // namespace companion_app_routes_test
}  // namespace core::frontend::companion_app_routes
