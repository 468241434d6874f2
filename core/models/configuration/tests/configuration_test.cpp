/*
 * Checks the configuration model's reads, its deploy gate for sync devices, its event hooks and
 * the swapping of the published instance. The fixture gives each test a fresh model over the test
 * store and hands it two fakes that the test keeps changing, so rows come from the store while
 * product ids and onboard slots come from the fakes. Hook tests register callbacks, fire an event
 * and then wait, either on a Recorder's promise or through Shutdown, because the outcome of a
 * firing may be read only once it has run. The last test uses no fixture, since it works on the
 * process-wide instance.
 */
#include "core/models/configuration/configuration.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>

#include "core/db/configurations.h"
#include "core/db/db.h"
#include "core/db/tests/store_fixture.h"
#include "core/models/configuration/tests/fakes.h"

namespace core::models::configuration {
namespace configuration_test {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// The fakes' onboard, sync and slots entries are keyed by this connected product id. A device
// whose ConnectedProductId is 0 counts as having none.
constexpr std::uint32_t kPid = 0x12340001;

// The model and the test share ownership of the fakes, so a test can change device state after
// SetUp and the next model call sees it.
class ConfigurationModelTest : public core::db::testing::StoreTest {
 protected:
  // The store fixture comes up before the model that reads from it, and TearDown takes them down
  // in the opposite order.
  void SetUp() override {
    StoreTest::SetUp();
    model_ = std::make_unique<ConfigurationModel>();
    support_ = std::make_shared<testing::FakeDeviceSupport>();
    devices_ = std::make_shared<testing::FakeDeviceModel>();
    model_->SetDeviceSupport(support_);
    model_->SetDeviceModel(devices_);
  }
  void TearDown() override {
    // The model must go before the store, because a firing may still query it, as the one for
    // deleted configurations does.
    model_.reset();  // waits for firings
    // An observer may hold references to locals of a test body that has already ended, so it is
    // removed before the store's own teardown can run another query.
    core::db::SetQueryObserverForTesting(nullptr);
    StoreTest::TearDown();
  }
  // Inserts a row straight into the store, without the model. A failed insert is recorded as a
  // test failure and gives an empty id, as an ASSERT cannot be used in a function that returns a
  // value.
  static std::string Add(int64_t user, int64_t device, const char* name) {
    auto id = core::db::CreateMutableConfiguration(name, user, device, 0, "{}", "{}", 0, "0", "", 0);
    EXPECT_TRUE(id) << id.error().Text();
    return id.value_or("");
  }
  // Replaces any record the device already had. Passing 0 as pid gives a device that is known but
  // has no connected product, which differs from having no record at all.
  void Connected(int64_t deviceId, int64_t pid) {
    domains::Device d;
    d.Id = deviceId;
    d.ConnectedProductId = pid;
    devices_->devices[deviceId] = d;
  }

  // Built anew for each test, so hooks registered in one test cannot run in another.
  std::unique_ptr<ConfigurationModel> model_;
  std::shared_ptr<testing::FakeDeviceSupport> support_;
  std::shared_ptr<testing::FakeDeviceModel> devices_;
};

// Deletion keeps the row and sets IsDeleted to 1: Find still returns it, while FindNonDeleted
// reports the same error as for a row that does not exist. The slot is -1 because the fake device
// model has no record for device 7.
TEST_F(ConfigurationModelTest, FindIncludesSoftDeletedRowsAndFindNonDeletedDoesNot) {
  std::string id = Add(1, 7, "Gone");
  ASSERT_TRUE(core::db::DeleteConfiguration(id));

  auto found = model_->Find(id);
  ASSERT_TRUE(found) << found.error().Text();
  EXPECT_EQ(found->Id, id);
  EXPECT_EQ(found->IsDeleted, 1);
  EXPECT_EQ(found->OnboardProfileSlot, -1);

  auto live = model_->FindNonDeleted(id);
  ASSERT_FALSE(live);
  EXPECT_EQ(live.error().Text(), "No results from FindConfigurationById");
  // An unknown id is an error, not a success with an empty configuration.
  EXPECT_FALSE(model_->Find("no-such-id"));
}

// The rows go in as gamma, alpha, beta, so the expected order can only come from sorting by name.
// The two "aaa" rows would sort first if the device or the user were left out of the filter.
TEST_F(ConfigurationModelTest, ConfigurationsForDeviceInNameOrderWithoutDeletedOnes) {
  Add(1, 7, "gamma");
  std::string alpha = Add(1, 7, "alpha");
  ASSERT_TRUE(core::db::DeleteConfiguration(Add(1, 7, "beta")));
  Add(1, 8, "aaa other device");
  Add(2, 7, "aaa other user");
  Connected(7, kPid);
  support_->onboard.insert(kPid);
  // Slots are keyed by product id and configuration id together, so alpha gets 3 while gamma, on
  // the same device, keeps -1.
  support_->slots[{kPid, alpha}] = 3;

  auto list = model_->ConfigurationsForDevice(1, 7);
  ASSERT_TRUE(list) << list.error().Text();
  std::vector<std::pair<std::string, int64_t>> got;
  for (const auto& c : *list) got.emplace_back(c.Name, c.OnboardProfileSlot);
  EXPECT_THAT(got, ElementsAre(std::pair<std::string, int64_t>{"alpha", 3}, std::pair<std::string, int64_t>{"gamma", -1}));
}

// Only the first case meets all the conditions: a device record, a connected product id, onboard
// profiles and a slot entry. Each of the others drops exactly one, so a -1 points to the check
// that produced it. With the record missing, for example, slot 2 is still mapped and the answer is
// nevertheless -1.
TEST_F(ConfigurationModelTest, OnboardSlotIsMinusOneUnlessTheConnectedDeviceMapsTheConfiguration) {
  struct Case {
    const char* name;
    bool deviceKnown;
    int64_t connectedPid;
    bool onboard;
    bool mapped;
    int64_t want;
  };
  const Case cases[] = {
      {"mapped", true, kPid, true, true, 2},
      {"device record missing", false, kPid, true, true, -1},
      {"no connected product id", true, 0, true, true, -1},
      {"no onboard profiles", true, kPid, false, true, -1},
      {"in no slot", true, kPid, true, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = Add(1, 7, c.name);
    // The fakes live through the whole loop, so what an earlier case set must be cleared. Earlier
    // rows may stay in the store, because each case looks up its own new id.
    devices_->devices.clear();
    support_->onboard.clear();
    support_->slots.clear();
    if (c.deviceKnown) Connected(7, c.connectedPid);
    if (c.onboard) support_->onboard.insert(kPid);
    if (c.mapped) support_->slots[{kPid, id}] = 2;
    auto found = model_->FindNonDeleted(id);
    ASSERT_TRUE(found) << found.error().Text();
    EXPECT_EQ(found->OnboardProfileSlot, c.want);
  }
}

// The arguments are product id, device and user. A product outside the sync set may deploy at
// once; one inside it needs a sync configuration stored for that same device and user.
TEST_F(ConfigurationModelTest, AllowDeployingConfigRefusesOnlyASyncDeviceWithoutSyncConfiguration) {
  std::string id = Add(1, 7, "Default");
  EXPECT_TRUE(model_->AllowDeployingConfig(kPid, 7, 1)) << "not a sync device";
  support_->sync.insert(kPid);
  EXPECT_FALSE(model_->AllowDeployingConfig(kPid, 7, 1));
  domains::Configuration c;
  c.Id = id;
  c.DeviceId = 7;
  // Only the id and the device are filled in here, yet the owner still counts: the same question
  // asked for user 2 below is refused.
  ASSERT_TRUE(core::db::SetConfigSyncConfig(c));
  EXPECT_TRUE(model_->AllowDeployingConfig(kPid, 7, 1));
  EXPECT_FALSE(model_->AllowDeployingConfig(kPid, 7, 2)) << "the sync configuration is another user's";
}

// Records each firing's arguments; `count` firings are awaited.
struct Recorder {
  // Guards calls, which the callbacks append to while the test thread may be about to read it.
  std::mutex mu;
  std::vector<std::string> calls;
  // Can be fulfilled only once, so a Recorder serves a single round of firings.
  std::promise<void> done;
  // Must be at least 1: the count is compared after a call has been added, so 0 would never match
  // and Wait would run into its timeout.
  size_t want;
  explicit Recorder(size_t n) : want(n) {}
  // The returned callback keeps a pointer to this Recorder, which must therefore outlive the
  // firings that use it. Each call becomes one line of name, device, text and extras separated by
  // blanks, such as "sync 9 deploy_desync".
  ConfigurationEventCallback Callback(std::string who) {
    return [this, who](int64_t device, const std::string& text, const std::vector<std::string>& extras) {
      std::string line = who + " " + std::to_string(device) + " " + text;
      for (const auto& e : extras) line += " " + e;
      std::lock_guard lock(mu);
      calls.push_back(line);
      // The test is for equality, not for "at least", because a second set_value would throw.
      // Calls beyond the wanted number are still recorded.
      if (calls.size() == want) done.set_value();
    };
  }
  // May be called once per Recorder, as a promise hands out its future a single time. A timeout is
  // recorded as a failure, and the calls so far are still returned, so the matcher shows which
  // ones are absent.
  std::vector<std::string> Wait() {
    EXPECT_EQ(done.get_future().wait_for(60s), std::future_status::ready);
    std::lock_guard lock(mu);
    return calls;
  }
};

// Hook kinds are plain integers, so a value out of range compiles and has to be refused at run
// time. The values 4 and -1 are the nearest ones on either side of the valid range.
TEST_F(ConfigurationModelTest, HookKindsOutsideZeroToThreeAreRefused) {
  Recorder rec(1);
  for (ConfigurationEventHook kind : {ConfigurationEventHook{4}, ConfigurationEventHook{-1}}) {
    auto st = model_->AddConfigurationEventHook(kind, rec.Callback("bad"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "unsupported configuration event hook: " + std::to_string(kind));
  }
  for (ConfigurationEventHook kind : {0, 1, 2, 3}) {
    EXPECT_TRUE(model_->AddConfigurationEventHook(kind, [](int64_t, const std::string&, const std::vector<std::string>&) {}));
  }
  // The refused callbacks write to the same Recorder under the name "bad", so one that had been
  // kept and run for this kind would show in the recorded lines.
  ASSERT_TRUE(model_->AddConfigurationEventHook(DeviceOutOfSync, rec.Callback("sync")));
  model_->FireDeviceOutOfSync(9, "deploy_desync");
  EXPECT_THAT(rec.Wait(), ElementsAre("sync 9 deploy_desync"));
}

// Both hooks write to one Recorder, so the list shows the order of registration as well as the
// arguments. The four documents arrive as extras in the order they were passed to the fire call.
TEST_F(ConfigurationModelTest, CallbacksOfOneKindRunInOrderWithEqualArguments) {
  Recorder rec(2);
  ASSERT_TRUE(model_->AddConfigurationEventHook(ConfigModified, rec.Callback("first")));
  ASSERT_TRUE(model_->AddConfigurationEventHook(ConfigModified, rec.Callback("second")));
  model_->FireConfigModified(7, "cfg", "{\"a\":1}", "{}", "{\"a\":2}", "{\"schema\":1}");
  EXPECT_THAT(rec.Wait(), ElementsAre("first 7 cfg {\"a\":1} {} {\"a\":2} {\"schema\":1}",
                                      "second 7 cfg {\"a\":1} {} {\"a\":2} {\"schema\":1}"));
}

// Registration must not wait for the running firing to end, or the callback would block on itself.
// The "late" hook is only registered; its kind is never fired here.
TEST_F(ConfigurationModelTest, ACallbackMayRegisterAHookWhileItsFiringRuns) {
  Recorder rec(1);
  ASSERT_TRUE(model_->AddConfigurationEventHook(ActiveConfigChanged, [&](int64_t device, const std::string& id,
                                                                         const std::vector<std::string>& extras) {
    ASSERT_TRUE(model_->AddConfigurationEventHook(ConfigModified, rec.Callback("late")));
    // Recorded only after the registration has returned, so the awaited line proves that it did.
    // This event has no extras, hence just "registered 7 cfg".
    rec.Callback("registered")(device, id, extras);
  }));
  model_->FireActiveConfigChanged(7, "cfg");
  EXPECT_THAT(rec.Wait(), ElementsAre("registered 7 cfg"));
}

// The exception stays within the firing: the next callback of that kind is skipped, but the model
// goes on delivering other events.
TEST_F(ConfigurationModelTest, AFailingCallbackEndsOnlyItsOwnFiring) {
  Recorder rec(1);
  std::atomic<int> after{0};
  ASSERT_TRUE(model_->AddConfigurationEventHook(
      ActiveConfigChanged, [](int64_t, const std::string&, const std::vector<std::string>&) { throw std::runtime_error("menu gone"); }));
  ASSERT_TRUE(model_->AddConfigurationEventHook(ActiveConfigChanged,
                                                [&](int64_t, const std::string&, const std::vector<std::string>&) { ++after; }));
  ASSERT_TRUE(model_->AddConfigurationEventHook(DeviceOutOfSync, rec.Callback("sync")));
  model_->FireActiveConfigChanged(7, "cfg");
  // Waits for the firing to finish. Without it, after could be 0 merely because nothing had run
  // yet. The model still takes firings afterwards, as the next one shows.
  model_->Shutdown();
  EXPECT_EQ(after, 0) << "the callbacks after a failing one are not called";
  model_->FireDeviceOutOfSync(7, "newly_dysnced");
  EXPECT_THAT(rec.Wait(), ElementsAre("sync 7 newly_dysnced"));
}

// The fire call gets only the configuration id, so the device id 7 has to be read from the store.
// That works after deletion because the row is kept.
TEST_F(ConfigurationModelTest, ConfigDeletedReadsTheDeviceIdOnlyWithCallbacks) {
  std::string id = Add(1, 7, "Old");
  ASSERT_TRUE(core::db::DeleteConfiguration(id));
  std::atomic<int> reads{0};
  // Installed after the row is made and deleted, so those queries are not counted.
  core::db::SetQueryObserverForTesting([&](std::string_view) { ++reads; });

  model_->FireConfigDeleted(id);
  // A read made by the firing would be counted by the time this returns, which makes the zero
  // below meaningful.
  model_->Shutdown();
  EXPECT_EQ(reads, 0) << "no callback, no read";

  Recorder rec(1);
  ASSERT_TRUE(model_->AddConfigurationEventHook(ConfigDeleted, rec.Callback("taskbar")));
  model_->FireConfigDeleted(id);
  EXPECT_THAT(rec.Wait(), ElementsAre("taskbar 7 " + id));
  EXPECT_GT(reads, 0);
}

// Compares pointers only: the published instance is the model itself seen through its interface,
// then the wrapper, then the same model again.
TEST(ConfigurationModelInstance, SetInstancePublishesAWrapperAndNullRestoresTheModel) {
  std::shared_ptr<IConfigurationModel> published = Instance();
  EXPECT_EQ(published, std::static_pointer_cast<IConfigurationModel>(Model()));
  // Implements the interface with bare default results so that it can be instantiated. None of
  // these bodies runs in this test.
  struct Wrapper : IConfigurationModel {
    base::Status AddConfigurationEventHook(ConfigurationEventHook, ConfigurationEventCallback) override { return {}; }
    bool AllowDeployingConfig(std::uint32_t, int64_t, int64_t) override { return false; }
    base::Result<std::vector<domains::Configuration>> ConfigurationsForDevice(int64_t, int64_t) override { return {}; }
    base::Result<domains::Configuration> Find(std::string_view) override { return {}; }
    base::Result<domains::Configuration> FindNonDeleted(std::string_view) override { return {}; }
    base::Result<domains::Configuration> GetLastActiveConfiguration(int64_t, int64_t) override { return {}; }
    base::Status DeleteConfiguration(std::string_view, const std::string&) override { return {}; }
    base::Status DeployConfiguration(std::string_view, int64_t, int64_t, const std::string&, const PivraTracking&) override {
      return {};
    }
    base::Status DeployDefaultIfNothingDeployed(int64_t, const std::string&, const PivraTracking&) override { return {}; }
    base::Status DeployLastDeployedConfiguration(int64_t, int64_t, const std::string&, const PivraTracking&) override {
      return {};
    }
    base::Status DeployLastDeployedIfActiveChanged(int64_t, int64_t, const std::string&, const PivraTracking&) override {
      return {};
    }
    base::Status DeployToDevice(int64_t, bool, bool, const std::string&, const PivraTracking&,
                                const domains::Configuration&) override {
      return {};
    }
    base::Status ForceDeployConfiguration(std::string_view, int64_t, int64_t, const std::string&,
                                          const PivraTracking&) override {
      return {};
    }
    base::Status ForceDeployLastActiveConfiguration(int64_t, int64_t, bool, const std::string&,
                                                    const PivraTracking&) override {
      return {};
    }
    base::Status ForceDeployLastDeployedConfiguration(int64_t, int64_t, bool, const std::string&,
                                                      const PivraTracking&) override {
      return {};
    }
    base::Status RunOnDeployKveCommand(const domains::Configuration&) override { return {}; }
    base::Status SetUndeployedSettings(std::string_view, std::string_view) override { return {}; }
    base::Status Update(const std::string&, const domains::Configuration&) override { return {}; }
    base::Status UpdateWith(const std::string&, std::string_view, ConfigurationChange) override { return {}; }
    base::Status UpdateAllConfigurations(int64_t) override { return {}; }
    base::Status UpdateAndDeploy(int64_t, const std::string&, const PivraTracking&,
                                 const domains::Configuration&) override {
      return {};
    }
    base::Status UpdateAndDeployWith(int64_t, const std::string&, const PivraTracking&, std::string_view,
                                     ConfigurationChange) override {
      return {};
    }
    base::Status UpdateAndDeployFromGenericPropertiesChange(int64_t, const std::string&, const std::string&,
                                                            const PivraTracking&,
                                                            const domains::Configuration&) override {
      return {};
    }
    base::Status UpdateAndDeployFromGenericPropertiesChangeWith(int64_t, const std::string&, const std::string&,
                                                                const PivraTracking&, std::string_view,
                                                                ConfigurationChange) override {
      return {};
    }
    base::Status UpdateConfigSettingsByIdFromDeviceUpdate(int64_t, int64_t, std::string_view,
                                                          const std::string&) override {
      return {};
    }
    base::Status UpdateConfigSettingsFromDeviceUpdate(int64_t, int64_t, const std::string&) override { return {}; }
    base::Status UpdateConfigSettingsFromSync(std::uint32_t, int64_t, int64_t) override { return {}; }
    base::Status UpdateConfigurationSettings(std::string_view, const std::string&) override { return {}; }
    base::Status UpdateConfigurationSettingsWith(std::string_view, SettingsChange) override { return {}; }
    base::Status UpdateFromSyncConfig(std::uint32_t, int64_t, int64_t, std::string_view, bool) override { return {}; }
    base::Status UpdateNoOnboardWrite(const std::string&, const domains::Configuration&) override { return {}; }
    base::Status UpdateConfigMacrosAndBindings(int64_t, int64_t, std::string_view, const nlohmann::json&,
                                               const nlohmann::json&) override {
      return {};
    }
    base::Status WriteConfigToOnboardSlot(std::string_view, int64_t) override { return {}; }
    base::Status UpdateOnlyOnboardWriteIfSettingsChanged(const std::string&, const domains::Configuration&) override {
      return {};
    }
    base::Result<domains::Configuration> Create(const ConfigurationCreation&) override { return {}; }
    base::Result<domains::Configuration> CreateImmutable(const std::string&, int64_t, int64_t, const std::string&,
                                                         int64_t, const std::string&, const std::string&,
                                                         const std::string&, const std::vector<domains::Binding>&,
                                                         const std::vector<keyloom::UniversalTrigger>&,
                                                         const std::string&) override {
      return {};
    }
    base::Result<domains::Configuration> CreateWithoutDeploy(const ConfigurationCreation&) override { return {}; }
    base::Result<domains::Configuration> DuplicateWithoutDeploy(std::string_view, int64_t, const std::string&, int64_t,
                                                                const std::string&, const PivraTracking&) override {
      return {};
    }
    base::Result<bool> InitConfigsforDevice(int64_t, int64_t, bool) override { return false; }
    base::Result<std::vector<domains::ImmutableConfiguration>> InitImmutableConfigsForDevice(int64_t, int64_t) override {
      return {};
    }
    base::Result<std::vector<domains::InitialConfiguration>> InitInitialConfigsForDevice(int64_t, int64_t) override {
      return {};
    }
    base::Result<std::string> ProduceAvailableConfigName(const std::string&, int64_t, int64_t) override { return {}; }
    base::Result<ConfigurationValidations> ValidateConfiguration(int64_t, const domains::Configuration&) override {
      return {};
    }
  };
  auto wrapper = std::make_shared<Wrapper>();
  SetInstance(wrapper);
  EXPECT_EQ(Instance(), wrapper);
  // Also needed for whatever runs later in the process, which would otherwise get the wrapper from
  // Instance().
  SetInstance(nullptr);
  EXPECT_EQ(Instance(), published);
}

}  // namespace configuration_test
}  // namespace core::models::configuration
