/*
 * Runs the browser sign-in, the token grants and account linking against local servers.
 * TokenEndpoint plays the provider over HTTPS, while SigningInBrowser and similar callbacks play
 * the user: they take the redirect address and state from the consent address and send requests to
 * the listener that getTokenFromWeb has opened. Consent must see the consent address before the
 * code is sent back, because the endpoint compares the verifier in the code grant with the
 * challenge kept there. That challenge is one global, so each call of Consent overwrites the last.
 * Join a browser thread before its std::thread is reassigned or destroyed.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "lib/base/encoding.h"
#include "lib/base/escape.h"
#include "lib/base/hash.h"
#include "lib/base/strings.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/testing/testing.h"
#include "tova/user/userservice/linked_accounts.h"
#include "tova/user/userservice/tests/fixture.h"
#include "tova/user/userservice/youtube_oauth.h"

namespace tova::user::userservice {
namespace youtube_signin_test {

constexpr const char* kHtmlFolder = "../../../html";

// What the provider's consent page keeps of the address it was opened with: the PKCE challenge,
// which the token endpoint checks the code grant's verifier against.
std::mutex consentMu;
std::string consentChallenge;
void Consent(const std::string& url) {
  auto q = base::url::ParseQuery(url.substr(url.find('?') + 1));
  std::lock_guard lock(consentMu);
  // Any other method stores an empty challenge, so a flow that stopped using S256 would fail at
  // its code grant and not pass unnoticed.
  consentChallenge = base::url::Get(q, "code_challenge_method") == "S256" ? base::url::Get(q, "code_challenge") : "";
}
// Recomputes the S256 challenge: the SHA-256 digest of the verifier in base64url without padding.
// A grant without a verifier, or one made before any consent, is refused outright.
bool VerifierMatches(const std::string& verifier) {
  std::lock_guard lock(consentMu);
  return !verifier.empty() && !consentChallenge.empty() &&
         base::Base64::RawURL().Encode(base::hash::SHA256(verifier)) == consentChallenge;
}

// The provider's token endpoint: answers both grants and records what was asked.
struct TokenEndpoint {
  std::unique_ptr<web::testing::TestServer> server;
  std::shared_ptr<web::HttpClient> client;

  // Must run before Config, which asks the server for its address. The client pins the server's
  // own certificate, so this is the client that the code under test gets for its requests to the
  // endpoint.
  void Start() {
    server = std::move(*web::testing::TestServer::Start());
    server->SetHandler([](const web::testing::RecordedRequest& r) -> web::testing::ScriptedResponse {
      auto form = base::url::ParseQuery(r.body);
      // The secret is checked before the grant type: a wrong one gives 401 invalid_client even
      // with a valid refresh token, which RefreshGrantAndClientDocument relies on.
      if (base::url::Get(form, "client_secret") != "s3cret") return {.status = 401, .body = "{\"error\":\"invalid_client\"}"};
      std::string grant = base::url::Get(form, "grant_type");
      if (grant == "authorization_code" && base::url::Get(form, "code") == "good-code" &&
          VerifierMatches(base::url::Get(form, "code_verifier")))
        return {.body = "{\"access_token\":\"at-1\",\"token_type\":\"Bearer\",\"refresh_token\":\"rt-1\",\"expires_in\":3600}"};
      if (grant == "refresh_token" && base::url::Get(form, "refresh_token") == "rt-1")
        return {.body = "{\"access_token\":\"at-2\",\"token_type\":\"Bearer\",\"expires_in\":3600}"};
      return {.status = 400, .body = "{\"error\":\"invalid_grant\",\"error_description\":\"bad\"}"};
    });
    web::HttpClientOptions opts;
    opts.pinnedPem = server->CertificatePem();
    client = *web::HttpClient::New(opts);
  }
  oauth2Config Config() const {
    return {"client-1", "s3cret", "https://consent.example/o/oauth2/auth", server->Url("/token"), "", {"scope.upload", "scope.profile"}};
  }
};

// Plain requests to the redirect server, as the browser sends them.
web::HttpResponse BrowserGet(const std::string& url, web::HeaderList headers = {}) {
  auto client = web::HttpClient::New({});
  auto resp = (*client)->Get(url, std::move(headers));
  EXPECT_TRUE(resp) << (resp ? "" : resp.error().Text());
  return resp ? *resp : web::HttpResponse{};
}

localizedTextLookup Texts() {
  return [](std::string_view key) -> base::Result<std::string> {
    if (key == "general.settings.linkedAccounts.linkedToReelmark") return std::string("LINKED #SERVICE#");
    if (key == "general.settings.linkedAccounts.linkedToReelmarkFailed") return std::string("NOT LINKED");
    return base::Fail("missing");
  };
}

// Sends four redirects in turn to one waiting flow: a foreign Host, a wrong state, a right state
// without a code, then the good one. The first three must leave the flow waiting, and only the
// last may reach the token endpoint.
TEST(UserServiceYoutubeSignIn, WrongStateShowsTheFailurePageThenTheCodeSignsIn) {
  TokenEndpoint endpoint;
  endpoint.Start();
  std::thread browser;
  std::mutex mu;
  base::url::Values consent;
  std::string redirect;
  web::HttpResponse foreignHost, wrongState, noCode, good;

  webSignInOptions options;
  options.client = endpoint.client;
  options.htmlFolder = kHtmlFolder;
  options.texts = Texts();
  options.openBrowser = [&](std::string_view url) -> base::Status {
    std::string u(url);
    Consent(u);
    // The requests run on their own thread so that openBrowser can return to getTokenFromWeb; u is
    // copied because the callback's local string may be gone by then. The thread holds mu while it
    // writes the results that the test body reads later.
    browser = std::thread([&, u] {
      std::lock_guard lock(mu);
      EXPECT_TRUE(base::strings::HasPrefix(u, "https://consent.example/o/oauth2/auth?")) << u;
      consent = base::url::ParseQuery(u.substr(u.find('?') + 1));
      redirect = base::url::Get(consent, "redirect_uri");
      const std::string state = base::url::Get(consent, "state");
      foreignHost = BrowserGet(redirect + "/?code=good-code&state=" + state, {{"Host", "evil.example"}});
      wrongState = BrowserGet(redirect + "/?code=good-code&state=wrong");
      noCode = BrowserGet(redirect + "/any/path?state=" + state);
      good = BrowserGet(redirect + "/callback?code=good-code&state=" + base::url::QueryEscape(state));
    });
    return {};
  };

  auto token = getTokenFromWeb(endpoint.Config(), options);
  // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the whole program.
  browser.join();
  ASSERT_TRUE(token) << token.error().Text();
  EXPECT_EQ(token->accessToken, "at-1");
  EXPECT_EQ(token->refreshToken, "rt-1");
  EXPECT_TRUE(token->expiry.After(base::Time::Now()));

  std::lock_guard lock(mu);
  EXPECT_TRUE(base::strings::HasPrefix(redirect, "http://127.0.0.1:")) << redirect;
  EXPECT_EQ(redirect.find('/', 7), std::string::npos) << "no path: " << redirect;
  EXPECT_EQ(base::url::Get(consent, "response_type"), "code");
  EXPECT_EQ(base::url::Get(consent, "access_type"), "offline");
  EXPECT_EQ(base::url::Get(consent, "client_id"), "client-1");
  EXPECT_EQ(base::url::Get(consent, "scope"), "scope.upload scope.profile");
  EXPECT_GE(base::url::Get(consent, "state").size(), 32u);

  EXPECT_EQ(foreignHost.status, 403);
  for (const auto* failed : {&wrongState, &noCode}) {
    EXPECT_EQ(failed->status, 200);
    EXPECT_EQ(failed->Header("Content-Type"), "text/html");
    EXPECT_NE(failed->body.find("NOT LINKED"), std::string::npos) << failed->body;
    // The retry link starts the consent again.
    EXPECT_NE(failed->body.find("https://consent.example/o/oauth2/auth?"), std::string::npos);
  }
  EXPECT_EQ(good.status, 200);
  EXPECT_NE(good.body.find("LINKED YouTube"), std::string::npos) << good.body;

  // The code grant carried the same redirect address.
  auto seen = endpoint.server->Requests();
  // One request in total: the three refused redirects never led to a code grant, though two of
  // them carried good-code.
  ASSERT_EQ(seen.size(), 1u);
  auto form = base::url::ParseQuery(seen[0].body);
  EXPECT_EQ(base::url::Get(form, "grant_type"), "authorization_code");
  EXPECT_EQ(base::url::Get(form, "redirect_uri"), redirect);
  EXPECT_EQ(base::url::Get(form, "client_id"), "client-1");
  EXPECT_EQ(base::url::Get(consent, "code_challenge_method"), "S256");
  // A SHA-256 digest has 32 bytes, which take 43 base64url characters without padding; 43 is also
  // the shortest verifier that PKCE allows.
  EXPECT_EQ(base::url::Get(consent, "code_challenge").size(), 43u);
  const std::string verifier = base::url::Get(form, "code_verifier");
  EXPECT_GE(verifier.size(), 43u);
  for (const auto& [key, values] : consent) {
    for (const auto& v : values) EXPECT_NE(v, verifier) << "the verifier itself is never in the address: " << key;
  }

  // The code alone, as another local program that caught it would present it, is refused.
  auto stolen = oauth2ExchangeCode(*endpoint.client, endpoint.Config(), "good-code");
  // The endpoint would give a token for good-code, so the refusal comes from the missing verifier
  // alone. The message is built from the status and the error field; error_description is left
  // out.
  ASSERT_FALSE(stolen);
  EXPECT_EQ(stolen.error().Text(), "oauth2: cannot fetch token: 400: invalid_grant");
  auto guessed = oauth2ExchangeCode(*endpoint.client, endpoint.Config(), "good-code", {}, "a-verifier-of-its-own");
  EXPECT_FALSE(guessed);

  // The listener is gone once the code was handed over.
  auto after = (*web::HttpClient::New({}))->Get(redirect + "/?code=good-code");
  EXPECT_FALSE(after);
}

// One options object is changed from step to step, so browserDone stays set and done counts over
// all three flows: 1 after the timeout, still 1 when no browser opens, 2 after the refused code.
TEST(UserServiceYoutubeSignIn, FailuresOfTheFlow) {
  TokenEndpoint endpoint;
  endpoint.Start();
  webSignInOptions options;
  options.client = endpoint.client;
  options.htmlFolder = kHtmlFolder;

  // Nobody comes back: the flow gives up and closes its listener.
  std::string redirect;
  // Short, since the flow runs this wait out in full; the last step raises it to 10 seconds
  // because there an answer does come.
  options.wait = 300 * base::kMillisecond;
  options.openBrowser = [&](std::string_view url) -> base::Status {
    std::string u(url);
    redirect = base::url::Get(base::url::ParseQuery(u.substr(u.find('?') + 1)), "redirect_uri");
    return {};
  };
  // What was opened for the browser goes on every way out once it was opened, and only then.
  int done = 0;
  options.browserDone = [&] { ++done; };
  auto cancelled = getTokenFromWeb(endpoint.Config(), options);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().Text(), "authentication cancelled");
  EXPECT_FALSE((*web::HttpClient::New({}))->Get(redirect + "/"));
  EXPECT_EQ(done, 1);

  options.openBrowser = [](std::string_view) -> base::Status { return base::Fail("no browser here"); };
  auto noBrowser = getTokenFromWeb(endpoint.Config(), options);
  ASSERT_FALSE(noBrowser);
  EXPECT_EQ(noBrowser.error().Text(), "Unable to open authorization URL in web server: no browser here");
  EXPECT_EQ(done, 1);

  // A code the endpoint refuses.
  std::thread browser;
  options.wait = 10 * base::kSecond;
  options.openBrowser = [&](std::string_view url) -> base::Status {
    std::string u(url);
    Consent(u);
    browser = std::thread([u] {
      auto q = base::url::ParseQuery(u.substr(u.find('?') + 1));
      // The state is right and only the code is bad, so the listener accepts the redirect and the
      // failure comes from the token endpoint, which takes no code but good-code.
      BrowserGet(base::url::Get(q, "redirect_uri") + "/?code=stale&state=" + base::url::Get(q, "state"));
    });
    return {};
  };
  auto refused = getTokenFromWeb(endpoint.Config(), options);
  browser.join();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "Unable to retrieve token: oauth2: cannot fetch token: 400: invalid_grant");
  EXPECT_EQ(done, 2);
}

TEST(UserServiceYoutubeSignIn, RefreshGrantAndClientDocument) {
  TokenEndpoint endpoint;
  endpoint.Start();
  auto config = endpoint.Config();
  auto renewed = oauth2RefreshToken(*endpoint.client, config, {"at-1", "Bearer", "rt-1", base::Time::FromUnix(1)});
  ASSERT_TRUE(renewed) << renewed.error().Text();
  EXPECT_EQ(renewed->accessToken, "at-2");
  EXPECT_EQ(renewed->refreshToken, "rt-1");  // kept: the answer had none
  EXPECT_FALSE(oauth2RefreshToken(*endpoint.client, config, {"at-1", "Bearer", "", {}}));
  config.clientSecret = "wrong";
  auto refused = oauth2RefreshToken(*endpoint.client, config, {"at-1", "Bearer", "rt-1", {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "oauth2: cannot fetch token: 401: invalid_client");

  // The two raw strings join into one document. Keys such as project_id and redirect_uris do not
  // stop the parse, and the scopes come from the second argument, not from the document.
  auto doc = youtubeParseClientDocument(
      R"({"installed":{"client_id":"123-abc.apps","project_id":"p","auth_uri":"https://a/auth","token_uri":"https://a/token",)"
      R"("auth_provider_x509_cert_url":"https://a/certs","client_secret":"sec","redirect_uris":["urn:ietf:wg:oauth:2.0:oob","http://localhost"]}})",
      {"s1"});
  ASSERT_TRUE(doc) << doc.error().Text();
  EXPECT_EQ(doc->clientID, "123-abc.apps");
  EXPECT_EQ(doc->clientSecret, "sec");
  EXPECT_EQ(doc->authURL, "https://a/auth");
  EXPECT_EQ(doc->tokenURL, "https://a/token");
  EXPECT_EQ(doc->scopes, std::vector<std::string>{"s1"});
  // Valid JSON without the needed fields fails with the same prefix as text that is no JSON.
  for (const char* bad : {"", "{}", "{\"installed\":{}}", "not json"}) {
    auto failed = youtubeParseClientDocument(bad, {});
    ASSERT_FALSE(failed) << bad;
    EXPECT_TRUE(base::strings::HasPrefix(failed.error().Text(), "Unable to parse client secret file to config: ")) << bad;
  }
}

using testing::MemorySettings;

// A browser that signs in with the right state at once.
std::function<base::Status(std::string_view)> SigningInBrowser(std::thread& browser) {
  // The thread is handed back through the reference, so browser must outlive the callback, and the
  // caller must join it before the next flow: assigning to a std::thread that is still joinable
  // terminates the program.
  return [&browser](std::string_view url) -> base::Status {
    std::string u(url);
    Consent(u);
    browser = std::thread([u] {
      auto q = base::url::ParseQuery(u.substr(u.find('?') + 1));
      BrowserGet(base::url::Get(q, "redirect_uri") + "/?code=good-code&state=" + base::url::Get(q, "state"));
    });
    return {};
  };
}

TEST(UserServiceYoutubeSignIn, LinkingStoresTokenThenNameAndAFailedFlowStoresNothing) {
  TokenEndpoint endpoint;
  endpoint.Start();
  std::atomic<int> nameAnswers{0};
  // Answered in turn: the first link reads Ada, the second gets a 500, so the order of the linking
  // calls for users 7 and 8 matters.
  endpoint.server->Enqueue("/userinfo", {.body = "{\"name\":\"Ada\",\"id\":\"1\"}"});
  endpoint.server->Enqueue("/userinfo", {.status = 500, .body = "{}"});

  youtubeSettings settings;
  settings.clientDocument = R"({"installed":{"client_id":"client-1","client_secret":"s3cret","auth_uri":"https://consent.example/auth","token_uri":")" +
                            endpoint.server->Url("/token") + R"("}})";
  settings.scopes = {"scope.upload"};
  settings.userInfoURL = endpoint.server->Url("/userinfo");
  std::thread browser;
  webSignInOptions options;
  options.client = endpoint.client;
  options.htmlFolder = kHtmlFolder;
  options.wait = 10 * base::kSecond;
  options.openBrowser = SigningInBrowser(browser);

  auto storage = std::make_shared<MemorySettings>();
  bool flowFails = false;
  // settings, options, flowFails and browser are captured by reference, so the changes made
  // further down act on this same service.
  linkedAccountService accounts(storage, [&]() -> base::Result<linkedAccountAuthentication> {
    if (flowFails) return base::Fail("authentication cancelled");
    auto r = youtubeAuthenticate(settings, options);
    // joinable is asked first because a flow can fail before openBrowser ran, and joining an empty
    // thread throws.
    if (browser.joinable()) browser.join();
    if (!r) return base::Fail(r.error());
    // Counts the flows that came back with a token, also the one whose name request failed, hence
    // 2 at the end.
    ++nameAnswers;
    return linkedAccountAuthentication{r->first, r->second};
  });

  ASSERT_TRUE(accounts.AuthenticateLinkedAccount(7, {"youtube"}));
  // saved lists the keys in the order of writing: the token first, then the name, although the
  // result of the flow holds the name first.
  EXPECT_EQ(storage->saved, (std::vector<std::string>{"UPLOAD_AUTH_youtube", "UPLOAD_AUTH_youtube_NAME"}));
  EXPECT_EQ(storage->Value(7, "UPLOAD_AUTH_youtube_NAME"), "Ada");
  auto stored = oauth2UnserializeToken(storage->Value(7, "UPLOAD_AUTH_youtube"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->accessToken, "at-1");
  auto seen = endpoint.server->Requests();
  ASSERT_EQ(seen.size(), 2u);
  // Request 0 is the code grant; the name is asked for afterwards with the access token just
  // received.
  EXPECT_EQ(seen[1].path, "/userinfo");
  EXPECT_EQ(seen[1].query, "fields=name");
  EXPECT_EQ(seen[1].Header("Authorization"), "Bearer at-1");
  auto listed = accounts.GetLinkedAccounts(7);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_TRUE((*listed)[0].Authenticated);
  EXPECT_EQ((*listed)[0].AuthenticatedName, "Ada");

  // The profile name cannot be read: linked with an empty name.
  ASSERT_TRUE(accounts.AuthenticateLinkedAccount(8, {"youtube"}));
  EXPECT_EQ(storage->Value(8, "UPLOAD_AUTH_youtube_NAME"), "");
  EXPECT_FALSE(storage->Value(8, "UPLOAD_AUTH_youtube").empty());

  // A failed flow keeps the existing link; an unknown key is refused; the token is stored first.
  storage->saved.clear();
  flowFails = true;
  auto failed = accounts.AuthenticateLinkedAccount(7, {"youtube"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "authentication cancelled");
  EXPECT_TRUE(storage->saved.empty());
  EXPECT_EQ(storage->Value(7, "UPLOAD_AUTH_youtube_NAME"), "Ada");
  // flowFails is still set, so this message shows that the key is checked, with its case, before
  // the flow runs.
  auto unknown = accounts.AuthenticateLinkedAccount(7, {"YouTube"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "Could not find upload service with name YouTube");

  // Without a client document linking fails before any browser is opened.
  settings.clientDocument.clear();
  flowFails = false;
  bool opened = false;
  options.openBrowser = [&](std::string_view) -> base::Status {
    opened = true;
    return {};
  };
  auto noDocument = accounts.AuthenticateLinkedAccount(9, {"youtube"});
  ASSERT_FALSE(noDocument);
  EXPECT_TRUE(base::strings::HasPrefix(noDocument.error().Text(), "Unable to parse client secret file to config: "));
  EXPECT_FALSE(opened);
  EXPECT_TRUE(storage->saved.empty());
  EXPECT_EQ(nameAnswers.load(), 2);

  // A token that cannot be stored is the operation's error, and no name is stored then.
  auto failing = std::make_shared<MemorySettings>();
  // The write of the token is the one that fails; saved staying empty then shows that the name was
  // not written after it.
  failing->failingKey = "UPLOAD_AUTH_youtube";
  linkedAccountService signedIn(failing, []() -> base::Result<linkedAccountAuthentication> {
    return linkedAccountAuthentication{"Ada", "{}\n"};
  });
  auto notStored = signedIn.AuthenticateLinkedAccount(1, {"youtube"});
  ASSERT_FALSE(notStored);
  EXPECT_EQ(notStored.error().Text(), "disk full");
  EXPECT_TRUE(failing->saved.empty());
}

}  // namespace youtube_signin_test
}  // namespace tova::user::userservice
