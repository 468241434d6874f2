/*
 * Checks clock times, layouts and durations against fixed expectations. Most tests are tables that
 * go from value to text or from text to value, and some feed the result back to prove that the two
 * agree. Error messages are compared in full. The local-zone tests change the TZ variable of the
 * whole process, so they depend on the fixture putting the earlier setting back before the next
 * test runs.
 */
#include "lib/base/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace base {
namespace time_test {

// Pins the process's local zone for one test and restores it afterwards. A POSIX TZ rule needs
// no zone database: central European time, summer time from March to October.
class TimeLocalZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    // The sign in a POSIX rule counts west of UTC, so CET-1 is one hour east. M3.5.0 is the last
    // Sunday in March, at 02:00 when no time is given, and M10.5.0/3 is the last Sunday in October
    // at 03:00 local time.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  // No value means TZ was not set, so TearDown removes the variable instead of setting it to some
  // text.
  std::optional<std::string> saved_;
};

// Local offsets, read for every minute across a change to summer time and back, agree with the
// C library asked afresh each time; and a new TZ is seen by the very next reading.
TEST_F(TimeLocalZoneTest, LocalOffsetsFollowEveryChangeAndANewZone) {
  const auto library = [](std::int64_t unix) {
    time_t t = static_cast<time_t>(unix);
    struct tm tm {};
    localtime_r(&t, &tm);
    return static_cast<int>(tm.tm_gmtoff);
  };
  // Both changes fall at 01:00 UTC, which is 02:00 CET in March and 03:00 CEST in October, so the
  // loop covers 90 minutes on each side.
  for (const Time& around : {Time::Date(2024, 3, 31, 1, 0, 0, 0), Time::Date(2024, 10, 27, 1, 0, 0, 0)}) {
    for (std::int64_t minute = -90; minute <= 90; ++minute) {
      // The 59 seconds put the reading at the end of each minute: minute -1 lands one second
      // before the change, and minute 0 lands 59 seconds after it.
      const Time t = Time::FromUnix(around.Unix() + 60 * minute + 59).Local();
      ASSERT_EQ(t.Local().Offset(), library(t.Unix())) << FormatRFC3339(t);
    }
  }
  const Time summer = Time::Date(2024, 7, 1, 12, 0, 0, 0);
  EXPECT_EQ(summer.Local().Offset(), 2 * 3600);
  // There is no tzset call before the next reading, so the time code must pick up the new variable
  // by itself. 5:45 east is 20700 seconds.
  setenv("TZ", "NPT-5:45", 1);
  EXPECT_EQ(summer.Local().Offset(), 5 * 3600 + 45 * 60);
}

TEST(TimeTest, RFC3339FormatsUTCAndOffsets) {
  struct Case {
    Time t;
    const char* plain;
    const char* nano;
  };
  // The plain form drops the fraction; the nano form writes it without trailing zeroes, so
  // 250'000'000 ns is .25, 100 ns is .0000001 and a zero fraction loses its point as well. A
  // default Time is the start of year 1.
  const Case cases[] = {
      {Time::Date(2024, 5, 1, 12, 0, 0, 250'000'000), "2024-05-01T12:00:00Z", "2024-05-01T12:00:00.25Z"},
      {Time::Date(2024, 5, 1, 12, 0, 0, 0), "2024-05-01T12:00:00Z", "2024-05-01T12:00:00Z"},
      {Time::Date(2024, 5, 1, 12, 0, 0, 100), "2024-05-01T12:00:00Z", "2024-05-01T12:00:00.0000001Z"},
      {Time::Date(2024, 5, 1, 12, 0, 0, 123'456'789, Location::Fixed(3600)), "2024-05-01T12:00:00+01:00",
       "2024-05-01T12:00:00.123456789+01:00"},
      {Time::Date(1999, 12, 31, 23, 59, 59, 0, Location::Fixed(-(5 * 3600 + 30 * 60))),
       "1999-12-31T23:59:59-05:30", "1999-12-31T23:59:59-05:30"},
      {Time(), "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatRFC3339(c.t), c.plain);
    EXPECT_EQ(FormatRFC3339Nano(c.t), c.nano);
  }
}

TEST(TimeTest, RFC3339RoundTrips) {
  for (const char* text : {"2024-05-01T12:00:00.25Z", "2024-05-01T12:00:00.123456789+05:45",
                           "1970-01-01T00:00:00-08:00", "2024-02-29T23:59:59.000000001Z"}) {
    auto t = ParseTime(kRFC3339Nano, text);
    ASSERT_TRUE(t.has_value()) << text << ": " << t.error().Text();
    EXPECT_EQ(FormatRFC3339Nano(*t), text);
  }
  auto t = ParseRFC3339("2024-05-01T14:30:00.5+02:00");
  ASSERT_TRUE(t.has_value());
  // The plain layout still takes a fraction; the instant is what the text says.
  EXPECT_EQ(t->Nanosecond(), 500'000'000);
  // 14:30 at +02:00 is 12:30 UTC: the offset is kept for reading the clock, while Unix() names the
  // instant.
  EXPECT_EQ(t->Offset(), 7200);
  EXPECT_EQ(t->Unix(), Time::Date(2024, 5, 1, 12, 30, 0, 0).Unix());
  EXPECT_EQ(FormatRFC3339(t->UTC()), "2024-05-01T12:30:00Z");
}

TEST(TimeTest, LayoutElements) {
  // The reference time itself, with a fraction, in a zone seven hours west of UTC.
  const Time ref = Time::Date(2006, 1, 2, 15, 4, 5, 123'456'789, Location::Fixed(-7 * 3600));
  struct Case {
    const char* layout;
    const char* want;
  };
  // Padding and cutting differ by element. _2 pads the day with a space and 002 pads the day of
  // the year with zeroes. Zeroes after the seconds ask for a fixed number of digits, nines for at
  // most that many, and both cut instead of rounding: .123456789 under .9999 is .1234, not .1235.
  // A fixed offset has no name, so MST prints -0700.
  const Case cases[] = {
      {"2006-01-02", "2006-01-02"},
      {"15:04:05", "15:04:05"},
      {"01/02/06 15:04:05", "01/02/06 15:04:05"},
      {"2006/01/02 15:04:05", "2006/01/02 15:04:05"},
      {"Jan _2", "Jan  2"},
      {"Jan 02, 2006", "Jan 02, 2006"},
      {"Mon Jan _2 15:04:05 2006", "Mon Jan  2 15:04:05 2006"},
      {"Monday, January 2 3:04PM", "Monday, January 2 3:04PM"},
      {"03:04:05 pm", "03:04:05 pm"},
      {"2006-01-02 15:04:05.999999999-07:00", "2006-01-02 15:04:05.123456789-07:00"},
      {"05.000", "05.123"},
      {"05,000000", "05,123456"},
      {"05.9999", "05.1234"},
      {"Z07:00|-0700|-07|Z070000|-07:00:00", "-07:00|-0700|-07|-070000|-07:00:00"},
      {"MST", "-0700"},
      {"002 __2", "002   2"},
      {"Janet 1 2006", "Janet 1 2006"},  // "Jan" before a lower-case letter is text
  };
  for (const Case& c : cases) EXPECT_EQ(ref.Format(c.layout), c.want) << c.layout;

  const Time late = Time::Date(2024, 3, 15, 0, 30, 0, 0);
  // Half past midnight is 12:30am on the twelve-hour clock. Z07:00 writes Z for UTC, where
  // kSQLTimestamp writes +00:00.
  EXPECT_EQ(late.Format("Jan _2 3:04pm MST Z07:00"), "Mar 15 12:30am UTC Z");
  EXPECT_EQ(late.Format(kSQLTimestamp), "2024-03-15 00:30:00+00:00");
  EXPECT_EQ(Time().Format(kSQLTimestamp), "0001-01-01 00:00:00+00:00");
  EXPECT_EQ(Time::Date(2024, 5, 1, 12, 0, 0, 250'000'000).Format(kSQLTimestamp), "2024-05-01 12:00:00.25+00:00");
  EXPECT_EQ(Time::Date(2024, 5, 1, 12, 0, 0, 0).Format(kSQLiteMillis), "2024-05-01 12:00:00.000");
}

TEST(TimeTest, ParsesLayoutsTheSystemStores) {
  auto sql = ParseTime(kSQLTimestamp, "2024-05-01 12:00:00.25+00:00");
  ASSERT_TRUE(sql.has_value()) << sql.error().Text();
  EXPECT_TRUE(sql->Equal(Time::Date(2024, 5, 1, 12, 0, 0, 250'000'000)));

  auto millis = ParseTime(kSQLiteMillis, "2024-05-01 12:00:00.007");
  ASSERT_TRUE(millis.has_value());
  EXPECT_EQ(millis->Nanosecond(), 7'000'000);
  EXPECT_EQ(millis->Offset(), 0);

  auto dt = ParseTime(kDateTime, "2023-11-05 07:08:09");
  ASSERT_TRUE(dt.has_value());
  EXPECT_EQ(*dt, Time::Date(2023, 11, 5, 7, 8, 9, 0));

  auto day = ParseTime(kMonthDayYear, "mar 05, 2024");  // month names match in any case
  ASSERT_TRUE(day.has_value());
  EXPECT_EQ(*day, Time::Date(2024, 3, 5, 0, 0, 0, 0));

  // Two-digit years turn over between 68 and 69: 68 is 2068 and 69 is 1969.
  auto shortYear = ParseTime(kShortDateTime, "12/31/68 23:00:00");
  ASSERT_TRUE(shortYear.has_value());
  EXPECT_EQ(shortYear->Year(), 2068);
  EXPECT_EQ(ParseTime("06", "69")->Year(), 1969);

  auto clock = ParseTime("3:04PM", "12:15AM");
  ASSERT_TRUE(clock.has_value());
  EXPECT_EQ(clock->Hour(), 0);
  EXPECT_EQ(clock->Year(), 0);  // no date in the layout: year 0, January 1
}

TEST(TimeTest, ParseErrorsReadLikeTheReferenceOnes) {
  struct Case {
    std::string_view layout;
    const char* text;
    const char* want;
  };
  // Three kinds of message appear. A mismatch quotes the text left over and the layout element it
  // failed on: in 2024-1-01 the month needs two digits, so 1-01 fails against 01. A field out of
  // range omits the layout, and the day is checked against the month and year, as 2023-02-29
  // shows. Text after the layout's end is quoted as extra.
  const Case cases[] = {
      {kDateOnly, "x", R"(parsing time "x" as "2006-01-02": cannot parse "x" as "2006")"},
      {kDateOnly, "2024-1-01", R"(parsing time "2024-1-01" as "2006-01-02": cannot parse "1-01" as "01")"},
      {kRFC3339, "2024-05-01 12:00:00Z",
       R"(parsing time "2024-05-01 12:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse " 12:00:00Z" as "T")"},
      {kRFC3339, "2024-05-01T12:00:00", R"(parsing time "2024-05-01T12:00:00" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {kRFC3339, "2024-13-01T00:00:00Z", R"(parsing time "2024-13-01T00:00:00Z": month out of range)"},
      {kRFC3339, "2024-01-01T24:00:00Z", R"(parsing time "2024-01-01T24:00:00Z": hour out of range)"},
      {kDateOnly, "2023-02-29", R"(parsing time "2023-02-29": day out of range)"},
      {kDateOnly, "2024-02-01x", R"(parsing time "2024-02-01x": extra text: "x")"},
      {kRFC3339, "2024-05-01T12:00:00+0100",
       R"(parsing time "2024-05-01T12:00:00+0100" as "2006-01-02T15:04:05Z07:00": cannot parse "+0100" as "Z07:00")"},
  };
  for (const Case& c : cases) {
    auto t = ParseTime(c.layout, c.text);
    ASSERT_FALSE(t.has_value()) << c.text;
    EXPECT_EQ(t.error().Text(), c.want);
  }
}

TEST(TimeTest, UnixConversionsAndCalendar) {
  // Before 1970 the seconds round down: -1 ms is second -1 plus 999 ms, where dividing toward zero
  // would give second 0.
  const Time before = Time::FromUnixMilli(-1);
  EXPECT_EQ(FormatRFC3339Nano(before), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(before.UnixMilli(), -1);
  EXPECT_EQ(before.Unix(), -1);
  EXPECT_EQ(Time::FromUnix(1'700'000'000).Format(kDateTime), "2023-11-14 22:13:20");
  EXPECT_EQ(Time::FromUnixNano(1'700'000'000'123'456'789).UnixNano(), 1'700'000'000'123'456'789);
  EXPECT_EQ(Time::FromUnixMicro(1'500'000).UnixMicro(), 1'500'000);

  const auto tp = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'234'567));
  EXPECT_EQ(Time::FromTimePoint(tp).TimePoint(), tp);

  EXPECT_TRUE(Time().IsZero());
  EXPECT_FALSE(Time::FromUnix(0).IsZero());
  EXPECT_EQ(Time().Year(), 1);

  // Weekdays count from Sunday as 0; this date is a Monday.
  EXPECT_EQ(Time::Date(2006, 1, 2, 0, 0, 0, 0).Weekday(), 1);
  EXPECT_EQ(Time::Date(2024, 12, 31, 0, 0, 0, 0).YearDay(), 366);
  // Out-of-range fields carry into the next larger unit.
  EXPECT_EQ(Time::Date(2023, 13, 1, 0, 0, 0, 0).Format(kDateOnly), "2024-01-01");
  // Day 0 of March is the last day of February, the 29th in a leap year. In the next case January
  // 31 plus a month is February 31, which runs two days past the 29th to March 2.
  EXPECT_EQ(Time::Date(2024, 3, 0, 0, 0, 0, 0).Format(kDateOnly), "2024-02-29");
  EXPECT_EQ(Time::Date(2024, 1, 31, 0, 0, 0, 0).AddDate(0, 1, 0).Format(kDateOnly), "2024-03-02");

  const Time a = Time::Date(2024, 1, 1, 0, 0, 0, 0);
  const Time b = a.Add(90 * kMinute + 1500 * kMillisecond);
  EXPECT_EQ(FormatRFC3339Nano(b), "2024-01-01T01:30:01.5Z");
  EXPECT_EQ(b.Sub(a), 90 * kMinute + 1500 * kMillisecond);
  EXPECT_EQ(a.Add(-kNanosecond).Format(kRFC3339Nano), "2023-12-31T23:59:59.999999999Z");
  EXPECT_TRUE(a.Before(b));
  // Equal compares the instant alone, while == also sees the different location.
  EXPECT_TRUE(b.In(Location::Fixed(3600)).Equal(b));
  EXPECT_FALSE(b.In(Location::Fixed(3600)) == b);
}

TEST_F(TimeLocalZoneTest, LocalTimesFollowTheZoneRules) {
  const Time summer = Time::Date(2024, 7, 1, 12, 0, 0, 0, Location::Local());
  EXPECT_TRUE(summer.IsLocal());
  EXPECT_EQ(FormatRFC3339(summer), "2024-07-01T12:00:00+02:00");
  EXPECT_EQ(summer.Format("MST"), "CEST");
  EXPECT_EQ(FormatRFC3339(summer.UTC()), "2024-07-01T10:00:00Z");
  const Time winter = Time::Date(2024, 1, 1, 12, 0, 0, 0, Location::Local());
  EXPECT_EQ(FormatRFC3339(winter), "2024-01-01T12:00:00+01:00");
  EXPECT_EQ(winter.Format(kShortDateTime), "01/01/24 12:00:00");

  // An offset that is the local one at that instant reads back as local time.
  auto local = ParseRFC3339("2024-07-01T12:00:00+02:00");
  ASSERT_TRUE(local.has_value());
  EXPECT_TRUE(local->IsLocal());
  EXPECT_EQ(*local, summer);
  auto other = ParseRFC3339("2024-07-01T12:00:00+05:00");
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->IsLocal());
  EXPECT_EQ(other->Offset(), 5 * 3600);

  // The text has no zone, so the given location decides which instant 12:00 is.
  auto wall = ParseTimeInLocation(kDateTime, "2024-07-01 12:00:00", Location::Local());
  ASSERT_TRUE(wall.has_value());
  EXPECT_EQ(*wall, summer);
  auto named = ParseTime("2006-01-02 15:04 MST", "2024-01-01 12:00 CET");
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(*named, winter);

  // Adding across the October change keeps the local reading right.
  const Time beforeChange = Time::Date(2024, 10, 27, 1, 30, 0, 0, Location::Local());
  // 01:30 CEST is 23:30 UTC the day before; two hours later it is 01:30 UTC, past the change at
  // 01:00 UTC, and so 02:30 CET rather than 03:30.
  EXPECT_EQ(FormatRFC3339(beforeChange.Add(2 * kHour)), "2024-10-27T02:30:00+01:00");
}

TEST(DurationTest, ParsesGoSyntax) {
  struct Case {
    const char* text;
    int64_t ns;
  };
  // Parts add up in whatever order they come: 10.5s4m is 10.5 s plus 240 s. Digits may be missing
  // on one side of the point, and 0 needs no unit. A fraction with more digits than 64 bits can
  // hold must not overflow. The smallest value is accepted only with its minus sign, as its
  // magnitude is one above INT64_MAX.
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"5s", 5'000'000'000},
      {"+5s", 5'000'000'000},
      {"-5s", -5'000'000'000},
      {"1478s", 1'478'000'000'000},
      {"5.s", 5'000'000'000},
      {".5s", 500'000'000},
      {"1.8s", 1'800'000'000},
      {"1.004s", 1'004'000'000},
      {"100.00100s", 100'001'000'000},
      {"10ns", 10},
      {"11us", 11'000},
      {"12\xC2\xB5s", 12'000},  // micro sign
      {"12\xCE\xBCs", 12'000},  // Greek mu
      {"300ms", 300'000'000},
      {"15m", 900'000'000'000},
      {"16h", 57'600'000'000'000},
      {"1h30m", 5'400'000'000'000},
      {"-1.5h", -5'400'000'000'000},
      {"10.5s4m", 250'500'000'000},
      {"-2m3.4s", -123'400'000'000},
      {"1h2m3s4ms5us6ns", 3'723'004'005'006},
      {"39h9m14.425s", 140'954'425'000'000},
      {"0.3333333333333333333h", 1'200'000'000'000},
      {"9223372036854775807ns", INT64_MAX},
      {"9223372036854775.807us", INT64_MAX},
      {"9223372036.854775807s", INT64_MAX},
      {"-9223372036854775808ns", INT64_MIN},
      {"0.100000000000000000000h", 360'000'000'000},
      {"0.830103483285477580700h", 2'988'372'539'827},
  };
  for (const Case& c : cases) {
    auto d = ParseDuration(c.text);
    ASSERT_TRUE(d.has_value()) << c.text << ": " << d.error().Text();
    EXPECT_EQ(d->count(), c.ns) << c.text;
  }
}

TEST(DurationTest, RejectsWithGoMessages) {
  struct Case {
    const char* text;
    const char* want;
  };
  // The limit applies to the sum: 9223372036854ms775us808ns has parts that fit, but together they
  // make 2^63 ns, one above INT64_MAX. The space in "3 s" counts as part of the unit. The raw
  // strings hold literal backslashes, because the message escapes bytes that do not print.
  const Case cases[] = {
      {"", R"(time: invalid duration "")"},
      {"1", R"(time: missing unit in duration "1")"},
      {"1h3", R"(time: missing unit in duration "1h3")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {"-.", R"(time: invalid duration "-.")"},
      {".s", R"(time: invalid duration ".s")"},
      {"x", R"(time: invalid duration "x")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"3 s", R"(time: unknown unit " s" in duration "3 s")"},
      {"\x85\x85", R"(time: invalid duration "\x85\x85")"},
      {"1\xffs", R"(time: unknown unit "\xffs" in duration "1\xffs")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"9223372036854775.808us", R"(time: invalid duration "9223372036854775.808us")"},
      {"9223372036854ms775us808ns", R"(time: invalid duration "9223372036854ms775us808ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
  };
  for (const Case& c : cases) {
    auto d = ParseDuration(c.text);
    ASSERT_FALSE(d.has_value()) << c.text;
    EXPECT_EQ(d.error().Text(), c.want);
  }
}

TEST(DurationTest, PrintsGoStringForm) {
  struct Case {
    int64_t ns;
    const char* want;
  };
  // Under a second, one unit carries the fraction; from a second up, hours, minutes and seconds
  // are used, with zeroes kept below the largest, as in 1h30m0s. INT64_MIN cannot be negated
  // within 64 bits, yet its magnitude must print exactly.
  const Case cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {1'100, "1.1\xC2\xB5s"},
      {1'500, "1.5\xC2\xB5s"},
      {2'200'000, "2.2ms"},
      {300'000'000, "300ms"},
      {1'800'000'000, "1.8s"},
      {3'300'000'000, "3.3s"},
      {245'000'000'000, "4m5s"},
      {245'001'000'000, "4m5.001s"},
      {18'367'001'000'000, "5h6m7.001s"},
      {480'000'000'001, "8m0.000000001s"},
      {5'400'000'000'000, "1h30m0s"},
      {-123'000'000'000, "-2m3s"},
      {-1'500, "-1.5\xC2\xB5s"},
      {INT64_MAX, "2562047h47m16.854775807s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DurationString(Duration{c.ns}), c.want) << c.ns;
    // Every printed form parses back to the same value.
    auto back = ParseDuration(c.want);
    ASSERT_TRUE(back.has_value()) << c.want;
    EXPECT_EQ(back->count(), c.ns);
  }
}

}  // namespace time_test
}  // namespace base
