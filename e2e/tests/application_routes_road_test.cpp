// The client's applications and settings through the running core, with the core API key the hub
// handed it: a program posted as an application becomes a game profile on the hub and is listed;
// a configuration of the demo keyboard bound to it is listed with it; a saved setting posted to the
// core is read back.
#include <chrono>
#include <filesystem>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/client_road.h"

namespace application_routes_road_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

class ApplicationRoutesRoad : public e2e::ClientRoadTest {
 protected:
  ApplicationRoutesRoad() : ClientRoadTest("e2e_application_routes") {}

  // One text the core's database holds now; empty while it cannot be read.
  std::string CoreText(const std::string& sql) const {
    try {
      SQLite::Database db((suite_->home() / "apps" / "drevon" / "data" / "db" / "orvane.db").string(), SQLite::OPEN_READONLY);
      SQLite::Statement q(db, sql);
      return q.executeStep() ? q.getColumn(0).getString() : std::string();
    } catch (const std::exception&) {
      return {};
    }
  }
  // The body of a 200 answer as JSON (null when it is not JSON).
  base::Result<json> Core(const std::string& method, const std::string& path, const std::string& body = "") {
    auto a = CoreCall(method, path, body, [](const web::HttpResponse& r) { return r.status == 200; });
    if (!a) return base::Fail(a.error());
    return json::parse(a->body, nullptr, false);
  }
  // The listed application with that id (null while it is not listed).
  json Listed(const std::string& id) {
    auto list = Core("GET", "/applications");
    if (!list || !(*list)["applications"].is_array()) return nullptr;
    for (const json& app : (*list)["applications"]) {
      if (app.value("id", "") == id) return app;
    }
    return nullptr;
  }
};

TEST_F(ApplicationRoutesRoad, APostedApplicationIsListedAndTakesAKeyboardConfiguration) {
  std::string keyboardConfig;
  ASSERT_TRUE(e2e::WaitFor(
      [&] {
        keyboardConfig = CoreText("select id from configurations where device_id = 1 and is_deleted = 0 and name = 'Default'");
        return !keyboardConfig.empty();
      },
      90s))
      << "the keyboard's configurations were not made";

  auto created = Core("POST", "/application", R"({"name": "Road Game", "path": "/opt/games/RoadGame/bin/roadgame"})");
  ASSERT_TRUE(created) << created.error().Text();
  const std::string id = (*created)["application"].value("id", "");
  ASSERT_FALSE(id.empty()) << created->dump();

  json app;
  ASSERT_TRUE(e2e::WaitFor([&] { return !(app = Listed(id)).is_null(); }, 30s)) << "the application is not listed";
  EXPECT_EQ(app["configuration_metadata"], json::array()) << app.dump();

  auto bound = CoreCall("POST", "/application/" + id + "/associateConfiguration/" + keyboardConfig, "",
                        [](const web::HttpResponse& r) { return r.status == 200; });
  ASSERT_TRUE(bound) << bound.error().Text();
  EXPECT_EQ(bound->body, "{}");
  app = Listed(id);
  ASSERT_EQ(app["configuration_metadata"].size(), 1u) << app.dump();
  EXPECT_EQ(app["configuration_metadata"][0]["id"], keyboardConfig) << app.dump();
}

TEST_F(ApplicationRoutesRoad, APostedSettingIsReadBack) {
  auto before = Core("GET", "/application_setting");
  ASSERT_TRUE(before) << before.error().Text();
  EXPECT_EQ((*before)["application_settings"]["playLowBatterySound"], false) << before->dump();

  auto set = CoreCall("POST", "/application_setting", R"({"key": "playLowBatterySound", "value": "true"})",
                      [](const web::HttpResponse& r) { return r.status == 200; });
  ASSERT_TRUE(set) << set.error().Text();
  EXPECT_EQ(set->body, "{}");
  auto after = Core("GET", "/application_setting");
  ASSERT_TRUE(after) << after.error().Text();
  EXPECT_EQ((*after)["application_settings"]["playLowBatterySound"], true) << after->dump();
  EXPECT_EQ(CoreText("select value from application_settings where key = 'playLowBatterySound'"), "true");
}

}  // namespace application_routes_road_test
