// The hub's keyboard shortcuts in `keyboard_shortcuts`: one row an id, its chosen combination
// (`trigger_data`) and the one a reset restores (`default_trigger`), both JSON texts stored as
// given. The rows ship with the database; `default_trigger` is never written here.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lib/base/error.h"
#include "shared/dbconfig/db.h"
#include "shared/types/keyloom/keyboard_shortcut.h"

namespace tova::keyboard_shortcuts {

using KeyboardShortcut = ::keyloom::KeyboardShortcut;

class Storage {
 public:
  virtual ~Storage() = default;
  // Every row, in the table's order.
  virtual base::Result<std::vector<KeyboardShortcut>> GetKeyboardShortcuts() = 0;
  // Inserts `id` and `trigger_data`; an existing id gets only its `trigger_data` replaced.
  virtual base::Status CreateOrUpdateKeyboardShortcut(const KeyboardShortcut& shortcut) = 0;
  // `trigger_data` becomes the row's `default_trigger`; an absent id changes nothing.
  virtual base::Status ResetKeyboardShortcut(std::int64_t id) = 0;
  // No row fails with "no shortcut exists with id %d".
  virtual base::Result<KeyboardShortcut> GetKeyboardShortcutById(std::int64_t id) = 0;
};

// The storage on the hub database; safe from any task.
class DBStorage final : public Storage {
 public:
  explicit DBStorage(std::shared_ptr<dbconfig::DB> db) : db_(std::move(db)) {}
  base::Result<std::vector<KeyboardShortcut>> GetKeyboardShortcuts() override;
  base::Status CreateOrUpdateKeyboardShortcut(const KeyboardShortcut& shortcut) override;
  base::Status ResetKeyboardShortcut(std::int64_t id) override;
  base::Result<KeyboardShortcut> GetKeyboardShortcutById(std::int64_t id) override;

 private:
  std::shared_ptr<dbconfig::DB> db_;
};

}  // namespace tova::keyboard_shortcuts
