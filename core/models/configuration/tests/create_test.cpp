/*
 * Checks how configurations are created, validated, named, duplicated and set up when a device is
 * linked, using the process-wide model over a test store. The fixture plugs in fakes for device
 * support, analytics, the device handler, triggers and the application hub, and takes them out
 * again, because the model outlives each test. A creation fills blank documents from the device,
 * runs migrations before bindings are made, lets the device name the resulting settings and, in
 * Create, deploys. Tests provoke failures through scripted fakes and SQLite triggers, then look at
 * both the returned result and the rows left behind.
 */
#include <gmock/gmock.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/db/bindings.h"
#include "core/db/configurations.h"
#include "core/db/db.h"
#include "core/db/kve_commands.h"
#include "core/db/tests/store_fixture.h"
#include "core/device/tests/fake_device_handler.h"
#include "core/models/application/application.h"
#include "core/models/application/tests/fake_hub.h"
#include "core/models/configuration/configuration.h"
#include "core/models/configuration/tests/fakes.h"

namespace core::models::configuration {
namespace create_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

constexpr std::int64_t kDevice = 50;
constexpr std::int64_t kUser = 9;
// Stored as the device's connected product id. The device's own product_id is 80, and the two must
// not be mixed up: the after-creation function is evaluated with 80, while the sync set is keyed
// by this one.
constexpr std::uint32_t kPid = 0x12340050;

// Answers "assign_new_config_name" as scripted (no settings unless `answer`) and records its
// arguments; `during` runs inside the call.
class NamingSupport : public testing::FakeDeviceSupport {
 public:
  // Takes precedence over answer, but the call has by then been recorded and during has run.
  std::optional<base::Error> fail;
  std::optional<nlohmann::json> answer;
  // Stands in for another writer that acts between the insert of the new row and the storing of
  // the named settings.
  std::function<void()> during;
  // Holds only the naming calls, each as its parameter list: the settings as JSON, then the name.
  std::vector<std::vector<nlohmann::json>> calls;
  core::device::support::JsonResult EvalDeviceFunctionToJsonWithParams(std::uint32_t, std::string_view name,
                                                                       const std::vector<nlohmann::json>& params) override {
    if (name == "assign_new_config_name") calls.push_back(params);
    // Checked first because calling an empty std::function throws.
    if (during) during();
    if (fail) return base::Fail(*fail);
    return answer;
  }
};

class RecordingAnalytics : public analyticsService {
 public:
  struct Event {
    std::string name;
    std::map<std::string, nlohmann::json> properties;
  };
  std::vector<Event> events;
  // Reports success, so tracking cannot be the reason a creation under test fails.
  base::Status Track(const std::string& event, const std::string&,
                     const std::map<std::string, nlohmann::json>& properties) override {
    events.push_back({event, properties});
    return {};
  }
};

// Stores {"migrated":<name>} as the settings of every configuration it is given, except those
// whose name it refuses.
class StoringMigrations : public IMigrationModel {
 public:
  // Compared with the whole name. Left empty, it refuses only a configuration that has no name.
  std::string refuse;
  std::vector<std::string> migrated;
  base::Status Initialize() override { return {}; }
  // Writes to the store and leaves the configuration it was given untouched, so the caller sees
  // the new settings only by reading the row again.
  base::Status UpdateConfiguration(const domains::Configuration& config) override {
    if (config.Name == refuse) return base::Fail("schema 3 failed");
    migrated.push_back(config.Name);
    return core::db::UpdateConfigurationSettings(config.Id, "{\"migrated\":\"" + config.Name + "\"}");
  }
  // Fails, so that a creation relying on this call instead of UpdateConfiguration would be
  // noticed.
  base::Result<MigratedDocuments> RunMigrations(std::string_view, std::string_view, std::string_view,
                                                std::uint64_t) override {
    return base::Fail("not used");
  }
};

// Notes the device functions evaluated without arguments: "<name> <pid>".
class EvalRecordingHandler : public core::device::testing::FakeDeviceHandler {
 public:
  std::vector<std::string> evaluated;
  // Notes the call and then fails it, which lets the Create test show that an error from the
  // after-creation function does not undo the creation.
  core::device::JsonValueResult EvalDeviceFunction(std::uint32_t pid, const std::string& name) override {
    evaluated.push_back(name + " " + std::to_string(pid));
    return {std::nullopt, base::Error("no such function")};
  }
};

// Model() is shared by the whole process, so whatever SetUp plugs into it has to be unplugged in
// TearDown. Hooks are the exception: they stay registered, and a test that adds one must allow for
// that.
class CreationTest : public core::db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    support_ = std::make_shared<NamingSupport>();
    analytics_ = std::make_shared<RecordingAnalytics>();
    Model()->SetDeviceSupport(support_);
    Model()->SetAnalytics(analytics_);
    Model()->SetDeviceHandler(handler_);
    Model()->SetUniversalTriggers(std::make_shared<testing::RecordingTriggers>(calls_));
    hub_ = std::make_shared<application::testing::FakeHub>();
    settings_ = std::make_shared<application::testing::FakeSettings>();
    apps_ = std::make_shared<application::instance>(hub_);
    application::SetInstance(apps_);
    // Lets the store fill in the applications of the configurations it returns from the instance
    // published just above.
    core::db::SetApplicationModel(application::StoreView());
    // A device with factory documents, connected, and initial bindings: one for new
    // configurations, one only for its first set.
    Exec("insert into devices (id, product_id, name, connected_product_id, settings, undeployedsettings) "
         "values (?, 80, 'Pad', ?, '{\"factory\":1}', '{\"schema\":0}')",
         core::db::Params(kDevice, static_cast<std::int64_t>(kPid)));
    Exec("insert into initial_bindings (id, trigger_data, type, default_config_device_id, add_to_new_configs) values "
         "(201, '{}', 'os_macro', ?, 1), (202, '{}', 'transparent_macro', ?, 0)",
         core::db::Params(kDevice, kDevice));
  }
  void TearDown() override {
    Model()->SetDeviceSupport(nullptr);
    Model()->SetAnalytics(nullptr);
    Model()->SetDeviceHandler(nullptr);
    Model()->SetUniversalTriggers(nullptr);
    // Waits for outstanding firings while the store still exists. Migrations are not reset in this
    // function, so a test that sets them has to clear them itself.
    Model()->Shutdown();
    application::SetInstance(nullptr);
    core::db::SetApplicationModel(nullptr);
    StoreTest::TearDown();
  }
  // Call this after the hub has been given its games and profiles, as the tests that need
  // applications do.
  void StartApps() { apps_->Initialize(settings_, nullptr); }
  // Goes straight to the store, so no validation, migration, naming or event takes place. That
  // allows rows the model would object to, such as a name that is not UTF-8.
  static std::string Add(const std::string& name, std::int64_t device = kDevice, std::int64_t active = 0) {
    auto id = core::db::CreateMutableConfiguration(name, kUser, device, active, "{}", "{}", 0, "0", "", 0);
    EXPECT_TRUE(id) << id.error().Text();
    return id.value_or("");
  }
  static std::vector<std::string> Types(const domains::Configuration& c) {
    std::vector<std::string> out;
    for (const auto& b : c.Bindings) out.push_back(b.Type);
    return out;
  }
  // Keeps the order of the query, which is by name; the tests compare with ElementsAre and rely on
  // it. A failed read is recorded and gives an empty list.
  static std::vector<std::string> Names(std::int64_t device = kDevice) {
    std::vector<std::string> out;
    // Held in a variable: a range-for over *(the call) would outlive the value it reads.
    auto configs = core::db::ConfigurationsForDevice(device, kUser, false);
    EXPECT_TRUE(configs) << configs.error().Text();
    if (!configs) return out;
    for (const auto& c : *configs) out.push_back(c.Name);
    return out;
  }

  std::shared_ptr<NamingSupport> support_;
  std::shared_ptr<RecordingAnalytics> analytics_;
  testing::Calls calls_;
  std::shared_ptr<EvalRecordingHandler> handler_ = std::make_shared<EvalRecordingHandler>();
  std::shared_ptr<application::testing::FakeHub> hub_;
  std::shared_ptr<application::testing::FakeSettings> settings_;
  std::shared_ptr<application::instance> apps_;
};

// The smallest binding the tests need. Passing "broken" as the type makes a SQLite trigger in one
// of the tests refuse the row.
domains::Binding OsMacro(std::string type = "os_macro") {
  domains::Binding b;
  b.Type = std::move(type);
  b.TriggerData = "{}";
  b.OSMacroType = "copy";
  return b;
}

// Each document falls back to the device's factory one separately, and a string of only blanks and
// tabs counts as blank. The device's initial bindings are used only if the settings are blank and
// no bindings are given: {"mine":2} without bindings yields none, while blank settings with two
// bindings yield just those two.
TEST_F(CreationTest, FactoryDocumentsAndBindingsFillWhatIsBlank) {
  struct Case {
    const char* name;
    std::string settings;
    std::string undeployed;
    std::vector<domains::Binding> bindings;
    std::string wantSettings;
    std::string wantUndeployed;
    std::vector<std::string> wantBindings;
  } cases[] = {
      {"blank: factory documents and the bindings for new configurations", " \t", "", {}, "{\"factory\":1}",
       "{\"schema\":0}", {"os_macro"}},
      {"settings given: exactly the bindings given, none", "{\"mine\":2}", "", {}, "{\"mine\":2}", "{\"schema\":0}", {}},
      {"blank settings with bindings: those", "", "{\"u\":1}", {OsMacro("transparent_macro"), OsMacro()}, "{\"factory\":1}",
       "{\"u\":1}", {"transparent_macro", "os_macro"}},
  };
  // Gives each case its own name, from "Made 0" to "Made 2", as all rows stay on the same device.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = Model()->CreateWithoutDeploy({.UserId = kUser,
                                              .DeviceId = kDevice,
                                              .Name = "Made " + std::to_string(n++),
                                              .Settings = c.settings,
                                              .UndeployedSettings = c.undeployed,
                                              .ConfigPageModalLocalizationKey = "notice",
                                              .Bindings = c.bindings});
    ASSERT_TRUE(made) << made.error().Text();
    EXPECT_EQ(made->Settings, c.wantSettings);
    EXPECT_EQ(made->UndeployedSettings, c.wantUndeployed);
    EXPECT_EQ(Types(*made), c.wantBindings);
    EXPECT_EQ(made->Mutable, 1);
    EXPECT_EQ(made->IsDeleted, 0);
    EXPECT_EQ(made->OnDeployKveCommandId, "0");
    EXPECT_EQ(made->ConfigPageModalLocalizationKey, "notice");
  }
  EXPECT_THAT(analytics_->events, IsEmpty()) << "no source, no event";
}

// Create adds a deploy and the after-creation function to the plain creation. The function fails
// in the first part and the deploy is refused in the second, and both times a configuration comes
// back.
TEST_F(CreationTest, CreateDeploysAndRunsTheAfterCreationFunctionWithoutFailingOnEither) {
  auto made = Model()->Create(
      {.UserId = kUser, .DeviceId = kDevice, .Name = "Deployed", .Bindings = {OsMacro()}, .Source = "client"});
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(made->LastDeployed, 1) << "deployed with the last-deployed mark";
  EXPECT_EQ(made->Settings, "{\"factory\":1}");
  // The number is the product_id from the devices row, not the connected product id.
  EXPECT_THAT(handler_->evaluated, ElementsAre("post_config_creation 80"));
  std::vector<std::string> events;
  for (const auto& e : analytics_->events) events.push_back(e.name);
  EXPECT_THAT(events, ElementsAre("Configuration Created", "Configuration Deployed"));

  // A sync device without a sync configuration refuses the deploy; the creation stands.
  support_->sync.insert(kPid);
  auto refused = Model()->Create({.UserId = kUser, .DeviceId = kDevice, .Name = "Not deployed", .Bindings = {OsMacro()}});
  ASSERT_TRUE(refused) << refused.error().Text();
  // The refused deploy leaves no mark, yet the function was evaluated for this configuration too,
  // which makes two evaluations in all.
  EXPECT_EQ(refused->LastDeployed, 0);
  EXPECT_EQ(handler_->evaluated.size(), 2u);
}

// Every kind of attachment has one item that fails and one that works. The failing binding and
// trigger come first in their lists, so the test also shows that a failure does not stop the items
// after it.
TEST_F(CreationTest, FailedApplicationLinksBindingsAndTriggersAreSkipped) {
  // Raising abort makes SQLite reject just the matching insert, so an ordinary binding still goes
  // in.
  Exec("create trigger refuse_binding before insert on bindings when new.type = 'broken' "
       "begin select raise(abort, 'refused binding'); end");
  Exec("create trigger refuse_trigger before insert on universal_triggers when new.params = 'broken' "
       "begin select raise(abort, 'refused trigger'); end");
  hub_->SetGames({application::testing::Game("3_a", "Alpha"), application::testing::Game("3_b", "Beta")});
  hub_->SetProfiles({application::testing::Profile("pa", "3_a"), application::testing::Profile("pb", "3_b")});
  StartApps();
  // Makes the hub refuse to link Beta's profile. With 9_unknown matching no game, only Alpha can
  // be linked.
  hub_->failing.insert("PUT loadouts/pb/configs");

  keyloom::UniversalTrigger good, bad;
  good.TargetRef = "cmd";
  good.TriggerData = "{}";
  bad = good;
  bad.Params = "broken";
  auto made = Model()->CreateWithoutDeploy({.UserId = kUser,
                                            .DeviceId = kDevice,
                                            .Name = "Linked",
                                            .Settings = "{}",
                                            .GameIds = {"3_a", "3_b", "9_unknown"},
                                            .Bindings = {OsMacro("broken"), OsMacro()},
                                            .UniversalTriggers = {bad, good},
                                            .Source = "client"});
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(Types(*made), std::vector<std::string>{"os_macro"});
  ASSERT_EQ(made->UniversalTriggers.size(), 1u);
  // The given trigger had no tie set; the creation ties it to the new configuration by storing
  // that configuration's id.
  EXPECT_EQ(made->UniversalTriggers[0].TiedTo, 1u);
  EXPECT_EQ(made->UniversalTriggers[0].TieRef, made->Id);
  ASSERT_EQ(made->Applications.size(), 1u);
  // The creation is given game ids, but the configuration carries the id of the game's profile:
  // 3_a becomes pa.
  EXPECT_EQ(made->Applications[0].Id, "pa");

  ASSERT_EQ(analytics_->events.size(), 1u);
  EXPECT_EQ(analytics_->events[0].name, "Configuration Created");
  // The event names only the applications that were really linked, so Beta is absent although it
  // was asked for.
  EXPECT_EQ(nlohmann::json(analytics_->events[0].properties),
            (nlohmann::json{{"configuration_applications", nlohmann::json::array({"Alpha"})},
                            {"configuration_id", made->Id},
                            {"configuration_name", "Linked"},
                            {"device_id", kDevice},
                            {"source", "client"}}));
}

// A failed migration ends both the mutable and the immutable creation, and its error text is
// passed on unchanged.
TEST_F(CreationTest, NewConfigurationsAreMigratedBeforeTheirBindingsAreMade) {
  auto migrations = std::make_shared<StoringMigrations>();
  SetMigrations(migrations);
  migrations->refuse = "Refused";
  auto made = Model()->CreateWithoutDeploy({.UserId = kUser, .DeviceId = kDevice, .Name = "Fresh"});
  auto refused = Model()->CreateWithoutDeploy({.UserId = kUser, .DeviceId = kDevice, .Name = "Refused"});
  auto immutable = Model()->CreateImmutable("imm-2", kUser, kDevice, "Factory", 0, "{}", "{}", "", {OsMacro()}, {}, "");
  auto refusedImmutable =
      Model()->CreateImmutable("imm-3", kUser, kDevice, "Refused", 0, "{}", "{}", "", {OsMacro()}, {}, "");
  // Done before the assertions, because a failing ASSERT leaves the test at once and the
  // migrations would stay in place for the tests that follow.
  SetMigrations(nullptr);

  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(made->Settings, "{\"migrated\":\"Fresh\"}");
  // One call for four creations: "Refused" ended before the naming step, and immutable
  // configurations are not named by the device.
  ASSERT_EQ(support_->calls.size(), 1u);
  EXPECT_EQ(support_->calls[0][0], (nlohmann::json{{"migrated", "Fresh"}})) << "the device names the migrated settings";
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "schema 3 failed");
  ASSERT_TRUE(immutable);
  EXPECT_THAT(migrations->migrated, ElementsAre("Fresh", "Factory"));
  ASSERT_FALSE(refusedImmutable);
  // The configuration imm-3 was given a binding, so a zero here shows that the migration comes
  // before the bindings; imm-2 got its one.
  EXPECT_EQ(Count("select count(*) from bindings where config_id = 'imm-3'"), 0) << "no bindings after a failed migration";
  EXPECT_EQ(Count("select count(*) from bindings where config_id = 'imm-2'"), 1);
}

// The device receives the parsed settings and the name. Its error becomes the error of the
// creation, but the row inserted earlier is not taken back.
TEST_F(CreationTest, TheDeviceIsAskedToNameTheNewSettingsAndItsFailureEndsTheCreation) {
  auto made = Model()->CreateWithoutDeploy({.UserId = kUser, .DeviceId = kDevice, .Name = "Named", .Settings = "{\"a\":1}"});
  ASSERT_TRUE(made) << made.error().Text();
  ASSERT_EQ(support_->calls.size(), 1u);
  // The JSON library compares numbers by value, so 1.0 here matches whether the settings were
  // parsed as an integer or as a floating-point number.
  EXPECT_EQ(support_->calls[0], (std::vector<nlohmann::json>{nlohmann::json{{"a", 1.0}}, "Named"}));

  support_->fail = base::Error("no such function");
  auto failed = Model()->CreateWithoutDeploy({.UserId = kUser, .DeviceId = kDevice, .Name = "Refused"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "no such function");
  EXPECT_THAT(Names(), ElementsAre("Named", "Refused")) << "the row stays";

  // Application devices and devices without a connected product id are not asked.
  support_->calls.clear();
  // The scripted failure is still set, so a creation that did ask the device would fail here as
  // well as show up in calls.
  Exec("update devices set type = 6 where id = ?", core::db::Params(kDevice));
  EXPECT_TRUE(Model()->CreateWithoutDeploy({.UserId = kUser, .DeviceId = kDevice, .Name = "App"}));
  Exec("update devices set type = 0, connected_product_id = 0 where id = ?", core::db::Params(kDevice));
  EXPECT_TRUE(Model()->CreateWithoutDeploy({.UserId = kUser, .DeviceId = kDevice, .Name = "Unplugged"}));
  EXPECT_THAT(support_->calls, IsEmpty());

  auto noDevice = Model()->CreateWithoutDeploy({.UserId = kUser, .DeviceId = 404, .Name = "Nowhere", .Settings = "{}"});
  EXPECT_FALSE(noDevice) << "a configuration of a device with no record";
}

// The new settings must go into the row as it stands at that moment. Writing back the copy read
// before the device was asked would wipe out the undeployed settings that the other writer stored
// meanwhile.
TEST_F(CreationTest, TheNamedSettingsAreStoredIntoTheRowAsItStandsThen) {
  // The device names the settings while another writer changes the new row's undeployed settings.
  support_->answer = nlohmann::json{{"name", "Named"}, {"a", 1}};
  support_->during = [] {
    Exec("update configurations set undeployedsettings = '{\"meanwhile\":1}' where name = 'Named'");
  };
  // Hooks stay registered for the process: the callback owns what it writes to.
  auto modified = std::make_shared<testing::Calls>();
  // Among the extras, the first holds the settings before the change and the third the settings
  // after it. The device check leaves out events for other devices.
  ASSERT_TRUE(Model()->AddConfigurationEventHook(
      ConfigModified, [modified](std::int64_t device, const std::string& id, const std::vector<std::string>& extras) {
        if (device == kDevice) (void)modified->Note(id + " " + extras[0] + " -> " + extras[2]);
      }));
  auto made = Model()->CreateWithoutDeploy({.UserId = kUser, .DeviceId = kDevice, .Name = "Named", .Settings = "{\"a\":1}"});
  ASSERT_TRUE(made) << made.error().Text();
  // The keys come out in alphabetical order, so "a" precedes "name" although the answer lists them
  // the other way round.
  EXPECT_EQ(made->Settings, R"({"a":1,"name":"Named"})");
  EXPECT_EQ(made->UndeployedSettings, R"({"meanwhile":1})") << "the other writer's change stays";
  // The event is delivered by a firing that may still be running, so this waits for it before the
  // lines are read.
  Model()->Shutdown();
  EXPECT_THAT(modified->Lines(), ElementsAre(made->Id + R"( {"a":1} -> {"a":1,"name":"Named"})"));
  modified->Clear();

  // A store that fails ends the creation; the row stays as inserted.
  support_->during = nullptr;
  // Refuses only an update whose settings contain "Refused". The insert with {} passes, so it is
  // the storing of the device's answer that fails.
  Exec("create trigger refuse_rename before update of settings on configurations when new.settings like '%Refused%' "
       "begin select raise(abort, 'refused store'); end");
  support_->answer = nlohmann::json{{"name", "Refused"}};
  auto refused = Model()->CreateWithoutDeploy({.UserId = kUser, .DeviceId = kDevice, .Name = "Refused", .Settings = "{}"});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Text(), ::testing::HasSubstr("refused store"));
  EXPECT_EQ(Count("select count(*) from configurations where name = 'Refused' and settings = '{}'"), 1);
}

// Names are compared without regard to case and only within the same device, and a configuration
// never clashes with itself: "Default" under its own id passes, while "default" without an id is
// taken.
TEST_F(CreationTest, ValidationCodes) {
  std::string mine = Add("Default");
  Add("Caf\xff");
  std::string racing = Add("Racing");
  Add("Elsewhere", kDevice + 1);
  hub_->SetGames({application::testing::Game("3_a", "Alpha")});
  // Links Alpha's profile to the Racing configuration on this device, which is what makes Alpha
  // count as launching one already.
  hub_->SetProfiles({application::testing::Profile("pa", "3_a", {{"drevon", std::to_string(kDevice), racing}})});
  StartApps();
  domains::Application alpha;
  alpha.Id = "pa";
  alpha.Name = "Alpha";

  // Codes add up where several problems apply, with the taken name before the invalid characters,
  // but a blank name yields only the required code. An application problem reads code,
  // application, configuration. The case with the zero byte passes its length of 8, as the string
  // would otherwise end after "Bad".
  struct Case {
    const char* name;
    std::string configName;
    std::string id;
    std::vector<domains::Application> apps;
    std::vector<std::string> names;
    std::vector<std::string> appProblems;
  } cases[] = {
      {"only blanks", "   ", "", {}, {"configNameRequired"}, {}},
      {"empty, with an application", "", "", {alpha}, {"configNameRequired"}, {"alreadyAutolaunches|Alpha|Racing"}},
      {"another case of a taken name", "default", "", {}, {"configNameTaken"}, {}},
      {"its own name", "Default", mine, {}, {}, {}},
      {"another device's name", "Elsewhere", "", {}, {}, {}},
      {"taken and not UTF-8", "caf\xff", "", {}, {"configNameTaken", "invalidCharacters"}, {}},
      {"a zero byte", std::string("Bad\0name", 8), "", {}, {"invalidCharacters"}, {}},
      {"blanks around and inside", "  My  name ", "", {}, {}, {}},
      {"the application's own configuration", "Racing 2", racing, {alpha}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    domains::Configuration config;
    config.Id = c.id;
    config.Name = c.configName;
    config.DeviceId = kDevice;
    config.Applications = c.apps;
    auto v = Model()->ValidateConfiguration(kUser, config);
    ASSERT_TRUE(v) << v.error().Text();
    EXPECT_EQ(v->NameValidations, c.names);
    EXPECT_EQ(v->AppValidations, c.appProblems);
  }
  // Empty lists are written as [] and not as null.
  EXPECT_EQ(base::JsonMarshal(ConfigurationValidations{{"configNameRequired"}, {}}).value(),
            "{\"nameValidations\":[\"configNameRequired\"],\"appValidations\":[]}");
}

// Names are limited to 50 bytes including the suffix. As " (1)" takes 4 bytes, a taken name of 50
// is cut to 46 first. A cut that would fall inside a character moves back: 49 letters and a
// two-byte character make 51 bytes, so 49 remain.
TEST_F(CreationTest, FreeNames) {
  const std::string fifty(50, 'n');
  const std::string e = "\xC3\xA9";  // two bytes
  struct Case {
    const char* name;
    std::string given;
    std::vector<std::string> taken;
    std::string want;  // empty: the iteration error
  } cases[] = {
      {"free", "Fresh", {}, "Fresh"},
      {"free and long: cut to 50 bytes", fifty + "tail", {}, fifty},
      {"taken: the first suffix", "Taken", {"taken"}, "Taken (1)"},
      {"taken twice", "Taken", {"Taken", "Taken (1)"}, "Taken (2)"},
      {"taken at 50 bytes: 46 bytes and the suffix", fifty, {fifty}, std::string(46, 'n') + " (1)"},
      {"a cut never splits a character", std::string(49, 'a') + e, {}, std::string(49, 'a')},
      {"nor before a suffix", std::string(45, 'a') + e + "xyz", {std::string(45, 'a') + e + "xyz"},
       std::string(45, 'a') + " (1)"},
      {"the 25th candidate is tried", "Full", {}, "Full (24)"},
      {"all 25 taken", "Full", {}, ""},
  };
  // The name itself is the first of the 25 candidates, and the suffixes 1 to 24 are the rest. The
  // loop takes "Full" and suffixes 1 to 23, leaving "Full (24)" as the last chance; the error case
  // takes that one as well.
  for (Case& c : cases) {
    if (c.given == "Full") {
      c.taken.push_back("Full");
      for (int i = 1; i < 24; ++i) c.taken.push_back("Full (" + std::to_string(i) + ")");
      if (c.want.empty()) c.taken.push_back("Full (24)");
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows from the previous case would otherwise still count as taken names.
    Exec("delete from configurations");
    for (const std::string& t : c.taken) Add(t);
    Add(c.given, kDevice + 1);  // another device's names do not count
    auto got = Model()->ProduceAvailableConfigName(c.given, kDevice, kUser);
    if (c.want.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), "Config name availability check max iterations (25) exceeded");
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

// The copy takes over documents, modal key and bindings but not the active mark, so the original
// remains the last active configuration of the device.
TEST_F(CreationTest, DuplicatesAreInactiveCopiesUnderAFreeName) {
  StartApps();
  auto original = Model()->CreateWithoutDeploy({.UserId = kUser,
                                                .DeviceId = kDevice,
                                                .Name = "Orig",
                                                .Active = 1,
                                                .Settings = "{\"s\":1}",
                                                .UndeployedSettings = "{\"u\":1}",
                                                .ConfigPageModalLocalizationKey = "k",
                                                .Bindings = {OsMacro()}});
  ASSERT_TRUE(original);
  // The requested name equals the original's, so the first suffix is used. The 1 after it is what
  // ends up in IsPivraAutoCreated.
  auto copy = Model()->DuplicateWithoutDeploy(original->Id, kUser, "Orig", 1, "", std::nullopt);
  ASSERT_TRUE(copy) << copy.error().Text();
  EXPECT_NE(copy->Id, original->Id);
  EXPECT_EQ(copy->Name, "Orig (1)");
  EXPECT_EQ(copy->Active, 0);
  EXPECT_EQ(copy->Settings, "{\"s\":1}");
  EXPECT_EQ(copy->UndeployedSettings, "{\"u\":1}");
  EXPECT_EQ(copy->ConfigPageModalLocalizationKey, "k");
  EXPECT_EQ(copy->IsPivraAutoCreated, 1);
  EXPECT_EQ(Types(*copy), std::vector<std::string>{"os_macro"});
  EXPECT_EQ(core::db::LastActiveConfigurationFor(kDevice, kUser)->Id, original->Id);

  auto missing = Model()->DuplicateWithoutDeploy("no-such-id", kUser, "X", 0, "", std::nullopt);
  ASSERT_FALSE(missing);
  // The lookup's own error is kept behind a prefix that names the id.
  EXPECT_EQ(missing.error().Text(), "Error finding config no-such-id: No results from FindConfigurationById");
}

// The caller chooses the id, and the documents are stored as given: blank settings stay blank,
// unlike with the mutable creations above.
TEST_F(CreationTest, ImmutableConfigurationsKeepTheirIdAndDocuments) {
  auto made = Model()->CreateImmutable("imm-1", kUser, kDevice, "Factory", 0, "", "{}", "key", {OsMacro()}, {},
                                       "{\"x\":1}");
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(made->Id, "imm-1");
  EXPECT_EQ(made->Mutable, 0);
  EXPECT_EQ(made->Settings, "") << "no factory fallback";
  EXPECT_EQ(made->ExtraProperties, "{\"x\":1}");
  EXPECT_EQ(core::db::BindingsForConfig("imm-1")->size(), 1u);
  // An id already in use is refused; the existing configuration is not replaced.
  EXPECT_FALSE(Model()->CreateImmutable("imm-1", kUser, kDevice, "Again", 0, "", "", "", {}, {}, ""));
}

// The first link makes all the configurations of the device and returns false. The second makes
// only the one flagged as added later and returns true. The flag is cleared in doing so, which is
// why a third run adds nothing.
TEST_F(CreationTest, LinkingADeviceTwiceCreatesOnlyInitialConfigurationsAddedLater) {
  // Device 1 ships an initial configuration "Game Mode" and bindings whose commands name the
  // configurations still to be made.
  Exec("insert or replace into devices (id, product_id, name, settings, undeployedsettings) values (1, 81, 'Demo', '{}', '{}')");
  Exec("insert into immutable_configurations (id, device_id, name, settings, uid) values (5, 1, 'Factory', '{}', 'imm-5')");

  auto first = Model()->InitConfigsforDevice(kUser, 1, true);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_FALSE(*first);
  EXPECT_THAT(Names(1), ElementsAre("Default", "Factory", "Game Mode"));
  auto all = *core::db::ConfigurationsForDevice(1, kUser, false);
  std::map<std::string, domains::Configuration> byName;
  for (auto& c : all) byName[c.Name] = c;
  EXPECT_EQ(byName["Default"].Bindings.size(), 2u);
  EXPECT_EQ(byName["Game Mode"].Bindings.size(), 1u);
  // The deploy command now names the real configurations.
  std::string commandId = byName["Default"].Bindings[0].KveCommandId;
  auto command = core::db::FindKveCommandById(commandId);
  ASSERT_TRUE(command);
  // The ids exist only after the configurations have been created, so the command has to be
  // rewritten afterwards, with the id of Default first and that of Game Mode second.
  EXPECT_EQ(command->Params, "{\"configIds\":[\"" + byName["Default"].Id + "\",\"" + byName["Game Mode"].Id +
                                 "\"],\"glimConfigId\":\"\"}");

  Exec("insert into initial_configurations (id, device_id, name, settings, undeployedSettings, "
       "added_later_and_unprocessed) values (7, 1, 'Added later', '{}', '{}', 1)");
  auto second = Model()->InitConfigsforDevice(kUser, 1, true);
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_TRUE(*second);
  EXPECT_THAT(Names(1), ElementsAre("Added later", "Default", "Factory", "Game Mode"));
  EXPECT_EQ(Count("select count(*) from initial_configurations where added_later_and_unprocessed = 1"), 0);

  ASSERT_TRUE(Model()->InitConfigsforDevice(kUser, 1, true));
  EXPECT_EQ(Names(1).size(), 4u) << "nothing new the third time";
}

// The flag may be cleared only after a successful read. If it were cleared first, a failed read
// would lose the configuration for good, since later runs look for flagged rows only.
TEST_F(CreationTest, AFailedReadOfInitialConfigurationsLeavesThemUnprocessed) {
  Exec("insert into initial_configurations (id, device_id, name, added_later_and_unprocessed) "
       "values (8, ?, 'Later', 1)",
       core::db::Params(kDevice));
  // Renaming a column that the store's query reads makes that query fail while the rows themselves
  // stay intact.
  Exec("alter table initial_configurations rename column config_page_modal_localization_key to gone");
  EXPECT_FALSE(Model()->InitInitialConfigsForDevice(kUser, kDevice));
  // With a configuration already present the device is no longer new, so the call takes the path
  // for configurations added later; that must fail too.
  Add("Existing");
  EXPECT_FALSE(Model()->InitConfigsforDevice(kUser, kDevice, true));
  EXPECT_EQ(Count("select count(*) from initial_configurations where added_later_and_unprocessed = 1"), 1);
}

}  // namespace create_test
}  // namespace core::models::configuration
