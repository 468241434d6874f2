// The keyboard-shortcut rows.
#include "tova/keyboard_shortcuts/keyboard_shortcuts.h"

#include <optional>

#include "lib/base/format.h"

namespace tova::keyboard_shortcuts {

namespace {

KeyboardShortcut shortcutFrom(SQLite::Statement& q) {
  KeyboardShortcut s;
  s.Id = q.getColumn(0).getInt64();
  s.TriggerData = q.getColumn(1).getString();
  s.DefaultTrigger = q.getColumn(2).getString();
  return s;
}

}  // namespace

base::Result<std::vector<KeyboardShortcut>> DBStorage::GetKeyboardShortcuts() {
  return db_->Run([](SQLite::Database& c) {
    std::vector<KeyboardShortcut> out;
    SQLite::Statement q(c, "SELECT id, trigger_data, default_trigger FROM keyboard_shortcuts ORDER BY rowid");
    while (q.executeStep()) out.push_back(shortcutFrom(q));
    return out;
  });
}

base::Status DBStorage::CreateOrUpdateKeyboardShortcut(const KeyboardShortcut& shortcut) {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c,
                        "INSERT INTO keyboard_shortcuts (id, trigger_data) VALUES (?, ?) "
                        "ON CONFLICT (id) DO UPDATE SET trigger_data = excluded.trigger_data");
    q.bind(1, shortcut.Id);
    q.bind(2, shortcut.TriggerData);
    q.exec();
  });
}

base::Status DBStorage::ResetKeyboardShortcut(std::int64_t id) {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, "UPDATE keyboard_shortcuts SET trigger_data = default_trigger WHERE id = ?");
    q.bind(1, id);
    q.exec();
  });
}

base::Result<KeyboardShortcut> DBStorage::GetKeyboardShortcutById(std::int64_t id) {
  auto found = db_->Run([&](SQLite::Database& c) -> std::optional<KeyboardShortcut> {
    SQLite::Statement q(c, "SELECT id, trigger_data, default_trigger FROM keyboard_shortcuts WHERE id = ?");
    q.bind(1, id);
    if (!q.executeStep()) return std::nullopt;
    return shortcutFrom(q);
  });
  if (!found) return base::Fail(found.error());
  if (!*found) return base::Fail(base::Sprintf("no shortcut exists with id %d", id));
  return **found;
}

}  // namespace tova::keyboard_shortcuts
