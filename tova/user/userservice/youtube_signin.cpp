// The installed-application OAuth 2 sign-in: the token endpoint's grants, the renewing token
// source and its web client, and the loopback redirect server that receives the authorisation
// code.
#include <condition_variable>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "lib/base/encoding.h"
#include "lib/base/escape.h"
#include "lib/base/format.h"
#include "lib/base/hash.h"
#include "lib/base/ids.h"
#include "lib/base/json.h"
#include "lib/base/strings.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/server.h"
#include "shared/panicprotection/panicprotection.h"
#include "tova/logger/logger.h"
#include "tova/user/userservice/youtube_oauth.h"

namespace tova::user::userservice {

namespace {

// Signs the user in through the browser and keeps the resulting token usable. The client document
// becomes an oauth2Config; getTokenFromWeb then runs a loopback server whose handler passes the
// authorisation code through codeHandover to the waiting flow, which exchanges it. Both grants end
// in postTokenGrant. From there oauth2TokenSource holds the token and renews it under its mutex,
// and oauth2Client asks it before each request. youtubeAuthenticate goes the whole way for a new
// account, while youtubeGetClient starts from a stored token.
struct clientDocumentInstalled {
  std::string clientID;
  std::string projectID;
  std::string authURI;
  std::string tokenURI;
  std::string certURL;
  std::string clientSecret;
  std::vector<std::string> redirectURIs;
  static base::JsonFields JsonDecl() {
    return {"installed",
            {base::JsonField<&clientDocumentInstalled::clientID>("client_id"),
             base::JsonField<&clientDocumentInstalled::projectID>("project_id"),
             base::JsonField<&clientDocumentInstalled::authURI>("auth_uri"),
             base::JsonField<&clientDocumentInstalled::tokenURI>("token_uri"),
             base::JsonField<&clientDocumentInstalled::certURL>("auth_provider_x509_cert_url"),
             base::JsonField<&clientDocumentInstalled::clientSecret>("client_secret"),
             base::JsonField<&clientDocumentInstalled::redirectURIs>("redirect_uris")}};
  }
};

// The optional tells a document without "installed" from one whose entry has empty fields;
// youtubeParseClientDocument refuses both.
struct clientDocument {
  std::optional<clientDocumentInstalled> installed;
  static base::JsonFields JsonDecl() { return {"clientDocument", {base::JsonField<&clientDocument::installed>("installed")}}; }
};

// One record serves success and failure answers. Keys that are absent keep their defaults, so an
// expiresIn of 0 stands for no stated lifetime.
struct tokenAnswer {
  std::string accessToken;
  std::string tokenType;
  std::string refreshToken;
  int64_t expiresIn = 0;
  std::string error;
  static base::JsonFields JsonDecl() {
    return {"tokenAnswer",
            {base::JsonField<&tokenAnswer::accessToken>("access_token"),
             base::JsonField<&tokenAnswer::tokenType>("token_type"),
             base::JsonField<&tokenAnswer::refreshToken>("refresh_token"),
             base::JsonField<&tokenAnswer::expiresIn>("expires_in"), base::JsonField<&tokenAnswer::error>("error")}};
  }
};

// The common end of both grants: the caller's form says which grant it is, and the client's id and
// secret are added here.
base::Result<oauth2Token> postTokenGrant(web::HttpClient& client, const oauth2Config& config, base::url::Values form,
                                         const wallClock& now) {
  form["client_id"] = {config.clientID};
  form["client_secret"] = {config.clientSecret};
  auto resp = client.Post(config.tokenURL, base::url::Encode(form),
                          {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}});
  if (!resp) return base::Fail(resp.error());
  tokenAnswer answer;
  // Parsing comes before the status check because a refusal can carry a JSON error code. A parse
  // failure matters only for a 2xx answer; otherwise the status alone is reported.
  auto parsed = base::JsonUnmarshal(resp->body, answer);
  if (resp->status < 200 || resp->status > 299) {
    // The answer's error code only: its description may echo what was sent.
    if (parsed && !answer.error.empty())
      return base::Fail(base::Sprintf("oauth2: cannot fetch token: %d: %s", resp->status, answer.error));
    return base::Fail(base::Sprintf("oauth2: cannot fetch token: %d", resp->status));
  }
  if (!parsed) return base::Fail(base::Sprintf("oauth2: cannot parse token answer: %v", parsed.error()));
  if (answer.accessToken.empty()) return base::Fail("oauth2: server response missing access_token");
  oauth2Token token{std::move(answer.accessToken), std::move(answer.tokenType), std::move(answer.refreshToken), {}};
  // The lifetime counts from the moment the answer is handled: 3600 at 12:00:00 gives 13:00:00.
  // Zero, negative or absent leaves the expiry zero, which Token() treats as never expiring.
  if (answer.expiresIn > 0) token.expiry = (now ? now() : base::Time::Now()).Add(answer.expiresIn * base::kSecond);
  return token;
}

// Hands the code from the redirect server to the waiting flow without a buffer: the handing
// request waits until the flow has taken it (or has given up).
struct codeHandover {
  // Guards the three fields below. The condition variable works both ways: the flow waits for
  // code, the handler for taken or finished.
  std::mutex mu;
  std::condition_variable cv;
  // Set by the first matching callback and never cleared, so a later one finds it filled and gets
  // the failure page.
  std::optional<std::string> code;
  // Set by the flow once it has copied the code; only then does the handler show the success page.
  bool taken = false;
  // Set by stopServer. It releases a waiting handler and makes later callbacks fail without
  // waiting.
  bool finished = false;
};

}  // namespace

base::Result<oauth2Config> youtubeParseClientDocument(std::string_view document, std::vector<std::string> scopes) {
  clientDocument doc;
  auto parsed = base::JsonUnmarshal(document, doc);
  if (!parsed) return base::Fail(base::Errorf("Unable to parse client secret file to config: %v", parsed.error()));
  // An empty client secret and an empty redirect list are accepted; the client id and both
  // endpoints are required.
  if (!doc.installed || doc.installed->clientID.empty() || doc.installed->authURI.empty() ||
      doc.installed->tokenURI.empty())
    return base::Fail(base::Errorf("Unable to parse client secret file to config: %v",
                                   base::Error::New("oauth2: missing redirect URL in the client_credentials.json")));
  oauth2Config config;
  config.clientID = doc.installed->clientID;
  config.clientSecret = doc.installed->clientSecret;
  config.authURL = doc.installed->authURI;
  config.tokenURL = doc.installed->tokenURI;
  // Only a starting value: getTokenFromWeb replaces it in its own copy with the loopback address.
  if (!doc.installed->redirectURIs.empty()) config.redirectURL = doc.installed->redirectURIs.front();
  config.scopes = std::move(scopes);
  return config;
}

base::Result<oauth2Token> oauth2ExchangeCode(web::HttpClient& client, const oauth2Config& config, std::string_view code,
                                             const wallClock& now, std::string_view codeVerifier) {
  // OAuth requires this redirect address to equal the one in the consent request, so both are
  // taken from config.redirectURL.
  base::url::Values form{
      {"grant_type", {"authorization_code"}}, {"code", {std::string(code)}}, {"redirect_uri", {config.redirectURL}}};
  if (!codeVerifier.empty()) form["code_verifier"] = {std::string(codeVerifier)};
  return postTokenGrant(client, config, std::move(form), now);
}

base::Result<oauth2Token> oauth2RefreshToken(web::HttpClient& client, const oauth2Config& config, const oauth2Token& token,
                                             const wallClock& now) {
  // Without a refresh token there is nothing to grant with, so this fails before a request is
  // sent.
  if (token.refreshToken.empty()) return base::Fail("oauth2: token expired and refresh token is not set");
  auto renewed =
      postTokenGrant(client, config, {{"grant_type", {"refresh_token"}}, {"refresh_token", {token.refreshToken}}}, now);
  // The endpoint may leave the refresh token out when it stays valid. Without this copy, the next
  // renewal would fail for lack of one.
  if (renewed && renewed->refreshToken.empty()) renewed->refreshToken = token.refreshToken;
  return renewed;
}

// now_ is callable after construction, so Token() needs no check. A null client is accepted here
// and matters only once a renewal is due.
oauth2TokenSource::oauth2TokenSource(std::shared_ptr<web::HttpClient> client, oauth2Config config, oauth2Token token,
                                     wallClock now)
    : client_(std::move(client)), config_(std::move(config)), now_(now ? std::move(now) : wallClock(base::Time::Now)),
      token_(std::move(token)) {}

base::Result<oauth2Token> oauth2TokenSource::Token() {
  // A token this close to its expiry may expire on its way to the service.
  constexpr base::Duration kExpiryDelta = 10 * base::kSecond;
  // Held across the web call on purpose: tasks that arrive during a renewal wait, then find the
  // new token instead of making a second grant.
  std::lock_guard lock(mu_);
  // With an expiry of 12:00:30 the limit is 12:00:20: at 12:00:19 the held token is returned, at
  // 12:00:20 it is renewed.
  if (!token_.accessToken.empty() && (token_.expiry.IsZero() || token_.expiry.Add(-kExpiryDelta).After(now_())))
    return token_;
  if (!client_) return base::Fail("oauth2: no web client to renew the token");
  auto renewed = oauth2RefreshToken(*client_, config_, token_, now_);
  if (!renewed) return base::Fail(renewed.error());
  // Reached only on success; after a failed renewal the old token stays, and the next call tries
  // again.
  token_ = *renewed;
  return token_;
}

base::Result<web::HttpResponse> oauth2Client::Do(web::HttpRequest request) {
  auto token = source_->Token();
  if (!token) return base::Fail(base::Errorf("%s %s: %v", request.method, web::RedactUrl(request.url), token.error()));
  std::string type = token->tokenType;
  // The type is matched without regard to case, so "bearer" is sent as "Bearer"; another type goes
  // out as the endpoint gave it.
  if (type.empty() || base::strings::EqualFold(type, "bearer")) type = "Bearer";
  // The header is appended, not replaced, so a request should arrive without an Authorization
  // header of its own.
  request.headers.emplace_back("Authorization", type + " " + token->accessToken);
  return client_->Do(request);
}

base::Result<oauth2Token> getTokenFromWeb(oauth2Config config, const webSignInOptions& options) {
  // A fresh random state for each flow ties a callback to this consent request; the handler
  // ignores codes that come with another one.
  auto state = base::UUID::NewRandom();
  if (!state) return base::Fail(base::Errorf("Unable to start a web server: %v", state.error()));
  const std::string stateText = state->String();
  // PKCE: the code is worth nothing without this secret, which never leaves the process but
  // for the token endpoint; another local program that catches the code cannot use it.
  auto secret = base::NewRandomBytes(32);
  if (!secret) return base::Fail(base::Errorf("Unable to start a web server: %v", secret.error()));
  // 32 random bytes become 43 URL-safe characters without padding. The challenge hashes this text,
  // not the raw bytes, because the endpoint hashes the verifier as it receives it.
  const std::string codeVerifier = base::Base64::RawURL().Encode(*secret);
  const std::string codeChallenge = base::Base64::RawURL().Encode(base::hash::SHA256(codeVerifier));

  // The handler shares these objects with the flow because it runs on server tasks. The server
  // reference is weak: the server holds the handler, so a strong one would form a cycle and keep
  // both alive.
  auto handover = std::make_shared<codeHandover>();
  auto serverRef = std::make_shared<std::weak_ptr<web::HttpServer>>();
  auto authURL = std::make_shared<std::string>();
  auto handler = [handover, serverRef, authURL, stateText, options](web::ResponseWriter& w, web::Request& r) {
    w.Header().Set("Content-Type", "text/html");
    base::url::Values values = r.Query();
    // A callback may also arrive as a form post; its values are added to those of the query.
    if (base::strings::HasPrefix(r.headers.Get("Content-Type"), "application/x-www-form-urlencoded"))
      for (auto& [k, v] : base::url::ParseQuery(r.body)) values[k].insert(values[k].end(), v.begin(), v.end());
    const std::string code = base::url::Get(values, "code");
    const std::string gotState = base::url::Get(values, "state");
    bool accepted = false;
    // Other requests, such as a browser asking for a site icon, skip this block, get the failure
    // page and leave the flow waiting.
    if (!code.empty() && gotState == stateText) {
      std::unique_lock lock(handover->mu);
      if (!handover->finished && !handover->code) {
        handover->code = code;
        handover->cv.notify_all();
        // The wait releases the mutex so that the flow can take the code. finished may already be
        // set as well when this task wakes, which is why accepted is read from taken.
        handover->cv.wait(lock, [&] { return handover->taken || handover->finished; });
        accepted = handover->taken;
      }
    }
    // One accepted code is enough, so the listener closes before the page is written. The weak
    // reference gives null if the server is already gone.
    if (accepted)
      if (auto server = serverRef->lock()) (void)server->CloseListener();
    const std::string_view page = accepted ? kSuccessfulAuthPage : kUnsuccessfulAuthPage;
    std::optional<base::Error> readError;
    std::string body = renderAuthPage(options.htmlFolder, page, *authURL, options.texts, &readError);
    if (readError && options.logger) options.logger->Error("error opening html template %s: %v", page, *readError);
    w.Write(body);
  };

  auto server = web::HttpServer::Listen("127.0.0.1:0", handler, web::ServerOptions{});
  if (!server) return base::Fail(base::Errorf("Unable to start a web server: %v", server.error()));
  *serverRef = *server;
  config.redirectURL = base::Sprintf("http://127.0.0.1:%d", (*server)->Port());

  // Offline access asks for a refresh token, without which oauth2RefreshToken cannot renew the
  // stored account later.
  base::url::Values query{{"access_type", {"offline"}},
                          {"client_id", {config.clientID}},
                          {"code_challenge", {codeChallenge}},
                          {"code_challenge_method", {"S256"}},
                          {"redirect_uri", {config.redirectURL}},
                          {"response_type", {"code"}},
                          {"scope", {base::strings::Join(config.scopes, " ")}},
                          {"state", {stateText}}};
  *authURL = config.authURL + (config.authURL.find('?') == std::string::npos ? "?" : "&") + base::url::Encode(query);

  // Serving starts only after serverRef and authURL are filled, so the handler can read both
  // without a lock.
  std::shared_ptr<web::HttpServer> running = *server;
  base::Task serving = ::panicprotection::CallWithPanicProtectionInNewTask([running] { (void)running->Serve(); },
                                                                          "youtube oauth2 web server", false);
  // The order matters: finished first wakes a handler that would otherwise hold up the shutdown,
  // and the join then makes sure the serving task has ended before the flow returns. The caller
  // must not hold handover->mu.
  auto stopServer = [&] {
    {
      std::lock_guard lock(handover->mu);
      handover->finished = true;
    }
    handover->cv.notify_all();
    (void)running->Shutdown(5 * base::kSecond);
    serving.Join();
  };

  // An unset opener counts as a failed one. The guard below does not exist yet, so browserDone is
  // not called on this way out.
  base::Status opened = options.openBrowser ? options.openBrowser(*authURL) : base::Status(base::Fail("no browser"));
  if (!opened) {
    stopServer();
    return base::Fail(base::Errorf("Unable to open authorization URL in web server: %v", opened.error()));
  }
  // A guard object, so that the callback runs on each return below, including a timeout and a
  // failed exchange.
  struct BrowserDone {
    const std::function<void()>& done;
    ~BrowserDone() {
      if (done) done();
    }
  } browserDone{options.browserDone};

  std::string code;
  {
    std::unique_lock lock(handover->mu);
    // The predicate is checked before waiting, so a callback that came in before this line is not
    // missed.
    if (!handover->cv.wait_for(lock, options.wait, [&] { return handover->code.has_value(); })) {
      // stopServer locks the same mutex, so keeping it here would deadlock.
      lock.unlock();
      stopServer();
      return base::Fail("authentication cancelled");
    }
    code = *handover->code;
    // Set under the same lock as the copy, so the handler cannot see the code as taken before the
    // flow has it.
    handover->taken = true;
  }
  handover->cv.notify_all();
  // Runs after the notification, so the woken handler has up to five seconds to finish sending its
  // page.
  stopServer();

  if (!options.client) return base::Fail("Unable to retrieve token: no web client");
  auto token = oauth2ExchangeCode(*options.client, config, code, options.clock, codeVerifier);
  if (!token) return base::Fail(base::Errorf("Unable to retrieve token: %v", token.error()));
  return token;
}

base::Result<std::pair<std::string, std::string>> youtubeAuthenticate(const youtubeSettings& settings,
                                                                      const webSignInOptions& options) {
  auto config = youtubeParseClientDocument(settings.clientDocument, settings.scopes);
  if (!config) return base::Fail(config.error());
  auto fromWeb = getTokenFromWeb(*config, options);
  if (!fromWeb) return base::Fail(fromWeb.error());
  auto source = std::make_shared<oauth2TokenSource>(options.client, *config, std::move(*fromWeb), options.clock);
  oauth2Client client(options.client, source);
  // Going through the source renews a token that is already within 10 s of its expiry, so the
  // serialized text holds the renewed one.
  auto token = source->Token();
  if (!token) return base::Fail(token.error());
  auto serialized = oauth2SerializeToken(*token);
  if (!serialized) return base::Fail(serialized.error());

  std::string name;
  // Records that a readable answer came, not that it held a name: an object without "name" gives
  // an empty name and no warning.
  bool named = false;
  if (options.client && !settings.userInfoURL.empty()) {
    // An address without a query gets "?fields=name"; one that already has a query gets
    // "&fields=name".
    std::string url = settings.userInfoURL + (settings.userInfoURL.find('?') == std::string::npos ? "?" : "&") + "fields=name";
    web::HttpRequest request;
    request.url = url;
    auto resp = client.Do(std::move(request));
    if (resp && resp->status == 200) {
      auto tree = base::JsonParse(resp->body);
      if (tree && tree->is_object()) {
        named = true;
        if (tree->contains("name") && (*tree)["name"].is_string()) name = (*tree)["name"].get<std::string>();
      }
    }
  }
  if (!named && options.logger) options.logger->Warn("Not able to get youtube profile Name");
  return std::make_pair(std::move(name), std::move(*serialized));
}

// Sends nothing itself: an expired stored token is renewed at the first request, so a refused
// renewal shows up there.
base::Result<youtubeClient> youtubeGetClient(const youtubeSettings& settings, const webSignInOptions& options,
                                             std::string_view serializedToken) {
  auto config = youtubeParseClientDocument(settings.clientDocument, settings.scopes);
  if (!config) return base::Fail(config.error());
  auto token = oauth2UnserializeToken(serializedToken);
  if (!token) return base::Fail(token.error());
  if (!options.client) return base::Fail("youtube: no web client");
  // The returned client and source share this one object, so after an upload the source holds the
  // token that the client last used.
  auto source = std::make_shared<oauth2TokenSource>(options.client, std::move(*config), std::move(*token), options.clock);
  return youtubeClient{std::make_shared<oauth2Client>(options.client, source), source};
}

}  // namespace tova::user::userservice
