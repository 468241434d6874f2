/*
 * Checks the text form in which OAuth tokens are kept and the filling of the pages shown at the
 * end of a sign-in. The token tests compare serialized text byte for byte and then parse it again,
 * so writing and reading are held to one format. The page tests give the page functions a lookup
 * built by Texts, first with a short template written in the test and then with the HTML files
 * under kHtmlFolder.
 */
#include "tova/user/userservice/youtube_oauth.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tova::user::userservice {
namespace youtube_oauth_test {

// The shipped pages, from this folder.
constexpr const char* kHtmlFolder = "../../../html";

// The returned lookup owns the map, moved into the lambda, so it stays usable after the caller's
// argument is gone. A key not in the map gives an error and not an empty string, which lets a test
// show how the page code treats a missing text.
localizedTextLookup Texts(std::map<std::string, std::string> texts) {
  return [texts = std::move(texts)](std::string_view key) -> base::Result<std::string> {
    auto it = texts.find(std::string(key));
    if (it == texts.end()) return base::Fail("no such text");
    return it->second;
  };
}

TEST(UserServiceYoutubeToken, SerializesToExactBytes) {
  struct Case {
    const char* name;
    oauth2Token token;
    const char* want;
  };
  const Case cases[] = {
      {"all keys", {"ya29.a", "Bearer", "1//r", base::Time::FromUnix(1700000000, 123456789)},
       "{\"access_token\":\"ya29.a\",\"token_type\":\"Bearer\",\"refresh_token\":\"1//r\","
       "\"expiry\":\"2023-11-14T22:13:20.123456789Z\"}\n"},
      {"no optional keys, whole second", {"a", "", "", base::Time::FromUnix(1700000000)},
       "{\"access_token\":\"a\",\"expiry\":\"2023-11-14T22:13:20Z\"}\n"},
      {"trailing zeros dropped", {"a", "Bearer", "", base::Time::FromUnix(1700000000, 500000000)},
       "{\"access_token\":\"a\",\"token_type\":\"Bearer\",\"expiry\":\"2023-11-14T22:13:20.5Z\"}\n"},
      {"unknown expiry", {"a", "", "r", base::Time()},
       "{\"access_token\":\"a\",\"refresh_token\":\"r\",\"expiry\":\"0001-01-01T00:00:00Z\"}\n"},
  };
  // Expiry is compared as an instant with Equal, the other fields as strings. The case with a
  // default Time shows that an unknown expiry is written out as year 1 and comes back equal to the
  // default.
  for (const auto& c : cases) {
    auto text = oauth2SerializeToken(c.token);
    ASSERT_TRUE(text) << c.name;
    EXPECT_EQ(*text, c.want) << c.name;
    auto back = oauth2UnserializeToken(*text);
    ASSERT_TRUE(back) << c.name << ": " << back.error().Text();
    EXPECT_EQ(back->accessToken, c.token.accessToken) << c.name;
    EXPECT_EQ(back->tokenType, c.token.tokenType) << c.name;
    EXPECT_EQ(back->refreshToken, c.token.refreshToken) << c.name;
    EXPECT_TRUE(back->expiry.Equal(c.token.expiry)) << c.name;
  }
}

TEST(UserServiceYoutubeToken, ReadsIgnoringUnknownKeysAndRefusesMalformedText) {
  auto tok = oauth2UnserializeToken(
      "{\"access_token\":\"x\",\"expires_in\":3599,\"scope\":\"s\",\"refresh_token\":\"r\","
      "\"expiry\":\"2024-02-03T04:05:06.7+01:00\"}");
  ASSERT_TRUE(tok) << tok.error().Text();
  EXPECT_EQ(tok->accessToken, "x");
  EXPECT_EQ(tok->refreshToken, "r");
  EXPECT_EQ(tok->tokenType, "");
  // 04:05:06.7 at +01:00 is 03:05:06.7 UTC, so the offset is subtracted: 1706929506 seconds and
  // 700000000 nanoseconds.
  EXPECT_TRUE(tok->expiry.Equal(base::Time::FromUnix(1706929506, 700000000)));

  // Valid JSON is refused too when its shape is wrong: an array, a bare string, a number as
  // access_token, or an expiry that is no timestamp.
  for (const char* bad : {"", "  \n", "{\"access_token\":", "[1,2]", "\"text\"", "{\"access_token\":\"x\",\"expiry\":\"tomorrow\"}",
                          "{\"access_token\":7}"})
    EXPECT_FALSE(oauth2UnserializeToken(bad)) << bad;
}

TEST(UserServiceYoutubePages, FillsEveryPlaceholderOnceWithEscapedTexts) {
  auto texts = Texts({
      {"general.settings.linkedAccounts.linkedToReelmark", "#SERVICE# <linked> & ready"},
      {"general.settings.linkedAccounts.headBackToReelmark", "Back 'now' \"please\""},
      {"general.settings.linkedAccounts.linkedToReelmarkFailed", "#SERVICE# failed"},
      {"general.settings.linkedAccounts.tryAgainDescription", "again #SERVICE#"},
      {"general.settings.linkedAccounts.safeToCloseWindow", "#CLOSE# and #SERVICE#"},
      // "linkAccount" is missing: empty text.
  });
  // Inserted text is not scanned again: the text for #CLOSE# holds #CLOSE# and #SERVICE#, and both
  // come out as they are, while #SERVICE# in the titles and in the try-again text becomes YouTube.
  // #UNKNOWN# and a lone # are copied unchanged.
  std::string page =
      "[#SUCCEED_TITLE#][#SUCCEED_DESCRIPTION#][#FAIL_TITLE#][#FAIL_DESCRIPTION#][#CLOSE#][#RETRY#]"
      "[#RETRY_URL#][#UNKNOWN#][#]";
  std::string got = getAndLocalizeHTML(page, "https://auth.example/o?a=1&state=x<y", texts);
  EXPECT_EQ(got,
            "[YouTube &lt;linked&gt; &amp; ready][Back &#39;now&#39; &#34;please&#34;][YouTube failed][again YouTube]"
            "[#CLOSE# and #SERVICE#][][https://auth.example/o?a=1&amp;state=x&lt;y][#UNKNOWN#][#]");

  // The icon is markup and goes in unescaped, unlike the texts and the retry address.
  std::string icon = getAndLocalizeHTML("#SERVICE_ICON#", "", texts);
  EXPECT_TRUE(icon.starts_with("<svg")) << icon;
  EXPECT_NE(icon.find("width=\"70\" height=\"47\""), std::string::npos) << icon;
}

TEST(UserServiceYoutubePages, ShippedPagesAreFilledAndAMissingPageGivesError) {
  auto texts = Texts({{"general.settings.linkedAccounts.linkedToReelmark", "Linked to <#SERVICE#>"},
                      {"general.settings.linkedAccounts.linkedToReelmarkFailed", "Not linked"},
                      {"general.settings.linkedAccounts.linkAccount", "Link again"}});
  std::optional<base::Error> err;
  std::string ok = renderAuthPage(kHtmlFolder, kSuccessfulAuthPage, "http://a/?x=1&y=2", texts, &err);
  EXPECT_FALSE(err.has_value());
  EXPECT_NE(ok.find("Linked to &lt;YouTube&gt;"), std::string::npos) << ok;
  EXPECT_NE(ok.find("<svg"), std::string::npos);
  std::string failed = renderAuthPage(kHtmlFolder, kUnsuccessfulAuthPage, "http://a/?x=1&y=2", texts, &err);
  EXPECT_FALSE(err.has_value());
  EXPECT_NE(failed.find("Not linked"), std::string::npos) << failed;
  EXPECT_NE(failed.find("href=\"http://a/?x=1&amp;y=2\">Link again</a>"), std::string::npos) << failed;
  for (const std::string& body : {ok, failed}) {
    for (const char* placeholder : {"#SERVICE_ICON#", "#SUCCEED_TITLE#", "#SUCCEED_DESCRIPTION#", "#FAIL_TITLE#",
                                    "#FAIL_DESCRIPTION#", "#CLOSE#", "#RETRY#", "#RETRY_URL#"})
      EXPECT_EQ(body.find(placeholder), std::string::npos) << placeholder;
  }

  // A page that cannot be read still gives a body to send, the word error, and the cause is
  // reported through err.
  EXPECT_EQ(renderAuthPage(kHtmlFolder, "no_such_page.html", "", texts, &err), "error");
  EXPECT_TRUE(err.has_value());
}

}  // namespace youtube_oauth_test
}  // namespace tova::user::userservice
