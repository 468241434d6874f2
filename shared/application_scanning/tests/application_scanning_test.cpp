// Scanner keys and the path normaliser.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/application_scanning/application_scanning.h"

namespace shared_application_scanning_application_scanning_test {

namespace as = ::application_scanning;

TEST(SharedApplicationScanning, SanitizeApplicationPathFollowsItsStepsAndIsStable) {
  struct Case {
    std::string path;
    bool trailingSlash;
    std::string want;
  };
  // The backslash case matters because on Linux a backslash is an ordinary byte of a name, not a
  // separator to be rewritten.
  const std::vector<Case> cases = {
      // Letter case, blanks and every other byte stay: the folder named must exist as named.
      {"/home/ann/.steam/steam/steamapps/common/Half Life 2", false, "/home/ann/.steam/steam/steamapps/common/Half Life 2"},
      {"/home/ann/.steam/steam/steamapps/common/Half Life 2", true, "/home/ann/.steam/steam/steamapps/common/Half Life 2/"},
      {"/Games/Foo.app/Contents", false, "/Games/Foo.app/Contents"},
      {"/games/Game (x86)\\bin", false, "/games/Game (x86)\\bin"},
      {"/games/foo/", true, "/games/foo/"},
      {"", false, ""},
      {"", true, ""},  // never a lone slash
  };
  for (const Case& c : cases) {
    const std::string got = as::SanitizeApplicationPath(c.path, c.trailingSlash);
    EXPECT_EQ(got, c.want) << c.path << " " << c.trailingSlash;
    // The result goes in again with the same flag: "/games/foo/" must not become "/games/foo//",
    // or a stored path would stop matching its own normalised form.
    EXPECT_EQ(as::SanitizeApplicationPath(got, c.trailingSlash), got) << "not stable: " << c.path;
  }
}

TEST(SharedApplicationScanning, ScannerKeysByIdWithEmptyTextForIdsWithoutARow) {
  // 18 is the gap inside the range of ids, while -2 and 20 lie just outside its two ends; these
  // three must give an empty text.
  const std::vector<std::pair<as::ScannerType, std::string>> cases = {
      {-1, "-"}, {0, "none"}, {1, "steam"}, {4, "blizzard"}, {5, "twitch"}, {7, "riot"}, {10, "appx"},
      {16, "ea"}, {17, "tova"}, {18, ""}, {19, "deltaforce"}, {20, ""}, {-2, ""},
  };
  for (const auto& [id, key] : cases) EXPECT_EQ(as::ScannerTypeName(id), key) << id;
  // The ids -1 to 19 are 21 values, and without 18 they leave 20 rows. A new scanner key changes
  // this number.
  EXPECT_EQ(as::scannerTypeNames().size(), 20u);
}

}  // namespace shared_application_scanning_application_scanning_test
