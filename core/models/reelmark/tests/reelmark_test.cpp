#include "core/models/reelmark/reelmark.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "core/models/reelmark/reelmark_capture/reelmark_capture.h"
#include "lib/base/format.h"

namespace core_models_reelmark_test {

namespace clip = core::models::reelmark;

// A local wall-clock time, as the file names read it.
std::chrono::system_clock::time_point Local(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(ReelmarkServiceInitialize, AMissingRequiredFieldIsRefusedWithTheWholeRecordAndNothingStarts) {
  auto record = clip::reelmarkService::New();
  clip::ReelmarkConfig config;
  config.TaskBar = std::make_shared<clip::reelmark_capture::TovaVersion>();
  config.Interactor = std::make_shared<clip::reelmark_capture::UnsupportedReelmarkInteractor>();
  auto st = record->Initialize(config);
  ASSERT_FALSE(st);
  const std::string text = st.error().Text();
  EXPECT_EQ(text.rfind("The given ReelmarkConfig is invalid: {TaskBar:0x", 0), 0u) << text;
  EXPECT_NE(text.find(" TovaApi:<nil> "), std::string::npos) << text;
  EXPECT_NE(text.find(" Interactor:0x"), std::string::npos) << text;
  EXPECT_NE(text.find(" UploadService:<nil>}"), std::string::npos) << text;
  EXPECT_FALSE(record->Initialized());
  EXPECT_EQ(record->RunningTasks(), 0);
  EXPECT_TRUE(record->ClipKinds().empty());
}

TEST(ReelmarkCleanDirectory, EmptiesAFolderAndCreatesNone) {
  auto root = std::filesystem::temp_directory_path() / ("clean-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "shared" / "nested");
  std::ofstream(root / "shared" / "a.mp4") << "x";
  std::ofstream(root / "shared" / "nested" / "b.mp4") << "y";
  clip::cleanDirectory((root / "shared").string());
  EXPECT_TRUE(std::filesystem::is_directory(root / "shared"));
  EXPECT_TRUE(std::filesystem::is_empty(root / "shared"));
  clip::cleanDirectory((root / "missing").string());
  EXPECT_FALSE(std::filesystem::exists(root / "missing"));
  std::filesystem::remove_all(root);
}

TEST(ReelmarkClipNames, FileNamesOfGames) {
  auto t = Local(2024, 3, 5, 14, 7, 9);
  struct Case {
    std::string game, want;
  } cases[] = {
      {"My Game: Part 2", "My-Game-Part-2__2024-03-05__14-07-09"},
      {"Rock, Paper & Scissors!", "Rock-Paper-&-Scissors__2024-03-05__14-07-09"},
      {"", "Unknown__2024-03-05__14-07-09"},
      {"?!: \"'", "Unknown__2024-03-05__14-07-09"},
      {"reelmark.desktopModeGameName", "DESKTOPCAPTURE__2024-03-05__14-07-09"},
      {std::string(60, 'a'), std::string(50, 'a') + "__2024-03-05__14-07-09"},
  };
  for (const auto& c : cases) EXPECT_EQ(clip::convertGameNameForFilename(c.game, t), c.want) << c.game;
  EXPECT_EQ(clip::removeSpecialCharsFromFilename("--a\r\n|b--c\\--"), "a-b-c");
  EXPECT_EQ(clip::replaceDay("Clip #DAY# / #DAY#", t), "Clip Mar 05, 2024 / Mar 05, 2024");
}

TEST(ReelmarkClipNames, IsCSGOOnlyBeforeTheLimit) {
  struct Case {
    std::string id, time;
    bool want;
  } cases[] = {
      {"1_730", "2023-09-27T22:49:59+02:00", true},
      {"1_730", "2023-09-27T20:50:00Z", false},
      {"1_730", "2022-01-01T00:00:00Z", true},
      {"1_731", "2022-01-01T00:00:00Z", false},
      {"1_730", "not a time", false},
  };
  for (const auto& c : cases) EXPECT_EQ(clip::isCSGO(c.id, c.time), c.want) << c.id << " " << c.time;
}

}  // namespace core_models_reelmark_test
