/*
 * Passes stored commands and macro lookups through to the database, and keeps the display names of
 * deploy commands in step with the configurations they refer to. normalizeKveCommands() drives the
 * second part: it loads the current user's commands, configurations and device names once, then
 * rebuilds each deploy command's name from those maps. Only names that differ are written back.
 */
#include "core/models/kve_command/kve_command.h"

#include "core/db/bindings.h"
#include "core/db/configurations.h"
#include "core/db/devices.h"
#include "core/db/kve_commands.h"
#include "core/models/user/user.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"

namespace core::models::kve_command {

// Maps the JSON stored in a command's Params to the struct. Of the two fields, only ConfigIds goes
// into the display name.
base::JsonFields configDeployParams::JsonDecl() {
  return {"kve_command.configDeployParams",
          {base::JsonField<&configDeployParams::ConfigIds>("configIds"),
           base::JsonField<&configDeployParams::GlimConfigId>("glimConfigId")}};
}

base::Result<std::string> KveCommandModel::Create(std::int64_t userId, const std::string& commandType,
                                                  const std::string& displayName, const std::string& path,
                                                  const std::string& params, std::int64_t linkedApplicationId) {
  return db::CreateKveCommand(userId, commandType, displayName, path, params, linkedApplicationId);
}
base::Status KveCommandModel::Delete(const std::string& id) { return db::DeleteKveCommand(id); }
base::Result<KveCommand> KveCommandModel::Find(const std::string& id) { return db::FindKveCommandById(id); }
base::Result<std::vector<KveCommand>> KveCommandModel::FindAllByUser(std::int64_t userId) {
  return db::KveCommandsForUser(userId);
}
base::Status KveCommandModel::Update(const KveCommand& command) { return db::UpdateKveCommand(command); }

base::Result<std::vector<std::string>> BindingModel::FindConfigsByMacro(const std::string& id) {
  return db::FindConfigsByMacro(id);
}

std::shared_ptr<IKveCommandModel> Instance() {
  // The pointer is allocated once and never deleted, so the model stays usable while other static
  // objects are destroyed at exit. Initialization of a function static is thread-safe, and callers
  // share one model.
  static auto* model = new std::shared_ptr<IKveCommandModel>(std::make_shared<KveCommandModel>());
  return *model;
}
std::shared_ptr<IBindingModel> BindingModelInstance() {
  static auto* model = new std::shared_ptr<IBindingModel>(std::make_shared<BindingModel>());
  return *model;
}

base::Result<DeviceNameMap> userDevicesAsIdToDisplayNameMap(std::int64_t userId) {
  auto devices = db::UserDevicesMetadata(userId);
  if (!devices) return std::unexpected(devices.error());
  DeviceNameMap names;
  for (const auto& d : *devices) names[d.Id] = d.DisplayName;
  return names;
}

// Any failed read returns its error and no partial data, because an incomplete map would look like
// missing configurations or devices.
base::Result<NormalizationData> prepareNormalizationData(std::int64_t userId) {
  NormalizationData data;
  auto commands = db::KveCommandsForUser(userId);
  if (!commands) return std::unexpected(commands.error());
  data.Commands = std::move(*commands);
  auto configurations = db::ConfigurationsMetaDataForUserMap(userId);
  if (!configurations) return std::unexpected(configurations.error());
  data.Configurations = std::move(*configurations);
  auto names = userDevicesAsIdToDisplayNameMap(userId);
  if (!names) return std::unexpected(names.error());
  data.DeviceNames = std::move(*names);
  return data;
}

// Builds "<device> <configuration>" for each id in the order of ConfigIds. For example, device
// names "Mic" and "Pad" with configurations "Calm" and "Fast" give "Mic Calm, Pad Fast".
base::Status normalizeDeployConfigsName(const ConfigurationMap& configurations, const DeviceNameMap& deviceNames,
                                        const KveCommand& command) {
  configDeployParams params;
  // Unreadable params are an error, unlike unknown ids further down, which leave the name alone
  // and report success.
  if (auto st = base::JsonUnmarshal(command.Params, params); !st) {
    return base::Fail(base::Sprintf("Unmarshaling params failed in normalizeDeployConfigsNames with error: %s", st.error()));
  }
  // Joining no pieces would give an empty string and overwrite the existing name with it.
  if (params.ConfigIds.empty()) return {};
  std::vector<std::string> pieces;
  for (const auto& id : params.ConfigIds) {
    auto config = configurations.find(id);
    // One unknown id gives up the whole rename, so a name never lists only part of the
    // configurations.
    if (config == configurations.end()) {
      base::LogDebug("Config id not found: %s, skipping KVECommand name update", id);
      return {};
    }
    auto device = deviceNames.find(config->second.DeviceId);
    if (device == deviceNames.end()) {
      base::LogDebug("Device id not found: %d, skipping KVECommand name update", config->second.DeviceId);
      return {};
    }
    pieces.push_back(device->second + " " + config->second.Name);
  }
  std::string name = base::strings::Join(pieces, ", ");
  // Makes repeated runs cheap: a name that is already right causes no database write.
  if (name == command.DisplayName) return {};
  KveCommand renamed = command;
  renamed.DisplayName = std::move(name);
  if (auto st = db::UpdateKveCommand(renamed); !st) {
    return base::Fail(base::Sprintf("Error updating command in normalizeDeployConfigsNames: %s", st.error()));
  }
  return {};
}

base::Status normalizeKveCommands(user::ServiceInterface& users) {
  auto user = users.GetCurrent();
  if (!user) return base::Fail(user.error());
  auto data = prepareNormalizationData(user->Id);
  if (!data) return base::Fail(data.error());
  for (const auto& command : data->Commands) {
    // Other command types are skipped before their Params are parsed as deploy parameters.
    if (command.CommandType != domains::kCommandDeployConfigs) continue;
    // The first error ends the run. Commands renamed before it are not rolled back here, and a
    // later run finds them up to date.
    if (auto st = normalizeDeployConfigsName(data->Configurations, data->DeviceNames, command); !st) return st;
  }
  return {};
}

}  // namespace core::models::kve_command
