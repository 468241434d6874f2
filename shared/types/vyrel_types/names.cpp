#include "shared/types/vyrel_types/names.h"

#include <algorithm>
#include <array>
#include <map>

#include "lib/base/format.h"

namespace vyrel_types {

namespace {

bool Allowed(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

// Byte by byte: every game event is checked twice on its way, and a byte that is no character
// at all is disallowed as well.
base::Status Check(std::string_view name, const base::Error& empty, const base::Error& invalid) {
  if (name.empty()) return base::Fail(empty);
  if (!std::all_of(name.begin(), name.end(), Allowed)) return base::Fail(invalid);
  return {};
}

}  // namespace

#define KV_ERROR(fn, text)               \
  const base::Error& fn() {              \
    static const base::Error e(text);    \
    return e;                            \
  }
KV_ERROR(ErrGameNameEmpty, "Game string not specified")
KV_ERROR(ErrGameNameInvalid,
         "Game string contains disallowed characters.  Allowed are upper-case A-Z, 0-9, hyphen, and underscore.")
KV_ERROR(ErrEventNameEmpty, "Event string not specified")
KV_ERROR(ErrEventNameInvalid,
         "Event string contains disallowed characters.  Allowed are upper-case A-Z, 0-9, hyphen, and underscore.")
KV_ERROR(ErrGameEventDataEmpty, "GameEvent data member is empty")
KV_ERROR(ErrGameNotRegistered, "That game is not registered")
KV_ERROR(ErrValueNotStringOrJson, "Passed value not string or JSON object")
KV_ERROR(ErrNoHandlers, "One or more handlers must be specified for binding")
KV_ERROR(ErrEventReserved, "That event for that game is reserved")
KV_ERROR(ErrGameReserved, "That game is reserved")
KV_ERROR(ErrTooManyGames, "Events for too many games have been registered recently, please try again later")
KV_ERROR(ErrDeinitializeTimer, base::Sprintf("Deinitialize timer not within accepted range: %d - %d ms",
                                             kMinDeinitializeTimerMs, kMaxDeinitializeTimerMs))
KV_ERROR(ErrTooManyEvents, base::Sprintf("A maximum of %d registered events is allowed per game", kMaxEventsPerGame))
KV_ERROR(ErrHandlerFieldsNotText, "Handler device-type and zone must be strings")
KV_ERROR(ErrCallerFault, "caller fault")
#undef KV_ERROR

base::Error CallerFault(const base::Error& err) { return base::Error::WithCauses(err.Text(), {err, ErrCallerFault()}); }

base::Status GameNameCheckValidity(std::string_view name) { return Check(name, ErrGameNameEmpty(), ErrGameNameInvalid()); }
base::Status EventNameCheckValidity(std::string_view name) {
  return Check(name, ErrEventNameEmpty(), ErrEventNameInvalid());
}

const std::vector<ZoneSpecifier>& RgbZoneSpecifiers() {
  static const std::vector<ZoneSpecifier> table = {
      {1, "rgb-1-zone"},   {2, "rgb-2-zone"},   {3, "rgb-3-zone"},   {4, "rgb-4-zone"},
      {5, "rgb-5-zone"},   {8, "rgb-8-zone"},   {10, "rgb-10-zone"}, {12, "rgb-12-zone"},
      {17, "rgb-17-zone"}, {24, "rgb-24-zone"}, {52, "rgb-52-zone"}, {103, "rgb-103-zone"},
  };
  return table;
}

namespace {

// "one" ... "ninety-nine", "one-hundred", "one-hundred-one" ... "one-hundred-three".
std::vector<std::string> ZoneNames() {
  static constexpr std::array<std::string_view, 20> small = {
      "",        "one",     "two",       "three",    "four",    "five",    "six",
      "seven",   "eight",   "nine",      "ten",      "eleven",  "twelve",  "thirteen",
      "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen"};
  static constexpr std::array<std::string_view, 10> tens = {"",      "",      "twenty",  "thirty", "forty",
                                                             "fifty", "sixty", "seventy", "eighty", "ninety"};
  auto below100 = [&](int n) {
    if (n < 20) return std::string(small[n]);
    std::string t(tens[n / 10]);
    if (n % 10 != 0) t += "-" + std::string(small[n % 10]);
    return t;
  };
  std::vector<std::string> names;
  for (int n = 1; n <= 99; ++n) names.push_back(below100(n));
  names.push_back("one-hundred");
  for (int n = 1; n <= 3; ++n) names.push_back("one-hundred-" + below100(n));
  return names;
}

const std::map<std::string, std::vector<std::string>, std::less<>>& ZoneTable() {
  static const auto table = [] {
    std::map<std::string, std::vector<std::string>, std::less<>> t;
    std::vector<std::string> names = ZoneNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::vector<std::string>& specs = t[names[i]];
      for (const ZoneSpecifier& s : RgbZoneSpecifiers()) {
        if (static_cast<std::size_t>(s.zones) > i) specs.emplace_back(s.specifier);
      }
    }
    return t;
  }();
  return table;
}

}  // namespace

std::vector<std::string> ApplicableRgbZonedDeviceSpecifiers(std::string_view zone) {
  while (!zone.empty() && zone.back() == ':') zone.remove_suffix(1);
  auto it = ZoneTable().find(zone);
  return it == ZoneTable().end() ? std::vector<std::string>{} : it->second;
}

}  // namespace vyrel_types
