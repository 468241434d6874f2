/*
 * Runs a real client over HTTPS against a scripted local server and checks two sides of each call:
 * the error or record the caller gets, and the requests the server recorded. The fixture starts a
 * server for each test and builds a client that pins its certificate. Tests queue an answer for a
 * path, or install a handler, before they make the call that needs it. Request counts add up
 * within one test, so later checks count the earlier calls too.
 */
#include "tova/webservices/client/client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "lib/base/escape.h"
#include "lib/web/testing/testing.h"

namespace tova::webservices::client {
namespace client_test {

using web::testing::ScriptedResponse;
using web::testing::TestServer;

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = TestServer::Start();
    // A fatal failure here makes GoogleTest skip the test body, so no test runs with a null
    // server_.
    ASSERT_TRUE(s);
    server_ = std::move(*s);
    // The endpoint ends in "/", so calls built with GenerateURL also pass through the slash
    // trimming. One second keeps the time-out test short, as that test has to wait it out.
    client_ = Make(server_->Url("/"), 1);
  }
  // Starts from the options NewClient itself uses and adds just the pin, so the HTTPS-only rule
  // and the time-out under test stay in force. It reads the certificate from server_, which must
  // therefore be running first. The time-out goes into the options as well as the config because
  // the HTTP client is made here, not by NewClient.
  std::shared_ptr<Client> Make(std::string endpoint, int timeout) {
    auto opts = ClientOptions(timeout);
    opts.pinnedPem = server_->CertificatePem();
    Config config;
    config.ClientTimeout = timeout;
    config.VersionInfo = {"3.2.1", "Debian GNU/Linux", "12", "amd64"};
    return NewClient(std::move(endpoint), config, *web::HttpClient::New(opts));
  }
  // Declared before client_ and so destroyed after it: the client is released while its server
  // still exists.
  std::unique_ptr<TestServer> server_;
  std::shared_ptr<Client> client_;
};

TEST_F(ClientTest, GenerateURLJoinsWithOneSlash) {
  Config config;
  for (const auto& [endpoint, path] : std::vector<std::pair<std::string, std::string>>{
           {"https://a.test", "api/x"}, {"https://a.test/", "/api/x"}, {"https://a.test///", "///api/x"}}) {
    // A null HTTP client is enough here, since building a URL sends nothing.
    auto c = NewClient(endpoint, config, nullptr);
    EXPECT_EQ(c->GenerateURL(path), "https://a.test/api/x") << endpoint << " " << path;
  }
  EXPECT_EQ(NewClient("https://a.test/v1/", config, nullptr)->GenerateURL(""), "https://a.test/v1/");
  // 12:00 at +02:00 is 10:00 UTC; converting first compares the instant, not the zone it was
  // written in.
  EXPECT_EQ(client_->ParseTime("2024-05-01T12:00:00+02:00").UTC(), base::Time::Date(2024, 5, 1, 10, 0, 0, 0));
  EXPECT_TRUE(client_->ParseTime("yesterday").IsZero());
  EXPECT_TRUE(client_->ParseTime(std::nullopt).IsZero());
}

TEST_F(ClientTest, WithNoEndpointNothingIsSent) {
  auto c = Make("", 1);
  // A missing endpoint is no error while the client or the URL is being made; it surfaces when the
  // call is done.
  auto st = c->DoApiCall({.Url = c->GenerateURL("/api/v1/user"), .Method = "GET"});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrNoServiceAddress())) << st.error().Text();
  EXPECT_TRUE(server_->Requests().empty());
}

struct Record {
  // An integer, so that the body {"a":"one"} is valid JSON but fails on its type.
  int64_t a = 0;
  static base::JsonFields JsonDecl() { return {"Record", {base::JsonField<&Record::a>("a")}}; }
};

TEST_F(ClientTest, AnswersMapToErrorKinds) {
  // password2 comes first in the text, yet the message must be "email:taken": the fixed field
  // order decides, not the order of the body, and within email the first code wins over "second".
  const std::string fieldErrors =
      R"({"code":"invalid","fields":{"password2":[{"code":"mismatch"}],"email":[{"code":"taken","detail":"x"},{"code":"second"}]}})";
  // One answer and the error expected from it. With a decoder set, an empty success body is a
  // parse failure, even for 204, because DecodeInto validates the JSON before reading it. The
  // blocked text of a 403 counts only as an exact match: with a line break added it is treated as
  // JSON and fails to parse, and the 403 kind is then absent from the chain.
  struct Case {
    std::string name;
    int status;
    std::string body;
    bool oauth;                 // OAuth error body, else the user one
    const base::Error* kind;    // nullptr: no kind in the chain
    std::string errorString;
    bool parseFailure;
  } cases[] = {
      {"2xx empty", 200, "", false, nullptr, "", true},
      {"204 empty", 204, "", false, nullptr, "", true},
      {"2xx not json", 201, "<html>", false, nullptr, "", true},
      {"2xx trailing text", 200, R"({"a":1} x)", false, nullptr, "", true},
      {"2xx wrong type", 200, R"({"a":"one"})", false, nullptr, "", true},
      {"401 empty", 401, "", false, &ErrUnauthorized(), "", false},
      {"403 blocked", 403, "error code: 1020", false, &ErrForbidden(), "Cloudflare blocked the request", false},
      {"403 blocked and a line break", 403, "error code: 1020\n", false, nullptr, "", true},
      {"422 fields", 422, fieldErrors, false, &ErrUnprocessableEntity(), "email:taken", false},
      {"400 top-level code", 400, R"({"code":"bad","fields":{"other":[{"code":"x"}]}})", false, &ErrBadRequest(), "bad", false},
      {"400 oauth", 400, R"({"error_code":"invalid_grant","error_description":"no"})", true, &ErrBadRequest(), "invalid_grant", false},
      {"404", 404, "{}", false, &ErrNotFound(), "", false},
      {"405", 405, "{}", false, &ErrMethodNotAllowed(), "", false},
      {"418", 418, "{}", false, &ErrGeneric(), "", false},
      {"429", 429, "", false, &ErrGeneric(), "", false},
      {"500", 500, "{}", false, &ErrInternalServerError(), "", false},
      {"502", 502, "{}", false, &ErrGeneric(), "", false},
  };
  for (const auto& c : cases) {
    server_->Enqueue("/x", {.status = c.status, .body = c.body});
    // New targets in each round, so nothing decoded for one case can show up in the next. The
    // request holds just a reference and a pointer to them, which is fine because they outlive the
    // call.
    Record rec;
    OAuthErrorResponse oauth;
    UserErrorResponse user;
    ApiRequestInfo info{.Url = client_->GenerateURL("/x"), .Method = "GET", .Auth = client_->BearerTokenAuth("t")};
    info.ResponseStruct = DecodeInto(rec);
    // The cast gives both branches a common type; pointers to two unrelated derived structs have
    // none.
    info.ErrorStruct = c.oauth ? static_cast<ErrorResponse*>(&oauth) : &user;
    auto st = client_->DoApiCall(std::move(info));
    ASSERT_FALSE(st) << c.name;
    const APIError* api = AsAPIError(st.error());
    ASSERT_NE(api, nullptr) << c.name;
    EXPECT_EQ(api->StatusCode, c.status) << c.name;
    EXPECT_EQ(api->ResponseBody, c.body) << c.name;
    EXPECT_EQ(api->URL, server_->Url("/x")) << c.name;
    EXPECT_EQ(api->ErrorString, c.errorString) << c.name;
    // Checked in both directions: a status kind must not carry the parse error either.
    EXPECT_EQ(st.error().Is(ErrParseJSON()), c.parseFailure) << c.name;
    if (c.kind) {
      EXPECT_TRUE(st.error().Is(*c.kind)) << c.name;
    }
    // Kinds are told apart by address. A parse failure has a null kind, so for it all four of
    // these must be absent.
    for (const auto* other : {&ErrBadRequest(), &ErrUnauthorized(), &ErrForbidden(), &ErrGeneric()}) {
      if (other != c.kind) {
        EXPECT_FALSE(st.error().Is(*other)) << c.name << " " << other->Text();
      }
    }
    EXPECT_EQ(st.error().Text(), api->Message()) << c.name;
  }

  // Without an ErrorStruct the display text stays empty, which leaves the colon and blank at the
  // end of the quoted part.
  server_->Enqueue("/x", {.status = 401, .body = ""});
  auto st = client_->DoApiCall({.Url = server_->Url("/x"), .Method = "GET", .Auth = client_->BearerTokenAuth("t")});
  EXPECT_EQ(st.error().Text(), "dotcom: " + server_->Url("/x") + ", '401 Unauthorized: '");

  // The key "b" has no field in Record and must be ignored, not refused.
  server_->Enqueue("/x", {.status = 200, .body = R"({"a": 7, "b": 2})"});
  Record rec;
  ApiRequestInfo ok{.Url = server_->Url("/x"), .Method = "GET", .Auth = client_->BearerTokenAuth("t")};
  ok.ResponseStruct = DecodeInto(rec);
  ASSERT_TRUE(client_->DoApiCall(std::move(ok)));
  EXPECT_EQ(rec.a, 7);

  // The body is valid JSON, so the failure comes from the decoder alone. Its own text "no" does
  // not reach the message; the parse error stands there instead.
  server_->Enqueue("/x", {.status = 200, .body = R"({})"});
  auto parse = client_->DoApiCall({.Url = server_->Url("/x"), .Method = "GET", .ResponseStruct = [](std::string_view) {
                                     return base::Status(base::Fail("no"));
                                   }});
  EXPECT_EQ(parse.error().Text(), "dotcom: " + server_->Url("/x") +
                                      ", 'apiCall.Do: parseSuccessResponse Unmarshal, Unable to parse JSON response: '");
}

TEST_F(ClientTest, RequestsAsTheServiceSeesThem) {
  server_->Enqueue("/oauth2/token", {.status = 200, .body = "{}"});
  // Holds the characters that would split or alter a form body if sent raw: "&" becomes %26, "="
  // becomes %3D and the blank becomes "+".
  std::string password = "p&ss=w rd";
  ApiRequestInfo info{.Url = client_->GenerateURL("oauth2/token"),
                      .Method = "POST",
                      .Payload = client_->GeneratePayload(
                          {{"username", {"me@x.test"}}, {"password", {password}}, {"grant_type", {"password"}}}),
                      .ContentType = "application/x-www-form-urlencoded",
                      .Auth = client_->BasicAuth("client", "")};
  ASSERT_TRUE(client_->DoApiCall(std::move(info)));
  server_->Enqueue("/api/profile", {.status = 200, .body = "{}"});
  ASSERT_TRUE(client_->DoApiCall(
      {.Url = client_->GenerateURL("/api/profile"), .Method = "GET", .Auth = client_->BearerTokenAuth("tok")}));

  auto seen = server_->Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  // The pairs come out in key order, not in the order they were written above.
  EXPECT_EQ(seen[0].body, "grant_type=password&password=p%26ss%3Dw+rd&username=me%40x.test");
  EXPECT_EQ(base::url::ParseQuery(seen[0].body)["password"].front(), password);
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].Header("Authorization"), "Basic Y2xpZW50Og==");  // "client:"
  EXPECT_EQ(seen[0].Header("User-Agent"), "Kelvara Tova/3.2.1 (os=Debian GNU/Linux; version=12; arch=amd64)");
  EXPECT_EQ(seen[1].Header("Authorization"), "Bearer tok");
  EXPECT_FALSE(seen[1].HasHeader("Content-Type"));
}

TEST_F(ClientTest, RedirectsStayOnHTTPSAndKeepCredentialsOnTheirHost) {
  // The redirect leads back to the same server under the name localhost. The differing host name
  // is what makes libcurl drop the header, and one server can record both hops.
  server_->Enqueue("/start", {.status = 302, .headers = {{"Location", "https://localhost:" + std::to_string(server_->Port()) + "/final"}}});
  server_->Enqueue("/final", {.status = 200, .body = "{}"});
  ASSERT_TRUE(client_->DoApiCall({.Url = server_->Url("/start"), .Method = "GET", .Auth = client_->BearerTokenAuth("secret")}));
  auto seen = server_->Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer secret");
  EXPECT_EQ(seen[1].path, "/final");
  EXPECT_FALSE(seen[1].HasHeader("Authorization"));

  server_->Enqueue("/plain", {.status = 302, .headers = {{"Location", "http://127.0.0.1:" + std::to_string(server_->Port()) + "/x"}}});
  auto st = client_->DoApiCall({.Url = server_->Url("/plain"), .Method = "GET", .Auth = client_->BearerTokenAuth("secret")});
  ASSERT_FALSE(st);
  // The 302 did arrive, but a redirect that may not be followed counts as a call without an
  // answer, so the status is 0.
  EXPECT_EQ(AsAPIError(st.error())->StatusCode, 0);
  EXPECT_TRUE(st.error().Is(ErrGeneric()));
  // Two requests from the first redirect plus /plain itself; the hop to http added none.
  EXPECT_EQ(server_->Requests().size(), 3u);

  // Plain http is refused before anything is sent.
  auto plain = client_->DoApiCall({.Url = "http://127.0.0.1:" + std::to_string(server_->Port()) + "/x", .Method = "GET",
                                   .Auth = client_->BearerTokenAuth("secret")});
  ASSERT_FALSE(plain);
  EXPECT_EQ(server_->Requests().size(), 3u);
}

// The base environment's test trust: the one certificate named is trusted, and nothing else.
TEST_F(ClientTest, ATrustedCertificateIsTheOnlyOneTrusted) {
  Config config;
  config.TrustedCertificate = server_->CertificatePem();
  // The two-argument NewClient makes its own HTTP client, so this exercises TrustedCertificate and
  // not the pin that Make sets.
  auto pinned = NewClient(server_->Url("/"), config);
  ASSERT_TRUE(pinned) << pinned.error().Text();
  server_->Enqueue("/a", {.status = 200, .body = "{}"});
  EXPECT_TRUE((*pinned)->DoApiCall({.Url = (*pinned)->GenerateURL("/a"), .Method = "GET"}));

  // A second server with another certificate. An answer is queued on it as well, so the refusal
  // cannot come from a missing script; the connection fails before any request is recorded.
  auto other = TestServer::Start();
  ASSERT_TRUE(other);
  (*other)->Enqueue("/a", {.status = 200, .body = "{}"});
  auto refused = (*pinned)->DoApiCall({.Url = (*other)->Url("/a"), .Method = "GET"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(AsAPIError(refused.error())->StatusCode, 0);
  EXPECT_TRUE((*other)->Requests().empty());
}

TEST_F(ClientTest, TimeOutAndBadRequests) {
  // The server's handler may still be waking up after the test body has returned: what it waits
  // on is shared with it, not a local of the test.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
  };
  auto gate = std::make_shared<Gate>();
  server_->SetHandler([gate](const web::testing::RecordedRequest&) {
    std::unique_lock<std::mutex> lock(gate->mu);
    // The predicate guards against spurious wake-ups and returns at once if release was set before
    // the wait began.
    gate->cv.wait(lock, [&] { return gate->release; });
    return ScriptedResponse{.status = 200, .body = "{}"};
  });
  auto st = client_->DoApiCall({.Url = server_->Url("/slow"), .Method = "GET", .Auth = client_->BearerTokenAuth("t")});
  {
    // The flag changes under the lock, so a handler between its check and its wait cannot miss the
    // notification. This comes before the assertions because a failing ASSERT leaves the test and
    // would keep the handler blocked.
    std::lock_guard<std::mutex> lock(gate->mu);
    gate->release = true;
  }
  gate->cv.notify_all();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrTimeout()));
  EXPECT_FALSE(st.error().Is(ErrGeneric()));
  EXPECT_EQ(AsAPIError(st.error())->StatusCode, 0);
  EXPECT_NE(st.error().Text().find("do client.Do: "), std::string::npos) << st.error().Text();

  // A blank is not allowed in an HTTP method, so the call fails while the request is being built.
  auto bad = client_->DoApiCall({.Url = server_->Url("/x"), .Method = "G ET", .Auth = client_->BearerTokenAuth("t")});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(ErrGeneric()));
  EXPECT_NE(bad.error().Text().find("createRequest NewRequest: "), std::string::npos);

  // The endpoint is set, so the missing HTTP client is what gets reported, as an error and not a
  // crash.
  auto none = NewClient("https://a.test", Config{}, nullptr)->DoApiCall({.Url = "https://a.test/x", .Method = "GET"});
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().Text().find("do called on nil http client"), std::string::npos);
}

}  // namespace client_test
}  // namespace tova::webservices::client
