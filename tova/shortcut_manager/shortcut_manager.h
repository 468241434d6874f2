// The shortcut manager: assigns, resets and lists the hub's keyboard shortcuts (ids 0 to 73) and
// deploys each to the input library, which then reports a press of a deployed combination as a
// keyboard-shortcut event. What is stored stays stored when a deployment fails. Safe from any
// task (the storage and the bridge are).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "shared/types/keyloom/keyboard_shortcut.h"
#include "tova/keyboard_shortcuts/keyboard_shortcuts.h"

namespace tova::keyloom {
class keyloomDeployment;
}

namespace tova::shortcut_manager {

using KeyboardShortcut = ::keyloom::KeyboardShortcut;

inline constexpr std::int64_t kMinShortcutID = 0;
inline constexpr std::int64_t kMaxShortcutID = 73;

// Where a shortcut is deployed: the input-library bridge's shortcut command.
class ShortcutDeployment {
 public:
  virtual ~ShortcutDeployment() = default;
  virtual base::Status SetKeyboardShortcut(const KeyboardShortcut& shortcut) = 0;
};

// The input-library bridge's deployment.
std::shared_ptr<ShortcutDeployment> FromKeyloom(std::shared_ptr<keyloom::keyloomDeployment> deployment);

class Manager {
 public:
  Manager(std::shared_ptr<keyboard_shortcuts::Storage> storage, std::shared_ptr<ShortcutDeployment> deployment)
      : storage_(std::move(storage)), deployment_(std::move(deployment)) {}

  // Ids outside 0 to 73 fail before the storage is asked.
  base::Status AssignShortcut(std::int64_t id, const std::string& trigger);
  base::Status ResetShortcut(std::int64_t id);
  // Every row in table order; an empty trigger is given its default, in the list and (stored
  // and deployed, a failure ignored) in the table.
  base::Result<std::vector<KeyboardShortcut>> GetShortcuts();
  // Every row in table order; the first failure ends the run.
  base::Status DeployShortcuts();
  // DeployShortcuts under crash protection; a failure is logged.
  void Start();

 private:
  base::Status deploy(std::int64_t id);
  std::shared_ptr<keyboard_shortcuts::Storage> storage_;
  std::shared_ptr<ShortcutDeployment> deployment_;
};

}  // namespace tova::shortcut_manager
