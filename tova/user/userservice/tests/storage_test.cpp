/*
 * Checks the storages for users, tokens, user settings and application access against a real
 * database, reading rows back both through the storage methods and with raw SQL. Saving a user
 * comes first in the database tests, because it assigns the row ID under which the other storages
 * file their rows. Tokens and settings pass through a shared sealer, so several tests look at the
 * raw columns, or alter them behind the storage's back, to see what a later read makes of them.
 * The last test needs no database and covers the record types alone.
 */
#include "tova/user/userservice/storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SQLiteCpp/Statement.h>

#include <filesystem>
#include <fstream>

#include "lib/base/format.h"
#include "shared/dbconfig/schema.h"
#include "tova/db/db.h"
#include "tova/user/userservice/tests/fixture.h"

namespace tova::user::userservice {
namespace storage_test {

// users_ and access_ start without a database. A test that uses them must first assign a storage
// built on db_, while tokens_ and settings_ are ready after SetUp().
class Storage : public testing::DBFixture {
 protected:
  void SetUp() override {
    DBFixture::SetUp();
    // The key is built to exactly kKeySize bytes, and both sealing storages share the one sealer
    // made from it.
    sealer_ = *sealing::Sealer::FromKey(std::string(sealing::kKeySize, 'k'));
    tokens_ = std::make_unique<tokenDBStorage>(db_, sealer_, logger_);
    settings_ = std::make_unique<userSettingsDBStorage>(db_, sealer_, logger_);
  }
  // save() writes the new row's ID into u, so the returned copy can be handed straight to the
  // other storages. EXPECT_TRUE is used because a fatal ASSERT cannot appear in a function that
  // returns a value.
  User Saved(std::string uuid) {
    User u;
    u.UUID = std::move(uuid);
    EXPECT_TRUE(users_.save(u));
    return u;
  }
  std::shared_ptr<const sealing::Sealer> sealer_;
  userDBStorage users_{nullptr};
  std::unique_ptr<tokenDBStorage> tokens_;
  std::unique_ptr<userSettingsDBStorage> settings_;
  applicationAccessDBStorage access_{nullptr};
};

TEST_F(Storage, UserRows) {
  users_ = userDBStorage(db_);
  // The three declarators are evaluated from left to right, which is what makes the IDs 1, 2 and 3
  // predictable.
  User a = Saved("a"), b = Saved("b"), c = Saved("c");
  EXPECT_EQ(a.ID, 1);
  EXPECT_EQ(c.ID, 3);
  EXPECT_FALSE(users_.current());
  ASSERT_TRUE(users_.setCurrent(b));
  // Making c current must also clear the flag just set on b, so a single row is left with
  // is_current = 1.
  ASSERT_TRUE(users_.setCurrent(c));
  EXPECT_EQ(Scalar("SELECT count(*) FROM users WHERE is_current = 1"), "1");
  EXPECT_EQ(users_.current()->UUID, "c");
  EXPECT_TRUE(users_.current()->IsCurrent);

  // A second save updates the same row, every column included.
  c.Email = "c@x.test";
  c.Discriminator = "0007";
  c.IsUsernameChanged = true;
  ASSERT_TRUE(users_.save(c));
  EXPECT_EQ(c.ID, 3);
  EXPECT_EQ(users_.withEmail("c@x.test")->ID, 3);
  EXPECT_EQ(users_.withUUID("c")->Discriminator, "0007");
  EXPECT_TRUE(users_.withUUID("c")->IsUsernameChanged);
  EXPECT_TRUE(users_.withUUID("missing").error().Is(tova::db::ErrNoRows()));

  // c already carries ID 3, so insert() refuses it and the row count stays at 3.
  auto inserted = users_.insert(c);
  ASSERT_FALSE(inserted);
  EXPECT_EQ(inserted.error().Text(), kErrAlreadyInserted);
  EXPECT_EQ(Scalar("SELECT count(*) FROM users"), "3");
  // A user that was never saved has no row to address, and the methods below report that instead
  // of quietly changing nothing.
  User unsaved;
  EXPECT_EQ(users_.update(unsaved).error().Text(), kErrNotInserted);
  EXPECT_EQ(users_.setCurrent(unsaved).error().Text(), kErrNotInserted);
  EXPECT_EQ(users_.setLoginSkipped(unsaved, {}).error().Text(), kErrNotInserted);
}

TEST_F(Storage, TimesAsStored) {
  users_ = userDBStorage(db_);
  User u;
  u.VerifiedAt = base::Time::Date(2024, 5, 1, 12, 0, 0, 250'000'000);
  u.CreatedAt = base::Time::Date(2024, 5, 1, 14, 30, 5, 0, base::Location::Fixed(2 * 3600));
  ASSERT_TRUE(users_.save(u));
  // The fraction is stored without trailing zeros: 250,000,000 ns becomes ".25", and the whole
  // second in created_at below gets no fraction at all.
  EXPECT_EQ(Scalar("SELECT verified_at FROM users"), "2024-05-01 12:00:00.25+00:00");
  EXPECT_EQ(Scalar("SELECT created_at FROM users"), "2024-05-01 14:30:05+02:00");
  // An unset time is stored as the year 1 text, not as NULL, and must read back as zero.
  EXPECT_EQ(Scalar("SELECT login_skipped_at FROM users"), "0001-01-01 00:00:00+00:00");
  auto back = users_.withUUID("");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->VerifiedAt, u.VerifiedAt);
  // Instant and offset are checked apart: Unix() proves the same moment, 12:30:05 UTC, and the
  // formatted text proves that +02:00 survived the round trip.
  EXPECT_EQ(back->CreatedAt.Unix(), u.CreatedAt.Unix());
  EXPECT_EQ(back->CreatedAt.Format(base::kRFC3339), "2024-05-01T14:30:05+02:00");
  EXPECT_TRUE(back->LoginSkippedAt.IsZero());
  EXPECT_FALSE(back->IsLoginSkipped());
  ASSERT_TRUE(users_.setLoginSkipped(*back, u.VerifiedAt));
  EXPECT_TRUE(users_.withUUID("")->IsLoginSkipped());
  // Text without an offset is read as UTC. The stored quarter second does not matter here, since
  // Unix() counts whole seconds.
  EXPECT_TRUE(ParseDBTime("2024-05-01 12:00:00")->Unix() == u.VerifiedAt.Unix());
  EXPECT_FALSE(ParseDBTime("May 1st"));
}

TEST_F(Storage, TokensAreSealedAndOneRowAUser) {
  users_ = userDBStorage(db_);
  User u = Saved("u");
  // UserID is left at 0 on purpose: save() fills it in from the user it is given.
  Token first{0, "first-access-secret", "first-refresh-secret", 3600, base::Time::Date(2024, 1, 1, 0, 0, 0, 0),
              base::Time::Date(2023, 1, 1, 0, 0, 0, 0), base::Time::Date(2023, 1, 1, 0, 0, 0, 0)};
  ASSERT_TRUE(tokens_->save(u, first));
  EXPECT_EQ(first.UserID, u.ID);
  Token second{0, "second-access-secret", "second-refresh-secret", 60, base::Time::Date(2025, 1, 1, 0, 0, 0, 0),
               base::Time::Date(2024, 6, 1, 0, 0, 0, 0), base::Time::Date(2024, 6, 1, 0, 0, 0, 0)};
  ASSERT_TRUE(tokens_->save(u, second));
  EXPECT_EQ(Scalar("SELECT count(*) FROM user_tokens"), "1");
  // The second save replaces the whole row, created_at included, so the date is that of the second
  // token and not 2023-01-01.
  EXPECT_EQ(Scalar("SELECT created_at FROM user_tokens"), "2024-06-01 00:00:00+00:00");
  auto got = tokens_->get(u);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->AccessToken, "second-access-secret");
  EXPECT_EQ(got->RefreshToken, "second-refresh-secret");
  EXPECT_EQ(got->ExpiresIn, 60);
  EXPECT_EQ(got->ExpiresAt, second.ExpiresAt);
  ASSERT_TRUE(settings_->SaveUserSetting(u.ID, "UPLOAD_AUTH_youtube", R"({"access_token":"yt-secret"})"));

  // Nothing of the secrets is readable in the database's files.
  db_->Close();
  // Every entry in the directory is searched, so files the database keeps beside its main one are
  // covered too.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first two fragments match both tokens, so a leftover of the overwritten first token
    // would be found as well.
    for (const char* secret : {"access-secret", "refresh-secret", "yt-secret"})
      EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path() << " holds " << secret;
  }
}

TEST_F(Storage, MovedOrAlteredTokensReadAsLoggedOut) {
  users_ = userDBStorage(db_);
  User a = Saved("a"), b = Saved("b");
  Token t{0, "access", "refresh", 1, {}, {}, {}};
  ASSERT_TRUE(tokens_->save(a, t));
  // Moves a's sealed row to b (ID 2) without touching the sealed text. A sealed token only opens
  // for the user it was saved for, so b appears to have no token.
  ASSERT_TRUE(db_->Exec("UPDATE user_tokens SET user_id = 2"));
  auto moved = tokens_->get(b);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().Is(tova::db::ErrNoRows()));
  // The log has to name the user whose token was dropped, but must not quote the token.
  EXPECT_TRUE(logger_->Contains("user 2"));
  EXPECT_FALSE(logger_->Contains("access"));

  ASSERT_TRUE(settings_->SaveUserSetting(a.ID, "k", "v"));
  // A setting is likewise bound to its key: under another name the value no longer opens and reads
  // as unset, without an error.
  ASSERT_TRUE(db_->Exec("UPDATE user_settings SET key = 'other'"));
  EXPECT_EQ(*settings_->GetUserSetting(a.ID, "other"), "");
}

TEST_F(Storage, PlainRowsOfAnOlderHubAreReadAndSealed) {
  users_ = userDBStorage(db_);
  User u = Saved("u");
  // Plain text in the token columns and NULL in both time columns must be readable before anything
  // has been sealed.
  ASSERT_TRUE(db_->Exec("INSERT INTO user_tokens (user_id, access_token, refresh_token, expires_in, expires_at, created_at, "
                        "updated_at) VALUES (1, 'plain-access', 'plain-refresh', 5, '2024-01-01 00:00:00+00:00', NULL, NULL)"));
  ASSERT_TRUE(db_->Exec("INSERT INTO user_settings (user_id, key, value) VALUES (1, 'UPLOAD_AUTH_youtube', 'plain-yt'), "
                        "(1, 'UPLOAD_AUTH_youtube_NAME', '')"));
  EXPECT_EQ(tokens_->get(u)->AccessToken, "plain-access");
  ASSERT_TRUE(tokens_->SealPlainRows());
  ASSERT_TRUE(settings_->SealPlainRows());
  EXPECT_TRUE(sealing::IsSealed(Scalar("SELECT access_token FROM user_tokens")));
  EXPECT_TRUE(sealing::IsSealed(Scalar("SELECT refresh_token FROM user_tokens")));
  EXPECT_TRUE(sealing::IsSealed(Scalar("SELECT value FROM user_settings WHERE key = 'UPLOAD_AUTH_youtube'")));
  // An empty value is left empty by the sealing pass.
  EXPECT_EQ(Scalar("SELECT value FROM user_settings WHERE key = 'UPLOAD_AUTH_youtube_NAME'"), "");
  auto t = tokens_->get(u);
  EXPECT_EQ(t->AccessToken, "plain-access");
  EXPECT_EQ(t->RefreshToken, "plain-refresh");
  EXPECT_EQ(t->ExpiresIn, 5);
  EXPECT_EQ(*settings_->GetUserSetting(1, "UPLOAD_AUTH_youtube"), "plain-yt");
}

TEST_F(Storage, ApplicationAccessAndUserSettings) {
  users_ = userDBStorage(db_);
  access_ = applicationAccessDBStorage(db_);
  User u = Saved("u"), other = Saved("o");
  ASSERT_TRUE(access_.update(u, {"zeta", "alpha", "mid"}));
  ASSERT_TRUE(access_.update(other, {"x"}));
  EXPECT_EQ(*access_.get(u), (std::vector<std::string>{"alpha", "mid", "zeta"}));
  // An empty list removes the user's rows and leaves those of the other user alone.
  ASSERT_TRUE(access_.update(u, {}));
  EXPECT_TRUE(access_.get(u)->empty());
  EXPECT_EQ(access_.get(other)->size(), 1u);
  // A failed update keeps the old list.
  ASSERT_TRUE(access_.update(u, {"kept"}));
  // The trigger refuses only 'bad', so 'fine' can already be in when the update fails. Getting
  // "kept" back shows that removal and inserts take effect together or not at all.
  ASSERT_TRUE(db_->Exec("CREATE TRIGGER refuse BEFORE INSERT ON user_application_access WHEN NEW.application = 'bad' "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  EXPECT_FALSE(access_.update(u, {"fine", "bad"}));
  EXPECT_EQ(*access_.get(u), (std::vector<std::string>{"kept"}));

  EXPECT_EQ(*settings_->GetUserSetting(u.ID, "never"), "");
  ASSERT_TRUE(settings_->SaveUserSetting(u.ID, "k", "one"));
  ASSERT_TRUE(settings_->SaveUserSetting(u.ID, "k", "two"));
  EXPECT_EQ(*settings_->GetUserSetting(u.ID, "k"), "two");
  EXPECT_EQ(Scalar("SELECT count(*) FROM user_settings"), "1");
  ASSERT_TRUE(settings_->DeleteUserSettings(u.ID, "k"));
  // Deleting a setting that is already gone counts as success.
  ASSERT_TRUE(settings_->DeleteUserSettings(u.ID, "k"));
  EXPECT_EQ(*settings_->GetUserSetting(u.ID, "k"), "");
}

TEST_F(Storage, HubDatabaseFileIsPrivate) {
  db_->Close();
  std::string path = (dir_ / "private.db").string();
  auto db = tova::db::Connect(path);
  ASSERT_TRUE(db);
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask leaves the permission bits: 0600 is read and write for the owner and nothing for
  // anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  (*db)->Close();
}

}  // namespace storage_test
}  // namespace tova::user::userservice

namespace tova::user::userservice {
namespace storage_test {

TEST(UserRecords, TokensPrintRedacted) {
  Token t{1, "access-secret", "refresh-secret", 5, {}, {}, {}};
  EXPECT_EQ(base::Sprintf("%v|%+v|%s", t, t, t), "<redacted>|<redacted>|<redacted>");
  User u;
  EXPECT_FALSE(u.HasAccessToken());
  // Being logged in depends on a token being present, not on its content: this empty one counts,
  // yet has no refresh token and is already expired.
  u.Token = Token{};
  EXPECT_TRUE(u.IsLoggedIn());
  EXPECT_FALSE(u.HasRefreshToken());
  EXPECT_TRUE(u.Token->IsExpired(base::Time::Date(2024, 1, 1, 0, 0, 0, 0)));
  u.ApplicationAccess = {"App"};
  EXPECT_TRUE(u.HasApplicationAccess("App"));
  // Application names are compared with case.
  EXPECT_FALSE(u.HasApplicationAccess("app"));
}

}  // namespace storage_test
}  // namespace tova::user::userservice
