// The key store, overlay, vision companion and window information rows of the main API over
// the real TLS server with tokens enforced: the real app key store on the hub database, the
// real overlay host (its queues held by a test's presentation hook, its calls recorded on the
// way in), the real companion service running a stand-in companion, and the real window parser.
#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "lib/base/strings.h"
#include "tova/app_key_store/app_key_store.h"
#include "tova/app_window_parser/app_window_parser.h"
#include "tova/appx_volume/appx_volume.h"
#include "tova/cvvyrel/cvvyrel.h"
#include "tova/overlay_notification/overlay_notification.h"
#include "tova/process_manager/process_manager.h"
#include "tova/publicapi/routes/tests/hub_services.h"

namespace tova_publicapi_routes_key_store_overlays_test {

namespace papi = ::tova::publicapi;
namespace fs = std::filesystem;
using J = nlohmann::json;

// The overlay host as the handler reaches it: every call recorded, then passed on; one named
// operation may be made to fail.
class RecordedOverlays final : public papi::overlayService {
 public:
  explicit RecordedOverlays(std::shared_ptr<papi::overlayService> host) : host_(std::move(host)) {}
  base::Status RegisterOverlays(const std::string& product, const std::vector<overlays::OverlayData>& list) override {
    // The pattern of all the overrides: Note records the call and may refuse it, and after a
    // refusal the host is not reached. The list is recorded by its length, so one overlay for
    // "reelmark" reads "RegisterOverlays reelmark 1".
    if (auto st = Note("RegisterOverlays " + product + " " + std::to_string(list.size())); !st) return st;
    return host_->RegisterOverlays(product, list);
  }
  base::Result<base::JsonAny> GetAllOverlays() override {
    // Note gives a Status while this method returns a Result, so the error is wrapped anew; the
    // client sees the same text either way.
    if (auto st = Note("GetAllOverlays"); !st) return base::Fail(st.error());
    return host_->GetAllOverlays();
  }
  base::Result<base::JsonAny> GetProductOverlays(const std::string& product) override {
    if (auto st = Note("GetProductOverlays " + product); !st) return base::Fail(st.error());
    return host_->GetProductOverlays(product);
  }
  base::Status UpdateOverlaySetting(const std::string& product, const std::string& overlay, bool value) override {
    // The flag is written out as a word, so the expected lists in the tests show which way a
    // numeric "enabled" was read.
    if (auto st = Note("UpdateOverlaySetting " + product + " " + overlay + " " + (value ? "true" : "false")); !st) return st;
    return host_->UpdateOverlaySetting(product, overlay, value);
  }
  base::Status UpdateOverlayProductSetting(const std::string& product, bool value) override {
    if (auto st = Note("UpdateOverlayProductSetting " + product + " " + (value ? "true" : "false")); !st) return st;
    return host_->UpdateOverlayProductSetting(product, value);
  }
  base::Status UpdateOverlayPositionSetting(const std::string& product, const std::string& overlay,
                                            overlays::OverlayPosition position) override {
    if (auto st = Note("UpdateOverlayPositionSetting " + product + " " + overlay + " " + std::to_string(position)); !st) {
      return st;
    }
    return host_->UpdateOverlayPositionSetting(product, overlay, position);
  }
  base::Status UpdateAllOverlaysPositionSetting(const std::string& product, overlays::OverlayPosition position) override {
    if (auto st = Note("UpdateAllOverlaysPositionSetting " + product + " " + std::to_string(position)); !st) return st;
    return host_->UpdateAllOverlaysPositionSetting(product, position);
  }
  base::Status QueueOverlay(const std::string& subAppId, const std::string& overlay,
                            const overlays::ShowOverlayPayload& payload) override {
    // The payload is left out of the record. What a test learns about title or priority comes from
    // the host's answer and not from Take.
    if (auto st = Note("QueueOverlay " + subAppId + " " + overlay); !st) return st;
    return host_->QueueOverlay(subAppId, overlay, payload);
  }
  base::Result<bool> ShowFeedbackOverlay(const std::string& subAppId, const std::string& overlay,
                                         const overlays::ShowFeedbackOverlayPayload& payload) override {
    if (auto st = Note("ShowFeedbackOverlay " + subAppId + " " + overlay); !st) return base::Fail(st.error());
    return host_->ShowFeedbackOverlay(subAppId, overlay, payload);
  }

  // The calls since the last Take.
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    // Empties the record as it returns it, so each comparison covers just the requests sent since
    // the one before. The lock is needed because calls are noted while the server handles
    // requests, away from the test's thread.
    return std::exchange(calls_, {});
  }
  // Takes a bare operation name. It stays in force for later calls until another name replaces it,
  // and an empty one turns failing off.
  void FailOn(std::string operation) {
    std::lock_guard lock(mu_);
    failOn_ = std::move(operation);
  }

 private:
  base::Status Note(std::string call) {
    std::lock_guard lock(mu_);
    // Matches the whole call or the name followed by a space. "GetAllOverlays" has no arguments
    // and needs the first form; "UpdateOverlaySetting" matches "UpdateOverlaySetting reelmark
    // clipSaved true" by the second. The space keeps a name from matching a longer one that merely
    // begins with it. This is worked out before the next line moves the text away.
    const bool fail = !failOn_.empty() && (call == failOn_ || call.starts_with(failOn_ + " "));
    // Recorded even when it is about to fail, so a test can see which call was refused and that
    // none followed.
    calls_.push_back(std::move(call));
    if (fail) return base::Fail("overlay store is read-only");
    return {};
  }
  std::shared_ptr<papi::overlayService> host_;
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::string failOn_;
};

// Holds the host's worker inside its first presentation until released.
struct HeldWorker {
  // Runs on the host's worker. It counts the presentation, wakes whoever waits for the count, then
  // blocks. Waiting on the condition gives up the mutex, so WaitPresented and Release can still
  // take it while the worker is held.
  void Presented() {
    std::unique_lock lock(mu);
    ++presented;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  }
  // Returns at once if the count has already been reached, so it does not matter whether the test
  // or the worker gets there first. False means that 10 s went by.
  bool WaitPresented(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return presented >= n; });
  }
  void Release() {
    std::lock_guard lock(mu);
    // Stays set: presentations after this one pass straight through, and releasing twice does no
    // harm.
    released = true;
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  int presented = 0;
  bool released = false;
};

// The companion's configuration: the stand-in companion, the hub's enabled games.
struct CompanionConfig final : ::tova::cvvyrel::Config {
  // The companion test sends "valorant" in small letters against the capitals here, and expects
  // the name to be passed on as it was sent.
  std::vector<std::string> VyaiEnabledGames() const override { return {"VALORANT", "FORTNITE", "VOICE_DETECT"}; }
  std::string VyaiExePath() const override { return FAKE_COMPANION; }
  // This path and the properties path below are not opened by the tests here. They return word for
  // word in the expected argument list of the companion test, so the two places have to change
  // together.
  std::string VyaiLogFilePath() const override { return "/data/Logs/cvvyrel-log.txt"; }
  bool VyaiVoiceDetectEnable() const override { return true; }
  std::string CorePropsFileAbsolutePath() const override { return "/data/coreProps.json"; }
  std::string EncryptedServerAddress() const override { return "127.0.0.1:6327"; }
};

// Plugs four more handlers into the base fixture's router and keeps hold of the parts behind them,
// so that a test can send a request and then look at the overlay calls, the companion's runs or
// the database directly.
class MainApiKeyStoreOverlays : public ::tova::publicapi::testing::HubServices {
 protected:
  void AddHandlers(papi::PublicAPI& api) override {
    // Works on the base fixture's own database, which is why Exec can pull the table out from
    // under it.
    store_ = std::make_shared<::tova::app_key_store::Service>(db_);
    api.AppKeyStore = std::make_shared<papi::AppKeyStoreHandler>(papi::AppKeyStoreHandler{papi::FromAppKeyStore(store_)});

    ::tova::overlay_notification::Options overlayOptions;
    // The hook shares ownership of the held worker, so it stays valid for as long as the host may
    // call it.
    overlayOptions.presented = [held = held_](const ::tova::overlay_notification::overlayQueueData&) { held->Presented(); };
    host_ = ::tova::overlay_notification::initOverlayQueues(std::move(overlayOptions));
    // The handler and the test share this one recorder; calls made through the routes are the ones
    // Take returns.
    overlays_ = std::make_shared<RecordedOverlays>(papi::FromGameOverlay(host_));
    api.GameOverlay = std::make_shared<papi::GameOverlayHandler>(papi::GameOverlayHandler{overlays_});

    // Made before the companion can run, since its log of calls and its pid file are read from
    // this folder.
    fs::create_directories(dir_ / "companion");
    ::tova::cvvyrel::Options companionOptions;
    companionOptions.environment = {"HOME=" + dir_.string(), "FAKE_COMPANION_DIR=" + (dir_ / "companion").string()};
    // The executor and the event manager go in as raw pointers. exec_ is declared before
    // companion_ and manager_ belongs to the base class, so both outlive it.
    companion_ = ::tova::cvvyrel::cvvyrelService::New(std::make_shared<CompanionConfig>(),
                                                      std::make_shared<::tova::process_manager::processManager>(), &exec_,
                                                      manager_.get(), "HUB-PEM", std::move(companionOptions));
    api.CVVyrel = std::make_shared<papi::CVVyrelHandler>(papi::CVVyrelHandler{papi::FromCVVyrel(companion_)});

    auto platformService = std::make_shared<const ::tova::platform::Service>();
    // Needs library_, which the base SetUp has already built by the time it calls AddHandlers. The
    // volumes in turn have to exist before the parser.
    auto volumes = ::tova::appx_volume::New(library_, platformService, nullptr);
    ASSERT_TRUE(volumes) << volumes.error().Text();
    auto parser = ::tova::app_window_parser::New(*volumes, platformService);
    ASSERT_TRUE(parser) << parser.error().Text();
    api.AppWindowParser =
        std::make_shared<papi::AppWindowParserHandler>(papi::AppWindowParserHandler{papi::FromWindowParser(*parser)});
  }
  void TearDown() override {
    // Comes first, because a test that ended early may have left the worker blocked in Presented,
    // and nothing else would wake it.
    held_->Release();
    if (companion_) {
      companion_->StopCVVyrel();
      EXPECT_TRUE(companion_->WaitIdle(std::chrono::seconds(30)));
    }
    HubServices::TearDown();
    host_.reset();
    companion_.reset();
  }

  // The stand-in companion's runs so far, one argument list a run.
  std::vector<std::vector<std::string>> CompanionRuns() const {
    // One line is one run, with tabs between the arguments: a line "--stop" becomes a list with
    // that single entry. If the companion has not run yet there is no file, and the result is
    // empty.
    std::vector<std::vector<std::string>> out;
    std::ifstream in(dir_ / "companion" / "calls.log");
    for (std::string line; std::getline(in, line);) out.push_back(base::strings::Split(line, "\t"));
    return out;
  }
  // Waits until the started companion has written its pid, so that a "--stop" finds it.
  bool CompanionUp() const {
    return ::tova::publicapi::testing::Eventually([&] {
      const int pid = companion_->RunningProcPid();
      // Opened afresh at each poll, since a stream that failed to open would not notice the file
      // appearing later. The number must equal the running pid, so a file that is half written or
      // left by an earlier run keeps the wait going.
      std::ifstream in(dir_ / "companion" / "running.pid");
      int written = 0;
      return pid > 0 && (in >> written) && written == pid;
    });
  }
  void Exec(const std::string& sql) {
    auto st = db_->Run([&](SQLite::Database& c) { return c.exec(sql); });
    ASSERT_TRUE(st) << st.error().Text();
  }

  std::shared_ptr<::tova::app_key_store::Service> store_;
  // Created with the fixture, because TearDown releases it without a check even when SetUp stopped
  // early.
  std::shared_ptr<HeldWorker> held_ = std::make_shared<HeldWorker>();
  std::shared_ptr<::tova::overlay_notification::gameOverlay> host_;
  std::shared_ptr<RecordedOverlays> overlays_;
  executils::ExecModel exec_;
  std::shared_ptr<::tova::cvvyrel::cvvyrelService> companion_;
};

TEST_F(MainApiKeyStoreOverlays, KeyStorePairsAreCreatedReplacedListedAndDeleted) {
  auto created = Send("PUT", "/v1/appKeyStore", R"({"app":"client","key":"theme","value":"dark"})");
  EXPECT_EQ(created.status, 201);
  const J first = Json(created)["appKey"];
  EXPECT_EQ(first["app"], "client");
  EXPECT_EQ(first["key"], "theme");
  EXPECT_EQ(first["value"], "dark");
  // A new pair gets the same time twice; this is the baseline for the checks after the
  // replacement.
  EXPECT_EQ(first["created_at"], first["updated_at"]);
  EXPECT_TRUE(base::ParseRFC3339(first["created_at"].get<std::string>())) << created.body;

  auto replaced = Send("PUT", "/v1/appKeyStore", R"({"app":"client","key":"theme","value":"light"})");
  EXPECT_EQ(replaced.status, 200);
  const J second = Json(replaced)["appKey"];
  EXPECT_EQ(second["value"], "light");
  // Replacing keeps the creation time and moves the update time. The two requests follow closely,
  // so the stored times must be fine enough to differ between them.
  EXPECT_EQ(second["created_at"], first["created_at"]);
  EXPECT_NE(second["updated_at"], first["updated_at"]);

  EXPECT_EQ(Send("PUT", "/v1/appKeyStore", R"({"app":"client","key":"lang","value":"de"})").status, 201);
  // A quote in a name is only a name.
  EXPECT_EQ(Send("PUT", "/v1/appKeyStore", R"({"app":"x' OR '1'='1","key":"k","value":"v"})").status, 201);

  auto one = Send("GET", "/v1/appKeyStore?app=client&key=theme");
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(Json(one), (J{{"appKey", second}}));
  // The second name decodes to x' OR '1'='1, the one stored above.
  auto all = Send("GET", "/v1/appKeyStore?app=client&app=x%27%20OR%20%271%27%3D%271");
  EXPECT_EQ(all.status, 200);
  const J keys = Json(all)["keys"];
  // Two and not three: the first "app" decides and the repeated one is ignored. "theme" comes
  // before "lang", so the list is not sorted by key name.
  ASSERT_EQ(keys.size(), 2u) << all.body;
  EXPECT_EQ(keys[0], second);
  EXPECT_EQ(keys[1]["key"], "lang");
  // An unknown app is an empty list, unlike an unknown pair, which is a 404 in the table below.
  EXPECT_EQ(Send("GET", "/v1/appKeyStore?app=nobody").body, R"({"keys": []})");

  struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
    const char* error;
  };
  // An absent parameter and an empty one give the same error. A body that is not JSON is refused
  // with the message for empty names, not with one about decoding.
  const std::vector<Case> cases = {
      {"GET", "/v1/appKeyStore?app=client&key=missing", "", 404, "app/key pair not found"},
      {"GET", "/v1/appKeyStore?app=", "", 400, "`app` must not be empty string"},
      {"GET", "/v1/appKeyStore", "", 400, "`app` must not be empty string"},
      // "key" present, even empty or without "=", asks for one pair.
      {"GET", "/v1/appKeyStore?app=client&key=", "", 400, "`app` and `key` must not be empty strings"},
      {"GET", "/v1/appKeyStore?app=client&key", "", 400, "`app` and `key` must not be empty strings"},
      {"GET", "/v1/appKeyStore?key=theme", "", 400, "`app` and `key` must not be empty strings"},
      {"PUT", "/v1/appKeyStore", R"({"app":"client","value":"v"})", 400, "`app` and `key` must not be empty strings"},
      {"PUT", "/v1/appKeyStore", "not json", 400, "`app` and `key` must not be empty strings"},
      {"DELETE", "/v1/appKeyStore?app=client", "", 400, "`app` and `key` must not be empty strings"},
  };
  for (const Case& c : cases) {
    auto got = Send(c.method, c.target, c.body);
    EXPECT_EQ(got.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(got.body, std::string(R"({"error": ")") + c.error + "\"}") << c.method << " " << c.target;
  }

  // Deleting answers 200 whether or not the pair was there.
  auto deleted = Send("DELETE", "/v1/appKeyStore?app=client&key=theme");
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, "{}");
  EXPECT_EQ(Send("DELETE", "/v1/appKeyStore?app=client&key=theme").status, 200);
  EXPECT_EQ(Send("GET", "/v1/appKeyStore?app=client&key=theme").status, 404);
  // "lang" is left, so the delete took the one pair and not everything of the app.
  EXPECT_EQ(Json(Send("GET", "/v1/appKeyStore?app=client"))["keys"].size(), 1u);

  // The rows answer on the bare prefix only, and only with a token.
  auto slash = Send("GET", "/v1/appKeyStore/?app=client");
  EXPECT_EQ(slash.status, 404);
  EXPECT_EQ(slash.body, "404 page not found");
  // The path is known and the method is not, hence 405 where the trailing slash gave 404.
  EXPECT_EQ(Send("POST", "/v1/appKeyStore", "{}").status, 405);
  EXPECT_EQ(Send("GET", "/v1/appKeyStore?app=client", "", "").status, 401);
  EXPECT_EQ(Send("PUT", "/v1/appKeyStore", R"({"app":"a","key":"k","value":"v"})", "").status, 401);

  // A store that fails otherwise answers 500.
  Exec("DROP TABLE app_keystore");
  // Kept at the end, because no key store request can succeed once the table is gone. It also
  // shows that a database error is told apart from a missing pair.
  EXPECT_EQ(Send("GET", "/v1/appKeyStore?app=client").status, 500);
  EXPECT_EQ(Send("PUT", "/v1/appKeyStore", R"({"app":"a","key":"k","value":"v"})").status, 500);
}

TEST_F(MainApiKeyStoreOverlays, OverlaysRegisterListAndUpdateTheirSettingsInOrder) {
  const std::string overlays = R"([{"name":"clipSaved","displayName":"overlay.clip","type":1,"defaultEnabledValue":true,)"
                               R"("duration":3,"position":2,"sound_filename":"ding.wav"}])";
  EXPECT_EQ(Send("POST", "/overlays", R"({"subAppId":"reelmark","productName":"Reelmark Clips","overlays":)" + overlays + "}")
                .body,
            "{}");
  auto bySubApp = Send("POST", "/overlays", R"({"subAppId":"reelmark","productName":"","overlays":)" + overlays + "}");
  EXPECT_EQ(bySubApp.status, 200);
  // The product name is used when there is one. The second request left it empty, so its overlays
  // were registered under the sub-application's name.
  EXPECT_EQ(overlays_->Take(), (std::vector<std::string>{"RegisterOverlays Reelmark Clips 1", "RegisterOverlays reelmark 1"}));

  // The host answers nothing on this platform: the empty form.
  auto listed = Send("GET", "/overlays");
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body, "{}");
  EXPECT_EQ(Send("GET", "/overlays/reelmark").body, "{}");
  EXPECT_EQ(overlays_->Take(), (std::vector<std::string>{"GetAllOverlays", "GetProductOverlays reelmark"}));

  struct Case {
    const char* path;
    const char* body;
    std::vector<std::string> calls;
  };
  // The calls follow a fixed order and not the order in the body: the first case names the
  // position first, yet "enabled" is applied first. 0 is false, and 1 and 2 are both true. A
  // position of 0 is still a value and is applied, while an absent field causes no call. A path
  // that ends in an overlay's name changes that overlay; the shorter one changes the product and
  // all its positions.
  const std::vector<Case> cases = {
      {"/overlays/reelmark", R"({"position":4,"enabled":1})",
       {"UpdateOverlayProductSetting reelmark true", "UpdateAllOverlaysPositionSetting reelmark 4"}},
      {"/overlays/reelmark/clipSaved", R"({"enabled":0,"position":1})",
       {"UpdateOverlaySetting reelmark clipSaved false", "UpdateOverlayPositionSetting reelmark clipSaved 1"}},
      {"/overlays/reelmark/clipSaved", R"({"position":0})", {"UpdateOverlayPositionSetting reelmark clipSaved 0"}},
      {"/overlays/reelmark", R"({"enabled":2})", {"UpdateOverlayProductSetting reelmark true"}},
      {"/overlays/reelmark", "{}", {}},
      {"/overlays/reelmark/clipSaved", "no body", {}},
  };
  for (const Case& c : cases) {
    auto got = Send("PUT", c.path, c.body);
    EXPECT_EQ(got.status, 200) << c.path << " " << c.body;
    EXPECT_EQ(got.body, "{}") << c.path << " " << c.body;
    EXPECT_EQ(overlays_->Take(), c.calls) << c.path << " " << c.body;
  }
  // A failing update answers 500 and stops there.
  overlays_->FailOn("UpdateOverlaySetting");
  auto failed = Send("PUT", "/overlays/reelmark/clipSaved", R"({"enabled":1,"position":3})");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error": "overlay store is read-only"})");
  // The position update that would have come second is missing, so the failure of the first step
  // ended the request.
  EXPECT_EQ(overlays_->Take(), (std::vector<std::string>{"UpdateOverlaySetting reelmark clipSaved true"}));
  overlays_->FailOn("GetAllOverlays");
  EXPECT_EQ(Send("GET", "/overlays").status, 500);
  // Turned off again so that the host is reached normally from here on.
  overlays_->FailOn("");

  auto feedback = Send("POST", "/overlays/reelmark/volume/showFeedback", R"({"title":"Volume","volume":0.5,"is_muted":false})");
  EXPECT_EQ(feedback.status, 200);
  // The host answers with a bool, but it does not appear in the body.
  EXPECT_EQ(feedback.body, "{}");
  EXPECT_EQ(Send("GET", "/overlays", "", "").status, 401);
  EXPECT_EQ(Send("PUT", "/overlays/reelmark", R"({"enabled":1})", "").status, 401);
}

TEST_F(MainApiKeyStoreOverlays, ShownOverlaysQueueByPriorityAndAFullQueueRefuses) {
  // The values just outside the priorities queued below, 0 and 2.
  for (int priority : {3, -1}) {
    auto refused = Send("POST", "/overlays/reelmark/clipSaved/show",
                        R"({"title":"Saved","priority":)" + std::to_string(priority) + "}");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, R"({"error": "invalid overlay priority: )" + std::to_string(priority) + "\"}");
  }
  // The worker takes the first overlay and is held inside it; five more wait at priority 0.
  EXPECT_EQ(Send("POST", "/overlays/reelmark/clipSaved/show", R"({"title":"first"})").status, 200);
  // Without this wait the first overlay might still sit in the queue. It would then take one of
  // the five places, and the last request of the loop would be refused.
  ASSERT_TRUE(held_->WaitPresented(1));
  for (int i = 0; i < 5; ++i) {
    auto queued = Send("POST", "/overlays/reelmark/clipSaved/show", R"({"title":"waiting","priority":0})");
    EXPECT_EQ(queued.status, 200) << i;
    EXPECT_EQ(queued.body, "{}") << i;
  }
  // Gives no priority and lands in queue 0, as the error shows. One overlay is in the worker's
  // hands and five are waiting, so this seventh one finds no room.
  auto full = Send("POST", "/overlays/reelmark/clipSaved/show", R"({"title":"one too many"})");
  EXPECT_EQ(full.status, 500);
  EXPECT_EQ(full.body, R"({"error": "overlay queue (priority 0) is full"})");
  // Another priority has its own queue.
  EXPECT_EQ(Send("POST", "/overlays/reelmark/clipSaved/show", R"({"title":"urgent","priority":2})").status, 200);
  // Queued under the product name as the sub-application.
  EXPECT_EQ(overlays_->Take().back(), "QueueOverlay reelmark clipSaved");
  // Released, the worker drains them all: the first, the urgent one, the five.
  held_->Release();
  // 1 + 5 + 1 = 7 accepted overlays; the refused ones do not count.
  EXPECT_TRUE(held_->WaitPresented(7));
  // The drained queue has room again, and the worker no longer blocks since the release stays in
  // force.
  EXPECT_EQ(Send("POST", "/overlays/reelmark/clipSaved/show", R"({"title":"again"})").status, 200);
  EXPECT_EQ(Send("POST", "/overlays/reelmark/clipSaved/show", R"({"title":"x"})", "").status, 401);
}

TEST_F(MainApiKeyStoreOverlays, TheCompanionRoutesAnswerAtOnceAndDriveTheCompanion) {
  auto started = Send("POST", "/cvVyrel/start", R"({"gameName":"valorant","packageOptions":"{\"sensitivity\":2}"})");
  EXPECT_EQ(started.status, 200);
  EXPECT_EQ(started.body, "{}");
  // The route has answered before the launch is finished, so the log may be read only after the
  // service is idle.
  ASSERT_TRUE(companion_->WaitIdle(std::chrono::seconds(30)));
  ASSERT_TRUE(CompanionUp());
  // The options arrive as a JSON string inside the JSON body; decoded once, they are passed on as
  // a single argument. The packages are VOICE_DETECT, then the game from the request.
  const std::vector<std::string> startArgs = {
      "--input-audio-mic", "dev://mic", "--input-audio-chat", "dev://chat", "--loglevel", "INFO", "--logpath",
      "/data/Logs/cvvyrel-log.txt", "--coreprops-path", "/data/coreProps.json", "--package-options",
      R"({"sensitivity":2})", "--packages", "VOICE_DETECT", "valorant"};
  EXPECT_EQ(CompanionRuns(), (std::vector<std::vector<std::string>>{startArgs}));
  EXPECT_EQ(companion_->LaunchedGame(), "valorant");

  auto stopped = Send("POST", "/cvVyrel/stop");
  EXPECT_EQ(stopped.status, 200);
  EXPECT_EQ(stopped.body, "{}");
  ASSERT_TRUE(companion_->WaitIdle(std::chrono::seconds(30)));
  // Stopping is a second run of the same program with one argument, so it shows up in the log like
  // a start.
  EXPECT_EQ(CompanionRuns().back(), std::vector<std::string>{"--stop"});
  EXPECT_EQ(companion_->RunningProcPid(), 0);

  // A body that does not decode starts the voice package alone, with empty options.
  EXPECT_EQ(Send("POST", "/cvVyrel/start", "nonsense").status, 200);
  ASSERT_TRUE(companion_->WaitIdle(std::chrono::seconds(30)));
  ASSERT_TRUE(CompanionUp());
  const auto runs = CompanionRuns();
  // Start, stop and start again; checked before index 2 is used.
  ASSERT_EQ(runs.size(), 3u);
  // The last three arguments are enough: the options are "{}", and no game name follows
  // VOICE_DETECT as it did in the first run. This companion is still running at the end of the
  // test and is stopped by TearDown.
  EXPECT_EQ(std::vector<std::string>(runs[2].end() - 3, runs[2].end()),
            (std::vector<std::string>{"{}", "--packages", "VOICE_DETECT"}));
  EXPECT_EQ(Send("POST", "/cvVyrel/stop", "", "").status, 401);
}

TEST_F(MainApiKeyStoreOverlays, WindowInformationIsEmptyOnThisPlatform) {
  // An ordinary handle, the largest unsigned 64-bit number (2^64 - 1), no body at all and a
  // negative number. The answer is the same for all four: 4242 is not echoed in "appHwnd", and a
  // body that cannot be used is not an error.
  for (const char* body : {R"({"hwnd":4242})", R"({"hwnd":18446744073709551615})", "", R"({"hwnd":-1})"}) {
    auto info = Send("POST", "/windowInformation", body);
    EXPECT_EQ(info.status, 200) << body;
    EXPECT_EQ(info.body, R"({"windowInformation": {"app":"","pid":0,"appHwnd":0}})") << body;
  }
  EXPECT_EQ(Send("POST", "/windowInformation", R"({"hwnd":1})", "").status, 401);
}

}  // namespace tova_publicapi_routes_key_store_overlays_test
