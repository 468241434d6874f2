#include "tova/utils/json/json.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "lib/web/http_client/http_client.h"
#include "lib/web/testing/testing.h"

namespace json_test {

namespace j = tova::utils::json;

struct FixedURL final : j::urlProvider {
  explicit FixedURL(std::string u) : url(std::move(u)) {}
  std::string url;
  std::string Get() const override { return url; }
};

class UtilsJsonFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = web::testing::TestServer::Start();
    ASSERT_TRUE(s);
    server_ = std::move(*s);
    web::HttpClientOptions opts;
    opts.pinnedPem = server_->CertificatePem();
    opts.timeout = 10 * base::kSecond;
    client_ = *web::HttpClient::New(opts);
  }
  j::ContentSource Content(const std::string& path) {
    return {client_, std::make_shared<FixedURL>(server_->Url(path))};
  }
  j::LayoutSource Layout(const std::string& path) { return {client_, std::make_shared<FixedURL>(server_->Url(path))}; }

  std::unique_ptr<web::testing::TestServer> server_;
  std::shared_ptr<web::HttpClient> client_;
};

TEST_F(UtilsJsonFetch, TheStatusIsNotLookedAtOnlyTheFirstValueOfTheBody) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool ok;
    size_t items;
    std::string error;  // part of the error text
  };
  const std::vector<Case> cases = {
      {"200 with a list", 200, R"({"content":[{"a":1},{"b":"x"}]})", true, 2, ""},
      {"404 with a JSON list", 404, R"({"content":[{"id":7}]})", true, 1, ""},
      {"404 with HTML", 404, "<html><body>Not Found</body></html>", false, 0, "invalid character '<'"},
      {"an empty list", 200, R"({"content":[]})", true, 0, ""},
      {"an empty object", 200, "{}", false, 0, "invalid data returned from S3 bucket"},
      {"a null list", 200, R"({"content":null})", false, 0, "invalid data returned from S3 bucket"},
      {"the key in another case", 200, R"({"Content":[{}]})", true, 1, ""},
      {"text after the first value", 200, R"({"content":[{}]} trailing garbage)", true, 1, ""},
      {"an item that is no object", 200, R"({"content":[1]})", false, 0, "cannot unmarshal number"},
      {"an empty body", 500, "", false, 0, "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    server_->Enqueue("/c.json", {.status = c.status, .body = c.body});
    auto got = Content("/c.json").Fetch();
    ASSERT_EQ(got.has_value(), c.ok) << c.name << ": " << (got ? "" : got.error().Text());
    if (c.ok) {
      EXPECT_EQ(got->size(), c.items) << c.name;
    } else {
      EXPECT_NE(got.error().Text().find(c.error), std::string::npos) << c.name << ": " << got.error().Text();
    }
  }
}

TEST_F(UtilsJsonFetch, ObjectsPassThroughAndLayoutsReadTheirOwnKey) {
  server_->Enqueue("/l.json", {.status = 200, .body = R"({"layout":[{"z":[1,2],"a":{"k":"v"}}],"content":null})"});
  auto layout = Layout("/l.json").Fetch();
  ASSERT_TRUE(layout) << layout.error().Text();
  ASSERT_EQ(layout->size(), 1u);
  EXPECT_EQ((*layout)[0].at("a").at("k"), "v");
  EXPECT_EQ((*layout)[0].at("z").size(), 2u);

  // A content document is no layout document.
  server_->Enqueue("/l.json", {.status = 200, .body = R"({"content":[{}]})"});
  auto wrong = Layout("/l.json").Fetch();
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Text(), "invalid data returned from S3 bucket");
}

TEST_F(UtilsJsonFetch, ASendFailureIsReturnedUnchanged) {
  const std::string url = server_->Url("/gone.json");
  server_->Stop();
  j::ContentSource source{client_, std::make_shared<FixedURL>(url)};
  auto got = source.Fetch();
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().As<web::HttpTransferError>(), nullptr) << got.error().Text();

  // Another server's certificate is not the pinned one.
  auto other = web::testing::TestServer::Start();
  ASSERT_TRUE(other);
  (*other)->Enqueue({.status = 200, .body = R"({"content":[]})"});
  auto refused = j::ContentSource{client_, std::make_shared<FixedURL>((*other)->Url("/c.json"))}.Fetch();
  ASSERT_FALSE(refused);
}

// An unset base address asks nobody, a plain http one is refused: nothing is sent or looked up.
TEST_F(UtilsJsonFetch, AnUnsetOrPlainAddressIsNeverAsked) {
  auto plain = web::testing::TestServer::Start(web::testing::TestServer::Options{.tls = false});
  ASSERT_TRUE(plain);
  for (const std::string base : {std::string(), (*plain)->Url("/home/")}) {
    auto got = j::ContentSource{client_, std::make_shared<j::ContentURL>(nullptr, base)}.Fetch();
    ASSERT_FALSE(got) << base;
    EXPECT_EQ(got.error().Is(web::ErrNoServiceAddress()), base.empty()) << got.error().Text();
  }
  EXPECT_TRUE((*plain)->Requests().empty());
}

TEST(UtilsJsonBucket, TheSwitchChoosesTheFolderAtEveryCall) {
  bool test = false;
  j::ContentURL url([&] { return test; }, "https://cdn.test/home/");
  EXPECT_EQ(url.Get(), "https://cdn.test/home/production/v1/content.json");
  test = true;
  EXPECT_EQ(url.Get(), "https://cdn.test/home/staging/v1/content.json");
  EXPECT_EQ(j::ContentURL(nullptr, "b/").Get(), "b/production/v1/content.json") << "no switch counts as off";
}

}  // namespace json_test
