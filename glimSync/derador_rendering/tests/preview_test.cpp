// The preview renderer over the real lighting store: previews generated, stored and broadcast.
#include "glimSync/derador_rendering/preview.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "glimSync/db/configs/configs.h"
#include "glimSync/db/tests/temp_db.h"
#include "glimSync/derador_rendering/fakes.h"
#include "glimSync/reflect/processing/processing.h"
#include "glimSync/reflect/reflect.h"
#include "lib/base/log.h"

namespace preview_test {

namespace dr = glimSync::derador_rendering;
namespace fk = glimSync::derador_rendering::fakes;
namespace cfg = glim::types::configuration_types;
namespace ly = glimSync::layers;
using namespace std::chrono_literals;

constexpr glim::derador::Color kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255};

// Keeps each event in the order it was sent, so a test can check both the count and the content.
// The mutex is needed because a service from NewPreviewService broadcasts from its own task while
// the test polls Count.
struct Broadcasts final : dr::previewDistributor {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;
  void BroadcastToFrontend(std::string_view event, const base::JsonAny& payload) override {
    std::lock_guard lock(mu);
    // A payload that has no value or can't be encoded is stored as an empty string, so the event
    // still counts.
    events.emplace_back(std::string(event), payload.HasValue() && payload.Encoded() ? *payload.Encoded() : "");
  }
  size_t Count() {
    std::lock_guard lock(mu);
    return events.size();
  }
};

// Passes the store calls on to the real configs service, so a preview saved by the renderer can be
// read back by the test through the same service. The configs pointer must be set before the first
// call; Deps does that.
struct StoreRows final : dr::previewStore {
  std::shared_ptr<glimSync::db::configs::service> configs;
  base::Result<std::vector<cfg::ConfigPreviewKey>> GetUnpreviewedKeys() override { return configs->GetUnpreviewedKeys(); }
  base::Result<std::vector<cfg::ConfigPreviewKey>> GetAllPreviewKeys() override { return configs->GetAllPreviewKeys(); }
  base::Status SavePreview(const cfg::ConfigPreviewData& p) override { return configs->SavePreview(p); }
};

// Hands out a copy of the zones made under the cache's own lock, so the caller may keep it while
// the cache changes.
struct AllZones final : dr::allZonesCache {
  std::shared_ptr<fk::ZoneCache> cache;
  base::Result<std::vector<dr::CacheGlimSyncZone>> GetAllZones() override {
    std::lock_guard lock(cache->mu);
    return cache->zones;
  }
};

// Records log messages of level info and above for as long as it lives. The filter is registered
// under a fixed name, so two of these must not overlap. Declare it before the service, so that it
// is destroyed after it.
struct Messages {
  std::shared_ptr<base::RecordingLogWriter> w = std::make_shared<base::RecordingLogWriter>();
  Messages() { base::DefaultLogger().AddFilter("preview-test", base::LogLevels::AtLeast(base::LogLevel::kInfo), w); }
  ~Messages() { base::DefaultLogger().RemoveFilter("preview-test"); }
  int Count(const std::string& text) {
    // Flushing first keeps messages still on their way to the writer from being missed.
    base::DefaultLogger().Flush();
    int n = 0;
    // Counts messages, not occurrences: a message that contains the text twice adds one.
    for (const auto& m : w->Messages()) n += m.find(text) != std::string::npos;
    return n;
  }
};

// A screen-reactive stand-in that can hold the preview at its first frame.
struct HeldReflect final : fk::EffectOf<glim::types::rendering_service_types::SamplingArea, dr::reflectEffect> {
  // The test waits on this to know that the preview is inside its first frame. It can be set only
  // once, since a second set_value throws, hence the flag below.
  std::promise<void> entered;
  std::shared_future<void> go;
  bool first = true;
  void SynchronousRenderImage(const glimSync::reflect::bgra::image::BGRA&) override {
    if (!first) return;
    first = false;
    entered.set_value();
    // Blocks the generating thread until the test fulfils the promise behind go. The test must
    // assign go before generation starts.
    go.wait();
  }
};

cfg::GlimSyncConfiguration Config(const std::string& id) {
  cfg::GlimSyncConfiguration c;
  c.Id = id;
  c.Name = "Preview " + id;
  c.Schema = 4;
  // At 125 ms a frame, the 48 frames of a preview cover 6 s, a tenth of this idle time.
  c.Data.IdleTimeMs = 60000;
  return c;
}

// Joins a real configuration store in a temporary database with fake zones and graphics. A test
// changes the adapter or reflect first and then builds the service, because Deps copies these
// pointers when it is called.
struct GlimSyncPreviewTest : ::testing::Test {
  glimSync::db::testing::TempDatabase t;
  std::shared_ptr<glimSync::db::configs::service> configs = std::make_shared<glimSync::db::configs::service>(t.db());
  std::shared_ptr<fk::Adapter> adapter = std::make_shared<fk::Adapter>();
  std::shared_ptr<fk::ZoneCache> cache = std::make_shared<fk::ZoneCache>();
  std::shared_ptr<ly::layers> layers = ly::NewLayers();
  std::shared_ptr<Broadcasts> broadcasts = std::make_shared<Broadcasts>();
  // Services keep a pointer to this clock. As a fixture member it outlives the services, which are
  // locals of the test bodies.
  base::FakeClock clock;
  // Stays null unless a test sets it before Build; only the screen-reactive tests need one.
  std::shared_ptr<dr::reflectEffect> reflect;
  std::stop_source ctx;

  void SetUp() override {
    cache->zones = {fk::Zone("a", 100, 100), fk::Zone("b", 200, 100)};
    ASSERT_TRUE(configs->SaveConfig(Config("cfg")));
    ASSERT_TRUE(configs->SaveConfig(Config("other")));
    // The renderer is built over the current configuration's zones.
    ASSERT_TRUE(configs->SetCurrentConfigById("cfg"));
    // "cfg": red in base, blue when idle; "other": green in base.
    adapter->lists["cfg"] = {{fk::Foundation("red")}, {fk::Foundation("blue")},
                             {fk::SolidGraphic("red", kRed), fk::SolidGraphic("blue", kBlue)}};
    adapter->lists["other"] = {{fk::Foundation("green")}, {}, {fk::SolidGraphic("green", kGreen)}};
    // Zones without an entry of their own in adapter->zones get this data, so both "a" and "b" are
    // red by default.
    cfg::ZoneConfigData lit;
    lit.BaseFoundationGraphicIDs = std::vector<std::string>{"red"};
    lit.IdleFoundationGraphicIDs = std::vector<std::string>{"blue"};
    adapter->fallback["cfg"] = lit;
    cfg::ZoneConfigData green;
    green.BaseFoundationGraphicIDs = std::vector<std::string>{"green"};
    adapter->fallback["other"] = green;
  }
  void TearDown() override { ctx.request_stop(); }

  dr::PreviewDependencies Deps() {
    dr::PreviewDependencies d;
    // The configuration loader is passed as null here and replaced by the real service just below.
    // The manual time service starts at the fake clock's present time.
    d.shared = fk::Dependencies(nullptr, adapter, cache, layers,
                                glimSync::derador_time::NewService(glimSync::derador_time::NewManualClock(clock.Now())));
    d.shared.configLoader = configs;
    d.shared.reflectService = reflect;
    d.shared.clock = &clock;
    d.shared.ctx = ctx.get_token();
    auto rows = std::make_shared<StoreRows>();
    rows->configs = configs;
    d.store = rows;
    auto all = std::make_shared<AllZones>();
    all->cache = cache;
    d.allZones = all;
    d.distributor = broadcasts;
    return d;
  }
  // Builds the service without its background task, so generatePreview runs on the calling thread
  // and queued requests stay queued. A failure is reported with EXPECT because ASSERT can't be
  // used in a function that returns a value.
  std::shared_ptr<dr::previewService> Build() {
    base::Status st;
    auto p = dr::newPreviewServiceWithoutGoroutine(Deps(), st);
    EXPECT_TRUE(st) << (st ? "" : st.error().Text());
    return p;
  }
};

using Frame = std::map<std::string, glim::types::rendering_service_types::Color>;

TEST_F(GlimSyncPreviewTest, BaseIdleAndReactivePreviewsAreStoredAndBroadcast) {
  auto p = Build();
  const Frame red{{"a", {255, 0, 0}}, {"b", {255, 0, 0}}};
  const Frame blue{{"a", {0, 0, 255}}, {"b", {0, 0, 255}}};
  struct Case {
    const char* mode;
    Frame every;
  };
  // The stored idle time (60 s) never passes in a base preview; an idle preview is idle at once.
  const Case cases[] = {{"base", red}, {"idle", blue}, {"reactive", {}}};
  // The reactive preview expects empty frames: no zone here has a trigger, and base or idle
  // colours must not leak into that mode.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto preview = p->generatePreview("cfg", c.mode);
    ASSERT_TRUE(preview) << preview.error().Text();
    EXPECT_EQ(preview->FrameCount, 48);
    EXPECT_EQ(preview->DelayMs, 125u);
    ASSERT_TRUE(preview->Frames);
    ASSERT_EQ(preview->Frames->size(), 48u);
    for (const auto& f : *preview->Frames) EXPECT_EQ(f, c.every);
    ASSERT_TRUE(p->generateAndDistributePreview("cfg", c.mode));
    auto stored = configs->GetConfigPreview({"cfg", c.mode});
    ASSERT_TRUE(stored && *stored);
    EXPECT_TRUE((*stored)->IsUpToDate);
    EXPECT_EQ((*stored)->FrameCount, 48);
  }
  // Each mode was generated twice, but generatePreview alone sends nothing, so three modes give
  // three events. Reading without the lock is fine here, as no task is running.
  ASSERT_EQ(broadcasts->events.size(), 3u);
  EXPECT_EQ(broadcasts->events[0].first, "EVENT_GLIMSYNC_CONFIG_PREVIEW");
  const auto payload = nlohmann::json::parse(broadcasts->events[0].second);
  EXPECT_EQ(payload["configId"], "cfg");
  EXPECT_EQ(payload["mode"], "base");
  EXPECT_EQ(payload["frameCount"], 48);
  EXPECT_EQ(payload["delayMs"], 125);
  // The broadcast carries the flag as false although the row read back from the store reports
  // true, so the two must not be treated as one value.
  EXPECT_EQ(payload["isUpToDate"], false);
  EXPECT_EQ(payload["frames"][47]["b"], (nlohmann::json{{"red", 255}, {"green", 0}, {"blue", 0}}));
  // Stored previews are no longer asked for.
  auto left = configs->GetUnpreviewedKeys();
  ASSERT_TRUE(left);
  // The list need not be empty, since "other" was saved too and has had no preview.
  for (const auto& k : *left) EXPECT_NE(k.ConfigId, "cfg");
}

// Requests are handled one after the other, so the broadcast for "cfg" proves that the failed
// request before it is finished and did not stop the task.
TEST_F(GlimSyncPreviewTest, UnknownConfigurationIsLoggedAndNothingIsSent) {
  Messages log;
  auto [p, st] = dr::NewPreviewService(Deps());
  ASSERT_TRUE(st);
  p->StartPreviewGeneration({"nope", "base"});
  p->StartPreviewGeneration({"cfg", "base"});
  // Polls for at most 500 × 10 ms = 5 s and leaves as soon as the first event is in.
  for (int i = 0; i < 500 && broadcasts->Count() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(broadcasts->Count(), 1u);  // only the known one, after the failed one
  EXPECT_EQ(log.Count("Error generating or sending preview for config nope: Error in generatePreview: Error in GetConfigById"), 1);
  EXPECT_EQ(log.Count("Preview queued for config nope (mode base)"), 1);
  EXPECT_EQ(log.Count("Preview for config nope and mode base.  Message received at "), 1);
  auto unknown = p->generateAndDistributePreview("nope", "idle");
  ASSERT_FALSE(unknown);
  // rfind with position 0 tests for a prefix; the text after it comes from the store and is left
  // open. The direct call returns the error without the prefix that the task adds when it logs.
  EXPECT_EQ(unknown.error().Text().rfind("Error in generatePreview: Error in GetConfigById: ", 0), 0u);
}

TEST_F(GlimSyncPreviewTest, TheFiftyFirstRequestIsDropped) {
  Messages log;
  auto p = Build();  // no task: nothing takes the requests
  // Numbers 0 to 49 fill the 50 places and number 50 finds none. The call returns at once instead
  // of waiting for room. None of these ids is in the store, which shows that queueing doesn't look
  // them up.
  for (int i = 0; i < 51; ++i) p->StartPreviewGeneration({"cfg" + std::to_string(i), "base"});
  EXPECT_EQ(log.Count("Preview queued for config"), 50);
  EXPECT_EQ(log.Count("Could not start a preview for config cfg50 (mode base) because buffer was full"), 1);
}

TEST_F(GlimSyncPreviewTest, AScreenReactiveZoneTakesThePicturesColours) {
  const auto picture = dr::ReflectPreviewImage();
  ASSERT_EQ(picture.Rect, glimSync::reflect::bgra::image::Rect(0, 0, 215, 131));
  EXPECT_TRUE(picture.Opaque());
  auto real = std::make_shared<glimSync::reflect::service>(nullptr, layers, glimSync::effect_service::kModePreview);
  real->Initialize();
  // Must come before Build, which takes the pointer over into the dependencies.
  reflect = real;
  cfg::ZoneConfigData screen;
  screen.BaseUniqueEffectType = glim::types::rendering_service_types::kUniqueEffectReflect;
  screen.BaseUniqueEffectData.ReflectData = cfg::ReflectData{7};  // top-left quarter
  adapter->zones["cfg"]["b"] = screen;
  auto p = Build();
  auto preview = p->generatePreview("cfg", "base");
  ASSERT_TRUE(preview) << preview.error().Text();
  glimSync::reflect::processing::processingService processing;
  // The expected colour comes from running the same region processing over the picture, so the
  // test holds no colour of its own that would go stale with the image.
  const auto want = processing.ProcessRegions(picture, std::vector{glimSync::reflect::regionFromArea(7)})[0];
  const auto& first = (*preview->Frames)[0].at("b");
  // The processed channels are wider than the frame's; the shift keeps the high byte, so 51200
  // becomes 200.
  EXPECT_EQ(first.Red, want.R >> 8);
  EXPECT_EQ(first.Green, want.G >> 8);
  EXPECT_EQ(first.Blue, want.B >> 8);
  EXPECT_GT(first.Red, first.Green);  // pink
  const auto& last = (*preview->Frames)[47].at("b");
  // Allows one step of difference per channel between the first and the last frame, as the picture
  // doesn't change.
  EXPECT_NEAR(last.Red, first.Red, 1);
  EXPECT_NEAR(last.Blue, first.Blue, 1);
  // Zone "a" has no entry of its own and keeps the fallback's red, so the effect stays within zone
  // "b".
  EXPECT_EQ((*preview->Frames)[0].at("a"), (glim::types::rendering_service_types::Color{255, 0, 0}));
}

TEST_F(GlimSyncPreviewTest, AnInstallationFromAnotherTaskWaitsForTheLastFrame) {
  auto held = std::make_shared<HeldReflect>();
  std::promise<void> release;
  held->go = release.get_future().share();
  auto entered = held->entered.get_future();
  reflect = held;
  cfg::ZoneConfigData screen;
  screen.BaseUniqueEffectType = glim::types::rendering_service_types::kUniqueEffectReflect;
  screen.BaseUniqueEffectData.ReflectData = cfg::ReflectData{6};
  screen.BaseFoundationGraphicIDs = std::vector<std::string>{"red"};
  adapter->zones["cfg"]["b"] = screen;
  auto p = Build();

  // Written by the generating thread and read only after it has been joined.
  std::optional<base::Result<cfg::ConfigPreviewData>> preview;
  std::thread generating([&] { preview = p->generatePreview("cfg", "base"); });
  // On a timeout the thread is released and joined before FAIL returns, because destroying a
  // std::thread that is still joinable ends the program.
  if (entered.wait_for(10s) != std::future_status::ready) {
    release.set_value();
    generating.join();
    FAIL() << "the preview never rendered the screen-reactive effect";
  }
  std::atomic<bool> installed{false};
  std::thread installing([&] {
    (void)p->RenderConfiguration(Config("other"));
    installed = true;
  });
  // Gives the second thread time to reach the renderer. It must still be waiting there, because
  // the preview is held in its first frame.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(installed.load());
  // The release has to come before both joins: the preview waits for it, and the installation
  // waits for the preview.
  release.set_value();
  generating.join();
  installing.join();
  ASSERT_TRUE(preview && *preview);
  // Red in every frame shows that the green of "other" did not get in halfway through the preview.
  for (const auto& f : *(*preview)->Frames) EXPECT_EQ(f.at("a"), (glim::types::rendering_service_types::Color{255, 0, 0}));
  EXPECT_EQ(p->renderer().renderedConfigId(), "other");
}

}  // namespace preview_test
