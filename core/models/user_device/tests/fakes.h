// Recording fakes of the link's collaborators: the configuration side (an in-memory store), the
// global device settings, the cloud-sync queue, the reload request and the device-support flags.
#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/device/support/service.h"
#include "core/models/user_device/user_device.h"
#include "lib/base/format.h"

namespace core::models::user_device::testing {

// An in-memory configuration store that notes each operation as one line of text. The line is
// added before an injected error is returned, so a failed call still shows up in Calls(). The
// operations lock mu themselves; a test that touches Store directly has to do so while no other
// thread is using the fake.
class FakeConfigurations : public ConfigurationOperations {
 public:
  base::Result<std::vector<Configuration>> ConfigurationsForDevice(std::int64_t userId, std::int64_t deviceId) override {
    std::lock_guard g(mu);
    Note(base::Sprintf("ConfigurationsForDevice %d %d", userId, deviceId));
    if (ListError) return base::Fail(*ListError);
    std::vector<Configuration> out;
    for (const auto& c : Store) {
      if (c.DeviceId == deviceId) out.push_back(c);
    }
    // Names compare byte by byte, so "Default" sorts before "default"; equal names keep their
    // order in Store.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
    return out;
  }
  base::Result<Configuration> CreateWithoutDeploy(const NewConfiguration& n) override {
    // Called before mu is taken, so the hook may block or call Calls() without deadlocking on the
    // non-recursive mutex.
    if (OnCreate) OnCreate();
    std::lock_guard g(mu);
    Note("CreateWithoutDeploy " + n.Name + " " + n.Source);
    if (CreateError) return base::Fail(*CreateError);
    Configuration c;
    // Ids run new-1, new-2 and so on. A create that fails does not advance the counter, and a
    // deleted id is not handed out again.
    c.Id = "new-" + std::to_string(++made);
    c.DeviceId = n.DeviceId;
    c.Name = n.Name;
    c.Settings = n.Settings;
    c.UndeployedSettings = n.UndeployedSettings;
    c.Bindings = n.Bindings;
    Store.push_back(c);
    return c;
  }
  base::Status UpdateNoOnboardWrite(const std::string& source, const Configuration& config) override {
    std::lock_guard g(mu);
    Note("UpdateNoOnboardWrite " + config.Id + " " + source);
    // Replaces the whole record, bindings included. An unknown id changes nothing and still
    // succeeds.
    for (auto& c : Store) {
      if (c.Id == config.Id) c = config;
    }
    return {};
  }
  base::Status DeleteConfiguration(const std::string& id, const std::string& source) override {
    std::lock_guard g(mu);
    Note("DeleteConfiguration " + id + " " + source);
    std::erase_if(Store, [&](const Configuration& c) { return c.Id == id; });
    return {};
  }
  base::Status DeployConfiguration(const std::string& id, std::int64_t userId, std::int64_t mark,
                                   const std::string& source) override {
    if (OnDeploy) OnDeploy();
    std::lock_guard g(mu);
    Note(base::Sprintf("DeployConfiguration %s %d %d %s", id, userId, mark, source));
    if (DeployError) return base::Fail(*DeployError);
    return {};
  }
  base::Result<bool> InitConfigsforDevice(std::int64_t userId, std::int64_t deviceId, bool withoutDeploy) override {
    std::lock_guard g(mu);
    Note(base::Sprintf("InitConfigsforDevice %d %d %t", userId, deviceId, withoutDeploy));
    if (InitError) return base::Fail(*InitError);
    return Existed;
  }
  base::Status UpdateConfigSettingsFromSync(std::int64_t pid, std::int64_t deviceId, std::int64_t userId) override {
    {
      std::lock_guard g(mu);
      Note(base::Sprintf("UpdateConfigSettingsFromSync %d %d %d", pid, deviceId, userId));
    }
    // Thrown rather than returned as a status, so that a test can drive how the link deals with an
    // exception. The call has already been noted by then.
    if (PanicOnSync) throw std::runtime_error("sync read failed");
    return {};
  }
  base::Status DeployLastDeployedConfiguration(std::int64_t deviceId, std::int64_t userId, const std::string& source) override {
    std::lock_guard g(mu);
    Note(base::Sprintf("DeployLastDeployedConfiguration %d %d %s", deviceId, userId, source));
    return {};
  }
  std::vector<std::string> Calls() {
    std::lock_guard g(mu);
    return calls;
  }
  // Takes no lock and returns a pointer into Store, so the next create or delete may leave it
  // dangling. Null means that the id is not stored.
  Configuration* ById(const std::string& id) {
    for (auto& c : Store) {
      if (c.Id == id) return &c;
    }
    return nullptr;
  }

  std::mutex mu;
  std::vector<Configuration> Store;
  // The answer of InitConfigsforDevice. When it is false the link treats the device as one without
  // configurations and queues it for cloud sync.
  bool Existed = true;
  bool PanicOnSync = false;
  // Each one, while set, makes its operation fail on every call until the test resets it.
  std::optional<base::Error> ListError, CreateError, DeployError, InitError;
  std::function<void()> OnCreate;  // runs before each create, outside the fake's lock
  std::function<void()> OnDeploy;  // runs before each deployment by id, likewise

 private:
  // The caller must already hold mu, because calls is changed here without a lock.
  void Note(std::string call) { calls.push_back(std::move(call)); }
  std::vector<std::string> calls;
  int made = 0;
};

class FakeGlobalSettings : public GlobalDeviceSettingsService {
 public:
  base::Status OnDeviceConnect(const Device& device) override {
    std::lock_guard g(mu);
    // Noted before the error check, so a test can see that the device was announced even when the
    // call fails.
    Connected.push_back(device.Id);
    if (Error) return base::Fail(*Error);
    return {};
  }
  std::mutex mu;
  std::vector<std::int64_t> Connected;
  std::optional<base::Error> Error;
};

class FakeSync : public ConfigSyncQueue {
 public:
  base::Status EnqueueConfigSyncForDevice(const User& user, std::int64_t deviceId) override {
    std::lock_guard g(mu);
    Queued.push_back(base::Sprintf("%d %d", user.Id, deviceId));
    return base::Fail("queue full");  // ignored by the link
  }
  std::mutex mu;
  std::vector<std::string> Queued;
};

class FakeReloader : public ConfigReloader {
 public:
  base::Status ReloadDeviceConfigs(std::int64_t deviceId) override {
    std::lock_guard g(mu);
    Reloaded.push_back(deviceId);
    return {};
  }
  std::mutex mu;
  std::vector<std::int64_t> Reloaded;
};

// Only the two declaration flags the link asks; a device function call is an error.
class FakeFlags : public core::device::support::ConfigurationDeviceSupportService {
 public:
  base::Status ActionIfPostDeployDisabled(std::uint32_t) override { return {}; }
  core::device::support::JsonResult EvalDeviceFunctionToJsonWithParams(std::uint32_t, std::string_view name,
                                                                       const std::vector<nlohmann::json>&) override {
    return base::Fail("no device function " + std::string(name));
  }
  std::pair<std::vector<core::device::support::BindingTrigger>, std::optional<base::Error>> GetDeviceBindingTriggers(
      std::uint32_t) override {
    return {};
  }
  base::Result<std::shared_ptr<core::device::support::DeviceDeclaration>> GetDeviceWithPID(std::uint32_t) override {
    // A success that holds a null declaration: the caller sees an absent device, not an error.
    return std::shared_ptr<core::device::support::DeviceDeclaration>();
  }
  base::Result<std::int64_t> GetOnboardProfileSlot(std::uint32_t, const std::string&) override { return -1; }
  bool OnboardProfileEnabled(std::uint32_t id) override { return Onboard.contains(id); }
  bool SyncDeviceDataEnabled(std::uint32_t id) override { return Sync.contains(id); }
  base::Status UpdateDeviceCachedSettings(std::uint32_t, std::string_view) override { return {}; }
  // The product ids for which each flag reads true. Both sets start empty, so a device has neither
  // feature until a test inserts the exact id the link will ask about.
  std::set<std::uint32_t> Onboard, Sync;
};

}  // namespace core::models::user_device::testing
