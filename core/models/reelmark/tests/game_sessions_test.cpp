// Game sessions (from the game in front to its end), the microphone toggle, the audio-device
// refresh and the screen-resolution notice on the gate-open record.
#include "core/models/reelmark/tests/gate_open_fixture.h"
#include "core/models/reelmark/reelmark_interactor/reelmark_interactor.h"
#include "platform/audio/testing/pulse_server.h"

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
  // A sound server of the test's own, outliving the record.
  std::unique_ptr<::platform::audio::testing::PulseServer> pulse;
  std::unique_ptr<::platform::audio::Connection> sound;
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

// The record's audio devices from a sound server with plain speakers (the default), the maker's
// headset and a microphone: the headset is found as the communication output, so a recording gets
// its "Chat" track; the output the user chose, plugged in later, calls back once and moves the
// running recorder's Game track without a restart.
TEST_F(ReelmarkGameSessions, TheHeadsetIsTheChatOutputAndALaterSinkReachesTheRecorder) {
  namespace audio = ::platform::audio;
  if (!audio::testing::PulseServer::Installed()) GTEST_SKIP() << "no pulseaudio";
  auto pa = audio::testing::PulseServer::Start({{"speakers", "Plain Speakers", 0, 0},
                                                {"kvheadset", "Test Headset", 0x2f1a, 0x1201}});
  ASSERT_TRUE(pa) << pa.error().Text();
  pulse = std::move(*pa);
  ASSERT_TRUE(pulse->SetDefaultSink("speakers"));
  ASSERT_TRUE(pulse->Control({"load-module", "module-null-source", "source_name=kvmic"}));
  ASSERT_TRUE(pulse->Control({"set-default-source", "kvmic"}));
  audio::Options options;
  options.server = pulse->Address();
  sound = audio::NewPulseConnection(options);
  audioSource = sound.get();
  Start();

  namespace ri = clip::reelmark_interactor;
  auto capture = ri::CurrentCaptureSettings();
  EXPECT_EQ(capture.gameOutput, "speakers");
  EXPECT_EQ(capture.chatOutput, "kvheadset");
  EXPECT_EQ(capture.micInput, "kvmic");
  ri::Screen screen{.display = ":9",
                    .monitors = [] {
                      return base::Result<std::vector<::platform::screen::Monitor>>(
                          std::vector<::platform::screen::Monitor>{{"DP-1", 0, 0, 1920, 1080, true}});
                    },
                    .window = [](unsigned long) -> base::Result<::platform::screen::WindowPlace> {
                      return base::Fail("no window");
                    }};
  auto target = ri::ChooseTarget(capture, screen, 0, {});
  ASSERT_TRUE(target) << target.error().Text();
  std::vector<std::string> tracks;
  for (const auto& t : target->target.tracks) tracks.push_back(t.handlerName + "=" + t.source);
  EXPECT_EQ(tracks, (std::vector<std::string>{"Game=speakers.monitor", "Chat=kvheadset.monitor", "Mic=kvmic"}));

  // The user's output, not plugged in: the recording goes on the default meanwhile, and the
  // headset stays the communication output.
  auto settings = record->GetAllSettings();
  settings.AudioOutputDevice = "later";
  ASSERT_TRUE(record->UpdateSettings(settings));
  EXPECT_EQ(ri::CurrentCaptureSettings().gameOutput, "speakers");
  EXPECT_EQ(ri::CurrentCaptureSettings().chatOutput, "kvheadset");
  const auto refreshes = pushes->Count("reelmarkMultimediaDeviceRefresh");
  const int changes = recorder->audioChanges;
  {
    std::lock_guard lock(recorder->mu);
    recorder->maybeRestarts.clear();
  }
  ASSERT_TRUE(pulse->AddSink({"later", "Later Speakers", 0, 0}));
  ASSERT_TRUE(Soon([&] { return pushes->Count("reelmarkMultimediaDeviceRefresh") == refreshes + 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(pushes->Count("reelmarkMultimediaDeviceRefresh"), refreshes + 1);
  EXPECT_NE(pushes->Data("reelmarkMultimediaDeviceRefresh").back().find("\"later\""), std::string::npos);
  EXPECT_EQ(recorder->audioChanges, changes + 1);
  {
    std::lock_guard lock(recorder->mu);
    EXPECT_TRUE(recorder->maybeRestarts.empty());
  }
  EXPECT_EQ(ri::CurrentCaptureSettings().gameOutput, "later");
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
