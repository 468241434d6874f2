// Input-source identifiers for XKB layouts, and the XKB sources under Xvfb (skipped without it):
// new layouts from setxkbmap and a group switch.
#include "platform/input_source/input_source.h"

#include <stdlib.h>

#include <chrono>

#include <gtest/gtest.h>

#include "platform/workspace/testing/x11_testing.h"

namespace platform::input_source {
namespace input_source_test {

using namespace std::chrono_literals;

TEST(InputSourceIdentifiers, LayoutsGetTheNamesTheCoreMapperKnows) {
  struct Case {
    const char* layout;
    const char* id;
  };
  for (const Case& c : {Case{"us", "org.xkb.keylayout.US"}, Case{"gb", "org.xkb.keylayout.British"},
                        Case{"ch", "org.xkb.keylayout.SwissGerman"}, Case{"de", "org.xkb.keylayout.German"},
                        Case{"pt", "org.xkb.keylayout.Portuguese"}, Case{"br", "org.xkb.keylayout.Brazilian"},
                        Case{"ru", "org.xkb.keylayout.Russian"}, Case{"kr", "org.xkb.inputmethod.Korean"},
                        Case{"jp", "org.xkb.inputmethod.Kotoeri.Japanese"}, Case{"tw", "org.xkb.inputmethod.TCIM"},
                        Case{"cn", "org.xkb.keylayout.SCIM"}, Case{"fi", "org.xkb.keylayout.fi"}}) {
    EXPECT_EQ(IdentifierForLayout(c.layout), c.id) << c.layout;
  }
  EXPECT_EQ(LayoutOfGroup("us,de,fr", 0), "us");
  EXPECT_EQ(LayoutOfGroup("us,de,fr", 2), "fr");
  EXPECT_EQ(LayoutOfGroup("us,de", 3), "us");
  EXPECT_EQ(LayoutOfGroup("de", 0), "de");
}

using x11_testing::ServeUntil;

TEST(XkbInputSources, NewLayoutsAndAGroupSwitchAreOneNoticeEach) {
  auto x = x11_testing::Xvfb::Start();
  if (!x) GTEST_SKIP() << x.error().Text();
  const std::string display = (*x)->Display();
  if (auto st = x11_testing::SetKeyboardLayouts(display, "us"); !st) GTEST_SKIP() << st.error().Text();
  ::setenv("DISPLAY", display.c_str(), 1);

  auto sources = NewXkbInputSources();
  int notices = 0;
  ASSERT_TRUE(sources->Observe([&] { ++notices; }));
  EXPECT_EQ(*sources->CurrentKeyboardInputSourceID(), "org.xkb.keylayout.US");

  // The same first layout is no change; a switch to the second group is.
  ASSERT_TRUE(x11_testing::SetKeyboardLayouts(display, "us,de"));
  EXPECT_FALSE(ServeUntil(*sources, [&] { return notices > 0; }, 300ms));
  ASSERT_TRUE(x11_testing::LockKeyboardGroup(display, 1));
  ASSERT_TRUE(ServeUntil(*sources, [&] { return notices == 1; }));
  EXPECT_EQ(*sources->CurrentKeyboardInputSourceID(), "org.xkb.keylayout.German");
  ASSERT_TRUE(x11_testing::SetKeyboardLayouts(display, "fr"));
  ASSERT_TRUE(ServeUntil(*sources, [&] { return notices == 2; }));
  EXPECT_EQ(*sources->CurrentKeyboardInputSourceID(), "org.xkb.keylayout.French");
  ::unsetenv("DISPLAY");
}

}  // namespace input_source_test
}  // namespace platform::input_source
