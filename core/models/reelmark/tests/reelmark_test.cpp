/*
 * Checks the clip service's helpers and its refusal of an incomplete configuration, without a
 * running recorder or hub. Most tests pass plain values to free functions and compare exact
 * results: cleaned file names, event windows, thumbnail times, track names and the JSON kept
 * inside a clip file. Others work on real files in the temporary folder, under names that contain
 * the process id so that parallel runs don't collide. The file release test also forks a child
 * that holds a file open. No state is shared between the tests, so they can run in any order.
 */
#include "core/models/reelmark/reelmark.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "core/models/reelmark/reelmark_capture/reelmark_capture.h"
#include "lib/base/format.h"
#include "lib/base/json.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace core_models_reelmark_test {

namespace clip = core::models::reelmark;

// A local wall-clock time, as the file names read it.
std::chrono::system_clock::time_point Local(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so 2024 and March become 124 and 2.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // A negative value lets mktime() work out whether daylight saving time applies; a fixed 0 or 1
  // could shift the hour.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// A recorder that never records.
class IdleInteractor final : public clip::reelmark_capture::IReelmarkInteractor {
 public:
  // The empty bodies are enough, because the configuration test needs only a non-null Interactor
  // and Initialize() is refused there.
  void ClipMoment(const std::string&, const std::string&, int64_t) override {}
  core::reelmark_domains::RecordMode GetCurrentCaptureMode() override { return {}; }
  void Initialize() override {}
  bool IsReelmarkRunning() override { return false; }
  void RestartReelmarkExecutable() override {}
  void SendSettingsChangeAudio() override {}
  void SendSettingsMaybeRestart(bool) override {}
  void Shutdown() override {}
  void StartReelmarkExecutable(const std::string&, uint32_t, uint64_t, core::reelmark_domains::RecordMode) override {}
  void StartReelmarkExecutableAuto(const std::string&, uint32_t, uint64_t,
                                   const std::vector<core::reelmark_domains::RecordMode>&) override {}
  void StopReelmarkExecutable() override {}
};

TEST(ReelmarkServiceInitialize, AMissingRequiredFieldIsRefusedWithTheWholeRecordAndNothingStarts) {
  auto record = clip::reelmarkService::New();
  clip::ReelmarkConfig config;
  // Just TaskBar and Interactor are set. Every other field keeps its default, so the record mixes
  // filled and null pointers and the error text must show both.
  config.TaskBar = std::make_shared<clip::reelmark_capture::TovaVersion>();
  config.Interactor = std::make_shared<IdleInteractor>();
  auto st = record->Initialize(config);
  ASSERT_FALSE(st);
  const std::string text = st.error().Text();
  // Pointer values differ from run to run, so only the text up to "0x" is compared. rfind() with
  // position 0 demands it at the very start.
  EXPECT_EQ(text.rfind("The given ReelmarkConfig is invalid: {TaskBar:0x", 0), 0u) << text;
  EXPECT_NE(text.find(" TovaApi:<nil> "), std::string::npos) << text;
  EXPECT_NE(text.find(" Interactor:0x"), std::string::npos) << text;
  // The closing brace is part of the match: UploadService has to be the last field printed.
  EXPECT_NE(text.find(" UploadService:<nil>}"), std::string::npos) << text;
  EXPECT_FALSE(record->Initialized());
  // A refusal must come before any side effect: no task runs and no clip kind is listed, so the
  // record is as it was before the call.
  EXPECT_EQ(record->RunningTasks(), 0);
  EXPECT_TRUE(record->ClipKinds().empty());
}

TEST(ReelmarkCleanDirectory, EmptiesAFolderAndCreatesNone) {
  auto root = std::filesystem::temp_directory_path() / ("clean-" + std::to_string(::getpid()));
  // The nested folder holds a file of its own, so emptying the parent needs a recursive removal.
  std::filesystem::create_directories(root / "shared" / "nested");
  std::ofstream(root / "shared" / "a.mp4") << "x";
  std::ofstream(root / "shared" / "nested" / "b.mp4") << "y";
  clip::cleanDirectory((root / "shared").string());
  EXPECT_TRUE(std::filesystem::is_directory(root / "shared"));
  EXPECT_TRUE(std::filesystem::is_empty(root / "shared"));
  // A missing folder is accepted quietly and must not be created as a side effect.
  clip::cleanDirectory((root / "missing").string());
  EXPECT_FALSE(std::filesystem::exists(root / "missing"));
  std::filesystem::remove_all(root);
}

TEST(ReelmarkClipNames, FileNamesOfGames) {
  auto t = Local(2024, 3, 5, 14, 7, 9);
  // Punctuation goes, spaces become dashes and "&" stays. A name with nothing left, such as "?!:
  // \"'", becomes Unknown just like an empty one, and 60 letters are cut to 50 before the time is
  // added. The desktop mode text key has a fixed name of its own.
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
  // A run of removed characters and dashes yields a single dash, and none remains at either end:
  // "\r\n|" becomes the dash between a and b, while the trailing backslash and dashes vanish.
  EXPECT_EQ(clip::removeSpecialCharsFromFilename("--a\r\n|b--c\\--"), "a-b-c");
  EXPECT_EQ(clip::replaceDay("Clip #DAY# / #DAY#", t), "Clip Mar 05, 2024 / Mar 05, 2024");
}

TEST(ReelmarkClipNames, IsCSGOOnlyBeforeTheLimit) {
  // 22:49:59+02:00 is 20:49:59Z, one second before the first refused time, so the offset has to be
  // applied and the text can't be compared as it stands. The limit itself is already outside,
  // another id never matches, and an unreadable time counts as no match.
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

namespace core_models_reelmark_test {

namespace rd = core::reelmark_domains;
using rd_event = rd::ReelmarkVyrelEvent;

// The timestamp is in nanoseconds, like the window's end in the test below.
rd_event Event(int64_t ts, std::string trigger = "") {
  rd_event e;
  e.InternalTimestamp = ts;
  e.Trigger = std::move(trigger);
  e.Valid = true;
  return e;
}

TEST(ReelmarkClipEvents, TheWindowKeepsEventsStrictlyInsideAndCutsAtTheLastOldOne) {
  constexpr int64_t s = 1000000000;
  const int64_t end = 10000 * s;
  // 20 and 15 minutes before the end are outside the 12-minute window; 5 minutes is outside a
  // 60 s clip but stays in the list.
  auto w = clip::clipEventsInWindow({Event(end - 1200 * s), Event(end - 900 * s), Event(end - 300 * s)}, 60, end);
  EXPECT_TRUE(w.events.empty());
  // The cut is the index of the last event that is too old, not the number of old ones: the events
  // at 1200 s and 900 s have indexes 0 and 1, and 12 minutes are 720 s.
  EXPECT_EQ(w.cut, 1u);
  // Both ends are left out; half a second before the end is at 59.5.
  w = clip::clipEventsInWindow({Event(end - 60 * s), Event(end), Event(end - s / 2)}, 60, end);
  ASSERT_EQ(w.events.size(), 1u);
  // The clip timestamp counts seconds from the clip's start, which lies 60 s before the end: 60
  // less 0.5 is 59.5.
  EXPECT_DOUBLE_EQ(w.events[0].ClipTimestamp, 59.5);
  EXPECT_EQ(w.cut, 0u);
}

TEST(ReelmarkClipFiles, ThumbnailTimesTrackNamesAndTheRecordsFixedFields) {
  rd::ReelmarkClip untrimmed;
  untrimmed.FullLength = 30;
  untrimmed.ClipEndPoint = 30;
  // An untrimmed clip uses its middle: half of 30 s is 15.
  EXPECT_DOUBLE_EQ(clip::thumbnailTime(untrimmed), 15);
  rd::ReelmarkClip trimmed = untrimmed;
  trimmed.ClipStartPoint = 4;
  // Once the start is trimmed, the thumbnail comes from the start point itself, not from the
  // middle of what remains, which would be 17.
  EXPECT_DOUBLE_EQ(clip::thumbnailTime(trimmed), 4);

  auto tracks = clip::audioTracksFromStreams({"SoundHandler", "SoundHandler"});
  ASSERT_EQ(tracks.size(), 2u);
  // The first stream is called "Game" whatever its own name; later ones keep theirs.
  EXPECT_EQ(tracks[0].Name, "Game");
  EXPECT_EQ(tracks[1].Name, "SoundHandler");
  EXPECT_DOUBLE_EQ(tracks[1].Volume, 1.0);
  EXPECT_TRUE(clip::audioTracksFromStreams({}).empty());

  rd::ReelmarkClip c;
  c.Name = "n";
  c.TriggerType = "auto";
  c.TriggerName = "KILL";
  c.SessionId = "s1";
  auto json = base::JsonMarshal(clip::clipToFileMetadata({}, c));
  ASSERT_TRUE(json);
  // The prefix pins both the order of the fields and that empty ones are written out instead of
  // being left out.
  EXPECT_EQ(json->rfind("{\"name\":\"n\",\"description\":\"\",\"clip_start_point\":0,\"clip_end_point\":0,"
                        "\"is_autoclipped\":false,\"autoclip_trigger\":\"\",\"trigger_type\":\"auto\","
                        "\"trigger_name\":\"KILL\",",
                        0),
            0u)
      << *json;
  EXPECT_NE(json->find("\"game_session_id\":\"s1\""), std::string::npos);
  // An absent list is written as null, not as an empty array, and closes the record.
  EXPECT_NE(json->find("\"shared_clips_array\":null}"), std::string::npos) << *json;
}

TEST(ReelmarkClipFiles, AFileAnotherProcessHoldsStaysHeldUntilItLetsGo) {
  auto path = std::filesystem::temp_directory_path() / ("held-" + std::to_string(::getpid()) + ".meta1");
  std::ofstream(path) << "x";
  EXPECT_TRUE(clip::waitForFileRelease(path.string(), 5, std::chrono::milliseconds(10)));
  // A real second process is needed, since the wait concerns files that others hold open.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = ::open(path.c_str(), O_RDONLY);
    (void)fd;
    ::sleep(3);
    // _exit() ends the child without running the test program's exit handlers or flushing its
    // copied output buffers a second time.
    _exit(0);
  }
  // Gives the child time to open the file. The three attempts 20 ms apart then end well within the
  // 3 s for which it holds it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto held = clip::waitForFileRelease(path.string(), 3, std::chrono::milliseconds(20));
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().Text(), ".meta file remains locked after 3 attempts");
  // Waiting for the child reaps it and ensures that it has exited, which closes its descriptor;
  // only then must the file count as released.
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(clip::waitForFileRelease(path.string(), 5, std::chrono::milliseconds(10)));
  std::filesystem::remove(path);
}

}  // namespace core_models_reelmark_test
