// The effect-edit diff: what changed about one effect between the effect lists before and
// after an edit, as the properties of the "Clip Edited" analytics event. Only the first change
// found is reported, in this order: existence, caption text, position, time-line trim.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/reelmark_domains/reelmark_domains.h"

namespace core::models::reelmark::reelmark_utils {

namespace rd = core::reelmark_domains;

// Always "clip_id", "effect_id" and "effect_type"; then the change ("effect_event" and its
// values). Pure; data that cannot be read counts as empty (and is logged).
std::map<std::string, nlohmann::json> EffectEdited(const std::string& clipId, const std::string& effectId,
                                                   const std::vector<rd::Effect>& oldEffects,
                                                   const std::vector<rd::Effect>& newEffects);

}  // namespace core::models::reelmark::reelmark_utils
