// The settings-page, analytics and Spotify routes on the real UI API server with the core key,
// over a core database file, a configuration built as the core builds its own (secrets
// included), a loopback stand-in for the hub's analytics route and a recording push server.
#include "core/frontend/settings_routes/settings_routes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/config/config.h"
#include "core/db/db.h"
#include "core/db/tests/store_fixture.h"
#include "core/frontend/communication/wrappers.h"
#include "core/frontend/outgoing/outgoing_model.h"
#include "core/frontend/outgoing/tests/recording_push.h"
#include "core/frontend/tests/route_server.h"
#include "core/models/cloud_sync_info/cloud_sync_info.h"
#include "core/utils/spotify_auth_status/spotify_auth_status.h"
#include "lib/web/testing/testing.h"

namespace settings_routes_test {

namespace routes = core::frontend::settings_routes;
using nlohmann::json;

const std::string kHidden(core::frontend::communication::kHiddenErrorBody);
constexpr char kHubToken[] = "hub-token-secret-1";
constexpr char kCoreKey[] = "core-api-key-secret-2";
constexpr char kPassphrase[] = "device-passphrase-secret-3";

class SettingsRoutes : public core::db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    core::utils::spotify_auth_status::SetSpotifyAuthStatus(false);
    const std::map<std::string, std::string> env = {
        {"APP_DATA_PATH", dir_.string()},
        {"TOVA_SHARED_DATA_PATH", (dir_ / "shared").string()},
        {"TOVA_API_AUTH_TOKEN", kHubToken},
        {"DEVICE_FILE_PASSPHRASE", kPassphrase},
    };
    core::config::Inputs in;
    in.Getenv = [env](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    in.ExecutablePath = "/opt/kv/Contents/bin/orvane";
    in.WorkingFolder = dir_.string();
    in.CoreApiKey = kCoreKey;
    auto built = core::config::Build(std::move(in));
    ASSERT_TRUE(built) << built.error().Text();
    config_ = *built;
    auto table = core::db::NewKeyValueTable("application_settings");
    ASSERT_TRUE(table) << table.error().Text();
    core::config::InitializeDatabaseSettings(*table, config_.get());
  }

  void Serve(std::function<base::Status(const core::utils::analytics::Event&)> track = nullptr) {
    routes::Services s = routes::ProcessServices(std::move(track));
    s.CurrentUser = [this]() -> base::Result<core::models::user::User> {
      if (userFails_) return base::Fail("no current user");
      core::models::user::User u;
      u.Id = 42;
      return u;
    };
    s.Config = config_;
    s.Outgoing = std::make_shared<core::frontend::outgoing::OutgoingModel>(push_);
    core::frontend::DrevonAPI api;
    api.tables.push_back([s](core::frontend::web::Server& server) { routes::RegisterRoutes(server, s); });
    ASSERT_TRUE(server_.Start(std::move(api)));
  }

  json Get(const std::string& path) { return json::parse(server_.Call("GET", path).body); }

  std::shared_ptr<core::config::ConfigI> config_;
  std::shared_ptr<core::frontend::outgoing::testing::RecordingPushServer> push_ =
      std::make_shared<core::frontend::outgoing::testing::RecordingPushServer>();
  bool userFails_ = false;
  core::frontend::route_testing::RouteServer server_;
};

TEST_F(SettingsRoutes, TheSettingsListHoldsTheSavedSettingsAndNoSecret) {
  Serve();
  auto answer = server_.Call("GET", "/application_setting");
  auto settings = json::parse(answer.body)["application_settings"];
  EXPECT_EQ(settings["locale"], "en_US") << answer.body;
  EXPECT_EQ(settings["analyticsOptIn"], true);
  EXPECT_FALSE(settings.contains("tovaApiAuthToken"));
  EXPECT_FALSE(settings.contains("dataPath"));
  for (const char* secret : {kHubToken, kCoreKey, kPassphrase}) {
    EXPECT_EQ(answer.body.find(secret), std::string::npos) << secret;
  }
  // Nor can a secret be set through the route.
  EXPECT_EQ(server_.Call("POST", "/application_setting", R"({"key": "tovaApiAuthToken", "value": "mine"})").body, kHidden);
  EXPECT_EQ(config_->TovaApiAuthToken(), kHubToken);
}

TEST_F(SettingsRoutes, ASettingIsSetByKeyAndABadKeyOrValueChangesNothing) {
  Serve();
  EXPECT_EQ(server_.Call("POST", "/application_setting", R"({"key": "locale", "value": "fr_FR"})").body, "{}");
  EXPECT_EQ(server_.Call("POST", "/application_setting", R"({"key": "analyticsOptIn", "value": "false"})").body, "{}");
  auto settings = Get("/application_setting")["application_settings"];
  EXPECT_EQ(settings["locale"], "fr_FR");
  EXPECT_EQ(settings["analyticsOptIn"], false);
  EXPECT_FALSE(config_->AnalyticsOptedIn());

  const int64_t rows = Count("SELECT count(*) FROM application_settings");
  for (const char* body : {R"({"key": "noSuchSetting", "value": "x"})", R"({"key": "Locale", "value": "de_DE"})",
                           R"({"key": "analyticsOptIn", "value": "yes"})"}) {
    EXPECT_EQ(server_.Call("POST", "/application_setting", body).body, kHidden) << body;
  }
  EXPECT_EQ(Count("SELECT count(*) FROM application_settings"), rows);
  EXPECT_EQ(Get("/application_setting")["application_settings"], settings);
}

TEST_F(SettingsRoutes, CloudSettingsAndSyncStateAreTheUsersOrUserZerosWithoutOne) {
  Serve();
  EXPECT_EQ(Get("/cloudSyncInfo"),
            json::parse(R"({"cloud_sync_info": {"last_sync_at": "", "last_sync_error_at": "", "last_sync_error_msg": "",)"
                        R"( "cloud_last_updated_at": "", "full_sync": 0}})"));
  EXPECT_EQ(Get("/cloud_settings"), json::parse(R"({"cloud_settings": {}})"));
  EXPECT_EQ(server_.Call("POST", "/cloud_settings", R"({"key": "AUTO_SYNC", "value": "false"})").body, "{}");
  EXPECT_EQ(Get("/cloud_settings"), json::parse(R"({"cloud_settings": {"AUTO_SYNC": "false"}})"));
  EXPECT_EQ(Count("SELECT count(*) FROM cloud_settings WHERE user_id = 42"), 1);

  Exec("INSERT INTO cloud_sync_info(user_id, last_sync_at, full_sync) VALUES (0, '2026-12-01T10:00:00Z', 1)");
  userFails_ = true;
  EXPECT_EQ(Get("/cloud_settings"), json::parse(R"({"cloud_settings": {}})"));
  auto info = Get("/cloudSyncInfo")["cloud_sync_info"];
  EXPECT_EQ(info["last_sync_at"], "2026-12-01T10:00:00Z");
  EXPECT_EQ(info["full_sync"], 1);
  EXPECT_EQ(server_.Call("POST", "/cloud_settings", R"({"key": "AUTO_SYNC", "value": "true"})").body, "{}");
  EXPECT_EQ(Count("SELECT count(*) FROM cloud_settings WHERE user_id = 0"), 1);
}

TEST_F(SettingsRoutes, SequencesAndFeatureNoticesComeFromTheirTables) {
  Exec("DELETE FROM color_sequences");  // in place of the shipped ones
  Exec("INSERT INTO color_sequences(sequence_id, type, data) VALUES (2, 'color_sequence', 'c2'), (1, 'color_sequence', 'c1'),"
       " (3, 'breathe_sequence', 'b3')");
  Exec("INSERT INTO feature_splash_info(feature, shown, version) VALUES ('glim', 0, '1.0')");
  Serve();
  auto colours = Get("/color_sequences")["sequences"];
  ASSERT_EQ(colours.size(), 2u);
  EXPECT_EQ(colours[0]["data"], "c1");
  EXPECT_EQ(colours[1]["sequence_id"], 2);
  EXPECT_EQ(Get("/breathe_sequences")["sequences"][0]["data"], "b3");

  EXPECT_EQ(server_.Call("POST", "/featureSplashInfo", R"({"feature": "glim", "shown": 1, "version": "2.0"})").body, "{}");
  // A feature without a row stays unstored, and that is no error.
  EXPECT_EQ(server_.Call("POST", "/featureSplashInfo", R"({"feature": "other", "shown": 1, "version": "2.0"})").body, "{}");
  EXPECT_EQ(Get("/featureSplashInfos"),
            json::parse(R"({"feature_splash_info": [{"feature": "glim", "shown": 1, "version": "2.0"}]})"));
}

TEST_F(SettingsRoutes, AccountAddressesAreEmptyAndThisIsNoHpHost) {
  Serve();
  EXPECT_EQ(server_.Call("GET", "/resetAndRegisterUrls").body, R"({"urls": {"myAccount":"","resetPassword":"","signUp":""}})");
  EXPECT_EQ(server_.Call("GET", "/isHpHost").body, R"({"is_hp_host": false})");
}

TEST_F(SettingsRoutes, TheClientsEventsReachTheHubWithTheApplicationsName) {
  auto hub = web::testing::TestServer::Start();
  ASSERT_TRUE(hub);
  (*hub)->SetHandler([](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{.status = 200, .body = "{}"}; });
  auto api = std::make_shared<core::utils::core_module_ipc::tova_api::ApiInstance>("https://" + (*hub)->Address(),
                                                                                   (*hub)->CertificatePem(), "hub-token");
  auto tracker = std::make_shared<core::utils::analytics::service>(api);
  Serve([tracker](const core::utils::analytics::Event& e) { return tracker->Track(e); });

  EXPECT_EQ(server_.Call("POST", "/analytics/track", R"({"event": "x"})").body, "{}");
  EXPECT_EQ(server_.Call("POST", "/analytics/track", R"({"Event": "Page Viewed", "Properties": {"page": "home", "n": 2}})").body,
            "{}");
  auto seen = (*hub)->Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method + " " + seen[0].path, "POST /analytics/track");
  EXPECT_EQ(json::parse(seen[0].body), json::parse(R"({"event": "x", "user_id": "", "properties": {"app": "drevon"}})"));
  EXPECT_EQ(json::parse(seen[1].body)["properties"], json::parse(R"({"app": "drevon", "page": "home", "n": 2})"));

  // A hub that refuses fails the request.
  (*hub)->SetHandler([](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{.status = 500, .body = "{}"}; });
  EXPECT_EQ(server_.Call("POST", "/analytics/track", R"({"event": "x"})").body, kHidden);
}

TEST_F(SettingsRoutes, WithoutAHubClientAnEventFails) {
  auto tracker = std::make_shared<core::utils::analytics::service>(nullptr);
  Serve([tracker](const core::utils::analytics::Event& e) { return tracker->Track(e); });
  EXPECT_EQ(server_.Call("POST", "/analytics/track", R"({"event": "x"})").body, kHidden);
}

TEST_F(SettingsRoutes, TheSpotifyFlagIsKeptPushedAndClearedBySignOut) {
  Serve();
  EXPECT_EQ(server_.Call("GET", "/spotify_auth_status").body, R"({"authenticated": false})");
  EXPECT_EQ(server_.Call("POST", "/spotify_auth_status", R"({"authenticated": true})").body, "{}");
  EXPECT_EQ(server_.Call("GET", "/spotify_auth_status").body, R"({"authenticated": true})");
  EXPECT_EQ(server_.Call("GET", "/spotify_auth_status").body, R"({"authenticated": true})");
  EXPECT_EQ(server_.Call("DELETE", "/spotify_auth_status").body, "{}");
  EXPECT_EQ(server_.Call("GET", "/spotify_auth_status").body, R"({"authenticated": false})");
  EXPECT_EQ(push_->Sent(), (std::vector<std::string>{R"(spotifyAuthStatus {"authenticated":true})",
                                                     R"(spotifyAuthStatus {"authenticated":false})"}));
}

}  // namespace settings_routes_test
