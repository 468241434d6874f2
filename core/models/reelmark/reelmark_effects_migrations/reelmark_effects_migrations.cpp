// The clip effects schema migration.
#include "core/models/reelmark/reelmark_effects_migrations/reelmark_effects_migrations.h"

#include <nlohmann/json.hpp>

#include "core/reelmark_ffmpeg/filters/filters.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"

namespace core::models::reelmark::reelmark_effects_migrations {

namespace filters = core::reelmark_ffmpeg::filters;

// Turns the text positions from pixels of the recorded clip into fractions of its width and
// height, and copies other effects as they are. One text effect that fails fails the whole list,
// so a half-converted list is never returned.
base::Result<std::optional<std::vector<rd::Effect>>> effectsMigration0To1(
    const std::optional<std::vector<rd::Effect>>& effects, int64_t width, int64_t height) {
  // A missing list becomes an empty one and still counts as migrated, even for a clip without a
  // recorded size.
  if (!effects) return std::optional<std::vector<rd::Effect>>(std::vector<rd::Effect>{});
  const double W = static_cast<double>(width);
  const double H = static_cast<double>(height);
  std::vector<rd::Effect> out;
  out.reserve(effects->size());
  int number = 0;
  for (const auto& e : *effects) {
    ++number;
    // This comes before the size check, so a clip with no text effects migrates even when its size
    // is unknown.
    if (e.Type != "text") {
      out.push_back(e);
      continue;
    }
    // Without a recorded size there is nothing to divide by; the clip keeps its stored effects.
    if (width <= 0 || height <= 0) {
      return base::Fail(base::Sprintf("cannot convert text positions without the recorded size %dx%d", width, height));
    }
    filters::TextFilter t;
    if (auto st = base::JsonFromValue(e.Data, t); !st) {
      base::LogError("Error decoding effect data mapstructure: %v", st.error());
      return base::Fail(st.error());
    }
    base::LogDebug("Effect %d data -> %v", number, base::JsonMarshal(t).value_or(""));
    const double x = t.Position.X, y = t.Position.Y;
    // The edges count as inside: on a 1920 wide clip x = 1920 is valid and becomes 1.
    if (x < 0 || x > W || y < 0 || y > H) {
      base::LogError(
          "This text effect has invalid schema v0 coordinates (%f, %f). Resetting coordinates for schema v1 to (0,0)...",
          x, y);
      // Both coordinates are reset even if only one is out of range: (2000, 100) on a 1920x1080
      // clip becomes (0,0). The rest of the text effect is kept and the migration goes on.
      t.Position = {0, 0};
    } else {
      base::LogDebug(
          "This text effect has valid schema v0 coordinates (%f, %f). Converting coordinates to (%f, %f) for schema v1 ...",
          x, y, x / W, y / H);
      // On a 1920x1080 clip (960, 270) becomes (0.5, 0.25).
      t.Position = {x / W, y / H};
    }
    auto data = base::JsonToValue(t);
    if (!data) return base::Fail(data.error());
    // Starts from a copy so that the effect's other members carry over; only Data is replaced.
    rd::Effect migrated = e;
    migrated.Data = std::move(*data);
    out.push_back(std::move(migrated));
  }
  return std::optional<std::vector<rd::Effect>>(std::move(out));
}

// Performs a single version step and returns the new effects with the version reached.
// UpdateClipSchema calls it only with version 0, since it turns negative versions away and its
// loop ends at 1.
std::pair<MigrationResult, base::Status> ClipEffectsMigrator::migrateEffectsSchema(
    const std::optional<std::vector<rd::Effect>>& effects, int64_t version, const rd::ReelmarkClip& clip) const {
  if (version == 0) {
    auto migrated = effectsMigration0To1(effects, clip.ResolutionWidth, clip.ResolutionHeight);
    if (!migrated) return {MigrationResult{std::nullopt, 0}, base::Fail(migrated.error())};
    return {MigrationResult{std::move(*migrated), 1}, {}};
  }
  if (version == 1) {
    base::LogDebug("This clip is at latest effects schema version");
  } else {
    base::LogError("Invalid effects schema version number!");
  }
  return {MigrationResult{std::nullopt, 0}, {}};
}

// Works on a copy and leaves the clip unchanged, so the caller has to store the result. A failure
// returns no effects and version -1 beside the error.
std::pair<MigrationResult, base::Status> ClipEffectsMigrator::UpdateClipSchema(const rd::ReelmarkClip& clip) const {
  base::LogDebug("Migrating clip effect data from version %d to %d", clip.EffectsSchemaVersion,
                 kCurrentEffectsSchemaVersion);
  // A stored negative version is not one this program wrote: the clip keeps what it has rather
  // than having its effects replaced by an empty list.
  if (clip.EffectsSchemaVersion < 0) {
    base::LogError("Invalid effects schema version number!");
    base::LogError("Clip effects migration failed");
    return {MigrationResult{std::nullopt, -1},
            base::Fail(base::Sprintf("invalid effects schema version %d", clip.EffectsSchemaVersion))};
  }
  MigrationResult current{clip.Effects, clip.EffectsSchemaVersion};
  // A clip at version 0 takes one step, gets version 1 and leaves the loop. A clip already at 1 or
  // above skips it and gets its own effects and version back. Each step must raise the version, or
  // the loop would not end.
  while (current.version <= 0) {
    auto [next, st] = migrateEffectsSchema(current.effects, current.version, clip);
    if (!st) {
      base::LogError("Clip effects migration failed");
      return {MigrationResult{std::nullopt, -1}, st};
    }
    current = std::move(next);
  }
  return {std::move(current), {}};
}

}  // namespace core::models::reelmark::reelmark_effects_migrations
