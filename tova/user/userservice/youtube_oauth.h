// The YouTube account's OAuth 2 pieces: the stored token's JSON form, the two pages the loopback
// redirect server shows in the browser after the consent, the token endpoint's grants and the
// installed-application sign-in over a loopback redirect.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/time.h"

namespace web {
class HttpClient;
}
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

// The token endpoint's grants (form posts with the client id and secret). The answer's
// expires_in becomes the expiry; a refresh answer without a refresh token keeps the old one.
base::Result<oauth2Token> oauth2ExchangeCode(web::HttpClient& client, const oauth2Config& config, std::string_view code);
base::Result<oauth2Token> oauth2RefreshToken(web::HttpClient& client, const oauth2Config& config,
                                             const oauth2Token& token);

struct webSignInOptions {
  // Opens the consent address in the user's browser (LoadURL).
  std::function<base::Status(std::string_view url)> openBrowser;
  // The token endpoint's client.
  std::shared_ptr<web::HttpClient> client;
  std::string htmlFolder;
  localizedTextLookup texts;
  std::shared_ptr<logger::Logger> logger;  // may be null
  // How long the flow waits for the browser to come back.
  base::Duration wait = 10 * base::kMinute;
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
};

// The account's sign-in: the flow above, the serialized token, and the profile name from the
// user information (asking only for `name`; a failure is logged as a warning and gives an empty
// name).
base::Result<std::pair<std::string, std::string>> youtubeAuthenticate(const youtubeSettings& settings,
                                                                      const webSignInOptions& options);

}  // namespace tova::user::userservice
