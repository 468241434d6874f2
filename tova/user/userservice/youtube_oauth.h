// The YouTube account's OAuth 2 pieces that need no network: the stored token's JSON form and
// the two pages the loopback redirect server shows in the browser after the consent.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/time.h"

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

}  // namespace tova::user::userservice
