// Universal triggers as the input library takes them: each trigger of the core's list becomes a
// 24-byte chunk of a command buffer (command 0 add or 1 remove, payload length 16, then the
// library's trigger description), a whole list is one buffer sent through the bridge, and
// clearing is the 8-byte chunk of command 2. All fields are little-endian.
//
// Stateless: every call builds its own buffer, from any task; the library orders the commands.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lib/base/error.h"
#include "shared/types/keyloom/universal_trigger.h"
#include "tova/keyloom/keyloom.h"

namespace tova::keyloom {

// One trigger's chunk with `command`: kind and tie (low 8 bits), the fields of its trigger data
// ("type", "page", "hidCode", "modifiers", "direction", "supports_modifiers"; those that trigger
// data which does not parse leaves unfilled stay 0), and the resolved target (low 32 bits).
std::vector<std::uint8_t> TriggerChunk(std::uint32_t command, const ::keyloom::UniversalTrigger& trigger);

class keyloomDeployment {
 public:
  explicit keyloomDeployment(std::shared_ptr<IKeyloom> bridge) : bridge_(std::move(bridge)) {}

  // Each sends its buffer with flag 0; a non-zero code is the error "Error writing
  // UniversalTriggers: <code>". An empty list sends nothing and succeeds.
  base::Status ClearUniversalTriggers();
  base::Status AddUniversalTriggers(const std::vector<::keyloom::UniversalTrigger>& triggers);
  base::Status RemoveUniversalTriggers(const std::vector<::keyloom::UniversalTrigger>& triggers);

 private:
  base::Status write(std::uint32_t command, const std::vector<::keyloom::UniversalTrigger>& triggers);
  base::Status send(const std::vector<std::uint8_t>& buffer);
  std::shared_ptr<IKeyloom> bridge_;
};

}  // namespace tova::keyloom
