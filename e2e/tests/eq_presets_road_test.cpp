// The EQ presets through the running suite: the shipped core database holds the "Flat" preset of
// every device and a device's own copy of it; once the core has started, the copy is gone and
// the shared one stays.
#include <filesystem>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "e2e/support/demo_suite_reads.h"

namespace eq_presets_road_test {

namespace fs = std::filesystem;

// Rows of the preset table matching `where`; -1 while the database cannot be read.
int Presets(const fs::path& db, const std::string& where) {
  try {
    SQLite::Database conn(db.string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(conn, "select count(*) from device_game_eq_presets where " + where);
    return q.executeStep() ? q.getColumn(0).getInt() : -1;
  } catch (const std::exception&) {
    return -1;
  }
}

using e2e::DemoSuiteReads;

constexpr char kCopy[] = "id = 'demo-flat-copy'";
constexpr char kShared[] = "display_name = 'Flat' and device_id = 0 and preset_type = 0";

TEST_F(DemoSuiteReads, StartUpRemovesTheDevicesCopyOfAShippedEqPreset) {
  fs::path shipped;
  for (const auto& entry : fs::recursive_directory_iterator(suite_->home() / "install")) {
    const fs::path& p = entry.path();
    if (p.filename() == "orvane.db" && p.parent_path().parent_path().parent_path().parent_path().parent_path().filename() ==
                                           "new-data-folder") {
      shipped = p;
    }
  }
  ASSERT_FALSE(shipped.empty()) << "no shipped core database";
  EXPECT_EQ(Presets(shipped, kCopy), 1);
  EXPECT_EQ(Presets(shipped, kShared), 1);

  ASSERT_TRUE(e2e::WaitFor([&] { return !suite_->CoreAddress().empty(); }));
  const fs::path db = suite_->home() / "apps" / "drevon" / "data" / "db" / "orvane.db";
  EXPECT_TRUE(e2e::WaitFor([&] { return Presets(db, kCopy) == 0; })) << Presets(db, kCopy);
  EXPECT_EQ(Presets(db, kShared), 1);
}

}  // namespace eq_presets_road_test
