// The profile bridge over a real database, configuration model and global device settings, with
// the hub's profiles and event socket faked and two small device models registered locally.
#include "core/loadout_generic_device_settings/loadout_generic_device_settings.h"

#include <gmock/gmock.h>

#include "core/db/configurations.h"
#include "core/db/device_tables.h"
#include "core/loadout_generic_device_settings/tests/fakes.h"
#include "core/models/configuration/tests/linked_model_fixture.h"
#include "core/models/global_device_settings/global_device_settings.h"
#include "core/models/global_device_settings/tests/fakes.h"
#include "lib/base/format.h"
#include "lib/base/log.h"

namespace core::loadout_generic_device_settings {
namespace loadout_generic_device_settings_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using Broadcast = testing::FakeEvents::Broadcast;
using Json = nlohmann::json;
namespace gds = ::generic_device_settings;

constexpr std::int64_t kUser = 1;
constexpr std::int64_t kHeadset = 7;  // the Headset model
constexpr std::int64_t kPlain = 8;    // no model
constexpr std::uint32_t kPid = 0x12340007;
// gain is no generic property of the Headset model. Tests change it to alter the document without
// altering the properties, and check that a write of eq leaves it in place.
const std::string kSettings = R"({"eq":"flat","gain":1})";
const std::string kUndeployed = R"({"bt":"bass","schema":1})";

const std::string kConfigEvent = "EVENT_DEVICE_LOADOUT_CONFIGURATION_SETTINGS_CHANGED";

// An entry with drevon, the device id as text and the configuration id. Entries with glim as their
// first field give no events in these tests.
loadouts::LoadoutsConfig Drevon(std::int64_t device, const std::string& config) {
  return {"drevon", std::to_string(device), config};
}
loadouts::Loadout Profile(const std::string& id, std::vector<loadouts::LoadoutsConfig> configs) {
  loadouts::Loadout p;
  p.ID = id;
  p.Configs = std::move(configs);
  return p;
}
std::string Eq(const std::string& name) { return R"({"type":"eq_name","name":")" + name + R"("})"; }
std::string LineOut(bool mute) { return std::string(R"({"type":"line_out","mute":)") + (mute ? "true" : "false") + "}"; }

// Keeps two headset configurations with equal contents and leaves creating the bridge to Start,
// because the profiles refer to configuration ids that exist after SetUp. The base fixture
// supplies the configuration model and calls_, the log of what the model asks of its peers.
class BridgeTest : public core::models::configuration::testing::LinkedModelTest {
 protected:
  void SetUp() override {
    LinkedModelTest::SetUp();
    core::models::configuration::SetInstance(model_);
    AddDevice(kHeadset, "bridge_headset");
    AddDevice(kPlain, "plain");
    ASSERT_TRUE(core::db::UpdateGlobalDeviceSettingsAndSchemaForDevice(kHeadset, R"({"mute":0})", 1));
    c1_ = Add("one");
    c2_ = Add("two");  // the same properties as c1_
    // Covers three roles: a headset with settings, a dongle with status, and a dongle whose cached
    // status is empty. The redirect makes pipwick_case use the model of pipwick_dongle. The device
    // named plain gets no model.
    registry_.RegisterDevice("bridge_headset", headset_);
    registry_.RegisterDevice("pipwick_dongle", dongle_);
    registry_.RegisterDevice("quiet_dongle", quiet_);
    registry_.RegisterRedirect("pipwick_case", "pipwick_dongle");
    global_ = std::make_shared<core::models::global_device_settings::globalDeviceSettingsService>(nullptr, deviceWrites_);
  }
  void TearDown() override {
    Settle();
    bridge_.reset();
    global_.reset();
    LinkedModelTest::TearDown();
  }

  void AddDevice(std::int64_t id, const std::string& name) {
    Exec("insert into devices (id, product_id, name) values (?, ?, ?)", core::db::Params(id, kPid, name));
    domains::Device& d = devices_->devices[id];
    d.Id = id;
    d.Name = name;
    d.ProductId = kPid;
    d.ConnectedProductId = kPid;
    d.Connected = 1;
  }
  static std::string Add(const char* name, const std::string& settings = kSettings,
                         const std::string& undeployed = kUndeployed, std::int64_t device = kHeadset) {
    auto id = core::db::CreateMutableConfiguration(name, kUser, device, 0, settings, undeployed, 0, "0", "", 0);
    EXPECT_TRUE(id) << id.error().Text();
    return id.value_or("");
  }
  // The bridge over the hub's current profiles.
  void Start(std::vector<loadouts::Loadout> profiles, const std::string& active = "p1") {
    // The hub is filled first, because the bridge reads the profile list while it is being
    // created.
    hub_->Set(std::move(profiles), active);
    bridge_ = service::New({hub_, events_, std::make_shared<testing::FakeDevices>(devices_->devices), model_,
                            std::make_shared<core::generic_device_settings::service>(registry_), global_, user_});
  }
  // Waits for every hook firing of both services.
  void Settle() {
    model_->Shutdown();
    if (global_) global_->Shutdown();
  }
  // Model hooks may still be running after a write returns, so the list is complete once Settle is
  // through. Status handlers and delivered events broadcast before they return, and tests of those
  // read events_ directly.
  std::vector<Broadcast> Sent() {
    Settle();
    return events_->Sent();
  }
  // Builds the expected text of a configuration event. changed is the inside of the JSON list,
  // before and after are the insides of the two objects. oldConfigId appears when a profile moved
  // from one configuration to another; an edit in place or a new entry passes an empty oldConfig
  // and has no such key.
  static std::string ConfigChange(const std::string& loadout, const std::string& oldConfig, const std::string& config,
                                  const std::string& changed, const std::string& before, const std::string& after) {
    std::string old = oldConfig.empty() ? "" : R"("oldConfigId":")" + oldConfig + R"(",)";
    return R"({"version":2,"device":"bridge_headset","loadoutId":")" + loadout + R"(",)" + old + R"("configId":")" +
           config + R"(","changedSettings":[)" + changed + R"(],"oldConfiguration":{)" + before +
           R"(},"newConfiguration":{)" + after + "}}";
  }
  static domains::Configuration Stored(const std::string& id) { return Load(id); }

  core::generic_device_settings::devices::Registry registry_;
  std::shared_ptr<testing::Headset> headset_ = std::make_shared<testing::Headset>();
  std::shared_ptr<testing::Dongle> dongle_ = std::make_shared<testing::Dongle>();
  std::shared_ptr<testing::Dongle> quiet_ = std::make_shared<testing::Dongle>(true);
  std::shared_ptr<testing::FakeHub> hub_ = std::make_shared<testing::FakeHub>();
  std::shared_ptr<testing::FakeEvents> events_ = std::make_shared<testing::FakeEvents>();
  std::shared_ptr<testing::FakeUser> user_ = std::make_shared<testing::FakeUser>();
  std::shared_ptr<core::models::global_device_settings::testing::ScriptedDeviceHandler> deviceWrites_ =
      std::make_shared<core::models::global_device_settings::testing::ScriptedDeviceHandler>();
  std::shared_ptr<core::models::global_device_settings::globalDeviceSettingsService> global_;
  std::shared_ptr<service> bridge_;
  std::string c1_, c2_;
};

TEST_F(BridgeTest, TheCacheHoldsEveryProfileIncludingTheVirtualOne) {
  Start({Profile("p1", {Drevon(kHeadset, c1_)})});
  EXPECT_THAT(hub_->ListCalls(), ElementsAre(true));
  hub_->failList = true;
  // cacheLoadouts returns the list before and after the refresh. When the hub fails, both are the
  // old one, so one bad answer does not empty the cache and later reads still work.
  auto [previous, current] = bridge_->cacheLoadouts();
  ASSERT_EQ(current.size(), 1u) << "a failed read keeps the list";
  EXPECT_EQ(previous.size(), 1u);
  EXPECT_TRUE(bridge_->GetGenericSettingsForLoadoutDevice("p1", "bridge_headset"));
}

TEST_F(BridgeTest, AModifiedConfigurationGivesOneEventPerProfileUsingIt) {
  // p1 names c1_ twice, but the glim entry gives no event, so p1 is reported once. p3 uses c2_,
  // whose contents are equal but whose id is not, and stays silent.
  Start({Profile("p1", {{"glim", "", c1_}, Drevon(kHeadset, c1_)}), Profile("p2", {Drevon(kHeadset, c1_)}),
         Profile("p3", {Drevon(kHeadset, c2_)})});
  ASSERT_TRUE(model_->UpdateConfigurationSettings(c1_, R"({"eq":"rock","gain":1})"));
  // The old and new objects carry just the changed property; the Bluetooth EQ is the same on both
  // sides and is left out. There is no oldConfigId, since the profiles kept their configuration.
  EXPECT_THAT(Sent(), ElementsAre(Broadcast{kConfigEvent, ConfigChange("p1", "", c1_, R"("eq_twoFourGhz")",
                                                                       R"("eq_twoFourGhz":)" + Eq("flat"),
                                                                       R"("eq_twoFourGhz":)" + Eq("rock"))},
                                  Broadcast{kConfigEvent, ConfigChange("p2", "", c1_, R"("eq_twoFourGhz")",
                                                                       R"("eq_twoFourGhz":)" + Eq("flat"),
                                                                       R"("eq_twoFourGhz":)" + Eq("rock"))}));

  events_->Clear();
  // The document changes from gain 1 to gain 2, but it converts to the same properties, so nothing
  // is sent.
  ASSERT_TRUE(model_->UpdateConfigurationSettings(c1_, R"({"eq":"rock","gain":2})"));
  EXPECT_THAT(Sent(), IsEmpty()) << "the same generic properties";
}

TEST_F(BridgeTest, ProfileModificationsCompareTheWholeList) {
  const std::string bare = Add("bare", kSettings, "");  // no undeployed settings: no properties
  const std::string plain = Add("plain", "{}", "{}", kPlain);
  Start({Profile("p1", {Drevon(kHeadset, c1_)}), Profile("p3", {Drevon(kHeadset, bare)}),
         Profile("gone", {Drevon(kHeadset, c1_)})});
  hub_->Set({Profile("p1", {Drevon(kHeadset, c2_)}),
             Profile("p2", {Drevon(kHeadset, c1_), {"glim", "", "x"}, Drevon(kPlain, plain)}),
             Profile("p3", {Drevon(kHeadset, c1_)})},
            "p1");
  // The event names p1, yet p2 and p3 are reported too: the ids in it do not limit the comparison,
  // which runs over the old and new lists as a whole.
  events_->Deliver("EVENT_LOADOUT_MODIFIED", Json::parse(R"({"version":1,"loadout_ids":["p1"]})"));
  const std::string both = R"("eq_bt":)" + Eq("bass") + R"(,"eq_twoFourGhz":)" + Eq("flat");
  // p1 gets an event with no changed settings, because its configuration id changed although the
  // properties are equal. p2 is new, so its old side is empty and oldConfigId is missing. plain
  // has no model and so no properties. For p3 the old side is empty although bare stores an eq:
  // without undeployed settings the bridge gives no properties. The removed profile sends nothing.
  EXPECT_THAT(events_->Sent(),
              ElementsAre(Broadcast{kConfigEvent, ConfigChange("p1", c1_, c2_, "", "", "")},
                          Broadcast{kConfigEvent, ConfigChange("p2", "", c1_, R"("eq_bt","eq_twoFourGhz")", "", both)},
                          Broadcast{kConfigEvent, R"({"version":2,"device":"plain","loadoutId":"p2","configId":")" +
                                                      plain +
                                                      R"(","changedSettings":[],"oldConfiguration":{},"newConfiguration":{}})"},
                          Broadcast{kConfigEvent,
                                    ConfigChange("p3", bare, c1_, R"("eq_bt","eq_twoFourGhz")", "", both)}));

  // Unsupported versions and other settings change nothing; the profiles setting refreshes.
  events_->Clear();
  // With an empty hub a refresh would drop p2, so a read of p2 that still works proves that none
  // took place.
  hub_->Set({}, "p1");
  events_->Deliver("EVENT_LOADOUT_MODIFIED", Json::parse(R"({"version":2})"));
  events_->Deliver("EVENT_APP_SETTING_CHANGED", Json::parse(R"({"key":"otherSetting","value":true})"));
  EXPECT_EQ(hub_->ListCalls().size(), 2u);
  EXPECT_TRUE(bridge_->GetGenericSettingsForLoadoutDevice("p2", "bridge_headset")) << "the cache is unchanged";
  events_->Deliver("EVENT_APP_SETTING_CHANGED", Json::parse(R"({"key":"pivraProfilesEnabled","value":true})"));
  EXPECT_EQ(hub_->ListCalls().size(), 3u);
  EXPECT_FALSE(bridge_->GetGenericSettingsForLoadoutDevice("p2", "bridge_headset"));
  EXPECT_THAT(events_->Sent(), IsEmpty());
}

TEST_F(BridgeTest, AWriteLandsInTheConfigurationAndTheGlobalSettingsAndComesBackAsEvents) {
  Start({Profile("p1", {Drevon(kHeadset, c1_)}), Profile("p2", {Drevon(kHeadset, c2_)})});
  // Covers three places a property can be stored: eq in the settings, bt in the undeployed
  // settings, line out in the global settings. The values mix parsed JSON with a typed struct,
  // which the bridge accepts alike.
  PropertyMap write{{gds::PropertyEQTwoFourGhz, Json::parse(R"({"type":"eq_name","name":"rock"})")},
                    {gds::PropertyEQBT, gds::EqualizerName{gds::EQTypeEQName, "pop"}},
                    {gds::PropertyLineOut, Json::parse(R"({"type":"line_out_write","mute":true})")}};
  ASSERT_TRUE(bridge_->SetGenericDeviceSettingsForActiveLoadout("bridge_headset", write));

  domains::Configuration stored = Stored(c1_);
  // The model returned {"eq":"rock"} and {"bt":"pop"}; merged into the stored documents they leave
  // gain and schema untouched.
  EXPECT_EQ(stored.Settings, R"({"eq":"rock","gain":1})");
  EXPECT_EQ(stored.UndeployedSettings, R"({"bt":"pop","schema":1})");
  EXPECT_EQ(Stored(c2_).Settings, kSettings);
  EXPECT_THAT(calls_.Of("DeployToDevice"), ElementsAre(base::Sprintf("DeployToDevice %d %s post=1 force=0 macros=0 commands=0", kPid, c1_)));
  // The change notice lists the deployed part alone; bt is absent since it belongs to the
  // undeployed settings.
  EXPECT_THAT(calls_.Of("SettingsChanged"), ElementsAre("SettingsChanged " + c1_ + R"( {"eq":"rock"})"));
  EXPECT_EQ(core::db::GetGlobalDeviceSettingsForDevice(kHeadset)->Settings, R"({"mute":1})");
  EXPECT_THAT(deviceWrites_->Log(), ElementsAre(R"(write {"mute":1})",
                                                R"(call post-global-device-settings-write ["{\"mute\":1}"])"));
  EXPECT_EQ(user_->calls, 1);

  // The two broadcasts come from hooks of two separate services, so their order is not fixed. The
  // two EQ changes arrive in one configuration event.
  EXPECT_THAT(Sent(), UnorderedElementsAre(
                          Broadcast{kConfigEvent, ConfigChange("p1", "", c1_, R"("eq_bt","eq_twoFourGhz")",
                                                               R"("eq_bt":)" + Eq("bass") + R"(,"eq_twoFourGhz":)" + Eq("flat"),
                                                               R"("eq_bt":)" + Eq("pop") + R"(,"eq_twoFourGhz":)" + Eq("rock"))},
                          Broadcast{"EVENT_GLOBAL_DEVICE_SETTINGS_CHANGED",
                                    R"({"version":1,"device":"bridge_headset","changedSettings":["line_out"],)"
                                    R"("oldGlobalSettings":{"line_out":)" + LineOut(false) +
                                        R"(},"newGlobalSettings":{"line_out":)" + LineOut(true) + "}}"}));

  auto read = bridge_->GetGenericSettingsForLoadoutDevice("p1", "bridge_headset");
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ(read->ConfigID, c1_);
  EXPECT_EQ(read->Settings, (PropertyMap{{gds::PropertyEQTwoFourGhz, gds::EqualizerName{gds::EQTypeEQName, "rock"}},
                                         {gds::PropertyEQBT, gds::EqualizerName{gds::EQTypeEQName, "pop"}},
                                         {gds::PropertyLineOut, gds::LineOut{gds::LineOutTypeRead, true, {}, {}, {}, {}}}}));
  EXPECT_THAT(read->Status, IsEmpty());
}

TEST_F(BridgeTest, AGlobalOnlyWriteLeavesTheConfigurationAndAsksForNoUser) {
  Start({Profile("p1", {Drevon(kHeadset, c1_)})});
  // Without a configuration property the bridge skips that store altogether: no user look-up, no
  // model activity, no deployment.
  ASSERT_TRUE(bridge_->SetGenericDeviceSettingsForActiveLoadout(
      "bridge_headset", {{gds::PropertyLineOut, Json::parse(R"({"type":"line_out_write","mute":true})")}}));
  EXPECT_EQ(user_->calls, 0);
  EXPECT_THAT(calls_.Lines(), IsEmpty());
  EXPECT_EQ(Stored(c1_).Settings, kSettings);
  EXPECT_EQ(core::db::GetGlobalDeviceSettingsForDevice(kHeadset)->Settings, R"({"mute":1})");
}

TEST_F(BridgeTest, RefusedWritesWriteNothing) {
  const std::string orphan = Add("orphan", "{}", "{}", kPlain);
  // The bridge caches this list now and keeps it while the loop changes the hub, so the cases run
  // against these entries.
  Start({Profile("p1", {Drevon(kHeadset, c1_), Drevon(kPlain, orphan)}), Profile("p2", {}),
         Profile("p3", {Drevon(kHeadset, "")})});
  const Json rock = Json::parse(R"({"type":"eq_name","name":"rock"})");
  const Json mute = Json::parse(R"({"type":"line_out_write","mute":true})");
  // active and hubDown prepare the hub, device and write form the call, and error is the full
  // expected text. Each case includes a line out write, which the headset would accept on its own,
  // so an unchanged store shows that one refusal stops the whole write.
  struct Case {
    const char* name;
    std::string active;
    bool hubDown;
    std::string device;
    PropertyMap write;
    std::string error;
  } cases[] = {
      {"one property the model cannot write", "p1", false, "bridge_headset",
       {{gds::PropertyEQTwoFourGhz, rock}, {gds::PropertyHeadphoneOut, mute}, {gds::PropertyLineOut, mute}},
       "one or more specified settings are not writable: headphone_out"},
      {"a storage the bridge does not know", "p1", false, "bridge_headset",
       {{gds::PropertyCPI, Json::object()}, {gds::PropertyLineOut, mute}},
       "one or more specified settings are not writable: Property cpi and type elsewhere"},
      {"a device without a model writes nothing", "p1", false, "plain", {{gds::PropertyLineOut, mute}},
       "one or more specified settings are not writable: line_out"},
      {"no active profile", "p1", true, "bridge_headset", {{gds::PropertyLineOut, mute}},
       "could not find active loadout: Error getting active loadout: hub down"},
      {"an active profile the cache lacks", "new", false, "bridge_headset", {{gds::PropertyLineOut, mute}},
       "could not find loadout"},
      {"an unknown device", "p1", false, "nobody", {{gds::PropertyLineOut, mute}}, "could not find device"},
      {"no entry for the device", "p2", false, "bridge_headset", {{gds::PropertyLineOut, mute}},
       "could not find device config in loadout"},
      {"an entry without a configuration", "p3", false, "bridge_headset", {{gds::PropertyLineOut, mute}},
       "could not find device config in loadout"},
      {"a failed conversion", "p1", false, "bridge_headset",
       {{gds::PropertyEQTwoFourGhz, Json::parse(R"({"type":"eq_name","name":""})")}, {gds::PropertyLineOut, mute}},
       "data conversion failed: config conversion: Error converting config settings: no EQ name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // p1 has no entries at the hub from here on, yet some writes get past the entry look-up: the
    // bridge takes the active id from the hub and the entries from its cache. For the active id
    // "new" the hub answers with a bare profile and the cache look-up fails.
    hub_->Set({Profile("p1", {})}, c.active);
    hub_->failActive = c.hubDown;
    auto st = bridge_->SetGenericDeviceSettingsForActiveLoadout(c.device, c.write);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.error);
    // Checks and conversions come before the first store. In the failed conversion the valid mute
    // is not written either, and the user has not been asked for yet.
    EXPECT_THAT(calls_.Lines(), IsEmpty());
    EXPECT_THAT(deviceWrites_->Log(), IsEmpty());
    EXPECT_EQ(user_->calls, 0);
  }
  EXPECT_EQ(Stored(c1_).Settings, kSettings);
  EXPECT_EQ(core::db::GetGlobalDeviceSettingsForDevice(kHeadset)->Settings, R"({"mute":0})");
  EXPECT_TRUE(base::Is(bridge_->SetGenericDeviceSettingsForActiveLoadout("nobody", {}).error(), ErrCouldNotFindDevice()));
}

TEST_F(BridgeTest, AGlobalWriteWithoutStoredSettingsFailsInTheMergeAfterTheConfigurationIsStored) {
  Start({Profile("p1", {Drevon(kHeadset, c1_)})});
  // Removes the document that SetUp stored, so the global write has nothing to merge into.
  Exec("delete from global_device_settings");
  auto st = bridge_->SetGenericDeviceSettingsForActiveLoadout(
      "bridge_headset", {{gds::PropertyEQTwoFourGhz, Json::parse(R"({"type":"eq_name","name":"rock"})")},
                         {gds::PropertyLineOut, Json::parse(R"({"type":"line_out_write","mute":true})")}});
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Text(), ::testing::StartsWith("Error updating global device settings: Error merging globalSettings: "));
  // The configuration is stored first and is not rolled back when the global part fails, so a
  // caller that gets an error can still find eq changed to rock.
  EXPECT_EQ(Stored(c1_).Settings, R"({"eq":"rock","gain":1})");
  EXPECT_THAT(deviceWrites_->Log(), IsEmpty());
}

TEST_F(BridgeTest, ABridgeWriteKeepsADeviceSyncStoredMeanwhile) {
  Start({Profile("p1", {Drevon(kHeadset, c1_)})});
  // The device reports a change of its own after the bridge has read the configuration.
  headset_->duringConversion = [&] {
    // Lands between the bridge's read, which saw gain 1, and its store.
    ASSERT_TRUE(model_->UpdateConfigSettingsByIdFromDeviceUpdate(kHeadset, kUser, c1_, R"({"gain":5})"));
  };
  ASSERT_TRUE(bridge_->SetGenericDeviceSettingsForActiveLoadout(
      "bridge_headset", {{gds::PropertyEQTwoFourGhz, Json::parse(R"({"type":"eq_name","name":"rock"})")}}));
  // The bridge passes on just the changed key, eq, and the merge works on the document that holds
  // the device's gain 5. Writing back the whole document read earlier would have returned gain to
  // 1.
  EXPECT_EQ(Stored(c1_).Settings, R"({"eq":"rock","gain":5})");
}

TEST_F(BridgeTest, ReadsOfAProfileDevice) {
  const std::string orphan = "no-such-config";
  // Sets up the failures below: p2 refers to a configuration that does not exist, p3 has no entry
  // for the device, and p9 is not in the list.
  Start({Profile("p1", {Drevon(kHeadset, c1_)}), Profile("p2", {Drevon(kPlain, orphan)}), Profile("p3", {})});
  auto read = bridge_->GetGenericSettingsForLoadoutDevice("p1", "bridge_headset");
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ(read->ConfigID, c1_);
  EXPECT_EQ(read->Settings, (PropertyMap{{gds::PropertyEQTwoFourGhz, gds::EqualizerName{gds::EQTypeEQName, "flat"}},
                                         {gds::PropertyEQBT, gds::EqualizerName{gds::EQTypeEQName, "bass"}},
                                         {gds::PropertyLineOut, gds::LineOut{gds::LineOutTypeRead, false, {}, {}, {}, {}}}}));

  struct Case {
    std::string loadout, device, error;
  } cases[] = {
      {"p9", "bridge_headset", "could not find loadout"},
      {"p1", "nobody", "could not find device"},
      {"p3", "bridge_headset", "could not find device config in loadout"},
      {"p2", "plain", ""},  // the configuration look-up's own error
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loadout + " " + c.device);
    auto r = bridge_->GetGenericSettingsForLoadoutDevice(c.loadout, c.device);
    ASSERT_FALSE(r);
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().Text(), c.error);
    }
  }

  // An array is valid JSON, so it is the shape and not the parsing that is refused; the whole read
  // fails, though the configuration part is readable.
  ASSERT_TRUE(core::db::UpdateGlobalDeviceSettingsAndSchemaForDevice(kHeadset, "[1]", 1));
  auto notObject = bridge_->GetGenericSettingsForLoadoutDevice("p1", "bridge_headset");
  ASSERT_FALSE(notObject);
  EXPECT_EQ(notObject.error().Text(), "global settings must be an object with properties");
}

TEST_F(BridgeTest, StatusChangesGoOutUnderTheRedirectedName) {
  Start({});
  const std::string statusEvent = "EVENT_DEVICE_STATUS_CHANGED";
  const std::string battery = R"({"type":"single_battery","statusKnown":true,"percent":40,"charging":false})";
  auto link = [](const char* status) {
    return std::string(R"({"type":"twoFour_bt_wired","twoFourGHZStatus":")") + status +
           R"(","btStatus":"unknown","wiredStatus":"unknown"})";
  };

  // The dongle's cache starts with the link and no battery, so the first report has an empty old
  // side.
  bridge_->HandleDeviceEventStatusUpdate("pipwick_case", {{"battery", 40}});
  bridge_->HandleDeviceEventStatusUpdate("pipwick_case", {{"battery", 40}});  // unchanged
  bridge_->HandleDeviceEventStatusUpdate("pipwick_case", {});                 // conversion fails
  module_ipc::DeviceConnectionData connected;
  connected.DeviceName = "pipwick_case";
  connected.ConnectedProductId = 5;
  bridge_->HandleDeviceConnectionStatusUpdate(connected);
  module_ipc::DeviceDisconnectionData gone;
  gone.DeviceName = "pipwick_case";
  gone.DisconnectedProductId = 5;
  bridge_->HandleDeviceDisconnectionStatusUpdate(gone);
  // No old status: neither is converted.
  connected.DeviceName = "quiet_dongle";
  // The cached status is empty, so there is nothing to compare with and the bridge does not ask
  // the model; the empty log of quiet_ below shows it.
  bridge_->HandleDeviceConnectionStatusUpdate(connected);
  gone.DeviceName = "bridge_headset";
  bridge_->HandleDeviceDisconnectionStatusUpdate(gone);

  // The connection result also contains the battery at 40, but an equal value is no change, so
  // just the link is listed.
  EXPECT_THAT(events_->Sent(),
              ElementsAre(Broadcast{statusEvent, R"({"version":1,"device":"pipwick_dongle","changedStatuses":["batteryLevels"],)"
                                                 R"("oldStatus":{},"newStatus":{"batteryLevels":)" + battery + "}}"},
                          Broadcast{statusEvent, R"({"version":1,"device":"pipwick_dongle","changedStatuses":["wirelessConnection"],)"
                                                 R"("oldStatus":{"wirelessConnection":)" + link("unknown") +
                                                     R"(},"newStatus":{"wirelessConnection":)" + link("connected") + "}}"},
                          Broadcast{statusEvent, R"({"version":1,"device":"pipwick_dongle","changedStatuses":["wirelessConnection"],)"
                                                 R"("oldStatus":{"wirelessConnection":)" + link("connected") +
                                                     R"(},"newStatus":{"wirelessConnection":)" + link("not_connected") + "}}"}));
  // The repeated and the failing event reached the model as well; whether there is anything to
  // send is decided after the conversion.
  EXPECT_THAT(dongle_->Calls(), ElementsAre("event", "event", "event", "connect 5", "disconnect 5"));
  EXPECT_THAT(quiet_->Calls(), IsEmpty());
}

TEST_F(BridgeTest, GlobalSettingsHooksWithoutAnOldObjectSendNothing) {
  Start({});
  domains::Device headset = devices_->devices[kHeadset];
  // Removes the row stored by SetUp, so the next update is a first store without an old value.
  // With the row in place, mute going from 0 to 1 would count as a change and be broadcast.
  Exec("delete from global_device_settings");
  // A first store: the hook's old value is absent.
  ASSERT_TRUE(global_->UpdateSettings(headset, Json::parse(R"({"mute":1})")));
  // The same properties again.
  ASSERT_TRUE(global_->UpdateSettings(headset, Json::parse(R"({"mute":1})")));
  // The second update does have an old value, but mute going from 1 to 1 is no change.
  EXPECT_THAT(Sent(), IsEmpty());
}

}  // namespace loadout_generic_device_settings_test
}  // namespace core::loadout_generic_device_settings
