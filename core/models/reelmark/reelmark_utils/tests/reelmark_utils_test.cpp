/*
 * A table of before-and-after effect lists checks which single change EffectEdited reports, and
 * with which properties. Small builders make the JSON data of a caption, an overlay and a zoom,
 * and two more build the expected map: the three identifying properties first, then those of the
 * change. One loop runs each row and compares whole maps, so a surplus property fails a row just
 * as a missing one does.
 */
#include "core/models/reelmark/reelmark_utils/reelmark_utils.h"

#include <gtest/gtest.h>

namespace reelmark_utils_test {

namespace ru = core::models::reelmark::reelmark_utils;
namespace rd = core::reelmark_domains;
using nlohmann::json;
using Props = std::map<std::string, json>;

json Text(std::string text, double x, double y) {
  return {{"text", std::move(text)}, {"position", {{"x", x}, {"y", y}}}, {"font", {{"size", 12}}}};
}
// Start and end are set separately, so a row can move one and leave the other: moving the start is
// expected to report a change, moving only the end is not.
json Overlay(double sx, double sy, double ex, double ey) {
  return {{"image", "/g.gif"}, {"position", {{"start", {{"x", sx}, {"y", sy}}}, {"end", {{"x", ex}, {"y", ey}}}}}};
}
// The same x goes into both ends of the pan, so Zoom(0) and Zoom(0.3) differ at start and end
// alike, and the row still expects no change.
json Zoom(double x) {
  return {{"scale", {{"start", 1}, {"end", 2}}}, {"pan", {{"start", {{"x", x}, {"y", 0}}}, {"end", {{"x", x}, {"y", 0}}}}}};
}

// The ids match the "c" and "e" passed in the loop below. Used alone, this is the expectation for
// "no change reported".
Props Base(const std::string& type) { return {{"clip_id", "c"}, {"effect_id", "e"}, {"effect_type", type}}; }
// Works on its own copy of the map; a key already present is overwritten, not kept.
Props With(Props p, std::initializer_list<std::pair<const std::string, json>> more) {
  for (const auto& kv : more) p[kv.first] = kv.second;
  return p;
}

TEST(ReelmarkEffectEdited, FirstChangeOnly) {
  // Runs from 1 to 3, so its duration is 2. The fence rows derive from this: a start of 0.5 gives
  // 3 - 0.5 = 2.5, an end of 5 gives 5 - 1 = 4.
  const rd::Effect text{"e", 1, 3, "text", Text("hi", 0.1, 0.2)};
  // Takes the effect by value, so each row alters a fresh copy and differs from the shared caption
  // only in what its lambda sets.
  auto edit = [&](rd::Effect e, auto f) {
    f(e);
    return e;
  };
  const struct {
    const char* name;
    std::vector<rd::Effect> before, after;
    Props expected;
  } cases[] = {
      {"unchanged", {text}, {text}, Base("text")},
      {"added", {}, {text}, With(Base("text"), {{"effect_event", "effect_added"}})},
      {"held by neither list", {{"x", 0, 1, "text", nullptr}}, {}, With(Base(""), {{"effect_event", "effect_added"}})},
      {"an old entry without a type counts as added", {{"e", 0, 1, "", nullptr}}, {text},
       With(Base("text"), {{"effect_event", "effect_added"}})},
      {"removed", {text}, {}, With(Base("text"), {{"effect_event", "effect_removed"}})},
      {"text and position changed: text only",
       {text},
       {edit(text, [](rd::Effect& e) { e.Data = Text("gg", 0.5, 0.5); })},
       With(Base("text"), {{"effect_event", "text_changed"}, {"effect_old_text", "hi"}, {"effect_new_text", "gg"}})},
      {"text position",
       {text},
       {edit(text, [](rd::Effect& e) { e.Data = Text("hi", 0.1, 0.25); })},
       With(Base("text"), {{"effect_event", "position_changed"},
                           {"effect_old_position", {{"x", 0.1}, {"y", 0.2}}},
                           {"effect_new_position", {{"x", 0.1}, {"y", 0.25}}}})},
      {"overlay start position",
       {{"e", 0, 1, "overlay", Overlay(0, 0, 1, 1)}},
       {{"e", 0, 1, "overlay", Overlay(0.5, 0, 1, 1)}},
       With(Base("overlay"), {{"effect_event", "position_changed"},
                              {"effect_old_position", {{"x", 0}, {"y", 0}}},
                              {"effect_new_position", {{"x", 0.5}, {"y", 0}}}})},
      {"overlay end position only: no change",
       {{"e", 0, 1, "overlay", Overlay(0, 0, 1, 1)}},
       {{"e", 0, 1, "overlay", Overlay(0, 0, 0.2, 1)}},
       Base("overlay")},
      {"a moved zoompan is not compared", {{"e", 0, 1, "zoompan", Zoom(0)}}, {{"e", 0, 1, "zoompan", Zoom(0.3)}},
       Base("zoompan")},
      {"moved on the time line",
       {text},
       {edit(text, [](rd::Effect& e) { e.Start = 2, e.End = 4; })},
       With(Base("text"), {{"effect_event", "effect_timeline_moved"},
                           {"effect_start_old", 1.0},
                           {"effect_end_old", 3.0},
                           {"effect_start_new", 2.0},
                           {"effect_end_new", 4.0}})},
      {"start fence",
       {text},
       {edit(text, [](rd::Effect& e) { e.Start = 0.5; })},
       With(Base("text"), {{"effect_event", "start_fence_moved"},
                           {"effect_start_old", 1.0},
                           {"effect_start_new", 0.5},
                           {"effect_old_duration", 2.0},
                           {"effect_new_duration", 2.5}})},
      {"end fence",
       {text},
       {edit(text, [](rd::Effect& e) { e.End = 5; })},
       With(Base("text"), {{"effect_event", "end_fence_moved"},
                           {"effect_start_old", 1.0},
                           {"effect_start_new", 1.0},
                           {"effect_old_duration", 2.0},
                           {"effect_new_duration", 4.0}})},
      {"unreadable text data reads as empty",
       {{"e", 0, 1, "text", json{{"text", 5}}}},
       {{"e", 0, 1, "text", json{{"text", ""}}}},
       Base("text")},
  };
  for (const auto& c : cases) {
    // JSON numbers compare by value across integer and floating types, so an expected 0 matches a
    // stored 0.0. A mismatch names its row and the remaining rows still run.
    EXPECT_EQ(ru::EffectEdited("c", "e", c.before, c.after), c.expected) << c.name;
  }
}

}  // namespace reelmark_utils_test
