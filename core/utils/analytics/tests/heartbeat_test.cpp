// The heartbeat on a scheduler that only records its jobs and a clock the test sets, over a
// core database file with a connected keyboard and the real hub client to a loopback hub.
#include "core/utils/analytics/heartbeat.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/db/db.h"
#include "core/db/tests/store_fixture.h"
#include "core/models/device/device.h"
#include "core/utils/analytics/device_model_devices.h"
#include "core/utils/version/version.h"
#include "lib/web/testing/testing.h"
#include "shared/dbconfig/table_interactors/fake.h"
#include "shared/dbconfig/table_interactors/key_value_table.h"
#include "shared/scheduler/fake.h"

namespace core::utils::analytics {
namespace heartbeat_test {

// Stored for the keyboard in both devices and physical_devices, and the one id for which
// FixedVersions knows a firmware version.
constexpr std::int64_t kKeyboardPid = 0x4B560001;
constexpr std::int64_t kLoosePid = 0x4B560002;  // a device record whose physical device is unknown

class FixedVersions final : public version::IVersionUtils {
 public:
  base::Result<std::string> AppVersion() override { return std::string("1.0.0"); }
  base::Result<std::string> GuidInfo() override { return std::string(); }
  base::Status SaveGuidInfo(std::string_view) override { return {}; }
  // An unknown id yields "?" so that it can be told apart in a report: the loose headset is
  // expected to show "n/a", and a "?" there would mean this answer had leaked through.
  std::string FirmwareVersion(int64_t productId) override { return productId == kKeyboardPid ? "2.0.0" : "?"; }
  std::string FirmwareFilePath(int64_t) override { return {}; }
};

// Builds a heartbeat whose inputs the tests control: rows in the database, the hub's answer
// status, the recorded jobs and the time in now_. Tests call Beat() directly or run a recorded job
// by hand, then look at the hub's requests and at the stored time.
class HeartbeatTest : public core::db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Three device rows cover the cases of the report: the keyboard has a connected product and a
    // physical device, the headset has a connected product but no physical device, and the mouse
    // has no connected product and must stay out.
    Exec("INSERT INTO devices(id, product_id, connected_product_id, name, type) VALUES (1, ?, ?, 'kelvara_demo_keyboard', 0)",
         core::db::Params(kKeyboardPid, kKeyboardPid));
    Exec("INSERT INTO devices(id, product_id, connected_product_id, name, type) VALUES (2, ?, ?, 'loose_headset', 3)",
         core::db::Params(kLoosePid, kLoosePid));
    Exec("INSERT INTO devices(id, product_id, name, type) VALUES (3, 7, 'gone_mouse', 1)");
    Exec("INSERT INTO physical_devices(product_id, name, firmware_version) VALUES (?, 'keyboard', '1.4.2')",
         core::db::Params(kKeyboardPid));
    auto settings = core::db::NewKeyValueTable("application_settings");
    // A fatal failure here ends SetUp, and the test body is then skipped, so tests can use
    // settings_, hub_ and heartbeat_ without checking them.
    ASSERT_TRUE(settings);
    settings_ = *settings;
    auto hub = web::testing::TestServer::Start();
    ASSERT_TRUE(hub);
    hub_ = std::move(*hub);
    Answer(200);
    auto api = std::make_shared<core_module_ipc::tova_api::ApiInstance>("https://" + hub_->Address(), hub_->CertificatePem(),
                                                                         "hub-token");
    // The clock is a lambda over this fixture, so changing now_ takes effect at the next reading
    // without building a new heartbeat. The null before the versions is an optional argument, as
    // the last test in this file shows.
    auto h = NewHeartbeat(scheduler_, std::make_shared<service>(api), settings_,
                          HeartbeatDevicesOf(std::make_shared<core::models::device::DeviceModel>(core::models::device::Services{})),
                          nullptr, std::make_shared<FixedVersions>(), [this] { return now_; });
    ASSERT_TRUE(h) << h.error().Text();
    heartbeat_ = *h;
  }
  // The scheduled jobs hold the heartbeat, which holds the scheduler: let them go.
  void TearDown() override {
    scheduler_->jobs.clear();
    StoreTest::TearDown();
  }
  void Answer(int status) {
    // The status is captured by value because the server keeps the handler after Answer has
    // returned.
    hub_->SetHandler([status](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{.status = status, .body = "{}"}; });
  }
  // A failed assertion leaves this helper but not the calling test, which goes on with its next
  // line.
  void Store(const std::string& value) { ASSERT_TRUE(settings_->SetStringValue(kHeartbeatKey, value)); }
  std::string Stored() {
    // "?" stands for a value that could not be read, so it can't be confused with a stored empty
    // string.
    auto v = settings_->GetStringValue(kHeartbeatKey);
    return v ? v->value : "?";
  }
  // The properties of every heartbeat the hub received.
  std::vector<nlohmann::json> Sent() {
    std::vector<nlohmann::json> out;
    // Refused requests are included too, because the server records a request whatever status it
    // answers.
    for (const auto& r : hub_->Requests()) out.push_back(nlohmann::json::parse(r.body)["properties"]);
    return out;
  }

  base::Time now_ = base::Time::Date(2026, 3, 2, 10, 0, 0, 0, base::Location::UTC());
  std::shared_ptr<scheduler::RecordingScheduler> scheduler_ = std::make_shared<scheduler::RecordingScheduler>();
  std::shared_ptr<dbconfig::table_interactors::KeyValueTableInteractor> settings_;
  std::unique_ptr<web::testing::TestServer> hub_;
  std::shared_ptr<heartbeat> heartbeat_;
};

TEST_F(HeartbeatTest, StartWaitsAMinuteThenBeatsAtOnceAndEveryFourHours) {
  ASSERT_TRUE(heartbeat_->Start());
  ASSERT_EQ(scheduler_->jobs.size(), 1u);
  EXPECT_EQ(scheduler_->jobs[0].first, "after 1m");
  // The recorder doesn't run jobs, so the test does it by hand. Running the one-minute job must do
  // nothing but register the repeating one.
  scheduler_->jobs[0].second();
  ASSERT_EQ(scheduler_->jobs.size(), 2u);
  EXPECT_EQ(scheduler_->jobs[1].first, "every 4h");
  EXPECT_TRUE(hub_->Requests().empty()) << "the scheduler runs the job, not the heartbeat";
  scheduler_->jobs[1].second();
  EXPECT_EQ(Sent().size(), 1u);
}

// The day is compared in UTC against now_, 2026-03-02 10:00. A stored 01:30+01:00 on the 2nd is
// 00:30 UTC the same day, so no beat goes out; 00:30+01:00 is 23:30 UTC on the 1st, so one does,
// yet its text keeps the stored zone and reads 03/02/2026 12:30:00. A missing or unparsable value
// counts as no earlier beat.
TEST_F(HeartbeatTest, TheStoredTimeDecidesWhetherTodaysBeatIsSent) {
  struct Case {
    const char* name;
    std::string stored;  // "" with store=false: no row
    bool store;
    bool sent;
    const char* lastBeat;
  } cases[] = {
      {"no row", "", false, true, ""},
      {"today, early", "2026-03-02T00:00:00Z", true, false, nullptr},
      {"today in another zone", "2026-03-02T01:30:00+01:00", true, false, nullptr},
      {"yesterday", "2026-03-01T23:59:59Z", true, true, "03/01/2026 11:59:59"},
      {"yesterday by the zone", "2026-03-02T00:30:00+01:00", true, true, "03/02/2026 12:30:00"},
      {"unparsable", "last tuesday", true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous row left, including the time a sent beat has just stored, which
    // would suppress the next one.
    Exec("DELETE FROM application_settings WHERE key = 'heartBeat'");
    if (c.store) Store(c.stored);
    // The server's list keeps growing over the rows, so the check is on the difference, not on the
    // total.
    const size_t before = hub_->Requests().size();
    heartbeat_->Beat();
    ASSERT_EQ(hub_->Requests().size(), before + (c.sent ? 1 : 0));
    if (!c.sent) {
      EXPECT_EQ(Stored(), c.stored) << "a suppressed beat stores nothing";
      continue;
    }
    EXPECT_EQ(Sent().back()["last_beat"], c.lastBeat);
    // A sent beat stores the current time from the clock, in UTC, whatever zone the old value had.
    EXPECT_EQ(Stored(), "2026-03-02T10:00:00Z");
  }
}

TEST_F(HeartbeatTest, ConnectedDevicesAreReportedWithTheirFirmwareOrNa) {
  heartbeat_->Beat();
  ASSERT_EQ(Sent().size(), 1u);
  const auto r = hub_->Requests().front();
  EXPECT_EQ(r.path, "/analytics/track");
  auto body = nlohmann::json::parse(r.body);
  EXPECT_EQ(body["event"], "App Heartbeat");
  EXPECT_EQ(body["properties"]["app"], "drevon");
  // Arrays compare in order, so the keyboard must come before the headset, and the absence of the
  // mouse is checked as well. Without a physical device both firmware fields fall back to "n/a".
  EXPECT_EQ(body["properties"]["devices"],
            nlohmann::json::parse(R"([{"name":"kelvara_demo_keyboard","firmware":"1.4.2","type":"Keyboard","firmwareAvailable":"2.0.0"},)"
                                  R"({"name":"loose_headset","firmware":"n/a","type":"Headset","firmwareAvailable":"n/a"}])"));
}

// The time is stored after the hub has accepted the beat. Were it stored before, the 500 would
// cost the whole day's beat, since the run four hours later would find today's date and stay
// silent.
TEST_F(HeartbeatTest, AFailedSendKeepsTheStoredTimeAndTheNextRunTriesAgain) {
  Store("2026-03-01T08:00:00Z");
  Answer(500);
  heartbeat_->Beat();
  EXPECT_EQ(hub_->Requests().size(), 1u);
  EXPECT_EQ(Stored(), "2026-03-01T08:00:00Z");
  Answer(200);
  now_ = now_.Add(4 * base::kHour);
  heartbeat_->Beat();
  EXPECT_EQ(hub_->Requests().size(), 2u);
  // Still the time from before the refused attempt, which therefore doesn't count as a beat.
  EXPECT_EQ(Sent().back()["last_beat"], "03/01/2026 08:00:00");
  EXPECT_EQ(Stored(), "2026-03-02T14:00:00Z");
  heartbeat_->Beat();
  EXPECT_EQ(hub_->Requests().size(), 2u) << "one beat per UTC day";
}

// Each call supplies one more argument than the one before, so the error must name the first
// missing one. The final call leaves the fifth argument null and omits the clock, and still
// succeeds.
TEST(Heartbeat, EveryServiceIsRequiredInOrder) {
  auto sched = std::make_shared<scheduler::RecordingScheduler>();
  auto tracker = std::make_shared<service>(nullptr);
  auto settings = std::make_shared<dbconfig::table_interactors::FakeKeyValueTableInteractor>();
  // The adapter itself is not null even around a null model, which is enough for the constructor
  // check; no beat runs here.
  auto devices = HeartbeatDevicesOf(nullptr);
  auto versions = std::make_shared<FixedVersions>();
  auto text = [](const base::Result<std::shared_ptr<heartbeat>>& r) { return r ? std::string("ok") : r.error().Text(); };
  EXPECT_EQ(text(NewHeartbeat(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)), "nil scheduler received");
  EXPECT_EQ(text(NewHeartbeat(sched, nullptr, nullptr, nullptr, nullptr, nullptr)), "nil tracker received");
  EXPECT_EQ(text(NewHeartbeat(sched, tracker, nullptr, nullptr, nullptr, nullptr)), "nil settingsInteractor received");
  EXPECT_EQ(text(NewHeartbeat(sched, tracker, settings, nullptr, nullptr, nullptr)), "nil deviceService received");
  EXPECT_EQ(text(NewHeartbeat(sched, tracker, settings, devices, nullptr, nullptr)), "nil versionService received");
  EXPECT_EQ(text(NewHeartbeat(sched, tracker, settings, devices, nullptr, versions)), "ok");
}

}  // namespace heartbeat_test
}  // namespace core::utils::analytics
