// The clipping shortcut as printable key labels ("Ctrl", "Shift", "X"): the hub's keyboard
// shortcut with id 0 holds a HID keyboard usage code and a modifier byte; each key is named by
// what is printed on it in the keyboard layout the user's system uses now, falling back to the US
// names for keys a layout does not list.
//
// The label tables are built once, on first use, and only read afterwards; the service keeps no
// state between calls, so any task may ask.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/models/reelmark/tova_api/tova_api.h"
#include "core/utils/keyboardregion/keyboardregion.h"
#include "lib/base/error.h"

namespace core::models::reelmark::reelmark_shortcuts {

struct keyInfo {
  std::string fullKeyname;
  std::string shorthand;  // may be empty
  int64_t hidCode = 0;
  // The short label when there is one.
  const std::string& Label() const { return shorthand.empty() ? fullKeyname : shorthand; }
  bool operator==(const keyInfo&) const = default;
};
using KeyTable = std::map<int64_t, keyInfo>;

// The US names of the keyboard page's codes 0 to 231.
const KeyTable& BaseKeyTable();
// The modifier keys 224 to 231, left and right alike.
const KeyTable& ModifierKeyTable();
// The layouts' differences from the base table, by layout name, in the order they are compared.
const std::vector<std::pair<std::string, KeyTable>>& LayoutKeyTables();

class reelmarkShortcutsService {
 public:
  reelmarkShortcutsService(std::shared_ptr<tova_api::ApiInstanceI> tovaApi,
                           std::shared_ptr<utils::keyboardregion::IKeyboardRegionUtils> keyboardRegionService)
      : TovaApi(std::move(tovaApi)), KeyboardRegionService(std::move(keyboardRegionService)) {}

  // The labels of the clipping shortcut, modifiers first. Errors: the hub request's, and an
  // answer that is not a JSON object.
  base::Result<std::vector<std::string>> GetReelmarkClippingShortcut();
  // Only `triggerData` is read; malformed data gives the labels of code 0 without modifiers.
  std::vector<std::string> convertShortcutDataToString(int64_t id, const std::string& triggerData,
                                                       const std::string& defaultTrigger);
  // The key in the current layout; an empty record when the layout cannot be read.
  keyInfo getKeyInfoForCode(int64_t code);

 private:
  std::shared_ptr<tova_api::ApiInstanceI> TovaApi;
  std::shared_ptr<utils::keyboardregion::IKeyboardRegionUtils> KeyboardRegionService;
};

}  // namespace core::models::reelmark::reelmark_shortcuts
