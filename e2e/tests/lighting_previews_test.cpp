// Configuration previews in the running suite: on a fresh demo installation the lighting service
// stores, for every configuration the client lists, an up-to-date preview of each of its three
// modes, 48 frames 125 ms apart over every zone of every device it has seen. Only the lighting
// store's file is read.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/suite.h"

namespace lighting_previews_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the store holds: the configurations the client lists, the zones of the stored devices and
// the missing or incomplete previews (one line each); `moving` tells whether the current
// configuration's base preview changes from frame to frame.
struct Coverage {
  int configurations = 0;
  std::set<std::string> zones;
  std::vector<std::string> missing;
  bool moving = false;
};

Coverage ReadStore(const fs::path& store) {
  Coverage c;
  SQLite::Database db(store.string(), SQLite::OPEN_READONLY);
  db.setBusyTimeout(2000);
  SQLite::Statement zones(db, "SELECT unique_id FROM zone_cache");
  while (zones.executeStep()) c.zones.insert(zones.getColumn(0).getString());
  SQLite::Statement configs(db, "SELECT id, is_current FROM configs WHERE is_deleted = 0 AND is_hidden_immutable = 0");
  while (configs.executeStep()) {
    ++c.configurations;
    const std::string id = configs.getColumn(0).getString();
    const bool current = configs.getColumn(1).getInt() == 1;
    for (const char* mode : {"base", "idle", "reactive"}) {
      const std::string what = id + " " + mode + ": ";
      SQLite::Statement row(db,
                            "SELECT is_up_to_date, frames_data_json FROM config_previews WHERE config_id = ? AND mode = ?");
      row.bind(1, id);
      row.bind(2, mode);
      if (!row.executeStep()) {
        c.missing.push_back(what + "no preview");
        continue;
      }
      if (row.getColumn(0).getInt() != 1) {
        c.missing.push_back(what + "stale");
        continue;
      }
      const auto data = nlohmann::json::parse(row.getColumn(1).getString(), nullptr, false);
      if (!data.is_object() || data["frameCount"] != 48 || data["delayMs"] != 125 || !data["frames"].is_array() ||
          data["frames"].size() != 48) {
        c.missing.push_back(what + "not 48 frames 125 ms apart: " + data.dump().substr(0, 200));
        continue;
      }
      // Base and idle frames colour every zone; reactive ones only the zones a graphic lights.
      const bool reactive = std::string(mode) == "reactive";
      for (const auto& frame : data["frames"]) {
        std::set<std::string> keys;
        for (const auto& [zone, colour] : frame.items()) keys.insert(zone);
        const bool known = std::includes(c.zones.begin(), c.zones.end(), keys.begin(), keys.end());
        if (!known || (!reactive && keys != c.zones)) {
          c.missing.push_back(what + "a frame of " + std::to_string(keys.size()) + " zones, not the " +
                              std::to_string(c.zones.size()) + " stored");
          break;
        }
      }
      if (current && std::string(mode) == "base") c.moving = data["frames"][0] != data["frames"][4];
    }
  }
  return c;
}

TEST(E2eLightingPreviews, AFreshSuiteStoresEveryConfigurationsThreePreviewsOverEveryStoredZone) {
  auto suite = e2e::Suite::Install(fs::temp_directory_path() / ("e2e_" + std::to_string(::getpid()) + "_previews"));
  ASSERT_TRUE(suite) << suite.error().Text();
  ASSERT_TRUE((*suite)->StartHub());
  const fs::path store = (*suite)->home() / "apps" / "drevon" / "data" / "glim" / "db" / "database.db";

  Coverage last;
  std::string failure = "the lighting store was never read";
  // The keyboard's 104 zones and the mouse's: both demo devices have connected.
  const bool done = e2e::WaitFor(
      [&] {
        try {
          last = ReadStore(store);
          failure.clear();
        } catch (const std::exception& e) {
          failure = e.what();  // not there yet, or a write in progress: ask again
          return false;
        }
        return last.configurations > 0 && last.zones.size() > 104 && last.missing.empty();
      },
      120s);
  EXPECT_TRUE(done) << failure << "\nconfigurations " << last.configurations << ", zones " << last.zones.size()
                    << "\n" << ::testing::PrintToString(last.missing);
  // The demo configuration's wave moves in its base preview.
  EXPECT_TRUE(last.moving);
}

}  // namespace lighting_previews_test
