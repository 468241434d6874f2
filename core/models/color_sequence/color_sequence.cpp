#include "core/models/color_sequence/color_sequence.h"

#include "core/db/glim_sync.h"

namespace core::models::color_sequence {

base::Result<std::vector<ColorSequence>> GetAllColorSequences() {
  return core::db::GetColorSequencesOfType("color_sequence");
}

base::Result<std::vector<ColorSequence>> GetAllBreatheSequences() {
  return core::db::GetColorSequencesOfType("breathe_sequence");
}

}  // namespace core::models::color_sequence
