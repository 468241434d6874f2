// The profile service's test bench: fakes of settings, overlays, analytics, the shortcut
// manager, the game library and the configuration flag, the real app key store, a recording
// relay and a real store on a hub database file.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shared/event_distribution/fake_event_distributor.h"
#include "shared/eventing/fake_event_manager.h"
#include "tova/app_key_store/app_key_store.h"
#include "tova/db/tests/temp_hub_db.h"
#include "tova/loadouts/service.h"

namespace loadouts_service_fixture {

namespace tl = tova::loadouts;
using ::loadouts::LoadoutsConfig;

// The fixture wires a new service for each test from fakes with public state: a test writes into
// them before a call and reads from them afterwards. The profile store and the key store are real
// and share one database file, and the test holds the same store object as the service, so each
// sees the other's rows at once. The service takes its dependencies once, in SetUp, so a test that
// needs another peer must put it in through AdjustDependencies.
class FakeSettings final : public tl::settingsService {
 public:
  base::Result<bool> Bool(std::string_view key) override {
    std::lock_guard lock(mu);
    auto it = values.find(std::string(key));
    // A key that was never written is an error, not false, so a test can tell an unknown setting
    // from one that is off.
    if (it == values.end()) return base::Fail("no such setting");
    return it->second;
  }
  base::Status Set(std::string_view key, bool value) override {
    std::lock_guard lock(mu);
    values[std::string(key)] = value;
    return {};
  }
  std::mutex mu;
  std::map<std::string, bool> values;
};

class FakeOverlays final : public tl::loadoutsOverlays {
 public:
  void ShowLoadoutDeployedOverlay(const std::string& name, std::string_view type) override {
    shown.push_back(name + "/" + std::string(type));
  }
  std::vector<std::string> shown;
};

class FakeAnalytics final : public tl::analyticsService {
 public:
  // Keeps the event's name only; its other fields cannot be checked through this fake.
  void Track(const types::AnalyticsEvent& e) override { tracked.push_back(e.Event); }
  void TrackPivraProfileSwitched(const tl::ProfileSwitch& s) override { switches.push_back(s); }
  std::vector<std::string> tracked;
  std::vector<tl::ProfileSwitch> switches;
};

class FakeShortcuts final : public tl::shortcutManagerService {
 public:
  base::Status ResetShortcut(int64_t id) override {
    reset.push_back(id);
    return {};
  }
  std::vector<int64_t> reset;
};

// The default peer: a request to another application fails unless the test puts in a messaging of
// its own.
class NoSubApps final : public tl::subAppIpcService {
 public:
  base::Result<std::string> PostJSON(const std::string&, const std::string&, const nlohmann::json&) override {
    return base::Fail("not reachable");
  }
};

class FakeGames final : public tl::appScannerService {
 public:
  base::Result<std::vector<::loadouts::CondensedLibraryGame>> GetScannedGames() override {
    std::lock_guard lock(mu);
    return games;
  }
  std::mutex mu;
  std::vector<::loadouts::CondensedLibraryGame> games;
};

class FixedConfigs final : public tl::tovaConfigsService {
 public:
  // Read at every call, so a test can flip the flag after the service has been made.
  bool UsePivraAutoConfigCreate() const override { return autoCreate; }
  bool autoCreate = false;
};

// The real store, counting its writes.
class KeyStore final : public tl::appKeyStoreService {
 public:
  explicit KeyStore(std::shared_ptr<dbconfig::DB> db) : store(std::move(db)) {}
  base::Result<tova::app_key_store::Entry> GetAppKeyPair(const std::string& app, const std::string& key) override {
    return store.GetAppKeyPair(app, key);
  }
  base::Result<tova::app_key_store::Entry> SetAppKey(const std::string& app, const std::string& key,
                                                     const std::string& value) override {
    // Counted before the outcome is known, so a failed write counts too.
    ++writes;
    auto stored = store.SetAppKey(app, key, value);
    // The store returns a larger result of which callers here need just the entry, so success and
    // failure are each repacked.
    if (!stored) return base::Fail(stored.error());
    return stored->entry;
  }
  tova::app_key_store::Service store;
  int writes = 0;
};

// Two settings give three modes: not eligible, eligible with profiles off, and eligible with
// profiles on.
enum class Mode { kLegacy, kOff, kOn };

class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes Google Test skip the test body, so no test runs with a null
    // database or service.
    ASSERT_TRUE(temp_.db);
    store_ = std::make_shared<tl::dbStorage>(temp_.db);
    deps_.store = store_;
    deps_.eventManager = events_;
    deps_.eventDistributor = relay_;
    deps_.settings = settings_;
    deps_.overlays = overlays_;
    deps_.subAppIpc = std::make_shared<NoSubApps>();
    deps_.analytics = analytics_;
    deps_.shortcutManager = shortcuts_;
    deps_.appScanner = games_;
    deps_.configs = flags_;
    keyStore_ = std::make_shared<KeyStore>(temp_.db);
    deps_.appKeyStore = keyStore_;
    // Called after the defaults are in place, so that a test's peers win, and before New, which is
    // handed the finished set.
    AdjustDependencies(deps_);
    auto made = tl::service::New(deps_);
    ASSERT_TRUE(made) << made.error().Text();
    svc_ = *made;
  }
  // A test's own peers, before the service is made.
  virtual void AdjustDependencies(tl::Dependencies&) {}
  void SetMode(Mode m) {
    // Both settings are written each time, so changing modes leaves nothing over: kLegacy gives
    // false and false, kOff true and false, kOn true and true.
    settings_->values["loadoutsEligible"] = m != Mode::kLegacy;
    settings_->values["pivraProfilesEnabled"] = m == Mode::kOn;
  }
  // Goes straight to the store, so it works in every mode and sends no frames; a test's frame
  // count starts with its first service call.
  std::string Create(const std::string& name, std::vector<LoadoutsConfig> configs = {},
                     std::vector<::loadouts::Binding> bindings = {}) {
    auto id = store_->createLoadout(name);
    EXPECT_TRUE(id);
    EXPECT_TRUE(store_->updateLoadoutConfigs(*id, configs));
    EXPECT_TRUE(store_->updateLoadoutBindings(*id, bindings));
    return *id;
  }
  ::loadouts::Loadout Read(const std::string& id) {
    auto l = store_->getLoadout(id);
    EXPECT_TRUE(l && *l);
    // The failed check does not end the test, so the caller gets an empty profile to compare
    // instead of dereferencing nothing.
    return l && *l ? **l : ::loadouts::Loadout{};
  }
  // The recorded frames, as "group|frame" ("*" for all groups), from `from` on.
  std::vector<std::string> Frames(size_t from = 0) {
    std::vector<std::string> out;
    auto sent = relay_->Sent();
    // The relay records a send to all groups with an empty group name, shown here as "*".
    for (size_t i = from; i < sent.size(); ++i) out.push_back((sent[i].group.empty() ? "*" : sent[i].group) + "|" + sent[i].frame);
    return out;
  }
  std::vector<std::string> Events(size_t from = 0) {
    std::vector<std::string> out;
    auto sent = relay_->Sent();
    for (size_t i = from; i < sent.size(); ++i) out.push_back(sent[i].event);
    return out;
  }
  static std::string Modified(const std::string& id) {
    // The complete frame text, so comparing with it also proves that exactly one id was announced.
    return R"(*|{"event":"EVENT_LOADOUT_MODIFIED","data":{"version":1,"loadout_ids":[")" + id + R"("]}})";
  }

  // Declared before the stores and the service, so it is destroyed after them.
  tova::db::testing_fakes::TempHubDB temp_{"loadouts-svc"};
  std::shared_ptr<tl::dbStorage> store_;
  std::shared_ptr<eventing::FakeEventManager> events_ = std::make_shared<eventing::FakeEventManager>();
  std::shared_ptr<event_distribution::FakeEventDistributor> relay_ =
      std::make_shared<event_distribution::FakeEventDistributor>();
  std::shared_ptr<FakeSettings> settings_ = std::make_shared<FakeSettings>();
  std::shared_ptr<FakeOverlays> overlays_ = std::make_shared<FakeOverlays>();
  std::shared_ptr<FakeAnalytics> analytics_ = std::make_shared<FakeAnalytics>();
  std::shared_ptr<FakeShortcuts> shortcuts_ = std::make_shared<FakeShortcuts>();
  std::shared_ptr<FakeGames> games_ = std::make_shared<FakeGames>();
  std::shared_ptr<FixedConfigs> flags_ = std::make_shared<FixedConfigs>();
  // Unlike the fakes above it needs the open database, so it is made in SetUp and is null before
  // that.
  std::shared_ptr<KeyStore> keyStore_;
  tl::Dependencies deps_;
  std::shared_ptr<tl::service> svc_;
};

}  // namespace loadouts_service_fixture
