// The clip service record initialised with the gate open: real collaborators over a clip database
// made from the shipped schema, a recording hub, a fake clock and a test recorder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/db_reelmark/db_reelmark.h"
#include "core/db_reelmark/tests/temp_reelmark_db.h"
#include "core/frontend/outgoing/outgoing_model.h"
#include "core/frontend/outgoing/websocket_server.h"
#include "core/models/reelmark/multimedia_devices/multimedia_devices.h"
#include "core/models/reelmark/reelmark.h"
#include "core/models/reelmark/reelmark_config/reelmark_config.h"
#include "core/models/reelmark/reelmark_effects_downloadgif/reelmark_effects_downloadgif.h"
#include "core/models/reelmark/reelmark_effects_migrations/reelmark_effects_migrations.h"
#include "core/models/reelmark/reelmark_game_detector/reelmark_game_detector.h"
#include "core/models/reelmark/reelmark_game_events/reelmark_game_events.h"
#include "core/models/reelmark/reelmark_library_scanning/reelmark_library_scanning.h"
#include "core/models/reelmark/reelmark_overlays/reelmark_overlays.h"
#include "core/models/reelmark/reelmark_recording_mode/reelmark_recording_mode.h"
#include "core/models/reelmark/reelmark_sentry/reelmark_sentry.h"
#include "core/models/reelmark/reelmark_shortcuts/reelmark_shortcuts.h"
#include "core/models/reelmark/reelmark_subapp_actions_ws/reelmark_subapp_actions_ws.h"
#include "core/models/reelmark/tova_api/tova_api.h"
#include "core/models/reelmark/upload/upload.h"
#include "core/reelmark_ffmpeg/reelmark_ffmpeg.h"
#include "core/utils/platform_stubs/platform_stubs.h"
#include "core/utils/shortcut_execution/shortcut_execution.h"
#include "lib/base/process.h"
#include "platform/screen/screen.h"
#include "shared/eventing/fake_event_manager.h"
#include "shared/power_events/power_events.h"

namespace core_models_reelmark_service_test {

namespace clip = core::models::reelmark;
namespace rd = core::reelmark_domains;
namespace fs = std::filesystem;

rd::ReelmarkGame TestGame() {
  rd::ReelmarkGame game;
  game.Name = "Test Game";
  return game;
}

// A clip kind of its own, with its own request queue and a fixed delay.
clip::clipTypeData Kind(clip::ClipType type, int64_t delay) {
  return {.clipType = type,
          .c = std::make_shared<base::Channel<clip::clipChanType>>(0),
          .delayFunc = [delay] { return delay; },
          .analyticsString = ""};
}

class Hub final : public core::utils::core_module_ipc::tova_api::ApiInstanceI {
 public:
  using Response = core::utils::core_module_ipc::tova_api::Response;
  Response Delete(std::string_view route) override { return note(route, ""); }
  Response Get(std::string_view route) override { return note(route, ""); }
  Response Post(std::string_view route, base::Result<std::string> body) override {
    return note(route, body ? *body : "");
  }
  Response Put(std::string_view route, base::Result<std::string> body) override { return note(route, body ? *body : ""); }
  // The analytics event names posted, with their `enabled` property when they have one.
  std::vector<std::string> Analytics() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [route, body] : calls_) {
      if (route != "analytics/track") continue;
      auto j = nlohmann::json::parse(body);
      std::string line = j.value("event", "");
      if (j.contains("properties") && j["properties"].contains("enabled")) {
        line += j["properties"]["enabled"].get<bool>() ? " true" : " false";
      }
      out.push_back(line);
    }
    return out;
  }

 private:
  Response note(std::string_view route, std::string body) {
    std::lock_guard lock(mu_);
    calls_.emplace_back(std::string(route), std::move(body));
    return {.Value = nlohmann::json::object(), .Status = 200, .Err = std::nullopt};
  }
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> calls_;
};

class Pushes final : public core::frontend::outgoing::IWebsocketServer {
 public:
  void addClient(const std::shared_ptr<::web::WebSocketConn>&) override {}
  bool isClientConnected(const std::shared_ptr<::web::WebSocketConn>&) override { return false; }
  void pingClient(const std::shared_ptr<::web::WebSocketConn>&) override {}
  void removeClient(const std::shared_ptr<::web::WebSocketConn>&) override {}
  void sendMessage(std::string_view event, const base::JsonAny&) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(event);
  }
  int64_t Count(const std::string& event) {
    std::lock_guard lock(mu_);
    return std::count(events_.begin(), events_.end(), event);
  }

 private:
  std::mutex mu_;
  std::vector<std::string> events_;
};

class Socket final : public clip::ReelmarkEventManager, public core::reelmark_domains::eventing::ClipEventSocket {
 public:
  std::string Register(std::string event, eventing::HandlerFunc handler) override {
    return fake.Register(std::move(event), std::move(handler));
  }
  void Shutdown() override {}
  void Unregister(const std::string&, const std::string&) override {}
  void registerWithHandler(std::string event, eventing::eventHandler handler) override {
    fake.registerWithHandler(std::move(event), std::move(handler));
  }
  base::Status BroadcastEvent(std::string_view event, const nlohmann::json&) override {
    std::lock_guard lock(mu_);
    broadcasts.emplace_back(event);
    return {};
  }
  base::Status BroadcastEvent(std::string_view event, const base::JsonAny&) override {
    return BroadcastEvent(event, nlohmann::json());
  }
  eventing::FakeEventManager fake;
  std::mutex mu_;
  std::vector<std::string> broadcasts;
};

class Shortcuts final : public core::utils::shortcut_execution::ShortcutRegistry {
 public:
  void RegisterShortcutAction(std::int64_t id, core::utils::shortcut_execution::ShortcutAction action) override {
    order.push_back(id);
    actions[id] = std::move(action);
  }
  std::vector<int64_t> order;
  std::map<int64_t, core::utils::shortcut_execution::ShortcutAction> actions;
};

// A recorder that runs: ClipMoment notes its call and, with `writeClips`, writes a two-second
// lavfi clip at the path and calls the save callback from a task of its own.
class Recorder final : public clip::reelmark_capture::IReelmarkInteractor {
 public:
  void InitializeInteractor(clip::reelmark_capture::ClipSaveCallback cb) override { callback = std::move(cb); }
  void ClipMoment(const std::string& clipId, const std::string& outputPath, int64_t startTime) override {
    {
      std::lock_guard lock(mu);
      calls.push_back({clipId, outputPath, startTime});
    }
    cv.notify_all();
    if (!writeClips) return;
    workers.emplace_back([this, clipId, outputPath] {
      auto cmd = base::Command(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=10:d=2", "-f", "lavfi",
                                        "-i", "sine=f=440:d=2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                                        "-y", outputPath});
      std::optional<base::Error> err;
      if (auto st = cmd->Run(); !st) err = st.error();
      callback(clipId, std::chrono::seconds(2), std::chrono::system_clock::now(), {}, {}, {}, 0, err);
    });
  }
  rd::RecordMode GetCurrentCaptureMode() override { return rd::RecordMode::kNone; }
  void Initialize() override {}
  bool IsReelmarkRunning() override { return true; }
  void RestartReelmarkExecutable() override {}
  void SendSettingsChangeAudio() override {}
  void SendSettingsMaybeRestart(bool) override {}
  void Shutdown() override {}
  void StartReelmarkExecutable(const std::string&, uint32_t, uint64_t, rd::RecordMode) override {}
  void StartReelmarkExecutableAuto(const std::string&, uint32_t, uint64_t, const std::vector<rd::RecordMode>&) override {}
  void StopReelmarkExecutable() override {}
  ~Recorder() override {
    for (auto& w : workers) w.join();
  }

  struct Call {
    std::string id, path;
    int64_t start;
  };
  bool WaitCalls(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return calls.size() >= n; });
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Call> calls;
  bool writeClips = false;
  std::string ffmpeg;
  clip::reelmark_capture::ClipSaveCallback callback;
  std::vector<std::thread> workers;
};

class ReelmarkServiceGateOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("reelmark-service-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    setenv("REELMARK_DATA_PATH", dir.c_str(), 1);
    database = std::make_unique<db_reelmark_testing::TempReelmarkDatabase>(REELMARK_SCHEMA_DIR);
    ASSERT_TRUE(database->Opened());
    clip::tova_api::SetInstance(hub);
    rules = std::make_unique<clip::reelmark_game_events::gameEvents>(clip::reelmark_game_events::Services{});
  }

  void Start() {
    namespace stubs = core::utils::platform_stubs;
    auto db = std::make_shared<core::db_reelmark::reelmarkDB>();
    auto detectorEvents = std::make_shared<eventing::FakeEventManager>();
    auto detector = clip::reelmark_game_detector::GameDetectorService::New(
        detectorEvents, db, nullptr, std::make_shared<stubs::processManager>(),
        std::make_shared<stubs::fileVersionInfoService>(), nullptr);
    auto modes = std::make_shared<clip::reelmark_recording_mode::ReelmarkRecordingModeService>(db);
    clip::ReelmarkConfig c;
    c.TaskBar = std::make_shared<clip::reelmark_capture::TovaVersion>();
    c.TovaApi = hub;
    c.Db = db;
    c.Interactor = recorder;
    c.ReelmarkGameDetector = detector;
    c.LibScanSvc = std::make_shared<clip::reelmark_library_scanning::reelmarkLibraryScanning>(db, modes, "", nullptr);
    c.Sentry = std::make_shared<clip::reelmark_sentry::reelmarkSentry>(db, detector);
    c.FXMigrator = std::make_shared<clip::reelmark_effects_migrations::ClipEffectsMigrator>();
    c.FilepathSanitizer = std::make_shared<stubs::filePathSanitizer>();
    c.GifEffectDownloadHandler = std::make_shared<clip::reelmark_effects_downloadgif::service>(
        clip::reelmark_effects_downloadgif::DefaultLogger(), dir.string());
    c.ReelmarkOverlayService = std::make_shared<clip::reelmark_overlays::reelmarkOverlaysService>(
        clip::reelmark_overlays::reelmarkOverlaysService::Deps{
            .reelmarkShortcutService = std::make_shared<clip::reelmark_shortcuts::reelmarkShortcutsService>(hub, nullptr),
            .localizationService = nullptr,
            .wm = std::make_shared<stubs::windowManager>(),
            .gameDetector = detector,
            .TovaApi = hub,
            .clock = nullptr});
    c.FfmpegService = std::make_shared<core::reelmark_ffmpeg::ffmpegService>(
        std::shared_ptr<executils::IExec>(&executils::Default(), [](executils::IExec*) {}),
        core::reelmark_ffmpeg::filters::OSFileSystem());
    c.PowerEventsService = std::make_shared<power_events::NullPowerEvents>();
    c.UserOsSessionService = std::make_shared<stubs::nullUserOsSession>();
    c.ShortcutExecutor = shortcuts;
    c.MMDevicesService = std::make_shared<clip::multimedia_devices::multimediaDevicesService>();
    c.EventManager = socket;
    c.MonitorManagerService = clip::NewMonitorManagerService();
    c.RecordingModeService = modes;
    c.SubAppActionsWs = std::make_shared<clip::reelmark_subapp_actions_ws::reelmarkSubAppActionsWs>(socket);
    c.UploadService = clip::upload::uploadService::New(nullptr, hub, c.FilepathSanitizer, socket);
    record = clip::reelmarkService::New(clip::ReelmarkOptions{
        .rules = rules.get(),
        .pushes = std::make_shared<core::frontend::outgoing::OutgoingModel>(pushes),
        .display = std::make_shared<::platform::screen::SimulatedDisplay>(::platform::screen::Rect{0, 0, 1920, 1080}),
        .clock = &clock,
        .wallNow = [this] { return std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 54) +
                                   (clock.Now() - clockStart); },
        .enabledReadsSetting = true,
        .notices = {}});
    ASSERT_TRUE(record->Initialize(c));
  }

  void TearDown() override {
    // The rules' routines run on the record's tasks: their queues close first.
    if (rules) rules->Close();
    if (record) record->Close();
    record.reset();
    rules.reset();
    clip::tova_api::SetInstance(nullptr);
    database.reset();
    unsetenv("REELMARK_DATA_PATH");
    fs::remove_all(dir);
  }

  // A request handed over is acted on by the creating task before it waits again; give it that
  // moment (in real time) before the fake clock moves.
  void SettleAfterRequest() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

  fs::path dir;
  std::unique_ptr<db_reelmark_testing::TempReelmarkDatabase> database;
  std::shared_ptr<Hub> hub = std::make_shared<Hub>();
  std::shared_ptr<Pushes> pushes = std::make_shared<Pushes>();
  std::shared_ptr<Socket> socket = std::make_shared<Socket>();
  std::shared_ptr<Shortcuts> shortcuts = std::make_shared<Shortcuts>();
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  base::FakeClock clock;
  base::FakeClock::TimePoint clockStart = clock.Now();
  std::unique_ptr<clip::reelmark_game_events::gameEvents> rules;
  std::shared_ptr<clip::reelmarkService> record;
};

TEST_F(ReelmarkServiceGateOpen, InitializeStartsBothClipKindsRegistersTheShortcutsAndEmptiesTheSharedFolder) {
  auto shared = dir / "Videos" / "Kelvara Reelmark" / "Shared Clips";
  fs::create_directories(shared / "old");
  std::ofstream(shared / "old.mp4") << "x";
  Start();
  EXPECT_TRUE(record->Initialized());
  EXPECT_EQ(record->ClipKinds(), (std::vector<clip::ClipType>{clip::ClipType::kAutomatic, clip::ClipType::kManual}));
  EXPECT_EQ(shortcuts->order, (std::vector<int64_t>{2, 0, 1, 3, 58}));
  EXPECT_EQ(record->RsdkVersion(), "0.0.0.0");
  EXPECT_EQ(record->StartupResolution(), (std::pair<uintptr_t, uintptr_t>{1920, 1080}));
  auto settings = clip::reelmark_config::Config();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(fs::path(settings->SharedClipDirectory()), shared);
  EXPECT_TRUE(fs::is_directory(shared));
  EXPECT_TRUE(fs::is_empty(shared));
  EXPECT_FALSE(fs::exists(settings->AudioTracksDirectory()));
  // The game-event rules listen on the clip socket.
  auto registered = socket->fake.Registered();
  EXPECT_NE(std::find(registered.begin(), registered.end(), "EVENT_GAME_AUTOCLIP_DISPATCHED"), registered.end());
}

TEST_F(ReelmarkServiceGateOpen, TheOnOffShortcutSwitchesEnabledAndTellsAnalyticsEachTime) {
  Start();
  auto settings = clip::reelmark_config::Config();
  const bool before = settings->Enabled();
  shortcuts->actions.at(3)();
  EXPECT_EQ(settings->Enabled(), !before);
  shortcuts->actions.at(3)();
  EXPECT_EQ(settings->Enabled(), before);
  std::vector<std::string> onOff;
  for (const auto& line : hub->Analytics()) {
    if (line.rfind("Reelmark on/off hot key triggered", 0) == 0) onOff.push_back(line);
  }
  const std::string first = before ? "false" : "true", second = before ? "true" : "false";
  EXPECT_EQ(onOff, (std::vector<std::string>{"Reelmark on/off hot key triggered " + first,
                                             "Reelmark on/off hot key triggered " + second}));
}

TEST_F(ReelmarkServiceGateOpen, ACreatedClipNeedsASessionAndItsDelayIsRestartedByEachRequestUpToTheCap) {
  Start();
  auto kind = Kind(clip::ClipType::kAutomatic, 5);
  auto noSession = record->createClip(kind, "CSGO", "KILL");
  ASSERT_FALSE(noSession);
  EXPECT_EQ(noSession.error().Text(), "Could not create clip without game session");

  record->GameSessionStarted(TestGame());
  ASSERT_TRUE(record->CurrentGameSession());

  // A second request 3 s into the 5 s delay: the wait ends 8 s after the first.
  const size_t idle = clock.Waiters();
  base::Result<rd::ReelmarkClip> made = base::Fail(base::Errorf("not yet"));
  std::atomic<bool> done{false};
  std::thread creator([&] {
    made = record->createClip(kind, "CSGO", "KILL");
    done = true;
  });
  ASSERT_TRUE(clock.WaitForWaiters(idle + 1));
  clock.Advance(std::chrono::seconds(3));
  ASSERT_TRUE(kind.c->Send({"CSGO", "HEADSHOT"}));
  // The taken request restarts the delay from the fake clock's now, on the creating task.
  SettleAfterRequest();
  clock.Advance(std::chrono::milliseconds(4900));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done);
  clock.Advance(std::chrono::milliseconds(100));
  creator.join();
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(made->TriggerName, "HEADSHOT");
  ASSERT_TRUE(recorder->WaitCalls(1));
  // The start is the end of the wait less the clip length and one second.
  const int64_t endNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               (std::chrono::hours(24 * 365 * 54) + (clock.Now() - clockStart)))
                               .count();
  EXPECT_EQ(recorder->calls[0].start, endNanos - int64_t{61} * 1000000000);
  EXPECT_EQ(recorder->calls[0].id, made->Id);
  EXPECT_TRUE(record->PendingClip(made->Id));

  // Requests every 4 s never let the 5 s delay run out: the cap ends the wait at 30 s.
  auto started = clock.Now();
  done = false;
  std::thread capped([&] {
    made = record->createClip(kind, "CSGO", "KILL");
    done = true;
  });
  ASSERT_TRUE(clock.WaitForWaiters(idle + 1));
  while (!done) {
    clock.Advance(std::chrono::seconds(4));
    if (done) break;
    if (kind.c->SendFor({"CSGO", "KILL"}, std::chrono::milliseconds(200))) SettleAfterRequest();
    ASSERT_LE(clock.Now() - started, std::chrono::seconds(40));
  }
  capped.join();
  EXPECT_GE(clock.Now() - started, std::chrono::seconds(30));
  EXPECT_LE(clock.Now() - started, std::chrono::seconds(32));
}

TEST_F(ReelmarkServiceGateOpen, ARecordedClipIsSavedWithItsThumbnailAndItsRecordInsideTheFile) {
  auto ffmpeg = base::LookPath("ffmpeg");
  if (!ffmpeg) GTEST_SKIP() << "ffmpeg is not installed";
  core::reelmark_ffmpeg::SetFfmpegPath(*ffmpeg);
  recorder->writeClips = true;
  recorder->ffmpeg = *ffmpeg;
  Start();
  auto settings = clip::reelmark_config::Config();
  fs::create_directories(settings->ThumbsDirectory());
  record->GameSessionStarted(TestGame());
  auto kind = Kind(clip::ClipType::kManual, 0);
  auto made = record->createClip(kind, "", "");
  ASSERT_TRUE(made) << made.error().Text();
  for (int i = 0; i < 400 && record->PendingClip(made->Id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(record->PendingClip(made->Id));
  auto stored = core::db_reelmark::reelmarkDB().GetReelmarkClipById(made->Id);
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_FALSE(stored->IsProcessing);
  EXPECT_EQ(stored->TriggerType, "shortcut");
  EXPECT_DOUBLE_EQ(stored->FullLength, 2);
  EXPECT_EQ(stored->FileResolutionWidth, 320);
  EXPECT_TRUE(fs::exists(stored->ThumbnailPath)) << stored->ThumbnailPath;
  ASSERT_TRUE(stored->AudioTracksProps);
  EXPECT_EQ(stored->AudioTracksProps->size(), 1u);
  auto meta = core::reelmark_ffmpeg::ReadMetadataJSONFromFile(stored->Path);
  ASSERT_TRUE(meta) << meta.error().Text();
  EXPECT_TRUE(meta->found);
  EXPECT_NE(meta->json.find("\"game_session_id\":\"" + stored->SessionId + "\""), std::string::npos) << meta->json;
  EXPECT_EQ(pushes->Count("newClipCreated"), 2);
  EXPECT_EQ(record->CurrentGameSession()->ClipCapturedCount, 1u);
}

TEST_F(ReelmarkServiceGateOpen, ARecorderErrorDropsThePendingClipAndStoresNothing) {
  Start();
  record->GameSessionStarted(TestGame());
  auto kind = Kind(clip::ClipType::kManual, 0);
  auto made = record->createClip(kind, "", "");
  ASSERT_TRUE(made);
  ASSERT_TRUE(record->PendingClip(made->Id));
  record->reelmarkClipSaveCallback(made->Id, std::chrono::seconds(2), std::chrono::system_clock::now(), {}, {}, {}, 0,
                                   base::Errorf("encoder failed"));
  EXPECT_FALSE(record->PendingClip(made->Id));
  EXPECT_FALSE(core::db_reelmark::reelmarkDB().GetReelmarkClipById(made->Id));
  EXPECT_EQ(pushes->Count("newClipCreated"), 0);
}

}  // namespace core_models_reelmark_service_test
