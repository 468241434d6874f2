/*
 * Drives the user service from start-up through log-in, profile changes, skipping and log-out,
 * with scripted HTTP answers and a settable clock. A test queues the answers first, then calls the
 * service, then checks what came of it in several places: the returned user, the user read back
 * through Current(), raw rows, frames sent to joined clients and recorded analytics events.
 * Restarts are played by dropping service_ and calling Start() again on the same database and key
 * file, so what survives must have been stored. Answers have to be queued before the call that
 * uses them, and clients must join before the event they are to see.
 */
#include "tova/user/userservice/userservice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "lib/base/escape.h"
#include "tova/user/userservice/tests/harness.h"

namespace tova::user::userservice {
namespace userservice_test {

using testing::ProfileJSON;
namespace fs = std::filesystem;

// Extends the shared service fixture with one helper for searching all output for leaked secrets.
class UserService : public testing::ServiceFixture {
 protected:
  // Every text the service left behind: log lines, analytics events and frames.
  std::string Everything(const std::vector<std::string>& frames) {
    std::string all;
    for (const auto& l : logger_->Lines()) all += l + "\n";
    for (const auto& e : tracker_->Events()) {
      all += e.Event + " " + e.UserID;
      // get<std::string>() expects text, so this helper only suits events whose property values
      // are all strings.
      for (const auto& [k, v] : e.Properties) all += " " + k + "=" + v.get<std::string>();
      all += "\n";
    }
    for (const auto& f : frames) all += f + "\n";
    return all;
  }
};

// The cases stand in the order in which service::New checks its collaborators, and the loop below
// relies on that order.
TEST_F(UserService, NewRefusesMissingCollaboratorsInOrder) {
  struct Case {
    std::function<void(Dependencies&)> drop;
    std::string error;
  } cases[] = {
      {[](Dependencies& d) { d.db = nullptr; }, "Database can't be nil when creating the user service"},
      {[](Dependencies& d) { d.dotcom = nullptr; }, "Dotcom client can't be nil when creating the user service"},
      {[](Dependencies& d) { d.accounts = nullptr; }, "Accounts client can't be nil when creating the user service"},
      {[](Dependencies& d) { d.broadcaster = nullptr; }, "Broadcaster can't be nil when creating the user service"},
      {[](Dependencies& d) { d.scheduler = nullptr; }, "Scheduler can't be nil when creating the user service"},
      {[](Dependencies& d) { d.eventManager = nullptr; }, "Event manager can't be nil when creating the user service"},
      {[](Dependencies& d) { d.idService = nullptr; }, "ID Service can't be nil when creating the user service"},
      {[](Dependencies& d) { d.settingsService = nullptr; }, "Settings Service can't be nil when creating the user service"},
      {[](Dependencies& d) { d.localizationService = nullptr; },
       "Localization Service can't be nil when creating the user service"},
  };
  // Dropping a collaborator and every later one still names the first.
  for (size_t i = 0; i < std::size(cases); ++i) {
    Dependencies d = Deps();
    // With i = 0 everything is dropped and the database must be named; with the last i only the
    // localization service is missing.
    for (size_t j = i; j < std::size(cases); ++j) cases[j].drop(d);
    auto s = service::New(d);
    ASSERT_FALSE(s) << i;
    EXPECT_EQ(s.error().Text(), cases[i].error);
  }
  // A refused New must not have touched the database, so not even the default user's row exists.
  EXPECT_EQ(Scalar("SELECT count(*) FROM users"), "0");
  Dependencies noKey = Deps();
  // The key's directory does not exist, so no key can be read or created there and New fails.
  noKey.secretsKeyPath = (dir_ / "missing" / "user_secrets.key").string();
  EXPECT_FALSE(service::New(noKey));
  // Logger, tracker and threshold are optional.
  Dependencies minimal = Deps();
  minimal.logger = nullptr;
  minimal.tracker = nullptr;
  minimal.threshold = "";
  EXPECT_TRUE(service::New(minimal));
}

// A key file cut short opens nothing sealed under it: the user is logged out, said once, and the
// damaged file is kept beside the new key.
TEST_F(UserService, ADamagedKeyFileIsKeptAsideAndTheUserIsLoggedOut) {
  auto s = Start();
  AnswerLogin("acct-1", "ann@x.test");
  ASSERT_TRUE(s->Login("ann@x.test", "pw"));
  ASSERT_TRUE(s->Current()->IsLoggedIn());
  service_.reset();
  // s refers to the service as well, so both handles are let go before the key file is changed.
  s.reset();

  const fs::path key = SecretsKeyPath(dir_.string());
  // Ten bytes are too few for a key. They are read back now because the kept copy must match them
  // byte for byte.
  fs::resize_file(key, 10);
  std::string damaged;
  {
    std::ifstream in(key, std::ios::binary);
    damaged.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto again = Start();
  ASSERT_TRUE(again);
  // Reading the user three times shows that the damaged key is not reported again at each read;
  // the counts at the end depend on this repetition.
  for (int i = 0; i < 3; ++i) {
    auto u = again->Current();
    ASSERT_TRUE(u);
    EXPECT_FALSE(u->IsLoggedIn());
    EXPECT_EQ(u->UUID, "acct-1") << "the user's row stays";
  }
  // A new key of full length has taken the original path, while the damaged file was renamed with
  // a ".corrupt-" suffix.
  EXPECT_EQ(fs::file_size(key), sealing::kKeySize);
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(key.parent_path())) {
    if (e.path().filename().string().starts_with(key.filename().string() + ".corrupt-")) kept.push_back(e.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  std::ifstream in(kept[0], std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
  int said = 0, warned = 0;
  for (const auto& l : logger_->Lines()) {
    // Each comparison yields 0 or 1, so the sums count matching log lines. Both fragments must
    // occur in the same line to count.
    said += l.find("The user secrets key " + key.string() + " is damaged") != std::string::npos &&
            l.find("so the user is logged out") != std::string::npos;
    warned += l.find("does not open") != std::string::npos;
  }
  EXPECT_EQ(said, 1);
  // Three reads may produce one warning about the unreadable token at the most.
  EXPECT_LE(warned, 1);
  // A new log-in is sealed under the new key and holds.
  AnswerLogin("acct-1", "ann@x.test", "access-2", "refresh-2");
  ASSERT_TRUE(again->Login("ann@x.test", "pw"));
  EXPECT_TRUE(again->Current()->IsLoggedIn());
}

TEST_F(UserService, FreshDatabaseGetsTheDefaultUser) {
  auto s = Start();
  auto u = s->Current();
  ASSERT_TRUE(u);
  EXPECT_EQ(u->ID, 1);
  EXPECT_EQ(u->UUID, kDefaultUserUUID);
  // The view handed to the settings side must name the same user as the service itself.
  EXPECT_EQ(AsSettingsUserProvider(*s)->Current()->uuid, kDefaultUserUUID);
  EXPECT_TRUE(u->IsCurrent);
  EXPECT_FALSE(u->IsLoggedIn());
  EXPECT_TRUE(u->ApplicationAccess.empty());
  // A second start on the same database finds the default row and must not add another.
  service_.reset();
  Start();
  EXPECT_EQ(Scalar("SELECT count(*) FROM users"), "1");
  // A current row is left as it is.
  ASSERT_TRUE(db_->Exec("INSERT INTO users (uuid, is_current) VALUES ('other', 0)"));
  // The comparison gives 1 for row 2 and 0 for the rest, so one statement moves the current flag.
  ASSERT_TRUE(db_->Exec("UPDATE users SET is_current = (id = 2)"));
  service_.reset();
  EXPECT_EQ(Start()->Current()->UUID, "other");
}

TEST_F(UserService, FirstLogInTakesOverTheDefaultRowAndIsAnnounced) {
  auto s = Start();
  // Both clients join before the log-in, one in each group, since the announcement is expected in
  // both.
  auto services = Join("/eventing");
  auto client = Join("/sock");
  AnswerLogin("acct-1", "ann@x.test");
  // The characters &, = and space have a meaning in form bodies. Parsing the recorded request must
  // give back the same password, which proves that it was escaped.
  std::string password = "pa&ss=w rd";
  auto u = s->Login("ann@x.test", password);
  ASSERT_TRUE(u) << u.error().Text();
  // ID 1 is the default user's row: the first log-in takes it over instead of adding one, so the
  // count below stays at 1.
  EXPECT_EQ(u->ID, 1);
  EXPECT_EQ(u->UUID, "acct-1");
  EXPECT_EQ(u->Discriminator, "0007");
  EXPECT_TRUE(u->IsVerified());
  EXPECT_TRUE(u->IsCurrent);
  EXPECT_EQ(u->GetAccessToken(), "access-1");
  // The expiry is counted from the test clock, now plus 3599 seconds, which allows an exact
  // comparison.
  EXPECT_EQ(u->Token->ExpiresAt, clock_.Now().Add(3599 * base::kSecond));
  EXPECT_EQ(u->ApplicationAccess, (std::vector<std::string>{"gg", "app"}));
  EXPECT_EQ(Scalar("SELECT count(*) FROM users"), "1");

  auto current = s->Current();
  EXPECT_EQ(current->UUID, "acct-1");
  EXPECT_EQ(current->ApplicationAccess, (std::vector<std::string>{"app", "gg"}));  // sorted from storage
  EXPECT_EQ(current->GetRefreshToken(), "refresh-1");
  EXPECT_EQ(current->UpdatedAt, clock_.Now());

  auto seen = accountsServer_->Requests();
  // A log-in makes two calls, the token grant and then the profile, and the second already carries
  // the new access token.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(base::url::ParseQuery(seen[0].body)["password"].front(), password);
  EXPECT_EQ(seen[1].Header("Authorization"), "Bearer access-1");

  // The frame describes the user without any token; loggedIn is all it tells about one. Its access
  // list has the order of the returned user, not the sorted one from storage.
  std::string frame =
      R"({"event":"EVENT_USER_LOGGED_IN","data":{"userId":1,"name":"Ann","username":"ann","discriminator":"0007",)"
      R"("isUsernameChanged":false,"avatarSmallURL":"https://cdn.test/s.png","email":"ann@x.test","loggedIn":true,)"
      R"("createdAt":"2023-03-04T05:06:07+02:00","loginSkipped":false,"applicationAccess":["gg","app"],"uuid":"acct-1"}})";
  EXPECT_EQ(Next(*services), frame);
  EXPECT_EQ(Next(*client), frame);
  EXPECT_EQ(tracker_->Names(), (std::vector<std::string>{"Identify", "Signed In"}));
  auto identify = tracker_->Events()[0];
  EXPECT_EQ(identify.Properties["user_id"], "acct-1");
  EXPECT_EQ(identify.Properties["anonymous_id"], "tovaanon_0");
  EXPECT_EQ(identify.Properties["app"], "tova");

  // Log-out keeps the row current, without token, access or skip.
  ASSERT_TRUE(s->SkipLogin().first.IsLoggedIn());  // logged in: nothing stored
  // Plain rows stand in for a linked account. Log-out has to delete them along with the token,
  // which the count of user_settings checks further down.
  ASSERT_TRUE(db_->Exec("INSERT INTO user_settings (user_id, key, value) VALUES (1, 'UPLOAD_AUTH_youtube', 'yt'), "
                        "(1, 'UPLOAD_AUTH_youtube_NAME', 'Ann on YT')"));
  auto linked = s->GetLinkedAccounts();
  ASSERT_TRUE(linked);
  EXPECT_TRUE((*linked)[0].Authenticated);
  EXPECT_EQ((*linked)[0].AuthenticatedName, "Ann on YT");
  auto who = s->Current();
  // Logout() also clears the user object it is given, so the caller's copy and the stored one
  // agree afterwards.
  ASSERT_TRUE(s->Logout(&*who, "user_action"));
  EXPECT_FALSE(who->IsLoggedIn());
  EXPECT_TRUE(who->ApplicationAccess.empty());
  auto after = s->Current();
  EXPECT_EQ(after->ID, 1);
  EXPECT_TRUE(after->IsCurrent);
  EXPECT_FALSE(after->IsLoggedIn());
  EXPECT_FALSE(after->IsLoginSkipped());
  EXPECT_TRUE(after->ApplicationAccess.empty());
  EXPECT_EQ(Scalar("SELECT count(*) FROM user_settings"), "0");
  // The anonymous ID was generated once for the whole session, log-out included.
  EXPECT_EQ(ids_->generated, 1);
  std::string out = R"({"event":"EVENT_USER_LOGGED_OUT","data":{"user_id":1,"user_uuid":"acct-1","reason":"user_action"}})";
  EXPECT_EQ(Next(*services), out);
  EXPECT_EQ(Next(*client), out);
  auto signedOut = tracker_->Events().back();
  EXPECT_EQ(signedOut.Event, "Signed Out");
  EXPECT_EQ(signedOut.UserID, "acct-1");
  EXPECT_EQ(signedOut.Properties["reason"], "user_action");

  // A log-out without token still announces itself.
  ASSERT_TRUE(s->Logout(&*after, "user_action"));
  EXPECT_EQ(Next(*services), out);
  EXPECT_EQ(s->Logout(nullptr, "x").error().Text(), "user cannot be nil");

  // By now log lines, events and frames cover a full log-in and log-out. The search respects case,
  // so the account name "Ann on YT" cannot be mistaken for the value "yt".
  std::string all = Everything({frame, out});
  for (const char* secret : {"pa&ss", "access-1", "refresh-1", "client-secret", "yt"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

TEST_F(UserService, LogInPicksTheRowByAccountThenEmail) {
  // Neither row is marked current, so Start() adds the default user after them.
  ASSERT_TRUE(db_->Exec("INSERT INTO users (uuid, email) VALUES ('old-id', 'bob@x.test'), ('acct-9', 'nine@x.test')"));
  auto s = Start();  // the default row is added: id 3
  AnswerLogin("acct-new", "bob@x.test");
  auto bob = s->Login("bob@x.test", "pw");
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->ID, 1);  // matched by e-mail, its uuid replaced
  EXPECT_EQ(Scalar("SELECT uuid FROM users WHERE id = 1"), "acct-new");
  // The account ID is known although the e-mail differs, and the ID alone is enough to pick row 2.
  AnswerLogin("acct-9", "changed@x.test");
  EXPECT_EQ(s->Login("x", "pw")->ID, 2);  // matched by account id
  EXPECT_EQ(Scalar("SELECT count(*) FROM users WHERE is_current = 1"), "1");
  EXPECT_EQ(Scalar("SELECT count(*) FROM users"), "3");

  // No match and no default row: a row of its own, current, with its access list.
  ASSERT_TRUE(db_->Exec("DELETE FROM users WHERE uuid = '00000000-0000-0000-0000-000000000000'"));
  AnswerLogin("acct-fresh", "fresh@x.test");
  auto fresh = s->Login("fresh@x.test", "pw");
  ASSERT_TRUE(fresh);
  // The deleted default row had ID 3, and that number is not handed out again.
  EXPECT_EQ(fresh->ID, 4);
  EXPECT_EQ(Scalar("SELECT id FROM users WHERE is_current = 1"), "4");
  EXPECT_EQ(Scalar("SELECT group_concat(application) FROM user_application_access WHERE user_id = 4"), "gg,app");
}

TEST_F(UserService, ProfileFieldsAsStored) {
  auto s = Start();
  // The answers match the two calls of a log-in: first the grant, then the profile.
  accountsServer_->Enqueue("/oauth2/token", {.status = 200, .body = testing::GrantJSON("a", "r")});
  accountsServer_->Enqueue("/api/profile", {.status = 200, .body = ProfileJSON("acct", "e@x.test", 12345, "not a time", "[]")});
  auto u = s->Login("e", "p");
  ASSERT_TRUE(u);
  // Discriminators are padded to four digits, so 3 becomes "0003" further down, while a longer one
  // such as 12345 is kept whole.
  EXPECT_EQ(u->Discriminator, "12345");
  // A verification time that cannot be parsed does not fail the log-in: it is stored as the zero
  // time, and the user counts as unverified.
  EXPECT_FALSE(u->IsVerified());
  EXPECT_EQ(Scalar("SELECT verified_at FROM users"), "0001-01-01 00:00:00+00:00");
  EXPECT_EQ(Scalar("SELECT created_at FROM users"), "2023-03-04 05:06:07+02:00");

  accountsServer_->Enqueue("/api/v2/users/@me", {.status = 200, .body = ProfileJSON("acct", "e@x.test", 3)});
  auto updated = s->UpdateProfile(&*u, std::nullopt, 5);
  ASSERT_TRUE(updated);
  // The name was passed as nullopt and is left out of the body altogether, so the server is not
  // asked to change it.
  EXPECT_EQ(accountsServer_->Requests().back().body, R"({"avatar_id":5})");
  EXPECT_EQ(updated->Discriminator, "0003");
  EXPECT_TRUE(updated->IsLoggedIn());
  accountsServer_->Enqueue("/api/profile", {.status = 200, .body = ProfileJSON("acct", "new@x.test")});
  // Reload() fetches the profile again with the user's token and stores the result, which is why
  // Current() shows the new address.
  ASSERT_TRUE(s->Reload(&*u));
  EXPECT_EQ(s->Current()->Email, "new@x.test");
}

TEST_F(UserService, SkipLogIn) {
  auto s = Start();
  // The clock runs at +01:00, so 08:00 local time must be stored as 07:00 UTC. Times from a
  // profile keep their own offset instead.
  clock_.Set(base::Time::Date(2024, 6, 1, 8, 0, 0, 0, base::Location::Fixed(3600)));
  auto [u, err] = s->SkipLogin();
  ASSERT_FALSE(err);
  EXPECT_TRUE(u.IsLoginSkipped());
  EXPECT_EQ(Scalar("SELECT login_skipped_at FROM users"), "2024-06-01 07:00:00+00:00");
  EXPECT_TRUE(s->Current()->IsLoginSkipped());
  // A log-in clears the skip.
  AnswerLogin("acct", "e@x.test");
  ASSERT_TRUE(s->Login("e", "p"));
  EXPECT_FALSE(s->Current()->IsLoginSkipped());
}

TEST_F(UserService, TokenOperationsNeedAToken) {
  auto s = Start();
  auto u = s->Current();
  // GetPromoCode() takes no user and works on the current one, who has no token yet.
  EXPECT_EQ(s->GetPromoCode("spring").error().Text(), "no access token");
  EXPECT_EQ(s->GetAvatars(&*u).error().Text(), "no access token");
  EXPECT_EQ(s->UpdateProfile(&*u, "x", std::nullopt).error().Text(), "no access token");
  EXPECT_EQ(s->Reload(&*u).error().Text(), "no access token");
  EXPECT_EQ(s->RefreshToken(&*u).error().Text(), "no refresh token");
  EXPECT_EQ(s->GetAvatars(nullptr).error().Text(), "user cannot be nil");
  EXPECT_EQ(s->UpdateProfile(nullptr, "x", 1).error().Text(), "user cannot be nil");
  EXPECT_EQ(s->Reload(nullptr).error().Text(), "user cannot be nil");
  EXPECT_EQ(s->RefreshToken(nullptr).error().Text(), "user cannot be nil");
  // Every refusal above came before any request was sent.
  EXPECT_TRUE(accountsServer_->Requests().empty());

  AnswerLogin("acct", "e@x.test");
  ASSERT_TRUE(s->Login("e", "p"));
  accountsServer_->Enqueue("/api/v1/promos/spring", {.status = 200, .body = R"({"uuid":"acct","promo_code_url":"https://c"})"});
  EXPECT_EQ(*s->GetPromoCode("spring"), "https://c");
  // The request body carries the UUID of the logged-in user, not the one of the default user.
  EXPECT_EQ(accountsServer_->Requests().back().body, R"({"uuid":"acct"})");
  EXPECT_EQ(accountsServer_->Requests().back().Header("Authorization"), "Bearer access-1");
}

TEST_F(UserService, FailedCallsAreReportedAndStoreNothing) {
  // Makes settings reads fail for the whole test. This only shows in the third log-in, the first
  // to get past both server calls.
  settings_->fail = true;
  auto s = Start();
  accountsServer_->Enqueue("/oauth2/token", {.status = 401, .body = R"({"error_code":"invalid_grant"})"});
  auto failed = s->Login("e", "wrong");
  ASSERT_FALSE(failed);
  EXPECT_EQ(webservices::client::AsAPIError(failed.error())->ErrorString, "invalid_grant");
  // The error report is the very first event: a failed log-in sends neither "Identify" nor "Signed
  // In".
  auto error = tracker_->Events().at(0);
  EXPECT_EQ(error.Event, "App Error");
  EXPECT_EQ(error.Properties["error_source"], "dotcom/Login");
  EXPECT_EQ(error.Properties["error_type"], "api");
  // The report carries the same text that the caller gets.
  EXPECT_EQ(error.Properties["error_message"], failed.error().Text());

  // Here the grant succeeds and only the profile fails. The token already received must not be
  // stored, and the default user's row stays as it was.
  accountsServer_->Enqueue("/oauth2/token", {.status = 200, .body = testing::GrantJSON("a", "r")});
  accountsServer_->Enqueue("/api/profile", {.status = 500});
  ASSERT_FALSE(s->Login("e", "p"));
  EXPECT_EQ(tracker_->Events().back().Properties["error_source"], "dotcom/GetUserProfile");
  EXPECT_EQ(Scalar("SELECT count(*) FROM user_tokens"), "0");
  EXPECT_EQ(Scalar("SELECT uuid FROM users"), std::string(kDefaultUserUUID));

  // A failing personalisation read completes the log-in without "Identify".
  AnswerLogin("acct", "e@x.test");
  ASSERT_TRUE(s->Login("e", "p"));
  auto names = tracker_->Names();
  EXPECT_EQ(names.back(), "Signed In");
  EXPECT_EQ(std::count(names.begin(), names.end(), "Identify"), 0);
  EXPECT_TRUE(logger_->Contains("There was an error retrieving setting for personalization enabled"));

  accountsServer_->Enqueue("/api/v2/users", {.status = 422, .body = R"({"code":"x","fields":{"email":[{"code":"taken"}]}})"});
  auto created = s->Create("e", "p1", "p2", true, false);
  ASSERT_FALSE(created);
  EXPECT_EQ(tracker_->Events().back().Properties["error_source"], "dotcom/CreateUser");
}

TEST_F(UserService, LogInSurvivesARestartSealed) {
  AnswerLogin("acct", "e@x.test", "long-lived-access", "long-lived-refresh");
  ASSERT_TRUE(Start()->Login("e", "p"));
  service_.reset();
  // The raw column is checked between the two runs, so the token read back next can only come from
  // opening sealed text.
  EXPECT_TRUE(sealing::IsSealed(Scalar("SELECT access_token FROM user_tokens")));
  auto again = Start()->Current();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->GetAccessToken(), "long-lived-access");
  EXPECT_EQ(again->GetRefreshToken(), "long-lived-refresh");

  // Another key (a copied database without its key file) reads as logged out.
  service_.reset();
  // Without its file the service starts with a new key, which cannot open the stored token. The
  // account's row is not sealed and still names "acct".
  std::filesystem::remove(dir_ / kSecretsKeyFile);
  auto stranger = Start()->Current();
  ASSERT_TRUE(stranger);
  EXPECT_FALSE(stranger->IsLoggedIn());
  EXPECT_EQ(stranger->UUID, "acct");
}

}  // namespace userservice_test
}  // namespace tova::user::userservice
