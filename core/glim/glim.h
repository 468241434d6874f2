// The core's client of its lighting service "glimSyncV2": the current configuration, the
// connected lighting devices and a configuration made from a profile preset, asked over the
// lighting service's HTTPS API at the address and certificate it registered with the core.
//
// Errors are returned to the caller (the UI routes answer them), never logged here. The client
// keeps no state; the request client guards its own client cache, so any task may call it.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "shared/sub_apps_ipc/sub_apps_ipc.h"

namespace core::glim {

struct ConfigInfo {
  std::string ID;
  std::string Name;
};

// What the UI handlers ask of the lighting service.
class glimService {
 public:
  virtual ~glimService() = default;
  virtual base::Result<ConfigInfo> GetCurrentConfigInfo() = 0;
  // The lighting service's list as it sent it.
  virtual base::Result<nlohmann::json> GetConnectedDevices() = 0;
  virtual base::Result<std::string> CreateConfigFromLoadoutPresetV1(const std::string& presetId) = 0;
};

class service final : public glimService {
 public:
  explicit service(std::shared_ptr<sub_apps_ipc::Service> subAppsIPC) : subAppsIPC_(std::move(subAppsIPC)) {}
  base::Result<ConfigInfo> GetCurrentConfigInfo() override;
  base::Result<nlohmann::json> GetConnectedDevices() override;
  // The preset id is one escaped path segment between "loadouts/presets/" and "/create".
  base::Result<std::string> CreateConfigFromLoadoutPresetV1(const std::string& presetId) override;

 private:
  std::shared_ptr<sub_apps_ipc::Service> subAppsIPC_;
};

}  // namespace core::glim
