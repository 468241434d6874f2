#include "core/models/global_device_settings/global_device_settings.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/db/device_tables.h"
#include "core/db/devices.h"
#include "core/device/handler.h"
#include "core/utils/sync_settings_helper/sync_settings_helper.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"

namespace core::models::global_device_settings {
namespace {

constexpr char kGetSettings[] = "get-global-device-settings";
constexpr char kGetSchema[] = "get-global-device-settings-schema";
constexpr char kPostWrite[] = "post-global-device-settings-write";

bool IsConnected(const domains::Device& device) { return device.Connected == 1; }
std::uint32_t Pid(const domains::Device& device) { return static_cast<std::uint32_t>(device.ConnectedProductId); }

// The schema version the device reports: a non-negative integer, nothing else.
base::Result<std::uint64_t> SchemaVersion(const std::optional<nlohmann::json>& value) {
  if (value && value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value && value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return base::Fail(base::Sprintf("%s returned %s, not a schema version", kGetSchema,
                                  value ? value->dump() : std::string("no value")));
}

// `changes` merged into `settings`; every key must exist there already.
base::Result<std::string> Merge(const std::string& changes, const std::string& settings) {
  auto [merged, st] = utils::sync_settings_helper::MergeJSONStrings(changes, settings);
  if (!st) return base::Fail(base::Errorf("Error merging globalSettings: %w", st.error()));
  return merged;
}

}  // namespace

globalDeviceSettingsService::globalDeviceSettingsService(std::shared_ptr<migrationService> migrations,
                                                         std::shared_ptr<core::device::IDeviceHandler> handler)
    : migrationService_(std::move(migrations)),
      handler_(std::move(handler)),
      eventHooks_(std::make_shared<eventHookContainer>()) {
  eventHooks_->Hooks[SettingsUpdated];
}

globalDeviceSettingsService::~globalDeviceSettingsService() = default;

void globalDeviceSettingsService::Shutdown() { hookTasks_.Wait(); }

// ---- Hooks -----------------------------------------------------------------------------------

base::Status globalDeviceSettingsService::AddEventHook(GlobalDeviceSettingsEventHook kind,
                                                       GlobalDeviceSettingsEventCallback hook) {
  if (kind > SettingsUpdated) return base::Fail(base::Sprintf("unsupported global device settings event hook: %d", kind));
  std::unique_lock lock(eventHooks_->mu);
  eventHooks_->Hooks[kind].push_back(std::move(hook));
  return {};
}

void globalDeviceSettingsService::callEventHookCallbacksSettingsUpdated(std::int64_t deviceId, std::string oldSettings,
                                                                        std::uint64_t oldSchema, std::string newSettings,
                                                                        std::uint64_t newSchema) {
  hookTasks_.Start("global device settings event hook call for settings updated", [=, this] {
    std::vector<GlobalDeviceSettingsEventCallback> hooks;
    {
      std::shared_lock lock(eventHooks_->mu);
      hooks = eventHooks_->Hooks[SettingsUpdated];
    }
    if (hooks.empty()) return;
    // An old document in another schema is not comparable with the new one.
    std::optional<nlohmann::json> before;
    if (!oldSettings.empty() && oldSchema == newSchema) {
      auto parsed = base::JsonParse(oldSettings);
      if (!parsed) {
        base::LogError("Error unmarshaling old global device settings for device %d in update event hook: %s", deviceId,
                       parsed.error().Text());
        return;
      }
      before = std::move(*parsed);
    }
    auto after = base::JsonParse(newSettings);
    if (!after) {
      base::LogError("Error unmarshaling new global device settings for device %d in update event hook: %s", deviceId,
                     after.error().Text());
      return;
    }
    // Called from the copy: a hook may register another without waiting for its own firing.
    for (const GlobalDeviceSettingsEventCallback& hook : hooks) hook(deviceId, before, *after);
  });
}

// ---- Steps -----------------------------------------------------------------------------------

base::Result<bool> globalDeviceSettingsService::storeRow(std::int64_t deviceId, const RowChange& change, bool notify) {
  Row before, after;
  {
    auto lock = storeLocks_.Lock(deviceId);
    auto stored = db::GetGlobalDeviceSettingsForDevice(deviceId);
    if (!stored) return std::unexpected(stored.error());
    before = Row{stored->Settings, stored->Schema};
    auto next = change(before);
    if (!next) return std::unexpected(next.error());
    if (!*next) return false;
    after = std::move(**next);
    if (auto st = db::UpdateGlobalDeviceSettingsAndSchemaForDevice(deviceId, after.settings, after.schema); !st) {
      return std::unexpected(st.error());
    }
  }
  if (notify) {
    callEventHookCallbacksSettingsUpdated(deviceId, std::move(before.settings), before.schema,
                                          std::move(after.settings), after.schema);
  }
  return true;
}

base::Status globalDeviceSettingsService::writeSettings(std::uint32_t pid, const std::string& settings,
                                                        bool withPostWrite) {
  // What the write command reports is not examined: the device functions of its APIs log it.
  handler_->ExecuteWriteCommand(pid, settings);
  if (!withPostWrite) return {};
  auto [value, err] = handler_->EvalDeviceFunctionWithParams(pid, kPostWrite, {nlohmann::json(settings)});
  if (err) return base::Fail(*err);
  return {};
}

base::Result<configuration::MigratedDocuments> globalDeviceSettingsService::migrate(const domains::Device& device,
                                                                                    const std::string& settings,
                                                                                    std::uint64_t schema) {
  if (!migrationService_) return configuration::MigratedDocuments{settings, "", schema};
  return migrationService_->RunMigrations(device.Name + kMigrationSetSuffix, settings, "", schema);
}

// ---- Operations ------------------------------------------------------------------------------

base::Status globalDeviceSettingsService::OnDeviceConnect(const domains::Device& device) {
  auto writing = writeLocks_.Lock(device.Id);
  auto factory = db::FactoryGlobalDeviceSettingsForDevice(device.Id);
  if (!factory) return std::unexpected(factory.error());
  if (factory->empty()) return {};
  auto stored = db::GetGlobalDeviceSettingsForDevice(device.Id);
  if (!stored) return std::unexpected(stored.error());

  // The device's own settings win over the stored ones; nothing is written to it.
  auto [reported, reportErr] = handler_->EvalDeviceFunction(Pid(device), kGetSettings);
  if (!reportErr && reported && !reported->is_null()) {
    auto text = base::JsonMarshal(*reported);
    if (!text) return std::unexpected(text.error());
    auto [schemaValue, schemaErr] = handler_->EvalDeviceFunction(Pid(device), kGetSchema);
    if (schemaErr) return base::Fail(*schemaErr);
    auto schema = SchemaVersion(schemaValue);
    if (!schema) return std::unexpected(schema.error());
    auto migrated = migrate(device, *text, *schema);
    if (!migrated) return std::unexpected(migrated.error());
    auto st = storeRow(device.Id, [&](const Row&) -> base::Result<std::optional<Row>> {
      return Row{migrated->Settings, migrated->Version};
    }, true);
    if (!st) return std::unexpected(st.error());
    return {};
  }

  if (!stored->Settings.empty()) {
    auto migrated = migrate(device, stored->Settings, stored->Schema);
    if (!migrated) return std::unexpected(migrated.error());
    if (auto st = writeSettings(Pid(device), migrated->Settings, true); !st) return st;
    if (migrated->Version == stored->Schema) return {};
    // A device event may have stored into the row since it was read: its report is kept, and
    // the row, still in its old schema, is migrated on its next use.
    auto st = storeRow(device.Id, [&](const Row& current) -> base::Result<std::optional<Row>> {
      if (current.settings != stored->Settings || current.schema != stored->Schema) return std::nullopt;
      return Row{migrated->Settings, migrated->Version};
    }, true);
    if (!st) return std::unexpected(st.error());
    return {};
  }

  auto migrated = migrate(device, *factory, 0);
  if (!migrated) return std::unexpected(migrated.error());
  if (auto st = writeSettings(Pid(device), migrated->Settings, true); !st) return st;
  auto st = storeRow(device.Id, [&](const Row&) -> base::Result<std::optional<Row>> {
    return Row{migrated->Settings, migrated->Version};
  }, true);
  if (!st) return std::unexpected(st.error());
  return {};
}

base::Result<std::optional<nlohmann::json>> globalDeviceSettingsService::GetSettings(const domains::Device& device) {
  auto stored = db::GetGlobalDeviceSettingsForDevice(device.Id);
  if (!stored) return std::unexpected(stored.error());
  if (stored->Settings.empty()) return std::nullopt;
  auto migrated = migrate(device, stored->Settings, stored->Schema);
  if (!migrated) return std::unexpected(migrated.error());
  if (migrated->Version != stored->Schema) {
    // Stored only over the document it was migrated from; a newer one is migrated next time.
    auto st = storeRow(device.Id, [&](const Row& current) -> base::Result<std::optional<Row>> {
      if (current.settings != stored->Settings || current.schema != stored->Schema) return std::nullopt;
      return Row{migrated->Settings, migrated->Version};
    }, false);
    if (!st) return std::unexpected(st.error());
  }
  auto value = base::JsonParse(migrated->Settings);
  if (!value) return std::unexpected(value.error());
  return std::optional<nlohmann::json>(std::move(*value));
}

base::Status globalDeviceSettingsService::UpdateSettings(const domains::Device& device, const nlohmann::json& settings) {
  auto text = base::JsonMarshal(settings);
  if (!text) return std::unexpected(text.error());
  auto writing = writeLocks_.Lock(device.Id);
  if (auto stored = db::GetGlobalDeviceSettingsForDevice(device.Id); !stored) return std::unexpected(stored.error());
  if (IsConnected(device)) {
    if (auto st = writeSettings(Pid(device), *text, true); !st) return st;
  }
  // The row's schema is kept (a device without a row gets schema 0).
  auto st = storeRow(device.Id, [&](const Row& current) -> base::Result<std::optional<Row>> {
    return Row{*text, current.schema};
  }, true);
  if (!st) return std::unexpected(st.error());
  return {};
}

base::Status globalDeviceSettingsService::UpdateChangedSettings(const domains::Device& device,
                                                                const nlohmann::json& changes) {
  auto text = base::JsonMarshal(changes);
  if (!text) return std::unexpected(text.error());
  auto writing = writeLocks_.Lock(device.Id);
  auto stored = db::GetGlobalDeviceSettingsForDevice(device.Id);
  if (!stored) return std::unexpected(stored.error());
  // Merged before anything is written, so that a change the row cannot take never reaches the
  // device either.
  if (auto merged = Merge(*text, stored->Settings); !merged) return std::unexpected(merged.error());
  if (IsConnected(device)) {
    if (auto st = writeSettings(Pid(device), *text, true); !st) return st;
  }
  return UpdateSettingsDBFromDeviceEvent(device, changes);
}

base::Status globalDeviceSettingsService::UpdateSettingsDBFromDeviceEvent(const domains::Device& device,
                                                                          const nlohmann::json& changes) {
  auto text = base::JsonMarshal(changes);
  if (!text) return std::unexpected(text.error());
  auto st = storeRow(device.Id, [&](const Row& current) -> base::Result<std::optional<Row>> {
    auto merged = Merge(*text, current.settings);
    if (!merged) return std::unexpected(merged.error());
    return Row{std::move(*merged), current.schema};
  }, true);
  if (!st) return std::unexpected(st.error());
  return {};
}

base::Status globalDeviceSettingsService::LiveDeploy(const domains::Device& device, const nlohmann::json& settings) {
  if (!IsConnected(device)) return {};
  auto text = base::JsonMarshal(settings);
  if (!text) return std::unexpected(text.error());
  auto writing = writeLocks_.Lock(device.Id);
  return writeSettings(Pid(device), *text, false);
}

base::Status globalDeviceSettingsService::RedeployFromDB(const domains::Device& device) {
  if (!IsConnected(device)) return {};
  auto writing = writeLocks_.Lock(device.Id);
  auto stored = db::GetGlobalDeviceSettingsForDevice(device.Id);
  if (!stored) return std::unexpected(stored.error());
  if (stored->Settings.empty()) return {};
  return writeSettings(Pid(device), stored->Settings, false);
}

}  // namespace core::models::global_device_settings
