// The app-package scan on a hub database file.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "shared/dbconfig/schema.h"
#include "tova/application_library/appx_scan/appx_scan.h"
#include "tova/db/db.h"

namespace tova_application_library_appx_scan_appx_scan_test {

namespace fs = std::filesystem;
namespace ax = ::tova::application_library::appx_scan;

TEST(TovaAppxScan, FamiliesRoundTripThroughTheHubDatabase) {
  const fs::path file = fs::temp_directory_path() / ("appx-" + std::to_string(::getpid()) + ".db");
  fs::remove(file);
  auto db = tova::db::Connect(file.string());
  ASSERT_TRUE(db) << db.error().Text();
  ASSERT_TRUE(dbconfig::ApplySchema(**db, tova::db::HubSchema()));

  EXPECT_EQ(ax::NewService(nullptr, false, "", nullptr).error().Text(), "the db can't be nil for appx_scan service");
  auto svc = ax::NewService(*db, false, "/install", &executils::Default());
  ASSERT_TRUE(svc);
  EXPECT_TRUE((*svc)->ScanAppxPackages().empty());
  EXPECT_TRUE((*svc)->GetScannedAppXApps().value().empty());

  ASSERT_TRUE((*svc)->UpdateAppXApp("Game.Family_abc", true));
  ASSERT_TRUE((*svc)->UpdateAppXApp("Tool.Family_def", false));
  ASSERT_TRUE((*svc)->UpdateAppXApp("Game.Family_abc", false));  // replaces the row
  auto apps = (*svc)->GetScannedAppXApps();
  ASSERT_TRUE(apps) << apps.error().Text();
  EXPECT_EQ(*apps, (std::map<std::string, bool>{{"Game.Family_abc", false}, {"Tool.Family_def", false}}));
  ASSERT_TRUE((*svc)->UpdateAppXApp("'; DROP TABLE appx_scan; --", true));
  EXPECT_EQ((*svc)->GetScannedAppXApps().value().size(), 3u);

  (*db)->Close();
  EXPECT_FALSE((*svc)->GetScannedAppXApps());
  fs::remove(file);
}

}  // namespace tova_application_library_appx_scan_appx_scan_test
