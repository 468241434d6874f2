// The two destinations against a loopback HTTPS fake of the analytics service, read on the wire.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "lib/web/testing/testing.h"
#include "tova/analytics/anonymous/anonymous.h"
#include "tova/analytics/identified/identified.h"
#include "tova/analytics/segment/segment.h"
#include "tova/analytics/sessionid/sessionid.h"
#include "tova/analytics/tests/fakes.h"

namespace analytics_destinations_test {

namespace fakes = analytics_fakes;
namespace analytics = tova::analytics;
using nlohmann::json;

struct Fake {
  std::unique_ptr<web::testing::TestServer> server = std::move(*web::testing::TestServer::Start());
  std::shared_ptr<analytics::segment::Client> Client() {
    auto context = analytics::segment::NewContext("tova", "3.1.0", {"macOS", "14.2"}, "", base::Time::Now());
    auto made = analytics::segment::NewWithConfig(server->Url("/"), "Wk0Ab1Cd2Ef3Gh4Ij5Kl6Mn7Op8Qr9St", 1, context,
                                                  nullptr, server->CertificatePem());
    EXPECT_TRUE(made.has_value());
    return made ? *made : nullptr;
  }
  // Every message received, in order.
  std::vector<json> Messages() const {
    std::vector<json> out;
    for (const auto& r : server->Requests()) {
      const json body = json::parse(r.body);
      for (const auto& m : body["batch"]) out.push_back(m);
    }
    return out;
  }
};

analytics::Event Event(std::string name, std::string userId, std::map<std::string, json> properties) {
  analytics::Event e;
  e.Event = std::move(name);
  e.UserID = std::move(userId);
  e.Properties = std::move(properties);
  return e;
}

TEST(AnalyticsDestinations, TheAnonymousOneOverwritesItsPropertiesAndSendsNoUserID) {
  Fake fake;
  auto ids = std::make_shared<fakes::Ids>();
  ids->drevon = "drevon-guid";
  auto users = std::make_shared<fakes::Users>();
  auto settings = std::make_shared<fakes::Settings>();
  settings->SetBool("personalizationEnabled", true);
  auto made = analytics::anonymous::NewWithConfig(ids, users, settings, "", fake.Client());
  ASSERT_TRUE(made.has_value());
  auto destination = *made;
  EXPECT_TRUE(RE2::FullMatch(destination->SessionID(), R"(sess_\d+\.\d+)")) << destination->SessionID();

  ASSERT_TRUE(destination->Track(Event("App Started", "event-user",
                                       {{"app", "tova"},
                                        {"session_id", "mine"},
                                        {"is_authenticated", "perhaps"},
                                        {"tova_personalization_enabled", "no"}})));
  ids->SetAnonymous("anon-2");  // read at every send
  users->SignOut();
  settings->failReads = true;
  ASSERT_TRUE(destination->Track(Event("Device Connected", "", {{"device", "K1"}})));
  ASSERT_TRUE(destination->Close());

  auto messages = fake.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["anonymousId"], "anon-1");
  EXPECT_FALSE(messages[0].contains("userId"));
  EXPECT_EQ(messages[0]["event"], "App Started");
  EXPECT_EQ(messages[0]["properties"], json({{"app", "tova"},
                                             {"session_id", destination->SessionID()},
                                             {"is_authenticated", true},
                                             {"tova_personalization_enabled", true}}));
  EXPECT_EQ(messages[1]["anonymousId"], "anon-2");
  EXPECT_EQ(messages[1]["properties"], json({{"device", "K1"},
                                             {"session_id", destination->SessionID()},
                                             {"is_authenticated", false},
                                             {"tova_personalization_enabled", false}}));
  const json& context = messages[0]["context"];
  EXPECT_EQ(context["app"], json({{"name", "tova"}, {"version", "3.1.0"}}));
  EXPECT_EQ(context["os"], json({{"name", "macOS"}, {"version", "14.2"}}));
  EXPECT_EQ(context["externalIds"],
            json::array({{{"id", "drevon-guid"}, {"type", "drevon_guid"}, {"collection", "users"}, {"encoding", "none"}}}));
}

TEST(AnalyticsDestinations, ExternalIDsListEachIDThatIsKnown) {
  struct Case {
    std::string drevon, webInstaller;
    size_t count;
  };
  const Case cases[] = {{"d", "w", 2}, {"d", "", 1}, {"", "w", 1}, {"", "", 0}};
  for (const auto& c : cases) {
    Fake fake;
    auto ids = std::make_shared<fakes::Ids>();
    ids->drevon = c.drevon;
    ids->webInstaller = c.webInstaller;
    auto made = analytics::anonymous::NewWithConfig(ids, std::make_shared<fakes::Users>(),
                                                    std::make_shared<fakes::Settings>(), "sess_1.2", fake.Client());
    ASSERT_TRUE(made.has_value());
    ASSERT_TRUE((*made)->Track(Event("E", "", {})));
    ASSERT_TRUE((*made)->Close());
    auto messages = fake.Messages();
    ASSERT_EQ(messages.size(), 1u);
    const json& list = messages[0]["context"]["externalIds"];
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), c.count);
    if (!c.drevon.empty()) {
      EXPECT_EQ(list[0]["type"], "drevon_guid");
    }
    if (!c.webInstaller.empty()) {
      EXPECT_EQ(list[c.count - 1], json({{"id", "w"}, {"type", "webinstaller_id"}, {"collection", "users"}, {"encoding", "none"}}));
    }
    EXPECT_EQ(messages[0]["properties"]["session_id"], "sess_1.2");
  }
}

TEST(AnalyticsDestinations, TheIdentifiedOneSendsDeviceConnectedOnlyWhilePersonalized) {
  struct Case {
    std::string name;
    bool personalization;
    bool signedIn;
    std::string event, eventUser;
    bool sent;
    std::string userId;  // empty: none on the wire
  };
  const Case cases[] = {
      {"personalisation off", false, true, "Device Connected", "", false, ""},
      {"another event", true, true, "App Started", "", false, ""},
      {"the event's user", true, true, "Device Connected", "event-user", true, "event-user"},
      {"the signed-in user", true, true, "Device Connected", "", true, "user-uuid"},
      {"nobody signed in", true, false, "Device Connected", "", true, ""},
  };
  for (const auto& c : cases) {
    Fake fake;
    auto settings = std::make_shared<fakes::Settings>();
    settings->SetBool("personalizationEnabled", c.personalization);
    auto users = std::make_shared<fakes::Users>();
    if (!c.signedIn) users->SignOut();
    auto made = analytics::identified::NewWithConfig(std::make_shared<fakes::Ids>(), users, "", fake.Client(),
                                                     analytics::identified::DeviceConnectedWhenPersonalized(settings));
    ASSERT_TRUE(made.has_value());
    ASSERT_TRUE((*made)->Track(Event(c.event, c.eventUser, {{"device", "K1"}})));
    ASSERT_TRUE((*made)->Close());
    auto messages = fake.Messages();
    ASSERT_EQ(messages.size(), c.sent ? 1u : 0u) << c.name;
    if (!c.sent) continue;
    EXPECT_EQ(messages[0]["anonymousId"], "install-1") << c.name;
    if (c.userId.empty()) {
      EXPECT_FALSE(messages[0].contains("userId")) << c.name;
    } else {
      EXPECT_EQ(messages[0]["userId"], c.userId) << c.name;
    }
    EXPECT_EQ(messages[0]["properties"], json({{"device", "K1"}, {"session_id", (*made)->SessionID()}})) << c.name;
    EXPECT_FALSE(messages[0]["context"].contains("externalIds"));
    EXPECT_EQ(messages[0]["context"]["app"]["name"], "tova");
  }
}

TEST(AnalyticsDestinations, MissingPiecesAreNamedInOrder) {
  Fake fake;
  auto client = fake.Client();
  auto ids = std::make_shared<fakes::Ids>();
  auto users = std::make_shared<fakes::Users>();
  auto settings = std::make_shared<fakes::Settings>();
  auto text = [](const auto& r) { return r ? std::string() : r.error().Text(); };
  EXPECT_EQ(text(analytics::anonymous::NewWithConfig(nullptr, nullptr, nullptr, "", nullptr)), "id provider is nil");
  EXPECT_EQ(text(analytics::anonymous::NewWithConfig(ids, nullptr, nullptr, "", nullptr)), "segment client is nil");
  EXPECT_EQ(text(analytics::anonymous::NewWithConfig(ids, nullptr, nullptr, "", client)), "user provider is nil");
  EXPECT_EQ(text(analytics::anonymous::NewWithConfig(ids, users, nullptr, "", client)), "app settings service is nil");
  EXPECT_EQ(text(analytics::identified::NewWithConfig(nullptr, nullptr, "", nullptr, {})), "segment client is nil");
  EXPECT_EQ(text(analytics::identified::NewWithConfig(nullptr, nullptr, "", client, {})), "appid service nil");
  EXPECT_EQ(text(analytics::identified::NewWithConfig(ids, nullptr, "", client, {})), "user provider is nil");
  EXPECT_EQ(text(analytics::segment::NewWithConfig("", "key", 1, std::nullopt, nullptr)), "config invalid");
  EXPECT_EQ(text(analytics::segment::NewWithConfig("https://x.test", "", 1, std::nullopt, nullptr)), "config invalid");
  ASSERT_TRUE(client->Close());
}

TEST(AnalyticsDestinations, SessionIDsNameThePrefixANumberAndTheTime) {
  auto id = analytics::sessionid::NewWithTime(base::Time::FromUnix(1'765'000'000), "sess");
  uint64_t number = 0;
  ASSERT_TRUE(RE2::FullMatch(id, R"(sess_(\d+)\.1765000000)", &number)) << id;
  EXPECT_LE(number, 0xFFFFFFFFull);
  EXPECT_NE(analytics::sessionid::New("sess"), analytics::sessionid::New("sess"));  // 1 in 4 billion
}

}  // namespace analytics_destinations_test
