// The stored commands that bindings fire, as the UI's command handlers see them (create, read,
// change, delete), the lookup of the configurations whose bindings use a macro or command, and
// the start-up pass that keeps the display names of "deploy_configs" commands in line with the
// names of the devices and configurations they deploy.
//
// The models hold no state: every call goes to the core database (its cache of commands by local
// id included). They are safe from any task.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/domains/configuration.h"
#include "core/domains/kve_command.h"
#include "lib/base/error.h"
#include "lib/base/json.h"

namespace core::models::user {
class ServiceInterface;
}

namespace core::models::kve_command {

using domains::KveCommand;

class IKveCommandModel {
 public:
  virtual ~IKveCommandModel() = default;
  // The new command's id.
  virtual base::Result<std::string> Create(std::int64_t userId, const std::string& commandType,
                                           const std::string& displayName, const std::string& path,
                                           const std::string& params, std::int64_t linkedApplicationId) = 0;
  // The command, its cache entry and every binding that names it.
  virtual base::Status Delete(const std::string& id) = 0;
  // No such command: an empty one (empty Id) and no error.
  virtual base::Result<KveCommand> Find(const std::string& id) = 0;
  virtual base::Result<std::vector<KveCommand>> FindAllByUser(std::int64_t userId) = 0;
  // Writes type, name, path, params and linked application of the row with the command's Id.
  virtual base::Status Update(const KveCommand& command) = 0;
};

class KveCommandModel final : public IKveCommandModel {
 public:
  base::Result<std::string> Create(std::int64_t userId, const std::string& commandType, const std::string& displayName,
                                   const std::string& path, const std::string& params,
                                   std::int64_t linkedApplicationId) override;
  base::Status Delete(const std::string& id) override;
  base::Result<KveCommand> Find(const std::string& id) override;
  base::Result<std::vector<KveCommand>> FindAllByUser(std::int64_t userId) override;
  base::Status Update(const KveCommand& command) override;
};

class IBindingModel {
 public:
  virtual ~IBindingModel() = default;
  // The configuration of every binding whose macro or command is `id`, one entry per binding
  // (a macro bound twice in one configuration gives its id twice).
  virtual base::Result<std::vector<std::string>> FindConfigsByMacro(const std::string& id) = 0;
};

class BindingModel final : public IBindingModel {
 public:
  base::Result<std::vector<std::string>> FindConfigsByMacro(const std::string& id) override;
};

// The process-wide models.
std::shared_ptr<IKveCommandModel> Instance();
std::shared_ptr<IBindingModel> BindingModelInstance();

// Parameters of a "deploy_configs" command.
struct configDeployParams {
  std::vector<std::string> ConfigIds;  // "configIds", deployed in order
  std::string GlimConfigId;            // "glimConfigId", a lighting configuration; empty for none
  static base::JsonFields JsonDecl();
};

// Configuration id to its metadata, of the user's non-deleted configurations.
using ConfigurationMap = std::map<std::string, domains::ConfigurationMetaData>;
// Device id to the device's display name.
using DeviceNameMap = std::map<std::int64_t, std::string>;

struct NormalizationData {
  std::vector<KveCommand> Commands;
  ConfigurationMap Configurations;
  DeviceNameMap DeviceNames;
};

// Renames the current user's "deploy_configs" commands to "<device> <configuration>" pieces
// joined by ", ". A command naming a configuration or device that is gone keeps its name; a
// name already right is not written. The first failure ends the pass and is returned; names
// written before it stay.
base::Status normalizeKveCommands(user::ServiceInterface& users);
base::Result<NormalizationData> prepareNormalizationData(std::int64_t userId);
base::Result<DeviceNameMap> userDevicesAsIdToDisplayNameMap(std::int64_t userId);
base::Status normalizeDeployConfigsName(const ConfigurationMap& configurations, const DeviceNameMap& deviceNames,
                                        const KveCommand& command);

}  // namespace core::models::kve_command
