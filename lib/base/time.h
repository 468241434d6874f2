// Points in time, time layouts (RFC 3339 and the reference-time layouts our texts use) and
// durations in the "1h30m" syntax.
//
// Layouts are written as the reference time Mon Jan 2 15:04:05 -0700 MST 2006 would appear:
// "2006-01-02" is a date, "15:04:05" a 24-hour time, "01/02/06" month/day/two-digit year,
// "Jan _2" a month abbreviation and a space-padded day, ".000" exactly three fractional digits,
// ".999" up to three with trailing zeros dropped, "Z07:00" a zone offset that prints "Z" for UTC.
// Anything that is not a layout element is copied as it stands.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace base {

// ---- Durations ------------------------------------------------------------------------------

using Duration = std::chrono::nanoseconds;

inline constexpr Duration kNanosecond{1};
inline constexpr Duration kMicrosecond{1'000};
inline constexpr Duration kMillisecond{1'000'000};
inline constexpr Duration kSecond{1'000'000'000};
inline constexpr Duration kMinute{60'000'000'000};
inline constexpr Duration kHour{3'600'000'000'000};

// Parses a signed sequence of decimal numbers, each with an optional fraction and a unit
// ("ns", "us", "µs", "μs", "ms", "s", "m", "h"): "300ms", "-1.5h", "2h45m". "0" needs no unit.
// Errors: `time: invalid duration "x"`, `time: missing unit in duration "1"`,
// `time: unknown unit "d" in duration "1d"`; a value beyond ±2^63 ns is invalid.
Result<Duration> ParseDuration(std::string_view text);

// "72h3m0.5s", "1.5µs", "300ms", "0s", "-2m3s": the largest units first, the fraction of the
// last unit without trailing zeros.
std::string DurationString(Duration d);

// Go's quoting for names in time error texts: bytes outside printable ASCII become \xNN.
std::string QuoteTimeText(std::string_view text);

// ---- Zones ----------------------------------------------------------------------------------

// Where a Time's wall clock is read: UTC, the system's local zone (with its daylight saving
// rules), or a fixed offset east of UTC.
class Location {
 public:
  static Location UTC() { return Location(Kind::kUTC, 0); }
  static Location Local() { return Location(Kind::kLocal, 0); }
  static Location Fixed(int offsetSeconds) { return Location(Kind::kFixed, offsetSeconds); }

  bool IsLocal() const { return kind_ == Kind::kLocal; }
  bool IsUTC() const { return kind_ == Kind::kUTC; }
  // The offset in seconds east of UTC in effect at the given Unix second.
  int OffsetAt(int64_t unixSeconds) const;

 private:
  enum class Kind { kUTC, kLocal, kFixed };
  Location(Kind kind, int offset) : kind_(kind), offset_(offset) {}
  Kind kind_;
  int offset_;
};

// ---- Points in time -------------------------------------------------------------------------

// A point in time with nanosecond precision, together with the zone its wall clock is read in.
// The default value is the zero time, January 1 of year 1, 00:00:00 UTC, which the system uses
// for "not set". Values are plain data; copy freely.
class Time {
 public:
  Time() = default;

  // The current time, read in the local zone / in UTC.
  static Time Now();
  static Time NowUTC();
  // Instants from Unix counts, read in UTC (call Local() for the local wall clock).
  static Time FromUnix(int64_t seconds, int64_t nanoseconds = 0);
  static Time FromUnixMilli(int64_t milliseconds);
  static Time FromUnixMicro(int64_t microseconds);
  static Time FromUnixNano(int64_t nanoseconds);
  static Time FromTimePoint(std::chrono::system_clock::time_point tp);
  // The time whose wall clock in `loc` shows these fields. Out-of-range fields are normalised
  // (month 13 is January of the next year, second 60 the next minute). For a local wall time
  // that a daylight saving change skips or repeats, one of the candidate instants is chosen.
  static Time Date(int year, int month, int day, int hour, int minute, int second, int64_t nanosecond,
                   const Location& loc = Location::UTC());

  int64_t Unix() const { return sec_; }
  int64_t UnixMilli() const;
  int64_t UnixMicro() const;
  int64_t UnixNano() const;  // saturates outside the years 1678-2262
  std::chrono::system_clock::time_point TimePoint() const;

  // The same instant read in another zone.
  Time UTC() const { return In(Location::UTC()); }
  Time Local() const { return In(Location::Local()); }
  Time In(const Location& loc) const;

  bool IsZero() const;
  // Seconds east of UTC of this time's wall clock; whether that clock is the local zone.
  int Offset() const { return offset_; }
  bool IsLocal() const { return local_; }

  // Wall clock fields in this time's zone. Month 1-12, Weekday 0 (Sunday)-6, YearDay 1-366.
  int Year() const;
  int Month() const;
  int Day() const;
  int Hour() const;
  int Minute() const;
  int Second() const;
  int Nanosecond() const { return nsec_; }
  int Weekday() const;
  int YearDay() const;

  Time Add(Duration d) const;
  Duration Sub(const Time& other) const;
  Time AddDate(int years, int months, int days) const;

  // Same instant, whatever the zones.
  bool Equal(const Time& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }
  bool Before(const Time& o) const { return sec_ < o.sec_ || (sec_ == o.sec_ && nsec_ < o.nsec_); }
  bool After(const Time& o) const { return o.Before(*this); }
  // Same instant and same zone reading.
  bool operator==(const Time& o) const = default;

  std::string Format(std::string_view layout) const;

 private:
  friend class TimeParser;
  int64_t sec_ = -62135596800;  // Unix seconds of 0001-01-01T00:00:00Z
  int32_t nsec_ = 0;            // 0..999999999
  int32_t offset_ = 0;          // seconds east of UTC of the wall clock
  bool local_ = false;          // wall clock is the system's local zone
};

// Layouts the system's texts use.
inline constexpr std::string_view kRFC3339 = "2006-01-02T15:04:05Z07:00";
inline constexpr std::string_view kRFC3339Nano = "2006-01-02T15:04:05.999999999Z07:00";
inline constexpr std::string_view kDateTime = "2006-01-02 15:04:05";
inline constexpr std::string_view kDateOnly = "2006-01-02";
inline constexpr std::string_view kTimeOnly = "15:04:05";
// Database text form: fraction without trailing zeros, numeric offset even for UTC.
inline constexpr std::string_view kSQLTimestamp = "2006-01-02 15:04:05.999999999-07:00";
// SQLite's strftime("%Y-%m-%d %H:%M:%f"): always three fractional digits.
inline constexpr std::string_view kSQLiteMillis = "2006-01-02 15:04:05.000";
// Console log lines and the "%d" log date.
inline constexpr std::string_view kShortDateTime = "01/02/06 15:04:05";
// Interpreter log line prefix and the "%D" log date.
inline constexpr std::string_view kSlashDateTime = "2006/01/02 15:04:05";
// "Mar 05, 2024" as clip titles show a day.
inline constexpr std::string_view kMonthDayYear = "Jan 02, 2006";

// Parses `text` laid out as `layout`. A text without zone information is read in UTC
// (ParseInLocation: in `loc`); a numeric offset that matches the local zone at that instant gives
// a local time, any other offset a fixed one. Errors read like
// `parsing time "x" as "2006-01-02": cannot parse "x" as "2006"`.
Result<Time> ParseTime(std::string_view layout, std::string_view text);
Result<Time> ParseTimeInLocation(std::string_view layout, std::string_view text, const Location& loc);

inline std::string FormatRFC3339(const Time& t) { return t.Format(kRFC3339); }
inline std::string FormatRFC3339Nano(const Time& t) { return t.Format(kRFC3339Nano); }
// Accepts a fraction of any length too (RFC 3339 allows one).
inline Result<Time> ParseRFC3339(std::string_view text) { return ParseTime(kRFC3339, text); }

}  // namespace base
