// The clip service record initialised with the gate open: real collaborators over a clip database
// made from the shipped schema, a recording hub, a fake clock and a test recorder.
#pragma once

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
#include "core/frontend/outgoing/tests/recording_push.h"
#include "core/frontend/outgoing/websocket_server.h"
#include "core/models/reelmark/multimedia_devices/multimedia_devices.h"
#include "core/models/reelmark/reelmark.h"
#include "core/models/reelmark/reelmark_config/reelmark_config.h"
#include "core/models/reelmark/reelmark_effects_downloadgif/reelmark_effects_downloadgif.h"
#include "core/models/reelmark/reelmark_effects_migrations/reelmark_effects_migrations.h"
#include "core/models/reelmark/reelmark_game_detector/reelmark_game_detector.h"
#include "core/models/reelmark/reelmark_game_events/reelmark_game_events.h"
#include "core/models/reelmark/reelmark_library_scanning/reelmark_library_scanning.h"
#include "core/models/reelmark/reelmark_montage/reelmark_montage.h"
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

inline rd::ReelmarkGame TestGame() {
  rd::ReelmarkGame game;
  game.Name = "Test Game";
  return game;
}

// A clip kind of its own, with its own request queue and a fixed delay.
inline clip::clipTypeData Kind(clip::ClipType type, int64_t delay) {
  return {.clipType = type,
          .c = std::make_shared<base::Channel<clip::clipChanType>>(0),
          .delayFunc = [delay] { return delay; },
          .analyticsString = ""};
}

class Hub final : public core::utils::core_module_ipc::tova_api::ApiInstanceI {
 public:
  using Response = core::utils::core_module_ipc::tova_api::Response;
  Response Delete(std::string_view route) override { return note(route, ""); }
  Response Get(std::string_view route) override {
    Response r = note(route, "");
    std::lock_guard lock(mu_);
    if (auto it = answers.find(std::string(route)); it != answers.end()) r.Value = it->second;
    return r;
  }
  Response Post(std::string_view route, base::Result<std::string> body) override {
    return note(route, body ? *body : "");
  }
  Response Put(std::string_view route, base::Result<std::string> body) override { return note(route, body ? *body : ""); }
  // The properties of each posted analytics event named `event`.
  std::vector<nlohmann::json> AnalyticsProperties(const std::string& event) {
    std::lock_guard lock(mu_);
    std::vector<nlohmann::json> out;
    for (const auto& [route, body] : calls_) {
      if (route != "analytics/track") continue;
      auto j = nlohmann::json::parse(body);
      if (j.value("event", "") == event) out.push_back(j.value("properties", nlohmann::json::object()));
    }
    return out;
  }
  // What a GET of `route` answers from now on (an empty object for a route never named).
  void Answer(const std::string& route, nlohmann::json value) {
    std::lock_guard lock(mu_);
    answers[route] = std::move(value);
  }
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
  std::map<std::string, nlohmann::json> answers;  // guarded by mu_
};

// The client's pushes, by event name.
class Pushes {
 public:
  std::shared_ptr<core::frontend::outgoing::testing::RecordingPushServer> server =
      std::make_shared<core::frontend::outgoing::testing::RecordingPushServer>();
  int64_t Count(const std::string& event) { return static_cast<int64_t>(Data(event).size()); }
  // The data of each push of `event`, as JSON text.
  std::vector<std::string> Data(const std::string& event) {
    std::vector<std::string> out;
    for (const auto& line : server->Sent()) {
      if (line.starts_with(event + " ")) out.push_back(line.substr(event.size() + 1));
    }
    return out;
  }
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
  bool IsReelmarkRunning() override { return running; }
  void RestartReelmarkExecutable() override {}
  void SendSettingsChangeAudio() override { ++audioChanges; }
  void SendSettingsMaybeRestart(bool restart) override {
    std::lock_guard lock(mu);
    maybeRestarts.push_back(restart);
  }
  void Shutdown() override {}
  void StartReelmarkExecutable(const std::string& name, uint32_t pid, uint64_t window, rd::RecordMode) override {
    capture(name + " " + std::to_string(pid) + " " + std::to_string(window), true);
  }
  void StartReelmarkExecutableAuto(const std::string& name, uint32_t pid, uint64_t window,
                                   const std::vector<rd::RecordMode>&) override {
    capture(name + " " + std::to_string(pid) + " " + std::to_string(window), true);
  }
  void StopReelmarkExecutable() override { capture("stop", false); }
  void SetStatusRefresh(std::function<void()> refresh) override {
    std::lock_guard lock(refreshMu);
    statusRefresh = std::move(refresh);
  }
  ~Recorder() override {
    for (auto& w : workers) w.join();
    for (auto& r : refreshers) r.join();
  }
  // The starts ("name pid window") and stops, in order.
  std::vector<std::string> Captures() {
    std::lock_guard lock(mu);
    return captures;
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
  std::atomic<bool> running{true};
  std::atomic<int> audioChanges{0};
  std::vector<bool> maybeRestarts;  // guarded by mu
  std::vector<std::string> captures;  // guarded by mu
  // With it, a start makes the recorder run and a stop ends it, each followed by a status refresh
  // from a task of its own (as the recorder's watcher does); without it `running` stays as set.
  bool followsCapture = false;
  std::string ffmpeg;
  clip::reelmark_capture::ClipSaveCallback callback;
  std::vector<std::thread> workers;

 private:
  void capture(std::string what, bool start) {
    {
      std::lock_guard lock(mu);
      captures.push_back(std::move(what));
      if (!followsCapture) return;
      running = start;
      // Called under the capture controller's lock: the refresh, which asks the controller, runs
      // elsewhere; refreshMu keeps it from running once the record has cleared it.
      refreshers.emplace_back([this] {
        std::lock_guard refreshLock(refreshMu);
        if (statusRefresh) statusRefresh();
      });
    }
  }
  std::mutex refreshMu;
  std::function<void()> statusRefresh;  // guarded by refreshMu
  std::vector<std::thread> refreshers;  // guarded by mu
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
    devices = std::make_shared<clip::multimedia_devices::multimediaDevicesService>(audioSource);
    c.MMDevicesService = devices;
    c.EventManager = socket;
    c.MonitorManagerService = clip::NewMonitorManagerService();
    c.RecordingModeService = modes;
    c.SubAppActionsWs = std::make_shared<clip::reelmark_subapp_actions_ws::reelmarkSubAppActionsWs>(socket);
    c.UploadService = clip::upload::uploadService::New(nullptr, hub, c.FilepathSanitizer, socket, uploadEncoder);
    c.MontageService = montage;
    record = clip::reelmarkService::New(clip::ReelmarkOptions{
        .rules = rules.get(),
        .pushes = std::make_shared<core::frontend::outgoing::OutgoingModel>(pushes->server),
        .display = std::make_shared<::platform::screen::SimulatedDisplay>(::platform::screen::Rect{0, 0, 1920, 1080}),
        .clock = &clock,
        .wallNow = [this] { return std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 54) +
                                   (clock.Now() - clockStart); },
        .enabledReadsSetting = true,
        .notices = notices,
        .videoExists = videoExists,
        .videoCheckHost = "",
        .systemRoot = systemRoot});
    ASSERT_TRUE(record->Initialize(c));
  }

  void TearDown() override {
    // The rules' routines run on the record's tasks: their queues close first.
    if (rules) rules->Close();
    if (record) record->Close();
    record.reset();
    rules.reset();
    // The clip settings keep the device list for the process: it lets go of the test's sound
    // server here, before the test's connection goes.
    if (devices) (void)devices->Shutdown();
    clip::tova_api::SetInstance(nullptr);
    database.reset();
    unsetenv("REELMARK_DATA_PATH");
    fs::remove_all(dir);
  }

  // A request handed over is acted on by the creating task before it waits again; give it that
  // moment (in real time) before the fake clock moves.
  void SettleAfterRequest() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

  fs::path dir;
  // Where the record reads /proc and /sys below; empty: the running system.
  std::string systemRoot;
  // The sound server the record's audio devices come from (it outlives the record); null: the
  // process's.
  ::platform::audio::Connection* audioSource = nullptr;
  std::shared_ptr<clip::multimedia_devices::multimediaDevicesService> devices;
  std::unique_ptr<db_reelmark_testing::TempReelmarkDatabase> database;
  std::shared_ptr<Hub> hub = std::make_shared<Hub>();
  std::shared_ptr<Pushes> pushes = std::make_shared<Pushes>();
  std::shared_ptr<Socket> socket = std::make_shared<Socket>();
  std::shared_ptr<Shortcuts> shortcuts = std::make_shared<Shortcuts>();
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  // The core's events as the game detector hears them.
  std::shared_ptr<eventing::FakeEventManager> detectorEvents = std::make_shared<eventing::FakeEventManager>();
  base::FakeClock clock;
  base::FakeClock::TimePoint clockStart = clock.Now();
  std::unique_ptr<clip::reelmark_game_events::gameEvents> rules;
  std::shared_ptr<clip::reelmarkService> record;
  clip::upload::UploadEncoder uploadEncoder;
  std::function<base::Result<bool>(const std::string&)> videoExists;
  std::shared_ptr<clip::reelmark_montage::MontageService> montage;
  clip::ScreenNotices notices;
};

// A clip file of `seconds` seconds at `path` (10 frames per second, one audio stream).
inline bool WriteLavfiClip(const std::string& ffmpeg, const std::string& path, int seconds = 2) {
  const std::string d = std::to_string(seconds);
  auto cmd = base::Command(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=10:d=" + d, "-f", "lavfi",
                                    "-i", "sine=f=440:d=" + d, "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                                    "-y", path});
  return cmd && cmd->Run().has_value();
}

}  // namespace core_models_reelmark_service_test
