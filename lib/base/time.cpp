// Points in time: civil calendar arithmetic, zones, layout formatting and parsing.
#include "lib/base/time.h"

#include <time.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace base {
namespace {

// Every day counts as 86400 seconds here, as in Unix time, so leap seconds do not appear in any of
// the arithmetic below.
constexpr int64_t kSecondsPerDay = 86400;

// Integer division in C++ rounds toward zero; this rounds down, which instants before 1970 need.
// FloorDiv(-1, 86400) first gets 0, sees a remainder with opposite signs, and returns -1.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day comes last in its year.
  y -= m <= 2;
  // One era is 400 years, after which the calendar repeats every 146097 days. Subtracting 399
  // first makes a negative year round down, so yoe stays in 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // With March as month 0 the expression (153 * mp + 2) / 5 gives the days before each month. For
  // January 1 it is (1530 + 2) / 5 = 306.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The last constant moves day 0 to 1970-01-01. That date gives era 4 and doe 135080, and 4 *
  // 146097 + 135080 - 719468 is 0.
  return era * 146097 + doe - 719468;
}

// A calendar date with month 1-12 and day from 1, as CivilFromDays returns it.
struct Civil {
  int64_t year;
  int month;
  int day;
};

// The inverse of DaysFromCivil, undoing the same March-based steps in reverse order. The two must
// change together, since Split uses both.
Civil CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections take out the leap days before dividing by 365. On the last day of an era, doe
  // 146096, they give 145999 / 365 = 399; without them the result would be 400, a year too far.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February go back to the following calendar year, undoing the shift made at the
  // start of DaysFromCivil.
  return Civil{y + (m <= 2), m, d};
}

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// The month must be 1-12, as it indexes the table directly.
int DaysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeap(year)) return 29;
  return kDays[month - 1];
}

struct LocalZone {
  int offset = 0;
  std::string name;
};

// The local zone at an instant, from the C library (which reads the system's zone once, and
// again when TZ changes). Clocks read it many times a second, so each thread keeps the last
// answer for its quarter hour of UTC: every zone's offset is a whole number of quarter hours and
// changes at the start of a local quarter hour, so within one quarter hour of UTC it cannot
// change (the local mean times before standard time aside). A change of TZ is seen at once.
const LocalZone& LookupLocalRef(int64_t unixSeconds) {
  // One entry per thread, so no lock is needed. INT64_MIN marks an empty entry, a value that a
  // division by 900 cannot produce. tzSet keeps an unset TZ apart from one set to an empty string.
  struct Cached {
    int64_t quarter = INT64_MIN;
    std::string tz;
    bool tzSet = false;
    LocalZone zone;
  };
  thread_local Cached cached;
  const int64_t quarter = FloorDiv(unixSeconds, 900);
  const char* tz = std::getenv("TZ");
  if (quarter == cached.quarter && (tz != nullptr) == cached.tzSet && (tz == nullptr || cached.tz == tz)) {
    return cached.zone;
  }
  // The C library looks at TZ again only when asked to.
  if (cached.quarter != INT64_MIN && ((tz != nullptr) != cached.tzSet || (tz != nullptr && cached.tz != tz))) tzset();
  // Clearing the entry first means that a failed localtime_r yields offset 0 and no name, not the
  // answer for an earlier instant.
  cached.zone = LocalZone{};
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm {};
  if (localtime_r(&t, &tm) != nullptr) {
    cached.zone.offset = static_cast<int>(tm.tm_gmtoff);
    if (tm.tm_zone != nullptr) cached.zone.name = tm.tm_zone;
  }
  cached.quarter = quarter;
  cached.tzSet = tz != nullptr;
  cached.tz = tz != nullptr ? tz : "";
  // The reference points into this thread's cache and the next call may overwrite what it shows,
  // so use it at once or take a copy with LookupLocal.
  return cached.zone;
}

LocalZone LookupLocal(int64_t unixSeconds) { return LookupLocalRef(unixSeconds); }

// The instant whose wall clock, read with `loc`, shows `wall` (seconds since 1970 as if UTC).
int64_t WallToUnix(int64_t wall, const Location& loc) {
  // The offset depends on the instant, which is not known yet, so the wall value itself serves as
  // a first approximation of it.
  int offset = loc.OffsetAt(wall);
  int64_t unix = wall - offset;
  // Around a change of offset the first guess can read another offset; one correction settles
  // every real-world zone.
  int offset2 = loc.OffsetAt(unix);
  // Say the offset goes from 3600 to 7200 at instant 1,000,000. Wall 1,003,540 first reads 7200
  // and gives 996,340, where the offset is 3600, so the answer becomes 999,940. A wall time that
  // the change skips still yields an instant, one that shows a different wall time.
  if (offset2 != offset) unix = wall - offset2;
  return unix;
}

// The month tables are indexed by month - 1, and Lookup returns the same zero-based index when
// parsing.
constexpr std::array<std::string_view, 12> kLongMonths = {
    "January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
    "November", "December"};
constexpr std::array<std::string_view, 12> kShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Sunday comes first to match the weekday number that Split computes.
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// ---- Layout elements ----

enum Std {
  // Marks a chunk without an element, which is how Format and TimeParser::Parse learn that the
  // layout has ended.
  kStdNone = 0,
  kStdLongMonth,        // "January"
  kStdMonth,            // "Jan"
  kStdNumMonth,         // "1"
  kStdZeroMonth,        // "01"
  kStdLongWeekDay,      // "Monday"
  kStdWeekDay,          // "Mon"
  kStdDay,              // "2"
  kStdUnderDay,         // "_2"
  kStdZeroDay,          // "02"
  kStdUnderYearDay,     // "__2"
  kStdZeroYearDay,      // "002"
  kStdHour,             // "15"
  kStdHour12,           // "3"
  kStdZeroHour12,       // "03"
  kStdMinute,           // "4"
  kStdZeroMinute,       // "04"
  kStdSecond,           // "5"
  kStdZeroSecond,       // "05"
  kStdLongYear,         // "2006"
  kStdYear,             // "06"
  kStdPM,               // "PM"
  kStdpm,               // "pm"
  kStdTZ,               // "MST"
  kStdISO8601TZ,        // "Z0700"
  kStdISO8601SecondsTZ, // "Z070000"
  kStdISO8601ShortTZ,   // "Z07"
  kStdISO8601ColonTZ,   // "Z07:00"
  kStdISO8601ColonSecondsTZ,  // "Z07:00:00"
  kStdNumTZ,            // "-0700"
  kStdNumSecondsTZ,     // "-070000"
  kStdNumShortTZ,       // "-07"
  kStdNumColonTZ,       // "-07:00"
  kStdNumColonSecondsTZ,  // "-07:00:00"
  kStdFracSecond0,      // ".0", ".00", ... exact digits
  kStdFracSecond9,      // ".9", ".99", ... trailing zeros dropped
};

// One step through a layout. The views point into the layout passed to NextChunk, so that text
// must outlive the chunk.
struct Chunk {
  std::string_view prefix;  // literal text before the element
  Std std = kStdNone;
  int digits = 0;           // fractional digits
  char separator = '.';     // fractional separator
  std::string_view elem;    // the element's layout text
  std::string_view suffix;  // layout after the element
};

bool StartsWithLower(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }
bool IsDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Finds the first layout element and splits the text around it. Format and TimeParser::Parse both
// walk a layout by calling this again on the suffix, so they agree on what counts as an element.
// Longer elements must be tested before shorter ones that they begin with.
Chunk NextChunk(std::string_view layout) {
  auto make = [&](size_t i, Std std, size_t len) {
    Chunk c;
    c.prefix = layout.substr(0, i);
    c.std = std;
    c.elem = layout.substr(i, len);
    c.suffix = layout.substr(i + len);
    return c;
  };
  // substr shortens the piece near the end of the layout, so an element that would run past it
  // compares unequal.
  auto has = [&](size_t i, std::string_view s) { return layout.substr(i, s.size()) == s; };
  for (size_t i = 0; i < layout.size(); ++i) {
    switch (layout[i]) {
      case 'J':
        if (has(i, "Jan")) {
          if (has(i, "January")) return make(i, kStdLongMonth, 7);
          // A lowercase letter after "Jan" means an ordinary word such as "Janet", which stays
          // literal text.
          if (!StartsWithLower(layout.substr(i + 3))) return make(i, kStdMonth, 3);
        }
        break;
      case 'M':
        if (has(i, "Mon")) {
          if (has(i, "Monday")) return make(i, kStdLongWeekDay, 6);
          if (!StartsWithLower(layout.substr(i + 3))) return make(i, kStdWeekDay, 3);
        }
        if (has(i, "MST")) return make(i, kStdTZ, 3);
        break;
      case '0':
        // "01" to "06" index the table by their second digit, so the order of the table matters:
        // "03" picks entry 2, the padded 12-hour clock.
        if (i + 1 < layout.size() && layout[i + 1] >= '1' && layout[i + 1] <= '6') {
          static constexpr Std k0x[] = {kStdZeroMonth, kStdZeroDay, kStdZeroHour12, kStdZeroMinute, kStdZeroSecond, kStdYear};
          return make(i, k0x[layout[i + 1] - '1'], 2);
        }
        if (has(i, "002")) return make(i, kStdZeroYearDay, 3);
        break;
      case '1':
        if (has(i, "15")) return make(i, kStdHour, 2);
        return make(i, kStdNumMonth, 1);
      case '2':
        // "2006" goes first, or the year would be read as day "2" followed by literal zeros and a
        // 6.
        if (has(i, "2006")) return make(i, kStdLongYear, 4);
        return make(i, kStdDay, 1);
      case '_':
        if (has(i, "_2")) {
          // "_2006" is a literal underscore followed by the year.
          if (has(i + 1, "2006")) return make(i + 1, kStdLongYear, 4);
          return make(i, kStdUnderDay, 2);
        }
        if (has(i, "__2")) return make(i, kStdUnderYearDay, 3);
        break;
      case '3':
        return make(i, kStdHour12, 1);
      case '4':
        return make(i, kStdMinute, 1);
      case '5':
        return make(i, kStdSecond, 1);
      case 'P':
        if (has(i, "PM")) return make(i, kStdPM, 2);
        break;
      case 'p':
        if (has(i, "pm")) return make(i, kStdpm, 2);
        break;
      case '-':
        // The longest spellings come first. If "-0700" were tested before "-070000", the last two
        // zeros would be left behind as literal text.
        if (has(i, "-070000")) return make(i, kStdNumSecondsTZ, 7);
        if (has(i, "-07:00:00")) return make(i, kStdNumColonSecondsTZ, 9);
        if (has(i, "-0700")) return make(i, kStdNumTZ, 5);
        if (has(i, "-07:00")) return make(i, kStdNumColonTZ, 6);
        if (has(i, "-07")) return make(i, kStdNumShortTZ, 3);
        break;
      case 'Z':
        if (has(i, "Z070000")) return make(i, kStdISO8601SecondsTZ, 7);
        if (has(i, "Z07:00:00")) return make(i, kStdISO8601ColonSecondsTZ, 9);
        if (has(i, "Z0700")) return make(i, kStdISO8601TZ, 5);
        if (has(i, "Z07:00")) return make(i, kStdISO8601ColonTZ, 6);
        if (has(i, "Z07")) return make(i, kStdISO8601ShortTZ, 3);
        break;
      case '.':
      case ',':
        // The character after the separator decides the kind of fraction: zeros ask for exact
        // digits, nines for trimmed ones.
        if (i + 1 < layout.size() && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
          const char ch = layout[i + 1];
          size_t j = i + 1;
          while (j < layout.size() && layout[j] == ch) ++j;
          // Only a fraction when the run of digits ends here.
          if (!IsDigitAt(layout, j)) {
            // In "02.01.2006" the run after the first point is "0" and a digit follows, so this is
            // not reached; the point stays literal and "01" is found as the month on the next
            // step.
            Chunk c = make(i, ch == '0' ? kStdFracSecond0 : kStdFracSecond9, j - i);
            c.digits = static_cast<int>(j - (i + 1));
            c.separator = layout[i];
            return c;
          }
        }
        break;
      default:
        break;
    }
  }
  // Nothing was found, so the whole layout is literal and std keeps its default kStdNone.
  Chunk c;
  c.prefix = layout;
  return c;
}

// The width counts digits only and the sign comes on top: -5 with width 4 gives "-0005". A number
// longer than the width is written in full.
void AppendInt(std::string& out, int64_t v, int width) {
  if (v < 0) {
    out += '-';
    v = -v;
  }
  char buf[24];
  int n = 0;
  do {
    // Digits come out lowest first, so they are collected in buf and copied out backwards. The do
    // loop makes 0 give one digit.
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += buf[--n];
}

void AppendNano(std::string& out, int nsec, int digits, bool trim, char separator) {
  char buf[9];
  int u = nsec;
  // All nine digits are filled in, leading zeros included, so 5,000,000 ns becomes 005000000 and
  // reads correctly after the separator.
  for (int i = 8; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + u % 10);
    u /= 10;
  }
  int n = digits > 9 ? 9 : digits;
  // Trimming 120,000,000 ns to three digits gives ".12". When all the digits are zeros, the
  // separator is left out too.
  if (trim) {
    while (n > 0 && buf[n - 1] == '0') --n;
    if (n == 0) return;
  }
  out += separator;
  out.append(buf, static_cast<size_t>(n));
}

}  // namespace

// ---- Durations ----

std::string QuoteTimeText(std::string_view s) {
  // Each control byte and each byte from 0x80 up becomes \x and two hex digits, so broken UTF-8 in
  // the input cannot garble an error message. The loop variable is unsigned because the shift and
  // the table index need a value of 0 to 255.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x80 || c < 0x20) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// Adds up number and unit pairs as an unsigned count of nanoseconds and applies the sign at the
// end: "1h15m30.5s" is 3600 + 900 + 30.5 seconds. Units may come in any order and may repeat.
Result<Duration> ParseDuration(std::string_view text) {
  const std::string_view orig = text;
  auto invalid = [&] { return Fail("time: invalid duration " + QuoteTimeText(orig)); };
  // 2^63 is one more than the largest positive count, but it is the magnitude of the most negative
  // one, so it is allowed until the sign is applied.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit, and only in this spelling after an optional
  // sign; "0.0" fails for its missing unit.
  if (s == "0") return Duration{0};
  if (s.empty()) return invalid();
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    // Integer part.
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      // Tested before the multiplication, so that v * 10 stays within 64 bits and the check after
      // it can be relied on.
      if (v > kLimit / 10) return invalid();
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kLimit) return invalid();
    }
    const bool pre = i > 0;
    s.remove_prefix(i);
    // Fraction: digits past what fits are ignored.
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; ++j) {
        // Digits that no longer fit are still stepped over, as they would otherwise be taken for
        // the start of the next number.
        if (overflow) continue;
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        const uint64_t y = f * 10 + static_cast<uint64_t>(s[j] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        f = y;
        // Grows only with digits that were kept, so f / scale is always the fraction read so far.
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    // A digit on one side of the point is enough: "1.s" and ".5s" pass, "." and ".s" do not.
    if (!pre && !post) return invalid();
    // Unit.
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9')) ++u;
    if (u == 0) return Fail("time: missing unit in duration " + QuoteTimeText(orig));
    // The unit is everything up to the next digit or point, so a sign inside the text ends up in
    // it: "1h-5m" fails with the unknown unit "h-".
    const std::string_view unitText = s.substr(0, u);
    s.remove_prefix(u);
    uint64_t unit = 0;
    // Microseconds have three spellings: "us", the micro sign U+00B5 and the Greek letter mu
    // U+03BC, which look alike but differ in bytes.
    if (unitText == "ns") unit = 1;
    else if (unitText == "us" || unitText == "\xC2\xB5s" || unitText == "\xCE\xBCs") unit = 1'000;
    else if (unitText == "ms") unit = 1'000'000;
    else if (unitText == "s") unit = 1'000'000'000;
    else if (unitText == "m") unit = 60'000'000'000;
    else if (unitText == "h") unit = 3'600'000'000'000;
    else
      return Fail("time: unknown unit " + QuoteTimeText(unitText) + " in duration " + QuoteTimeText(orig));
    // Dividing the limit avoids the overflow that multiplying first could cause. The unit is not 0
    // here, since an unknown one has already returned.
    if (v > kLimit / unit) return invalid();
    v *= unit;
    if (f > 0) {
      // For "1.5h" f is 5 and scale 10, so this adds 5 * 360,000,000,000 ns, half an hour. What is
      // left below one nanosecond is cut off.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return invalid();
    }
    total += v;
    if (total > kLimit) return invalid();
  }
  if (neg) {
    // -2^63 is representable; the unsigned negation wraps to it.
    return Duration{static_cast<int64_t>(~total + 1)};
  }
  // Without a minus sign 2^63 itself is one too many for int64_t.
  if (total > kLimit - 1) return invalid();
  return Duration{static_cast<int64_t>(total)};
}

namespace {
// Writes v/10^prec's fraction (".12345", trailing zeros dropped, no point for zero) before `w`.
size_t FmtFrac(char* buf, size_t w, uint64_t& v, int prec) {
  // Stays false through the trailing zeros and true from the first other digit. v is changed for
  // the caller, who goes on with the whole part: 1500 with prec 3 writes ".5" and leaves 1.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

// Writes v so that it ends just before w and returns the new start. Like FmtFrac it checks no
// bounds, so the caller must provide enough room.
size_t FmtInt(char* buf, size_t w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}
}  // namespace

std::string DurationString(Duration d) {
  // The text is built from its end toward its start, as the digits come out lowest first. The
  // longest result, "-2562047h47m16.854775808s", has 25 bytes.
  char buf[32];
  size_t w = sizeof buf;
  const int64_t n = d.count();
  uint64_t u = static_cast<uint64_t>(n);
  const bool neg = n < 0;
  // Negating as unsigned also works for the most negative count, whose magnitude does not fit in
  // int64_t.
  if (neg) u = ~u + 1;
  // Below one second a single smaller unit is used, with prec as the power of ten between it and a
  // nanosecond: 2500 ns has prec 3 and gives "2.5µs".
  if (u < 1'000'000'000) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) {
      return "0s";
    } else if (u < 1'000) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < 1'000'000) {
      prec = 3;
      // The second byte is stored first because the buffer fills backwards.
      buf[--w] = '\xB5';  // U+00B5 micro sign, two bytes
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = FmtFrac(buf, w, u, prec);
    w = FmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = FmtFrac(buf, w, u, 9);
    // FmtFrac has reduced u to whole seconds. From here 5400 seconds gives "0s", then "30m", then
    // "1h", read as "1h30m0s"; lower units are written even when they are zero.
    w = FmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = FmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = FmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

// ---- Location ----

int Location::OffsetAt(int64_t unixSeconds) const {
  // Only the local zone looks at the instant, so only its offset can differ between two calls.
  switch (kind_) {
    case Kind::kUTC:
      return 0;
    case Kind::kFixed:
      return offset_;
    case Kind::kLocal:
      return LookupLocalRef(unixSeconds).offset;
  }
  return 0;
}

// ---- Time ----

Time Time::Now() { return FromTimePoint(std::chrono::system_clock::now()).Local(); }
Time Time::NowUTC() { return FromTimePoint(std::chrono::system_clock::now()); }

Time Time::FromUnix(int64_t seconds, int64_t nanoseconds) {
  // The nanoseconds may have any size or sign; whole seconds move over so that nsec_ stays in 0 to
  // 999,999,999. FromUnix(0, -1) stores second -1 and 999,999,999 ns. Other methods rely on that
  // range.
  seconds += FloorDiv(nanoseconds, 1'000'000'000);
  nanoseconds -= FloorDiv(nanoseconds, 1'000'000'000) * 1'000'000'000;
  Time t;
  t.sec_ = seconds;
  t.nsec_ = static_cast<int32_t>(nanoseconds);
  return t;
}

// Splits into seconds before scaling, since turning the full count into nanoseconds could
// overflow. -1 ms becomes second -1 plus 999 ms.
Time Time::FromUnixMilli(int64_t ms) { return FromUnix(FloorDiv(ms, 1000), (ms - FloorDiv(ms, 1000) * 1000) * 1'000'000); }
Time Time::FromUnixMicro(int64_t us) {
  return FromUnix(FloorDiv(us, 1'000'000), (us - FloorDiv(us, 1'000'000) * 1'000'000) * 1'000);
}
Time Time::FromUnixNano(int64_t ns) { return FromUnix(0, ns); }

Time Time::FromTimePoint(std::chrono::system_clock::time_point tp) {
  // The tick length of system_clock depends on the platform, hence the cast to nanoseconds.
  return FromUnixNano(std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count());
}

Time Time::Date(int year, int month, int day, int hour, int minute, int second, int64_t nanosecond,
                const Location& loc) {
  // Normalise the month into the year, then let day and clock overflow carry in seconds.
  int64_t y = year;
  // Counting months from 0 lets the division carry into the year: month 14 of 2023 becomes index 1
  // of 2024, February, and month 0 becomes December of the year before.
  int64_t m0 = static_cast<int64_t>(month) - 1;
  y += FloorDiv(m0, 12);
  m0 -= FloorDiv(m0, 12) * 12;
  // The day is added to the first of the month without a range check, so day 0 is the last day of
  // the previous month and February 30 falls in March. AddDate depends on this.
  int64_t days = DaysFromCivil(y, static_cast<int>(m0 + 1), 1) + (static_cast<int64_t>(day) - 1);
  int64_t wall = days * kSecondsPerDay + static_cast<int64_t>(hour) * 3600 + static_cast<int64_t>(minute) * 60 +
                 second + FloorDiv(nanosecond, 1'000'000'000);
  const int64_t ns = nanosecond - FloorDiv(nanosecond, 1'000'000'000) * 1'000'000'000;
  Time t = FromUnix(WallToUnix(wall, loc), ns);
  // WallToUnix has settled the instant; In only attaches the zone's offset for display.
  return t.In(loc);
}

// nsec_ counts forward from sec_ even before 1970, so this rounds down and fits FromUnixMilli:
// second -1 with 999 ms gives -1.
int64_t Time::UnixMilli() const { return sec_ * 1000 + nsec_ / 1'000'000; }
int64_t Time::UnixMicro() const { return sec_ * 1'000'000 + nsec_ / 1'000; }
int64_t Time::UnixNano() const {
  // Beyond about 1678-2262 the count does not fit: saturate rather than overflow.
  const __int128 n = static_cast<__int128>(sec_) * 1'000'000'000 + nsec_;
  if (n > INT64_MAX) return INT64_MAX;
  if (n < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(n);
}

// Goes through UnixNano, so an instant outside its range comes out as the nearest end of that
// range.
std::chrono::system_clock::time_point Time::TimePoint() const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(UnixNano())));
}

// The instant stays the same. The offset is stored as it is at this instant, so code that moves a
// local time has to look it up again, as Add does.
Time Time::In(const Location& loc) const {
  Time t = *this;
  t.offset_ = loc.OffsetAt(sec_);
  t.local_ = loc.IsLocal();
  return t;
}

// Compares with a default-constructed Time and ignores the zone, so a zero time stays zero after
// In.
bool Time::IsZero() const { return sec_ == Time().sec_ && nsec_ == 0; }

namespace {
// A wall clock reading in parts: month 1-12, weekday 0 for Sunday, yday from 1.
struct Fields {
  int64_t year;
  int month, day, hour, minute, second, weekday, yday;
};

// Shifts the instant by the offset and splits the result as if it were UTC. Rounding days down
// keeps sod in 0 to 86399: unix -1 with offset 0 is day -1, second 86399, which is 23:59:59 on
// 1969-12-31.
Fields Split(int64_t unix, int offset) {
  const int64_t wall = unix + offset;
  const int64_t days = FloorDiv(wall, kSecondsPerDay);
  const int64_t sod = wall - days * kSecondsPerDay;
  const Civil c = CivilFromDays(days);
  Fields f;
  f.year = c.year;
  f.month = c.month;
  f.day = c.day;
  f.hour = static_cast<int>(sod / 3600);
  f.minute = static_cast<int>(sod / 60 % 60);
  f.second = static_cast<int>(sod % 60);
  // days % 7 can be as low as -6, so 11 is added, which is 7 to make it positive plus 4 for
  // Thursday. Day -1 gives 10 % 7 = 3, Wednesday.
  f.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  f.yday = static_cast<int>(days - DaysFromCivil(c.year, 1, 1)) + 1;
  return f;
}
}  // namespace

// Each of these getters repeats the whole split. Code that needs several parts should call Split
// once, as Format does.
int Time::Year() const { return static_cast<int>(Split(sec_, offset_).year); }
int Time::Month() const { return Split(sec_, offset_).month; }
int Time::Day() const { return Split(sec_, offset_).day; }
int Time::Hour() const { return Split(sec_, offset_).hour; }
int Time::Minute() const { return Split(sec_, offset_).minute; }
int Time::Second() const { return Split(sec_, offset_).second; }
int Time::Weekday() const { return Split(sec_, offset_).weekday; }
int Time::YearDay() const { return Split(sec_, offset_).yday; }

Time Time::Add(Duration d) const {
  const int64_t n = d.count();
  Time t = *this;
  t.sec_ += n / 1'000'000'000;
  // The remainder has the sign of n, so the sum lies between -999,999,999 and 1,999,999,998 and a
  // single carry is enough. 200 ms plus -500 ms gives -300 ms, stored as 700 ms of the second
  // before.
  int64_t ns = nsec_ + n % 1'000'000'000;
  if (ns >= 1'000'000'000) {
    ++t.sec_;
    ns -= 1'000'000'000;
  } else if (ns < 0) {
    --t.sec_;
    ns += 1'000'000'000;
  }
  t.nsec_ = static_cast<int32_t>(ns);
  // The move may have crossed a change of the local offset. A time with a fixed offset keeps the
  // one it has.
  if (local_) t.offset_ = Location::Local().OffsetAt(t.sec_);
  return t;
}

Duration Time::Sub(const Time& o) const {
  // Saturates like a clock difference should rather than wrapping.
  const __int128 d = (static_cast<__int128>(sec_) - o.sec_) * 1'000'000'000 + (nsec_ - o.nsec_);
  // The second and nanosecond differences are joined in 128 bits before this test, so a negative
  // nanosecond part needs no borrow of its own.
  if (d > INT64_MAX) return Duration{INT64_MAX};
  if (d < INT64_MIN) return Duration{INT64_MIN};
  return Duration{static_cast<int64_t>(d)};
}

Time Time::AddDate(int years, int months, int days) const {
  // Works on the wall clock parts, not on elapsed time, so adding a day keeps the hour even when
  // the local day has 23 or 25 hours. January 31 plus one month is February 31, which Date carries
  // into March.
  const Fields f = Split(sec_, offset_);
  const Location loc = local_ ? Location::Local() : Location::Fixed(offset_);
  Time t = Date(static_cast<int>(f.year) + years, f.month + months, f.day + days, f.hour, f.minute, f.second,
                nsec_, loc);
  return t;
}

std::string Time::Format(std::string_view layout) const {
  // The parts come from the stored offset, so the text shows the wall clock of the zone the time
  // was last put in.
  const Fields f = Split(sec_, offset_);
  std::string out;
  out.reserve(layout.size() + 10);
  while (!layout.empty()) {
    const Chunk c = NextChunk(layout);
    out += c.prefix;
    // The prefix just added was the rest of the layout.
    if (c.std == kStdNone) break;
    layout = c.suffix;
    switch (c.std) {
      case kStdYear:
        // Adding 100 keeps the two digits positive for years before 0: -1 gives 99.
        AppendInt(out, ((f.year % 100) + 100) % 100, 2);
        break;
      case kStdLongYear:
        AppendInt(out, f.year, 4);
        break;
      case kStdMonth:
        out += kShortMonths[f.month - 1];
        break;
      case kStdLongMonth:
        out += kLongMonths[f.month - 1];
        break;
      case kStdNumMonth:
        AppendInt(out, f.month, 0);
        break;
      case kStdZeroMonth:
        AppendInt(out, f.month, 2);
        break;
      case kStdWeekDay:
        out += kShortDays[f.weekday];
        break;
      case kStdLongWeekDay:
        out += kLongDays[f.weekday];
        break;
      case kStdDay:
        AppendInt(out, f.day, 0);
        break;
      case kStdUnderDay:
        if (f.day < 10) out += ' ';
        AppendInt(out, f.day, 0);
        break;
      case kStdZeroDay:
        AppendInt(out, f.day, 2);
        break;
      case kStdUnderYearDay:
        // The two tests add up, so day 7 gets two blanks, day 45 one and day 145 none.
        if (f.yday < 100) out += ' ';
        if (f.yday < 10) out += ' ';
        AppendInt(out, f.yday, 0);
        break;
      case kStdZeroYearDay:
        AppendInt(out, f.yday, 3);
        break;
      case kStdHour:
        AppendInt(out, f.hour, 2);
        break;
      case kStdHour12:
      case kStdZeroHour12: {
        // The 12-hour clock has no 0: hours 0 and 12 both show as 12, and 13 shows as 1.
        int hr = f.hour % 12;
        if (hr == 0) hr = 12;
        AppendInt(out, hr, c.std == kStdZeroHour12 ? 2 : 0);
        break;
      }
      case kStdMinute:
        AppendInt(out, f.minute, 0);
        break;
      case kStdZeroMinute:
        AppendInt(out, f.minute, 2);
        break;
      case kStdSecond:
        AppendInt(out, f.second, 0);
        break;
      case kStdZeroSecond:
        AppendInt(out, f.second, 2);
        break;
      case kStdPM:
        out += f.hour >= 12 ? "PM" : "AM";
        break;
      case kStdpm:
        out += f.hour >= 12 ? "pm" : "am";
        break;
      case kStdISO8601TZ:
      case kStdISO8601SecondsTZ:
      case kStdISO8601ShortTZ:
      case kStdISO8601ColonTZ:
      case kStdISO8601ColonSecondsTZ:
      case kStdNumTZ:
      case kStdNumSecondsTZ:
      case kStdNumShortTZ:
      case kStdNumColonTZ:
      case kStdNumColonSecondsTZ: {
        const bool iso = c.std == kStdISO8601TZ || c.std == kStdISO8601SecondsTZ || c.std == kStdISO8601ShortTZ ||
                         c.std == kStdISO8601ColonTZ || c.std == kStdISO8601ColonSecondsTZ;
        // Only the elements starting with Z shorten a zero offset to "Z"; the purely numeric ones
        // go on to write "+00" and what follows.
        if (iso && offset_ == 0) {
          out += 'Z';
          break;
        }
        // In whole minutes: an offset of 19800 is 330, written as 5 hours and 30 minutes.
        int zone = offset_ / 60;
        int abs = offset_;
        if (zone < 0) {
          out += '-';
          zone = -zone;
          abs = -abs;
        } else {
          out += '+';
        }
        AppendInt(out, zone / 60, 2);
        const bool colon = c.std == kStdISO8601ColonTZ || c.std == kStdNumColonTZ || c.std == kStdISO8601ColonSecondsTZ ||
                           c.std == kStdNumColonSecondsTZ;
        if (colon) out += ':';
        // The two short forms stop after the hours, so they drop the minutes of an offset such as
        // +05:30.
        if (c.std != kStdNumShortTZ && c.std != kStdISO8601ShortTZ) AppendInt(out, zone % 60, 2);
        if (c.std == kStdISO8601SecondsTZ || c.std == kStdNumSecondsTZ || c.std == kStdNumColonSecondsTZ ||
            c.std == kStdISO8601ColonSecondsTZ) {
          if (colon) out += ':';
          AppendInt(out, abs % 60, 2);
        }
        break;
      }
      case kStdTZ: {
        std::string name;
        // A Time keeps no zone name, so the local one is looked up for this instant and can differ
        // between summer and winter.
        if (local_) name = LookupLocal(sec_).name;
        else if (offset_ == 0) name = "UTC";
        if (!name.empty()) {
          out += name;
          break;
        }
        // A fixed offset other than zero has no name and is written as a number: -12600 gives
        // "-0330".
        int zone = offset_ / 60;
        if (zone < 0) {
          out += '-';
          zone = -zone;
        } else {
          out += '+';
        }
        AppendInt(out, zone / 60, 2);
        AppendInt(out, zone % 60, 2);
        break;
      }
      case kStdFracSecond0:
      case kStdFracSecond9:
        AppendNano(out, nsec_, c.digits, c.std == kStdFracSecond9, c.separator);
        break;
      case kStdNone:
        break;
    }
  }
  return out;
}

// ---- Parsing ----

namespace {

bool CommaOrPeriod(char c) { return c == '.' || c == ','; }

// Only blanks are removed; a tab or line break stays and has to match literally.
std::string_view CutSpace(std::string_view s) {
  while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
  return s;
}

// Matches the literal `prefix`; runs of blanks in it match runs of blanks in the value.
bool Skip(std::string_view& value, std::string_view prefix) {
  while (!prefix.empty()) {
    if (prefix[0] == ' ') {
      // A blank in the layout needs at least one in the value, unless the value has already ended.
      if (!value.empty() && value[0] != ' ') return false;
      prefix = CutSpace(prefix);
      value = CutSpace(value);
      continue;
    }
    // What matched so far has been taken off the caller's value, so after a failure the value
    // starts at the first mismatch and the error message can quote it from there.
    if (value.empty() || value[0] != prefix[0]) return false;
    prefix.remove_prefix(1);
    value.remove_prefix(1);
  }
  return true;
}

// One or two digits (exactly two when fixed).
bool GetNum(std::string_view& s, bool fixed, int& out) {
  // Reads no more than two digits and leaves the rest: "123" gives 12 with "3" remaining, while
  // "7:" gives 7 unless the field is fixed.
  if (!IsDigitAt(s, 0)) return false;
  if (!IsDigitAt(s, 1)) {
    if (fixed) return false;
    out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

bool GetNum3(std::string_view& s, bool fixed, int& out) {
  int n = 0;
  size_t i = 0;
  for (; i < 3 && IsDigitAt(s, i); ++i) n = n * 10 + (s[i] - '0');
  // At least one digit is required, and all three when fixed. Neither s nor out is changed on
  // failure.
  if (i == 0 || (fixed && i != 3)) return false;
  out = n;
  s.remove_prefix(i);
  return true;
}

// The whole text must be a number, with an optional sign. Because of the sign, the year cases of
// the parser test for a leading digit themselves.
bool Atoi(std::string_view s, int64_t& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    // Rejects before v * 10 plus a digit could overflow, so a few values close to the maximum are
    // refused as well.
    if (v > (INT64_MAX - 9) / 10) return false;
    v = v * 10 + (c - '0');
  }
  out = neg ? -v : v;
  return true;
}

// Folds only A to Z, independent of the C locale, which is all the English names in the tables
// need.
bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

template <size_t N>
bool Lookup(const std::array<std::string_view, N>& table, std::string_view& value, int& index) {
  for (size_t i = 0; i < N; ++i) {
    // Matches a table entry at the start of the value and ignores case. No entry begins with
    // another of the same table, so the order of the search cannot change the result.
    if (value.size() >= table[i].size() && EqualFoldAscii(value.substr(0, table[i].size()), table[i])) {
      index = static_cast<int>(i);
      value.remove_prefix(table[i].size());
      return true;
    }
  }
  return false;
}

// value starts with the separator; `n` bytes in all (separator and digits).
bool ParseNanos(std::string_view value, size_t n, int& nsec) {
  if (!CommaOrPeriod(value[0])) return false;
  // A separator and nine digits are the most a nanosecond can use; further digits are cut off, not
  // rounded.
  if (n > 10) n = 10;
  int64_t ns = 0;
  if (!Atoi(value.substr(1, n - 1), ns) || ns < 0) return false;
  // Scales to nine digits: for ".25" n is 3, and seven multiplications turn 25 into 250,000,000.
  for (size_t i = 0; i < 10 - n; ++i) ns *= 10;
  nsec = static_cast<int>(ns);
  return true;
}

// Length of a zone abbreviation at the start of value, 0 when there is none.
size_t ZoneNameLength(std::string_view value) {
  if (value.size() < 3) return 0;
  // These two contain lowercase letters, so the count of capitals below would miss them.
  if (value.substr(0, 4) == "ChST" || value.substr(0, 4) == "MeST") return 4;
  size_t n = 0;
  while (n < 6 && n < value.size() && value[n] >= 'A' && value[n] <= 'Z') ++n;
  // Counting stops at six, so a longer run of capitals is refused and not cut to a shorter name.
  // Four letters must end in T or be "WITA", and five must end in T.
  switch (n) {
    case 3:
      return 3;
    case 4:
      return (value[3] == 'T' || value.substr(0, 4) == "WITA") ? 4 : 0;
    case 5:
      return value[4] == 'T' ? 5 : 0;
    default:
      return 0;
  }
}

}  // namespace

// Keeps no state of its own. Parse adjusts Time::sec_ directly when the text names an offset or a
// local abbreviation.
class TimeParser {
 public:
  static Result<Time> Parse(std::string_view layout, std::string_view text, const Location& defaultLoc);
};

// Walks the layout as Format does, but takes each piece off the front of the text and collects the
// fields in locals. Only after the loop are they checked against each other and turned into an
// instant, because elements can come in any order.
Result<Time> TimeParser::Parse(std::string_view layout, std::string_view text, const Location& defaultLoc) {
  // The loop consumes layout and value, so the full texts are kept for the error messages.
  const std::string_view alayout = layout;
  const std::string_view avalue = text;
  std::string_view value = text;
  auto cannot = [&](std::string_view valueElem, std::string_view layoutElem) {
    return Fail("parsing time " + QuoteTimeText(avalue) + " as " + QuoteTimeText(alayout) + ": cannot parse " +
                QuoteTimeText(valueElem) + " as " + QuoteTimeText(layoutElem));
  };
  auto message = [&](const std::string& msg) { return Fail("parsing time " + QuoteTimeText(avalue) + msg); };

  int64_t year = 0;
  // -1 means that the text gave no month, day or day of the year. The year defaults to 0, so a
  // layout with only a clock time gives January 1 of year 0.
  int month = -1, day = -1, yday = -1, hour = 0, minute = 0, second = 0, nsec = 0;
  bool amSet = false, pmSet = false, utc = false;
  int zoneOffset = -1;
  bool haveOffset = false;
  std::string zoneName;

  for (;;) {
    const Chunk c = NextChunk(layout);
    if (!Skip(value, c.prefix)) return cannot(value, c.prefix);
    if (c.std == kStdNone) {
      if (!value.empty()) return message(": extra text: " + QuoteTimeText(value));
      break;
    }
    layout = c.suffix;
    // The cases below may take text off value before they fail; the message quotes what stood
    // there before.
    const std::string_view hold = value;
    bool ok = true;
    std::string range;
    switch (c.std) {
      case kStdYear: {
        int64_t y = 0;
        // The digit test shuts out a sign, which Atoi alone would accept.
        if (value.size() < 2 || !Atoi(value.substr(0, 2), y) || !IsDigitAt(value, 0)) {
          ok = false;
          break;
        }
        value.remove_prefix(2);
        // Two-digit years run from 1969 to 2068: 69 gives 1969 and 68 gives 2068.
        year = y >= 69 ? y + 1900 : y + 2000;
        break;
      }
      case kStdLongYear:
        if (value.size() < 4 || !IsDigitAt(value, 0) || !Atoi(value.substr(0, 4), year)) {
          ok = false;
          break;
        }
        value.remove_prefix(4);
        break;
      case kStdMonth:
        ok = Lookup(kShortMonths, value, month);
        // The table counts from 0 and months from 1. After a failed lookup the value is not used,
        // since ok ends the parse below.
        ++month;
        break;
      case kStdLongMonth:
        ok = Lookup(kLongMonths, value, month);
        ++month;
        break;
      case kStdNumMonth:
      case kStdZeroMonth:
        ok = GetNum(value, c.std == kStdZeroMonth, month);
        if (ok && (month <= 0 || month > 12)) range = "month";
        break;
      case kStdWeekDay: {
        int ignored = 0;  // the weekday is only checked for form
        ok = Lookup(kShortDays, value, ignored);
        break;
      }
      case kStdLongWeekDay: {
        int ignored = 0;
        ok = Lookup(kLongDays, value, ignored);
        break;
      }
      case kStdDay:
      case kStdUnderDay:
      case kStdZeroDay:
        if (c.std == kStdUnderDay && !value.empty() && value[0] == ' ') value.remove_prefix(1);
        // Only the form is checked here. Whether the day exists depends on the month and year,
        // which may come later in the text.
        ok = GetNum(value, c.std == kStdZeroDay, day);
        break;
      case kStdUnderYearDay:
      case kStdZeroYearDay:
        // Takes up to two padding blanks, matching what Format writes for a day below 10.
        for (int i = 0; i < 2; ++i) {
          if (c.std == kStdUnderYearDay && !value.empty() && value[0] == ' ') value.remove_prefix(1);
        }
        ok = GetNum3(value, c.std == kStdZeroYearDay, yday);
        break;
      case kStdHour:
        // Not fixed, so "9:04" is accepted for "15:04" although Format would write "09:04".
        ok = GetNum(value, false, hour);
        if (ok && (hour < 0 || hour >= 24)) range = "hour";
        break;
      case kStdHour12:
      case kStdZeroHour12:
        ok = GetNum(value, c.std == kStdZeroHour12, hour);
        // 0 is accepted next to 1-12; AM or PM is applied after the loop, since it may stand
        // before or after the hour.
        if (ok && (hour < 0 || hour > 12)) range = "hour";
        break;
      case kStdMinute:
      case kStdZeroMinute:
        ok = GetNum(value, c.std == kStdZeroMinute, minute);
        if (ok && (minute < 0 || minute >= 60)) range = "minute";
        break;
      case kStdSecond:
      case kStdZeroSecond: {
        ok = GetNum(value, c.std == kStdZeroSecond, second);
        if (!ok) break;
        if (second < 0 || second >= 60) {
          range = "second";
          break;
        }
        // A fraction in the text that the layout does not name is taken anyway.
        if (value.size() >= 2 && CommaOrPeriod(value[0]) && IsDigitAt(value, 1)) {
          // layout already starts after the seconds, so this looks ahead. If the next element is a
          // fraction, the text is left for that case to read.
          const Std next = NextChunk(layout).std;
          if (next == kStdFracSecond0 || next == kStdFracSecond9) break;
          size_t n = 2;
          while (n < value.size() && IsDigitAt(value, n)) ++n;
          ok = ParseNanos(value, n, nsec);
          value.remove_prefix(n);
        }
        break;
      }
      case kStdPM:
      case kStdpm: {
        if (value.size() < 2) {
          ok = false;
          break;
        }
        const std::string_view p = value.substr(0, 2);
        value.remove_prefix(2);
        // The marker must have the same letter case as the layout element: "PM" does not accept
        // "pm".
        if (p == (c.std == kStdPM ? "PM" : "pm")) pmSet = true;
        else if (p == (c.std == kStdPM ? "AM" : "am")) amSet = true;
        else ok = false;
        break;
      }
      case kStdISO8601TZ:
      case kStdISO8601ShortTZ:
      case kStdISO8601ColonTZ:
      case kStdISO8601SecondsTZ:
      case kStdISO8601ColonSecondsTZ:
        // Without a "Z" in the text these elements read a numeric offset in the matching form, so
        // "Z07:00" accepts both "Z" and "+02:00".
        if (!value.empty() && value[0] == 'Z') {
          value.remove_prefix(1);
          utc = true;
          break;
        }
        [[fallthrough]];
      case kStdNumTZ:
      case kStdNumShortTZ:
      case kStdNumColonTZ:
      case kStdNumSecondsTZ:
      case kStdNumColonSecondsTZ: {
        // Seconds default to "00", and the short form sets the minutes likewise, so one check
        // further down handles all forms.
        std::string_view sign, hh, mm, ss = "00";
        const bool colon = c.std == kStdISO8601ColonTZ || c.std == kStdNumColonTZ;
        const bool shortTZ = c.std == kStdNumShortTZ || c.std == kStdISO8601ShortTZ;
        const bool colonSecs = c.std == kStdISO8601ColonSecondsTZ || c.std == kStdNumColonSecondsTZ;
        const bool secs = c.std == kStdISO8601SecondsTZ || c.std == kStdNumSecondsTZ;
        if (colon) {
          // The length is tested first, so that value[3] is within the text.
          if (value.size() < 6 || value[3] != ':') {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(4, 2);
          value.remove_prefix(6);
        } else if (shortTZ) {
          if (value.size() < 3) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = "00";
          value.remove_prefix(3);
        } else if (colonSecs) {
          if (value.size() < 9 || value[3] != ':' || value[6] != ':') {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(4, 2), ss = value.substr(7, 2);
          value.remove_prefix(9);
        } else if (secs) {
          if (value.size() < 7) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(3, 2), ss = value.substr(5, 2);
          value.remove_prefix(7);
        } else {
          if (value.size() < 5) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(3, 2);
          value.remove_prefix(5);
        }
        int h = 0, m = 0, s = 0;
        ok = GetNum(hh, true, h) && GetNum(mm, true, m) && GetNum(ss, true, s);
        // "+05:30" gives (5 * 60 + 30) * 60 = 19800, in seconds east of UTC.
        zoneOffset = (h * 60 + m) * 60 + s;
        if (sign[0] == '-') zoneOffset = -zoneOffset;
        else if (sign[0] != '+') ok = false;
        haveOffset = ok;
        break;
      }
      case kStdTZ: {
        // Must come before ZoneNameLength, which would take "UTC" for an ordinary three-letter
        // name.
        if (value.substr(0, 3) == "UTC") {
          value.remove_prefix(3);
          utc = true;
          break;
        }
        const size_t n = ZoneNameLength(value);
        if (n == 0) {
          ok = false;
          break;
        }
        zoneName = std::string(value.substr(0, n));
        value.remove_prefix(n);
        break;
      }
      case kStdFracSecond0: {
        // The layout fixes the number of digits: ".000" takes four bytes. With ".1234" the 4 is
        // left over and fails at the next step.
        const size_t n = 1 + static_cast<size_t>(c.digits);
        if (value.size() < n) {
          ok = false;
          break;
        }
        ok = ParseNanos(value, n, nsec);
        value.remove_prefix(n);
        break;
      }
      case kStdFracSecond9: {
        if (value.size() < 2 || !CommaOrPeriod(value[0]) || !IsDigitAt(value, 1)) break;  // omitted
        // Counts the digits that are there, whatever the number of nines in the layout, so ".9"
        // also reads ".123456".
        size_t i = 0;
        while (i + 1 < value.size() && IsDigitAt(value, i + 1)) ++i;
        ok = ParseNanos(value, 1 + i, nsec);
        value.remove_prefix(1 + i);
        break;
      }
      case kStdNone:
        break;
    }
    // Tested before ok because a number out of range was well formed and deserves the more precise
    // message.
    if (!range.empty()) return message(": " + range + " out of range");
    if (!ok) return cannot(hold, c.elem);
  }
  // 3 PM becomes 15, 12 PM stays 12 and 12 AM becomes 0. An hour already past 12 is left alone.
  if (pmSet && hour < 12) hour += 12;
  else if (amSet && hour == 12) hour = 0;

  if (yday >= 0) {
    int d = 0, m = 0;
    // February 29 is day 60 of a leap year and is set directly. Later days move down by one, so
    // the rest can count with 2001, a year without a leap day.
    if (IsLeap(year)) {
      if (yday == 31 + 29) {
        m = 2;
        d = 29;
      } else if (yday > 31 + 29) {
        --yday;
      }
    }
    if (yday < 1 || yday > 365) return message(": day-of-year out of range");
    if (m == 0) {
      // No month is longer than 31 days, so this estimate is never too high and at most one too
      // low. Day 60 of a common year gives month 2; 31 + 28 = 59 is less than 60, so it moves on
      // to March 1.
      m = (yday - 1) / 31 + 1;
      int before = 0;
      for (int i = 1; i < m; ++i) before += DaysIn(i, 2001);
      if (before + DaysIn(m, 2001) < yday) {
        before += DaysIn(m, 2001);
        ++m;
      }
      d = yday - before;
    }
    // A month or day that was also given must agree with the day of the year.
    if (month >= 0 && month != m) return message(": day-of-year does not match month");
    month = m;
    if (day >= 0 && day != d) return message(": day-of-year does not match day");
    day = d;
  } else {
    if (month < 0) month = 1;
    if (day < 0) day = 1;
  }
  // Date would carry February 30 into March, so a day that does not exist has to be refused here.
  // Without a year the year is 0, which counts as a leap year, so February 29 passes.
  if (day < 1 || day > DaysIn(month, year)) return message(": day out of range");

  const int y = static_cast<int>(year);
  // The zone is settled in this order: UTC named in the text, a numeric offset, an abbreviation,
  // and last the caller's default.
  if (utc) return Time::Date(y, month, day, hour, minute, second, nsec, Location::UTC());
  if (haveOffset) {
    // The wall time is first read as UTC and then moved by the offset: 12:00 at +05:30 becomes
    // 06:30 UTC.
    Time t = Time::Date(y, month, day, hour, minute, second, nsec, Location::UTC());
    t.sec_ -= zoneOffset;
    // A text written in the local zone reads back as local time.
    if (LookupLocal(t.sec_).offset == zoneOffset) return t.Local();
    return t.In(Location::Fixed(zoneOffset));
  }
  if (!zoneName.empty()) {
    Time t = Time::Date(y, month, day, hour, minute, second, nsec, Location::UTC());
    // Only the local zone's own abbreviation has a known offset; any other name reads as UTC
    // wall time, since abbreviations are ambiguous.
    for (const int64_t probe : {t.sec_, t.sec_ - 86400 * 180}) {
      // The second probe lies about half a year earlier, so both the summer and the winter
      // abbreviation of the local zone can be found. The offset used is the one that belongs to
      // the matching name.
      const LocalZone z = LookupLocal(probe);
      if (z.name == zoneName) {
        t.sec_ -= z.offset;
        return t.Local();
      }
    }
    if (zoneName == "GMT") return t;
    return t.In(Location::Fixed(0));
  }
  // The default location counts only when the text says nothing about its zone.
  return Time::Date(y, month, day, hour, minute, second, nsec, defaultLoc);
}

// Text without a zone reads as UTC; ParseTimeInLocation differs only in letting the caller choose
// that default.
Result<Time> ParseTime(std::string_view layout, std::string_view text) {
  return TimeParser::Parse(layout, text, Location::UTC());
}

Result<Time> ParseTimeInLocation(std::string_view layout, std::string_view text, const Location& loc) {
  return TimeParser::Parse(layout, text, loc);
}

}  // namespace base
