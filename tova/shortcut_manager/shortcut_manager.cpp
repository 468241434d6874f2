// Assigning, resetting and deploying the hub's keyboard shortcuts.
#include "tova/shortcut_manager/shortcut_manager.h"

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "shared/panicprotection/panicprotection.h"
#include "tova/keyloom/deployment.h"

namespace tova::shortcut_manager {

namespace {

bool validID(std::int64_t id) { return id >= kMinShortcutID && id <= kMaxShortcutID; }

class keyloomShortcuts final : public ShortcutDeployment {
 public:
  explicit keyloomShortcuts(std::shared_ptr<keyloom::keyloomDeployment> d) : d_(std::move(d)) {}
  base::Status SetKeyboardShortcut(const KeyboardShortcut& shortcut) override { return d_->SetKeyboardShortcut(shortcut); }

 private:
  std::shared_ptr<keyloom::keyloomDeployment> d_;
};

}  // namespace

std::shared_ptr<ShortcutDeployment> FromKeyloom(std::shared_ptr<keyloom::keyloomDeployment> deployment) {
  return std::make_shared<keyloomShortcuts>(std::move(deployment));
}

base::Status Manager::AssignShortcut(std::int64_t id, const std::string& trigger) {
  if (!validID(id)) return base::Fail(base::Sprintf("AssignShortcut: Invalid shortcut ID %d", id));
  KeyboardShortcut s;
  s.Id = id;
  s.TriggerData = trigger;
  if (auto st = storage_->CreateOrUpdateKeyboardShortcut(s); !st) {
    return base::Fail(base::Sprintf("AssignShortcut: Error creating or updating shortcut: %s", st.error().Text()));
  }
  return deploy(id);
}

base::Status Manager::ResetShortcut(std::int64_t id) {
  if (!validID(id)) return base::Fail(base::Sprintf("ResetShortcut: Invalid shortcut ID %d", id));
  if (auto st = storage_->ResetKeyboardShortcut(id); !st) {
    return base::Fail(base::Sprintf("ResetShortcut: Error creating or updating shortcut: %s", st.error().Text()));
  }
  return deploy(id);
}

base::Result<std::vector<KeyboardShortcut>> Manager::GetShortcuts() {
  auto rows = storage_->GetKeyboardShortcuts();
  if (!rows) return rows;
  for (auto& row : *rows) {
    if (!row.TriggerData.empty()) continue;
    row.TriggerData = row.DefaultTrigger;
    // The list answers with the default either way.
    (void)AssignShortcut(row.Id, row.DefaultTrigger);
  }
  return rows;
}

base::Status Manager::DeployShortcuts() {
  auto rows = storage_->GetKeyboardShortcuts();
  if (!rows) return base::Fail(rows.error());
  for (const auto& row : *rows) {
    if (auto st = deploy(row.Id); !st) return st;
  }
  return {};
}

void Manager::Start() {
  panicprotection::CallWithPanicProtection(
      [this] {
        if (auto st = DeployShortcuts(); !st) base::LogError("Error deploying Tova shortcuts: %s", st.error());
      },
      "shortcut executor setup", false);
}

base::Status Manager::deploy(std::int64_t id) {
  base::LogDebug("Deploying shortcut %d", id);
  auto row = storage_->GetKeyboardShortcutById(id);
  if (!row) return base::Fail(row.error());
  base::LogDebug("Shortcut data found: %#v", *row);
  return deployment_->SetKeyboardShortcut(*row);
}

}  // namespace tova::shortcut_manager
