// A universal trigger: an input anywhere on the system that fires a target (kind 0: a stored
// command), optionally tied to a configuration so that it lives and dies with it. The core
// stores them and posts them to the hub, which deploys them to the input library.
#pragma once

#include <cstdint>
#include <string>

#include "lib/base/json.h"

namespace keyloom {

struct UniversalTrigger {
  int64_t Id = 0;                  // JSON "Id": row id
  uint32_t Kind = 0;               // JSON "type"; 0 fires a stored command
  std::string TargetRef;           // JSON "target_reference": the command's text id for kind 0
  int64_t ResolvedTargetRef = -1;  // JSON "resolved_target_ref"; the command's local id once resolved
  uint32_t TiedTo = 0;             // JSON "tied_to"; 1 = tied to a configuration
  std::string TieRef;              // JSON "tie_reference"; the configuration id
  std::string TriggerData;         // JSON "trigger_data": the input combination as JSON text
  std::string Params;              // JSON "params"
  static base::JsonFields JsonDecl();
};

}  // namespace keyloom
