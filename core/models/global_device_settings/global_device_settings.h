// Global device settings: what a device keeps for itself rather than per configuration (a
// microphone's output selection and levels). One JSON document per device in the core database,
// with the schema version it was written in; prepared on every connection (factory defaults, a
// migrated stored document, or what the device reports), written to the device, and kept current
// from the client, the profile bridge and the device's own events. The document's layout belongs
// to the device's description: this service only migrates it and merges changes into it.
//
// Locks, per device id. The write lock orders every operation that writes settings to the device
// and then stores them, so the device and the row end in the same order. The store lock covers
// one re-read, merge and store of the row and nothing else (no device I/O, Lisp or hook), so a
// device event raised while a write holds the write lock can still store. Order: write lock,
// then the device handler's lock; write lock, then store lock, then the database.
//
// Hooks: one kind, 0 (settings updated). Each stored change starts one guarded task that calls
// the kind's hooks in registration order from a copy of the list; the service waits for those
// tasks when it is shut down or destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/domains/device.h"
#include "core/models/configuration/configuration.h"
#include "lib/base/error.h"
#include "lib/base/keyed_mutex.h"
#include "lib/base/sync.h"
#include "shared/panicprotection/guarded_tasks.h"

namespace core::device {
class IDeviceHandler;
}

namespace core::models::global_device_settings {

using GlobalDeviceSettingsEventHook = std::int64_t;
inline constexpr GlobalDeviceSettingsEventHook SettingsUpdated = 0;

// Device id, the old settings (absent unless the document kept its schema) and the new ones.
using GlobalDeviceSettingsEventCallback = std::function<void(
    std::int64_t deviceId, const std::optional<nlohmann::json>& oldSettings, const nlohmann::json& newSettings)>;

struct eventHookContainer {
  std::map<GlobalDeviceSettingsEventHook, std::vector<GlobalDeviceSettingsEventCallback>> Hooks;  // guarded by mu
  mutable base::RWMutex mu;
};

// The migration runner: documents of the set "<device name>_global_device_settings".
using migrationService = configuration::IMigrationModel;

// The suffix of a device's migration set.
inline constexpr char kMigrationSetSuffix[] = "_global_device_settings";

class globalDeviceSettingsService {
 public:
  // Device functions and writes go through `handler`. Without a migration runner documents are
  // used as they are.
  globalDeviceSettingsService(std::shared_ptr<migrationService> migrations,
                              std::shared_ptr<core::device::IDeviceHandler> handler);
  ~globalDeviceSettingsService();

  // On every connection: nothing for a device without factory defaults; what the device reports
  // is migrated and stored (nothing written); else the stored document (or, without one, the
  // factory defaults from version 0) is migrated and written with the post-write function, and
  // stored when its version changed.
  base::Status OnDeviceConnect(const domains::Device& device);
  // The stored document migrated to the newest version (stored again when that changed it, with
  // no hook); none when there is no stored document.
  base::Result<std::optional<nlohmann::json>> GetSettings(const domains::Device& device);
  // The whole document: written to a connected device with the post-write function, then stored
  // in the row's schema.
  base::Status UpdateSettings(const domains::Device& device, const nlohmann::json& settings);
  // Only the keys to change, each of which must be in the stored document: merged first (a merge
  // that fails, "Error merging globalSettings: %w", writes and stores nothing), then the changes
  // alone are written to a connected device with the post-write function and the merge stored.
  base::Status UpdateChangedSettings(const domains::Device& device, const nlohmann::json& changes);
  // The same without the write: the device already holds what it reported.
  base::Status UpdateSettingsDBFromDeviceEvent(const domains::Device& device, const nlohmann::json& changes);
  // Tries settings on a connected device (no post-write function, nothing stored, no hook).
  base::Status LiveDeploy(const domains::Device& device, const nlohmann::json& settings);
  // Writes the stored document to a connected device again (no post-write function).
  base::Status RedeployFromDB(const domains::Device& device);
  // Kinds above 0 are refused with "unsupported global device settings event hook: %d".
  base::Status AddEventHook(GlobalDeviceSettingsEventHook kind, GlobalDeviceSettingsEventCallback hook);
  // Waits for the hook tasks still running.
  void Shutdown();

 private:
  struct Row {
    std::string settings;
    std::uint64_t schema = 0;
  };
  // Computes the row to store from the row as re-read under the store lock; none stores nothing.
  using RowChange = std::function<base::Result<std::optional<Row>>(const Row& current)>;
  // One store step under the device's store lock; the hook task starts after the lock is gone
  // (when `notify`) with the re-read row as old. True when something was stored.
  base::Result<bool> storeRow(std::int64_t deviceId, const RowChange& change, bool notify);
  base::Status writeSettings(std::uint32_t pid, const std::string& settings, bool withPostWrite);
  base::Result<configuration::MigratedDocuments> migrate(const domains::Device& device, const std::string& settings,
                                                         std::uint64_t schema);
  void callEventHookCallbacksSettingsUpdated(std::int64_t deviceId, std::string oldSettings, std::uint64_t oldSchema,
                                             std::string newSettings, std::uint64_t newSchema);

  const std::shared_ptr<migrationService> migrationService_;
  const std::shared_ptr<core::device::IDeviceHandler> handler_;
  const std::shared_ptr<eventHookContainer> eventHooks_;
  base::KeyedMutex<std::int64_t> writeLocks_;
  base::KeyedMutex<std::int64_t> storeLocks_;
  // Last: destroyed first, so that hook tasks still running find the hooks.
  panicprotection::GuardedTasks hookTasks_;
};

}  // namespace core::models::global_device_settings
