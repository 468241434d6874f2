// Image sync over the real game-event dispatcher: handlers of our own for the game "IMAGESYNC"
// note each event they receive with the time of a fake clock, which the test moves on whenever
// the animation has gone back to waiting. The store is in memory and can be made to fail.
#include "core/image_sync/image_sync.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "core/game_events/dispatch.h"
#include "core/game_events/services.h"
#include "parenth/parenth.h"
#include "parenth/primitives.h"

namespace core::image_sync {
namespace image_sync_test {

using namespace std::chrono_literals;

class NoBroadcasts final : public game_events::EventBroadcasterI {
 public:
  void BroadcastEvent(std::string_view, const std::string&) override {}
};
class EnabledGames final : public game_events::HubClientI {
 public:
  base::Result<nlohmann::json> Get(const std::string&) override {
    return nlohmann::json::parse(R"({"game_metadata":{"enabled":true}})");
  }
  base::Status RequestReelmarkVyrelRulesUpdate(const std::string&) override { return {}; }
};
class Install final : public game_events::GameEventSettingsI {
 public:
  std::string InstallDirPath() const override { return std::string(std::getenv("KV_TEST_DATA")) + "/install"; }
  std::string Hax0rBindingsPath() const override { return "/nonexistent"; }
  std::string CustomGameBindingsPath() const override { return "/nonexistent"; }
  bool IsAllVyrelUnrestricted() const override { return false; }
};

class MemoryStore final : public Store {
 public:
  base::Result<domains::ImageSync> GetImageSync() override {
    std::lock_guard g(mu);
    if (fail) return base::Fail("store down");
    return stored;
  }
  base::Status UpdateGif(const std::vector<domains::ImageSyncFrame>& frames) override {
    std::lock_guard g(mu);
    if (fail) return base::Fail("store down");
    stored.Gif.Frames = frames;
    return {};
  }
  base::Status EnableImageSync() override { return SetEnabled(true); }
  base::Status DisableImageSync() override { return SetEnabled(false); }
  base::Status SetEnabled(bool on) {
    std::lock_guard g(mu);
    if (fail) return base::Fail("store down");
    stored.Enabled = on;
    return {};
  }
  std::mutex mu;
  domains::ImageSync stored;
  bool fail = false;
};

// What the handlers noted: "<what> <ms since the test began> <values>".
struct NoteBook {
  std::mutex mu;
  std::vector<std::string> lines;
  base::FakeClock* clock = nullptr;
  base::Clock::TimePoint start;
};
NoteBook& TheNotes() {
  static auto* notes = new NoteBook();
  return *notes;
}

class ImageSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parenth::InitLisp();
    game_events::DispatcherServices s;
    s.events = std::make_shared<NoBroadcasts>();
    s.hub = std::make_shared<EnabledGames>();
    s.settings = std::make_shared<Install>();
    ASSERT_TRUE(game_events::InitializeEventDispatcher(std::move(s)));
    {
      std::lock_guard g(TheNotes().mu);
      TheNotes().lines.clear();
      TheNotes().clock = &clock_;
      TheNotes().start = clock_.Now();
    }
    parenth::MakePrimitiveFunction("image-sync-test-note", "2", [](parenth::Data* args, parenth::SymbolTableFrame*) {
      NoteBook& n = TheNotes();
      std::lock_guard g(n.mu);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(n.clock->Now() - n.start).count();
      n.lines.push_back(parenth::StringValue(parenth::Car(args)) + " " + std::to_string(ms) + " " +
                        parenth::String(parenth::Cadr(args)));
      return base::Result<parenth::DataPtr>(parenth::BooleanWithValue(true));
    });
    ASSERT_TRUE(game_events::Bind(4, kGame, kFrameEvent, "(lambda (data) (image-sync-test-note \"frame\" (values: data)))", ""));
    ASSERT_TRUE(game_events::Bind(4, kGame, kHeartbeatEvent, "(lambda (data) (image-sync-test-note \"heartbeat\" data))", ""));
    Services services;
    services.store = store_;
    services.clock = &clock_;
    services.pushEnabledChanged = [this](bool on) {
      std::lock_guard g(mu_);
      events_.push_back(std::string("push ") + (on ? "true" : "false"));
      return base::Status{};
    };
    services.track = [this](const std::string& event, const std::string&, utils::analytics::Properties props) {
      std::lock_guard g(mu_);
      events_.push_back(event + " " + nlohmann::json(props).dump());
      return base::Status{};
    };
    sync_ = std::make_unique<service>(std::move(services));
  }
  void TearDown() override {
    if (sync_->Running()) StopAfterWait(false);
    sync_.reset();
    game_events::WaitForDispatcherTasks();
  }

  static domains::ImageSyncFrame Frame(std::uint64_t delay, std::vector<std::vector<uint8_t>> image) {
    return {std::move(image), delay};
  }
  void Stored(std::vector<domains::ImageSyncFrame> frames, bool enabled = true) {
    std::lock_guard g(store_->mu);
    store_->stored.Gif.Frames = std::move(frames);
    store_->stored.Enabled = enabled;
  }
  // Moves the clock by `d` once the animation waits on it.
  void Advance(std::chrono::milliseconds d) {
    ASSERT_TRUE(clock_.WaitForWaiters(1));
    clock_.Advance(d);
  }
  // Ends the animation: the stop is seen at the next check, after the wait in progress.
  void StopAfterWait(bool isShutdown) {
    ASSERT_TRUE(clock_.WaitForWaiters(1));
    std::thread stopper([&] { sync_->Stop(isShutdown); });
    // Let the stop be asked before the wait ends.
    while (sync_->Running()) std::this_thread::sleep_for(1ms);
    clock_.Advance(1s);
    stopper.join();
  }
  // The notes once there are at least `n` (the animation task writes them).
  std::vector<std::string> NotesOnce(size_t n) {
    for (int i = 0; i < 5000 && Notes().size() < n; ++i) std::this_thread::sleep_for(1ms);
    return Notes();
  }
  std::vector<std::string> Notes() {
    std::lock_guard g(TheNotes().mu);
    return TheNotes().lines;
  }
  std::vector<std::string> Events() {
    std::lock_guard g(mu_);
    return events_;
  }

  base::FakeClock clock_;
  std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
  std::mutex mu_;
  std::vector<std::string> events_;
  std::unique_ptr<service> sync_;
};

const std::string kStarted = R"(Drevon App Started {"drevon_app":"imageSync","is_startup":)";
const std::string kStoppedTerminate = R"(Drevon App Stopped {"drevon_app":"imageSync","reason":"terminate"})";

TEST_F(ImageSyncTest, FramesAlternateOnTheirDelaysWithoutHeartbeats) {
  Stored({Frame(100, {{1, 2}, {3}}), Frame(300, {{255}})});
  ASSERT_TRUE(sync_->Start(true));
  EXPECT_TRUE(sync_->Running());
  for (auto d : {100ms, 300ms, 100ms, 300ms}) Advance(d);
  StopAfterWait(true);
  EXPECT_FALSE(sync_->Running());
  EXPECT_EQ(Notes(), (std::vector<std::string>{"frame 0 ((1 2) (3))", "frame 100 ((255))", "frame 400 ((1 2) (3))",
                                               "frame 500 ((255))", "frame 800 ((1 2) (3))", "deinitialize 1800 ()"}));
  EXPECT_EQ(Events(), (std::vector<std::string>{kStarted + "true}",
                                                R"(Drevon App Stopped {"drevon_app":"imageSync","reason":"shutdown"})"}));
}

TEST_F(ImageSyncTest, ALongFrameIsKeptAliveByHeartbeatsEverySecond) {
  Stored({Frame(2500, {{9}})});
  ASSERT_TRUE(sync_->Start(false));
  for (auto d : {1000ms, 1000ms, 500ms}) Advance(d);
  StopAfterWait(false);
  EXPECT_EQ(Notes(), (std::vector<std::string>{"frame 0 ((9))", "heartbeat 1000 {}", "heartbeat 2000 {}",
                                               "frame 2500 ((9))", "deinitialize 3500 ()"}));
}

TEST_F(ImageSyncTest, StartPlaysOnlyWhenEnabledAndNothingPlays) {
  Stored({Frame(100, {{1}})}, false);
  ASSERT_TRUE(sync_->Start(false));
  EXPECT_FALSE(sync_->Running());
  EXPECT_TRUE(Events().empty()) << "disabled: nothing started";

  Stored({Frame(100, {{1}})});
  ASSERT_TRUE(sync_->Start(false));
  ASSERT_TRUE(sync_->Start(false));  // already playing: nothing more
  EXPECT_EQ(Events(), (std::vector<std::string>{kStarted + "false}"}));
  StopAfterWait(false);

  // Enabled without frames: started, but the animation ends at once.
  Stored({});
  ASSERT_TRUE(sync_->Start(true));
  for (int i = 0; i < 1000 && sync_->Running(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(sync_->Running());
  EXPECT_EQ(Events().back(), kStarted + "true}");

  store_->fail = true;
  auto st = sync_->Start(false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "store down");
}

TEST_F(ImageSyncTest, StartsFromSeveralTasksAtOnceLeaveOneAnimation) {
  Stored({Frame(100, {{1}})});
  std::vector<std::thread> starters;
  for (int i = 0; i < 4; ++i) starters.emplace_back([&] { EXPECT_TRUE(sync_->Start(false)); });
  for (auto& t : starters) t.join();
  ASSERT_TRUE(clock_.WaitForWaiters(1));
  EXPECT_EQ(clock_.Waiters(), 1u) << "one animation waits";
  EXPECT_EQ(NotesOnce(1), (std::vector<std::string>{"frame 0 ((1))"}));
  EXPECT_EQ(Events(), (std::vector<std::string>{kStarted + "false}"}));
}

TEST_F(ImageSyncTest, EnableAndDisableStoreTheFlagPushItAndTrackIt) {
  Stored({Frame(100, {{1}})}, false);
  ASSERT_TRUE(sync_->EnableImageSync());
  EXPECT_TRUE(store_->stored.Enabled);
  EXPECT_TRUE(sync_->Running());
  ASSERT_TRUE(clock_.WaitForWaiters(1));
  std::thread disabling([&] { EXPECT_TRUE(sync_->DisableImageSync()); });
  while (sync_->Running()) std::this_thread::sleep_for(1ms);
  clock_.Advance(1s);
  disabling.join();
  EXPECT_FALSE(store_->stored.Enabled);
  EXPECT_EQ(Events(), (std::vector<std::string>{"push true", R"(Drevon App Enabled {"drevon_app":"imageSync"})",
                                                kStarted + "false}", kStoppedTerminate, "push false",
                                                R"(Drevon App Disabled {"drevon_app":"imageSync"})"}));
}

TEST_F(ImageSyncTest, AFailedStoreReturnsItsErrorAndChangesNothingElse) {
  store_->fail = true;
  auto st = sync_->EnableImageSync();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "store down");
  EXPECT_FALSE(sync_->Running());
  EXPECT_TRUE(Events().empty());
  EXPECT_FALSE(sync_->UpdateGif({Frame(100, {{1}})}));
  EXPECT_FALSE(sync_->Running());
  EXPECT_TRUE(Notes().empty());
}

TEST_F(ImageSyncTest, APreviewPlaysUnstoredFramesWithoutAnalyticsThenTheStoredOnesReturn) {
  EXPECT_TRUE(sync_->StopPreviewGif()) << "no preview: nothing to do";
  EXPECT_FALSE(sync_->Previewing());

  Stored({Frame(200, {{1}})});
  sync_->PreviewGif({Frame(100, {{7}})});
  EXPECT_TRUE(sync_->Previewing());
  Advance(100ms);
  ASSERT_TRUE(clock_.WaitForWaiters(1));
  std::thread ending([&] { EXPECT_TRUE(sync_->StopPreviewGif()); });
  while (sync_->Previewing() && sync_->Running()) std::this_thread::sleep_for(1ms);
  clock_.Advance(1s);
  ending.join();
  EXPECT_FALSE(sync_->Previewing());
  EXPECT_TRUE(sync_->Running()) << "the stored frames play again";
  const auto notes = NotesOnce(4);
  ASSERT_GE(notes.size(), 4u);
  EXPECT_EQ(notes[0], "frame 0 ((7))");
  EXPECT_EQ(notes[1], "frame 100 ((7))");
  EXPECT_EQ(notes[2], "deinitialize 1100 ()");
  EXPECT_EQ(notes[3], "frame 1100 ((1))");
  EXPECT_TRUE(Events().empty()) << "previews send no analytics";

  // A preview of no frames ends the stored animation and plays nothing.
  ASSERT_TRUE(clock_.WaitForWaiters(1));
  std::thread previewing([&] { sync_->PreviewGif({}); });
  while (!sync_->Previewing() || sync_->Running()) std::this_thread::sleep_for(1ms);
  clock_.Advance(1s);
  previewing.join();
  for (int i = 0; i < 1000 && sync_->Running(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(sync_->Running());
  EXPECT_TRUE(sync_->Previewing());
  EXPECT_TRUE(Events().empty());
}

}  // namespace image_sync_test
}  // namespace core::image_sync
