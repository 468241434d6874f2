#include "shared/types/contextmenu/contextmenu.h"

#include <gtest/gtest.h>

namespace contextmenu {
namespace contextmenu_test {

TEST(ContextMenuTest, AMenuKeepsItsKeysAndTellsNoSubmenuFromAnEmptyOne) {
  ContextMenuPayload menu{"taskbar_config_menu", {"root", "Configs", {}, std::vector<MenuItem>{}}};
  menu.Item.Children->push_back({"a1", "Default", {true, false, true, 3}, std::nullopt});
  const std::string text = base::JsonMarshal(menu).value();
  EXPECT_EQ(text,
            R"({"key":"taskbar_config_menu","menuItem":{"uuid":"root","text":"Configs","style":{"checkmark":false,)"
            R"("grayedOut":false,"clickDisabled":false,"menuBitmap":0},"children":[{"uuid":"a1","text":"Default",)"
            R"("style":{"checkmark":true,"grayedOut":false,"clickDisabled":true,"menuBitmap":3},"children":null}]}})");
  ContextMenuPayload back;
  ASSERT_TRUE(base::JsonUnmarshal(text, back));
  EXPECT_EQ(back, menu);
}

}  // namespace contextmenu_test
}  // namespace contextmenu
