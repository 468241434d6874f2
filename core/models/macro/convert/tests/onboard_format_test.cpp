#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/device/support/functions.h"
#include "core/models/macro/convert/onboard.h"

namespace core::models::macro::convert {
namespace onboard_format_test {

using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

DeviceEvent E(std::uint8_t type, std::uint8_t page, std::uint16_t code, std::uint32_t data, std::uint32_t ts = 0) {
  DeviceEvent e;
  e.Function = type;
  e.Page = page;
  e.Code = code;
  e.Data = data;
  e.Timestamp = ts;
  return e;
}

parsedMacroBinding Macro(std::vector<DeviceEvent> events, std::uint8_t playback = 0) {
  parsedMacroBinding m;
  m.Id = "m";
  m.Type = "macro";
  m.Trigger = {4, 7, 2, 1};
  m.PlaybackOptions = {playback, 1, 15};
  m.Events = std::move(events);
  return m;
}

const parsedSettingsMapping kMapping{4, 9, {4, 0, 0, 0}};
constexpr std::uint8_t kCode = 0x20;

// The record's bytes when it was written; empty when it was not.
struct Written {
  Bytes area;
  translatedMacro result;
};
Written Write(const parsedMacroBinding& m, std::size_t areaSize = 64, std::size_t position = 0) {
  Written w{Bytes(areaSize, 0), {}};
  auto r = deradorTranslateMacroToOnboard(m, w.area, position, kMapping, kCode);
  EXPECT_TRUE(r) << r.error().Text();
  if (r) w.result = *r;
  return w;
}
Bytes Entries(const Written& w, std::size_t position = 0) {
  const std::size_t n = w.area[position + 2] | w.area[position + 3] << 8;
  return Bytes(w.area.begin() + position + 8, w.area.begin() + position + 8 + 4 * n);
}
Bytes Record(std::initializer_list<std::uint8_t> header, std::initializer_list<std::uint8_t> entries, std::size_t size) {
  Bytes area(header);
  area.insert(area.end(), entries);
  area.resize(size, 0);
  return area;
}

const core::device::support::BindingTrigger kTrigger{4, 7, 2};

TEST(OnboardRecords, EventsBecomeEntries) {
  struct Case {
    const char* name;
    std::vector<DeviceEvent> events;
    Bytes entries;
  };
  const std::vector<Case> cases = {
      {"a delay over 65535 is split", {E(4, 0, 0, 70000)}, {4, 0, 0xFF, 0xFF, 4, 0, 0x71, 0x11}},
      {"page 7 is written as 1", {E(2, 7, 4, 1)}, {2, 4, 1, 1}},
      {"consumer keys keep page 12", {E(2, 12, 0x1E9, 0)}, {2, 0xE9, 12, 0}},
      {"mouse buttons are bit masks", {E(0, 0, 1, 1), E(0, 0, 8, 0)}, {0, 1, 0, 1, 0, 0x80, 0, 0}},
      {"wheel and pan", {E(1, 0, 0, 1), E(1, 0, 0, 0xFFFFFFFF), E(12, 0, 0, 1), E(12, 0, 0, 0xFFFFFFFF)},
       {1, 0, 0, 1, 1, 0, 0, 0xFF, 0x0C, 0, 0, 1, 0x0C, 0, 0, 0xFF}},
      {"wheel 0 gives no entry among others", {E(1, 0, 0, 0), E(2, 1, 5, 1)}, {2, 5, 1, 1}},
      {"single transparent events", {E(7, 0, 0x04, 0), E(8, 12, 0xE9, 0)}, {0, 4, 0, 1, 2, 0xE9, 12, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Written w = Write(Macro(c.events, 2));
    EXPECT_EQ(Entries(w), c.entries);
    EXPECT_EQ(Bytes(w.area.begin(), w.area.begin() + 8),
              (Bytes{0x77, 3, static_cast<std::uint8_t>(c.entries.size() / 4), 0, 1, 1, 15, 0}));
    EXPECT_EQ(w.result.position, 8 + c.entries.size());
    EXPECT_EQ(w.result.mapping, (parsedSettingsMapping{4, kCode, {0, 0, 0, 0}}));
  }
}

TEST(OnboardRecords, RefusedEvents) {
  struct Case {
    parsedMacroBinding macro;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Macro({E(0, 0, 9, 1)}), "unsupported mouse button press 9 direction 1"},
      {Macro({E(0, 0, 1, 2)}), "unsupported mouse button press 1 direction 2"},
      {Macro({E(1, 0, 0, 2)}), "unsupported mouse scroll action 2"},
      {Macro({E(2, 7, 0, 1)}), "unsupported keypress 0 page 7 direction 1"},
      {Macro({E(2, 2, 4, 1)}), "unsupported keypress 4 page 2 direction 1"},
      {Macro({E(2, 7, 4, 0xFFFFFFFF)}), "unsupported keypress 4 page 7 direction 4294967295"},
      {Macro({E(12, 0, 0, 0xFFFFFFFE)}), "unsupported ac pan direction 4294967294"},
      {Macro({E(3, 0, 0, 0)}), "onboard mapping does not support event type 3"},
      {Macro({E(2, 7, 4, 1)}, 5), "unknown playback type: 5"},
  };
  for (const auto& c : cases) {
    Bytes area(64, 0);
    auto r = deradorTranslateMacroToOnboard(c.macro, area, 0, kMapping, kCode);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().Text(), c.error);
    EXPECT_EQ(area, Bytes(64, 0)) << "nothing written";
  }
}

TEST(OnboardRecords, NoEntriesGiveAnAllZeroMapping) {
  Written w = Write(Macro({E(1, 0, 0, 0), E(12, 0, 0, 0)}), 64, 12);
  EXPECT_EQ(w.result.position, 12u);
  EXPECT_EQ(w.result.mapping, parsedSettingsMapping{});
  EXPECT_EQ(w.area, Bytes(64, 0));
}

TEST(OnboardRecords, ARecordMayNotReachTheAreasEnd) {
  const auto three = Macro({E(2, 7, 4, 1), E(4, 0, 0, 10), E(2, 7, 4, 0)});
  const auto two = Macro({E(2, 7, 4, 1), E(2, 7, 4, 0)});
  Written refused = Write(three, 20);
  EXPECT_EQ(refused.result.position, 0u);
  EXPECT_EQ(refused.result.mapping, kMapping) << "the mapping stays as it was";
  EXPECT_EQ(refused.area, Bytes(20, 0));

  Written fits = Write(two, 20);
  EXPECT_EQ(fits.result.position, 16u) << "the next record starts here";
  EXPECT_EQ(Write(three, 21).result.position, 20u);

  // A second record at byte 24 is referred to by its position divided by 4.
  Written second = Write(two, 64, 24);
  EXPECT_EQ(second.result.mapping.KeyCodes, (std::array<std::uint8_t, 4>{0, 0, 6, 0}));
  EXPECT_EQ(second.area[24], 0x77);
}

TEST(OnboardRecords, ReadBack) {
  struct Case {
    const char* name;
    std::vector<DeviceEvent> events;
    std::vector<DeviceEvent> want;
  };
  const std::vector<Case> cases = {
      {"split delays merge again", {E(2, 7, 4, 1), E(4, 0, 0, 70000), E(2, 7, 4, 0)},
       {E(2, 1, 4, 1), E(4, 0, 0, 70000), E(2, 1, 4, 0)}},
      {"buttons, wheel and pan", {E(0, 0, 3, 1), E(1, 0, 0, 0xFFFFFFFF), E(12, 0, 0, 1), E(0, 0, 3, 0)},
       {E(0, 0, 3, 1), E(1, 0, 0, 0xFFFFFFFF), E(12, 0, 0, 1), E(0, 0, 3, 0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Written w = Write(Macro(c.events, 1));
    auto [record, st] = deradorTranslateOnboardToMacro(w.area, 0, kTrigger);
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_EQ(record.events, c.want);
    EXPECT_EQ(record.binding.Type, "") << "an ordinary macro";
    EXPECT_EQ(*base::JsonMarshal(record.binding.Trigger), R"({"hidCode":4,"page":7,"type":2,"direction":1})");
    EXPECT_EQ(*base::JsonMarshal(record.binding.PlaybackOptions), R"({"type":1,"num_repeat":1,"repeat_delay":15})");
  }
}

TEST(OnboardRecords, TransparentActionsAreRecognised) {
  struct Case {
    const char* name;
    std::vector<DeviceEvent> events;
    std::uint8_t playback;
    std::optional<domains::TransparentMacroData> want;
  };
  const std::vector<Case> cases = {
      {"key press on page 1", {E(2, 7, 4, 1)}, 0, domains::TransparentMacroData{4, 1, 8}},
      {"key press on page 12", {E(2, 12, 0xE9, 1)}, 0, domains::TransparentMacroData{0xE9, 12, 8}},
      {"key press, delay, release", {E(2, 1, 5, 1), E(4, 0, 0, 1), E(2, 1, 5, 0)}, 2, domains::TransparentMacroData{5, 1, 8}},
      {"the same played once is a macro", {E(2, 1, 5, 1), E(4, 0, 0, 1), E(2, 1, 5, 0)}, 0, std::nullopt},
      {"the same with a longer delay is a macro", {E(2, 1, 5, 1), E(4, 0, 0, 2), E(2, 1, 5, 0)}, 2, std::nullopt},
      {"key release alone is a macro", {E(2, 1, 5, 0)}, 0, std::nullopt},
      {"button press", {E(0, 0, 2, 1)}, 0, domains::TransparentMacroData{2, 1, 7}},
      {"button press, delay, release", {E(0, 0, 2, 1), E(4, 0, 0, 1), E(0, 0, 2, 0)}, 3, domains::TransparentMacroData{2, 1, 7}},
      {"button press, delay, other release", {E(0, 0, 2, 1), E(4, 0, 0, 1), E(0, 0, 3, 0)}, 3, std::nullopt},
      {"wheel up", {E(1, 0, 0, 1)}, 0, domains::TransparentMacroData{49, 1, 1}},
      {"wheel down", {E(1, 0, 0, 0xFFFFFFFF)}, 0, domains::TransparentMacroData{50, 1, 1}},
      {"pan right", {E(12, 0, 0, 1)}, 0, domains::TransparentMacroData{51, 1, 12}},
      {"pan left", {E(12, 0, 0, 0xFFFFFFFF)}, 0, domains::TransparentMacroData{52, 1, 12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Written w = Write(Macro(c.events, c.playback));
    auto [record, st] = deradorTranslateOnboardToMacro(w.area, 0, kTrigger);
    ASSERT_TRUE(st) << st.error().Text();
    if (!c.want) {
      EXPECT_EQ(record.binding.Type, "");
      continue;
    }
    EXPECT_EQ(record.binding.Type, "transparent_macro");
    EXPECT_EQ(*base::JsonMarshal(record.binding.TransparentMacro), *base::JsonMarshal(*c.want));
  }
  // A page-7 key read straight from the device (never written by this side) stays a macro.
  auto [page7, st] = deradorTranslateOnboardToMacro(Record({0x77, 1, 1, 0, 1, 0, 0, 0}, {2, 4, 7, 1}, 16), 0, kTrigger);
  ASSERT_TRUE(st);
  EXPECT_EQ(page7.binding.Type, "");
  EXPECT_EQ(page7.events, (std::vector<DeviceEvent>{E(2, 7, 4, 1)}));
}

TEST(OnboardRecords, HeaderChecks) {
  struct Case {
    const char* name;
    Bytes area;
    std::size_t offset;
    std::string error;  // empty: passes
  };
  const Bytes threeKeys = {2, 4, 1, 1, 4, 0, 5, 0, 2, 4, 1, 0};
  const auto area = [&](std::uint8_t magic, std::uint8_t playback, std::size_t size) {
    Bytes a = {magic, playback, 3, 0, 1, 2, 15, 0};
    a.insert(a.end(), threeKeys.begin(), threeKeys.end());
    a.resize(size, 0);
    return a;
  };
  const std::vector<Case> cases = {
      {"length 3 in 20 bytes", area(0x77, 1, 20), 0,
       "metadata failed sanity checks: {magic:119 playbackType:1 length:3 direction:1 numRepeats:2 repeatDelay:15}"},
      {"length 3 in 21 bytes", area(0x77, 1, 21), 0, ""},
      {"playback type 6", area(0x77, 6, 32), 0,
       "metadata failed sanity checks: {magic:119 playbackType:6 length:3 direction:1 numRepeats:2 repeatDelay:15}"},
      {"playback type 0", area(0x77, 0, 32), 0,
       "metadata failed sanity checks: {magic:119 playbackType:0 length:3 direction:1 numRepeats:2 repeatDelay:15}"},
      {"bad magic", area(0x78, 1, 32), 0,
       "metadata failed sanity checks: {magic:120 playbackType:1 length:3 direction:1 numRepeats:2 repeatDelay:15}"},
      {"a header past the end", area(0x77, 1, 32), 28,
       "metadata failed sanity checks: header at offset 28 lies outside the macro data area of 32 bytes"},
      {"an offset beyond the area", area(0x77, 1, 32), 1024,
       "metadata failed sanity checks: header at offset 1024 lies outside the macro data area of 32 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [record, st] = deradorTranslateOnboardToMacro(c.area, c.offset, kTrigger);
    if (c.error.empty()) {
      ASSERT_TRUE(st) << st.error().Text();
      EXPECT_EQ(record.events.size(), 3u);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Text(), c.error);
    }
  }
}

TEST(OnboardRecords, BadEntries) {
  struct Case {
    Bytes entries;
    std::string error;
    std::size_t decoded;
  };
  const std::vector<Case> cases = {
      {{2, 4, 1, 1, 0, 3, 0, 1}, "invalid mouse code 3", 1},
      {{0, 0, 0, 1}, "invalid mouse code 0", 0},
      {{1, 0, 0, 2}, "invalid mouse wheel 2", 0},
      {{0x0C, 0, 0, 0}, "invalid ac pan 0", 0},
      // An unknown kind is skipped, and the record fails once it is read.
      {{9, 0, 0, 0, 2, 4, 1, 1, 8, 0, 0, 0}, "unknown macro event type 9", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Bytes area = {0x77, 1, static_cast<std::uint8_t>(c.entries.size() / 4), 0, 1, 0, 0, 0};
    area.insert(area.end(), c.entries.begin(), c.entries.end());
    area.resize(64, 0);
    auto [record, st] = deradorTranslateOnboardToMacro(area, 0, kTrigger);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.error);
    EXPECT_EQ(record.events.size(), c.decoded);
  }
}

TEST(OnboardRecords, EventsMatchIgnoringTimestamps) {
  const std::vector<DeviceEvent> a = {E(0, 0, 1, 1, 5), E(1, 0, 0, 1), E(2, 1, 4, 1), E(4, 0, 0, 30), E(12, 0, 0, 1)};
  std::vector<DeviceEvent> b = a;
  for (auto& e : b) e.Timestamp += 100;
  b[1].Code = 9;  // a wheel's code plays no part
  EXPECT_TRUE(eventsMatch(a, b));
  struct Case {
    std::size_t at;
    DeviceEvent other;
  };
  for (const Case& c : std::vector<Case>{{0, E(0, 0, 2, 1)}, {1, E(1, 0, 0, 0xFFFFFFFF)}, {2, E(2, 12, 4, 1)},
                                         {3, E(4, 0, 0, 31)}, {4, E(1, 0, 0, 1)}}) {
    std::vector<DeviceEvent> changed = a;
    changed[c.at] = c.other;
    EXPECT_FALSE(eventsMatch(a, changed)) << "position " << c.at;
  }
  EXPECT_FALSE(eventsMatch(a, {a.begin(), a.end() - 1}));
  EXPECT_FALSE(eventsMatch({E(7, 0, 1, 1)}, {E(7, 0, 1, 1)})) << "other types never match";
}

TEST(OnboardMappings, DecodeAndEncode) {
  auto m = ParseMapping(json{{"hid_code", 260.0}, {"function", 81}, {"key_codes", {4.0, 0, 2, 1}}, {"other", "x"}});
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ(*m, (parsedSettingsMapping{260, 81, {4, 0, 2, 1}}));
  EXPECT_EQ(MappingJson(*m).dump(), R"({"function":81,"hid_code":260,"key_codes":[4,0,2,1]})");
  EXPECT_EQ(*ParseMapping(json::object()), parsedSettingsMapping{});
  for (const json& bad : {json{{"hid_code", "4"}}, json{{"function", 256}}, json{{"key_codes", {1, 2, 3, 4, 5}}},
                          json{{"key_codes", {-1}}}, json(3)}) {
    EXPECT_FALSE(ParseMapping(bad)) << bad.dump();
  }
}

TEST(MacroByte, TruncatedThenLow8Bits) {
  struct Case {
    json in;
    int want;  // -1: refused
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {1.9, 1},  {256, 0}, {-1, 255}, {3.9, 3}, {-1.5, 255}, {-256, 0}, {-0.5, 0}, {4294967297ull, 1},
      {9.2e18, 0}, {1e300, -1}, {-1e19, -1}, {json(std::nan("")), -1}, {json(inf), -1}, {json(-inf), -1},
      {"7", -1}, {json(), -1}, {true, -1}, {json::array({1}), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.dump());
    auto got = macroByte(c.in);
    if (c.want < 0) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), "could not convert macroData element to a number");
    } else {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(OnboardConversion, MappingAndTriggerCountsMustAgree) {
  const std::vector<core::device::support::BindingTrigger> two = {kTrigger, kTrigger};
  const json three = json::array({json::object(), json::object(), json::object()});
  auto [memory, st] = DeradorConvertToOnboardMacros(1, "NONE", three, two, 32, kCode);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "DeradorConvertToOnboardMacros: mismatch between mappings and triggers lengths (3 : 2)");
  auto [bindings, back] = DeradorConvertToBindings(1, "NONE", three, two, Bytes(32), kCode);
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().Text(), "DeradorConvertToBindings: mismatch between mappings and triggers lengths (3 : 2)");
}

}  // namespace onboard_format_test
}  // namespace core::models::macro::convert
