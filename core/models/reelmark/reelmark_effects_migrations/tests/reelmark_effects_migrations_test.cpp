/*
 * Builds small clips in memory, runs them through ClipEffectsMigrator and checks the effects,
 * version and status that come back. Clip and TextAt make the input, so a test states just the
 * version, the effects and, where it matters, the recorded size. One test follows positions
 * through the step from version 0; the other covers the version numbers and the failing inputs.
 * The tests share no state.
 */
#include "core/models/reelmark/reelmark_effects_migrations/reelmark_effects_migrations.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace reelmark_effects_migrations_test {

namespace rm = core::models::reelmark::reelmark_effects_migrations;
namespace rd = core::reelmark_domains;
using nlohmann::json;

rd::ReelmarkClip Clip(int64_t version, std::optional<std::vector<rd::Effect>> effects, int64_t w = 1920, int64_t h = 1080) {
  rd::ReelmarkClip c;
  c.EffectsSchemaVersion = version;
  c.Effects = std::move(effects);
  c.ResolutionWidth = w;
  c.ResolutionHeight = h;
  // Dividing by this size would turn x = 960 into 1.5 rather than the expected 0.5.
  c.FileResolutionWidth = 640;  // the recorded size counts, not the file's
  c.FileResolutionHeight = 360;
  return c;
}

rd::Effect TextAt(std::string id, double x, double y) {
  return {std::move(id), 0, 1, "text", json{{"text", "hi"}, {"position", {{"x", x}, {"y", y}}}, {"extra", 1}}};
}

TEST(ReelmarkEffectsMigration, PixelsBecomeFractionsAndOutOfFrameResets) {
  const rd::Effect overlay{"o", 0, 1, "overlay", json{{"position", {{"x", 900}, {"y", 900}}}}};
  auto clip = Clip(0, std::vector<rd::Effect>{TextAt("a", 960, 270), TextAt("b", 1920, 1080), TextAt("c", -1, 10),
                                              TextAt("d", 10, 1081), overlay});
  auto [result, st] = rm::ClipEffectsMigrator{}.UpdateClipSchema(clip);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(result.version, 1);
  ASSERT_TRUE(result.effects);
  ASSERT_EQ(result.effects->size(), 5u);
  // 960 / 1920 = 0.5 and 270 / 1080 = 0.25. A position on the far edge, 1920 by 1080, still counts
  // as inside and gives 1. The last two are outside on one axis alone, x = -1 and y = 1081, and
  // both their coordinates become 0.
  const std::pair<double, double> expected[] = {{0.5, 0.25}, {1, 1}, {0, 0}, {0, 0}};
  // Index 4 is the overlay, checked on its own after the loop.
  for (size_t i = 0; i < 4; ++i) {
    const json& d = (*result.effects)[i].Data;
    EXPECT_EQ(d["position"]["x"].get<double>(), expected[i].first) << i;
    EXPECT_EQ(d["position"]["y"].get<double>(), expected[i].second) << i;
    EXPECT_EQ(d["text"], "hi");
    EXPECT_FALSE(d.contains("extra"));  // written back as the text record
    EXPECT_TRUE(d["border"].is_null());
    EXPECT_EQ((*result.effects)[i].Id, std::string(1, static_cast<char>('a' + i)));
  }
  // An effect of another type passes through untouched, its pixel position of 900 included.
  EXPECT_EQ((*result.effects)[4], overlay);
}

TEST(ReelmarkEffectsMigration, VersionsAndFailures) {
  rm::ClipEffectsMigrator m;
  // No effects at version 0: an empty list at version 1.
  auto [empty, emptySt] = m.UpdateClipSchema(Clip(0, std::nullopt));
  ASSERT_TRUE(emptySt);
  EXPECT_EQ(empty.version, 1);
  EXPECT_EQ(empty.effects, std::vector<rd::Effect>{});

  // Already current: nothing to do, the list is returned as it is.
  auto current = std::vector<rd::Effect>{TextAt("a", 0.5, 0.5)};
  auto [latest, latestSt] = m.UpdateClipSchema(Clip(1, current));
  ASSERT_TRUE(latestSt);
  EXPECT_EQ(latest.version, 1);
  EXPECT_EQ(latest.effects, current);

  // One step at the latest or an unknown version yields nothing at version 0.
  auto [step, stepSt] = m.migrateEffectsSchema(current, 1, Clip(1, current));
  ASSERT_TRUE(stepSt);
  EXPECT_EQ(step.version, 0);
  EXPECT_FALSE(step.effects);

  const struct {
    const char* name;
    rd::ReelmarkClip clip;
  } failing[] = {
      {"text data of the wrong kind", Clip(0, std::vector<rd::Effect>{{"a", 0, 1, "text", json{{"position", "top"}}}})},
      {"no recorded size", Clip(0, std::vector<rd::Effect>{TextAt("a", 1, 1)}, 0, 0)},
      {"a negative version", Clip(-2, current)},
  };
  // A failure must leave nothing of a half-done step behind: version -1 and no effects, whichever
  // check refused the clip.
  for (const auto& f : failing) {
    auto [r, st] = m.UpdateClipSchema(f.clip);
    EXPECT_FALSE(st) << f.name;
    EXPECT_EQ(r.version, -1) << f.name;
    EXPECT_FALSE(r.effects) << f.name;
  }
  // Without text effects a missing size does not matter.
  auto [noText, noTextSt] = m.UpdateClipSchema(Clip(0, std::vector<rd::Effect>{{"n", 0, 1, "null", nullptr}}, 0, 0));
  EXPECT_TRUE(noTextSt);
  EXPECT_EQ(noText.version, 1);
}

}  // namespace reelmark_effects_migrations_test
