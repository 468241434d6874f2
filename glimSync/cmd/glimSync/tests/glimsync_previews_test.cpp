// glimSync started on a fresh data folder stores a preview of every configuration it keeps.
#include <signal.h>

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "glimSync/cmd/glimSync/tests/support/fake_parents.h"

namespace glimsync_previews_test {

using namespace std::chrono_literals;

// Visible configurations times the three modes, and how many of those have an up-to-date
// 48-frame preview stored.
std::pair<int, int> PreviewCoverage(const std::string& file) {
  SQLite::Database db(file, SQLite::OPEN_READONLY);
  db.setBusyTimeout(2000);
  int wanted = 0, done = 0;
  SQLite::Statement configs(db, "SELECT id FROM configs WHERE is_deleted = 0 AND is_hidden_immutable = 0");
  while (configs.executeStep()) {
    for (const char* mode : {"base", "idle", "reactive"}) {
      ++wanted;
      SQLite::Statement row(db, "SELECT is_up_to_date, frames_data_json FROM config_previews WHERE config_id = ? AND mode = ?");
      row.bind(1, configs.getColumn(0).getString());
      row.bind(2, mode);
      if (!row.executeStep() || row.getColumn(0).getInt() != 1) continue;
      const auto frames = nlohmann::json::parse(row.getColumn(1).getString());
      if (frames["frameCount"] == 48 && frames["frames"].size() == 48 && frames["delayMs"] == 125) ++done;
    }
  }
  return {wanted, done};
}

TEST(GlimSyncProgramPreviews, EveryStoredConfigurationGetsItsThreePreviews) {
  glimSync::testing::Parent hub(true, "");
  glimSync::testing::Parent core(false, "core-key");
  glimSync::testing::DataFolder folder("EveryStoredConfigurationGetsItsThreePreviews");
  auto data = folder.dir;
  pid_t pid = glimSync::testing::StartGlimSync(hub, core, data.string(), (data / "stderr.txt").string());
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(core.WaitFor([&] { return core.Posted("/subApps/ready"); }));
  const auto file = (data / "db" / "database.db").string();
  std::pair<int, int> coverage{0, -1};
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    try {
      coverage = PreviewCoverage(file);
    } catch (const SQLite::Exception&) {
      coverage = {0, -1};  // a write in progress: ask again
    }
    if (coverage.first > 0 && coverage.first == coverage.second) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GT(coverage.first, 0);
  EXPECT_EQ(coverage.second, coverage.first);
  ::kill(pid, SIGINT);
  EXPECT_EQ(glimSync::testing::WaitExit(pid, 10s), 0);
}

}  // namespace glimsync_previews_test
