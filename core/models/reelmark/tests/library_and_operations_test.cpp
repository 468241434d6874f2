// The clip library refresh and folder scan, and the client's operations, on the gate-open record.
#include "core/models/reelmark/tests/gate_open_fixture.h"
#include "core/reelmark_localization/reelmark_localization.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <future>

#include "lib/base/file.h"

namespace core_models_reelmark_service_test {

namespace {

// Finds ffmpeg on the search path and also makes it the program that the core::reelmark_ffmpeg
// helpers run, so one call serves both the test's own clip making and the service. With no ffmpeg
// it returns nullopt and leaves that setting alone; callers then skip. The setting belongs to no
// fixture, so a test that points it elsewhere has to put it back.
std::optional<std::string> Ffmpeg() {
  auto path = base::LookPath("ffmpeg");
  if (!path) return std::nullopt;
  core::reelmark_ffmpeg::SetFfmpegPath(*path);
  return *path;
}

// Builds a finished clip record in memory; it neither writes a file nor stores a row. The clip's
// end point is its whole length, so a length of 0 gives the record of a clip still being made.
// Schema version 1 is the one the refresh leaves behind after migrating, so a test that wants a
// migration must lower it.
rd::ReelmarkClip Row(const std::string& id, const fs::path& path, double length) {
  rd::ReelmarkClip clip;
  clip.Id = id;
  clip.Name = "Clip " + id;
  clip.Path = path.string();
  clip.FullLength = length;
  clip.ClipEndPoint = length;
  clip.Framerate = 10;
  clip.EffectsSchemaVersion = 1;
  clip.RecordingTimestamp = "2024-03-05T14:07:09Z";
  clip.LastEditTimestamp = "2020-01-01T00:00:00Z";
  // Tags and effects are present but empty, not absent.
  clip.Tags = std::vector<rd::ReelmarkClipTag>{};
  clip.Effects = std::vector<rd::Effect>{};
  return clip;
}

// Waits for work that finishes on another thread: up to 200 checks 50 ms apart, about ten seconds
// in all. The condition may run many times, so it should only look and change nothing.
template <class F>
bool Eventually(F done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One more look after the last sleep, so a condition that came true during those final 50 ms
  // still counts.
  return done();
}

// A montage service whose pending record cannot be made. Its error text is distinctive, so a test
// can tell that CreateMontage hands on this very error and stops there.
class FailingMontage final : public clip::reelmark_montage::MontageService {
 public:
  base::Status CreateMontage(std::stop_token, const std::vector<rd::ReelmarkClip>&, const rd::ReelmarkClip&,
                             const rd::MontageProperties&) override {
    return {};
  }
  base::Result<rd::ReelmarkClip> CreatePendingMontageClip(const std::vector<rd::ReelmarkClip>&, const std::string&,
                                                          const std::string&, const rd::MontageProperties&) override {
    return base::Fail(base::Errorf("could not create UUID: no randomness"));
  }
  rd::MontageProperties ExtractMontageProperties(const std::vector<rd::ReelmarkClip>&) override { return {}; }
};

}  // namespace

// Base of the library tests: the gate-open service plus a database handle of the test's own, used
// to plant rows beforehand and to read back what the service stored. Capture() asks the
// configuration on each call, and the tests call it after Start().
class ReelmarkLibrary : public ReelmarkServiceGateOpen {
 protected:
  fs::path Capture() { return clip::reelmark_config::Config()->CaptureDirectory(); }
  core::db_reelmark::reelmarkDB db;
};

TEST_F(ReelmarkLibrary, TheRefreshKeepsFinishedClipsMigratesOldEffectsAndDeletesClipsWhoseFileWent) {
  auto ffmpeg = Ffmpeg();
  if (!ffmpeg) GTEST_SKIP() << "ffmpeg is not installed";
  Start();
  fs::create_directories(Capture());
  ASSERT_TRUE(WriteLavfiClip(*ffmpeg, Capture() / "ok.mp4"));
  ASSERT_TRUE(WriteLavfiClip(*ffmpeg, Capture() / "processing.mp4"));
  ASSERT_TRUE(WriteLavfiClip(*ffmpeg, Capture() / "old.mp4"));
  // Each of the four rows meets another fate: "ok" has a file and a length, "processing" has a
  // file but length 0, "gone" has a length but no file, and "old" has both but carries effects of
  // version 0.
  ASSERT_TRUE(db.CreateReelmarkClip(Row("ok", Capture() / "ok.mp4", 2)));
  ASSERT_TRUE(db.CreateReelmarkClip(Row("processing", Capture() / "processing.mp4", 0)));
  ASSERT_TRUE(db.CreateReelmarkClip(Row("gone", Capture() / "gone.mp4", 2)));
  auto old = Row("old", Capture() / "old.mp4", 2);
  old.EffectsSchemaVersion = 0;
  ASSERT_TRUE(db.CreateReelmarkClip(old));

  // False asks for the refresh without the folder scan, which the push count at the end confirms.
  auto clips = record->getAndUpdateClipsHelper(false);
  ASSERT_TRUE(clips) << clips.error().Text();
  std::vector<std::string> ids;
  for (const auto& c : *clips) ids.push_back(c.Id);
  // The listing's order is not under test, so the ids are sorted before they are compared.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"ok", "old"}));
  // Unfinished stays stored; the missing one goes shortly after.
  EXPECT_TRUE(db.GetReelmarkClipById("processing"));
  EXPECT_TRUE(Eventually([&] { return !db.GetReelmarkClipById("gone"); }));
  // The migrated clip is stored at the current version, in the database and in its file.
  auto migrated = db.GetReelmarkClipById("old");
  ASSERT_TRUE(migrated);
  EXPECT_EQ(migrated->EffectsSchemaVersion, 1);
  auto meta = core::reelmark_ffmpeg::ReadMetadataJSONFromFile((Capture() / "old.mp4").string());
  ASSERT_TRUE(meta) << meta.error().Text();
  // Reading a file and finding a record in it are separate answers, so both are checked before the
  // text is searched.
  EXPECT_TRUE(meta->found);
  EXPECT_NE(meta->json.find("\"effects_schema_version\":1"), std::string::npos) << meta->json;
  // Without the scan nothing is pushed.
  EXPECT_EQ(pushes->Count("reelmarkClipScanFinished"), 0);
}

// Three files count as candidates: a.mp4, b.MP4 and c.mp4, so the extension matches in either
// case. Only c.mp4 carries a record and becomes a clip; the other two are probed, counted and
// passed over.
TEST_F(ReelmarkLibrary, TheScanAdoptsTheClipFileItFindsOnceAndSaysHowFarItGot) {
  auto ffmpeg = Ffmpeg();
  if (!ffmpeg) GTEST_SKIP() << "ffmpeg is not installed";
  Start();
  fs::create_directories(Capture());
  fs::create_directories(clip::reelmark_config::Config()->ThumbsDirectory());
  ASSERT_TRUE(WriteLavfiClip(*ffmpeg, Capture() / "a.mp4"));
  ASSERT_TRUE(WriteLavfiClip(*ffmpeg, Capture() / "b.MP4"));
  ASSERT_TRUE(WriteLavfiClip(*ffmpeg, Capture() / "plain.mp4"));
  // The name contains ".mp4" but does not end in it; a looser match would raise the expected count
  // from 3 to 4.
  std::ofstream(Capture() / "d.mp4.tmp") << "not listed";
  // The third file in name order carries a clip record, the others none.
  clip::fileMetadata found;
  found.Name = "Found";
  found.IsAutoclipped = true;
  // The record sets the autoclip flag and trigger but no TriggerType, so adoption has to derive
  // "auto" and "KILL" from these two fields.
  found.AutoclipTrigger = "KILL";
  found.FullLength = 2;
  found.ClipEndPoint = 2;
  found.RecordingTimestamp = "2024-03-05T14:07:09Z";
  found.SharedClips = std::vector<rd::ReelmarkSharedClip>{
      {.UploadService = "youtube", .URL = "https://video.test/v1", .URLCopied = false, .Timestamp = ""}};
  ASSERT_TRUE(core::reelmark_ffmpeg::WriteMetadataToFile((Capture() / "plain.mp4").string(),
                                                         (Capture() / "c.mp4").string(), found));
  // The plain clip was only the input for c.mp4. Left in the folder it would be a fourth file to
  // scan.
  fs::remove(Capture() / "plain.mp4");

  record->scanForNewFiles();
  // The whole list is compared, so this also demands a single progress push for the three files,
  // not one for each.
  EXPECT_EQ(pushes->Data("reelmarkNewClipsScanned"),
            std::vector<std::string>{R"({"numClipsScanned":3,"numClipsToScan":3})"});
  EXPECT_EQ(pushes->Count("reelmarkClipScanFinished"), 1);
  auto clips = db.GetReelmarkClips();
  ASSERT_TRUE(clips);
  ASSERT_EQ(clips->size(), 1u);
  const auto& adopted = clips->front();
  EXPECT_EQ(adopted.Path, (Capture() / "c.mp4").string());
  EXPECT_EQ(adopted.Name, "Found");
  EXPECT_EQ(adopted.TriggerType, "auto");
  EXPECT_EQ(adopted.TriggerName, "KILL");
  EXPECT_FALSE(adopted.IsProcessing);
  EXPECT_EQ(adopted.FileResolutionWidth, 320);
  EXPECT_TRUE(fs::exists(adopted.ThumbnailPath)) << adopted.ThumbnailPath;
  auto shared = db.GetReelmarkSharedClipsByClipId(adopted.Id);
  ASSERT_TRUE(shared);
  ASSERT_EQ(shared->size(), 1u);
  // The record was written with URLCopied false; an adopted link is stored as already copied.
  EXPECT_TRUE(shared->front().URLCopied);
  // The one adopted clip accounts for two of these pushes.
  EXPECT_EQ(pushes->Count("newClipCreated"), 2);

  // Again: the adopted file is stored and the others are known non-clips; nothing new.
  record->scanForNewFiles();
  EXPECT_EQ(pushes->Count("reelmarkNewClipsScanned"), 1);
  // The finish is pushed for a scan that finds nothing new as well, so it rises to 2 while the
  // progress count stays at 1.
  EXPECT_EQ(pushes->Count("reelmarkClipScanFinished"), 2);
  EXPECT_EQ(db.GetReelmarkClips()->size(), 1u);
}

// A clip file from outside is adopted with its record, but no path of that record is taken:
// the thumbnail is made in the thumbnails folder under the service's own name, an overlay
// picture outside the effect folders goes, and deleting the clip leaves the files it named.
TEST_F(ReelmarkLibrary, AClipFileFromOutsideSuppliesNoPath) {
  auto ffmpeg = Ffmpeg();
  if (!ffmpeg) GTEST_SKIP() << "ffmpeg is not installed";
  Start();
  auto settings = clip::reelmark_config::Config();
  fs::create_directories(Capture());
  fs::create_directories(settings->ThumbsDirectory());
  // This folder lies below the data path but is neither the capture nor the thumbnails folder, so
  // nothing in it belongs to the clip service.
  const fs::path outside = fs::path(settings->ReelmarkDataPath()) / "home";
  fs::create_directories(outside);
  const fs::path secret = outside / "id_ed25519";
  const fs::path picture = outside / "private.png";
  std::ofstream(secret) << "the user's key";
  std::ofstream(picture) << "the user's picture";
  clip::fileMetadata received;
  received.Name = "Received";
  received.FullLength = 2;
  received.ClipEndPoint = 2;
  received.RecordingTimestamp = "2024-03-05T14:07:09Z";
  // The path names a file that exists. Were it taken over as the clip's thumbnail, the deletion at
  // the end of the test would remove that file.
  received.ThumbnailPath = secret.string();
  // The picture exists too, so the overlay can be dropped only for where its picture lies, not
  // because it is missing.
  received.Effects = std::vector<rd::Effect>{
      {.Id = "sticker", .Start = 0, .End = 1, .Type = "overlay", .Data = {{"image", picture.string()}}}};
  // The source clip is made outside the capture folder, which leaves received.mp4 as the one file
  // the scan can find.
  ASSERT_TRUE(WriteLavfiClip(*ffmpeg, outside / "plain.mp4"));
  ASSERT_TRUE(core::reelmark_ffmpeg::WriteMetadataToFile((outside / "plain.mp4").string(),
                                                         (Capture() / "received.mp4").string(), received));

  record->scanForNewFiles();
  auto clips = db.GetReelmarkClips();
  ASSERT_TRUE(clips);
  ASSERT_EQ(clips->size(), 1u);
  const auto adopted = clips->front();
  EXPECT_EQ(adopted.Name, "Received");
  EXPECT_EQ(fs::path(adopted.ThumbnailPath).parent_path(), fs::path(settings->ThumbsDirectory()));
  // The name is built from the clip file's stem and its recording time in Unix seconds:
  // 2024-03-05T14:07:09Z is 1709647629. Nothing of the record's own thumbnail path appears in it.
  EXPECT_EQ(fs::path(adopted.ThumbnailPath).filename(), "received-1709647629-thumb.jpg");
  EXPECT_TRUE(fs::exists(adopted.ThumbnailPath));
  ASSERT_TRUE(adopted.Effects);
  EXPECT_TRUE(adopted.Effects->empty());

  ASSERT_TRUE(record->DeleteClip(adopted.Id, true, "user_action", "library"));
  EXPECT_FALSE(fs::exists(Capture() / "received.mp4"));
  EXPECT_FALSE(fs::exists(adopted.ThumbnailPath));
  // Comparing the content catches an overwritten file as well as a deleted one; a file that cannot
  // be read becomes an empty string and fails the comparison.
  EXPECT_EQ(base::ReadFile(secret.string()).value_or(""), "the user's key");
  EXPECT_TRUE(fs::exists(picture));
}

// Only regular files are probed: a FIFO named like a clip would hold ffmpeg (and the scan) for
// ever, and a link may lead anywhere. Neither is adopted, and nothing is left reading the FIFO.
TEST_F(ReelmarkLibrary, TheScanProbesOnlyRegularFiles) {
  auto ffmpeg = Ffmpeg();
  if (!ffmpeg) GTEST_SKIP() << "ffmpeg is not installed";
  Start();
  fs::create_directories(Capture());
  const fs::path elsewhere = fs::path(clip::reelmark_config::Config()->ReelmarkDataPath()) / "elsewhere";
  fs::create_directories(elsewhere);
  // The trailing underscore keeps this apart from the fixture's service, which is named record.
  clip::fileMetadata record_;
  record_.Name = "Linked";
  record_.FullLength = 2;
  ASSERT_TRUE(WriteLavfiClip(*ffmpeg, elsewhere / "plain.mp4"));
  ASSERT_TRUE(core::reelmark_ffmpeg::WriteMetadataToFile((elsewhere / "plain.mp4").string(),
                                                         (elsewhere / "clip.mp4").string(), record_));
  // The link's target is a real clip with a record, so following the link would adopt it. The
  // empty library below therefore shows that the link was passed over, not that its target was
  // unfit.
  fs::create_symlink(elsewhere / "clip.mp4", Capture() / "link.mp4");
  ASSERT_EQ(::mkfifo((Capture() / "pipe.mp4").c_str(), 0600), 0);

  record->scanForNewFiles();
  EXPECT_EQ(pushes->Count("reelmarkClipScanFinished"), 1);
  EXPECT_TRUE(db.GetReelmarkClips()->empty());
  // Opening a FIFO for writing with O_NONBLOCK fails at once when nobody has it open for reading.
  // A valid descriptor would mean that a probe still hangs on the pipe.
  const int writer = ::open((Capture() / "pipe.mp4").c_str(), O_WRONLY | O_NONBLOCK);
  EXPECT_LT(writer, 0) << "something still reads the FIFO";
  if (writer >= 0) ::close(writer);
}

// The library lock is not held across a probe: while ffmpeg reads a file the scan found (a stand-
// in that waits until the test lets it go), the listing answers.
TEST_F(ReelmarkLibrary, TheListingAnswersWhileTheScanProbesAFile) {
  auto ffmpeg = Ffmpeg();
  if (!ffmpeg) GTEST_SKIP() << "ffmpeg is not installed";
  Start();
  fs::create_directories(Capture());
  ASSERT_TRUE(WriteLavfiClip(*ffmpeg, Capture() / "slow.mp4"));
  // The row makes slow.mp4 a known file. That leaves new.mp4 as the only one for the scan to probe
  // and gives the listing exactly one clip to return.
  ASSERT_TRUE(db.CreateReelmarkClip(Row("kept", Capture() / "slow.mp4", 2)));
  ASSERT_TRUE(WriteLavfiClip(*ffmpeg, Capture() / "new.mp4"));
  const fs::path gate = fs::path(clip::reelmark_config::Config()->ReelmarkDataPath()) / "gate";
  const fs::path standIn = fs::path(clip::reelmark_config::Config()->ReelmarkDataPath()) / "slow-ffmpeg";
  // The script creates "gate.started" to tell that the probe has begun, sleeps in steps of 20 ms
  // until the file "gate" exists, and then turns into the real ffmpeg with the same arguments, so
  // the probe ends normally once released.
  std::ofstream(standIn) << "#!/bin/sh\n: > '" << gate.string() << ".started'\nwhile [ ! -e '" << gate.string()
                         << "' ]; do sleep 0.02; done\nexec '" << *ffmpeg << "' \"$@\"\n";
  fs::permissions(standIn, fs::perms::owner_all);
  // From here on the service's helpers run the script. The clips above were made beforehand with
  // the real ffmpeg, as they would otherwise wait at the gate.
  core::reelmark_ffmpeg::SetFfmpegPath(standIn.string());
  std::thread scan([&] { record->scanForNewFiles(); });
  // The outcome is kept in a variable and asserted later, because returning here would leave the
  // scan thread unjoined. The same goes for the answer of the listing.
  const bool probing = Eventually([&] { return fs::exists(gate.string() + ".started"); });
  // The async policy forces a thread of its own; a deferred call would not start until get(), and
  // wait_for could not report it ready.
  auto listing = std::async(std::launch::async, [&] { return record->getAndUpdateClipsHelper(false); });
  const bool answered = listing.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // The gate opens and the scan is joined before the first ASSERT, whatever the result so far. An
  // ASSERT leaves the test, and destroying a thread that is still joinable ends the whole process;
  // a listing blocked behind the scan also needs the gate open to finish.
  std::ofstream(gate) << "go";
  scan.join();
  // The real ffmpeg is put back only after the join, when the scan no longer uses the setting, so
  // that later tests do not run the script.
  core::reelmark_ffmpeg::SetFfmpegPath(*ffmpeg);
  ASSERT_TRUE(probing) << "the scan never probed the new file";
  ASSERT_TRUE(answered) << "the listing waited for the probe";
  auto clips = listing.get();
  ASSERT_TRUE(clips) << clips.error().Text();
  ASSERT_EQ(clips->size(), 1u);
  EXPECT_EQ(clips->front().Id, "kept");
}

// Two edge cases are kept apart: a missing folder ends the scan without a push, while an empty one
// pushes the finish but no progress, as there is no file to count.
TEST_F(ReelmarkLibrary, AnEmptyCaptureFolderOnlyFinishesAndAMissingOneSaysNothing) {
  Start();
  fs::remove_all(Capture());
  record->scanForNewFiles();
  EXPECT_EQ(pushes->Count("reelmarkClipScanFinished"), 0);
  fs::create_directories(Capture());
  record->scanForNewFiles();
  EXPECT_EQ(pushes->Count("reelmarkNewClipsScanned"), 0);
  EXPECT_EQ(pushes->Count("reelmarkClipScanFinished"), 1);
  // GetClips refreshes and then scans on a task of its own.
  auto clips = record->GetClips();
  ASSERT_TRUE(clips);
  EXPECT_TRUE(clips->empty());
  // The second finish comes from the scan that GetClips starts in the background, hence the
  // polling; the first came from the direct call above.
  EXPECT_TRUE(Eventually([&] { return pushes->Count("reelmarkClipScanFinished") == 2; }));
}

// Three links get three answers: the video is gone, it is there, or nobody can tell. Only a
// definite no removes the stored upload.
TEST_F(ReelmarkLibrary, TheSharedLinkCheckForgetsUploadsWhoseVideoWentAndKeepsTheRest) {
  // The hook may be called on a thread other than the test's, so the list of asked links is
  // guarded here and when it is read at the end.
  std::mutex mu;
  std::vector<std::string> asked;
  // Like the other replaceable parts of the fixture, this is set before Start().
  videoExists = [&](const std::string& url) -> base::Result<bool> {
    std::lock_guard lock(mu);
    asked.push_back(url);
    if (url == "https://video.test/unreachable") return base::Fail(base::Errorf("no answer"));
    return url != "https://video.test/gone";
  };
  Start();
  fs::create_directories(Capture());
  for (const std::string id : {"a", "b"}) {
    // One byte is enough, as this test needs the files to exist and not to play.
    std::ofstream(Capture() / (id + ".mp4")) << "x";
    ASSERT_TRUE(db.CreateReelmarkClip(Row(id, Capture() / (id + ".mp4"), 2)));
  }
  auto share = [&](const std::string& id, const std::string& service, const std::string& url) {
    // An ASSERT inside a lambda returns from the lambda only; the test itself goes on after a
    // failure here.
    ASSERT_TRUE(db.SaveReelmarkSharedClip(id, {.UploadService = service, .URL = url, .URLCopied = false, .Timestamp = ""}));
  };
  share("a", "youtube", "https://video.test/gone");
  share("a", "other", "https://video.test/here");
  share("b", "youtube", "https://video.test/unreachable");
  record->youtubeCheck();
  auto servicesOf = [&](const std::string& id) {
    std::vector<std::string> out;
    auto shared = db.GetReelmarkSharedClipsByClipId(id);
    if (!shared) return out;
    for (const auto& s : *shared) out.push_back(s.UploadService);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(servicesOf("a"), std::vector<std::string>{"other"});
  // A link that cannot be checked is kept.
  EXPECT_EQ(servicesOf("b"), std::vector<std::string>{"youtube"});
  std::lock_guard lock(mu);
  // Shows that the kept link was really asked about. Without this, skipping every service but
  // youtube would give the same stored result.
  EXPECT_NE(std::find(asked.begin(), asked.end(), "https://video.test/here"), asked.end());
}

// An overlay survives only if its picture is named by a string, exists and lies in an allowed
// place. The watermark lies directly in the data folder and stays, while the database in a
// subfolder of that same folder does not qualify.
TEST_F(ReelmarkLibrary, OverlaysThatDoNotDecodeLackTheirPictureOrNameAnotherFolderAreDropped) {
  Start();
  auto settings = clip::reelmark_config::Config();
  fs::create_directories(settings->ReelmarkStaticAssetsPath());
  const fs::path effect = fs::path(settings->ReelmarkStaticAssetsPath()) / "cat.mp4";
  const fs::path watermark = fs::path(settings->ReelmarkDataPath()) / "kvoverlay_small.gif";
  const fs::path elsewhere = fs::path(settings->ReelmarkDataPath()) / "outside" / "private.png";
  fs::create_directories(elsewhere.parent_path());
  // The picture in the foreign folder is created as well, so that overlay is dropped for its place
  // and not for a missing file.
  for (const auto& f : {effect, watermark, elsewhere}) std::ofstream(f) << "GIF89a";
  auto overlay = [](const std::string& id, nlohmann::json data) {
    return rd::Effect{.Id = id, .Start = 0, .End = 1, .Type = "overlay", .Data = std::move(data)};
  };
  std::vector<rd::Effect> effects{
      overlay("downloaded", {{"image", effect.string()}, {"duration", 1}}),
      overlay("watermark", {{"image", watermark.string()}}),
      overlay("missing", {{"image", (fs::path(settings->ReelmarkStaticAssetsPath()) / "gone.gif").string()}}),
      overlay("undecodable", {{"image", 42}}),
      overlay("elsewhere", {{"image", elsewhere.string()}}),
      overlay("climbing", {{"image", (fs::path(settings->ReelmarkStaticAssetsPath()) / ".." / ".." / "private.png").string()}}),
      overlay("below the static files", {{"image", (fs::path(settings->ReelmarkDataPath()) / "db" / "reelmark.db").string()}}),
      rd::Effect{.Id = "text", .Start = 0, .End = 1, .Type = "text", .Data = {{"image", "/nonexistent"}}},
  };
  std::vector<std::string> kept;
  // The result keeps the input order, so it is compared unsorted. The text effect stays although
  // its "image" names nothing that exists: the picture rules apply to overlays only.
  for (const auto& e : clip::removeInvalidEffects(effects)) kept.push_back(e.Id);
  EXPECT_EQ(kept, (std::vector<std::string>{"downloaded", "watermark", "text"}));
  EXPECT_TRUE(clip::removeInvalidEffects({}).empty());
}

// Runs on a service that is built but not started, as the conversion works on the record alone.
TEST(ReelmarkLibraryEffects, AFileRecordReadBackFillsTheTriggerFromTheOlderFields) {
  clip::ReelmarkOptions options;
  options.display = std::make_shared<::platform::screen::SimulatedDisplay>(::platform::screen::Rect{0, 0, 1, 1});
  auto record = clip::reelmarkService::New(std::move(options));
  // Each case gives the fields as stored, then the trigger expected from them.
  struct Case {
    bool autoclipped;
    std::string triggerType, autoclipTrigger, triggerName, wantType, wantName;
  };
  // A stored type wins: "voice" stays although the clip is flagged as autoclipped. Without one,
  // the flag decides between "auto" and "shortcut". The older trigger name counts for the
  // autoclipped case alone: the first row takes "KILL" from it, while the second, not autoclipped,
  // ignores "KILL" and keeps "ACE".
  for (const auto& c : std::vector<Case>{{true, "", "KILL", "", "auto", "KILL"},
                                         {false, "", "KILL", "ACE", "shortcut", "ACE"},
                                         {true, "voice", "", "LAUGH", "voice", "LAUGH"}}) {
    clip::fileMetadata m;
    m.IsAutoclipped = c.autoclipped;
    m.TriggerType = c.triggerType;
    m.AutoclipTrigger = c.autoclipTrigger;
    m.TriggerName = c.triggerName;
    m.LastGameName = "Old Name";
    auto [converted, shared] = record->fileMetadataToClip(m);
    EXPECT_EQ(converted.TriggerType, c.wantType);
    EXPECT_EQ(converted.TriggerName, c.wantName);
    // No game to join: the stored name stays, and absent lists read as empty ones.
    EXPECT_EQ(converted.LastGameName, "Old Name");
    // These fields are optional, so their presence is checked before they are dereferenced.
    ASSERT_TRUE(converted.Effects && converted.Tags && converted.VyrelEvents);
    EXPECT_TRUE(converted.Effects->empty());
    EXPECT_TRUE(shared.empty());
  }
}

// Checks the time arithmetic by itself, without encoding; the ReelmarkEncodes tests run the same
// numbers through real files.
TEST(ReelmarkClientWindows, ScreenshotsAndTrimsSnapToTheFrameGrid) {
  // A frame at 0.2 s of a 30 fps clip: the window 0 to 0.7 s, the still 0.2 s into it.
  auto shot = clip::screenshotWindow(0.2, 30, 10);
  EXPECT_DOUBLE_EQ(shot.start, 0);
  EXPECT_DOUBLE_EQ(shot.end, 0.7);
  EXPECT_DOUBLE_EQ(shot.offset, 0.2);
  // At the very end the window stops at the clip's length, and the still is its last frame's.
  auto last = clip::screenshotWindow(10, 30, 10);
  EXPECT_DOUBLE_EQ(last.start, 9.5);
  EXPECT_DOUBLE_EQ(last.end, 10);
  EXPECT_DOUBLE_EQ(last.offset, (10 - 1.0 / 30) - 9.5);

  // Both points go down to a frame boundary: 1.01 s is frame 30.3, so 30, or 1.0 s; 3.02 s is
  // frame 90.6, so 90, or 3.0 s. Rounding to the nearest frame would give 91 for the end.
  auto w = clip::trimWindow(1.01, 3.02, 30);
  EXPECT_DOUBLE_EQ(w.start, 1.0);
  EXPECT_DOUBLE_EQ(w.end, 3.0);
  EXPECT_DOUBLE_EQ(w.duration, 2.0);
  auto effect = [](const std::string& id, double s, double e) {
    return rd::Effect{.Id = id, .Start = s, .End = e, .Type = "text", .Data = nullptr};
  };
  // Effects are cut to the window from 1.0 to 3.0 and then moved back by 1.0. "across start"
  // becomes 0 to 0.5, "inside" 0.5 to 1.5 and "across end" 1.5 to 2.0. The two that merely touch a
  // border would have no length left and are dropped.
  auto effects = clip::trimEffects({effect("across start", 0.5, 1.5), effect("ends at start", 0.5, 1.0),
                                    effect("inside", 1.5, 2.5), effect("across end", 2.5, 4.0),
                                    effect("starts at end", 3.0, 3.5)},
                                   w.start, w.end);
  ASSERT_EQ(effects.size(), 3u);
  EXPECT_EQ(effects[0].Id, "across start");
  EXPECT_DOUBLE_EQ(effects[0].Start, 0);
  EXPECT_DOUBLE_EQ(effects[0].End, 0.5);
  EXPECT_DOUBLE_EQ(effects[1].Start, 0.5);
  EXPECT_DOUBLE_EQ(effects[1].End, 1.5);
  EXPECT_DOUBLE_EQ(effects[2].Start, 1.5);
  EXPECT_DOUBLE_EQ(effects[2].End, 2.0);
  auto event = [](double t) {
    rd::ReelmarkVyrelEvent e;
    e.ClipTimestamp = t;
    return e;
  };
  // Both borders are exclusive for events: those at 1.0 and 3.0 go, and the one at 1.25 moves to
  // 0.25.
  auto events = clip::trimEvents({event(1.0), event(1.25), event(3.0)}, w.start, w.end);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_DOUBLE_EQ(events[0].ClipTimestamp, 0.25);
}

TEST_F(ReelmarkLibrary, ExportsGoOnlyToAbsoluteMp4Paths) {
  Start();
  ASSERT_TRUE(db.CreateReelmarkClip(Row("c", Capture() / "c.mp4", 2)));
  auto stored = db.GetReelmarkClipById("c");
  ASSERT_TRUE(stored);
  // The first two paths are not absolute, the third has another extension, the fourth only
  // contains ".mp4", and the last is a file named "mp4" with no extension at all.
  for (const std::string path : {"relative.mp4", "../up/x.mp4", "/tmp/x.mov", "/tmp/x.mp4.sh", "/tmp/mp4"}) {
    auto exported = record->ExportClipAndSavePath({}, "s", *stored, {}, path, {});
    ASSERT_FALSE(exported) << path;
    EXPECT_EQ(exported.error().Text(), "Error exporting clip: invalid export path") << path;
  }
  // An absolute mp4 path in any case passes the check (the missing source fails later).
  auto accepted = record->ExportClipAndSavePath({}, "s", *stored, {}, (dir / "Out.MP4").string(), {});
  ASSERT_FALSE(accepted);
  EXPECT_NE(accepted.error().Text(), "Error exporting clip: invalid export path");
}

TEST_F(ReelmarkLibrary, DeletingAClipRemovesItsRowAndFilesAndTellsAnalyticsOnlyForAKnownClip) {
  Start();
  // No such row exists, so the call must fail; the analytics count further down shows that it left
  // no event either.
  auto unknown = record->DeleteClip("nobody", true, "user_action", "library");
  EXPECT_FALSE(unknown);
  auto settings = clip::reelmark_config::Config();
  fs::create_directories(Capture());
  fs::create_directories(settings->AudioTracksDirectory());
  fs::create_directories(settings->ThumbsDirectory());
  auto row = Row("del", Capture() / "del.mp4", 2);
  row.ThumbnailPath = (fs::path(settings->ThumbsDirectory()) / "del-thumb.jpg").string();
  row.AudioTracksProps = std::vector<rd::ReelmarkAudioTrackProps>{{.Name = "Game", .Volume = 1, .Muted = false}};
  // A track's file is named after the clip's id and the track's index, so the single track of
  // "del" is number 0. The picture beside it appends ".png" to the full name, giving
  // del-0.m4a.png.
  const fs::path track = fs::path(settings->AudioTracksDirectory()) / "del-0.m4a";
  for (const auto& f : {fs::path(row.Path), fs::path(row.ThumbnailPath), track, fs::path(track.string() + ".png")}) {
    std::ofstream(f) << "x";
  }
  ASSERT_TRUE(db.CreateReelmarkClip(row));
  // Reads the hub afresh on each call, so the counts before and after the deletion can be
  // compared.
  auto deletedEvents = [&] {
    auto lines = hub->Analytics();
    return std::count(lines.begin(), lines.end(), "Clip Deleted");
  };
  EXPECT_EQ(deletedEvents(), 0);
  ASSERT_TRUE(record->DeleteClip("del", true, "user_action", "library"));
  EXPECT_FALSE(db.GetReelmarkClipById("del"));
  for (const auto& f : {fs::path(row.Path), fs::path(row.ThumbnailPath), track, fs::path(track.string() + ".png")}) {
    EXPECT_FALSE(fs::exists(f)) << f;
  }
  EXPECT_EQ(deletedEvents(), 1);

  // A stored path that is no file of the clip service's own folders (what a clip file's record
  // once supplied) is left alone, whether it names a file elsewhere or climbs out of the folder.
  const fs::path outside = fs::path(settings->ReelmarkDataPath()) / "outside";
  fs::create_directories(outside);
  // The "climbing" paths begin with the right folder as text but lead out of it through "..", so a
  // check of the prefix alone would accept them. "another clip folder" stays below the capture
  // folder, but in a subfolder, and its thumbnail lies among the clips instead of the thumbnails.
  struct Case {
    const char* name;
    fs::path path, thumbnail;
  } cases[] = {
      {"elsewhere", outside / "clip.mp4", outside / "private.jpg"},
      {"climbing", Capture() / ".." / "outside" / "clip.mp4", fs::path(settings->ThumbsDirectory()) / ".." / ".." / "outside" / "private.jpg"},
      {"another clip folder", Capture() / "Shared Clips" / "clip.mp4", Capture() / "private.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(c.path.parent_path());
    std::ofstream(c.path) << "the user's";
    std::ofstream(c.thumbnail) << "the user's";
    // The id can be used again in each round because the deletion has removed the row by then.
    auto foreign = Row("foreign", c.path, 2);
    foreign.ThumbnailPath = c.thumbnail.string();
    ASSERT_TRUE(db.CreateReelmarkClip(foreign));
    ASSERT_TRUE(record->DeleteClip("foreign", true, "user_action", "library"));
    // The deletion still succeeds and the row goes; it is only the files that stay.
    EXPECT_FALSE(db.GetReelmarkClipById("foreign"));
    EXPECT_TRUE(fs::exists(c.path));
    EXPECT_TRUE(fs::exists(c.thumbnail));
  }
}

TEST_F(ReelmarkLibrary, MontagesNeedClipsAndAnId) {
  // Replaces the montage service before Start(), so that the service works with the failing one.
  montage = std::make_shared<FailingMontage>();
  Start();
  core::reelmark_localization::Initialize(hub);
  fs::create_directories(Capture());
  auto empty = record->CreateMontage({}, {}, "session");
  EXPECT_FALSE(empty);
  // A pending record that cannot be made touches no file (it would name the first clip's).
  auto source = Row("src", Capture() / "src.mp4", 2);
  // The text is ten bytes long. The size check below shows that the refused montage neither
  // emptied nor rewrote its source clip.
  std::ofstream(source.Path) << "clip bytes";
  auto refused = record->CreateMontage({}, {source}, "session");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "could not create UUID: no randomness");
  EXPECT_EQ(fs::file_size(source.Path), 10u);
  for (const auto& entry : fs::directory_iterator(Capture())) {
    EXPECT_EQ(entry.path().filename().string().find("_montage.mp4"), std::string::npos) << entry.path();
  }
  EXPECT_EQ(record->GetRsdkLongVersion().value_or(""), "0.0.0.0");
}

TEST_F(ReelmarkLibrary, StorageAndMemoryAnswerFromTheMachine) {
  // Makes the service read proc/meminfo below the test's folder, so the figure does not depend on
  // the machine that runs the test.
  systemRoot = (dir / "machine").string();
  fs::create_directories(dir / "machine" / "proc");
  std::ofstream(dir / "machine" / "proc" / "meminfo") << "MemTotal:        8000000 kB\nMemFree:   100 kB\n";
  Start();
  auto memory = record->GetMemoryInfo();
  ASSERT_TRUE(memory) << memory.error().Text();
  // The file counts in units of 1024 bytes and the result is in bytes: 8000000 kB is 8192000000.
  EXPECT_EQ(memory->TotalRam, 8000000ull * 1024);

  // A new user's capture folder does not exist yet: nothing used, the drive it will land on.
  fs::remove_all(Capture());
  auto fresh = record->GetStorageInfo();
  ASSERT_TRUE(fresh) << fresh.error().Text();
  EXPECT_EQ(fresh->FolderSize, 0);
  EXPECT_GT(fresh->TotalDriveCapacity, 0);
  EXPECT_GE(fresh->TotalDriveCapacity, fresh->DriveAvailable);

  fs::create_directories(Capture() / "Screenshots");
  std::ofstream(Capture() / "a.mp4") << std::string(1000, 'x');
  std::ofstream(Capture() / "Screenshots" / "a.png") << std::string(24, 'x');
  auto used = record->GetStorageInfo();
  ASSERT_TRUE(used) << used.error().Text();
  // 1000 bytes of video plus 24 bytes in the subfolder make 1024: the sum goes down into
  // subfolders and is not limited to mp4 files.
  EXPECT_EQ(used->FolderSize, 1024);
  // The same capacity with and without the folder shows that the first answer already described
  // the right drive.
  EXPECT_EQ(used->TotalDriveCapacity, fresh->TotalDriveCapacity);

  // Without a readable meminfo the figure fails instead of reading 0.
  fs::remove(dir / "machine" / "proc" / "meminfo");
  EXPECT_FALSE(record->GetMemoryInfo());
}

// The shared-clips folder is emptied at start but made by its writers: a new user's upload
// finds it made before the shared version is written into it.
TEST_F(ReelmarkLibrary, AFailedUploadPushesOneFailureAndLeavesNoSharedVersion) {
  std::atomic<bool> wrote{false};
  std::atomic<bool> folderMade{false};
  std::string sharedPath;
  // Stands in for the encoder and fails halfway. It leaves a partial file on purpose, so that the
  // service has something to clean up; the wrote flag then tells a removed file from one that was
  // not written at all.
  uploadEncoder = [&](std::stop_token, const std::string&, const std::string& out, const rd::ReelmarkClip&,
                      const std::vector<rd::ReelmarkTextEffectBase64>&) -> base::Status {
    sharedPath = out;
    // Noted before the write, because opening an output file does not create its folder.
    folderMade = fs::is_directory(fs::path(out).parent_path());
    std::ofstream(out) << "partial";
    wrote = true;
    return base::Fail(base::Errorf("encoder broke"));
  };
  Start();
  // Removed after Start(), so that the upload itself has to make the folder.
  fs::remove_all(clip::reelmark_config::Config()->SharedClipDirectory());
  ASSERT_TRUE(db.CreateReelmarkClip(Row("up", Capture() / "up.mp4", 2)));
  rd::ReelmarkUpload request;
  request.ClipId = "up";
  request.UploadService = "youtube";
  request.Title = "t";
  auto uploaded = record->UploadClip(request);
  ASSERT_FALSE(uploaded);
  EXPECT_TRUE(wrote);
  EXPECT_TRUE(folderMade) << sharedPath;
  EXPECT_EQ(fs::path(sharedPath).parent_path(), fs::path(clip::reelmark_config::Config()->SharedClipDirectory()));
  EXPECT_FALSE(fs::exists(sharedPath)) << sharedPath;
  // The push may arrive after UploadClip has returned, so the test waits for it. The list is read
  // afterwards, and its size rules out a second status.
  EXPECT_TRUE(Eventually([&] { return pushes->Count("uploadStatus") == 1; }));
  auto statuses = pushes->Data("uploadStatus");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_NE(statuses[0].find("\"step\":\"failure\""), std::string::npos) << statuses[0];
  EXPECT_TRUE(db.GetReelmarkSharedClipsByClipId("up")->empty());
}

TEST_F(ReelmarkLibrary, SavingATrimmedClipKeepsItsNewThumbnailAndStampsTheEdit) {
  auto ffmpeg = Ffmpeg();
  if (!ffmpeg) GTEST_SKIP() << "ffmpeg is not installed";
  // The recorder then writes real clip files, from which thumbnails can be made. Both fields are
  // set before Start().
  recorder->writeClips = true;
  recorder->ffmpeg = *ffmpeg;
  Start();
  fs::create_directories(clip::reelmark_config::Config()->ThumbsDirectory());
  record->GameSessionStarted(TestGame());
  auto made = record->createClip(Kind(clip::ClipType::kManual, 0), "", "");
  ASSERT_TRUE(made) << made.error().Text();
  // createClip returns while the clip is still being finished; the stored row is read once the
  // clip is no longer pending.
  ASSERT_TRUE(Eventually([&] { return !record->PendingClip(made->Id); }));
  auto stored = db.GetReelmarkClipById(made->Id);
  ASSERT_TRUE(stored);
  auto edited = *stored;
  // Moving the start point is the trim. It changes the clip's first picture, hence the new
  // thumbnail checked below.
  edited.ClipStartPoint = 0.5;
  auto [saved, st] = record->SaveClip(edited, true, true, "editor");
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_TRUE(saved.IsManuallyTrimmed);
  EXPECT_FALSE(saved.LastUserEditTimestamp.empty());
  // The new picture has the old one's name: it must survive the removal of the old one.
  EXPECT_TRUE(fs::exists(saved.ThumbnailPath)) << saved.ThumbnailPath;
  auto again = db.GetReelmarkClipById(made->Id);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->IsManuallyTrimmed);
  EXPECT_DOUBLE_EQ(again->ClipStartPoint, 0.5);
  rd::ReelmarkClip nobody;
  nobody.Id = "nobody";
  auto unknown = record->SaveClip(nobody, false, false, "");
  ASSERT_FALSE(unknown.second);
  // rfind with position 0 tests for a prefix; what follows the colon comes from a lower layer and
  // is left open.
  EXPECT_EQ(unknown.second.error().Text().rfind("Could not find clip \"nobody\": ", 0), 0u);
}

}  // namespace core_models_reelmark_service_test

namespace core_models_reelmark_service_test {

namespace {

// A clip file of `seconds` at 30 frames per second, 320 by 240, whose brightness rises with its
// time, so that a picture tells which moment it shows; one audio stream per name in `tracks`.
bool WriteRampClip(const std::string& ffmpeg, const std::string& path, int seconds,
                   const std::vector<std::string>& tracks) {
  const std::string d = std::to_string(seconds);
  // The luma is 16 + 50 per second: 16 at the start, 26 at 0.2 s and 216 at 4 s. Neutral chroma
  // keeps the picture grey. The value would pass 255 shortly before 4.8 s, so clips must stay
  // shorter than that for the ramp to tell moments apart.
  std::vector<std::string> args = {"-v", "error", "-f", "lavfi", "-i",
                                   "color=c=black:s=320x240:r=30:d=" + d + ",format=yuv420p,geq=lum='16+50*T':cb=128:cr=128"};
  for (size_t i = 0; i < tracks.size(); ++i) {
    // Each track gets its own pitch, 440 Hz for the first and 660 Hz for the second.
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=f=" + std::to_string(440 + 220 * i) + ":d=" + d});
  }
  args.insert(args.end(), {"-map", "0:v"});
  for (size_t i = 0; i < tracks.size(); ++i) {
    // Input 0 is the video, so track i comes from input i + 1, while the metadata counts the
    // output's audio streams from 0. The track's name is stored as that stream's handler name.
    args.insert(args.end(), {"-map", std::to_string(i + 1) + ":a",
                             "-metadata:s:a:" + std::to_string(i), "handler_name=" + tracks[i]});
  }
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-y", path});
  auto cmd = base::Command(ffmpeg, args);
  return cmd && cmd->Run().has_value();
}

// What ffprobe says of `path`: `entries` (such as "format=duration") in its plain form.
std::string Probe(const std::string& path, const std::string& entries) {
  auto ffprobe = base::LookPath("ffprobe");
  // A missing ffprobe or a failed run gives an empty string, so callers that parse a number must
  // allow for it.
  if (!ffprobe) return "";
  // The argument list of base::Cmd starts with the program's name, whereas base::Command is given
  // the arguments alone.
  base::Cmd probe(*ffprobe, {"ffprobe", "-v", "error", "-show_entries", entries, "-of", "csv=p=0", path});
  probe.Stdout = base::CmdStream::Capture;
  if (!probe.Run()) return "";
  return probe.CapturedStdout();
}

// The mean brightness of the picture (or of the video's frame `seek` seconds in) after the same
// JPEG encoding the screenshots get, so that pictures from either compare.
std::optional<double> Brightness(const std::string& ffmpeg, const std::string& path, const fs::path& scratch,
                                 std::optional<double> seek = std::nullopt) {
  std::string picture = path;
  if (seek) {
    // The time is part of the name, so frames cut at different moments do not overwrite each
    // other. The scratch folder must already exist.
    picture = (scratch / ("frame-" + std::to_string(*seek) + ".jpg")).string();
    auto cut = base::Command(ffmpeg, {"-v", "error", "-ss", std::to_string(*seek), "-i", path, "-frames:v", "1", "-c:v",
                                      "mjpeg", "-y", picture});
    if (!cut || !cut->Run()) return std::nullopt;
  }
  // Scales the picture to 16 by 16 grey pixels and writes them raw to standard output, one byte
  // each, so the mean of the bytes is the mean brightness.
  base::Cmd gray(ffmpeg, {"ffmpeg", "-v", "error", "-i", picture, "-frames:v", "1", "-vf", "scale=16:16", "-pix_fmt",
                          "gray", "-f", "rawvideo", "pipe:1"});
  gray.Stdout = base::CmdStream::Capture;
  // A run can succeed without giving a picture. Empty output counts as a failure, which also keeps
  // the division below from dividing by zero.
  if (!gray.Run() || gray.CapturedStdout().empty()) return std::nullopt;
  double sum = 0;
  // Read as unsigned, since bright pixels above 127 could otherwise count as negative.
  for (unsigned char c : gray.CapturedStdout()) sum += c;
  return sum / static_cast<double>(gray.CapturedStdout().size());
}

// The record to go with a file from WriteRampClip: its frame rate and size repeat what that
// function encodes, replacing the 10 fps of Row. The caller has to pass the same length and track
// names to both.
rd::ReelmarkClip RampRow(const std::string& id, const fs::path& path, double length,
                         const std::vector<std::string>& tracks) {
  rd::ReelmarkClip clip = Row(id, path, length);
  clip.Framerate = 30;
  clip.ResolutionWidth = clip.FileResolutionWidth = 320;
  clip.ResolutionHeight = clip.FileResolutionHeight = 240;
  clip.LastGameName = "Ramp Game";
  std::vector<rd::ReelmarkAudioTrackProps> props;
  for (const auto& t : tracks) props.push_back({.Name = t, .Volume = 1, .Muted = false});
  clip.AudioTracksProps = props;
  clip.VyrelEvents = std::vector<rd::ReelmarkVyrelEvent>{};
  return clip;
}

rd::ReelmarkVyrelEvent EventAt(double t, const std::string& key = "reelmark.timelineEvents.killedEnemy") {
  rd::ReelmarkVyrelEvent e;
  e.ClipTimestamp = t;
  e.LocalizedNameKey = key;
  return e;
}

}  // namespace

// Base of the tests that encode for real: the actual montage service, real files, and results
// measured with ffprobe. Its SetUp already starts the service and makes the folders, so the tests
// do not call Start() themselves.
class ReelmarkEncodes : public ReelmarkLibrary {
 protected:
  void SetUp() override {
    ReelmarkLibrary::SetUp();
    auto path = Ffmpeg();
    // Skipping in SetUp also keeps the test's body from running, so the tests can use ffmpeg
    // without checking again.
    if (!path || !base::LookPath("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    ffmpeg = *path;
    // Must precede Start(), as with the failing service above.
    montage = std::make_shared<clip::reelmark_montage::reelmarkCreateMontageManagerService>();
    core::reelmark_localization::Initialize(hub);  // the trim and montage titles
    Start();
    fs::create_directories(Capture());
    fs::create_directories(clip::reelmark_config::Config()->ThumbsDirectory());
  }
  std::string ffmpeg;
};

// A still of a 30 fps clip at 0.2 s shows the frame at 0.2 s (its window 0 to 0.7 s), and one at
// the clip's very end shows its last moment.
TEST_F(ReelmarkEncodes, ScreenshotsShowTheFrameAskedForAlsoAtTheClipsEnd) {
  const fs::path file = Capture() / "ramp.mp4";
  ASSERT_TRUE(WriteRampClip(ffmpeg, file.string(), 4, {"Game"}));
  ASSERT_TRUE(db.CreateReelmarkClip(RampRow("ramp", file, 4, {"Game"})));
  const fs::path scratch = dir / "frames";
  fs::create_directories(scratch);
  auto at = [&](double t) { return Brightness(ffmpeg, file.string(), scratch, t); };

  auto shot = record->TakeScreenShot({}, "ramp", 0.2, {}, {});
  ASSERT_TRUE(shot) << shot.error().Text();
  EXPECT_EQ(fs::path(*shot).parent_path(), Capture() / "Screenshots");
  auto seen = Brightness(ffmpeg, *shot, scratch);
  // On the ramp these three moments are about ten levels apart (16, 26 and 36), so the picture
  // must be nearer to the wanted moment than to either neighbour.
  auto want = at(0.2), before = at(0.0), after = at(0.4);
  ASSERT_TRUE(seen && want && before && after);
  EXPECT_LT(std::abs(*seen - *want), std::abs(*seen - *before)) << *seen << " " << *want << " " << *before;
  EXPECT_LT(std::abs(*seen - *want), std::abs(*seen - *after)) << *seen << " " << *want << " " << *after;
  // One frame adds 50/30, about 1.7 levels, so a difference below 3 leaves room for JPEG losses
  // but for less than two frames.
  EXPECT_LT(std::abs(*seen - *want), 3.0) << *seen << " " << *want;
  // The stored record keeps its own points.
  EXPECT_DOUBLE_EQ(db.GetReelmarkClipById("ramp")->ClipStartPoint, 0);

  // Removed so that a leftover of the first screenshot cannot pass for the second, should both get
  // the same name.
  fs::remove(*shot);
  auto last = record->TakeScreenShot({}, "ramp", 4, {}, {});
  ASSERT_TRUE(last) << last.error().Text();
  auto end = Brightness(ffmpeg, *last, scratch);
  // 3.95 s lies within the last frames, and 3.5 s is where the half-second window before the end
  // begins. A still taken from the window's start instead of its end would be nearer to the
  // second.
  auto lastFrame = at(3.95), earlier = at(3.5);
  ASSERT_TRUE(lastFrame && earlier);
  ASSERT_TRUE(end) << "no picture at " << *last << (fs::exists(*last) ? " (empty)" : " (missing)");
  EXPECT_LT(std::abs(*end - *lastFrame), std::abs(*end - *earlier)) << *end << " " << *lastFrame << " " << *earlier;
}

// A trim of a 30 fps clip from 1.01 s to 3.02 s is a new 2-s clip and file, its effects and game
// events moved onto the new time line; the source stays as it was.
TEST_F(ReelmarkEncodes, ATrimIsANewClipOfTheWindowWithItsEffectsAndEventsMoved) {
  const fs::path file = Capture() / "source.mp4";
  ASSERT_TRUE(WriteRampClip(ffmpeg, file.string(), 4, {"Game"}));
  auto source = RampRow("source", file, 4, {"Game"});
  auto effect = [](const std::string& id, double s, double e) {
    return rd::Effect{.Id = id, .Start = s, .End = e, .Type = "text", .Data = nlohmann::json::object()};
  };
  // With the window from 1.0 to 3.0, the first effect becomes 0 to 0.5 and the last 1.5 to 2.0;
  // the middle one ends where the window begins and is dropped. Of the events, those on the two
  // borders go and the one at 2.0 moves to 1.0.
  source.Effects = std::vector<rd::Effect>{effect("across start", 0.5, 1.5), effect("ends at start", 0.5, 1.0),
                                           effect("across end", 2.5, 3.5)};
  source.VyrelEvents = std::vector<rd::ReelmarkVyrelEvent>{EventAt(1.0), EventAt(2.0), EventAt(3.0)};
  // Stored before the trim points are set, so the row keeps 0 to 4 s and the points travel only in
  // the clip handed to the trim. The checks of the source at the end rely on this.
  ASSERT_TRUE(db.CreateReelmarkClip(source));
  source.ClipStartPoint = 1.01;
  source.ClipEndPoint = 3.02;

  auto trimmed = record->TrimReelmarkClip({}, source);
  ASSERT_TRUE(trimmed) << trimmed.error().Text();
  EXPECT_NE(trimmed->Id, "source");
  EXPECT_EQ(trimmed->TriggerType, "trimmed");
  EXPECT_DOUBLE_EQ(trimmed->FullLength, 2.0);
  EXPECT_DOUBLE_EQ(trimmed->ClipEndPoint, 2.0);
  EXPECT_EQ(fs::path(trimmed->Path).parent_path(), Capture());
  EXPECT_TRUE(trimmed->Path.ends_with("_trim.mp4")) << trimmed->Path;
  ASSERT_TRUE(fs::exists(trimmed->Path));
  EXPECT_GT(trimmed->Filesize, 0);
  EXPECT_TRUE(fs::exists(trimmed->ThumbnailPath)) << trimmed->ThumbnailPath;
  // The leading zero does not change a number, but turns the empty answer of a failed probe into
  // 0, where std::stod would throw on an empty string.
  const double duration = std::stod("0" + Probe(trimmed->Path, "format=duration"));
  // Stream lengths rarely match the asked time exactly; a tenth of a second allows for three
  // frames.
  EXPECT_NEAR(duration, 2.0, 0.1);

  auto stored = db.GetReelmarkClipById(trimmed->Id);
  ASSERT_TRUE(stored);
  ASSERT_TRUE(stored->Effects);
  ASSERT_EQ(stored->Effects->size(), 2u);
  EXPECT_EQ((*stored->Effects)[0].Id, "across start");
  EXPECT_DOUBLE_EQ((*stored->Effects)[0].Start, 0);
  EXPECT_DOUBLE_EQ((*stored->Effects)[0].End, 0.5);
  EXPECT_EQ((*stored->Effects)[1].Id, "across end");
  EXPECT_DOUBLE_EQ((*stored->Effects)[1].Start, 1.5);
  EXPECT_DOUBLE_EQ((*stored->Effects)[1].End, 2.0);
  ASSERT_TRUE(stored->VyrelEvents);
  ASSERT_EQ(stored->VyrelEvents->size(), 1u);
  EXPECT_DOUBLE_EQ(stored->VyrelEvents->front().ClipTimestamp, 1.0);
  auto untouched = db.GetReelmarkClipById("source");
  ASSERT_TRUE(untouched);
  EXPECT_DOUBLE_EQ(untouched->FullLength, 4);
  EXPECT_DOUBLE_EQ(untouched->ClipEndPoint, 4);
}

// A montage of a Game+Mic clip and a Game-only clip: both tracks through the whole file, the
// events moved and a transition marker at the boundary.
TEST_F(ReelmarkEncodes, AMontageHoldsBothTracksAndMarksTheTransition) {
  const fs::path first = Capture() / "first.mp4";
  const fs::path second = Capture() / "second.mp4";
  ASSERT_TRUE(WriteRampClip(ffmpeg, first.string(), 3, {"Game", "Mic"}));
  ASSERT_TRUE(WriteRampClip(ffmpeg, second.string(), 2, {"Game"}));
  auto a = RampRow("first", first, 3, {"Game", "Mic"});
  // Only the used parts count: 0.5 to 2.5 of the first clip is 2 s and 0 to 1.5 of the second is
  // 1.5 s, which gives the 3.5 s expected below.
  a.ClipStartPoint = 0.5;
  a.ClipEndPoint = 2.5;
  a.VyrelEvents = std::vector<rd::ReelmarkVyrelEvent>{EventAt(1.0)};
  auto b = RampRow("second", second, 2, {"Game"});
  b.ClipEndPoint = 1.5;
  b.VyrelEvents = std::vector<rd::ReelmarkVyrelEvent>{EventAt(1.25)};
  ASSERT_TRUE(db.CreateReelmarkClip(a));
  ASSERT_TRUE(db.CreateReelmarkClip(b));

  auto made = record->CreateMontage({}, {a, b}, "montage-session");
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(made->TriggerType, "montage");
  EXPECT_TRUE(made->Path.ends_with("_montage.mp4")) << made->Path;
  EXPECT_DOUBLE_EQ(made->FullLength, 3.5);
  ASSERT_TRUE(made->AudioTracksProps);
  std::vector<std::string> names;
  for (const auto& t : *made->AudioTracksProps) names.push_back(t.Name);
  // The second clip has no "Mic", yet the montage keeps that track, and each name appears once.
  EXPECT_EQ(names, (std::vector<std::string>{"Game", "Mic"}));
  ASSERT_TRUE(made->VyrelEvents);
  ASSERT_EQ(made->VyrelEvents->size(), 3u);
  // The first clip's event moves back by its start point, 1.0 - 0.5 = 0.5. The transition sits at
  // 2.0, where the first part ends, and the second clip's event follows at 2.0 + 1.25 = 3.25.
  EXPECT_DOUBLE_EQ((*made->VyrelEvents)[0].ClipTimestamp, 0.5);
  EXPECT_EQ((*made->VyrelEvents)[1].LocalizedNameKey, "reelmark.timelineEvents.transition");
  EXPECT_DOUBLE_EQ((*made->VyrelEvents)[1].ClipTimestamp, 2.0);
  EXPECT_DOUBLE_EQ((*made->VyrelEvents)[2].ClipTimestamp, 3.25);

  // Checks the file and not just the record: one video stream followed by two audio streams.
  EXPECT_EQ(Probe(made->Path, "stream=codec_type"), "video\naudio\naudio\n");
  EXPECT_NEAR(std::stod("0" + Probe(made->Path, "format=duration")), 3.5, 0.15);
  EXPECT_TRUE(fs::exists(made->ThumbnailPath)) << made->ThumbnailPath;
  auto stored = db.GetReelmarkClipById(made->Id);
  ASSERT_TRUE(stored);
  // The row read back is the finished montage, no longer the pending record it started as.
  EXPECT_FALSE(stored->IsProcessing);
  auto created = hub->AnalyticsProperties("Montage Created");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].value("montage_session", ""), "montage-session");
  EXPECT_EQ(created[0].value("selected_clips_count", 0), 2);
}

}  // namespace core_models_reelmark_service_test
