// JSON forms of the status-menu records.
#include "shared/types/contextmenu/contextmenu.h"

namespace contextmenu {

using base::JsonField;

base::JsonFields MenuItemStyle::JsonDecl() {
  using T = MenuItemStyle;
  return {"MenuItemStyle",
          {JsonField<&T::Checkmark>("checkmark"), JsonField<&T::GrayedOut>("grayedOut"),
           JsonField<&T::ClickDisabled>("clickDisabled"), JsonField<&T::MenuBitmap>("menuBitmap")}};
}

base::JsonFields MenuItem::JsonDecl() {
  using T = MenuItem;
  return {"MenuItem",
          {JsonField<&T::UUID>("uuid"), JsonField<&T::Text>("text"), JsonField<&T::Style>("style"),
           JsonField<&T::Children>("children")}};
}

base::JsonFields ContextMenuPayload::JsonDecl() {
  using T = ContextMenuPayload;
  return {"ContextMenuPayload", {JsonField<&T::Key>("key"), JsonField<&T::Item>("menuItem")}};
}

}  // namespace contextmenu
