// What the clip service in the installed suite trusts of what it finds and fetches: a clip file
// that arrived from outside (its record naming the user's files as its thumbnail and overlay), a
// FIFO and a link named like clips in the capture folder, clip rows that no longer decode, an
// effect address that sends too much, and a clip database that went missing, empty or damaged.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/clip_road.h"
#include "e2e/support/suite.h"
#include "lib/base/process.h"
#include "lib/web/testing/testing.h"

namespace clip_trust_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Runs ffmpeg with `args`; whether it succeeded.
bool Ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"-v", "error", "-y"});
  auto cmd = base::Command("ffmpeg", std::move(args));
  return cmd && cmd->Run().has_value();
}

// A two-second black clip at `path` carrying `record` as the clip service stores it: its JSON
// text in pieces of 255 bytes under "KELVARA_META0000", "KELVARA_META0001" ...
bool MakeClipFile(const fs::path& path, const json& record) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "color=c=black:s=320x240:r=10:d=2", "-f", "lavfi", "-i",
                                   "sine=f=440:d=2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                   "-c:a", "aac", "-movflags", "use_metadata_tags"};
  const std::string text = record.dump();
  for (size_t n = 0, at = 0; at < text.size(); ++n, at += 255) {
    char key[32];
    std::snprintf(key, sizeof key, "KELVARA_META%04zu", n);
    args.push_back("-metadata");
    args.push_back(std::string(key) + "=" + text.substr(at, 255));
  }
  args.push_back(path.string());
  return Ffmpeg(std::move(args));
}

json Record(const std::string& name) {
  return {{"name", name},          {"full_length", 2},  {"clip_end_point", 2},
          {"framerate", 10},       {"trigger_type", "shortcut"},
          {"recording_timestamp", "2024-03-05T14:07:09Z"}, {"effects_schema_version", 1}};
}

// The brightness (0-255) of the top-left corner of a file's first frame.
int CornerBrightness(const fs::path& file) {
  auto cmd = base::Command("ffmpeg", {"-v", "error", "-i", file.string(), "-frames:v", "1", "-vf",
                                      "scale=64:64,crop=8:8:0:0", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  cmd->Stdout = base::CmdStream::Capture;
  if (!cmd->Run() || cmd->CapturedStdout().empty()) return -1;
  int sum = 0;
  for (unsigned char c : cmd->CapturedStdout()) sum += c;
  return sum / static_cast<int>(cmd->CapturedStdout().size());
}

class ClipTrust : public e2e::ClipRoadTest {
 protected:
  ClipTrust() : ClipRoadTest("e2e_clip_trust") {}

  fs::path ClipData() const { return suite_->home() / "apps" / "reelmark"; }

  // The capture folder the core's clip settings name, made when missing.
  fs::path Capture() {
    json settings = Keyed("/reelmark/settings", "reelmarkSettings", [](const json& s) { return s.is_object(); });
    fs::path folder = settings.value("capture_directory", "");
    EXPECT_FALSE(folder.empty()) << settings.dump();
    fs::create_directories(folder);
    return folder;
  }

  // One listing, answered within `limit` (a listing held up by the scan is a failure, not a wait).
  base::Result<json> ListOnce(std::chrono::seconds limit = 10s) {
    if (!lister_) {
      lister_ = KeyedClientFor(suite_->CoreAddress());
      if (!lister_) return base::Fail("no client for the core");
    }
    web::HttpRequest r;
    r.url = "https://" + suite_->CoreAddress() + "/reelmark/clips";
    r.timeout = std::chrono::duration_cast<base::Duration>(limit);
    auto answer = lister_->Do(r);
    if (!answer) return base::Fail(answer.error());
    if (answer->status != 200) return base::Fail(base::Errorf("status %d: %s", answer->status, answer->body));
    auto body = json::parse(answer->body, nullptr, false);
    if (!body.is_object() || !body["ReelmarkClips"].is_array()) return base::Fail(base::Errorf("no clip list: %s", answer->body));
    return body["ReelmarkClips"];
  }

  // The listed clip named `name`, once it is there and processed.
  json Listed(const std::string& name, std::chrono::seconds limit = 60s) {
    json found;
    e2e::WaitFor(
        [&] {
          auto clips = ListOnce();
          EXPECT_TRUE(clips) << clips.error().Text();
          if (!clips) return false;
          for (const json& c : *clips)
            if (c.value("name", "") == name && !c.value("is_processing", true)) found = c;
          return found.is_object();
        },
        limit);
    return found;
  }

  std::shared_ptr<web::HttpClient> lister_;
};

TEST_F(ClipTrust, AClipFileFromOutsideNamesNoFileOfTheUsersAndTheLibraryListsWhatItCan) {
  const fs::path capture = Capture();
  ASSERT_FALSE(HasFatalFailure());
  // The user's own files, which a received clip's record names.
  const fs::path home = suite_->home() / "user-files";
  fs::create_directories(home);
  const fs::path key = home / "id_ed25519";
  std::ofstream(key) << "the user's key";
  const fs::path picture = home / "private.png";
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "color=c=white:s=160x120", "-frames:v", "1", picture.string()}));
  json received = Record("Received");
  received["thumbnail_path"] = key.string();
  received["effects"] = json::array({json{{"id", "sticker"},
                                          {"start", 0},
                                          {"end", 2},
                                          {"type", "overlay"},
                                          {"data",
                                           {{"image", picture.string()},
                                            {"duration", 0},
                                            {"loop", false},
                                            {"start_offset", 0},
                                            {"position", {{"start", {{"x", 0}, {"y", 0}}}, {"end", {{"x", 0}, {"y", 0}}}}},
                                            {"size", {{"width", 0}, {"height", 0}, {"scale_x", 0}, {"scale_y", 0}}}}}}});
  ASSERT_TRUE(MakeClipFile(capture / "received.mp4", received));
  ASSERT_TRUE(MakeClipFile(capture / "other.mp4", Record("Other")));
  // Named like clips, but no regular files: a FIFO nobody writes and a link to one elsewhere.
  ASSERT_EQ(::mkfifo((capture / "pipe.mp4").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((home / "elsewhere.mp4").c_str(), 0600), 0);
  fs::create_symlink(home / "elsewhere.mp4", capture / "link.mp4");

  // Every listing answers while the scan runs, and the two clips are adopted, the received one
  // with its own name and no path of its record.
  json clip = Listed("Received");
  ASSERT_TRUE(clip.is_object());
  ASSERT_TRUE(Listed("Other").is_object());
  EXPECT_EQ(fs::path(clip.value("path", "")), capture / "received.mp4");
  EXPECT_EQ(fs::path(clip.value("thumbnail_path", "")).parent_path(), capture / "thumbs") << clip.dump();
  EXPECT_TRUE(fs::exists(clip.value("thumbnail_path", ""))) << clip.dump();
  EXPECT_TRUE(clip["effects"].is_array() && clip["effects"].empty()) << clip.dump();
  for (const char* name : {"pipe.mp4", "link.mp4"}) {
    const int writer = ::open((capture / name).c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_LT(writer, 0) << name << ": something reads it";
    if (writer >= 0) ::close(writer);
  }
  auto clips = ListOnce();
  ASSERT_TRUE(clips) << clips.error().Text();
  EXPECT_EQ(clips->size(), 2u) << clips->dump();

  // Trimmed, exported and deleted: no picture of the user's in the export, and the user's files
  // are as they were.
  const std::string id = clip["id"].get<std::string>();
  auto trimmed = CoreCall("POST", "/reelmark/clips/trim", json{{"id", id}}.dump());
  ASSERT_TRUE(trimmed) << trimmed.error().Text();
  ASSERT_EQ(trimmed->status, 200) << trimmed->body;
  const json trim = json::parse(trimmed->body, nullptr, false)["clip"];
  ASSERT_TRUE(trim.is_object()) << trimmed->body;
  auto exported = CoreCall("POST", "/reelmark/clips/export",
                           json{{"session", "e2e-trust"}, {"id", id}, {"params", json::object()}}.dump(),
                           [](const web::HttpResponse& r) { return r.status != 401 && r.status != 0; });
  ASSERT_TRUE(exported) << exported.error().Text();
  ASSERT_EQ(exported->status, 200) << exported->body;
  const fs::path exportPath = json::parse(exported->body, nullptr, false)["clip"].value("trimmed_clip_path", "");
  const int corner = CornerBrightness(exportPath);
  EXPECT_GE(corner, 0) << exportPath;
  EXPECT_LT(corner, 64) << "the export shows the user's picture";
  for (const std::string& gone : {id, trim.value("id", "")}) {
    auto deleted = CoreCall("POST", "/reelmark/clips/delete", json{{"id", gone}, {"source", "e2e"}}.dump());
    ASSERT_TRUE(deleted) << deleted.error().Text();
    EXPECT_EQ(deleted->status, 200) << deleted->body;
  }
  EXPECT_FALSE(fs::exists(capture / "received.mp4"));
  EXPECT_FALSE(fs::exists(clip.value("thumbnail_path", "")));
  EXPECT_EQ(e2e::Read(key), "the user's key");
  EXPECT_TRUE(fs::exists(picture));

  // A row that no longer decodes is left out; the rest of the library is listed, and the row's
  // file is not adopted twice.
  ASSERT_TRUE(MakeClipFile(capture / "damaged.mp4", Record("Damaged")));
  ASSERT_TRUE(Listed("Damaged").is_object());
  const fs::path database = ClipData() / "db" / "reelmark.db";
  for (const char* damage : {"effects = '{'", "tags = ''", "vyrel_events = 'x'", "keyframes = '[1,'"}) {
    SCOPED_TRACE(damage);
    {
      SQLite::Database db(database.string(), SQLite::OPEN_READWRITE);
      db.setBusyTimeout(5000);
      db.exec(std::string("update reelmark_clips set ") + damage + " where name = 'Damaged'");
    }
    auto listed = ListOnce();
    ASSERT_TRUE(listed) << listed.error().Text();
    ASSERT_EQ(listed->size(), 1u) << listed->dump();
    EXPECT_EQ((*listed)[0].value("name", ""), "Other");
    {
      SQLite::Database db(database.string(), SQLite::OPEN_READWRITE);
      db.setBusyTimeout(5000);
      db.exec("update reelmark_clips set effects = '[]', tags = '[]', vyrel_events = '[]', keyframes = '[0,2]' "
              "where name = 'Damaged'");
    }
  }
  auto mended = ListOnce();
  ASSERT_TRUE(mended) << mended.error().Text();
  EXPECT_EQ(mended->size(), 2u) << mended->dump();

  // An effect is a small picture: an address that sends more than the bound is refused and
  // leaves nothing; a small one is kept, the user's alone.
  auto effects = web::testing::TestServer::Start(web::testing::TestServer::Options{.tls = false});
  ASSERT_TRUE(effects) << effects.error().Text();
  (*effects)->Enqueue("/huge.gif", {.status = 200, .body = std::string(9 * 1024 * 1024, 'g')});
  (*effects)->Enqueue("/small.gif", {.status = 200, .body = "GIF89a small"});
  const fs::path staticFiles = ClipData() / "static_files";
  auto filesIn = [&] {
    std::error_code ec;
    if (!fs::is_directory(staticFiles, ec)) return size_t(0);
    return static_cast<size_t>(std::distance(fs::directory_iterator(staticFiles), fs::directory_iterator()));
  };
  auto huge = CoreCall("POST", "/reelmark/clips/cacheEffect", json{{"url", (*effects)->Url("/huge.gif")}}.dump());
  ASSERT_TRUE(huge) << huge.error().Text();
  EXPECT_EQ(huge->status, 500) << huge->body;
  EXPECT_NE(huge->body.find("larger than"), std::string::npos) << huge->body;
  EXPECT_EQ(filesIn(), 0u);
  auto small = CoreCall("POST", "/reelmark/clips/cacheEffect", json{{"url", (*effects)->Url("/small.gif")}}.dump());
  ASSERT_TRUE(small) << small.error().Text();
  ASSERT_EQ(small->status, 200) << small->body;
  const fs::path kept = json::parse(small->body, nullptr, false).value("path", "");
  EXPECT_EQ(kept.parent_path(), staticFiles) << small->body;
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  (*effects)->Stop();
}

// A clip database that went missing, empty or damaged (its pages overwritten) is made again from
// the installation's copy at the core's next start, a damaged one kept beside it; the clip
// service is on, switching it on answers as a success, and the clip files are adopted again.
TEST_F(ClipTrust, AMissingEmptyOrDamagedClipDatabaseIsMadeAgainAndItsClipsAdopted) {
  const fs::path capture = Capture();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(MakeClipFile(capture / "kept.mp4", Record("Kept")));
  ASSERT_TRUE(Listed("Kept").is_object());
  const fs::path db = ClipData() / "db";
  const fs::path file = db / "reelmark.db";
  auto asideCount = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(db)) n += e.path().filename().string().starts_with("reelmark.db.corrupt-");
    return n;
  };
  struct Damage {
    const char* name;
    std::function<void()> make;
    int keptAside;
  };
  const std::vector<Damage> damages = {
      {"removed", [&] { fs::remove(file); }, 0},
      {"emptied", [&] { std::ofstream{file, std::ios::trunc}; }, 0},
      {"pages overwritten",
       [&] {
         {
           SQLite::Database d(file.string(), SQLite::OPEN_READWRITE);
           d.exec("create table filler (t TEXT)");
           for (int i = 0; i < 20; ++i) d.exec("insert into filler values (printf('%.3000c', 'a'))");
         }
         std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(4096);
         const std::string junk(fs::file_size(file) - 4096, '\x5a');
         f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
       },
       1},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    suite_->KillAll();
    lister_.reset();
    // The journal goes with the file it belongs to.
    for (const char* journal : {"-wal", "-shm"}) fs::remove(db / (std::string("reelmark.db") + journal));
    damage.make();
    auto restarted = suite_->StartHub(StartOptions());
    ASSERT_TRUE(restarted) << restarted.error().Text();
    auto client = e2e::DesktopClient::Connect(*suite_);
    ASSERT_TRUE(client) << client.error().Text();
    client_ = std::move(*client);
    auto enabled = CoreCall("POST", "/reelmark/enable");
    ASSERT_TRUE(enabled) << enabled.error().Text();
    EXPECT_EQ(enabled->status, 200) << enabled->body;
    EXPECT_EQ(enabled->body, "{}");
    EXPECT_TRUE(Listed("Kept", 90s).is_object()) << "the clip file was not adopted again";
    EXPECT_EQ(asideCount(), damage.keptAside);
    for (const auto& e : fs::directory_iterator(db))
      if (e.path().filename().string().starts_with("reelmark.db.corrupt-")) fs::remove(e.path());
  }
  const std::string log = e2e::Read(suite_->home() / "Logs" / "tova-errorlog.txt");
  EXPECT_EQ(log.find("Error initializing reelmark database"), std::string::npos);
}

}  // namespace clip_trust_test
