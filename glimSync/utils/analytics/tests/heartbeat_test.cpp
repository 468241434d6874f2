// The tracker and the daily heartbeat over a real lighting store, with a stand-in hub that
// records what is posted, a scheduler that runs its jobs when the test says so and a fixed clock.
#include "glimSync/utils/analytics/analytics.h"

#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "glimSync/configuration_adapter/configuration_adapter.h"
#include "glimSync/db/all_devices/all_devices.h"
#include "glimSync/db/configs/configs.h"
#include "glimSync/db/presets/presets.h"
#include "glimSync/db/tests/temp_db.h"
#include "glimSync/setting/setting.h"
#include "lib/web/testing/testing.h"

namespace glim_heartbeat_test {

namespace analytics = glimSync::utils::analytics;
namespace cfg = glim::types::configuration_types;
using glim::types::device_service_types::CacheGlimSyncDevice;
using glim::types::device_service_types::CacheGlimSyncZone;

// Runs nothing by itself: the test takes the jobs and runs them.
struct FakeScheduler final : scheduler::IScheduler {
  struct Scheduled {
    std::string kind, delay;
    scheduler::Job job;
  };
  std::vector<Scheduled> jobs;
  base::Status ScheduleAfter(scheduler::Job job, std::string_view delay) override {
    jobs.push_back({"after", std::string(delay), std::move(job)});
    return {};
  }
  base::Status ScheduleEvery(scheduler::Job job, std::string_view period) override {
    jobs.push_back({"every", std::string(period), std::move(job)});
    return {};
  }
  base::Result<scheduler::CancelFunc> ScheduleEveryWithCancelAndShutdownCb(scheduler::Job, std::string_view, scheduler::Duration,
                                                                           std::function<void()>) override {
    return base::Fail("not used");
  }
  base::Result<scheduler::CancelFunc> ScheduleEveryWithCancelCtx(scheduler::Job, std::string_view, scheduler::Duration) override {
    return base::Fail("not used");
  }
};

struct Lines final : base::LogWriter {
  std::mutex mu;
  std::vector<std::string> lines;
  void LogWrite(const base::LogRecord& r) override {
    std::lock_guard lock(mu);
    lines.push_back(std::string(base::LogLevelShort(r.level)) + " " + r.message);
  }
};

struct Connected final : analytics::connectedDevicesService {
  std::unordered_map<int64_t, CacheGlimSyncDevice> devices;
  std::unordered_map<int64_t, CacheGlimSyncDevice> GetDevices() override { return devices; }
};

CacheGlimSyncDevice Device(int64_t id, int64_t type, int zones) {
  CacheGlimSyncDevice d;
  d.Id = id;
  d.Type = type;
  d.Name = "dev" + std::to_string(id);
  d.FullName = "Device " + std::to_string(id);
  d.Region = "US";
  d.Enabled = true;
  for (int i = 0; i < zones; ++i) {
    CacheGlimSyncZone z;
    z.UniqueID = std::to_string(id) + "-" + std::to_string(i);
    z.X = static_cast<uint16_t>(10 * i);
    z.DeviceId = id;
    z.DeviceType = type;
    d.Zones.push_back(z);
  }
  return d;
}

nlohmann::json Meta(std::string_view type) { return nlohmann::json{{"effectType", type}}; }

class GlimHeartbeat : public ::testing::Test {
 protected:
  void SetUp() override {
    hub = web::testing::TestServer::Start().value();
    hub->SetHandler([this](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{.status = hubStatus, .body = "{}"}; });
    api = glimSync::utils::glimsync_module_ipc::tova_api::NewTovaAPIService(hub->Url("/"), hub->CertificatePem(), "hub-token").value();
    tracker = std::make_shared<analytics::service>(api, "glim");
    configs = std::make_shared<glimSync::db::configs::service>(t.db());
    allDevices = std::make_shared<glimSync::db::all_devices::service>(t.db(), configs);
    settings = glimSync::setting::Service::NewService(glimSync::setting::NewAppSettings(), glimSync::setting::NewSettingsStorage(t.db())).value();
    presets = std::make_shared<glimSync::db::presets::service>(t.db());
    adapter = std::make_shared<glimSync::configuration_adapter::service>(configs, allDevices);
    lines = std::make_shared<Lines>();
    logger.AddFilter("test", base::LogLevel::kFinest, lines);
    beat = analytics::heartbeat::NewHeartbeat(&sched, tracker, analytics::SettingsOf(settings), analytics::AllDevicesOf(allDevices),
                                              connected, &logger, analytics::ConfigsOf(configs), analytics::AdapterOf(adapter),
                                              analytics::PresetsOf(presets), analytics::DefaultSamplingAreas(), [this] { return now; })
               .value();
  }

  // The current configuration with these base and idle global layers, and nothing else.
  void SetCurrentLayers(const cfg::SingleConfiguration& base, const cfg::SingleConfiguration& idle, int64_t idleTimeMs = 0) {
    auto current = configs->GetCurrentConfig();
    ASSERT_TRUE(current) << current.error().Text();
    current->Data = cfg::ConfigurationData{};
    current->Data.Base.GlobalConfig = base;
    current->Data.Idle.GlobalConfig = idle;
    current->Data.IdleTimeMs = idleTimeMs;
    ASSERT_TRUE(configs->SaveConfig(*current));
  }
  void Store(CacheGlimSyncDevice d) { ASSERT_TRUE(allDevices->AddDevice(d, true).second); }

  // The bodies the hub received, parsed.
  std::vector<nlohmann::json> Posted() {
    std::vector<nlohmann::json> out;
    for (const auto& r : hub->Requests()) {
      EXPECT_EQ(r.path, "/analytics/track");
      EXPECT_EQ(r.Header("Authorization"), "Bearer hub-token");
      out.push_back(nlohmann::json::parse(r.body));
    }
    return out;
  }
  nlohmann::json OnlyEffects() {
    beat->Beat();
    auto posted = Posted();
    EXPECT_EQ(posted.size(), 1u);
    return posted.empty() ? nlohmann::json() : posted[0]["properties"]["effects"];
  }
  std::vector<std::string> Logged() {
    logger.Flush();
    std::lock_guard lock(lines->mu);
    return lines->lines;
  }
  bool HasLine(const std::string& line) {
    auto all = Logged();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  std::string Stored() { return settings->String("heartBeat").value(); }

  glimSync::db::testing::TempDatabase t;
  std::unique_ptr<web::testing::TestServer> hub;
  int hubStatus = 200;
  std::shared_ptr<glimSync::utils::glimsync_module_ipc::tova_api::ApiServiceI> api;
  std::shared_ptr<analytics::service> tracker;
  std::shared_ptr<glimSync::db::configs::service> configs;
  std::shared_ptr<glimSync::db::all_devices::service> allDevices;
  std::shared_ptr<glimSync::setting::Service> settings;
  std::shared_ptr<glimSync::db::presets::service> presets;
  std::shared_ptr<glimSync::configuration_adapter::service> adapter;
  std::shared_ptr<Connected> connected = std::make_shared<Connected>();
  std::shared_ptr<Lines> lines;
  base::Logger logger;
  FakeScheduler sched;
  base::Time now = base::Time::Date(2026, 12, 17, 10, 0, 0, 0);
  std::shared_ptr<analytics::heartbeat> beat;
};

TEST(GlimHeartbeatNew, EachMissingSourceIsNamedInOrder) {
  FakeScheduler s;
  auto tracker = std::make_shared<analytics::service>(nullptr, "glim");
  // Stand-ins that are never called: NewHeartbeat only checks that its sources are there.
  struct Nothing final : analytics::allDevicesService, analytics::settings, analytics::configsDb, analytics::configAdapter,
                         analytics::presetsDb {
    std::pair<std::vector<CacheGlimSyncDevice>, base::Status> GetDevices() override { return {}; }
    base::Result<std::vector<std::string>> GetAllZoneIds() override { return {}; }
    base::Result<std::vector<CacheGlimSyncZone>> GetAllZones() override { return {}; }
    base::Result<std::string> String(std::string_view) override { return std::string(); }
    base::Status Set(std::string_view, const nlohmann::json&) override { return {}; }
    base::Result<cfg::GlimSyncConfiguration> GetCurrentConfig() override { return base::Fail("none"); }
    base::Result<std::unordered_map<std::string, cfg::ZoneConfigData>> GetZonesConfigData(const cfg::GlimSyncConfiguration&,
                                                                                          std::span<const std::string>) override {
      return base::Fail("none");
    }
    base::Result<cfg::Preset> GetPresetById(const std::string&) override { return base::Fail("none"); }
  };
  auto n = std::make_shared<Nothing>();
  auto conn = std::make_shared<Connected>();
  auto areas = analytics::DefaultSamplingAreas();
  struct Case {
    int missing;  // which source is left out, in NewHeartbeat's order
    const char* message;
  } cases[] = {{0, "nil scheduler received"},          {1, "nil tracker received"},
               {2, "nil settings received"},           {3, "nil allDevicesService received"},
               {4, "nil connectedDevicesService received"}, {5, "nil configsDb received"},
               {6, "nil configAdapter received"},      {7, "nil presets db received"},
               {8, "nil reflect service received"}};
  for (const auto& c : cases) {
    // Every source from the missing one on is left out, so the first missing one must be named.
    auto got = analytics::heartbeat::NewHeartbeat(
        c.missing > 0 ? &s : nullptr, c.missing > 1 ? tracker : nullptr,
        c.missing > 2 ? std::shared_ptr<analytics::settings>(n) : nullptr,
        c.missing > 3 ? std::shared_ptr<analytics::allDevicesService>(n) : nullptr,
        c.missing > 4 ? std::shared_ptr<analytics::connectedDevicesService>(conn) : nullptr, nullptr,
        c.missing > 5 ? std::shared_ptr<analytics::configsDb>(n) : nullptr,
        c.missing > 6 ? std::shared_ptr<analytics::configAdapter>(n) : nullptr,
        c.missing > 7 ? std::shared_ptr<analytics::presetsDb>(n) : nullptr, nullptr);
    ASSERT_FALSE(got) << c.message;
    EXPECT_EQ(got.error().Text(), c.message);
  }
  // All present, the logger left out: made.
  EXPECT_TRUE(analytics::heartbeat::NewHeartbeat(&s, tracker, n, n, conn, nullptr, n, n, n, areas));
}

TEST_F(GlimHeartbeat, StartBeatsAfterAMinuteThenEveryFourHours) {
  ASSERT_TRUE(beat->Start());
  ASSERT_EQ(sched.jobs.size(), 1u);
  EXPECT_EQ(sched.jobs[0].kind, "after");
  EXPECT_EQ(sched.jobs[0].delay, "1m");
  EXPECT_TRUE(hub->Requests().empty());
  // A copy runs: the job adds to the list it sits in.
  scheduler::Job first = sched.jobs[0].job;
  first();
  ASSERT_EQ(sched.jobs.size(), 2u);
  EXPECT_EQ(sched.jobs[1].kind, "every");
  EXPECT_EQ(sched.jobs[1].delay, "4h");
  EXPECT_TRUE(hub->Requests().empty());
  // The periodic job is the beat: the first sends, the next on the same day does not.
  sched.jobs[1].job();
  sched.jobs[1].job();
  EXPECT_EQ(hub->Requests().size(), 1u);
  EXPECT_TRUE(HasLine("INFO scheduling heartbeat"));
  EXPECT_TRUE(HasLine("INFO scheduling heartbeat every 4h"));
}

TEST_F(GlimHeartbeat, AMissingOrEmptyLastBeatSendsWithAnEmptyLastBeatAndStoresTheTime) {
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty" : "missing");
    if (empty) {
      ASSERT_TRUE(settings->Set("heartBeat", ""));
    }
    const size_t before = hub->Requests().size();
    beat->Beat();
    auto posted = Posted();
    ASSERT_EQ(posted.size(), before + 1);
    const auto& e = posted.back();
    EXPECT_EQ(e["event"], "App Heartbeat");
    EXPECT_EQ(e["user_id"], "");
    EXPECT_EQ(e["properties"]["last_beat"], "");
    EXPECT_EQ(e["properties"]["app"], "glim");
    EXPECT_TRUE(HasLine("INFO Could not fetch last heartbeat info"));
    EXPECT_TRUE(HasLine("INFO Could not parse last heartbeat time"));
    EXPECT_TRUE(HasLine("DEBG sending glim heartbeat"));
    EXPECT_EQ(Stored(), base::FormatRFC3339(now.Local()));
  }
}

TEST_F(GlimHeartbeat, OneBeatPerUtcDay) {
  struct Case {
    const char* last;
    bool sent;
    const char* lastBeat;  // as posted
  } cases[] = {
      {"2026-12-17T09:30:00Z", false, ""},              // earlier today
      {"2026-12-17T00:00:00Z", false, ""},              // at the start of today
      {"2026-12-17T01:30:00+02:00", true, "12/17/2026 01:30:00"},  // 23:30 yesterday UTC
      {"2026-12-16T15:04:05Z", true, "12/16/2026 03:04:05"},  // yesterday, 12-hour clock without AM/PM
      {"2026-12-16T00:00:00Z", true, "12/16/2026 12:00:00"},  // midnight is 12
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last);
    ASSERT_TRUE(settings->Set("heartBeat", c.last));
    const size_t before = hub->Requests().size();
    beat->Beat();
    auto posted = Posted();
    if (!c.sent) {
      EXPECT_EQ(posted.size(), before);
      EXPECT_EQ(Stored(), c.last);
      continue;
    }
    ASSERT_EQ(posted.size(), before + 1);
    EXPECT_EQ(posted.back()["properties"]["last_beat"], c.lastBeat);
    EXPECT_EQ(Stored(), base::FormatRFC3339(now.Local()));
  }
}

TEST_F(GlimHeartbeat, AFailedSendKeepsTheLastBeatAndIsLogged) {
  ASSERT_TRUE(settings->Set("heartBeat", "2026-12-16T08:00:00Z"));
  hubStatus = 500;
  beat->Beat();
  EXPECT_EQ(hub->Requests().size(), 1u);
  EXPECT_EQ(Stored(), "2026-12-16T08:00:00Z");
  EXPECT_TRUE(HasLine("EROR error sending heartbeat: 500: Internal server error at URL " + hub->Url("/analytics/track")));
  // The next run tries again.
  hubStatus = 200;
  beat->Beat();
  EXPECT_EQ(hub->Requests().size(), 2u);
  EXPECT_EQ(Stored(), base::FormatRFC3339(now.Local()));
}

TEST_F(GlimHeartbeat, DevicesCarryTheirTypeNames) {
  Store(Device(7, 0, 1));
  Store(Device(8, 13, 1));
  connected->devices[7] = Device(7, 0, 1);
  connected->devices[7].Enabled = false;
  beat->Beat();
  auto posted = Posted();
  ASSERT_EQ(posted.size(), 1u);
  const auto& p = posted[0]["properties"];
  EXPECT_EQ(p["all_devices"], nlohmann::json::parse(R"([
    {"id":7,"name":"dev7","fullName":"Device 7","type":"Keyboard","enabled":true,"isFirstTimeConnection":true},
    {"id":8,"name":"dev8","fullName":"Device 8","type":"Unknown","enabled":true,"isFirstTimeConnection":true}])"));
  EXPECT_EQ(p["connected_devices"], nlohmann::json::parse(R"([
    {"id":7,"name":"dev7","fullName":"Device 7","type":"Keyboard","enabled":false,"isFirstTimeConnection":false}])"));
  // The last of the 13 names.
  EXPECT_EQ(analytics::DeviceTypeName(12), "Microphone");
  EXPECT_EQ(analytics::DeviceTypeName(-1), "Unknown");
}

TEST_F(GlimHeartbeat, SingleColourZonesCountTheirBaseAndIdleLayersAndTheDefaultColour) {
  Store(Device(7, 0, 1));
  cfg::SingleConfiguration base, idle;
  base.Metadata = Meta("SINGLE_COLOR");
  base.DefaultColor = {0, 255, 255};
  idle.Metadata = Meta("SINGLE_COLOR");
  idle.DefaultColor = {0, 255, 254};
  SetCurrentLayers(base, idle, 30000);
  auto e = OnlyEffects();
  EXPECT_EQ(e["singleColorNumZones"], 2);
  EXPECT_EQ(e["singleColorDefaultPercent"], 50);
  EXPECT_EQ(e["reflectNumZones"], 0);
  EXPECT_EQ(e["reflectDefaultPercent"], 0);
  EXPECT_EQ(e["idleTimeMs"], 30000);
  EXPECT_EQ(e["base"], nlohmann::json::parse(R"([{"effect":"SINGLE_COLOR","effectId":""}])"));
  EXPECT_EQ(e["idle"], nlohmann::json::parse(R"([{"effect":"SINGLE_COLOR","effectId":""}])"));
  EXPECT_EQ(e["reactive"], nlohmann::json::array());
}

TEST_F(GlimHeartbeat, ReflectZonesAtTheirDefaultAreaCountAsDefault) {
  // A keyboard's zones sample the bottom third (5) by default.
  Store(Device(7, 0, 2));
  cfg::SingleConfiguration base, idle;
  base.Metadata = Meta("REFLECT");
  base.UniqueEffectData.ReflectData = cfg::ReflectData{5};
  idle.Metadata = Meta("REFLECT");
  idle.UniqueEffectData.ReflectData = cfg::ReflectData{6};
  SetCurrentLayers(base, idle);
  auto e = OnlyEffects();
  EXPECT_EQ(e["reflectNumZones"], 4);
  EXPECT_EQ(e["reflectDefaultPercent"], 50);
  EXPECT_EQ(e["singleColorNumZones"], 0);
}

TEST_F(GlimHeartbeat, ZonesSharingAPresetGiveOneEntryAndEffectsAreSortedByName) {
  Store(Device(7, 0, 3));
  auto all = presets->GetFilteredPresets(true, "").value();
  ASSERT_FALSE(all.empty());
  const cfg::Preset& preset = all.front();
  cfg::SingleConfiguration base, idle;
  base.Metadata = nlohmann::json{{"effectType", "PRESET"}, {"presetId", preset.Id}};
  idle.Metadata = Meta("COLOR_SHIFT");
  idle.Foundation.GraphicId = "g-1";
  SetCurrentLayers(base, idle);
  auto e = OnlyEffects();
  EXPECT_EQ(e["base"], (nlohmann::json::array({{{"effect", preset.NameLocaleKey}, {"effectId", preset.Id}}})));
  EXPECT_EQ(e["idle"], nlohmann::json::parse(R"([{"effect":"COLOR_SHIFT","effectId":"g-1"}])"));

  // An unknown preset keeps its id without a name; a type that is no text counts as nothing.
  base.Metadata = nlohmann::json{{"effectType", "PRESET"}, {"presetId", "no-such-preset"}};
  idle.Metadata = nlohmann::json{{"effectType", 3}};
  SetCurrentLayers(base, idle);
  beat = analytics::heartbeat::NewHeartbeat(&sched, tracker, analytics::SettingsOf(settings), analytics::AllDevicesOf(allDevices),
                                            connected, &logger, analytics::ConfigsOf(configs), analytics::AdapterOf(adapter),
                                            analytics::PresetsOf(presets), analytics::DefaultSamplingAreas(),
                                            [this] { return now; })
             .value();
  ASSERT_TRUE(settings->Set("heartBeat", ""));
  beat->Beat();
  auto posted = Posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[1]["properties"]["effects"]["base"], nlohmann::json::parse(R"([{"effect":"","effectId":"no-such-preset"}])"));
  EXPECT_EQ(posted[1]["properties"]["effects"]["idle"], nlohmann::json::array());
  EXPECT_TRUE(HasLine("INFO Error looking up preset by ID no-such-preset during heartbeat"));
}

TEST_F(GlimHeartbeat, NoZonesGiveZerosAndEmptyLists) {
  auto e = OnlyEffects();
  EXPECT_EQ(e, nlohmann::json::parse(R"({"base":[],"idle":[],"idleTimeMs":0,"reactive":[],"singleColorNumZones":0,
    "singleColorDefaultPercent":0,"reflectNumZones":0,"reflectDefaultPercent":0})"));
}

TEST_F(GlimHeartbeat, TrackPutsTheAppNameOverTheCallersAndPassesTheHubsAnswer) {
  analytics::Event e{"Clicked", "", {{"app", "other"}, {"n", 1}}};
  auto [status, st] = tracker->Track(e);
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(st);
  auto requests = hub->Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The record's keys in their declared order.
  EXPECT_EQ(requests[0].body, R"({"event":"Clicked","user_id":"","properties":{"app":"glim","n":1}})");

  hubStatus = 404;
  auto [missing, failed] = tracker->Track(e);
  EXPECT_EQ(missing, 404);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "404: Request path " + hub->Url("/analytics/track") + " not found");
}

}  // namespace glim_heartbeat_test
