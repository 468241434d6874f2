// The colour and breathing sequences the lighting editors offer (table `color_sequences`, by its
// `type` column), by ascending `sequence_id`. Stateless.
#pragma once

#include <vector>

#include "core/domains/glim_sync.h"
#include "lib/base/error.h"

namespace core::models::color_sequence {

using ColorSequence = core::domains::ColorSequence;

// Rows of type "color_sequence".
base::Result<std::vector<ColorSequence>> GetAllColorSequences();
// Rows of type "breathe_sequence".
base::Result<std::vector<ColorSequence>> GetAllBreatheSequences();

}  // namespace core::models::color_sequence
