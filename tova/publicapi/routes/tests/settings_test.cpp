// The settings, translations, locale, A/B test, start-up gate and client rows of the main API
// on the hub's own services.
#include <gtest/gtest.h>

#include "tova/publicapi/routes/tests/hub_services.h"

namespace tova::publicapi::testing {
namespace settings_test {

using MainApiSettings = HubServices;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(MainApiSettings, RowsAnswerAsTheirServicesSay) {
  struct Case {
    std::string method, path, body;
    int status;
    std::string answer;
  };
  const std::string time = R"("value":"2024-05-06T07:08:09Z")";
  const std::vector<Case> cases = {
      // Date-time settings have their own route, both ways; nothing is stored.
      {"POST", "/settings", R"({"key":"advancedAudioFirstViewDate",)" + time + "}", 500,
       R"({"error": "DateTime settings must be set using the SetDateTime handler"})"},
      {"POST", "/settings/dateTime", R"({"key":"shouldAutoStart",)" + time + "}", 500,
       R"({"error": "Only DateTime settings can be set using the SetDateTime handler"})"},
      {"POST", "/settings/dateTime", R"({"key":"noSuchSetting",)" + time + "}", 500,
       R"({"error": "Only DateTime settings can be set using the SetDateTime handler"})"},
      // A Bool setting takes only a JSON boolean.
      {"POST", "/settings", R"({"key":"shouldAutoStart","value":"true"})", 500, R"({"error": "bool encoding error"})"},
      {"POST", "/settings", R"({"key":"noSuchSetting","value":true})", 500, R"({"error": "unknown setting"})"},
      // A body that does not decode is an empty key.
      {"POST", "/settings", "not json", 500, R"({"error": "unknown setting"})"},
      {"GET", "/abTests", "", 200, R"({"abTests": {}})"},
      {"GET", "/testFlags", "", 200,
       R"({"flags": {"useAudioXpFutureDevices":false,"useDrevonTestData":false,"useGiveawaysTestData":false,)"
       R"("useHomepageTestData":false,"usePivraAutoConfigCreate":false}})"},
      {"GET", "/startup/allowed", "", 200, R"({"allowed": false})"},
      {"GET", "/clientThreadId", "", 200, R"({"clientThreadId": 0})"},
  };
  for (const Case& c : cases) {
    web::HttpResponse res = Send(c.method, c.path, c.body);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.path << " " << c.body;
    EXPECT_EQ(res.body, c.answer) << c.method << " " << c.path << " " << c.body;
    EXPECT_EQ(res.Header("Content-Type"), "application/json") << c.path;
  }
  auto identity = Json(Send("GET", "/applicationMetadata"))["applicationMetadata"];
  EXPECT_EQ(identity["tovaVersion"], "2.5.0");
  EXPECT_EQ(identity["platformRole"], "mac");
  EXPECT_EQ(identity["tovaInstallID"], ids_->InstallID());
  auto all = Json(Send("GET", "/settings"))["settings"];
  EXPECT_EQ(all["shouldAutoStart"], true);
  EXPECT_NE(all["advancedAudioFirstViewDate"], "2024-05-06T07:08:09Z");
  EXPECT_EQ(all["locale"], "en_US");
  // Without the client's token nothing is answered.
  EXPECT_EQ(Send("GET", "/settings", "", "").status, 401);
}

TEST_F(MainApiSettings, AChangeIsStoredAnnouncedAndAnsweredWithTheWholeMap) {
  auto sock = Socket("/sock", authentication::kFrontendClient);
  ASSERT_TRUE(sock);
  web::HttpResponse set = Send("POST", "/settings", R"({"key":"shouldAutoStart","value":false})");
  EXPECT_EQ(set.status, 200);
  auto map = Json(set)["settings"];
  EXPECT_EQ(map["shouldAutoStart"], false);
  EXPECT_EQ(map.size(), Json(Send("GET", "/settings"))["settings"].size());
  auto changed = NextEvent(*sock, "EVENT_APP_SETTING_CHANGED");
  EXPECT_EQ(changed["data"], nlohmann::json({{"key", "shouldAutoStart"}, {"value", false}})) << changed.dump();
  EXPECT_EQ(settings_->Bool("shouldAutoStart"), false);

  web::HttpResponse date =
      Send("POST", "/settings/dateTime", R"({"key":"advancedAudioFirstViewDate","value":"2024-05-06T07:08:09Z"})");
  EXPECT_EQ(date.status, 200);
  EXPECT_EQ(Json(date)["settings"]["advancedAudioFirstViewDate"], "2024-05-06T07:08:09Z");
  // The key decodes before the value that does not: the zero time is stored for it.
  web::HttpResponse zero = Send("POST", "/settings/dateTime", R"({"key":"advancedAudioFirstViewDate","value":"soon"})");
  EXPECT_EQ(zero.status, 200);
  EXPECT_EQ(Json(zero)["settings"]["advancedAudioFirstViewDate"], "0001-01-01T00:00:00Z");
}

TEST_F(MainApiSettings, TranslationsAreTheLocaleFileItselfOrTheFixedErrorBody) {
  web::HttpResponse locale = Send("GET", "/locale");
  EXPECT_EQ(locale.status, 200);
  EXPECT_EQ(locale.Header("Content-Type"), "application/json");
  EXPECT_EQ(locale.body, ReadFile(dir_ / "localization" / "en_US.json"));

  auto locales = Json(Send("GET", "/supported_locales"))["locales"];
  ASSERT_TRUE(locales.is_array());
  ASSERT_FALSE(locales.empty());
  EXPECT_EQ(locales[0]["iso"], "en_US");
  EXPECT_FALSE(locales[0]["language"].get<std::string>().empty());
  EXPECT_NE(locales[0]["language"], "main.language.en_US");

  // Another locale, and no file to read for it or for English.
  fs::remove(dir_ / "localization" / "en_US.json");
  ASSERT_EQ(Send("POST", "/settings", R"({"key":"locale","value":"fr_FR"})").status, 200);
  web::HttpResponse failed = Send("GET", "/locale");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.Header("Content-Type"), "application/json");
  EXPECT_EQ(failed.body, R"({"error": {"message": "Something bad happened"}})");
  EXPECT_EQ(failed.body.size(), 48u);
  bool warned = false;
  for (const auto& line : Logged()) warned |= line.rfind("Error reading localization translations: ", 0) == 0;
  EXPECT_TRUE(warned);
}

TEST_F(MainApiSettings, StartupIsAllowedOnceTheCoreHasPreconnectedItsDevices) {
  EXPECT_EQ(Send("GET", "/startup/allowed").body, R"({"allowed": false})");
  auto core = Socket("/eventing", "drevon");
  ASSERT_TRUE(core);
  ASSERT_TRUE(core->WriteMessage(web::MessageType::kText,
                                 R"({"event":"EVENT_DREVON_DEVICE_PRECONNECTION_COMPLETE","data":null})"));
  EXPECT_TRUE(Eventually([&] { return Send("GET", "/startup/allowed").body == R"({"allowed": true})"; }));
}

TEST_F(MainApiSettings, TheClientIsStartedWithItsArgumentsAndAlwaysAnswered200) {
  web::HttpResponse started = Send("POST", "/startClient", R"({"clientArguments":["--deep","kelvara://home"]})");
  EXPECT_EQ(started.status, 200);
  EXPECT_EQ(started.body, "{}");
  const fs::path args = dir_ / "Helpers" / "client.args";
  ASSERT_TRUE(Eventually([&] { return fs::exists(args) && ReadFile(args).find("kelvara://home") != std::string::npos; }));
  EXPECT_EQ(ReadFile(args), (dir_ / "data" / "coreProps.json").string() + "\n--deep\nkelvara://home\n");

  // A client that cannot be opened is not the caller's business.
  fs::remove(dir_ / "Helpers" / "client");
  EXPECT_EQ(Send("POST", "/startClient", "{}").status, 200);
  EXPECT_EQ(Send("POST", "/shutdownClient").status, 200);
}

}  // namespace settings_test
}  // namespace tova::publicapi::testing
