// The clip effects schema migration. Version 0 kept a text effect's position in pixels of the
// clip's recorded resolution; version 1 (current) keeps it as fractions of the recorded width
// and height. The version belongs to the clip's whole effect list. Pure; runs on the library
// refresh's task.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/reelmark_domains/reelmark_domains.h"
#include "lib/base/error.h"

namespace core::models::reelmark::reelmark_effects_migrations {

namespace rd = core::reelmark_domains;

inline constexpr int64_t kCurrentEffectsSchemaVersion = 1;

struct MigrationResult {
  std::optional<std::vector<rd::Effect>> effects;
  int64_t version = 0;
};

class ClipEffectsMigrator {
 public:
  // Steps the clip's effects up to the current version. On failure: no effects, version -1 and
  // the error. A text effect of a clip whose recorded width or height is not positive fails the
  // step from version 0 (pixels cannot become fractions), and so does a stored negative
  // version; the clip's effects then stay as stored.
  std::pair<MigrationResult, base::Status> UpdateClipSchema(const rd::ReelmarkClip& clip) const;
  // One step from `version`.
  std::pair<MigrationResult, base::Status> migrateEffectsSchema(const std::optional<std::vector<rd::Effect>>& effects,
                                                                int64_t version, const rd::ReelmarkClip& clip) const;
};

// Text effects' positions from pixels to fractions; a position outside the frame becomes (0, 0).
base::Result<std::optional<std::vector<rd::Effect>>> effectsMigration0To1(
    const std::optional<std::vector<rd::Effect>>& effects, int64_t width, int64_t height);

}  // namespace core::models::reelmark::reelmark_effects_migrations
