#include "shared/glim/derador/color.h"

#include "lib/base/format.h"
#include "lib/base/log.h"

namespace glim::derador {

std::string Mask::String() const {
  return base::Sprintf("*Mask { Opacity: %d, Brightness: %d }", Opacity, Brightness);
}

base::JsonFields Mask::JsonDecl() {
  return {"Mask", {base::JsonField<&Mask::Opacity>("opacity"), base::JsonField<&Mask::Brightness>("brightness")}};
}

namespace detail {

void LogInterpolateEmpty() { base::LogDebug("GraphicVectors passed to InterpolateGraphicVector_Linear must be non-nil"); }
void LogScaleEmpty() { base::LogDebug("Source and result GraphicVectors passed to ScaleBrightness must be non-nil"); }
void LogMergeNoMask() { base::LogDebug("Mask passed to MergeColors must be non-nil"); }

}  // namespace detail
}  // namespace glim::derador
