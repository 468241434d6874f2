#include "core/utils/keyboardregion/keyboardregion.h"

#include <gtest/gtest.h>

namespace core::utils::keyboardregion {
namespace keyboardregion_test {

TEST(KeyboardRegion, LayoutNamesFromInputSourceIds) {
  keyboardRegionService svc;
  EXPECT_EQ(svc.GetRegion().first, "") << "nothing reported yet";
  const std::pair<const char*, const char*> cases[] = {
      {"com.apple.keylayout.US", "us_english"},
      {"com.apple.keylayout.USInternational-PC", "us_english"},
      {"com.apple.keylayout.British", "uk_english"},
      {"com.apple.keylayout.SwissGerman", "swiss"},
      {"com.apple.keylayout.German", "german"},
      {"com.apple.keylayout.Italian-Pro", "italian"},
      {"com.apple.keylayout.Belgian", "belgian"},
      {"com.apple.keylayout.French", "french"},
      {"com.apple.keylayout.Spanish-ISO", "spanish"},
      {"com.apple.keylayout.Danish", "danish"},
      {"com.apple.keylayout.Norwegian", "norwegian"},
      {"com.apple.keylayout.Swedish-Pro", "swedish"},
      {"com.apple.keylayout.Portuguese", "european_portuguese"},
      {"com.apple.keylayout.Brazilian-ABNT2", "brazilian_portuguese"},
      {"com.apple.keylayout.Russian", "russian"},
      {"com.apple.inputmethod.Korean.2SetKorean", "inputmethod.korean"},
      {"com.apple.inputmethod.Kotoeri.Japanese", "japanese"},
      {"com.apple.inputmethod.TCIM.Cangjie", "traditional_chinese"},
      {"com.apple.keylayout.SCIM.ITABC", "simplified_chinese"},
      {"com.apple.keylayout.Dvorak", "us_english"},
      {"ab", "us_english"},
  };
  for (const auto& [id, want] : cases) {
    SCOPED_TRACE(id);
    auto [name, st] = svc.SetRegionFromClient(id);
    ASSERT_TRUE(st);
    EXPECT_EQ(name, want);
    EXPECT_EQ(svc.GetRegion().first, want);
    EXPECT_EQ(svc.GetRegionFromClient().first, want);
  }
}

TEST(KeyboardRegion, AShortIdClearsTheRegionAndFails) {
  keyboardRegionService svc;
  ASSERT_TRUE(svc.SetRegionFromClient("com.apple.keylayout.German").second);
  for (const char* id : {"X", ""}) {
    auto [name, st] = svc.SetRegionFromClient(id);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "Invalid layout string length");
    EXPECT_EQ(name, std::string(id).empty() ? "" : "x") << "the lower-cased text comes back";
    auto [region, rst] = svc.GetRegion();
    EXPECT_TRUE(rst);
    EXPECT_EQ(region, "");
  }
}

}  // namespace keyboardregion_test
}  // namespace core::utils::keyboardregion
