// Universal triggers and keyboard shortcuts as the input library takes them: each trigger of the
// core's list becomes a 24-byte chunk of a command buffer (command 0 add or 1 remove, payload
// length 16, then the library's trigger description), a whole list is one buffer sent through
// the bridge, clearing is the 8-byte chunk of command 2, and a shortcut is one 24-byte chunk of
// command 3 (kind 1, tie 0, no modifier comparison, the shortcut id as target). All fields are
// little-endian.
//
// Stateless: every call builds its own buffer, from any task; the library orders the commands.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lib/base/error.h"
#include "shared/types/keyloom/keyboard_shortcut.h"
#include "shared/types/keyloom/universal_trigger.h"
#include "tova/keyloom/keyloom.h"

namespace tova::keyloom {

// One trigger's chunk with `command`: kind and tie (low 8 bits), the fields of its trigger data
// ("type", "page", "hidCode", "modifiers", "direction", "supports_modifiers"; those that trigger
// data which does not parse leaves unfilled stay 0, and so does a number outside the 64-bit
// range), and the resolved target (low 32 bits).
std::vector<std::uint8_t> TriggerChunk(std::uint32_t command, const ::keyloom::UniversalTrigger& trigger);
// One shortcut's chunk: command 3, kind 1, tie 0, the same fields but "supports_modifiers"
// (which stays 0), and the shortcut id (low 32 bits).
std::vector<std::uint8_t> ShortcutChunk(const ::keyloom::KeyboardShortcut& shortcut);

class keyloomDeployment {
 public:
  explicit keyloomDeployment(std::shared_ptr<IKeyloom> bridge) : bridge_(std::move(bridge)) {}

  // Each sends its buffer with flag 0; a non-zero code is the error "Error writing
  // UniversalTriggers: <code>". An empty list sends nothing and succeeds.
  base::Status ClearUniversalTriggers();
  base::Status AddUniversalTriggers(const std::vector<::keyloom::UniversalTrigger>& triggers);
  base::Status RemoveUniversalTriggers(const std::vector<::keyloom::UniversalTrigger>& triggers);
  // The same error; `default_trigger` is not used.
  base::Status SetKeyboardShortcut(const ::keyloom::KeyboardShortcut& shortcut);

 private:
  base::Status write(std::uint32_t command, const std::vector<::keyloom::UniversalTrigger>& triggers);
  // Logs and sends a joined buffer; an empty one is not sent.
  base::Status write(const std::vector<std::uint8_t>& buffer);
  base::Status send(const std::vector<std::uint8_t>& buffer);
  std::shared_ptr<IKeyloom> bridge_;
};

}  // namespace tova::keyloom
