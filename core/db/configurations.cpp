// Configuration statements.
#include "core/db/configurations.h"

#include <mutex>

#include "core/db/bindings.h"
#include "core/db/db.h"
#include "core/db/kve_commands.h"
#include "lib/base/log.h"

namespace core::db {

namespace {

constexpr std::string_view kColumns =
    "select configurations.id, configurations.device_id, configurations.name, configurations.active, "
    "configurations.settings, configurations.undeployedsettings, configurations.last_deployed, "
    "configurations.mutable, configurations.cloud_last_updated_at, configurations.is_deleted, "
    "configurations.on_deploy_kve_command_id, configurations.config_page_modal_localization_key, "
    "configurations.extra_properties, configurations.sync_config, configurations.is_pivra_auto_created "
    "from configurations";

constexpr std::string_view kMetaColumns =
    "select configurations.id, configurations.device_id, configurations.name, configurations.last_deployed, "
    "configurations.is_pivra_auto_created from configurations";

std::string Select(std::string_view where) { return std::string(kColumns) + " " + std::string(where); }

std::mutex gAppMu;  // guards gApps
std::shared_ptr<ApplicationModelI> gApps;

std::shared_ptr<ApplicationModelI> Apps() {
  std::lock_guard lock(gAppMu);
  return gApps;
}

base::Result<domains::Configuration> transformToConfiguration(SQLite::Statement& row) {
  domains::Configuration c;
  c.Id = row.getColumn(0).getString();
  c.DeviceId = row.getColumn(1).getInt64();
  c.Name = row.getColumn(2).getString();
  c.Active = row.getColumn(3).getInt64();
  c.Settings = row.getColumn(4).getString();
  c.UndeployedSettings = row.getColumn(5).getString();
  c.LastDeployed = row.getColumn(6).getInt64();
  c.Mutable = row.getColumn(7).getInt64();
  c.CloudLastUpdatedAt = row.getColumn(8).getString();
  c.IsDeleted = row.getColumn(9).getInt64();
  c.OnDeployKveCommandId = row.getColumn(10).getString();
  c.ConfigPageModalLocalizationKey = row.getColumn(11).getString();
  c.ExtraProperties = row.getColumn(12).getString();
  c.SyncConfig = row.getColumn(13).getInt64();
  c.IsPivraAutoCreated = row.getColumn(14).getInt64();
  return c;
}

base::Result<domains::ConfigurationMetaData> transformToMetaData(SQLite::Statement& row) {
  domains::ConfigurationMetaData m;
  m.Id = row.getColumn(0).getString();
  m.DeviceId = row.getColumn(1).getInt64();
  m.Name = row.getColumn(2).getString();
  m.LastDeployed = row.getColumn(3).getInt64();
  m.IsPivraAutoCreated = row.getColumn(4).getInt64();
  return m;
}

// The applications bound to `id`, in the model's order; one bound twice is listed twice.
std::vector<domains::Application> ApplicationsFor(std::string_view id) {
  std::vector<domains::Application> out;
  auto apps = Apps();
  if (!apps) return out;
  for (const domains::Application& app : apps->GetAllAppsFromLoadouts()) {
    for (const domains::ConfigurationMetaData& m : app.ConfigurationMetadata) {
      if (m.Id == id) out.push_back(app);
    }
  }
  return out;
}

base::Status FullyLoad(domains::Configuration& c, bool withApplications = true) {
  if (withApplications) c.Applications = ApplicationsFor(c.Id);
  auto bindings = BindingsForConfig(c.Id);
  if (!bindings) return base::Fail(bindings.error());
  c.Bindings = std::move(*bindings);
  auto triggers = UniversalTriggersForConfig(c.Id);
  if (!triggers) return base::Fail(triggers.error());
  c.UniversalTriggers = std::move(*triggers);
  return {};
}

// The first row of `where`, fully loaded; `none` is the error for no row (empty: an empty
// configuration and no error).
base::Result<domains::Configuration> FirstLoaded(std::string_view where, const Args& args, const base::Error* none,
                                                 bool withApplications = true) {
  auto c = QueryRowTransform<domains::Configuration>(Select(where), args, transformToConfiguration);
  if (!c) {
    if (c.error().Is(ErrNoRows())) {
      if (none) return base::Fail(*none);
      return domains::Configuration{};
    }
    return c;
  }
  if (auto st = FullyLoad(*c, withApplications); !st) return base::Fail(st.error());
  return c;
}

// Unlinks every application from `id`; with `relink`, links the given ones after.
base::Status Relink(std::string_view id, const std::vector<domains::Application>* relink) {
  auto apps = Apps();
  if (!apps) return {};
  if (auto st = apps->DissociateAllAppsForConfig(id); !st) return st;
  if (!relink) return {};
  for (const domains::Application& app : *relink) {
    if (auto st = apps->AssociateAppToConfig(app.Id, id); !st) return st;
  }
  return {};
}

// A clearing statement and a setting statement, atomically.
base::Status MoveFlag(std::string_view clear, const Args& clearArgs, std::string_view set, const Args& setArgs) {
  return Transaction([&](dbconfig::Tx&) -> base::Status {
    if (auto st = UpdateQuery(clear, clearArgs); !st) return st;
    return UpdateQuery(set, setArgs);
  });
}

}  // namespace

void SetApplicationModel(std::shared_ptr<ApplicationModelI> model) {
  std::lock_guard lock(gAppMu);
  gApps = std::move(model);
}

const base::Error& ErrNoConfigurationById() {
  static const base::Error e = base::Error::New("No results from FindConfigurationById");
  return e;
}
const base::Error& ErrNoSyncConfigs() {
  static const base::Error e = base::Error::New("No sync configs found");
  return e;
}

base::Result<std::string> CreateMutableConfiguration(std::string_view name, int64_t userId, int64_t deviceId,
                                                     int64_t active, std::string_view settings,
                                                     std::string_view undeployedSettings, int64_t isDeleted,
                                                     std::string_view onDeployKveCommandId,
                                                     std::string_view configPageModalLocalizationKey,
                                                     int64_t isPivraAutoCreated) {
  return InsertUID(
      "insert into configurations(device_id, name, user_id, active, settings, undeployedSettings, is_deleted, "
      "on_deploy_kve_command_id, config_page_modal_localization_key, is_pivra_auto_created) "
      "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      Params(deviceId, name, userId, active, settings, undeployedSettings, isDeleted, onDeployKveCommandId,
             configPageModalLocalizationKey, isPivraAutoCreated));
}

base::Result<std::string> CreateImmutableConfiguration(std::string_view id, std::string_view name, int64_t userId,
                                                       int64_t deviceId, int64_t active, std::string_view settings,
                                                       std::string_view undeployedSettings, int64_t isDeleted,
                                                       std::string_view onDeployKveCommandId,
                                                       std::string_view configPageModalLocalizationKey,
                                                       std::string_view extraProperties) {
  auto inserted = Insert(
      "insert into configurations(id, mutable, device_id, name, user_id, active, settings, undeployedSettings, "
      "is_deleted, on_deploy_kve_command_id, config_page_modal_localization_key, extra_properties) "
      "values (?, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      Params(id, deviceId, name, userId, active, settings, undeployedSettings, isDeleted, onDeployKveCommandId,
             configPageModalLocalizationKey, extraProperties));
  if (!inserted) return base::Fail(inserted.error());
  return std::string(id);
}

base::Result<domains::Configuration> FindConfigurationById(std::string_view id, bool onlyNotDeleted) {
  return FirstLoaded(onlyNotDeleted ? "where configurations.id = ? and configurations.is_deleted = 0"
                                    : "where configurations.id = ?",
                     Params(id), &ErrNoConfigurationById());
}

base::Result<domains::Configuration> FindConfigurationRowById(std::string_view id) {
  return FirstLoaded("where configurations.id = ?", Params(id), &ErrNoConfigurationById(), false);
}

base::Result<domains::Configuration> LastDeployedConfigurationFor(int64_t deviceId, int64_t userId) {
  return FirstLoaded(
      "where configurations.user_id = ? and configurations.device_id = ? and configurations.last_deployed = 1 "
      "and configurations.is_deleted = 0",
      Params(userId, deviceId), nullptr);
}

base::Result<domains::Configuration> LastActiveConfigurationFor(int64_t deviceId, int64_t userId) {
  return FirstLoaded(
      "where configurations.user_id = ? and configurations.device_id = ? and configurations.active = 1 "
      "and configurations.is_deleted = 0",
      Params(userId, deviceId), nullptr);
}

base::Result<domains::Configuration> GetSyncConfigFor(int64_t deviceId, int64_t userId) {
  return FirstLoaded(
      "where configurations.user_id = ? and configurations.device_id = ? and configurations.sync_config = 1 "
      "and configurations.is_deleted = 0",
      Params(userId, deviceId), &ErrNoSyncConfigs());
}

base::Result<std::vector<domains::Configuration>> ConfigurationsForDevice(int64_t deviceId, int64_t userId,
                                                                          bool includeDeleted) {
  std::string sql = Select(includeDeleted
                               ? "where configurations.device_id = ? and configurations.user_id = ? "
                                 "order by configurations.name"
                               : "where configurations.device_id = ? and configurations.user_id = ? and "
                                 "configurations.is_deleted = 0 order by configurations.name");
  auto rows = QueryRows<domains::Configuration>(sql, Params(deviceId, userId), transformToConfiguration);
  if (!rows) return rows;
  std::vector<domains::Configuration> out;
  out.reserve(rows->size());
  for (domains::Configuration& c : *rows) {
    if (FullyLoad(c)) out.push_back(std::move(c));
  }
  return out;
}

base::Result<std::vector<domains::ConfigurationMetaData>> ConfigurationsMetaDataForDevice(int64_t deviceId,
                                                                                          int64_t userId) {
  auto configs = ConfigurationsForDevice(deviceId, userId, false);
  if (!configs) return base::Fail(configs.error());
  std::vector<domains::ConfigurationMetaData> out;
  out.reserve(configs->size());
  for (const domains::Configuration& c : *configs) {
    out.push_back({c.Id, c.Name, c.DeviceId, c.LastDeployed, c.Active, c.IsPivraAutoCreated});
  }
  return out;
}

base::Result<std::map<std::string, domains::ConfigurationMetaData>> ConfigurationsMetaDataForUserMap(int64_t userId) {
  auto rows = QueryRows<domains::ConfigurationMetaData>(
      std::string(kMetaColumns) + " where configurations.user_id = ? and configurations.is_deleted = 0",
      Params(userId), transformToMetaData);
  if (!rows) return base::Fail(rows.error());
  std::map<std::string, domains::ConfigurationMetaData> out;
  for (domains::ConfigurationMetaData& m : *rows) {
    std::string id = m.Id;
    out.emplace(std::move(id), std::move(m));
  }
  return out;
}

base::Result<std::vector<domains::Configuration>> FindAllActiveConfigurations() {
  return QueryRows<domains::Configuration>(
      Select("where configurations.active = 1 and configurations.is_deleted = 0"), {}, transformToConfiguration);
}

bool DoesConfigurationExistsForDevice(int64_t userId, int64_t deviceId) {
  int64_t n = 0;
  auto st = QueryRow("select count(*) from configurations where user_id = ? and device_id = ? and is_deleted = 0",
                     Params(userId, deviceId), {&n});
  return st && n > 0;
}

base::Result<domains::Configuration> GetDefaultConfigFor(int64_t userId, int64_t deviceId) {
  return QueryRowTransform<domains::Configuration>(
      Select("where configurations.name = 'Default' and configurations.user_id = ? and configurations.device_id = ?"),
      Params(userId, deviceId), transformToConfiguration);
}

base::Result<std::string> GetActiveConfigSettingsForDevice(int64_t userId, int64_t deviceId) {
  std::string settings;
  auto st = QueryRow(
      "select settings from configurations where user_id = ? and device_id = ? and active = 1 and is_deleted = 0",
      Params(userId, deviceId), {&settings});
  if (!st) return base::Fail(st.error());
  return settings;
}

base::Result<std::string> GetConfigUndeployedSettingsByConfigId(std::string_view id) {
  std::string settings;
  auto st = QueryRow("select undeployedsettings from configurations where id = ?", Params(id), {&settings});
  if (!st) return base::Fail(st.error());
  return settings;
}

base::Result<int64_t> GetDeviceIdForDeletedConfig(std::string_view id) {
  int64_t deviceId = 0;
  auto st = QueryRow("select device_id from configurations where id = ? and is_deleted = 1", Params(id), {&deviceId});
  if (!st) return base::Fail(st.error());
  return deviceId;
}

base::Result<int64_t> GetUserIdForConfig(std::string_view id) {
  int64_t userId = 0;
  auto st = QueryRow("select user_id from configurations where id = ?", Params(id), {&userId});
  if (!st) return base::Fail(st.error());
  return userId;
}

base::Result<bool> IsConfigNameAvailable(std::string_view name, int64_t deviceId, std::string_view ownId,
                                         int64_t userId) {
  int64_t n = 0;
  auto st = QueryRow(
      "select count(*) from configurations where lower(name) = lower(?) and id <> ? and user_id = ? and "
      "device_id = ? and is_deleted = 0",
      Params(name, ownId, userId, deviceId), {&n});
  if (!st) return base::Fail(st.error());
  return n == 0;
}

base::Result<std::vector<domains::ImmutableConfiguration>> GetImmutableConfigurationsForDevice(int64_t userId,
                                                                                              int64_t deviceId) {
  auto rows = QueryRows<domains::ImmutableConfiguration>(
      "select id, name, settings, undeployedSettings, config_page_modal_localization_key, uid, extra_properties "
      "from immutable_configurations where device_id = ?",
      Params(deviceId), [deviceId](SQLite::Statement& row) -> base::Result<domains::ImmutableConfiguration> {
        domains::ImmutableConfiguration ic;
        ic.ImmutableConfigurationId = row.getColumn(0).getInt64();
        ic.Config.DeviceId = deviceId;
        ic.Config.Name = row.getColumn(1).getString();
        ic.Config.Settings = row.getColumn(2).getString();
        ic.Config.UndeployedSettings = row.getColumn(3).getString();
        ic.Config.ConfigPageModalLocalizationKey = row.getColumn(4).getString();
        ic.ImmutableConfigurationUUID = row.getColumn(5).getString();
        ic.Config.ExtraProperties = row.getColumn(6).getString();
        return ic;
      });
  if (!rows) return rows;
  for (domains::ImmutableConfiguration& ic : *rows) {
    auto bindings = LoadInitialBindingsForImmutableConfig(userId, ic.ImmutableConfigurationId);
    if (bindings) ic.Config.Bindings = std::move(*bindings);
  }
  return rows;
}

base::Result<std::vector<domains::InitialConfiguration>> GetInitialConfigurationsForDevice(int64_t userId,
                                                                                          int64_t deviceId,
                                                                                          bool onlyUnprocessed) {
  std::string sql =
      "select id, name, settings, undeployedSettings, config_page_modal_localization_key from "
      "initial_configurations where device_id = ?";
  if (onlyUnprocessed) sql += " and added_later_and_unprocessed = 1";
  auto rows = QueryRows<domains::InitialConfiguration>(
      sql, Params(deviceId), [deviceId](SQLite::Statement& row) -> base::Result<domains::InitialConfiguration> {
        domains::InitialConfiguration ic;
        ic.InitialConfigurationId = row.getColumn(0).getInt64();
        ic.Config.DeviceId = deviceId;
        ic.Config.Name = row.getColumn(1).getString();
        ic.Config.Settings = row.getColumn(2).getString();
        ic.Config.UndeployedSettings = row.getColumn(3).getString();
        ic.Config.ConfigPageModalLocalizationKey = row.getColumn(4).getString();
        return ic;
      });
  if (!rows) return rows;
  for (domains::InitialConfiguration& ic : *rows) {
    auto bindings = LoadInitialBindingsForInitialConfig(userId, ic.InitialConfigurationId);
    if (bindings) ic.Config.Bindings = std::move(*bindings);
  }
  return rows;
}

base::Result<std::vector<domains::Configuration>> GetDefaultConfigsForFeaturedGame(int64_t featuredGameId) {
  return QueryRows<domains::Configuration>(
      "select device_id, name, settings, undeployed_settings from game_library_featured_configs where "
      "featured_game_id = ?",
      Params(featuredGameId), [](SQLite::Statement& row) -> base::Result<domains::Configuration> {
        domains::Configuration c;
        c.DeviceId = row.getColumn(0).getInt64();
        c.Name = row.getColumn(1).getString();
        c.Settings = row.getColumn(2).getString();
        c.UndeployedSettings = row.getColumn(3).getString();
        return c;
      });
}

base::Status UpdateConfiguration(const domains::Configuration& config) {
  if (auto st = Relink(config.Id, &config.Applications); !st) return st;
  return UpdateConfigurationRows(config);
}

base::Status RelinkConfigurationApplications(std::string_view id, const std::vector<domains::Application>* apps) {
  return Relink(id, apps);
}

base::Status UpdateConfigurationRows(const domains::Configuration& config) {
  return Transaction([&](dbconfig::Tx&) -> base::Status {
    if (auto st = setBindingsForConfig(config.Id, config.Bindings); !st) return st;
    if (auto st = setUniversalTriggersForConfig(config.Id, config.UniversalTriggers); !st) return st;
    return UpdateQuery(
        "update configurations set name = ?, active = ?, settings = ?, undeployedsettings = ?, is_deleted = ?, "
        "is_pivra_auto_created = ? where mutable = 1 and id = ?",
        Params(config.Name, config.Active, config.Settings, config.UndeployedSettings, config.IsDeleted,
               config.IsPivraAutoCreated, config.Id));
  });
}

base::Status UpdateConfigurationSettings(std::string_view id, std::string_view settings) {
  return UpdateQuery("update configurations set settings = ? where id = ?", Params(settings, id));
}

base::Status UpdateUndeployedSettings(std::string_view undeployedSettings, std::string_view id) {
  auto st = UpdateQuery("update configurations set undeployedsettings = ? where id = ?", Params(undeployedSettings, id));
  if (!st) base::LogError("UpdateUndeployedSettings: Error %s", st.error());
  return st;
}

base::Status UpdateConfigurationCloudLastUpdatedTime(std::string_view id, std::string_view timestamp) {
  if (auto c = FindConfigurationById(id, false); !c) return base::Fail(c.error());
  return UpdateQuery("update configurations set cloud_last_updated_at = ? where id = ?", Params(timestamp, id));
}

base::Status ReplaceConfigurationId(std::string_view oldId, std::string_view newId) {
  return UpdateQuery("update configurations set id = ? where id = ?", Params(newId, oldId));
}

base::Status RemoveIsPivraAutoCreatedFlag(std::string_view id) {
  return UpdateQuery("update configurations set is_pivra_auto_created = 0 where mutable = 1 and id = ?", Params(id));
}

base::Status SetConfigToBeLastDeployed(std::string_view id, int64_t userId, int64_t deviceId) {
  return MoveFlag("update configurations set last_deployed = 0 where user_id = ? and device_id = ?",
                  Params(userId, deviceId), "update configurations set last_deployed = 1 where id = ?", Params(id));
}

base::Status SetConfigToActive(const domains::Configuration& config) {
  return MoveFlag("update configurations set active = 0 where device_id = ?", Params(config.DeviceId),
                  "update configurations set active = 1 where id = ? and device_id = ?",
                  Params(config.Id, config.DeviceId));
}

base::Status SetConfigSyncConfig(const domains::Configuration& config) {
  return MoveFlag("update configurations set sync_config = 0 where device_id = ?", Params(config.DeviceId),
                  "update configurations set sync_config = 1 where id = ? and device_id = ?",
                  Params(config.Id, config.DeviceId));
}

base::Status ClearSyncConfigForConfig(const domains::Configuration& config) {
  return UpdateQuery("update configurations set sync_config = 0 where id = ?", Params(config.Id));
}

base::Status DeleteConfiguration(std::string_view id) {
  if (auto st = Relink(id, nullptr); !st) return st;
  return DeleteConfigurationRows(id);
}

base::Status DeleteConfigurationRows(std::string_view id) {
  return Transaction([&](dbconfig::Tx&) -> base::Status {
    if (auto st = deleteBindingsForConfig(id); !st) return st;
    if (auto st = removeUniversalTriggersForConfig(id); !st) return st;
    if (auto st = DeleteFromKveCommandsReferencesForConfig(id); !st) return st;
    return UpdateQuery("update configurations set is_deleted = 1 where id = ?", Params(id));
  });
}

base::Status MarkInitialConfigurationsForDeviceProcessed(int64_t deviceId) {
  return UpdateQuery("update initial_configurations set added_later_and_unprocessed = 0 where device_id = ?",
                     Params(deviceId));
}

}  // namespace core::db
