#include "core/cmd/orvane/clip_services.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/cmd/orvane/reelmark_services.h"
#include "core/config/fake.h"
#include "core/db_reelmark/db_reelmark.h"
#include "core/frontend/communication/wrappers.h"
#include "core/frontend/outgoing/outgoing_model.h"
#include "core/frontend/reelmark_routes/reelmark_routes.h"
#include "core/frontend/tests/route_server.h"
#include "core/frontend/outgoing/tests/recording_push.h"
#include "core/game_events/device_hooks.h"
#include "core/game_events/services.h"
#include "core/db_reelmark/tests/temp_reelmark_db.h"
#include "core/models/reelmark/reelmark.h"
#include "core/models/reelmark/reelmark_capture/reelmark_capture.h"
#include "core/models/reelmark/reelmark_config/reelmark_config.h"
#include "core/models/reelmark/reelmark_game_events/reelmark_game_events.h"
#include "core/models/reelmark/reelmark_game_events/screen_notices.h"
#include "core/models/reelmark/tova_api/tova_api.h"
#include "core/reelmark_domains/eventing/eventing.h"
#include "core/reelmark_ffmpeg/reelmark_ffmpeg.h"
#include "core/utils/shortcut_execution/shortcut_execution.h"
#include "lib/base/process.h"
#include "lib/base/task.h"
#include "lib/base/time.h"
#include "lib/web/server.h"
#include "lib/web/testing/testing.h"
#include "lib/web/websocket.h"
#include "parenth/environment.h"
#include "shared/eventing/fake_event_manager.h"
#include "shared/eventing/message.h"

namespace orvane_clip_services_test {

// Every request the clip service sends to the hub.
class RecordingHub final : public core::utils::core_module_ipc::tova_api::ApiInstanceI {
 public:
  using Response = core::utils::core_module_ipc::tova_api::Response;
  Response Delete(std::string_view route) override { return note(route); }
  Response Get(std::string_view route) override { return note(route); }
  Response Post(std::string_view route, base::Result<std::string>) override { return note(route); }
  Response Put(std::string_view route, base::Result<std::string>) override { return note(route); }
  // Returns a copy made under the lock, so a test can compare the list while requests may still be
  // coming in.
  std::vector<std::string> Routes() {
    std::lock_guard lock(mu_);
    return routes_;
  }

 private:
  // Keeps the route and drops the body. Each verb gets the same answer, an empty object with
  // status 200, so the caller never takes an error path because of this hub.
  Response note(std::string_view route) {
    std::lock_guard lock(mu_);
    routes_.emplace_back(route);
    return {.Value = nlohmann::json::object(), .Status = 200, .Err = std::nullopt};
  }
  std::mutex mu_;
  std::vector<std::string> routes_;
};

TEST(OrvaneClipService, WithTheGateShutTheRecordIsBuiltAndNothingInitialisedOrPushed) {
  auto hub = std::make_shared<RecordingHub>();
  core::models::reelmark::tova_api::SetInstance(hub);
  ::eventing::DefaultRegistry().SetManager(nullptr);
  // The fake bus is in the registry before the screen-resolution handler is registered, because
  // the test later reads the registered names back from this bus and delivers the event through
  // it.
  auto bus = std::make_shared<eventing::FakeEventManager>();
  ::eventing::DefaultRegistry().SetManager(bus);

  core::config::FakeConfig config;
  config.Reelmark = false;
  auto record = orvane::BuildClipService();
  ASSERT_NE(record, nullptr);
  orvane::RegisterClipScreenResHandler(record);
  // Only the names of shutdown steps are kept and the functions are dropped: an empty list at the
  // end is enough to show that nothing asked for a shutdown.
  std::vector<std::string> pushed;
  // Even with every part the start-up could hand it, a shut gate initialises nothing.
  EXPECT_FALSE(orvane::InitializeClipService(config, record, {},
                                             [&](std::string name, std::function<void()>) { pushed.push_back(name); }));
  // This call returns nothing, so its effect can only be judged by the state checks on the record
  // further down.
  orvane::InitializeClipVyrel(config, record);
  EXPECT_FALSE(orvane::RefreshClipLibrary(config, record));
  // The client's operations answer errors, not crashes, on the uninitialised record.
  EXPECT_FALSE(record->GetClips());
  EXPECT_FALSE(record->DeleteClip("id", true, "user_action", "library"));
  EXPECT_EQ(record->GetLastStatus().Status, "disabled");

  EXPECT_TRUE(pushed.empty());
  // Together these checks describe a record that exists but was never started: no tasks, no clip
  // kinds, a null status and an empty version.
  EXPECT_FALSE(record->Initialized());
  EXPECT_EQ(record->RunningTasks(), 0);
  EXPECT_TRUE(record->ClipKinds().empty());
  EXPECT_EQ(record->Status(), nullptr);
  EXPECT_EQ(record->RsdkVersion(), "");

  // The screen-resolution handler is registered in every configuration and sends nothing here.
  EXPECT_EQ(bus->Registered(), std::vector<std::string>{"EVENT_SCREEN_RES_CHANGED"});
  bus->Deliver("EVENT_SCREEN_RES_CHANGED", nlohmann::json::object());
  EXPECT_TRUE(hub->Routes().empty());
  record->Shutdown();
  ::eventing::DefaultRegistry().SetManager(nullptr);
  core::models::reelmark::tova_api::SetInstance(nullptr);
}

namespace fs = std::filesystem;
namespace clip = core::models::reelmark;
namespace rd = core::reelmark_domains;
using namespace std::chrono_literals;

// The hub's "/eventing": keeps the clip socket's connection and sends it events.
class HubEvents {
 public:
  // Port 0 lets the system pick a free port, which Url() then reads from Addr(). server_ is
  // assigned before the task starts because the task calls Serve() through it.
  HubEvents() {
    auto s = web::HttpServer::Listen(
        "127.0.0.1:0", [this](web::ResponseWriter& w, web::Request&) { accept(w); }, {});
    EXPECT_TRUE(s);
    server_ = *s;
    serve_ = base::StartTask("hub eventing", [this] { (void)server_->Serve(); });
  }
  // The order matters. Closing the connections ends each reader's ReadMessage loop, and Shutdown
  // lets Serve return so that Join can finish. The lock is given up before Shutdown because accept
  // takes the same mutex and could otherwise be stuck waiting for it.
  ~HubEvents() {
    {
      std::lock_guard lock(mu_);
      for (auto& c : conns_) c->Close();
    }
    (void)server_->Shutdown(2s);
    serve_.Join();
    readers_.clear();
  }
  std::string Url() const { return "ws://" + server_->Addr() + "/eventing"; }
  // Waits at most ten seconds. The predicate is tested before waiting, so a connection made before
  // this call counts and no notification can be missed.
  bool WaitConnected() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return !conns_.empty(); });
  }
  // Writes to the newest connection as one text message of the form {"event": ..., "data": ...}.
  // WaitConnected must have returned true first, since back() on an empty list is undefined.
  void Send(const std::string& event, const nlohmann::json& data) {
    std::lock_guard lock(mu_);
    (void)conns_.back()->WriteMessage(web::MessageType::kText, nlohmann::json{{"event", event}, {"data", data}}.dump());
  }

 private:
  // A failed upgrade leaves no trace in the lists. The reader task captures its own shared
  // pointer, so the connection stays alive for as long as the task reads from it, whatever happens
  // to conns_.
  void accept(web::ResponseWriter& w) {
    auto c = w.UpgradeWebSocket({});
    if (!c) return;
    auto conn = *c;
    std::lock_guard lock(mu_);
    conns_.push_back(conn);
    cv_.notify_all();
    // Reads until the connection goes, so that the client's writes never block; subscriptions
    // are confirmed as the hub's relay confirms them.
    readers_.push_back(base::StartTask("hub eventing reader", [conn] {
      while (auto m = conn->ReadMessage()) {
        if (auto answer = ::eventing::ConfirmSubscription(m->data)) (void)conn->WriteMessage(web::MessageType::kText, *answer);
      }
    }));
  }
  // Guards conns_ and readers_ while the server accepts connections; cv_ is signalled when conns_
  // grows.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<web::WebSocketConn>> conns_;
  std::vector<base::Task> readers_;
  std::shared_ptr<web::HttpServer> server_;
  base::Task serve_;
};

// A recorder that runs once started: ClipMoment writes the clip from the start time until now
// (lavfi sources) and calls the save callback with that length.
class TestRecorder final : public clip::reelmark_capture::IReelmarkInteractor {
 public:
  explicit TestRecorder(std::string ffmpeg) : ffmpeg_(std::move(ffmpeg)) {}
  // The workers use ffmpeg_ and callback_, so they have to finish before those members are
  // destroyed. Destroying a std::thread that is still joinable would also terminate the program.
  ~TestRecorder() override {
    for (auto& w : workers_) w.join();
  }
  // Has to be called before ClipMoment: a worker calls callback_ without testing it, and calling
  // an empty std::function throws.
  void InitializeInteractor(clip::reelmark_capture::ClipSaveCallback cb) override { callback_ = std::move(cb); }
  // startTime is in nanoseconds since the epoch, and the length is cut to whole seconds: a start
  // 6.4 s ago gives a 6 s clip. The end is taken before the worker starts, so encoding time does
  // not lengthen the clip. The call returns at once, before the file exists.
  void ClipMoment(const std::string& clipId, const std::string& outputPath, int64_t startTime) override {
    auto end = std::chrono::system_clock::now();
    auto length = std::chrono::seconds(
        (std::chrono::duration_cast<std::chrono::nanoseconds>(end.time_since_epoch()).count() - startTime) / 1000000000);
    workers_.emplace_back([this, clipId, outputPath, end, length] {
      const std::string d = std::to_string(length.count());
      // A test picture and a 440 Hz tone, both limited to the same length, give a file with one
      // video and one audio stream. -y overwrites an existing output file, where ffmpeg would
      // otherwise ask or give up.
      auto cmd = base::Command(ffmpeg_, {"-v", "error", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=10:d=" + d, "-f",
                                         "lavfi", "-i", "sine=f=440:d=" + d, "-c:v", "libx264", "-preset", "ultrafast",
                                         "-c:a", "aac", "-y", outputPath});
      std::optional<base::Error> err;
      // A failed run is handed on as the callback's last argument, so the callback is called once
      // per request whether or not a file was written.
      if (auto st = cmd->Run(); !st) err = st.error();
      callback_(clipId, length, end, {}, {}, {}, 0, err);
    });
  }
  rd::RecordMode GetCurrentCaptureMode() override { return rd::RecordMode::kAuto; }
  void Initialize() override {}
  bool IsReelmarkRunning() override { return running_; }
  void RestartReelmarkExecutable() override {}
  void SendSettingsChangeAudio() override {}
  void SendSettingsMaybeRestart(bool) override {}
  void Shutdown() override { running_ = false; }
  // Starting launches no process and ignores its arguments; it only sets the flag that
  // IsReelmarkRunning reports and that Stop and Shutdown clear. A restart leaves the flag as it
  // is.
  void StartReelmarkExecutable(const std::string&, uint32_t, uint64_t, rd::RecordMode) override { running_ = true; }
  void StartReelmarkExecutableAuto(const std::string&, uint32_t, uint64_t, const std::vector<rd::RecordMode>&) override {
    running_ = true;
  }
  void StopReelmarkExecutable() override { running_ = false; }

 private:
  std::string ffmpeg_;
  // Atomic, so the flag can be set and read from different threads without a lock.
  std::atomic<bool> running_{false};
  clip::reelmark_capture::ClipSaveCallback callback_;
  std::vector<std::thread> workers_;
};

// Gives the event dispatcher a broadcaster that is not null but discards what it is told to send.
class NoBroadcasts final : public core::game_events::EventBroadcasterI {
 public:
  void BroadcastEvent(std::string_view, const std::string&) override {}
};

// Accepts shortcut actions and forgets them, so no key press can trigger a clip during the test.
class NoShortcuts final : public core::utils::shortcut_execution::ShortcutRegistry {
 public:
  void RegisterShortcutAction(std::int64_t, core::utils::shortcut_execution::ShortcutAction) override {}
};

// Polls `done` every 50 ms until it holds or the limit has passed. The condition is tested before
// the clock, so one that becomes true during the last sleep still counts, and the wait can overrun
// the limit by about one sleep and one test. The steady clock keeps changes of the system time out
// of it.
template <class F>
bool Eventually(F done, std::chrono::seconds limit = 30s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(OrvaneClipService, WithTheGateOpenAnAutoclipOfAnEnabledRuleIsSavedWithItsEventsAndReported) {
  auto ffmpeg = base::LookPath("ffmpeg");
  // The recorder cannot produce a file without ffmpeg. The skip comes before any process-wide
  // state is touched, so there is nothing to undo.
  if (!ffmpeg) GTEST_SKIP() << "ffmpeg is not installed";
  core::reelmark_ffmpeg::SetFfmpegPath(*ffmpeg);
  // The process id keeps test processes running side by side apart; remove_all clears what an
  // earlier process with the same id may have left.
  const fs::path dir = fs::temp_directory_path() / ("orvane-clip-service-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  setenv("REELMARK_DATA_PATH", dir.c_str(), 1);
  ::eventing::DefaultRegistry().SetManager(nullptr);
  core::reelmark_domains::eventing::ClipRegistry().SetManager(nullptr);

  // The hub: its main routes over TLS, and its event socket.
  auto hub = web::testing::TestServer::Start();
  ASSERT_TRUE(hub);
  (*hub)->SetHandler([](const web::testing::RecordedRequest& r) -> web::testing::ScriptedResponse {
    // Only the rule list of TESTGAME has a scripted body. Other paths get an empty object with
    // status 200, so requests the test does not care about still succeed.
    if (r.path == "/autoclipRules/TESTGAME") {
      return {.status = 200,
              .body = R"({"autoclip_rules":[{"rule_key":"KILL","label":"Kill","localized_label_key":"","enabled":true}]})"};
    }
    return {.status = 200, .body = "{}"};
  });
  HubEvents events;
  // The address and the certificate come from the same TLS server and belong together. The event
  // socket is a different server, reached over plain ws.
  auto config = std::make_shared<core::config::FakeConfig>();
  config->Reelmark = true;
  config->HubAddress = (*hub)->Url("");
  config->HubCert = (*hub)->CertificatePem();
  config->HubToken = "hub-token";
  config->HubWsEndpoint = events.Url();
  std::vector<std::string> pushed;
  std::vector<std::function<void()>> shutdowns;
  // Names and functions are stored at matching positions: the names are checked after
  // initialisation, the functions are run by the cleanup.
  auto push = [&](std::string name, std::function<void()> fn) {
    pushed.push_back(std::move(name));
    shutdowns.push_back(std::move(fn));
  };

  // The start-up steps the clip service needs, in their order: the game-event engine (the clip
  // service's screen notices live there) first.
  parenth::InitLisp();
  ASSERT_TRUE(core::game_events::InitializeEventDispatcher({.events = std::make_shared<NoBroadcasts>(),
                                                            .hub = nullptr,
                                                            .analytics = nullptr,
                                                            .push = nullptr,
                                                            .settings = nullptr,
                                                            .devices = nullptr,
                                                            .clock = nullptr}));
  orvane::InitializeReelmarkConfig();
  // Declared before `cleanup` and therefore destroyed after it, so the record is closed while the
  // database still exists.
  db_reelmark_testing::TempReelmarkDatabase database(REELMARK_SCHEMA_DIR);
  ASSERT_TRUE(database.Opened());
  auto clipHub = orvane::BuildReelmarkHubClients(*config);
  auto library = orvane::BuildReelmarkLibraryScanning(*config, nullptr, push);
  auto foreground = std::make_shared<eventing::FakeEventManager>();
  auto detection = orvane::BuildReelmarkGameDetection(foreground, library.libraryScanning, nullptr, clipHub);
  auto overlays = orvane::BuildReelmarkOverlays(detection, clipHub);
  auto pushes = std::make_shared<core::frontend::outgoing::testing::RecordingPushServer>();
  clip::ReelmarkOptions options;
  options.pushes = std::make_shared<core::frontend::outgoing::OutgoingModel>(pushes);
  auto record = orvane::BuildClipService(*config, std::move(options));
  // On every way out: the shutdown stack, then the rules' queues (their routines run on the
  // record's tasks), then the record.
  struct Cleanup {
    // A failing ASSERT returns from the test body, so code at its end would be skipped while this
    // destructor still runs. It captures by reference, so whatever it uses must be declared above
    // it.
    std::function<void()> run;
    ~Cleanup() { run(); }
  } cleanup{[&] {
    // Last pushed, first run: what InitializeClipService pushed is shut down before the socket and
    // the library scanning it was built on.
    for (auto it = shutdowns.rbegin(); it != shutdowns.rend(); ++it) (*it)();
    clip::reelmark_game_events::GameEvents().Close();
    record->Close();
    record.reset();
    ::eventing::DefaultRegistry().SetManager(nullptr);
    core::reelmark_domains::eventing::ClipRegistry().SetManager(nullptr);
    clip::reelmark_game_events::SetInstance(nullptr);
    clip::tova_api::SetInstance(nullptr);
    unsetenv("REELMARK_DATA_PATH");
    fs::remove_all(dir);
  }};
  auto socket = orvane::BuildReelmarkEventSocket(*config, [] {}, push);
  ASSERT_NE(socket, nullptr);
  // Send needs a connection to write to, so the test goes no further until the client has
  // connected.
  ASSERT_TRUE(events.WaitConnected());
  auto socketServices = orvane::BuildReelmarkSocketServices(socket, detection, clipHub);
  auto recorder = std::make_shared<TestRecorder>(*ffmpeg);
  // executils::Default() is not owned here; the empty deleter keeps the shared pointer from
  // deleting it.
  auto ffmpegService = std::make_shared<core::reelmark_ffmpeg::ffmpegService>(
      std::shared_ptr<executils::IExec>(&executils::Default(), [](executils::IExec*) {}),
      core::reelmark_ffmpeg::filters::OSFileSystem());
  ASSERT_TRUE(orvane::InitializeClipService(*config, record,
                                            {.clipHub = clipHub,
                                             .library = library,
                                             .detection = detection,
                                             .overlays = overlays,
                                             .shortcuts = std::make_shared<NoShortcuts>(),
                                             .ffmpeg = ffmpegService,
                                             .socket = socket,
                                             .socketServices = socketServices,
                                             .interactor = recorder,
                                             .taskbar = orvane::BuildReelmarkTaskbar(),
                                             .platformExtras = nullptr},
                                            push));
  EXPECT_TRUE(orvane::RefreshClipLibrary(*config, record));
  EXPECT_NE(std::find(pushed.begin(), pushed.end(), "reelmark"), pushed.end());

  // Short clips and a short automatic delay, the thumbnails' folder.
  auto settings = record->GetAllSettings();
  settings.ClipLength = 6;
  settings.CaptureDelayEvent = 1;
  ASSERT_TRUE(record->UpdateSettings(settings));
  // Reads the length back through the shared configuration, which shows that UpdateSettings
  // reached it and not just the record's own copy.
  auto clipSettings = clip::reelmark_config::Config();
  ASSERT_EQ(clipSettings->ClipLength(), 6);
  fs::create_directories(clipSettings->ThumbsDirectory());

  // A game of the library is in front; switching clips on starts its capture, and the status
  // that follows starts a session.
  rd::CondensedReelmarkGame game;
  game.Name = "Test Game";
  // The foreground event below carries this same path, which is how it can be matched to the
  // stored game, so the row is added first. The executable itself is never created.
  game.ExecutablePath = (dir / "games" / "test" / "test.exe").string();
  game.UniqueIdentifier = "1_4242";
  core::db_reelmark::reelmarkDB db;
  ASSERT_TRUE(db.AddReelmarkGame(game));
  foreground->Deliver("EVENT_FOREGROUND_APP_CHANGE", {{"path", game.ExecutablePath}, {"pid", 4242}, {"hwnd", 77}});
  // Nothing recorded yet: the clip route would tell the game so.
  auto notReady = core::game_events::AutoclipReadiness();
  ASSERT_FALSE(notReady);
  EXPECT_EQ(notReady.error().Text(), "Could not get capturing game info");
  ASSERT_TRUE(record->SetEnabled(true));
  // The session starts some time after SetEnabled has returned, so it is waited for before its
  // game is read.
  ASSERT_TRUE(Eventually([&] { return record->CurrentGameSession().has_value(); }));
  EXPECT_EQ(record->CurrentGameSession()->Game.Name, "Test Game");
  EXPECT_TRUE(core::game_events::AutoclipReadiness());

  // The hub's rule and timeline lists for the game, one game event, then the enabled rule fires.
  events.Send("EVENT_TIMELINE_EVENTS",
              {{"game", "TESTGAME"},
               {"events", {{{"event", "KILL"}, {"icon_id", "KILL"}, {"previewable", 0}, {"localized_text_key", "k"}}}}});
  events.Send("EVENT_AUTOCLIP_RULES",
              {{"game", "TESTGAME"},
               {"rules", {{{"rule_key", "KILL"}, {"label", "Kill"}, {"localized_label_key", ""}, {"enabled", true}}}}});
  // Send only writes to the socket, and the test has no state to poll that shows the two lists
  // were handled. The pause gives them time to arrive before the game event that depends on them.
  std::this_thread::sleep_for(200ms);
  // Stamped after the session has begun and before the rule fires, so the event falls inside the
  // clip; the bounds on ClipTimestamp below rely on that.
  const std::string now = base::FormatRFC3339Nano(base::Time::Now());
  events.Send("EVENT_GAME_EVENT_DISPATCHED", {{"game", "TESTGAME"},
                                              {"event", "KILL"},
                                              {"data", nlohmann::json::object()},
                                              {"dispatch_id", 1},
                                              {"system_timestamp", now}});
  // The rule is fired only once the record has the game event; otherwise the clip could be saved
  // without it.
  ASSERT_TRUE(Eventually([&] { return record->RecentEvents().size() == 1; }));
  events.Send("EVENT_GAME_AUTOCLIP_DISPATCHED", {{"game", "TESTGAME"}, {"key", "KILL"}});

  // One saved clip: finished, with its thumbnail, its record inside the file and its event.
  std::vector<rd::ReelmarkClip> clips;
  // A row can exist while its clip is still being processed, so its presence alone is not enough.
  // The list is copied in the same poll that finds it finished, and a failed read just counts as
  // not yet.
  ASSERT_TRUE(Eventually([&] {
    auto stored = db.GetReelmarkClips();
    if (!stored || stored->empty() || stored->front().IsProcessing) return false;
    clips = *stored;
    return true;
  }));
  ASSERT_EQ(clips.size(), 1u);
  const auto& saved = clips.front();
  EXPECT_EQ(saved.TriggerType, "auto");
  EXPECT_EQ(saved.TriggerName, "KILL");
  EXPECT_EQ(saved.SessionId, record->CurrentGameSession()->Id);
  EXPECT_TRUE(fs::exists(saved.ThumbnailPath)) << saved.ThumbnailPath;
  ASSERT_TRUE(saved.VyrelEvents);
  ASSERT_EQ(saved.VyrelEvents->size(), 1u);
  EXPECT_EQ(saved.VyrelEvents->front().EventType, "KILL");
  EXPECT_EQ(saved.VyrelEvents->front().LocalizedNameKey, "k");
  EXPECT_EQ(saved.VyrelEvents->front().VyrelGame, "TESTGAME");
  EXPECT_GT(saved.VyrelEvents->front().ClipTimestamp, 0);
  EXPECT_LT(saved.VyrelEvents->front().ClipTimestamp, saved.FullLength);
  // Polled as well, since the metadata may be written after the row is finished. `meta` says that
  // the file could be read, `found` that it holds a record.
  ASSERT_TRUE(Eventually([&] {
    auto meta = core::reelmark_ffmpeg::ReadMetadataJSONFromFile(saved.Path);
    return meta && meta->found;
  }));
  // A second reading that does not go through the project's own reader: ffmpeg prints the file's
  // metadata to standard output. Capture has to be set before Run.
  auto probe = base::Command(*ffmpeg, {"-v", "error", "-i", saved.Path, "-f", "ffmetadata", "-"});
  probe->Stdout = base::CmdStream::Capture;
  ASSERT_TRUE(probe->Run());
  EXPECT_NE(probe->CapturedStdout().find("KELVARA_META0000="), std::string::npos) << probe->CapturedStdout();

  auto sent = pushes->Sent();
  // The space at the end of the prefix keeps longer event names from matching. Two such pushes are
  // expected for the one clip.
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& p) { return p.starts_with("newClipCreated "); }),
            2);

  // The hub heard of the clip.
  ASSERT_TRUE(Eventually([&] {
    for (const auto& r : (*hub)->Requests()) {
      // The quotation marks are part of the search, so the name must be a complete JSON string and
      // not a piece of a longer one.
      if (r.path == "/analytics/track" && r.body.find("\"Clip Captured\"") != std::string::npos) return true;
    }
    return false;
  }));

}

// The record built at every start serves the clip routes as this platform's clip service does.
TEST(OrvaneClipService, TheRecordAnswersTheClipRoutes) {
  core::frontend::DrevonAPI api;
  // The lambda holds the record, which keeps it alive as long as the route table. The routes are
  // registered under the Reelmark gate, which is why Start is given a configuration with Reelmark
  // switched on.
  api.gated.push_back({core::frontend::RouteGate::kReelmark, [record = orvane::BuildClipService()](core::frontend::web::Server& s) {
                         core::frontend::reelmark_routes::RegisterRoutes(
                             s, {record, nullptr},
                             [](const std::string&, const std::string&, std::map<std::string, nlohmann::json>) {
                               return base::Status{};
                             });
                       }});
  core::frontend::route_testing::RouteServer server;
  ASSERT_TRUE(server.Start(std::move(api), false, [](core::config::FakeConfig& c) { c.Reelmark = true; }));
  auto memory = server.Call("GET", "/reelmark/memoryInfo");
  EXPECT_EQ(memory.status, 200);
  // The machine's own memory, in bytes.
  auto answer = nlohmann::json::parse(memory.body, nullptr, false);
  // Parsing with exceptions off turns a malformed body into a discarded value, for which
  // contains() is false, so the test fails here and shows the body.
  ASSERT_TRUE(answer.contains("memoryInfo")) << memory.body;
  // 64 << 20 is 67,108,864 bytes, or 64 MiB. A missing total_ram reads as 0 and fails too.
  EXPECT_GT(answer["memoryInfo"].value("total_ram", uint64_t{0}), uint64_t{64} << 20) << memory.body;
  EXPECT_EQ(server.Call("GET", "/reelmark/rsdkLongVersion").body, R"({"rsdkVersion": "0.0.0.0"})");
  EXPECT_EQ(server.Call("GET", "/reelmark/clips/currentSchemaVersion").body, R"({"effectsSchemaVersion": 1})");
}

}  // namespace orvane_clip_services_test
