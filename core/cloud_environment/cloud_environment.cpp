// The account-sync bases, the override file and the process-wide record.
#include "core/cloud_environment/cloud_environment.h"

#include <mutex>
#include <optional>

#include "lib/base/json.h"
#include "lib/base/path.h"
#include "shared/ioutils/ioutils.h"

#ifndef ORVANE_CLOUD_PRODUCTION_URL
#define ORVANE_CLOUD_PRODUCTION_URL ""
#endif
#ifndef ORVANE_CLOUD_STAGING_URL
#define ORVANE_CLOUD_STAGING_URL ""
#endif

namespace core::cloud_environment {

namespace {

struct environmentFileInfo {
  std::string BaseUrl;
  static base::JsonFields JsonDecl() { return {"environmentFileInfo", {base::JsonField<&environmentFileInfo::BaseUrl>("baseUrl")}}; }
};

// The first readable file decides; an invalid one gives no value.
std::optional<environmentFileInfo> createEnvFileInfoModel(std::string_view systemFilePath, const std::string& sharedDataPath) {
  auto text = ioutils::Default().ReadFile(systemFilePath);
  if (!text) text = ioutils::Default().ReadFile(base::path::Join(sharedDataPath, "cloud.json"));
  if (!text) return std::nullopt;
  environmentFileInfo info;
  if (!base::JsonValidate(*text) || !base::JsonUnmarshal(*text, info)) return std::nullopt;
  return info;
}

}  // namespace

std::string ProductionBaseUrl() { return ORVANE_CLOUD_PRODUCTION_URL; }
std::string StagingBaseUrl() { return ORVANE_CLOUD_STAGING_URL; }

CloudEnvironment ComputeEnvironmentModel(const BaseEnvironmentConfigI& config, std::string_view systemFilePath) {
  const bool production = config.IsProductionEnv() && !config.AdminApisEnabled();
  std::string base = production ? ProductionBaseUrl() : StagingBaseUrl();
  if (auto file = createEnvFileInfoModel(systemFilePath, config.SharedDataPath()); file && !file->BaseUrl.empty()) {
    base = file->BaseUrl;
  }
  // No service address, no upload address: the account is then never sent.
  if (base.empty()) return CloudEnvironment{};
  return CloudEnvironment{base + "/account"};
}

CloudEnvironment GetEnvironmentModel(const BaseEnvironmentConfigI& config) {
  static std::once_flag once;
  static CloudEnvironment* model = nullptr;
  std::call_once(once, [&] { model = new CloudEnvironment(ComputeEnvironmentModel(config)); });
  return *model;
}

}  // namespace core::cloud_environment
