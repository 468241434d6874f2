// The reactive trigger of a lighting zone, as the configuration document and the renderer's zone
// records carry it.
#pragma once

#include <string>

#include "lib/base/json.h"
#include "shared/glim/types/rendering_service_types/rendering_service_types.h"

namespace glim::derador {

using GlimSyncGraphicUniqueIdentifier = types::rendering_service_types::GlimSyncGraphicUniqueIdentifier;
using GlimSyncZoneUniqueIdentifier = types::rendering_service_types::GlimSyncZoneUniqueIdentifier;

struct TriggerConfig {
  // The triggered graphic paints the pressed zone alone instead of starting as a reactive graphic
  // at the zone's position.
  bool IsLocal = false;
  // The graphic the trigger starts.
  GlimSyncGraphicUniqueIdentifier GraphicId;

  bool operator==(const TriggerConfig&) const = default;
  static base::JsonFields JsonDecl() {
    return {"TriggerConfig",
            {base::JsonField<&TriggerConfig::IsLocal>("isLocal"), base::JsonField<&TriggerConfig::GraphicId>("graphicId")}};
  }
};

}  // namespace glim::derador
