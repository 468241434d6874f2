// Snoozable alerts on a hub database file and a fake clock: the should-show rule through time,
// default and custom snoozes, absent keys and the JSON form.
#include "tova/snoozable_alerts/snoozable_alerts.h"

#include <gtest/gtest.h>

#include "tova/db/tests/temp_hub_db.h"

namespace snoozable_alerts_test {

namespace sa = tova::snoozable_alerts;

class SnoozableAlerts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.db);
    db_ = temp_.db;
    ASSERT_TRUE(db_->Exec("INSERT INTO snoozable_alerts (key, default_snooze) VALUES ('update', 30), ('promo', 0)"));
    alerts_ = std::make_unique<sa::Service>(db_, [this] { return now_; });
  }

  tova::db::testing_fakes::TempHubDB temp_{"snooze"};
  std::shared_ptr<dbconfig::DB> db_;
  base::Time now_ = base::Time::Date(2026, 1, 2, 3, 4, 5, 0, base::Location::UTC());
  std::unique_ptr<sa::Service> alerts_;
};

TEST_F(SnoozableAlerts, AnUnsnoozedAlertShowsAndReadsWithNulls) {
  auto a = alerts_->GetAlert("update");
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_TRUE(a->shouldShow);
  EXPECT_EQ(base::JsonMarshal(*a).value(),
            R"({"key":"update","defaultSnoozeDuration":30,"snoozedAt":null,"snoozedFor":null,"shouldShow":true})");
  // One null column is enough to show.
  ASSERT_TRUE(db_->Exec("UPDATE snoozable_alerts SET snoozed_for = 0 WHERE key = 'update'"));
  EXPECT_TRUE(alerts_->GetAlert("update")->shouldShow);
}

TEST_F(SnoozableAlerts, ASnoozeHidesTheAlertForItsMinutesAndZeroMinutesForEver) {
  const base::Time start = now_;
  auto snoozed = alerts_->SnoozeAlertDefault("update");
  ASSERT_TRUE(snoozed) << snoozed.error().Text();
  EXPECT_FALSE(snoozed->shouldShow);
  EXPECT_EQ(snoozed->snoozedFor, 30);
  EXPECT_EQ(snoozed->snoozedAt, base::FormatRFC3339Nano(start));
  EXPECT_EQ(*snoozed, *alerts_->GetAlert("update")) << "snoozing reads back like GetAlert";

  ASSERT_TRUE(alerts_->SnoozeAlertCustom("promo", 0));
  struct Case {
    base::Duration after;
    bool update, promo;
  };
  for (const Case& c : std::vector<Case>{{29 * base::kMinute, false, false},
                                         {30 * base::kMinute, false, false},
                                         {30 * base::kMinute + base::kSecond, true, false},
                                         {24 * 365 * base::kHour, true, false}}) {
    now_ = start.Add(c.after);
    EXPECT_EQ(alerts_->GetAlert("update")->shouldShow, c.update) << base::DurationString(c.after);
    EXPECT_EQ(alerts_->GetAlert("promo")->shouldShow, c.promo) << base::DurationString(c.after);
  }
  // A custom snooze replaces the default one, from now.
  auto custom = alerts_->SnoozeAlertCustom("update", 5);
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->snoozedFor, 5);
  EXPECT_FALSE(custom->shouldShow);
}

TEST_F(SnoozableAlerts, AnAbsentKeyGivesTheNoRowErrorAndAddsNoRow) {
  for (auto result : {alerts_->GetAlert("none"), alerts_->SnoozeAlertDefault("none"),
                      alerts_->SnoozeAlertCustom("none", 10)}) {
    ASSERT_FALSE(result);
    EXPECT_TRUE(base::Is(result.error(), dbconfig::ErrNoRows()));
  }
  auto count = db_->Run([](SQLite::Database& c) { return c.execAndGet("SELECT count(*) FROM snoozable_alerts").getInt(); });
  EXPECT_EQ(*count, 2);
}

}  // namespace snoozable_alerts_test
