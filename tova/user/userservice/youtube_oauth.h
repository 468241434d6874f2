// The YouTube account's OAuth 2 pieces: the stored token's JSON form, the two pages the loopback
// redirect server shows in the browser after the consent, the token endpoint's grants, the
// token source that renews an expired token before a request and the web client over it, and
// the installed-application sign-in over a loopback redirect.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/time.h"
#include "lib/web/http_client/http_client.h"

namespace tova::logger {
class Logger;
}

namespace tova::user::userservice {

// An OAuth 2 token as the hub keeps it. A zero `expiry` means not known.
struct oauth2Token {
  std::string accessToken;
  std::string tokenType;
  std::string refreshToken;
  base::Time expiry;
};

// {"access_token":…,"token_type":…,"refresh_token":…,"expiry":"<RFC 3339, up to nine
// fractional digits>"} on one line and a newline; empty token_type and refresh_token are left out.
base::Result<std::string> oauth2SerializeToken(const oauth2Token& token);
// Reads what oauth2SerializeToken wrote; other keys are ignored. Empty or malformed text fails.
base::Result<oauth2Token> oauth2UnserializeToken(std::string_view text);

// The pages of the redirect server, in the installation's "html" folder.
inline constexpr std::string_view kSuccessfulAuthPage = "successful_auth.html";
inline constexpr std::string_view kUnsuccessfulAuthPage = "unsuccessful_auth.html";

// Looks a text up in the user's language.
using localizedTextLookup = std::function<base::Result<std::string>(std::string_view key)>;

// Fills a page's placeholders ("#SERVICE_ICON#", "#SUCCEED_TITLE#", "#SUCCEED_DESCRIPTION#",
// "#FAIL_TITLE#", "#FAIL_DESCRIPTION#", "#CLOSE#", "#RETRY#", "#RETRY_URL#") in one left-to-right
// pass with the localized texts and the retry address, all escaped for HTML; a text that cannot
// be looked up is empty.
std::string getAndLocalizeHTML(std::string_view page, std::string_view retryURL, const localizedTextLookup& lookup);

// The body the redirect server answers with: the page `name` of `htmlFolder`, localized; "error"
// (and `*readError` set) when the page cannot be read.
std::string renderAuthPage(const std::string& htmlFolder, std::string_view name, std::string_view retryURL,
                           const localizedTextLookup& lookup, std::optional<base::Error>* readError = nullptr);

// An installed application's OAuth 2 client.
struct oauth2Config {
  std::string clientID;
  std::string clientSecret;
  std::string authURL;   // the authorisation endpoint
  std::string tokenURL;  // the token endpoint
  std::string redirectURL;
  std::vector<std::string> scopes;
};

// Reads the provider's client document for installed applications ({"installed": {"client_id":
// …, "auth_uri": …, "token_uri": …, "client_secret": …, …}}); a document that cannot be read, or
// lacks the client id or an endpoint, fails with "Unable to parse client secret file to config: …".
base::Result<oauth2Config> youtubeParseClientDocument(std::string_view document, std::vector<std::string> scopes);

using wallClock = std::function<base::Time()>;

// The token endpoint's grants (form posts with the client id and secret). The answer's
// expires_in, counted from `now` (the wall clock when empty), becomes the expiry; a refresh
// answer without a refresh token keeps the old one.
// `codeVerifier` is the PKCE secret whose S256 challenge the consent address carried (sent when
// not empty).
base::Result<oauth2Token> oauth2ExchangeCode(web::HttpClient& client, const oauth2Config& config, std::string_view code,
                                             const wallClock& now = {}, std::string_view codeVerifier = {});
base::Result<oauth2Token> oauth2RefreshToken(web::HttpClient& client, const oauth2Config& config,
                                             const oauth2Token& token, const wallClock& now = {});

// Hands out a token that is good for the next request: the one it holds while its access token
// is set and it does not expire within the next 10 s (a zero expiry never expires), else one
// renewed with the refresh grant, which it then holds. Safe from any task; one renewal at a time.
class oauth2TokenSource {
 public:
  oauth2TokenSource(std::shared_ptr<web::HttpClient> client, oauth2Config config, oauth2Token token, wallClock now = {});
  base::Result<oauth2Token> Token();

 private:
  std::shared_ptr<web::HttpClient> client_;
  oauth2Config config_;
  wallClock now_;
  std::mutex mu_;  // guards token_
  oauth2Token token_;
};

// A web client that sends the source's current token with every request ("Authorization:
// <type> <access token>", the type "Bearer" when empty).
class oauth2Client {
 public:
  oauth2Client(std::shared_ptr<web::HttpClient> client, std::shared_ptr<oauth2TokenSource> source)
      : client_(std::move(client)), source_(std::move(source)) {}
  // A token that cannot be had fails the request before anything is sent.
  base::Result<web::HttpResponse> Do(web::HttpRequest request);

 private:
  std::shared_ptr<web::HttpClient> client_;
  std::shared_ptr<oauth2TokenSource> source_;
};

struct webSignInOptions {
  // Opens the consent address in the user's browser, on no command line (platform/portal's
  // redirect page).
  std::function<base::Status(std::string_view url)> openBrowser;
  // Called once the flow is over, on every way out after openBrowser succeeded: what it opened
  // for the browser (the redirect page) can go. May be empty.
  std::function<void()> browserDone;
  // The token endpoint's client.
  std::shared_ptr<web::HttpClient> client;
  std::string htmlFolder;
  localizedTextLookup texts;
  std::shared_ptr<logger::Logger> logger;  // may be null
  // How long the flow waits for the browser to come back.
  base::Duration wait = 10 * base::kMinute;
  // Dates token expiries and tells when they are due (the wall clock when empty).
  wallClock clock{};
};

// The authorisation-code flow over a loopback redirect: listens on "127.0.0.1:0", sends the
// browser to the consent page with an unpredictable state, and takes the first callback whose
// code is set and whose state matches (other callbacks get the failure page and the flow waits
// on); then exchanges the code. Waiting longer than `wait` fails with "authentication
// cancelled"; the listener is closed on every way out.
base::Result<oauth2Token> getTokenFromWeb(oauth2Config config, const webSignInOptions& options);

// The YouTube account's settings (hub configuration).
struct youtubeSettings {
  std::string clientDocument;  // the client document for installed applications
  std::vector<std::string> scopes;
  std::string userInfoURL;  // the identity provider's user information
  std::string videoAPIURL;  // the video service's data API ("https://host/youtube/v3")
  // Where resumable uploads start; when empty, the data API's address with "/upload" put
  // before its path.
  std::string uploadURL;
  std::string watchURL;  // the watch pages' base: the video's address is <base>/watch?v=<id>
};

// The account's sign-in: the flow above, the serialized token, and the profile name from the
// user information (asking only for `name`; a failure is logged as a warning and gives an empty
// name).
base::Result<std::pair<std::string, std::string>> youtubeAuthenticate(const youtubeSettings& settings,
                                                                      const webSignInOptions& options);

// What an upload works with: the client renewing the token before a request, and the source,
// whose token after the upload is the one to keep. Fails without a client document ("Unable to
// parse client secret file to config: …"), and with an empty or malformed stored token.
struct youtubeClient {
  std::shared_ptr<oauth2Client> client;
  std::shared_ptr<oauth2TokenSource> source;
};
base::Result<youtubeClient> youtubeGetClient(const youtubeSettings& settings, const webSignInOptions& options,
                                             std::string_view serializedToken);

}  // namespace tova::user::userservice
