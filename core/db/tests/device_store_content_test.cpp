// The installation content of the device-side stores on a fresh database, and on an older one
// whose rows the user has changed.
#include <span>

#include "core/db/core_db.h"
#include "core/db/device_tables.h"
#include "core/db/glim_sync.h"
#include "core/db/tests/store_fixture.h"

namespace core::db {
namespace device_store_content_test {

using DeviceStoreContent = testing::StoreTest;

TEST_F(DeviceStoreContent, AFreshDatabaseReadsEverywhere) {
  CoreDB db;
  // Modes are bit values and may be combined: 3 is 1+2 and 55 is 32+16+4+2+1. Each value here must
  // lead to the same flat preset, while the lone bit 8 below finds nothing.
  for (int64_t mode : {1, 2, 4, 16, 32, 3, 55}) {
    auto flat = db.GetDefaultEqForSupportedMode(mode);
    ASSERT_TRUE(flat) << mode;
    EXPECT_EQ(flat->DisplayName, "Flat");
    EXPECT_EQ(flat->DeviceId, 0);
    EXPECT_EQ(flat->EqData.Band6.Frequency, 1000);
    EXPECT_EQ(flat->EqData.Band6.Gain, 0);
  }
  EXPECT_FALSE(db.GetDefaultEqForSupportedMode(8)) << "no such mode";
  EXPECT_TRUE(db.CleanUpTemporaryGameEqPreset());
  // The cleanup must spare the built-in preset, so one row is left after it.
  EXPECT_EQ(db.GetEQPresetsFromDB()->size(), 1u);

  domains::GlimSyncFullInfo info;
  ASSERT_TRUE(GetGlimSync(info));
  EXPECT_EQ(info.BaseEffect.Sections.size(), 3u);
  EXPECT_EQ(info.TriggeredEffect.Duration, 500u);
  EXPECT_EQ(info.IdleInfo.Time, 300000u);
  EXPECT_FALSE(info.Enabled);
  auto image = GetImageSync();
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->Gif.Frames.empty());

  EXPECT_EQ(GetColorSequencesOfType("color_sequence")->size(), 1u);
  EXPECT_EQ(GetColorSequencesOfType("breathe_sequence")->size(), 1u);
  auto games = GetAllGameLibraryFeaturedGames();
  ASSERT_TRUE(games);
  ASSERT_EQ(games->size(), 1u);
  EXPECT_TRUE(DoesGameMatchAFeaturedScannerGame("1_" + (*games)[0].SteamAppId, (*games)[0]));
  EXPECT_FALSE(DoesGameMatchAFeaturedScannerGame("2_", (*games)[0]));
  EXPECT_TRUE(GetAllLaunchableDrevonApps()->empty());
  EXPECT_TRUE(GetAvneraDeviceInfo()->empty());
}

TEST(DeviceStoreContentUpgrade, TheUsersLightingAndSequencesStay) {
  namespace fs = std::filesystem;
  ResetForTesting();
  fs::path dir = fs::temp_directory_path() / ("coredb-content-upgrade-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "db");
  std::ofstream(dir / "db" / "dbconf.yml") << "production:\n  open: file:core.db\n";
  // The duration of 1 marks this effect as the user's, since the filled-in effects checked here
  // carry 500. The text is spliced into quoted SQL below, so it must contain no single quote.
  const std::string mine = R"({"sections":[],"duration":1,"propagation_speed":0,"focal_point":{"x":0,"y":0},"scaling":{"x":0,"y":0}})";
  {
    auto old = dbconfig::DB::Open("file:" + (dir / "db" / "core.db").string());
    ASSERT_TRUE(old);
    // Counts the schema entries ahead of the first one whose name contains device_store_content,
    // so the old database gets everything before that step and nothing from it on. Looking the
    // name up keeps the cut in the right place when entries are added earlier.
    size_t before = 0;
    for (const auto& s : CoreSchema()) {
      if (std::string_view(s.name).find("device_store_content") != std::string_view::npos) break;
      ++before;
    }
    ASSERT_TRUE(dbconfig::ApplySchema(**old, std::span(CoreSchema()).first(before)));
    // The update sets the base effect and the idle time but leaves the triggered and idle effects
    // unset, which gives the upgrade something to keep and something to fill. The sequence takes
    // id 1, the id that the stock color_sequence row would use.
    ASSERT_TRUE((*old)->Exec("update glim_sync set effect = '" + mine + "', idle_time_ms = 5000; "
                             "insert into color_sequences (sequence_id, type, data) values (1, 'breathe_sequence', 'mine')"));
    (*old)->Close();
  }
  core::config::FakeConfig config;
  config.DataDir = dir.string();
  config.DBEnv = "production";
  ASSERT_TRUE(Init(config));
  domains::GlimSyncFullInfo info;
  ASSERT_TRUE(GetGlimSync(info));
  EXPECT_EQ(info.BaseEffect.Duration, 1u);
  EXPECT_EQ(info.TriggeredEffect.Duration, 500u) << "the never-set effect is filled";
  // The user's 5000 ms is replaced by 300000 ms, because time and effect are filled as a pair and
  // the idle effect was missing.
  EXPECT_EQ(info.IdleInfo.Time, 300000u) << "the idle time comes with its never-set effect";
  auto breathe = GetColorSequencesOfType("breathe_sequence");
  ASSERT_TRUE(breathe);
  // One row is the user's and the other is the stock breathe sequence, which has a different id
  // and so still fits in.
  ASSERT_EQ(breathe->size(), 2u);
  EXPECT_EQ((*breathe)[0].Data, "mine");
  EXPECT_TRUE(GetColorSequencesOfType("color_sequence")->empty()) << "its id was taken: the user's row stays";
  ResetForTesting();
  fs::remove_all(dir);
}

}  // namespace device_store_content_test
}  // namespace core::db
