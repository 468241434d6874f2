/*
 * Checks both reads of versionUtilsModel against settings records built in memory and passed in,
 * so the process-wide settings are not consulted. The identifier test rewrites guid.json in a
 * temporary folder for each case; the version test needs no file.
 */
#include "core/reelmark_domains/version/version.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/models/reelmark/reelmark_config/reelmark_config.h"

namespace reelmark_version_test {

namespace rc = core::models::reelmark::reelmark_config;
using core::reelmark_domains::version::versionUtilsModel;

// A settings record whose GUID folder and version are the test's.
rc::ReelmarkConfigStruct Settings(const std::string& guidFolder, const std::string& version) {
  auto external = std::make_shared<rc::ReelmarkExternalConfig>();
  external->guidPath = guidFolder;
  external->appVersion = version;
  return rc::ReelmarkConfigStruct(external, false);
}

TEST(ReelmarkVersion, InstallationIdentifierFromGuidJson) {
  // The process id in the name keeps test processes running side by side from sharing a guid.json.
  auto folder = std::filesystem::temp_directory_path() / ("reelmark-guid-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  struct Case {
    std::string name;
    std::optional<std::string> file;  // none: no guid.json
    std::string want;
    // Separates a missing or non-JSON file, which gives an error, from valid JSON without the
    // member, which succeeds with an empty string.
    bool fails;
  };
  const std::vector<Case> cases = {
      {"the member", R"({"guid":"abc-123","other":"x"})", "abc-123", false},
      {"no member", R"({"other":"x"})", "", false},
      {"not JSON", "guid=abc", "", true},
      {"no file", std::nullopt, "", true},
  };
  for (const auto& c : cases) {
    // Removed first, so that the no-file case does not read what the case before it wrote.
    std::filesystem::remove(folder / "guid.json");
    if (c.file) std::ofstream(folder / "guid.json") << *c.file;
    auto settings = Settings(folder.string(), "1.2.3");
    // The model keeps a plain pointer, so settings has to stay alive for the call.
    auto guid = versionUtilsModel(&settings).GuidInfo();
    if (c.fails) {
      EXPECT_FALSE(guid) << c.name;
    } else {
      ASSERT_TRUE(guid) << c.name << ": " << guid.error().Text();
      EXPECT_EQ(*guid, c.want) << c.name;
    }
  }
  std::filesystem::remove_all(folder);
}

TEST(ReelmarkVersion, AppVersionFromTheSettings) {
  auto settings = Settings("", "2.5.0");
  EXPECT_EQ(versionUtilsModel(&settings).AppVersion().value_or("?"), "2.5.0");
  auto none = Settings("", "");
  auto missing = versionUtilsModel(&none).AppVersion();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "AppVersion not available");
}

}  // namespace reelmark_version_test
