// The stored token's JSON form and the redirect server's pages.
#include "tova/user/userservice/youtube_oauth.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/base/escape.h"
#include "lib/base/file.h"
#include "lib/base/json.h"
#include "lib/base/path.h"
#include "lib/base/strings.h"

namespace tova::user::userservice {

namespace {

// Converts an oauth2Token to one line of JSON and back, and builds the HTML the redirect server
// answers with. For storage, the token is copied through this record, which holds the expiry as
// RFC 3339 text, and reading reverses the steps. For a page, the file is read first, then its
// placeholders are filled from localized texts and the retry address. Neither half keeps state
// between calls.
struct oauth2TokenJson {
  std::string accessToken;
  std::string tokenType;
  std::string refreshToken;
  std::string expiry;
  static base::JsonFields JsonDecl() {
    return {"oauth2.Token",
            {base::JsonField<&oauth2TokenJson::accessToken>("access_token"),
             base::JsonField<&oauth2TokenJson::tokenType>("token_type,omitempty"),
             base::JsonField<&oauth2TokenJson::refreshToken>("refresh_token,omitempty"),
             base::JsonField<&oauth2TokenJson::expiry>("expiry")}};
  }
};

// The service's logo: a red rounded rectangle with a white triangle pointing right.
constexpr std::string_view kYoutubeIcon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"70\" height=\"47\" viewBox=\"0 0 70 47\">"
    "<rect width=\"70\" height=\"47\" rx=\"12\" ry=\"12\" fill=\"#ff0000\"/>"
    "<polygon points=\"28,14 28,33 46,23.5\" fill=\"#ffffff\"/></svg>";

constexpr std::string_view kServiceName = "YouTube";

}  // namespace

base::Result<std::string> oauth2SerializeToken(const oauth2Token& token) {
  oauth2TokenJson rec{token.accessToken, token.tokenType, token.refreshToken, base::FormatRFC3339Nano(token.expiry)};
  auto text = base::JsonMarshal(rec);
  if (!text) return base::Fail(text.error());
  return *text + "\n";
}

// Text of nothing but whitespace is refused before parsing, so a missing token gets its own
// message.
base::Result<oauth2Token> oauth2UnserializeToken(std::string_view text) {
  if (base::strings::TrimSpace(text).empty()) return base::Fail("oauth2: empty token");
  auto tree = base::JsonParse(text);
  if (!tree) return base::Fail(tree.error());
  // Valid JSON can also be a number or an array, so the shape is checked before the fields are
  // read.
  if (!tree->is_object()) return base::Fail("oauth2: the token is not a JSON object");
  oauth2TokenJson rec;
  if (auto st = base::JsonUnmarshal(text, rec); !st) return base::Fail(st.error());
  oauth2Token out{std::move(rec.accessToken), std::move(rec.tokenType), std::move(rec.refreshToken), {}};
  // An absent expiry stays the zero time, which oauth2TokenSource takes as never expiring. A
  // malformed one fails the whole read, so it can't pass for that case.
  if (!rec.expiry.empty()) {
    auto expiry = base::ParseRFC3339(rec.expiry);
    if (!expiry) return base::Fail(expiry.error());
    out.expiry = *expiry;
  }
  return out;
}

std::string getAndLocalizeHTML(std::string_view page, std::string_view retryURL, const localizedTextLookup& lookup) {
  // The order is fixed: the replacements below pick texts by index, and the first four are the
  // ones that may name the service.
  static constexpr std::array<std::string_view, 6> keys = {
      "general.settings.linkedAccounts.linkedToReelmark",   "general.settings.linkedAccounts.headBackToReelmark",
      "general.settings.linkedAccounts.linkedToReelmarkFailed", "general.settings.linkedAccounts.tryAgainDescription",
      "general.settings.linkedAccounts.safeToCloseWindow",  "general.settings.linkedAccounts.linkAccount"};
  std::array<std::string, 6> texts;
  for (size_t i = 0; i < keys.size(); ++i) {
    // A failed lookup or an unset function leaves this text empty, and the rest of the page is
    // still built.
    auto text = lookup ? lookup(keys[i]) : base::Result<std::string>(base::Fail("no localization"));
    std::string value = text ? *text : std::string();
    if (i < 4) value = base::strings::ReplaceAll(value, "#SERVICE#", kServiceName);
    // Escaping comes after the service name is put in, so the finished text is escaped exactly
    // once.
    texts[i] = base::html::EscapeString(value);
  }
  // The icon is the one value that goes in unescaped, because it is markup itself.
  const std::array<std::pair<std::string_view, std::string>, 8> replacements = {{
      {"#SERVICE_ICON#", std::string(kYoutubeIcon)},
      {"#SUCCEED_TITLE#", texts[0]},
      {"#SUCCEED_DESCRIPTION#", texts[1]},
      {"#FAIL_TITLE#", texts[2]},
      {"#FAIL_DESCRIPTION#", texts[3]},
      {"#CLOSE#", texts[4]},
      {"#RETRY#", texts[5]},
      {"#RETRY_URL#", base::html::EscapeString(retryURL)},
  }};
  std::string out;
  out.reserve(page.size() + 1024);
  size_t i = 0;
  // Inserted values are not scanned again, so a placeholder inside a text stays as it is. With
  // "a#CLOSE#b", the match at index 1 moves i on by 7 to 8, where "b" is copied.
  while (i < page.size()) {
    bool replaced = false;
    if (page[i] == '#') {
      for (const auto& [placeholder, value] : replacements) {
        if (page.substr(i).starts_with(placeholder)) {
          out += value;
          i += placeholder.size();
          replaced = true;
          break;
        }
      }
    }
    // A "#" that starts no known placeholder, as in a style sheet's colour, is copied like other
    // characters.
    if (!replaced) out += page[i++];
  }
  return out;
}

std::string renderAuthPage(const std::string& htmlFolder, std::string_view name, std::string_view retryURL,
                           const localizedTextLookup& lookup, std::optional<base::Error>* readError) {
  auto page = base::ReadFile(base::path::Join(htmlFolder, std::string(name)));
  if (!page) {
    if (readError) *readError = page.error();
    return "error";
  }
  return getAndLocalizeHTML(*page, retryURL, lookup);
}

}  // namespace tova::user::userservice
