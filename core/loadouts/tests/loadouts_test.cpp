// Loadout detection over a real configuration model and database (device writes recorded), the
// hub's profiles client talking to a loopback stand-in for the hub, and hub events delivered by
// hand.
#include "core/loadouts/loadouts.h"

#include <gmock/gmock.h>

#include <map>

#include "core/db/configurations.h"
#include "core/models/configuration/tests/linked_model_fixture.h"
#include "core/models/user/fake.h"
#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "core/utils/core_module_ipc/tova_loadouts.h"
#include "lib/web/testing/testing.h"
#include "shared/eventing/local_event_manager.h"

namespace core::loadout_detection {
namespace loadouts_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using core::models::configuration::testing::kDevice;
using core::models::configuration::testing::kPidText;
using core::models::configuration::testing::kUser;
using Json = nlohmann::json;

// Keeps the handlers by event name and runs them on the test's own thread, so when `Deliver`
// returns each handler has returned too, though work it started elsewhere may still be running.
class HandEvents final : public eventing::IEventManager {
 public:
  // The event name doubles as the registration id. `Unregister` does nothing, so a handler stays
  // in the map for the life of this object.
  std::string Register(std::string event, eventing::HandlerFunc handler) override {
    handlers[event].push_back(std::move(handler));
    return event;
  }
  void Shutdown() override {}
  void Unregister(const std::string&, const std::string&) override {}
  // Both ways of registering end in the same list, so `Deliver` reaches a handler whichever one
  // the detection uses.
  void registerWithHandler(std::string event, eventing::eventHandler handler) override {
    handlers[event].push_back(std::move(handler.Handler));
  }
  // Handlers run in the order they were registered. An event without handlers is silently ignored,
  // so a misspelt name shows up only as a missing effect.
  void Deliver(const std::string& event, const Json& data) {
    for (auto& h : handlers[event]) h(data);
  }
  std::map<std::string, std::vector<eventing::HandlerFunc>> handlers;
};

// Returns the same list for any user id. The two other look-ups fail, as these tests do not need
// them.
class FixedUserDevices final : public DeviceService {
 public:
  std::vector<domains::Device> devices;
  base::Result<std::vector<domains::Device>> UserDevices(std::int64_t) override { return devices; }
  base::Result<domains::Device> UserDevice(std::int64_t, std::int64_t) override { return base::Fail("not used"); }
  base::Result<std::vector<::loadouts::LoadoutDeviceNoStatus>> AllDevicesAsLoadoutDeviceNoStatus() override {
    return base::Fail("not used");
  }
};

// An event given to `events_` goes through the detection to the real model. Device writes, pushes
// and tracking events all end as text lines in `calls_`, where the tests read them, while
// configuration state is read back from the database.
class DetectionTest : public core::models::configuration::testing::LinkedModelTest {
 protected:
  void SetUp() override {
    // Must come first: the lines below use the model and the devices of the base fixture.
    LinkedModelTest::SetUp();
    core::models::configuration::SetInstance(model_);
    domains::Device& d = devices_->devices[kDevice];
    d.Id = kDevice;
    d.ProductId = core::models::configuration::testing::kPid;
    d.ConnectedProductId = d.ProductId;
    d.Connected = 1;
    d.CurrentDeviceHandles = {11};
    // A copy, taken once the fields above are set; a later change to the model's device does not
    // show in this list.
    userDevices_->devices = {d};
    auto hub = web::testing::TestServer::Start();
    ASSERT_TRUE(hub);
    hub_ = std::move(*hub);
    hub_->SetHandler([](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{.status = 200, .body = "{}"}; });
    auto api = std::make_shared<utils::core_module_ipc::tova_api::ApiInstance>("https://" + hub_->Address(),
                                                                               hub_->CertificatePem(), "core-token");
    Dependencies deps;
    deps.eventManager = events_;
    deps.userService = user_;
    deps.configurationModel = model_;
    deps.deviceService = userDevices_;
    // Noted in the same record as the device writes, so `calls_.Clear()` drops both between cases.
    deps.SwitchConfigEvent = [this](std::int64_t device, const std::string& config) {
      return calls_.Note("Pushed " + std::to_string(device) + " " + config);
    };
    deps.tovaLoadoutsApiService = std::make_shared<utils::core_module_ipc::tovaLoadoutsService>(api);
    // Answers for the eligibility setting alone. `eligible_` is read at each call, so a test can
    // change it after set-up, and an empty value acts as a failed read.
    deps.settingBool = [this](const std::string& key) -> base::Result<bool> {
      if (key != kEligibleSetting || !eligible_) return base::Fail("no such setting");
      return *eligible_;
    };
    detection_ = std::make_shared<loadoutsService>(std::move(deps));
    detection_->InitializeLoadoutsDetection();
    last_ = Add("Last", 0);
    other_ = Add("Other", 0);
    // Starting point of the tests: `last_` is last deployed, and neither configuration was created
    // as active. Tests that need an active one set it themselves.
    ASSERT_TRUE(core::db::SetConfigToBeLastDeployed(last_, kUser, kDevice));
  }
  // Background work is waited for before the detection goes, and the detection goes before the
  // base fixture takes down what it was built on.
  void TearDown() override {
    Settle();
    detection_.reset();
    LinkedModelTest::TearDown();
  }
  // The flushes are waited for before the model, as a flush may still give the model work. Runs
  // after each switch, so the model has to keep working after `Shutdown`. A timeout fails the test
  // but returns only from this function, and the test body carries on.
  void Settle() {
    ASSERT_TRUE(detection_->WaitForFlushes(std::chrono::seconds(10)));
    model_->Shutdown();
  }
  // `autoCreated` 1 marks a configuration as made for a profile, the kind the removal event may
  // delete. A failed insert is reported and gives an empty id.
  static std::string Add(const char* name, std::int64_t active, std::int64_t autoCreated = 0) {
    auto id = core::db::CreateMutableConfiguration(name, kUser, kDevice, active, R"({"a":1})", "{}", 0, "0", "", autoCreated);
    EXPECT_TRUE(id) << id.error().Text();
    return id.value_or("");
  }
  // By default a real profile change in version 1, not caused by the foreground application.
  // `Change({})` sends `configs` as null rather than an empty array, since empty braces make a
  // null JSON value.
  static Json Change(Json configs, bool foreground = false, const std::string& name = "Raid", const std::string& type = "game") {
    return {{"version", 1}, {"configs", std::move(configs)}, {"hasForegroundAppChange", foreground},
            {"hasLoadoutChange", true}, {"profileName", name}, {"profileType", type}};
  }
  // All three values are strings, the device id included, which is why "00" before the id can be
  // tested as a mismatch.
  static Json Entry(const std::string& type, const std::string& metadata, const std::string& config) {
    return {{"config_type", type}, {"config_metadata", metadata}, {"config_id", config}};
  }
  // Returns only after settling, so a check that nothing was written is not merely too early.
  void Switch(const Json& change) {
    events_->Deliver("EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE", change);
    Settle();
  }
  std::vector<std::string> Writes() { return calls_.Of("DeployToDevice"); }
  // The full line is compared, so a change in one of the flags fails the tests just as a wrong
  // configuration would.
  std::string Write(const std::string& id) {
    return "DeployToDevice " + kPidText + " " + id + " post=1 force=0 macros=0 commands=0";
  }
  // The profile properties of the deployment events.
  std::vector<std::string> Profiles() {
    // One item for each deployment event, such as "Raid/game". An event without a profile gives
    // "none", which keeps it apart from no event at all, where the list is empty.
    std::vector<std::string> out;
    for (const std::string& line : calls_.Of("Track")) {
      const auto at = line.find('{');
      // Other tracking lines, and those without a JSON part, are skipped; the JSON runs from the
      // first brace to the end of the line.
      if (line.find("Configuration Deployed") == std::string::npos || at == std::string::npos) continue;
      Json props = Json::parse(line.substr(at));
      out.push_back(props.contains("profile_name") ? props["profile_name"].get<std::string>() + "/" +
                                                         props["profile_type"].get<std::string>()
                                                   : "none");
    }
    return out;
  }
  std::string LastDeployed() {
    auto c = core::db::LastDeployedConfigurationFor(kDevice, kUser);
    return c ? c->Id : "none";
  }

  std::unique_ptr<web::testing::TestServer> hub_;
  std::shared_ptr<HandEvents> events_ = std::make_shared<HandEvents>();
  std::shared_ptr<models::user::FakeUserService> user_ = std::make_shared<models::user::FakeUserService>();
  std::shared_ptr<FixedUserDevices> userDevices_ = std::make_shared<FixedUserDevices>();
  // Empty stands for a setting that cannot be read, as distinct from false.
  std::optional<bool> eligible_ = true;
  std::shared_ptr<loadoutsService> detection_;
  std::string last_, other_;
};

// The first case puts an entry of another type and one for device 9 ahead of the right one, so
// neither type nor device alone is enough to match. A foreground application's profile is written
// and pushed too, but leaves the last deployed configuration as it was.
TEST_F(DetectionTest, AProfileChangeDeploysTheEntryOfEachDevice) {
  struct Case {
    const char* name;
    Json change;
    std::vector<std::string> writes;  // configuration ids written, in order
    bool pushed;
    bool otherBecomesLastDeployed;
  };
  const std::string id = std::to_string(kDevice);
  std::vector<Case> cases = {
      {"the device's entry", Change({Entry("glim", id, last_), Entry("drevon", "9", last_), Entry("drevon", id, other_)}),
       {other_}, true, true},
      {"the first matching entry wins", Change({Entry("drevon", id, other_), Entry("drevon", id, last_)}), {other_}, true,
       true},
      {"a foreground application's profile", Change({Entry("drevon", id, other_)}, true), {other_}, true, false},
      {"leading zeros match no device", Change({Entry("drevon", "00" + id, other_)}), {}, false, false},
      {"no entry for the device", Change({Entry("glim", id, other_)}), {}, false, false},
      {"an entry without a configuration", Change({Entry("drevon", id, "")}), {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.Clear();
    // The device runs its last deployed configuration at the start of each case.
    ASSERT_TRUE(core::db::SetConfigToBeLastDeployed(last_, kUser, kDevice));
    // Without this the cases that match no entry would write `last_`, as the device would be sent
    // back to its last deployed configuration.
    ASSERT_TRUE(core::db::SetConfigToActive(Load(last_)));
    Switch(c.change);
    std::vector<std::string> want;
    for (const auto& w : c.writes) want.push_back(Write(w));
    // Compares the whole list, so an extra write, a wrong order or a write where none is due all
    // fail.
    EXPECT_EQ(Writes(), want);
    EXPECT_EQ(calls_.Of("Pushed").size(), c.pushed ? 1u : 0u);
    EXPECT_EQ(LastDeployed(), c.otherBecomesLastDeployed ? other_ : last_);
  }
}

TEST_F(DetectionTest, WithoutAnEntryTheDeviceReturnsToItsLastDeployedConfiguration) {
  // The device now runs something other than its last deployed configuration, so there is
  // something to go back to. The entry names `other_` under an id with leading zeros and must not
  // count as a match.
  ASSERT_TRUE(core::db::SetConfigToActive(Load(other_)));
  Switch(Change({Entry("drevon", "00" + std::to_string(kDevice), other_)}));
  EXPECT_THAT(Writes(), ElementsAre(Write(last_)));
  // The return is also stored as the active state, which is what lets the second change below find
  // nothing to do.
  EXPECT_EQ(Load(last_).Active, 1);
  // Already active: nothing more is written.
  calls_.Clear();
  Switch(Change({}));
  EXPECT_THAT(Writes(), IsEmpty());
}

TEST_F(DetectionTest, NothingHappensWithoutAProfileChangeOrForAnotherVersion) {
  // An automatically made configuration waits in the removal list while active; once another is
  // active only a flush would delete it.
  const std::string gone = Add("Made for a profile", 0, 1);
  ASSERT_TRUE(core::db::SetConfigToActive(Load(gone)));
  events_->Deliver("EVENT_LOADOUTS_REMOVE_AUTO_CREATED_CONFIGS", {{"version", 1}, {"configIds", {gone}}});
  Settle();
  // Fatal, because the checks at the end prove nothing unless the id is really waiting in the
  // list.
  ASSERT_THAT(detection_->ConfigsToRemove(), ElementsAre(gone));
  ASSERT_TRUE(core::db::SetConfigToActive(Load(other_)));
  Json change = Change({Entry("drevon", std::to_string(kDevice), other_)});
  // The rest of the change stays valid, so this flag alone must stop it.
  change["hasLoadoutChange"] = false;
  // A window coming to the front without a profile change, however often, asks the hub nothing.
  const int asked = user_->asked.load();
  for (int i = 0; i < 50; ++i) Switch(change);
  // The count of user look-ups must not move over the 50 events, so the flag has to be tested
  // before the user is fetched.
  EXPECT_EQ(user_->asked.load(), asked);
  Json newer = Change({Entry("drevon", std::to_string(kDevice), other_)});
  newer["version"] = 2;
  Switch(newer);
  user_->fail = true;
  // With a readable user this change would take the device from `other_` back to `last_`; the
  // failed look-up must prevent both the write and the flush.
  Switch(Change({}));
  user_->fail = false;
  Switch(Json::array({1, 2}));  // undecodable
  EXPECT_THAT(Writes(), IsEmpty());
  EXPECT_THAT(calls_.Of("Pushed"), IsEmpty());
  // Shows that none of the ignored events ended in a flush, which would have deleted this
  // configuration now that it is no longer active.
  EXPECT_EQ(Load(gone).IsDeleted, 0);
  EXPECT_THAT(detection_->ConfigsToRemove(), ElementsAre(gone));
}

// The profile is left out only when the name is empty and the type is "Unknown" together: "Raid"
// with "Unknown" is kept, and so is an empty name with "custom", giving "/custom". An unreadable
// setting counts as not eligible.
TEST_F(DetectionTest, ProfileTrackingDataNeedsEligibilityAndAProfile) {
  struct Case {
    const char* name;
    std::optional<bool> eligible;
    std::string profile, type;
    const char* want;
  } cases[] = {
      {"eligible", true, "Raid", "game", "Raid/game"},
      {"a name of no type", true, "Raid", "Unknown", "Raid/Unknown"},
      {"no name and no type", true, "", "Unknown", "none"},
      {"no name but a type", true, "", "custom", "/custom"},
      {"not eligible", false, "Raid", "game", "none"},
      {"eligibility unreadable", std::nullopt, "Raid", "game", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.Clear();
    eligible_ = c.eligible;
    // Puts the device back on `last_`, so each case switches to `other_` anew and yields its one
    // deployment event.
    ASSERT_TRUE(core::db::SetConfigToActive(Load(last_)));
    Switch(Change({Entry("drevon", std::to_string(kDevice), other_)}, false, c.profile, c.type));
    EXPECT_THAT(Profiles(), ElementsAre(c.want));
  }
}

TEST_F(DetectionTest, AutoCreatedConfigurationsAreDeletedOnceNoLongerInUse) {
  const std::string made = Add("Made for a profile", 0, 1);
  const std::string user = Add("The user's own", 0, 0);
  // Made both last deployed and active, so that it counts as in use when the removal event comes.
  ASSERT_TRUE(core::db::SetConfigToBeLastDeployed(made, kUser, kDevice));
  ASSERT_TRUE(core::db::SetConfigToActive(Load(made)));
  events_->Deliver("EVENT_LOADOUTS_REMOVE_AUTO_CREATED_CONFIGS", {{"version", 1}, {"configIds", {made, user, "missing"}}});
  Settle();
  // In use: kept; not made for a profile or not found: dropped.
  EXPECT_THAT(detection_->ConfigsToRemove(), ElementsAre(made));
  EXPECT_EQ(Load(made).IsDeleted, 0);
  EXPECT_EQ(Load(user).IsDeleted, 0);
  // An event of another version is ignored whole, so the list stays as it was.
  events_->Deliver("EVENT_LOADOUTS_REMOVE_AUTO_CREATED_CONFIGS", {{"version", 3}, {"configIds", {user}}});
  Settle();
  EXPECT_THAT(detection_->ConfigsToRemove(), ElementsAre(made));

  // The profile change that moves the device away ends with the flush that deletes it.
  Switch(Change({Entry("drevon", std::to_string(kDevice), last_)}));
  EXPECT_THAT(detection_->ConfigsToRemove(), IsEmpty());
  // Deletion sets a mark on the row, which is why the configuration can still be loaded here.
  EXPECT_EQ(Load(made).IsDeleted, 1);
  // The deletion reached the hub's profiles.
  bool told = false;
  // `Settle` does not cover the message to the hub, so it is polled for: up to 200 rounds of 10
  // ms, about two seconds, ending as soon as it is seen.
  for (int i = 0; i < 200 && !told; ++i) {
    for (const auto& r : hub_->Requests()) {
      // The path is tested first, so only bodies of deletion requests are parsed.
      if (r.path == "/v1/loadouts/deleteConfig" && Json::parse(r.body)["config_id"] == made) told = true;
    }
    if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(told);
}

}  // namespace loadouts_test
}  // namespace core::loadout_detection
