// Status-menu records: the menus sub-applications hand to the hub's status item, and the core's
// device and configuration menu.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/json.h"

namespace contextmenu {

// Which bitmap stands beside an item; the values belong to the menu's owner (the core's
// configuration menu uses 1-5 for battery levels, 0 for none).
using MenuBitmapId = std::int64_t;

struct MenuItemStyle {
  bool Checkmark = false;      // "checkmark"
  bool GrayedOut = false;      // "grayedOut"
  bool ClickDisabled = false;  // "clickDisabled"
  MenuBitmapId MenuBitmap = 0;  // "menuBitmap"
  bool operator==(const MenuItemStyle&) const = default;
  static base::JsonFields JsonDecl();
};

struct MenuItem {
  std::string UUID;   // "uuid": reported back when the item is clicked
  std::string Text;   // "text"
  MenuItemStyle Style;  // "style"
  std::optional<std::vector<MenuItem>> Children;  // "children": a submenu, or null for none
  bool operator==(const MenuItem&) const = default;
  static base::JsonFields JsonDecl();
};

struct ContextMenuPayload {
  std::string Key;  // "key": the owner's menu key
  MenuItem Item;    // "menuItem": the menu's root
  bool operator==(const ContextMenuPayload&) const = default;
  static base::JsonFields JsonDecl();
};

}  // namespace contextmenu
