// The remote-content, promotion, content-view, alert and deep-link rows of the main API over
// the real TLS server with tokens enforced: the real page sources, what's-new source and
// promotion service against one loopback content and web-site server, and the real
// content-view and alert stores on the hub database.
#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include <map>
#include <mutex>

#include "tova/content_view_history/content_view_history.h"
#include "tova/deep_link/deep_link.h"
#include "tova/drevon/drevon.h"
#include "tova/giveaways/giveaways.h"
#include "tova/homepage/homepage.h"
#include "tova/promos/promos.h"
#include "tova/publicapi/routes/tests/hub_services.h"
#include "tova/snoozable_alerts/snoozable_alerts.h"
#include "tova/webservices/client/client.h"
#include "tova/webservices/dotcom/dotcom.h"
#include "tova/whats_new/whats_new.h"

namespace tova_publicapi_routes_content_test {

namespace papi = ::tova::publicapi;
using J = nlohmann::json;

// The promotion service's view of the user service: the site's own answers through the real
// web-site client, for a signed-in user whose token the site takes.
class SiteUser final : public ::tova::promos::userService {
 public:
  explicit SiteUser(std::shared_ptr<::tova::webservices::dotcom::DotcomService> site) : site_(std::move(site)) {}
  base::Result<std::map<std::string, std::vector<::tova::promos::Promo>>> GetActivePromos() override {
    // The site's answer, error included, is handed on unchanged, so the promotion service sees the
    // failure just as the web-site client reported it.
    return site_->GetActivePromos();
  }
  base::Result<std::string> GetPromoCode(const std::string& promotion) override {
    // The token and user id are fixed, so the promotion tests need no log-in on the hub.
    return site_->GetPromoCode(promotion, "access-1", "user-1");
  }

 private:
  std::shared_ptr<::tova::webservices::dotcom::DotcomService> site_;
};

// Sets up the main API with its content handlers, all of them fetching from one loopback server
// that plays both the content host and the web site. A test first scripts that server by path with
// Serve or Drop, then calls the hub with Send. Count and Exec work on the same database as the
// hub's stores, which lets a test seed rows, check what was written, or drop a table to make a
// store fail.
class MainApiContent : public ::tova::publicapi::testing::HubServices {
 protected:
  void AddHandlers(papi::PublicAPI& api) override {
    auto server = web::testing::TestServer::Start();
    ASSERT_TRUE(server);
    remote_ = std::move(*server);
    // The answer is looked up for each request, so a test can change it between two calls.
    remote_->SetHandler([this](const web::testing::RecordedRequest& r) {
      std::lock_guard lock(mu_);
      auto it = answers_.find(r.path);
      // A path nobody scripted gives 404, so a hub that asks for the wrong document fails the test
      // instead of getting some default content.
      if (it == answers_.end()) return web::testing::ScriptedResponse{.status = 404, .body = "{}"};
      return it->second;
    });
    web::HttpClientOptions options;
    // The server makes its own certificate, and the client accepts the connection because exactly
    // that certificate is pinned.
    options.pinnedPem = remote_->CertificatePem();
    options.timeout = 10 * base::kSecond;
    auto client = web::HttpClient::New(options);
    ASSERT_TRUE(client);
    // With false here the sources ask for their production documents, which is why the scripted
    // paths in the tests contain "production".
    auto live = [] { return false; };
    namespace j = ::tova::utils::json;
    // Each page gets its own prefix below this address, so one server can tell the home, giveaways
    // and drevon documents apart even where the file names are equal.
    const std::string base = remote_->Url("");
    // The two fixed answers given to the layout's address lead to layout_macos.json, the document
    // the page test serves for this route.
    api.Homepage = std::make_shared<papi::HomepageHandler>(papi::HomepageHandler{
        papi::FetcherOf(j::ContentSource{*client, std::make_shared<j::ContentURL>(live, base + "/home/")}),
        papi::FetcherOf(j::LayoutSource{*client, std::make_shared<::tova::homepage::LayoutURL>(
                                                     live, [] { return true; }, [] { return false; }, base + "/home/")})});
    // The layout's address depends on the user service: with nobody logged in it ends in
    // layout_current_not_logged_in.json.
    api.Giveaways = std::make_shared<papi::GiveawaysHandler>(papi::GiveawaysHandler{
        papi::FetcherOf(j::ContentSource{*client, std::make_shared<j::ContentURL>(live, base + "/giveaways/")}),
        papi::FetcherOf(j::LayoutSource{*client, std::make_shared<::tova::giveaways::LayoutURL>(live, users_,
                                                                                                base + "/giveaways/")})});
    api.Drevon = std::make_shared<papi::DrevonHandler>(papi::DrevonHandler{
        papi::FetcherOf(j::ContentSource{*client, std::make_shared<j::ContentURL>(live, base + "/drevon/")}),
        papi::FetcherOf(j::LayoutSource{*client, std::make_shared<::tova::drevon::LayoutURL>(live, base + "/drevon/")})});
    // Separate test and production addresses show in the requested path which of the two was used.
    // "2.5.0" is the hub's own version, the upper limit for the release that is picked.
    api.WhatsNew = std::make_shared<papi::WhatsNewHandler>(papi::WhatsNewHandler{
        papi::FromWhatsNew(::tova::whats_new::ContentSource{
            *client, std::make_shared<::tova::whats_new::ContentURL>(live, base + "/test/", base + "/production/")}),
        "2.5.0"});

    // The site's promotions through the web-services client, trusted by the server's certificate.
    ::tova::webservices::client::Config siteConfig;
    siteConfig.ClientTimeout = 10;
    siteConfig.TrustedCertificate = remote_->CertificatePem();
    // The bare server address is enough, since the paths such as /api/v2/promos are added by the
    // service.
    auto siteClient = ::tova::webservices::client::NewClient(base, siteConfig);
    ASSERT_TRUE(siteClient) << siteClient.error().Text();
    auto site = ::tova::webservices::dotcom::NewService(*siteClient, {});
    // The service works on the hub database, where it keeps the promotions it has seen. The
    // refused-list check relies on that.
    promos_ = ::tova::promos::service::New(db_, std::make_shared<SiteUser>(site));
    api.Promos = std::make_shared<papi::PromosHandler>(papi::PromosHandler{papi::FromPromos(promos_)});

    api.ContentViewHistory = std::make_shared<papi::ContentViewHistoryHandler>(papi::ContentViewHistoryHandler{
        papi::FromContentViewHistory(std::make_shared<::tova::content_view_history::Service>(db_))});
    api.SnoozableAlerts = std::make_shared<papi::SnoozableAlertsHandler>(papi::SnoozableAlertsHandler{
        papi::FromSnoozableAlerts(std::make_shared<::tova::snoozable_alerts::Service>(db_))});
    // The address has no slash at its end; the slashes before the two parts are added when a link
    // is built.
    api.DeepLink = std::make_shared<papi::DeepLinkHandler>(papi::DeepLinkHandler{papi::FromDeepLinks(
        std::make_shared<const ::tova::deep_link::service>("https://www.kelvara.test/deeplink/tova"))});
  }
  // The hub goes down first, so none of its handlers is left calling a stopped server. The server
  // is then stopped before mu_ and answers_, which its handler uses, are destroyed. The pointer is
  // null if the set-up failed early.
  void TearDown() override {
    HubServices::TearDown();
    if (remote_) remote_->Stop();
  }

  // The remote server's answer at `path` from now on.
  void Serve(const std::string& path, int status, std::string body) {
    std::lock_guard lock(mu_);
    answers_[path] = web::testing::ScriptedResponse{.status = status, .body = std::move(body)};
  }
  // Replaces the scripted answer for the path, so the connection keeps dropping there until the
  // next Serve.
  void Drop(const std::string& path) {
    std::lock_guard lock(mu_);
    answers_[path] = web::testing::ScriptedResponse{.dropConnection = true};
  }
  // One statement's single integer.
  std::int64_t Count(const std::string& sql) {
    auto n = db_->Run([&](SQLite::Database& c) {
      SQLite::Statement q(c, sql);
      return q.executeStep() ? q.getColumn(0).getInt64() : -1;
    });
    return n ? *n : -2;
  }
  void Exec(const std::string& sql) {
    auto st = db_->Run([&](SQLite::Database& c) { return c.exec(sql); });
    ASSERT_TRUE(st) << st.error().Text();
  }

  std::unique_ptr<web::testing::TestServer> remote_;
  std::mutex mu_;  // guards answers_
  std::map<std::string, web::testing::ScriptedResponse> answers_;
  std::shared_ptr<::tova::promos::service> promos_;
};

TEST_F(MainApiContent, RemotePagesPassTheirListsThroughAndFailWith500) {
  struct Case {
    const char* route;
    const char* document;  // on the remote server
    const char* list;      // the document's list and the answer's key
  };
  const std::vector<Case> cases = {
      {"/home/bucketContent/layout", "/home/production/v1/layout_macos.json", "layout"},
      {"/home/bucketContent/content", "/home/production/v1/content.json", "content"},
      // Nobody is signed in.
      {"/giveaways/bucketContent/layout", "/giveaways/production/v1/layout_current_not_logged_in.json", "layout"},
      {"/giveaways/bucketContent/content", "/giveaways/production/v1/content.json", "content"},
      {"/drevon/bucketContent/layout", "/drevon/production/v1/layout.json", "layout"},
      {"/drevon/bucketContent/content", "/drevon/production/v1/content.json", "content"},
  };
  // Every case has a document of its own, so the dropped connection left at the end of one round
  // does not reach the next.
  for (const Case& c : cases) {
    const J items = J::parse(R"([{"id":"hero","order":1,"tags":["a","b"]},{"id":"news"}])");
    // "other" is there to be left out: the answer must hold the list and nothing else from the
    // document.
    Serve(c.document, 200, J{{c.list, items}, {"other", 1}}.dump());
    auto ok = Send("GET", c.route);
    EXPECT_EQ(ok.status, 200) << c.route;
    // Compared as parsed JSON, so spacing and key order do not matter, but the list's order and
    // its nested values do.
    EXPECT_EQ(Json(ok), (J{{c.list, items}})) << c.route << ": " << ok.body;

    // An empty list stays a list.
    Serve(c.document, 200, J{{c.list, J::array()}}.dump());
    // Compared as text, which tells [] from null or a missing key.
    EXPECT_EQ(Send("GET", c.route).body, std::string("{\"") + c.list + "\": []}") << c.route;

    // A document without its list, a body that is no JSON and a dropped connection fail.
    Serve(c.document, 200, R"({"somethingElse":[]})");
    auto missing = Send("GET", c.route);
    EXPECT_EQ(missing.status, 500) << c.route;
    // The document is valid JSON here, so the failure comes from the missing list and has a text
    // of its own.
    EXPECT_EQ(missing.body, R"({"error": "invalid data returned from S3 bucket"})") << c.route;
    Serve(c.document, 200, "<html>maintenance</html>");
    auto garbled = Send("GET", c.route);
    EXPECT_EQ(garbled.status, 500) << c.route;
    // Only the presence of an error is checked, because its wording comes from the JSON reader.
    EXPECT_TRUE(Json(garbled).contains("error")) << c.route << ": " << garbled.body;
    Drop(c.document);
    auto dropped = Send("GET", c.route);
    EXPECT_EQ(dropped.status, 500) << c.route;
    EXPECT_TRUE(Json(dropped).contains("error")) << c.route << ": " << dropped.body;
  }
  // The last argument is the token; without one the request is turned away before any page is
  // fetched.
  EXPECT_EQ(Send("GET", "/home/bucketContent/content", "", "").status, 401);
}

TEST_F(MainApiContent, WhatsNewAsksForTheHubsOwnVersion) {
  // The newest release not above 2.5.0 is 2.4.1.
  Serve("/production/whatsnew/releases.json", 200, R"({"releases":["2.6.0","2.4.1","1.0.0","3.0.0"]})");
  // Only this release has a document, so a 200 proves the choice. The list puts 2.6.0 first and
  // 3.0.0 is its highest entry, so neither taking the first nor taking the largest would find it.
  Serve("/production/whatsnew/2.4.1/whats_new.json", 200, R"({"title":"New in 2.4.1","items":[1,2]})");
  auto ok = Send("GET", "/whatsnew/bucketContent/content");
  EXPECT_EQ(ok.status, 200);
  // The document was served with "title" first and comes back with "items" first: it is parsed and
  // written again with sorted keys, not copied as text.
  EXPECT_EQ(ok.body, R"({"content": {"items":[1,2],"title":"New in 2.4.1"}})");

  Serve("/production/whatsnew/releases.json", 200, R"({"notReleases":[]})");
  // The same call now fails, which shows that the release list is fetched anew and the earlier
  // answer is not reused.
  auto broken = Send("GET", "/whatsnew/bucketContent/content");
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.body, R"({"error": "invalid data returned from S3 bucket"})");
}

TEST_F(MainApiContent, PromotionsAnswer403OnlyForTheSitesRefusal) {
  Serve("/api/v2/promos", 200,
        R"({"promos":[{"id":1,"name":"Spring","slug":"spring","start_date":"2020-01-01T00:00:00Z","end_date":"2999-01-01T00:00:00Z"},)"
        R"({"id":2,"name":"Old","slug":"old","start_date":"2020-01-01T00:00:00Z","end_date":"2021-01-01T00:00:00Z"}]})");
  auto fresh = Send("GET", "/promos");
  EXPECT_EQ(fresh.status, 200);
  // A list fresh from the site is passed on in its order and without a look at the dates, so "old"
  // is included although it ended in 2021.
  EXPECT_EQ(fresh.body, R"({"activepromos": ["spring","old"]})");
  // A refused list falls back on the kept promotions that run now: not an error of the row.
  Serve("/api/v2/promos", 403, R"({"error_code":"forbidden"})");
  auto kept = Send("GET", "/promos");
  EXPECT_EQ(kept.status, 200);
  // The kept promotions come from the first call. Here the dates do count: "spring" runs until
  // 2999 and stays, "old" is over and drops out.
  EXPECT_EQ(kept.body, R"({"activepromos": ["spring"]})");

  struct Case {
    int siteStatus;
    int status;
    const char* kind;  // the web-services client's error kind in the text
  };
  // Only the site's 403 is passed on as 403. The site's 404 and 401 become 500, so the caller does
  // not take them for a missing route or a bad hub token.
  const std::vector<Case> cases = {{403, 403, "403 Forbidden"},
                                   {500, 500, "500 Internal Server Error"},
                                   {404, 500, "404 Not Found"},
                                   {401, 500, "401 Unauthorized"}};
  for (const Case& c : cases) {
    Serve("/api/v1/promos/spring", c.siteStatus, R"({"message":"no"})");
    auto refused = Send("POST", "/promos/code", R"({"name":"spring"})");
    EXPECT_EQ(refused.status, c.status) << c.siteStatus;
    ASSERT_TRUE(Json(refused).contains("error")) << refused.body;
    // The client's kind has to survive in the text, since the status alone no longer tells 500,
    // 404 and 401 apart.
    EXPECT_NE(Json(refused)["error"].get<std::string>().find(c.kind), std::string::npos) << refused.body;
  }
  Serve("/api/v1/promos/spring", 200, R"({"uuid":"u","promo_code_url":"https://kelvara.test/code/ABC"})");
  auto code = Send("POST", "/promos/code", R"({"name":"spring"})");
  EXPECT_EQ(code.status, 200);
  // The answer is the address from promo_code_url; the uuid is not passed on.
  EXPECT_EQ(code.body, R"({"promocode": "https://kelvara.test/code/ABC"})");
  // The site's connection dropping is no refusal either.
  Drop("/api/v1/promos/spring");
  EXPECT_EQ(Send("POST", "/promos/code", R"({"name":"spring"})").status, 500);
  EXPECT_EQ(Send("GET", "/promos", "", "").status, 401);
}

TEST_F(MainApiContent, ViewedContentIsMarkedAndLookedUpByIdOrByList) {
  EXPECT_EQ(Send("GET", "/contentViewHistory/whats_new_modal_2.5.0").body, R"({"hasContentBeenViewed": false})");
  auto marked = Send("POST", "/contentViewHistory/whats_new_modal_2.5.0");
  EXPECT_EQ(marked.status, 200);
  EXPECT_EQ(marked.body, "{}");
  // Together with the first lookup this shows that the POST marks the content and that looking it
  // up does not.
  EXPECT_EQ(Send("GET", "/contentViewHistory/whats_new_modal_2.5.0").body, R"({"hasContentBeenViewed": true})");
  // Marking again keeps one row.
  EXPECT_EQ(Send("POST", "/contentViewHistory/whats_new_modal_2.5.0").status, 200);
  EXPECT_EQ(Count("SELECT count(*) FROM content_view_history WHERE name = 'whats_new_modal_2.5.0'"), 1);

  // The quote in the second id checks that ids reach the store as plain values; the lookups below
  // find it again unchanged.
  EXPECT_EQ(Send("POST", "/contentViewHistory", R"({"ids":["tour","a'b"]})").status, 200);
  struct Case {
    const char* query;
    const char* answer;
  };
  // Three ids are stored by now: the modal's, "tour" and "a'b". Viewed ids come back in the order
  // asked, not in stored or alphabetical order: the second case puts "tour" before the earlier
  // stored modal, the third puts "tour" before "a'b". In "tour,,a%27b" the empty piece is not
  // stored, so two of three are found and allViewed is false.
  const std::vector<Case> cases = {
      {"?ids=tour,unseen", R"({"idsViewed":["tour"],"allViewed":false})"},
      {"?ids=unseen,tour,whats_new_modal_2.5.0", R"({"idsViewed":["tour","whats_new_modal_2.5.0"],"allViewed":false})"},
      {"?ids=tour,a%27b", R"({"idsViewed":["tour","a'b"],"allViewed":true})"},
      // Only the first "ids" counts; empty pieces stay and are looked up.
      {"?ids=tour&ids=unseen", R"({"idsViewed":["tour"],"allViewed":true})"},
      {"?ids=tour,,a%27b", R"({"idsViewed":["tour","a'b"],"allViewed":false})"},
      // No "ids" looks up the empty id.
      {"", R"({"idsViewed":[],"allViewed":false})"},
  };
  for (const Case& c : cases) {
    auto got = Send("GET", std::string("/contentViewHistory") + c.query);
    EXPECT_EQ(got.status, 200) << c.query;
    EXPECT_EQ(got.body, std::string(R"({"hasContentBeenViewed": )") + c.answer + "}") << c.query;
  }
  // Once the empty id is stored, it counts as viewed.
  EXPECT_EQ(Send("POST", "/contentViewHistory", R"({"ids":[""]})").status, 200);
  // The same call gave an empty list and false in the last case above; storing the empty id is the
  // only change.
  EXPECT_EQ(Send("GET", "/contentViewHistory").body, R"({"hasContentBeenViewed": {"idsViewed":[""],"allViewed":true}})");

  // A body that does not decode marks nothing and succeeds.
  const std::int64_t rows = Count("SELECT count(*) FROM content_view_history");
  auto nothing = Send("POST", "/contentViewHistory", "not json");
  EXPECT_EQ(nothing.status, 200);
  EXPECT_EQ(Count("SELECT count(*) FROM content_view_history"), rows);
  // A store that cannot be written answers 500.
  Exec("DROP TABLE content_view_history");
  EXPECT_EQ(Send("POST", "/contentViewHistory/x").status, 500);
  EXPECT_EQ(Send("GET", "/contentViewHistory?ids=x").status, 500);
  // Answers 401 although the table is gone, so the token is checked before the store is asked.
  EXPECT_EQ(Send("GET", "/contentViewHistory/x", "", "").status, 401);
}

TEST_F(MainApiContent, AlertsSnoozeForTheirDefaultOrTheGivenMinutes) {
  // The alert is written straight to the table, with a default of 60 minutes; the routes used
  // below add no alerts.
  Exec("INSERT INTO snoozable_alerts (key, default_snooze) VALUES ('firmware_nag', 60)");
  auto fresh = Send("GET", "/v1/alerts/firmware_nag");
  EXPECT_EQ(fresh.status, 200);
  // An alert that was never snoozed has null for both snooze fields and is shown.
  EXPECT_EQ(fresh.body,
            R"({"alert": {"key":"firmware_nag","defaultSnoozeDuration":60,"snoozedAt":null,"snoozedFor":null,"shouldShow":true}})");

  struct Case {
    const char* body;
    std::int64_t snoozedFor;
    bool shouldShow;
  };
  // All cases snooze the same row, and each one overwrites the one before. Zero is kept as a
  // duration of its own and not replaced by the default. With -5 the snooze ended five minutes
  // before it began, so the alert shows at once.
  const std::vector<Case> cases = {
      {"", 60, false},                          // the default
      {R"({"customDuration":null})", 60, false},  // null is the default too
      {R"({"customDuration":15})", 15, false},
      {R"({"customDuration":0})", 0, false},    // until the row changes
      {R"({"customDuration":-5})", -5, true},   // already over
      {R"({"customDuration":"soon"})", 60, false},  // not a number: the default
  };
  for (const Case& c : cases) {
    auto snoozed = Send("PUT", "/v1/alerts/firmware_nag", c.body);
    EXPECT_EQ(snoozed.status, 200) << c.body;
    const J alert = Json(snoozed)["alert"];
    EXPECT_EQ(alert["snoozedFor"], c.snoozedFor) << c.body;
    EXPECT_TRUE(alert["snoozedAt"].is_string()) << c.body;
    EXPECT_EQ(alert["shouldShow"], c.shouldShow) << c.body;
    // Reads the alert back, so that the stored row and not just the answer to the PUT is checked.
    EXPECT_EQ(Json(Send("GET", "/v1/alerts/firmware_nag"))["alert"]["shouldShow"], c.shouldShow) << c.body;
  }

  // A key without a row is 404 for both routes, and the snooze writes nothing.
  for (const auto& [method, body] : std::vector<std::pair<std::string, std::string>>{
           {"GET", ""}, {"PUT", ""}, {"PUT", R"({"customDuration":5})"}}) {
    auto missing = Send(method, "/v1/alerts/no_such_alert", body);
    EXPECT_EQ(missing.status, 404) << method << " " << body;
    EXPECT_TRUE(Json(missing).contains("error")) << missing.body;
  }
  // Still one row: snoozing an unknown key did not create it.
  EXPECT_EQ(Count("SELECT count(*) FROM snoozable_alerts"), 1);
  // Bound parameters: a quote in the key is just a key.
  EXPECT_EQ(Send("PUT", "/v1/alerts/x'%20OR%20'1'='1", R"({"customDuration":1})").status, 404);
  // The 60 is left from the last snooze above, where "soon" fell back to the default. A 1 would
  // mean that the quoted key had reached this row.
  EXPECT_EQ(Count("SELECT snoozed_for FROM snoozable_alerts WHERE key = 'firmware_nag'"), 60);
  // Any other failure is 500.
  Exec("DROP TABLE snoozable_alerts");
  // A failing store must not look like an unknown key, which would be 404.
  EXPECT_EQ(Send("GET", "/v1/alerts/firmware_nag").status, 500);
  // An empty key gives 404 even though the table is gone, so this answer does not come from the
  // store.
  EXPECT_EQ(Send("GET", "/v1/alerts/", "").status, 404);
  EXPECT_EQ(Send("GET", "/v1/alerts/firmware_nag", "", "").status, 401);
}

TEST_F(MainApiContent, DeepLinksAre201WithTheirPartsUnchanged) {
  auto link = Send("POST", "/deepLink/generate",
                   R"({"urlEncodedSubAppName":"reelmark","urlEncodedUriData":"postgame%2F42%3Fa%3Db"})");
  EXPECT_EQ(link.status, 201);
  // The parts are joined as received. Decoding postgame%2F42%3Fa%3Db to postgame/42?a=b would turn
  // one part into a longer path with a query.
  EXPECT_EQ(link.body, R"({"deepLink": "https://www.kelvara.test/deeplink/tova/reelmark/postgame%2F42%3Fa%3Db"})");
  auto empty = Send("POST", "/deepLink/generate", "garbage");
  EXPECT_EQ(empty.status, 201);
  // A body that does not decode leaves both parts empty, and the link still gets both slashes.
  EXPECT_EQ(empty.body, R"({"deepLink": "https://www.kelvara.test/deeplink/tova//"})");
  // The token is checked here too, even for a body that would otherwise give a link.
  EXPECT_EQ(Send("POST", "/deepLink/generate", "{}", "").status, 401);
}

}  // namespace tova_publicapi_routes_content_test
