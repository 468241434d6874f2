// The account sync: the signed-in user's devices, configurations and macros uploaded to the
// account-sync service as one account document, and the service's answer written back.
//
// Requests wait in one queue of 50 (an enqueue blocks while it is full) and run one at a time on
// the task "Sync Monitor", each under the panic guard "startSync". Automatic synchronisation is
// off: only a request with its force flag set runs; every other one is taken off the queue and
// dropped with a log line. A request that ran hands its user to the device watcher's queue (one
// place; the sync task waits while it is taken), which re-shows the connected devices.
//
// A run uploads the complete document (PUT to the account address) and keeps the answer; when
// the answer says the core is out of sync, or the request names nothing, the answer's content is
// merged into the core database (the full sync, merge.cpp); otherwise only the service's time
// stamps of the named items are recorded. Every outcome is recorded in the user's sync state
// (`cloud_sync_info`) and pushed to the client ("cloud_sync_completed").
//
// Threading: the enqueue operations are safe from any task; everything else runs on the sync
// task, so merge steps never race with one another. The access token never passes through here:
// the cloud client asks the hub for it per request, and the user record holds none.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/domains/binding.h"
#include "core/domains/macro.h"
#include "core/models/user/user.h"
#include "lib/base/channel.h"
#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/task.h"
#include "lib/base/time.h"

namespace core::cloud {
class CloudInterface;
}
namespace core::frontend::outgoing {
class IOutgoingModel;
}
namespace core::models::configuration {
class IConfigurationModel;
class IMigrationModel;
class deviceModel;
}  // namespace core::models::configuration
namespace core::models::macro {
class IMacroModel;
}
namespace core::device {
class IDeviceHandler;
}
namespace core::device::support {
class ConfigurationDeviceSupportService;
}

namespace core::cloud::models::account {

using core::models::user::User;

// The source every change made by the sync names.
inline constexpr std::string_view kSyncSource = "cloudsync";
inline constexpr std::size_t kSyncQueueCapacity = 50;
inline constexpr std::size_t kWatcherQueueCapacity = 1;

// One sync request.
struct Sync {
  User user;
  std::vector<std::string> configIds;
  std::int64_t deviceId = 0;
  bool forceSync = false;
  std::string macroId;
};

// The account document, the same shape in both directions.
struct Configuration {
  std::string Id;
  std::string Name;
  std::string Settings;            // the settings JSON document as text
  std::string UndeployedSettings;  // likewise
  std::vector<domains::Binding> Bindings;
  std::string CloudLastUpdatedAt;
  std::int64_t IsDeleted = 0;
  static base::JsonFields JsonDecl();
};

struct Device {
  std::int64_t Id = 0;
  std::string Name;
  std::vector<Configuration> Configurations;
  std::int64_t Hidden = 0;
  std::int64_t OptimizedFor = 0;
  std::string CloudLastUpdatedAt;
  static base::JsonFields JsonDecl();
};

struct Client {
  std::string GUID;
  std::string AppVersion;
  std::string SchemaVersion;  // "<major>.<minor>"
  static base::JsonFields JsonDecl();
};

struct Metadata {
  std::string UpdatedAt;
  Client client;
  static base::JsonFields JsonDecl();
};

// Never filled by the core; ignored in answers.
struct Application {
  std::string Name;
  std::string ConfigId;
  std::int64_t DeviceId = 0;
  std::string DeviceName;
  static base::JsonFields JsonDecl();
};

struct Account {
  std::vector<Device> Devices;
  std::vector<domains::Macro> Macros;
  Metadata metadata;
  std::vector<Application> Apps;
  bool NeedToSync = false;
  static base::JsonFields JsonDecl();
};

// Builds the user's account document from the core database: a failure to list the device links
// comes back with the document built so far; other failed reads leave their values empty.
class AccountFactoryInterface {
 public:
  virtual ~AccountFactoryInterface() = default;
  virtual std::pair<Account, base::Status> createAccount(std::int64_t userId) = 0;
};

class AccountFactory final : public AccountFactoryInterface {
 public:
  std::pair<Account, base::Status> createAccount(std::int64_t userId) override;
};

// The process-wide factory: an AccountFactory unless replaced.
std::shared_ptr<AccountFactoryInterface> Factory();
void SetFactory(std::shared_ptr<AccountFactoryInterface> factory);

// The synchroniser as other services reach it. Each operation queues one request, waits while
// the queue holds 50, and returns no error.
class AccountSynchronizerInterface {
 public:
  virtual ~AccountSynchronizerInterface() = default;
  // No configurations, device 0, no macro, the given force flag.
  virtual base::Status EnqueueAccountSync(const User& user, bool force) = 0;
  virtual base::Status EnqueueConfigSync(const User& user, const std::vector<std::string>& configIds) = 0;
  virtual base::Status EnqueueConfigSyncForDevice(const User& user, std::int64_t deviceId) = 0;
  virtual base::Status EnqueueMacroSync(const User& user, const std::string& macroId) = 0;
  virtual base::Status EnqueueSync(const User& user, const std::vector<std::string>& configIds,
                                   const std::string& macroId) = 0;
};

// The process-wide synchroniser; null until start-up installs one.
std::shared_ptr<AccountSynchronizerInterface> Synchronizer();
void SetSynchronizer(std::shared_ptr<AccountSynchronizerInterface> synchronizer);

// What the sync and the merge reach; a null member is the process-wide one, as noted.
struct Services {
  std::shared_ptr<core::cloud::CloudInterface> cloud;  // core::cloud::Client()
  // The account address (the cloud environment's AccountUploadUrl). Required.
  std::function<std::string()> accountUrl;
  // The client pushes "cloud_sync_started" and "cloud_sync_completed"; none when null.
  std::shared_ptr<core::frontend::outgoing::IOutgoingModel> pushes;
  std::shared_ptr<AccountFactoryInterface> factory;  // Factory()
  // The local wall clock of the sync state's times; base::Time::Now() when empty.
  std::function<base::Time()> now;
  // The merge's models.
  std::shared_ptr<core::models::configuration::IConfigurationModel> configurations;  // configuration::Instance()
  std::shared_ptr<core::models::configuration::IMigrationModel> migrations;         // configuration::Migrations()
  std::shared_ptr<core::models::macro::IMacroModel> macros;                         // MacroModelInstance()
  // The device records (the device model's Find). Required for a merge.
  std::shared_ptr<core::models::configuration::deviceModel> devices;
  std::shared_ptr<core::device::support::ConfigurationDeviceSupportService> deviceSupport;  // support::Service()
  std::shared_ptr<core::device::IDeviceHandler> handler;  // DeviceHandlerInstance()
};

// "01/02/2006 15:04": the form of the sync state's times.
inline constexpr std::string_view kSyncTimeLayout = "01/02/2006 15:04";

class AccountSynchronizerStruct final : public AccountSynchronizerInterface {
 public:
  explicit AccountSynchronizerStruct(Services services);
  // Stops the sync task; requests still queued are lost.
  ~AccountSynchronizerStruct() override;

  base::Status EnqueueAccountSync(const User& user, bool force) override;
  base::Status EnqueueConfigSync(const User& user, const std::vector<std::string>& configIds) override;
  base::Status EnqueueConfigSyncForDevice(const User& user, std::int64_t deviceId) override;
  base::Status EnqueueMacroSync(const User& user, const std::string& macroId) override;
  base::Status EnqueueSync(const User& user, const std::vector<std::string>& configIds,
                           const std::string& macroId) override;

  // Starts "Sync Monitor". Once only.
  void Start();
  // Stops the sync task and releases enqueuers still waiting (their requests are dropped).
  void Shutdown();
  // Where the users of requests that ran are put, for the device watcher.
  std::shared_ptr<base::Channel<User>> WatcherQueue() const { return watcherQueue_; }

  // The steps, on the sync task (public for the tests).
  base::Status doTheThing(const Sync& request);
  // The service's answer, and the failure (already recorded) if any.
  std::pair<Account, base::Status> uploadAccount(const User& user);
  base::Status writeSyncInfoToDB(std::int64_t userId, const std::optional<base::Error>& failure, bool fullSync);

  // The merge (merge.cpp).
  base::Status syncFullAccount(const Account& answer, std::int64_t userId);
  base::Status syncConfig(const std::vector<std::string>& configIds, const User& user, const Account& answer);
  base::Status syncConfigsForDevice(std::int64_t deviceId, const User& user, const Account& answer);
  base::Status syncMacro(const std::string& macroId, const User& user, const Account& answer);
  base::Status syncAccount(std::int64_t userId, const Account& answer);
  base::Result<bool> updateMacroInDB(std::int64_t userId, const domains::Macro& macro);
  base::Status syncUserDevice(std::int64_t userId, const Device& device);
  base::Status updateConfigInDB(std::int64_t userId, std::int64_t deviceId, bool macrosChanged,
                                const Configuration& config);

 private:
  void monitor(std::stop_token stop);
  base::Status enqueue(Sync request);
  base::Status syncConfigCloudLastUpdatedAt(const std::string& configId, const Account& answer);
  base::Status syncDeviceCloudLastUpdatedAt(std::int64_t userId, std::int64_t deviceId, const Account& answer);
  // Success in the sync state, then the answer's time stamp as the user's.
  void recordSuccess(std::int64_t userId, const Account& answer, bool fullSync);
  void sanifyConfigurations(std::int64_t userId);
  // Collaborators with their process-wide defaults filled in.
  std::shared_ptr<core::models::configuration::IConfigurationModel> configurations() const;
  std::shared_ptr<core::device::IDeviceHandler> handler() const;

  Services s_;
  std::stop_source stopping_;
  base::Channel<Sync> queue_{kSyncQueueCapacity};
  std::shared_ptr<base::Channel<User>> watcherQueue_ = std::make_shared<base::Channel<User>>(kWatcherQueueCapacity);
  base::Task monitor_;
};

// The settings with a fresh profile GUID ("generate_new_guid", then "assign_new_guid").
base::Result<std::string> newGUID(core::device::IDeviceHandler& handler, const std::string& settings,
                                  std::uint32_t productId);
// The cloud settings with the stored settings' GUID ("get_guid_from_settings", then
// "assign_new_guid").
base::Result<std::string> copyGUID(core::device::IDeviceHandler& handler, const std::string& stored,
                                   const std::string& cloud, std::uint32_t productId);

}  // namespace core::cloud::models::account
