/*
 * Runs the device connection service on fakes: an event manager that delivers notices on demand, a
 * distributor that keeps what was broadcast, and a profile service that records its calls. SetUp
 * attaches a recording writer to the default logger and then registers the handler, so both ways a
 * device is announced can be checked by the calls and log lines they cause. The remaining tests
 * feed device lists to the cache and read back the list and its ready flag.
 */
#include "tova/device_connection/device_connection.h"

#include <gtest/gtest.h>

#include <mutex>

#include "lib/base/log.h"
#include "shared/event_distribution/fake_event_distributor.h"
#include "shared/eventing/fake_event_manager.h"

namespace tova::device_connection {
namespace device_connection_test {

using J = nlohmann::json;

// Notes each call before deciding whether to fail, so failed steps are counted as well.
class FakeLoadouts final : public loadoutsService {
 public:
  base::Status SetEligible() override {
    Note("SetEligible");
    if (fail) return base::Fail("settings down");
    return {};
  }
  base::Status SetDeviceFamilyEligible(const std::string& id) override {
    Note("SetDeviceFamilyEligible " + id);
    if (fail) return base::Fail("key store down");
    return {};
  }
  void CreateDefaultLoadoutForConnectedDevice() override { Note("CreateDefaultLoadoutForConnectedDevice"); }
  // Empties the record under the same lock, so each check sees only the calls made since the
  // previous Take.
  std::vector<std::string> Take() {
    std::lock_guard lock(mu);
    return std::exchange(calls, {});
  }
  bool fail = false;

 private:
  void Note(std::string c) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(c));
  }
  std::mutex mu;
  std::vector<std::string> calls;
};

class DeviceConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    base::DefaultLogger().AddFilter("device-connection-test", base::LogLevel::kFinest, logged_);
    // The handler needs a service already owned by a shared_ptr, which the member initializer has
    // seen to by now.
    service_->RegisterDeviceConnectedEvent();
  }
  // The default logger outlives the fixture; without this it would keep this test's writer during
  // the following ones.
  void TearDown() override { base::DefaultLogger().RemoveFilter("device-connection-test"); }
  std::vector<std::string> Logged() {
    // Waits up to five seconds for pending lines to reach the writer before they are read.
    base::DefaultLogger().Flush(std::chrono::seconds(5));
    return logged_->Messages();
  }
  static ::loadouts::LoadoutDeviceNoStatus Device(int64_t id) {
    ::loadouts::LoadoutDeviceNoStatus d;
    d.Id = id;
    d.Name = "model-" + std::to_string(id);
    return d;
  }
  static std::vector<int64_t> Ids(const std::vector<::loadouts::LoadoutDeviceNoStatus>& list) {
    std::vector<int64_t> out;
    for (const auto& d : list) out.push_back(d.Id);
    return out;
  }

  eventing::FakeEventManager events_;
  std::shared_ptr<event_distribution::FakeEventDistributor> relay_ = std::make_shared<event_distribution::FakeEventDistributor>();
  std::shared_ptr<FakeLoadouts> loadouts_ = std::make_shared<FakeLoadouts>();
  std::shared_ptr<base::RecordingLogWriter> logged_ = std::make_shared<base::RecordingLogWriter>();
  // Declared last: it is built from the members above and destroyed before them, which matters
  // because it holds events_ by reference.
  std::shared_ptr<deviceConnectionService> service_ =
      std::make_shared<deviceConnectionService>(events_, relay_, loadouts_);
};

TEST_F(DeviceConnection, AProfileCapableModelMakesTheUserEligibleByEitherNotice) {
  // The table is a set, so a lost id or one typed over another changes this count.
  EXPECT_EQ(ProfileCapableDevices().size(), 44u);
  const std::vector<std::string> three = {"SetEligible", "SetDeviceFamilyEligible 161",
                                          "CreateDefaultLoadoutForConnectedDevice"};
  service_->PreConnect({161, "kelvara_mouse"});
  EXPECT_EQ(loadouts_->Take(), three);
  // 160 is not in the table, so not even the first step runs.
  service_->PreConnect({160, "other"});
  EXPECT_TRUE(loadouts_->Take().empty());

  events_.Deliver("deviceConnected", {{"id", 161}, {"name", "kelvara_mouse"}, {"extra", true}});
  EXPECT_EQ(loadouts_->Take(), three);
  events_.Deliver("deviceConnected", {{"id", 2}});
  EXPECT_TRUE(loadouts_->Take().empty());
  // Not a device record: logged, nothing else.
  events_.Deliver("deviceConnected", "not a device");
  EXPECT_TRUE(loadouts_->Take().empty());
  auto logged = Logged();
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back().rfind("Invalid device connected message data: ", 0), 0u) << logged.back();
}

TEST_F(DeviceConnection, FailedStepsAreLoggedAndTheRestStillRun) {
  loadouts_->fail = true;
  service_->PreConnect({366, ""});
  events_.Deliver("deviceConnected", {{"id", 366}});
  // Two notices with three steps each make six calls, although the first two steps fail every
  // time.
  EXPECT_EQ(loadouts_->Take().size(), 6u);
  // Four lines for six calls: creating the default profile returns no status, so it has no failure
  // to log.
  EXPECT_EQ(Logged(), (std::vector<std::string>{
                          "Error setting pivra eligibility in PreConnect: settings down",
                          "Error setting pivra device family eligibility in PreConnect: key store down",
                          "Error setting pivra eligibility in handleDeviceConnected: settings down",
                          "Error setting pivra device family eligibility in handleDeviceConnected: key store down"}));
}

TEST_F(DeviceConnection, TheCoresListIsFilteredAndOnlyVersionOneFromTheCoreCounts) {
  auto [none, ready] = service_->GetCachedLoadoutsEligibleDevices();
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(ready);

  ::loadouts::UpdateDevicesPayloadV1 refused{2, {Device(161)}, "drevon"};
  auto st = service_->CacheDevices(refused);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Unable to process device update data");
  // The first list had the right sender with version 2, this one the right version with another
  // sender; either mismatch alone is enough to refuse.
  refused = {1, {Device(161)}, "glimSyncV2"};
  EXPECT_FALSE(service_->CacheDevices(refused));
  EXPECT_FALSE(service_->GetCachedLoadoutsEligibleDevices().second);

  ASSERT_TRUE(service_->CacheDevices({1, {Device(161), Device(999), Device(366)}, "drevon"}));
  auto [list, nowReady] = service_->GetCachedLoadoutsEligibleDevices();
  EXPECT_TRUE(nowReady);
  // 999 is not in the table and drops out; the others keep their payload order.
  EXPECT_EQ(Ids(list), (std::vector<int64_t>{161, 366}));
  EXPECT_EQ(list[1].Name, "model-366");
  // A refused list leaves the last one.
  EXPECT_FALSE(service_->CacheDevices({2, {}, "drevon"}));
  // The refused list was empty, so storing it before the check would show here as a lost list.
  EXPECT_EQ(Ids(service_->GetCachedLoadoutsEligibleDevices().first), (std::vector<int64_t>{161, 366}));
  // An empty list is a list.
  ASSERT_TRUE(service_->CacheDevices({1, {}, "drevon"}));
  EXPECT_TRUE(service_->GetCachedLoadoutsEligibleDevices().first.empty());
  EXPECT_TRUE(service_->GetCachedLoadoutsEligibleDevices().second);
}

// Without an earlier list, readiness can come only from accepting this one.
TEST_F(DeviceConnection, AnEmptyFirstListMakesTheCacheReady) {
  ASSERT_TRUE(service_->CacheDevices({1, {}, "drevon"}));
  auto [list, ready] = service_->GetCachedLoadoutsEligibleDevices();
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(ready);
}

TEST_F(DeviceConnection, TheEndOfThePassGoesToTheServiceGroup) {
  service_->DrevonDevicePreConnectionComplete();
  auto sent = relay_->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].group, "ServiceGroup");
  EXPECT_EQ(sent[0].event, "EVENT_DREVON_DEVICE_PRECONNECTION_COMPLETE");
  // The frame must carry "data" as null; a frame without the key would not compare equal.
  EXPECT_EQ(J::parse(sent[0].frame), (J{{"event", "EVENT_DREVON_DEVICE_PRECONNECTION_COMPLETE"}, {"data", nullptr}}));
}

}  // namespace device_connection_test
}  // namespace tova::device_connection
