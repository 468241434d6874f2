#include "core/models/reelmark/reelmark_shortcuts/reelmark_shortcuts.h"

#include <nlohmann/json.hpp>

#include "lib/base/json.h"

namespace core::models::reelmark::reelmark_shortcuts {

namespace {

// The clipping shortcut among the hub's keyboard shortcuts.
constexpr int64_t kClippingShortcutId = 0;
constexpr int64_t kFirstModifierCode = 224;
constexpr int64_t kLastKeyCode = 231;

struct KeyboardShortcut {
  int64_t Id = 0;
  std::string TriggerData;
  std::string DefaultTrigger;
  static base::JsonFields JsonDecl() {
    using T = KeyboardShortcut;
    return {"KeyboardShortcut",
            {base::JsonField<&T::Id>("id"), base::JsonField<&T::TriggerData>("trigger_data"),
             base::JsonField<&T::DefaultTrigger>("default_trigger")}};
  }
};

// The shortcut's trigger: the key's fields (of the embedded trigger record) and the modifiers.
struct ComboTrigger {
  uint16_t HidCode = 0;
  uint8_t Page = 0;
  uint8_t Type = 0;
  int8_t Direction = 0;
  uint8_t Modifiers = 0;
  static base::JsonFields JsonDecl() {
    using T = ComboTrigger;
    return {"ComboTrigger",
            {base::JsonField<&T::HidCode>("hidCode"), base::JsonField<&T::Page>("page"),
             base::JsonField<&T::Type>("type"), base::JsonField<&T::Direction>("direction"),
             base::JsonField<&T::Modifiers>("modifiers")}};
  }
};

}  // namespace

base::Result<std::vector<std::string>> reelmarkShortcutsService::GetReelmarkClippingShortcut() {
  if (!TovaApi) return base::Fail("no hub to ask for the keyboard shortcuts");
  auto answer = TovaApi->Get("/keyboardShortcuts");
  if (answer.Err) return base::Fail(*answer.Err);
  if (!answer.Value.is_object()) return base::Fail("the hub's keyboard shortcuts are not a JSON object");
  std::vector<KeyboardShortcut> shortcuts;
  if (auto it = answer.Value.find("keyboardShortcuts"); it != answer.Value.end()) {
    if (!base::JsonFromValue(*it, shortcuts)) shortcuts.clear();
  }
  const KeyboardShortcut* clipping = nullptr;
  for (const auto& s : shortcuts) {
    if (s.Id == kClippingShortcutId) clipping = &s;  // the last one counts
  }
  if (!clipping) return convertShortcutDataToString(kClippingShortcutId, "", "");
  return convertShortcutDataToString(clipping->Id, clipping->TriggerData, clipping->DefaultTrigger);
}

std::vector<std::string> reelmarkShortcutsService::convertShortcutDataToString(int64_t, const std::string& triggerData,
                                                                               const std::string&) {
  // Malformed data leaves the fields that do not read at 0.
  ComboTrigger trigger;
  (void)base::JsonUnmarshal(triggerData, trigger);
  std::vector<std::string> labels;
  for (int bit = 0; bit < 8; ++bit) {
    if ((trigger.Modifiers >> bit) & 1) labels.push_back(ModifierKeyTable().at(kFirstModifierCode + bit).Label());
  }
  if (trigger.HidCode <= kLastKeyCode) labels.push_back(getKeyInfoForCode(trigger.HidCode).Label());
  return labels;
}

keyInfo reelmarkShortcutsService::getKeyInfoForCode(int64_t code) {
  auto region = KeyboardRegionService ? KeyboardRegionService->GetRegion()
                                      : std::pair<std::string, base::Status>{"", base::Fail("no keyboard region")};
  if (!region.second) return {};
  for (const auto& [name, table] : LayoutKeyTables()) {
    if (name != region.first) continue;
    if (auto it = table.find(code); it != table.end()) return it->second;
    break;
  }
  if (auto it = BaseKeyTable().find(code); it != BaseKeyTable().end()) return it->second;
  return {"UNKNOWN", "", code};
}

}  // namespace core::models::reelmark::reelmark_shortcuts
