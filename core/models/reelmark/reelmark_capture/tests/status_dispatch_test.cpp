/*
 * Feeds sequences of statuses to a statusDispatch and compares what it asked of its collaborators
 * with exact expected lists. One World object plays all five collaborators, so session, overlay,
 * client and desktop-mode calls share one journal and their relative order can be checked, while
 * task-bar texts and pushes go to lists of their own. A fake clock supplies the time played. The
 * last test is separate: it installs a hub as the process-wide API instance and checks the posts
 * that TovaVersion sends to it.
 */
#include "core/models/reelmark/reelmark_capture/status_dispatch.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/models/reelmark/tova_api/tova_api.h"

namespace status_dispatch_test {

namespace rc = core::models::reelmark::reelmark_capture;
namespace rd = core::reelmark_domains;
using namespace std::chrono_literals;

// Every collaborator of the dispatcher, writing down what it was asked in one journal.
class World final : public rc::ITaskbarStatus,
                    public rc::IGameSessions,
                    public rc::IClientManagement,
                    public rc::IStatusOverlays,
                    public rc::IStatusEnvironment {
 public:
  void SetTaskBarStatus(int status, const std::string& text) override {
    taskbar.push_back(std::to_string(status) + " " + text);
  }
  void GameSessionStarted(const rd::ReelmarkGame& game) override {
    journal.push_back("session " + game.Name);
    // The id is built from the game name so that a later "ended" entry or post-game link shows
    // which session it belongs to.
    session.Id = "s-" + game.Name;
  }
  rd::GameSession GameSessionEnded() override {
    journal.push_back("ended " + session.Id);
    return session;
  }
  base::Result<std::vector<rd::ReelmarkClip>> GetClipsBySessionId(const std::string&) override {
    if (clipsFail) return base::Fail(base::Error::New("library busy"));
    // Only the number of clips matters to these tests, so the clips themselves are default-made.
    return std::vector<rd::ReelmarkClip>(clipsRead);
  }
  base::Result<bool> HasFTUEPostGameModalBeenViewed() override {
    if (viewedFails) return base::Fail(base::Error::New("db"));
    return viewed;
  }
  base::Status SendStartClientToTova(const std::optional<std::vector<std::string>>& args) override {
    // Expects a value with at least one argument, since at(0) throws on an empty list.
    journal.push_back("client " + args->at(0));
    return {};
  }
  void CancelActiveReminderOverlay() override { journal.push_back("cancel reminder"); }
  void ShowActiveReminderOverlay(uint64_t hwnd, const rd::ReelmarkGame& game) override {
    journal.push_back("reminder " + game.Name + " " + std::to_string(hwnd));
  }
  void ShowDesktopModeActivatedOverlay() override { journal.push_back("desktop on overlay"); }
  void ShowDesktopModeDeactivatedOverlay() override { journal.push_back("desktop off overlay"); }
  bool ReelmarkPostgameModal() override { return postgameModal; }
  bool IsInDesktopMode() override { return desktop; }
  void StopDesktopMode(const std::string& reason) override {
    // Clearing the flag lets a test check the resulting state as well as the journal entry.
    desktop = false;
    journal.push_back("stop desktop " + reason);
  }
  uint32_t CurrentGamePid() override { return foregroundPid; }
  base::Result<std::string> LocalizedText(const std::string& key) override {
    // The placeholder stands in the text twice, so the expected task-bar texts also prove that
    // both occurrences are replaced.
    if (key == "reelmark.status.runningGameDetected") return std::string("Recording #GAME_NAME# (#GAME_NAME#)");
    if (key == "main.windowTitle") return std::string("Kelvara Tova");
    return base::Fail(base::Error::New("no text"));
  }
  base::Status PushReelmarkStatus(const std::string& status, const std::string& gameId, const std::string& gameName,
                                  int64_t mode, bool desktopRunning) override {
    // An empty game name leaves two spaces in a row: id 0, no name and mode 0 read "enabled 0  0
    // -".
    pushes.push_back(status + " " + gameId + " " + gameName + " " + std::to_string(mode) + " " +
                     (desktopRunning ? "desktop" : "-"));
    return {};
  }

  std::vector<std::string> journal, taskbar, pushes;
  rd::GameSession session;
  size_t clipsRead = 0;
  bool clipsFail = false, viewed = false, viewedFails = false, postgameModal = true, desktop = false;
  uint32_t foregroundPid = 0;
};

rd::ReelmarkStatus Running(int64_t id, const std::string& name, uint64_t hwnd) {
  rd::ReelmarkStatus s;
  s.Status = "running";
  s.RecordingMode = rd::RecordMode::kAuto;
  s.Game.Id = id;
  s.Game.Name = name;
  s.WindowHandle = hwnd;
  return s;
}
rd::ReelmarkStatus Enabled() {
  rd::ReelmarkStatus s;
  s.Status = "enabled";
  return s;
}
// No game is set, so the journal entries for such a session end in an empty name, as in "session "
// and "ended s-".
rd::ReelmarkStatus Desktop() {
  rd::ReelmarkStatus s;
  s.Status = "running";
  s.RecordingMode = rd::RecordMode::kMonitor;
  s.DesktopModeRunning = true;
  return s;
}

class StatusDispatchTest : public ::testing::Test {
 protected:
  // The world and the clock must be declared before the dispatcher, because members are
  // initialized in declaration order and the dispatcher's initializer uses both.
  std::shared_ptr<World> w_ = std::make_shared<World>();
  base::FakeClock clock_;
  rc::statusDispatch dispatch_{w_, w_, w_, w_, w_, clock_};
};

TEST_F(StatusDispatchTest, GameChangeStartsANewSessionAndTheEndOpensThePostGameDialog) {
  dispatch_.Dispatch(Enabled());
  dispatch_.Dispatch(Running(1, "Dota 2", 11));
  dispatch_.Dispatch(Running(1, "Dota 2", 11));  // no transition
  // Another game while running starts a new session without an "ended" entry for the first one;
  // only the change to enabled ends a session here.
  dispatch_.Dispatch(Running(2, "CSGO", 22));
  // Set before the closing dispatch, which reads the clips; the 3 comes back as the last part of
  // the post-game link.
  w_->clipsRead = 3;
  dispatch_.Dispatch(Enabled());
  EXPECT_EQ(w_->journal, (std::vector<std::string>{"session Dota 2", "reminder Dota 2 11", "session CSGO", "ended s-CSGO",
                                                   "client kvtova://tova/reelmark/postgame/s-CSGO/3"}));
  EXPECT_EQ(w_->taskbar, (std::vector<std::string>{"0 Kelvara Tova", "1 Recording Dota 2 (Dota 2)",
                                                   "1 Recording Dota 2 (Dota 2)", "1 Recording CSGO (CSGO)",
                                                   "0 Kelvara Tova"}));
  EXPECT_EQ(w_->pushes.back(), "enabled 0  0 -");
  // Id 1, name "Dota 2", then 3 as the pushed number for kAuto.
  EXPECT_EQ(w_->pushes[1], "running 1 Dota 2 3 -");
}

TEST_F(StatusDispatchTest, FirstPostGameDialogNeedsFiveMinutesNoClipAndNoOtherGame) {
  struct Case {
    const char* name;
    std::chrono::seconds played;
    size_t clips;
    bool viewed, viewedFails, modal, clipsFail;
    uint32_t foregroundPid;
    // The count held by the session itself, which the dispatcher falls back on when the clips
    // can't be read.
    size_t sessionClips;
    const char* expected;  // the client argument, "" for none
  };
  // The rows at 299 s and 5 min pin the limit: 300 seconds already count. A failed read of the
  // viewed flag is treated as not viewed. In the last row the clip read fails, so the session's
  // own 4 clips open the normal dialog even after one minute.
  const Case cases[] = {
      {"four minutes", 4min, 0, false, false, true, false, 0, 0, ""},
      {"just under five", 299s, 0, false, false, true, false, 0, 0, ""},
      {"five minutes", 5min, 0, false, false, true, false, 0, 0, "kvtova://tova/reelmark/FTUE_postgame/"},
      {"already viewed", 10min, 0, true, false, true, false, 0, 0, ""},
      {"viewed unknown", 10min, 0, false, true, true, false, 0, 0, "kvtova://tova/reelmark/FTUE_postgame/"},
      {"another game in front", 10min, 2, false, false, true, false, 42, 0, ""},
      {"clips but no modal", 10min, 2, false, false, false, false, 0, 0, ""},
      {"unread clips keep the session's count", 1min, 0, false, false, true, true, 0, 4,
       "kvtova://tova/reelmark/postgame/s-Dota 2/4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh world, clock and dispatcher for each row, so that no session or played time carries
    // over.
    auto w = std::make_shared<World>();
    base::FakeClock clock;
    rc::statusDispatch dispatch(w, w, w, w, w, clock);
    dispatch.Dispatch(Running(1, "Dota 2", 11));
    clock.Advance(c.played);
    w->clipsRead = c.clips;
    w->viewed = c.viewed;
    w->viewedFails = c.viewedFails;
    w->postgameModal = c.modal;
    w->clipsFail = c.clipsFail;
    w->foregroundPid = c.foregroundPid;
    // Starting a session only sets the Id in this fake, so a count written now is still there when
    // the session ends.
    w->session.ClipCapturedCount = c.sessionClips;
    dispatch.Dispatch(Enabled());
    std::vector<std::string> clients;
    for (auto& j : w->journal) {
      // 7 is the length of "client ", which leaves just the argument.
      if (j.starts_with("client ")) clients.push_back(j.substr(7));
    }
    // Comparing whole lists also fails a row that launches the client twice.
    EXPECT_EQ(clients, std::string(c.expected).empty() ? std::vector<std::string>{}
                                                       : std::vector<std::string>{c.expected});
  }
}

TEST_F(StatusDispatchTest, DesktopModeOverlaysAndCaptureFailure) {
  w_->desktop = true;
  dispatch_.Dispatch(Desktop());
  dispatch_.Dispatch(Running(1, "Dota 2", 11));  // desktop mode ended, the game goes on
  dispatch_.Dispatch(Desktop());
  w_->clipsRead = 1;
  // A foreground process keeps the post-game dialog away, so no client entry is expected despite
  // the one clip.
  w_->foregroundPid = 7;
  dispatch_.Dispatch(Enabled());  // capture stopped under desktop mode
  EXPECT_EQ(w_->journal,
            (std::vector<std::string>{"session ", "desktop on overlay", "session Dota 2", "desktop off overlay",
                                      "reminder Dota 2 11", "session ", "cancel reminder", "desktop on overlay",
                                      "ended s-", "desktop off overlay", "stop desktop Capture failed"}));
  EXPECT_EQ(w_->pushes.back(), "enabled 0  0 -");
  EXPECT_FALSE(w_->desktop);

  // A second equal status changes nothing but the task bar and the push.
  auto journal = w_->journal.size();
  dispatch_.Dispatch(Enabled());
  EXPECT_EQ(w_->journal.size(), journal);
}

// The hub's task-bar row.
class TaskbarHub final : public core::models::reelmark::tova_api::ApiInstanceI {
 public:
  module_ipc::IpcResponse Delete(std::string_view) override { return {}; }
  module_ipc::IpcResponse Get(std::string_view) override { return {}; }
  module_ipc::IpcResponse Put(std::string_view, base::Result<std::string>) override { return {}; }
  module_ipc::IpcResponse Post(std::string_view path, base::Result<std::string> body) override {
    // Parsing and dumping again gives sorted keys and fixed spacing, so the comparison doesn't
    // depend on how the body was written.
    posts.push_back(std::string(path) + " " + nlohmann::json::parse(*body).dump());
    return {nullptr, 200, std::nullopt};
  }
  std::vector<std::string> posts;
};

TEST(TovaVersionTest, PostsTheTaskbarIcon) {
  auto hub = std::make_shared<TaskbarHub>();
  core::models::reelmark::tova_api::SetInstance(hub);
  rc::TovaVersion taskbar;
  taskbar.SetTaskBarStatus(1, "Recording Dota 2");
  taskbar.SetTaskBarStatus(0, "Kelvara");
  // Clears the process-wide instance, both to keep the hub out of later tests and to show that the
  // next status is dropped without a post.
  core::models::reelmark::tova_api::SetInstance(nullptr);
  taskbar.SetTaskBarStatus(1, "nobody hears");
  EXPECT_EQ(hub->posts, (std::vector<std::string>{R"(taskbar/icon {"hoverText":"Recording Dota 2","isRecording":true})",
                                                  R"(taskbar/icon {"hoverText":"Kelvara","isRecording":false})"}));
}

}  // namespace status_dispatch_test
