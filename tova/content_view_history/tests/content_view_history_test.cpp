// The content view history on a hub database file: lists asked in order, re-marking, the fixed
// names, a failure part-way, and the welcome dialog marked at start-up through its interface.
#include "tova/content_view_history/content_view_history.h"

#include <gtest/gtest.h>

#include "tova/db/tests/temp_hub_db.h"

namespace content_view_history_test {

namespace cvh = tova::content_view_history;

class ContentViewHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.db);
    db_ = temp_.db;
    history_ = std::make_unique<cvh::Service>(db_, [this] { return now_; });
  }
  std::vector<std::pair<std::string, std::string>> Rows() {
    auto rows = db_->Run([](SQLite::Database& c) {
      std::vector<std::pair<std::string, std::string>> out;
      SQLite::Statement q(c, "SELECT name, last_seen_timestamp FROM content_view_history ORDER BY name");
      while (q.executeStep()) out.emplace_back(q.getColumn(0).getString(), q.getColumn(1).getString());
      return out;
    });
    EXPECT_TRUE(rows);
    return rows ? *rows : decltype(Rows()){};
  }

  tova::db::testing_fakes::TempHubDB temp_{"cvh"};
  std::shared_ptr<dbconfig::DB> db_;
  base::Time now_ = base::Time::Date(2026, 3, 4, 10, 20, 30, 0, base::Location::Fixed(3600));
  std::unique_ptr<cvh::Service> history_;
};

TEST_F(ContentViewHistory, ListsAreAnsweredInTheOrderAskedAndAnEmptyListIsAllViewed) {
  auto none = history_->HasMultipleContentBeenViewed({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->viewed.empty());
  EXPECT_TRUE(none->all);

  ASSERT_TRUE(history_->SetMultipleContentViewed({"c", "a"}));
  struct Case {
    std::vector<std::string> asked;
    std::vector<std::string> viewed;
    bool all;
  };
  for (const Case& c : std::vector<Case>{{{"a", "b", "c"}, {"a", "c"}, false},
                                         {{"c", "a"}, {"c", "a"}, true},
                                         {{"b"}, {}, false}}) {
    auto got = history_->HasMultipleContentBeenViewed(c.asked);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->viewed, c.viewed) << c.asked.size();
    EXPECT_EQ(got->all, c.all) << c.asked.size();
  }
  EXPECT_TRUE(*history_->HasContentBeenViewed("a"));
  EXPECT_FALSE(*history_->HasContentBeenViewed("b"));
}

TEST_F(ContentViewHistory, MarkingAgainKeepsOneRowWithTheLaterLocalTime) {
  ASSERT_TRUE(history_->SetContentViewed("x"));
  const std::string first = base::FormatRFC3339(now_.Local());
  ASSERT_EQ(Rows(), (decltype(Rows()){{"x", first}}));
  ASSERT_TRUE(base::ParseRFC3339(first)) << first;

  now_ = now_.Add(90 * base::kMinute);
  ASSERT_TRUE(history_->SetContentViewed("x"));
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].second, base::FormatRFC3339(now_.Local()));
  EXPECT_TRUE(base::ParseRFC3339(rows[0].second)->Equal(now_));
}

TEST_F(ContentViewHistory, TheWelcomeAndWhatsNewDialogsHaveTheirFixedNames) {
  EXPECT_FALSE(*history_->HasCurrentWhatsNewModalBeenViewed("1.2.3"));
  ASSERT_TRUE(history_->SetContentViewed("whats_new_modal_1.2.3"));
  EXPECT_TRUE(*history_->HasCurrentWhatsNewModalBeenViewed("1.2.3"));
  EXPECT_FALSE(*history_->HasCurrentWhatsNewModalBeenViewed("1.2.4"));
  ASSERT_TRUE(history_->SetFTUEModalViewed());
  EXPECT_TRUE(*history_->HasContentBeenViewed("FTUE_Welcome_Modal"));
}

TEST_F(ContentViewHistory, TheFirstFailureEndsAListAndKeepsWhatWasMarkedBefore) {
  ASSERT_TRUE(db_->Exec("CREATE TRIGGER refuse_b BEFORE INSERT ON content_view_history WHEN NEW.name = 'b' "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  auto st = history_->SetMultipleContentViewed({"a", "b", "c"});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find("refused"), std::string::npos) << st.error().Text();
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first, "a");

  ASSERT_TRUE(db_->Exec("DROP TABLE content_view_history"));
  EXPECT_FALSE(history_->HasMultipleContentBeenViewed({"a"}));
  EXPECT_TRUE(history_->HasMultipleContentBeenViewed({})) << "nothing asked, nothing queried";
}

// A signed-in user (token present) or not.
class Users final : public tova::user::Provider {
 public:
  explicit Users(bool loggedIn) : loggedIn_(loggedIn) {}
  base::Result<tova::user::User> Current() override {
    tova::user::User u;
    if (loggedIn_) u.Token = tova::user::Token{};
    return u;
  }

 private:
  bool loggedIn_;
};

TEST_F(ContentViewHistory, StartUpMarksTheWelcomeDialogOnlyForASignedInUser) {
  Users out(false);
  tova::first_time_user_experience_initializer::SetFTUEModalViewHistoryOnStartup(history_.get(), &out);
  EXPECT_FALSE(*history_->HasContentBeenViewed("FTUE_Welcome_Modal"));
  Users in(true);
  tova::first_time_user_experience_initializer::SetFTUEModalViewHistoryOnStartup(history_.get(), &in);
  EXPECT_TRUE(*history_->HasContentBeenViewed("FTUE_Welcome_Modal"));
}

}  // namespace content_view_history_test
