// The account rows of the main API on the hub's user service, with the log-in stand-in as the
// maker's accounts service.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <fstream>

#include "lib/base/format.h"
#include "tova/publicapi/routes/tests/hub_services.h"

namespace tova::publicapi::testing {
namespace tova_publicapi_routes_accounts_test {

using MainApiAccounts = HubServices;

// The user of a hub where nobody is logged in, compared as text and not as parsed JSON. Field
// order and spacing therefore count, and a field added to the user's JSON has to be added here at
// the same place.
const std::string kLoggedOutUser =
    R"({"id":1,"name":"","username":"","discriminator":"","isUsernameChanged":false,"avatarSmallUrl":"",)"
    R"("email":"","loggedIn":false,"loginSkipped":false,"uuid":"","applicationAccess":[],"createdAt":"",)"
    R"("loggedInWithoutRefreshToken":false})";

TEST_F(MainApiAccounts, LogInFailuresAreAnsweredWithTheKeyErrorAndStatus200) {
  const auto account = accountsFake_->Account();
  // The address is that of the real account, so the password is the one thing wrong with this
  // log-in.
  const std::string wrong = R"({"email":")" + account.email + R"(","password":"not it"})";
  struct Case {
    std::string refusalCode;
    base::Duration delay;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"invalid_grant", base::Duration(0), R"({"error": "invalid_grant"})"},
      // No error string from the service: its status, in decimal.
      {"", base::Duration(0), R"({"error": "401"})"},
      // The accounts client gives up after a second.
      {"invalid_grant", 2 * base::kSecond, R"({"error": "connection_error"})"},
  };
  for (const Case& c : cases) {
    accountsFake_->SetRefusalErrorCode(c.refusalCode);
    accountsFake_->SetDelay(c.delay);
    web::HttpResponse res = Send("POST", "/login", wrong);
    EXPECT_EQ(res.status, 200) << c.answer;
    EXPECT_EQ(res.body, c.answer);
  }
  accountsFake_->SetDelay(base::Duration(0));
  // None of the failed attempts may leave a trace in the stored user.
  EXPECT_EQ(Send("GET", "/user").body, R"({"user": )" + kLoggedOutUser + "}");
}

// The steps build on each other and cannot be reordered freely: the profile, token and linking
// rows need the log-in, and the log check at the end covers everything sent before it.
TEST_F(MainApiAccounts, TheUserFromLogInToLogOut) {
  EXPECT_EQ(Send("GET", "/user").body, R"({"user": )" + kLoggedOutUser + "}");
  const auto account = accountsFake_->Account();
  const std::string credentials = R"({"email":")" + account.email + R"(","password":")" + account.password + R"("})";

  web::HttpResponse in = Send("POST", "/login", credentials);
  // Fatal, because the rows that follow mean nothing without a logged-in user.
  ASSERT_EQ(in.status, 200) << in.body;
  auto user = Json(in)["user"];
  EXPECT_EQ(user["loggedIn"], true) << in.body;
  EXPECT_EQ(user["uuid"], account.id);
  EXPECT_EQ(user["username"], "ann");
  EXPECT_EQ(user["discriminator"], "0042");
  EXPECT_EQ(user["email"], account.email);
  EXPECT_EQ(user["applicationAccess"], nlohmann::json::array({"tova"}));
  EXPECT_EQ(user["loggedInWithoutRefreshToken"], false);
  // Reads the user again through its own route, which shows that the log-in was kept and not just
  // echoed in the answer.
  auto current = Json(Send("GET", "/user"))["user"];
  EXPECT_EQ(current["uuid"], account.id);
  EXPECT_EQ(current["createdAt"], account.createdAt);

  // An empty change sends nothing that changes the profile.
  web::HttpResponse same = Send("PATCH", "/user", "{}");
  EXPECT_EQ(same.status, 200);
  EXPECT_EQ(Json(same)["user"]["username"], "ann");
  EXPECT_EQ(Json(same)["user"]["avatarSmallUrl"], account.avatarSmallUrl);
  // The hub still sends a request for an empty change, with an empty object as its body. This has
  // to be checked before the next PATCH, since back() is the latest request.
  EXPECT_EQ(accountsFake_->Requests().back().body, "{}");
  web::HttpResponse renamed = Send("PATCH", "/user", R"({"username":"annie","avatarId":2})");
  EXPECT_EQ(Json(renamed)["user"]["username"], "annie") << renamed.body;
  // The 2 in the address is the avatarId sent above, so the new picture comes from the service's
  // answer.
  EXPECT_EQ(Json(renamed)["user"]["avatarSmallUrl"], "https://avatars.example.test/2/small.png");

  auto avatars = Json(Send("GET", "/user/avatars"))["avatars"];
  ASSERT_EQ(avatars.size(), 2u);
  // The second avatar is the current one because the change above chose avatarId 2.
  EXPECT_EQ(avatars[1]["is_current"], true);
  EXPECT_EQ(Send("POST", "/user/reload").status, 200);

  // The latest grant is the token the hub should hold now. It is copied before the refresh, after
  // which back() gives another one.
  const std::string first = accountsFake_->GrantedAccessTokens().back();
  EXPECT_EQ(Send("GET", "/user/token").body, R"({"userToken": ")" + first + "\"}");
  web::HttpResponse refreshed = Send("GET", "/user/token/refresh");
  EXPECT_EQ(refreshed.status, 200);
  EXPECT_EQ(refreshed.body, "{}");
  const std::string second = accountsFake_->GrantedAccessTokens().back();
  // A refresh that answered 200 but kept the old token would fail here; the next line checks that
  // the hub also hands out the new one.
  EXPECT_NE(second, first);
  EXPECT_EQ(Send("GET", "/user/token").body, R"({"userToken": ")" + second + "\"}");

  auto linked = Json(Send("GET", "/user/linkedAccounts"))["linkedAccounts"];
  ASSERT_EQ(linked.size(), 1u);
  EXPECT_EQ(linked[0]["authenticated"], false);
  // Unlinking an account that was never linked succeeds, as long as its key is known; an unknown
  // key is a server error.
  EXPECT_EQ(Send("POST", "/user/linkedAccount/unauthenticate", R"({"key":"youtube"})").status, 200);
  EXPECT_EQ(Send("POST", "/user/linkedAccount/unauthenticate", R"({"key":"vimeo"})").status, 500);
  // Linking: an unknown key, and YouTube without a client document, fail before any browser.
  web::HttpResponse unknownLink = Send("POST", "/user/linkedAccount/authenticate", R"({"key":"vimeo"})");
  EXPECT_EQ(unknownLink.status, 500);
  EXPECT_NE(unknownLink.body.find("Could not find upload service with name vimeo"), std::string::npos) << unknownLink.body;
  web::HttpResponse noClient = Send("POST", "/user/linkedAccount/authenticate", R"({"key":"youtube"})");
  EXPECT_EQ(noClient.status, 500);
  EXPECT_NE(noClient.body.find("Unable to parse client secret file to config"), std::string::npos) << noClient.body;
  // Uploading: an unknown account, and a clip that cannot be sent, are server errors; a path
  // that is no clip of the clip service is the caller's.
  const std::string clip = (dir_ / "Captures" / "clip.mp4").string();
  // The file has to exist among the captures, so that the unknown account key is what fails and
  // not the path.
  std::ofstream(clip) << "a clip";
  web::HttpResponse unknownUpload =
      Send("POST", "/user/linkedAccount/upload", R"({"id":"c1","accountKey":"vimeo","path":")" + clip + R"("})");
  EXPECT_EQ(unknownUpload.status, 500);
  EXPECT_NE(unknownUpload.body.find("Could not find upload service with name vimeo"), std::string::npos)
      << unknownUpload.body;
  // The account key is a known one here, so the 400 is due to the path: a device, a file beside
  // the captures folder, and the folder itself.
  for (const std::string& path : {std::string("/dev/null"), (dir_ / "tova.db").string(), (dir_ / "Captures").string()}) {
    web::HttpResponse notAClip =
        Send("POST", "/user/linkedAccount/upload", R"({"id":"c1","accountKey":"youtube","path":")" + path + R"("})");
    EXPECT_EQ(notAClip.status, 400) << path << ": " << notAClip.body;
  }

  web::HttpResponse out = Send("GET", "/logout");
  EXPECT_EQ(out.status, 200);
  // Comparing the whole text shows that every field of the former user is cleared, including the
  // uuid and the access list.
  EXPECT_EQ(out.body, R"({"user": )" + kLoggedOutUser + "}");

  // A token without a refresh token.
  accountsFake_->SetRefreshTokens(false);
  auto again = Json(Send("POST", "/login", credentials))["user"];
  EXPECT_EQ(again["loggedIn"], true);
  EXPECT_EQ(again["loggedInWithoutRefreshToken"], true);

  // Nothing secret in any log line: neither the password nor a token.
  std::vector<std::string> secrets = {account.password};
  // The grants are read at the very end, so the list also holds the tokens from the refresh and
  // from the second log-in.
  for (const auto& t : accountsFake_->GrantedAccessTokens()) secrets.push_back(t);
  secrets.push_back("refresh-1");
  secrets.push_back("refresh-2");
  for (const auto& line : Logged()) {
    for (const auto& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

// The order matters: the first rows need a hub where nobody has logged in yet, and the table is
// dropped last because no user row works after that.
TEST_F(MainApiAccounts, FailuresOfTheOtherRows) {
  // Logged out: no token to answer, to refresh or to reload with.
  web::HttpResponse token = Send("GET", "/user/token");
  EXPECT_EQ(token.status, 500);
  EXPECT_EQ(token.body, R"({"error": "no access token"})");
  EXPECT_EQ(Send("GET", "/user/token/refresh").status, 500);
  EXPECT_EQ(Send("GET", "/user/avatars").status, 500);
  // A failed reload keeps the route successful, with the user as held.
  web::HttpResponse reload = Send("POST", "/user/reload");
  EXPECT_EQ(reload.status, 200);
  EXPECT_EQ(reload.body, R"({"user": )" + kLoggedOutUser + "}");
  // One copy of the log, since both iterators given to std::find must come from the same
  // container.
  const auto lines = Logged();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "No access token for user 1"), lines.end());

  // Sign-up: the service's field errors, then an account of its own.
  web::HttpResponse taken = Send("POST", "/user",
                                 R"({"email":")" + accountsFake_->Account().email +
                                     R"(","password1":"pw-one-1","password2":"pw-one-1","acceptedPrivacyPolicy":true})");
  EXPECT_EQ(taken.status, 200);
  EXPECT_EQ(taken.body, R"({"error": "email:unique"})");
  web::HttpResponse made = Send(
      "POST", "/user", R"({"email":"bo@example.test","password1":"pw-two-2","password2":"pw-two-2","acceptedPrivacyPolicy":true})");
  EXPECT_EQ(made.status, 200);
  EXPECT_EQ(Json(made)["user"]["email"], "bo@example.test") << made.body;
  // Ends the session of the new account, so that the skipped log-in below starts logged out.
  EXPECT_EQ(Send("GET", "/logout").status, 200);

  web::HttpResponse skipped = Send("POST", "/login/skip");
  EXPECT_EQ(skipped.status, 200);
  EXPECT_EQ(Json(skipped)["user"]["loginSkipped"], true);

  // Without a current user every row that needs one answers 500 with the store's own text.
  ASSERT_TRUE(db_->Run([](SQLite::Database& c) { return c.exec("DROP TABLE users"); }));
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/login/skip"}, {"GET", "/user"}, {"GET", "/logout"}, {"PATCH", "/user"}, {"POST", "/user/reload"}}) {
    // PATCH gets a body that decodes, so that the missing table is the cause of its 500.
    web::HttpResponse res = Send(method, path, method == "PATCH" ? "{}" : "");
    EXPECT_EQ(res.status, 500) << method << " " << path;
    EXPECT_NE(res.body.find("no such table: users"), std::string::npos) << method << " " << path << ": " << res.body;
  }
  // Covers both sign-ups, the refused one and the accepted one.
  for (const auto& secret : {"pw-one-1", "pw-two-2"}) {
    for (const auto& line : Logged()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

TEST(AccountPayloads, PrintTheirPasswordsRedacted) {
  LoginPayload login{"ann@example.test", "hunter2"};
  // Both password fields differ but start with "hunter", so the single search below finds either
  // of them if it leaks.
  CreateUserPayload create{"ann@example.test", "hunter2", "hunter3", true, false};
  for (const std::string& text : {base::Sprintf("%v", login), base::Sprintf("%+v", login), base::Sprintf("%v", create),
                                  base::Sprintf("%+v", create)}) {
    EXPECT_EQ(text.find("hunter"), std::string::npos) << text;
    // The marker and the address must be there as well; a record printed as empty text would pass
    // the first check alone.
    EXPECT_NE(text.find("<redacted>"), std::string::npos) << text;
    EXPECT_NE(text.find("ann@example.test"), std::string::npos) << text;
  }
}

}  // namespace tova_publicapi_routes_accounts_test
}  // namespace tova::publicapi::testing
