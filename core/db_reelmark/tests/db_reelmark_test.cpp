/*
 * Runs the clip database operations against a real SQLite file made anew from the schema for each
 * test. The fixture builds that file in a temporary folder, opens it as the process-wide database
 * through Init, and undoes both afterwards, so no rows pass from one test to the next. Within a
 * test the steps build on each other: rows written by the operations are read back through them,
 * while Exec and Count go around them with raw SQL to damage, backdate or count rows. Since the
 * open database belongs to the process, two of these tests cannot share a process at the same
 * time.
 */
#include "core/db_reelmark/db_reelmark.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <SQLiteCpp/Database.h>

#include "shared/reelmark_dbconfig/functions.h"

namespace db_reelmark_test {

namespace fs = std::filesystem;
namespace rd = core::reelmark_domains;
namespace dbr = core::db_reelmark;

// SetUp fills path once the folder holds its files, and must do so before it passes this to Init.
struct Config final : reelmark_dbconfig::IDBConnectorConfig {
  std::string path;
  std::string DatabasePath() const override { return path; }
  std::string DBEnvironment() const override { return "test"; }
};

// Reads the whole file as text. A file that cannot be opened gives an empty string and no error;
// run as a schema, that creates no tables, and the failure shows later, at the first statement
// that needs one.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A database folder with the shipped dbconf.yml and a database made from the shipped schema.
class ReelmarkDbTest : public ::testing::Test {
 protected:
  // The reset comes first because Init acts once per process: without it, Init would return the
  // earlier result and the test would run on another test's database. Process id and test name
  // together keep test processes running side by side in separate folders.
  void SetUp() override {
    dbr::ResetForTesting();
    dir_ = fs::temp_directory_path() / ("reelmark-db-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id and test name may have left; the copy
    // and the schema below expect an empty folder.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path shipped = REELMARK_SCHEMA_DIR;
    fs::copy_file(shipped / "dbconf.yml", dir_ / "dbconf.yml");
    {
      // The inner block closes this connection before Init opens the file, so the schema is
      // complete and no second handle stays open during the test.
      SQLite::Database db((dir_ / "reelmark-test.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      db.exec(ReadFile(shipped / "schema.sql"));
    }
    config_.path = dir_.string();
    ASSERT_TRUE(dbr::Init(config_));
  }
  // The database is closed before its folder is deleted, and while config_ still exists.
  void TearDown() override {
    dbr::ResetForTesting();
    fs::remove_all(dir_);
  }
  // A failed ASSERT_TRUE returns from this helper, not from the calling test, which carries on
  // after the failure is recorded.
  void Exec(const std::string& sql) { ASSERT_TRUE(reelmark_dbconfig::functions::ExecuteQuery(sql, {})) << sql; }
  // First column of the first row as a number. A failed query or an empty result gives -1, which
  // no real count can equal, so a broken statement cannot pass as a count of 0.
  int64_t Count(const std::string& sql) {
    auto n = reelmark_dbconfig::functions::QueryRows<int64_t>(sql, {}, reelmark_dbconfig::functions::TransformToInt);
    return n && !n->empty() ? n->front() : -1;
  }

  fs::path dir_;
  Config config_;
  dbr::reelmarkDB db_;
};

// A clip still processing, in session s1, with most fields set to values other than their
// defaults, so that a column lost or swapped on the way to the table shows up in a comparison.
// Tags, Effects and the crop fields stay unset for the tests to fill.
rd::ReelmarkClip NewClip(std::string id, std::string libraryId = "1_570") {
  rd::ReelmarkClip c;
  c.Id = std::move(id);
  c.Name = "first";
  // Built from c.Id, since id has been moved from by now. Different ids therefore also give
  // different video paths.
  c.Path = "/v/" + c.Id + ".mp4";
  c.ClipStartPoint = 1.5;
  c.ClipEndPoint = 30;
  c.TriggerType = "shortcut";
  c.TriggerName = "manual";
  c.Framerate = 60;
  c.AudioBitrate = 192;
  c.AudioSampleRate = 48000;
  c.ResolutionHeight = 1080;
  c.ResolutionWidth = 1920;
  c.RecordingTimestamp = "2024-03-01T18:04:05+01:00";
  c.LastEditTimestamp = "2024-03-01T18:04:06+01:00";
  c.LibraryGameUniqueId = std::move(libraryId);
  c.LastGameName = "Dota 2";
  c.Keyframes = std::vector<double>{0, 31.25};
  c.FullLength = 31.25;
  // Larger than a 32-bit integer can hold, so the round trip also catches a narrowed file size.
  c.Filesize = 5000000000;
  c.ThumbnailPath = "/v/thumbs/a.png";
  rd::ReelmarkVyrelEvent kill;
  kill.EventType = "KILL";
  kill.ClipTimestamp = 3;
  c.VyrelEvents = std::vector<rd::ReelmarkVyrelEvent>{kill};
  c.IsProcessing = true;
  c.EffectsSchemaVersion = 1;
  c.FileResolutionHeight = 1080;
  c.FileResolutionWidth = 1920;
  c.AudioTracksProps = std::vector<rd::ReelmarkAudioTrackProps>{{"Game", 1, false}};
  c.AudioDrop = 0.5;
  c.VideoDrop = 0.25;
  c.SessionId = "s1";
  c.RSDKVersion = "0.0.0.0";
  c.CaptureMode = "window";
  c.VideoAudioDiff = 0.125;
  c.DuplicatedFramesCount = 4;
  c.HdrEnabled = true;       // not stored
  c.VyrelGame = "DOTA2";     // not stored
  return c;
}

// All four parameters are strings, so swapped arguments still compile: the folder comes before the
// executable, and the library id is last.
rd::CondensedReelmarkGame NewGame(std::string name, std::string dir, std::string exe, std::string id) {
  rd::CondensedReelmarkGame g;
  g.Name = std::move(name);
  g.Directory = std::move(dir);
  g.ExecutablePath = std::move(exe);
  g.UniqueIdentifier = std::move(id);
  g.LauncherExecutables = std::vector<std::string>{"launcher.exe"};
  g.ScannerId = 1;
  return g;
}

TEST_F(ReelmarkDbTest, ClipRowRoundTripAndUpdateWritesOnlyItsColumns) {
  // The clip's default library id is 1_570 as well; this row is what the clip reader joins as its
  // Game.
  ASSERT_TRUE(db_.AddReelmarkGame(NewGame("Dota 2", "/games/Dota 2", "/games/Dota 2/dota2.sh", "1_570")));
  rd::ReelmarkClip clip = NewClip("c1");
  ASSERT_TRUE(db_.CreateReelmarkClip(clip));

  auto read = db_.GetReelmarkClipById("c1");
  ASSERT_TRUE(read) << read.error().Text();
  // What should come back: the clip as written, less the two fields that have no column, and with
  // the absent lists and uploads read as present but empty.
  rd::ReelmarkClip want = clip;
  want.HdrEnabled = false;
  want.VyrelGame = "";
  want.Tags = std::vector<rd::ReelmarkClipTag>{};   // the table's default
  want.Effects = std::vector<rd::Effect>{};
  want.SharedClips = std::map<std::string, rd::ReelmarkSharedClip>{};
  ASSERT_EQ(read->Game.Name, "Dota 2");
  EXPECT_EQ(read->Game.Path, "/games/Dota 2/dota2.sh");  // as it is: case and blanks stay
  // The folder was added without a closing slash and is stored with one.
  EXPECT_EQ(read->Game.LibraryPath, "/games/Dota 2/");
  // Game is copied from the result, so the comparison below says nothing about it; the checks
  // above cover it instead.
  want.Game = read->Game;
  EXPECT_EQ(*read, want);
  EXPECT_FALSE(read->CropTopLeft);

  // Starts from the row as read and changes both editable and fixed columns, so one update shows
  // which values are written and which are ignored.
  rd::ReelmarkClip edit = *read;
  edit.Name = "renamed";
  edit.Path = "/elsewhere.mp4";         // not an updated column
  edit.TriggerType = "auto";            // nor this
  edit.IsProcessing = false;
  edit.Tags = std::vector<rd::ReelmarkClipTag>{{1, "funny"}};
  edit.Effects = std::vector<rd::Effect>{{"e1", 1, 2, "text", nlohmann::json{{"t", "x"}}}};
  edit.CropFormat = "9x16";
  edit.CropTopLeft = rd::Point{12, 0};
  edit.LastViewTimestamp = "2024-03-02T00:00:00Z";
  ASSERT_TRUE(db_.UpdateReelmarkClip(edit));
  auto after = db_.GetReelmarkClipById("c1");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->Name, "renamed");
  EXPECT_EQ(after->Path, clip.Path);
  EXPECT_EQ(after->TriggerType, "shortcut");
  EXPECT_FALSE(after->IsProcessing);
  EXPECT_EQ(after->Tags, edit.Tags);
  EXPECT_EQ(after->Effects->at(0).Data.at("t"), "x");
  ASSERT_TRUE(after->CropTopLeft);
  EXPECT_EQ(*after->CropTopLeft, (rd::Point{12, 0}));

  // Without a corner the column holds empty text and reads back absent.
  edit.CropTopLeft.reset();
  ASSERT_TRUE(db_.UpdateReelmarkClip(edit));
  // Looks at the stored text itself: NULL is not equal to '' in SQL, so a column set to NULL would
  // give 0 here, although a reader might treat the two alike.
  EXPECT_EQ(Count("select count(*) from reelmark_clips where crop_top_left = ''"), 1);
  EXPECT_FALSE(db_.GetReelmarkClipById("c1")->CropTopLeft);

  ASSERT_TRUE(db_.UpdateReelmarkClipTrimmedClipInfo("c1", "/v/Exported Clips/c1.mp4", 77));
  auto trimmed = db_.GetReelmarkClipById("c1");
  EXPECT_EQ(trimmed->TrimmedClipPath, "/v/Exported Clips/c1.mp4");
  EXPECT_EQ(trimmed->TrimmedFilesize, 77);
  // An id without a row changes nothing and reports nothing.
  EXPECT_TRUE(db_.UpdateReelmarkClip(NewClip("nobody")));
  EXPECT_TRUE(db_.MarkClipForDeletion("nobody"));
  // Reading differs from updating here: a missing row is an error for the reader, and callers can
  // tell it from other failures by ErrNoRows.
  EXPECT_TRUE(db_.GetReelmarkClipById("nobody").error().Is(reelmark_dbconfig::functions::ErrNoRows()));
  // A second clip with the same id is refused.
  EXPECT_FALSE(db_.CreateReelmarkClip(NewClip("c1")));
}

TEST_F(ReelmarkDbTest, ClipReadersIncludeEveryRowAndSkipOnesThatDoNotDecode) {
  // Two rows that differ in every way the readers might filter on: this one is processing, in s1
  // and not deleted; the other is finished, in s2 and marked deleted.
  ASSERT_TRUE(db_.CreateReelmarkClip(NewClip("processing")));
  rd::ReelmarkClip done = NewClip("done", "9_nogame");
  done.IsProcessing = false;
  done.SessionId = "s2";
  ASSERT_TRUE(db_.CreateReelmarkClip(done));
  ASSERT_TRUE(db_.MarkClipForDeletion("done"));

  auto all = db_.GetReelmarkClips();
  ASSERT_TRUE(all) << all.error().Text();
  ASSERT_EQ(all->size(), 2u);
  for (const auto& c : *all) {
    // The games table is empty in this test, so even the usual id 1_570 finds nothing. A clip
    // without its game is still listed, with a zero Game.
    EXPECT_EQ(c.Game, rd::ReelmarkGame{}) << "no game matches " << c.LibraryGameUniqueId;
    ASSERT_TRUE(c.SharedClips);
    EXPECT_TRUE(c.SharedClips->empty());
  }
  auto session = db_.GetReelmarkClipsBySessionId("s2");
  ASSERT_TRUE(session);
  ASSERT_EQ(session->size(), 1u);
  EXPECT_TRUE(session->front().IsDeleted);

  // [] and null read as no tags.
  Exec("update reelmark_clips set effects = 'null' where id = 'done'");
  EXPECT_TRUE(db_.GetReelmarkClips());
  // A row whose JSON column does not decode is left out of the lists, which still hold the
  // others; read alone it fails.
  for (const char* damage : {"tags = ''", "effects = '{'", "vyrel_events = 'x'", "keyframes = '[1,'",
                             "audio_tracks_props = '{\"name\":1}'", "crop_top_left = 'corner'"}) {
    SCOPED_TRACE(damage);
    // Damages one column of the finished clip per round; the processing clip stays intact to show
    // that its neighbour does not take it down.
    Exec(std::string("update reelmark_clips set ") + damage + " where id = 'done'");
    auto listed = db_.GetReelmarkClips();
    ASSERT_TRUE(listed) << listed.error().Text();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().Id, "processing");
    auto bySession = db_.GetReelmarkClipsBySessionId("s2");
    ASSERT_TRUE(bySession);
    // The session's one row is left out, and the result is an empty list rather than an error.
    EXPECT_TRUE(bySession->empty());
    EXPECT_FALSE(db_.GetReelmarkClipById("done"));
    EXPECT_TRUE(db_.GetReelmarkClipById("processing"));
    // Its file is still the row's: the folder scan does not adopt it again.
    auto paths = db_.GetReelmarkClipPaths();
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->size(), 2u);
    // Repairs all six columns, whichever was damaged. Otherwise the damage would add up, and later
    // rounds would pass because of an earlier column. The size check that follows proves the row
    // reads again.
    Exec("update reelmark_clips set tags = '[]', effects = '[]', vyrel_events = '[]', keyframes = '[]', "
         "audio_tracks_props = '[]', crop_top_left = '' where id = 'done'");
    ASSERT_EQ(db_.GetReelmarkClips()->size(), 2u);
  }

  // The orphans go; their uploads stay.
  ASSERT_TRUE(db_.SaveReelmarkSharedClip("processing", {"youtube", "u", false, "t"}));
  ASSERT_TRUE(db_.CleanupOrphanedClips());
  // The finished clip is the one left: cleanup goes by the processing flag, and being marked
  // deleted does not make a clip an orphan.
  EXPECT_EQ(Count("select count(*) from reelmark_clips"), 1);
  EXPECT_EQ(Count("select count(*) from reelmark_shared_clips"), 1);
  // With no processing rows left, a second run succeeds and removes nothing.
  ASSERT_TRUE(db_.CleanupOrphanedClips());
  EXPECT_EQ(Count("select count(*) from reelmark_clips"), 1);
}

TEST_F(ReelmarkDbTest, SharedClips) {
  ASSERT_TRUE(db_.CreateReelmarkClip(NewClip("c1")));
  ASSERT_TRUE(db_.CreateReelmarkClip(NewClip("c2")));
  ASSERT_TRUE(db_.SaveReelmarkSharedClip("c1", {"youtube", "https://y/1", false, "t1"}));
  ASSERT_TRUE(db_.SaveReelmarkSharedClip("c1", {"youtube", "https://y/2", false, "t2"}));  // replaces
  ASSERT_TRUE(db_.SaveReelmarkSharedClip("c1", {"other", "https://o/1", false, "t3"}));
  ASSERT_TRUE(db_.SaveReelmarkSharedClip("c2", {"youtube", "https://y/3", false, "t4"}));
  // Finds the upload by its address, not by clip: y/2 belongs to c1's youtube row, which alone
  // becomes copied.
  ASSERT_TRUE(db_.CopyURL("https://y/2"));

  auto clip = db_.GetReelmarkClipById("c1");
  ASSERT_TRUE(clip);
  ASSERT_EQ(clip->SharedClips->size(), 2u);
  EXPECT_EQ(clip->SharedClips->at("youtube"), (rd::ReelmarkSharedClip{"youtube", "https://y/2", true, "t2"}));
  EXPECT_FALSE(clip->SharedClips->at("other").URLCopied);

  ASSERT_TRUE(db_.DeleteReelmarkSharedClipsByClipIdAndUploadService("c1", "other"));
  EXPECT_EQ(db_.GetReelmarkSharedClipsByClipId("c1")->size(), 1u);
  // Works across clips: c1 and c2 each hold one youtube upload at this point, and both go.
  ASSERT_TRUE(db_.ClearLocalUploadServiceData("youtube"));
  EXPECT_TRUE(db_.GetReelmarkSharedClipsByClipId("c1")->empty());
  EXPECT_TRUE(db_.GetReelmarkSharedClipsByClipId("c2")->empty());

  // The table was emptied above, so this new upload is what gives the final count of 0 its
  // meaning: it has to disappear together with its clip.
  ASSERT_TRUE(db_.SaveReelmarkSharedClip("c2", {"youtube", "u", false, "t"}));
  ASSERT_TRUE(db_.DeleteReelmarkClipById("c2"));
  EXPECT_EQ(Count("select count(*) from reelmark_clips where id = 'c2'"), 0);
  EXPECT_EQ(Count("select count(*) from reelmark_shared_clips"), 0);
}

TEST_F(ReelmarkDbTest, GamesSortingMapsAndPaths) {
  // Added out of name order, with two games sharing id 1_1, one without a folder, one without an
  // executable and one with neither. The sorting, mapping and path checks below each rely on one
  // of these.
  ASSERT_TRUE(db_.AddReelmarkGames({
      NewGame("alpha", "/steam/common/Alpha Game", "/steam/common/Alpha Game/alpha", "1_1"),
      NewGame("Zeta", "", "/opt/Zeta/zeta", "1_2"),
      NewGame("beta", "/srv/my_games/", "", "1_1"),
      NewGame("", "", "", "1_3"),
  }));
  auto games = db_.GetReelmarkGames();
  ASSERT_TRUE(games);
  std::vector<std::string> names;
  for (const auto& g : *games) names.push_back(g.Name);
  // Bytes: capitals sort before lower case.
  EXPECT_EQ(names, (std::vector<std::string>{"", "Zeta", "alpha", "beta"}));
  // Index 2 is alpha in the sorted list, although it was added first.
  EXPECT_EQ(games->at(2).Path, "/steam/common/Alpha Game/alpha");
  EXPECT_EQ(games->at(2).LibraryPath, "/steam/common/Alpha Game/");
  EXPECT_EQ(games->at(2).LauncherExecutables, (std::vector<std::string>{"launcher.exe"}));
  EXPECT_TRUE(games->at(2).CaptureEnabled);
  EXPECT_TRUE(games->at(2).IsInstalled);
  EXPECT_FALSE(games->at(2).Options);

  // Of two games with one library id the later in name order stays.
  auto byId = db_.GetReelmarkGamesMappedByLibraryUniqueId();
  ASSERT_TRUE(byId);
  // Four games, three ids: alpha and beta share 1_1, and beta is stored over alpha because it
  // comes later by name.
  EXPECT_EQ(byId->size(), 3u);
  EXPECT_EQ(byId->at("1_1").Name, "beta");
  EXPECT_EQ(db_.ReelmarkGamesMappedByUniqueID()->at("1_1").Name, "beta");

  struct PathCase {
    std::string path;
    bool found;
    std::string name;
  };
  for (const PathCase& c : std::vector<PathCase>{
           {"/opt/Zeta/zeta", true, "Zeta"},                                 // the executable itself
           {"/opt/zeta/zeta", false, ""},                                   // another file on Linux
           {"/steam/common/Alpha Game/bin/other", true, "alpha"},           // inside the game folder
           {"/srv/myXgames/x", true, "beta"},                               // "_" matches any one character
           {"/srv/mygames/x", false, ""},
           {"", false, ""},                                                 // empty path and folder never match
       }) {
    auto got = db_.GetReelmarkGameForPath(c.path);
    // A path that belongs to no game is a successful call with found false and a zero game, whose
    // empty name matches the empty name in the table of cases.
    ASSERT_TRUE(got) << c.path;
    EXPECT_EQ(got->found, c.found) << c.path;
    EXPECT_EQ(got->game.Name, c.name) << c.path;
  }

  // Keeps the row's id, as the update below changes the name that gave alpha its place in the
  // list.
  const int64_t alphaId = games->at(2).Id;
  rd::ReelmarkGame alpha = *db_.GetReelmarkGameById(alphaId);
  alpha.Name = "Alpha";
  alpha.Path = "/new/A";
  alpha.LibraryPath = "/new";
  alpha.IsInstalled = false;
  alpha.LibraryGameUniqueId = "changed";  // not written
  alpha.CaptureEnabled = false;           // not written by the update
  ASSERT_TRUE(db_.UpdateReelmarkGame(alpha));
  auto updated = db_.GetReelmarkGameById(alphaId);
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->Name, "Alpha");
  EXPECT_EQ(updated->Path, "/new/A");
  EXPECT_EQ(updated->LibraryPath, "/new/");
  EXPECT_FALSE(updated->IsInstalled);
  EXPECT_EQ(updated->LibraryGameUniqueId, "1_1");
  EXPECT_TRUE(updated->CaptureEnabled);
  // The same record again: its CaptureEnabled has been false since before UpdateReelmarkGame,
  // which left the column true. This call is the one that writes it.
  ASSERT_TRUE(db_.UpdateReelmarkCaptureEnabled(alpha));
  EXPECT_FALSE(db_.GetReelmarkGameById(alphaId)->CaptureEnabled);

  auto none = db_.GetReelmarkGameById(9999);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(reelmark_dbconfig::functions::ErrNoRows()));
  EXPECT_TRUE(db_.GetReelmarkGameByLibraryGameUniqueId("0_0").error().Is(reelmark_dbconfig::functions::ErrNoRows()));
  EXPECT_EQ(db_.GetReelmarkGameByLibraryGameUniqueId("1_2")->Name, "Zeta");
}

TEST_F(ReelmarkDbTest, GameNamesModesAndViewHistory) {
  auto names = db_.GetReelmarkVyrelGameNames();
  ASSERT_TRUE(names);
  // These rows come from the schema, not from the test, and the comparison includes their order.
  // Changing the schema's game names means changing this line.
  EXPECT_EQ(*names, (std::vector<rd::ReelmarkLibraryIDToVyrelGameNameMap>{{"1_730", "CSGO"}, {"1_570", "DOTA2"}}));
  EXPECT_EQ(*db_.GetVyaiPackageName("1_730"), "CSGO");
  // An unknown id is a success that returns the id itself.
  EXPECT_EQ(*db_.GetVyaiPackageName("7_42"), "7_42");
  auto modes = db_.GetReelmarkDisabledGameRecordingModes();
  ASSERT_TRUE(modes);
  EXPECT_TRUE(modes->empty());

  EXPECT_FALSE(*db_.HasContentBeenViewed("promo-1"));
  ASSERT_TRUE(db_.SetContentViewed("promo-1"));
  EXPECT_TRUE(*db_.HasContentBeenViewed("promo-1"));
  // Backdates the row so that the second viewing leaves a visible trace. The timestamps are
  // compared as text, which works because they start with the year: a current one sorts after
  // '2000-01-02', the backdated one before it.
  Exec("update content_view_history set last_seen_timestamp = '2000-01-01T00:00:00Z'");
  ASSERT_TRUE(db_.SetContentViewed("promo-1"));
  // Still one row: a repeated viewing replaces the entry and does not add another.
  EXPECT_EQ(Count("select count(*) from content_view_history"), 1);
  EXPECT_EQ(Count("select count(*) from content_view_history where last_seen_timestamp > '2000-01-02'"), 1);
}

TEST_F(ReelmarkDbTest, OperationsFailBeforeInit) {
  // Undoes the Init that SetUp has just made. TearDown resets once more, so a reset without an
  // open database has to work too.
  dbr::ResetForTesting();
  auto clips = db_.GetReelmarkClips();
  ASSERT_FALSE(clips);
  // The clip readers fetch the games first, so the failure appears there and carries that step's
  // prefix. The insert below returns the same error without a prefix.
  EXPECT_EQ(clips.error().Text(),
            "Error getting reelmark games during reelmark clip retrieval: Attempted to execute DB function when DB "
            "package not yet initialized");
  EXPECT_EQ(db_.CreateReelmarkClip(NewClip("x")).error().Text(),
            "Attempted to execute DB function when DB package not yet initialized");
  // Falling back to the id is for a name that is not in the table; a failed query still comes back
  // as an error.
  EXPECT_FALSE(db_.GetVyaiPackageName("1_730"));
}

}  // namespace db_reelmark_test
