// Game sessions (from the game in front to its end), the microphone toggle, the audio-device
// refresh and the screen-resolution notice on the gate-open record.
#include "core/models/reelmark/tests/gate_open_fixture.h"

namespace core_models_reelmark_service_test {

namespace {

template <class F>
bool Soon(F done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return done();
}

rd::ReelmarkGame NamedGame(int64_t id, const std::string& name) {
  rd::ReelmarkGame game;
  game.Id = id;
  game.Name = name;
  return game;
}

constexpr const char* kVoiceRoute = "reelmark/autoclipSettings/options/VOICE_DETECT";

}  // namespace

class ReelmarkGameSessions : public ReelmarkServiceGateOpen {
 protected:
  // The "MIC-MUTED" notices dispatched, by value.
  std::vector<int> MicMuted() {
    std::lock_guard lock(noticesMu);
    return micMuted;
  }
  void RecordNotices() {
    notices.dispatch = [this](const std::string& event, const nlohmann::json& data) {
      if (event != "MIC-MUTED") return;
      std::lock_guard lock(noticesMu);
      micMuted.push_back(data.value("value", -1));
    };
  }
  std::mutex noticesMu;
  std::vector<int> micMuted;
};

TEST_F(ReelmarkGameSessions, TheLaughDurationIsTheVoiceOptionsLaughThenDefaultDurationTruncated) {
  struct Case {
    std::string name;
    nlohmann::json answer;  // the hub's answer to the voice options
    uint64_t want;
  };
  const std::vector<Case> cases = {
      {"both", {{"get_autoclip_settings_options", {{"laugh_duration", 2.7}, {"default_laugh_duration", 5}}}}, 2},
      {"default only", {{"get_autoclip_settings_options", {{"default_laugh_duration", 4}}}}, 4},
      {"no durations", {{"get_autoclip_settings_options", {{"enabled", true}}}}, 0},
      {"no options member", nlohmann::json::object(), 0},
  };
  Start();
  for (const auto& c : cases) {
    hub->Answer(kVoiceRoute, c.answer);
    record->GameSessionStarted(TestGame());
    auto session = record->CurrentGameSession();
    ASSERT_TRUE(session) << c.name;
    EXPECT_EQ(session->LaughMinDuration, c.want) << c.name;
  }
}

TEST_F(ReelmarkGameSessions, ASecondGameWhileRunningStartsANewSessionWithoutStoppingTheFirst) {
  Start();
  record->GameSessionStarted(NamedGame(1, "First Game"));
  auto first = record->CurrentGameSession();
  ASSERT_TRUE(first);
  record->GameSessionStarted(NamedGame(2, "Second Game"));
  auto second = record->CurrentGameSession();
  ASSERT_TRUE(second);
  EXPECT_NE(second->Id, first->Id);
  EXPECT_EQ(second->Game.Id, 2);
  EXPECT_EQ(second->Game.Name, "Second Game");
  EXPECT_EQ(hub->AnalyticsProperties("Game Started").size(), 2u);
  EXPECT_TRUE(hub->AnalyticsProperties("Game Stopped").empty());

  // Only the end of the running game stops a session: the second one.
  auto ended = record->GameSessionEnded();
  EXPECT_EQ(ended.Id, second->Id);
  EXPECT_FALSE(record->CurrentGameSession());
  EXPECT_EQ(hub->AnalyticsProperties("Game Stopped").size(), 1u);
}

// The road from the core's foreground events to a session: a library game in front is captured in
// its window; another program in front leaves the capture running while the game's process lives;
// once the process has ended, the next change closes the game's capture and its session.
TEST_F(ReelmarkGameSessions, ALibraryGameInFrontIsCapturedInItsWindowAndEndsWithItsProcess) {
  recorder->followsCapture = true;
  recorder->running = false;
  Start();
  ASSERT_TRUE(record->SetEnabled(true));
  rd::CondensedReelmarkGame row;
  row.Name = "Test Game";
  row.ExecutablePath = "/games/test/test.exe";
  row.UniqueIdentifier = "1_4242";
  core::db_reelmark::reelmarkDB db;
  ASSERT_TRUE(db.AddReelmarkGame(row));
  base::Cmd game("/bin/sleep", {"sleep", "60"});
  ASSERT_TRUE(game.Start());
  const auto pid = static_cast<uint32_t>(game.Pid());
  auto front = [&](const std::string& path, uint32_t processId, uint32_t window) {
    detectorEvents->Deliver("EVENT_FOREGROUND_APP_CHANGE", {{"path", path}, {"pid", processId}, {"hwnd", window}});
  };

  front(row.ExecutablePath, pid, 77);
  EXPECT_EQ(recorder->Captures(), std::vector<std::string>{"Test Game " + std::to_string(pid) + " 77"});
  ASSERT_TRUE(Soon([&] { return record->CurrentGameSession().has_value(); }));
  const std::string sessionId = record->CurrentGameSession()->Id;
  EXPECT_EQ(record->CurrentGameSession()->Game.Name, "Test Game");
  EXPECT_EQ(record->GetLastStatus().Status, "running");
  EXPECT_EQ(record->GetLastStatus().WindowHandle, 77u);

  front("/usr/bin/editor", static_cast<uint32_t>(::getpid()), 78);
  EXPECT_EQ(recorder->Captures().size(), 1u);
  ASSERT_TRUE(record->CurrentGameSession());
  EXPECT_EQ(record->CurrentGameSession()->Id, sessionId);

  ASSERT_TRUE(game.Kill());
  (void)game.Wait();
  front("/usr/bin/editor", static_cast<uint32_t>(::getpid()), 79);
  EXPECT_EQ(recorder->Captures().back(), "stop");
  ASSERT_TRUE(Soon([&] { return !record->CurrentGameSession().has_value(); }));
  ASSERT_TRUE(Soon([&] { return hub->AnalyticsProperties("Game Stopped").size() == 1; }));
  EXPECT_EQ(record->GetLastStatus().Status, "enabled");
}

TEST_F(ReelmarkGameSessions, MuteToggledTwiceAnswersTrueThenFalseAndNoticesOneThenZero) {
  RecordNotices();
  Start();
  auto settings = clip::reelmark_config::Config();
  ASSERT_FALSE(settings->IsMicMuted()) << "a fresh clip database starts unmuted";
  const auto refreshesBefore = pushes->Count("reelmarkMultimediaDeviceRefresh");

  auto on = record->toggleMicMute();
  ASSERT_TRUE(on);
  EXPECT_TRUE(*on);
  ASSERT_TRUE(Soon([&] { return MicMuted().size() == 1; }));
  auto off = record->toggleMicMute();
  ASSERT_TRUE(off);
  EXPECT_FALSE(*off);
  ASSERT_TRUE(Soon([&] { return MicMuted().size() == 2; }));
  EXPECT_EQ(MicMuted(), (std::vector<int>{1, 0}));
  EXPECT_FALSE(settings->IsMicMuted());
  // Each stored toggle refreshes the audio devices for the client.
  EXPECT_TRUE(Soon([&] { return pushes->Count("reelmarkMultimediaDeviceRefresh") >= refreshesBefore + 2; }));
}

TEST_F(ReelmarkGameSessions, TheDeviceRefreshReachesTheRunningRecorderAndTheClient) {
  Start();
  const auto before = pushes->Count("reelmarkMultimediaDeviceRefresh");
  { std::lock_guard lock(recorder->mu); recorder->maybeRestarts.clear(); }
  record->multimediaDeviceRefreshCallback();
  {
    std::lock_guard lock(recorder->mu);
    // Nothing changed in the device list: the recorder is told so, without a restart.
    EXPECT_EQ(recorder->maybeRestarts, std::vector<bool>{false});
  }
  EXPECT_EQ(recorder->audioChanges, 0);
  auto data = pushes->Data("reelmarkMultimediaDeviceRefresh");
  ASSERT_EQ(static_cast<int64_t>(data.size()), before + 1);
  auto pushed = nlohmann::json::parse(data.back());
  ASSERT_TRUE(pushed.contains("multimediaDevices")) << data.back();
  EXPECT_TRUE(pushed["multimediaDevices"].contains("render_devices")) << data.back();
  EXPECT_TRUE(pushed["multimediaDevices"].contains("capture_devices")) << data.back();

  // A recorder that is not running hears nothing; the client still does.
  recorder->running = false;
  record->multimediaDeviceRefreshCallback();
  {
    std::lock_guard lock(recorder->mu);
    EXPECT_EQ(recorder->maybeRestarts.size(), 1u);
  }
  EXPECT_EQ(pushes->Count("reelmarkMultimediaDeviceRefresh"), before + 2);
}

TEST_F(ReelmarkGameSessions, AResolutionChangeIsReportedOnlyWhileRunning) {
  Start();
  auto settings = clip::reelmark_config::Config();
  ASSERT_TRUE(settings->SetEnabled(true));

  recorder->running = false;  // enabled, nothing captured: "enabled"
  record->OnScreenResChange();
  EXPECT_TRUE(hub->AnalyticsProperties("Screen Resolution Change").empty());

  recorder->running = true;
  record->OnScreenResChange();
  auto sent = hub->AnalyticsProperties("Screen Resolution Change");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value("resolution_width", 0), 1920);
  EXPECT_EQ(sent[0].value("resolution_height", 0), 1080);
  EXPECT_TRUE(sent[0].contains("game_name"));

  ASSERT_TRUE(settings->SetEnabled(false));  // "disabled"
  record->OnScreenResChange();
  EXPECT_EQ(hub->AnalyticsProperties("Screen Resolution Change").size(), 1u);
}

}  // namespace core_models_reelmark_service_test
