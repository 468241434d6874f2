// The addresses of the client's page documents, fetched from one pinned loopback content-delivery
// fake that serves every family under its own base.
#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "lib/base/log.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/testing/testing.h"
#include "tova/drevon/drevon.h"
#include "tova/giveaways/giveaways.h"
#include "tova/homepage/homepage.h"

namespace sources_test {

namespace j = tova::utils::json;

// A user provider with a scripted answer.
class FakeUsers final : public tova::user::Provider {
 public:
  base::Result<tova::user::User> Current() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!readable) return base::Fail("users table is locked");
    tova::user::User u;
    u.UUID = "u-1";
    if (signedIn) {
      u.Token = tova::user::Token{};
      u.Token->AccessToken = "at";
    }
    return u;
  }
  std::mutex mu_;
  bool readable = true;
  bool signedIn = false;
};

class ContentSources : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = web::testing::TestServer::Start();
    ASSERT_TRUE(s);
    cdn_ = std::move(*s);
    // Every document names the path it was served from.
    cdn_->SetHandler([](const web::testing::RecordedRequest& r) {
      const std::string item = R"([{"path":")" + r.path + R"("}])";
      return web::testing::ScriptedResponse{.status = 200, .body = R"({"content":)" + item + R"(,"layout":)" + item + "}"};
    });
    web::HttpClientOptions opts;
    opts.pinnedPem = cdn_->CertificatePem();
    opts.timeout = 10 * base::kSecond;
    client_ = *web::HttpClient::New(opts);
  }
  std::string Base(const std::string& family) { return cdn_->Url("/" + family + "/"); }
  // The path the source's fetch reached.
  template <class Source>
  std::string Fetched(const Source& source) {
    auto got = source.Fetch();
    if (!got) return "<" + got.error().Text() + ">";
    return got->size() == 1 ? (*got)[0].at("path").template get<std::string>() : "<wrong size>";
  }

  std::unique_ptr<web::testing::TestServer> cdn_;
  std::shared_ptr<web::HttpClient> client_;
  bool test_ = false;
  std::function<bool()> testSwitch_ = [this] { return test_; };
  std::shared_ptr<FakeUsers> users_ = std::make_shared<FakeUsers>();
};

TEST_F(ContentSources, EachFamilyAndSwitchHasItsDocument) {
  auto drevonContent = std::make_shared<tova::drevon::ContentURL>(testSwitch_, Base("drevon"));
  auto drevonLayout = std::make_shared<tova::drevon::LayoutURL>(testSwitch_, Base("drevon"));
  auto homeContent = std::make_shared<tova::homepage::ContentURL>(testSwitch_, Base("home"));
  auto homeLayout = std::make_shared<tova::homepage::LayoutURL>(
      testSwitch_, [] { return true; }, [] { return false; }, Base("home"));
  auto giveawaysContent = std::make_shared<tova::giveaways::ContentURL>(testSwitch_, Base("giveaways"));
  auto giveawaysLayout = std::make_shared<tova::giveaways::LayoutURL>(testSwitch_, users_, Base("giveaways"));

  struct Case {
    const char* name;
    std::function<std::string()> fetch;
    std::string production, staging;
  };
  const std::vector<Case> cases = {
      {"drevon content", [&] { return Fetched(tova::drevon::ContentSource{client_, drevonContent}); },
       "/drevon/production/v1/content.json", "/drevon/staging/v1/content.json"},
      {"drevon layout", [&] { return Fetched(tova::drevon::LayoutSource{client_, drevonLayout}); },
       "/drevon/production/v1/layout.json", "/drevon/staging/v1/layout.json"},
      {"home content", [&] { return Fetched(tova::homepage::ContentSource{client_, homeContent}); },
       "/home/production/v1/content.json", "/home/staging/v1/content.json"},
      {"home layout", [&] { return Fetched(tova::homepage::LayoutSource{client_, homeLayout}); },
       "/home/production/v1/layout_macos.json", "/home/staging/v1/layout_macos.json"},
      {"giveaways content", [&] { return Fetched(tova::giveaways::ContentSource{client_, giveawaysContent}); },
       "/giveaways/production/v1/content.json", "/giveaways/staging/v1/content.json"},
      {"giveaways layout", [&] { return Fetched(tova::giveaways::LayoutSource{client_, giveawaysLayout}); },
       "/giveaways/production/v1/layout_current_not_logged_in.json",
       "/giveaways/staging/v1/layout_current_not_logged_in.json"},
  };
  // The switch is read at every fetch: flipping it between fetches of one source moves it.
  for (const auto& c : cases) {
    test_ = false;
    EXPECT_EQ(c.fetch(), c.production) << c.name;
    test_ = true;
    EXPECT_EQ(c.fetch(), c.staging) << c.name;
  }
}

TEST_F(ContentSources, TheHomeLayoutFollowsThePlatformAndInstallerTests) {
  struct Case {
    bool mac, msi;
    std::string file;
  };
  for (const auto& c : std::vector<Case>{{true, false, "layout_macos.json"},
                                         {true, true, "layout_macos.json"},
                                         {false, true, "layout_msi.json"},
                                         {false, false, "layout_current_v2.json"}}) {
    tova::homepage::LayoutURL url(nullptr, [&] { return c.mac; }, [&] { return c.msi; }, "https://cdn.test/h/");
    EXPECT_EQ(url.Get(), "https://cdn.test/h/production/v1/" + c.file) << c.mac << c.msi;
  }
}

TEST_F(ContentSources, TheGiveawaysLayoutIsTheSignedInOneOnlyForAUserWithAToken) {
  auto recorder = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("sources_test", base::LogLevel::kDebug, recorder);
  tova::giveaways::LayoutURL url(nullptr, users_, "https://cdn.test/g/");
  const std::string in = "https://cdn.test/g/production/v1/layout_current.json";
  const std::string out = "https://cdn.test/g/production/v1/layout_current_not_logged_in.json";

  users_->signedIn = true;
  EXPECT_EQ(url.Get(), in);
  users_->signedIn = false;
  EXPECT_EQ(url.Get(), out);
  users_->signedIn = true;
  users_->readable = false;
  EXPECT_EQ(url.Get(), out);
  EXPECT_EQ(tova::giveaways::LayoutURL(nullptr, nullptr, "https://cdn.test/g/").Get(), out) << "no provider";

  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("sources_test");
  const auto lines = recorder->Messages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "Couldn't get current user for logged in status when getting giveaway layout"),
            1);
}

}  // namespace sources_test
