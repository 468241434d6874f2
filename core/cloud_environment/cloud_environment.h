// Where the core's account sync uploads: the account-sync service's base address (production,
// staging, or a local override file `cloud.json`) followed by "/account".
//
// The record is computed once per process, on first use; a `cloud.json` written later counts
// from the next start.
#pragma once

#include <string>
#include <string_view>

namespace core::cloud_environment {

// What the environment reads of the core's configuration.
class BaseEnvironmentConfigI {
 public:
  virtual ~BaseEnvironmentConfigI() = default;
  virtual bool AdminApisEnabled() const = 0;
  virtual bool IsPreReleaseBuild() const = 0;
  virtual bool IsProductionEnv() const = 0;
  virtual std::string SharedDataPath() const = 0;
};

struct CloudEnvironment {
  std::string AccountUploadUrl;
  bool operator==(const CloudEnvironment&) const = default;
};

// The account-sync bases (build settings), without a trailing "/".
std::string ProductionBaseUrl();
std::string StagingBaseUrl();

inline constexpr std::string_view kSystemCloudFilePath = "/usr/local/cloud.json";

// Computes the record without the process-wide cache. The base is production's only in the
// production environment without admin APIs. The override is the first of `systemFilePath` and
// "<shared data>/cloud.json" that can be read: its "baseUrl", when not empty, replaces the base
// in every environment; a first file that is not valid JSON is no override, and the second is
// then not read.
CloudEnvironment ComputeEnvironmentModel(const BaseEnvironmentConfigI& config,
                                         std::string_view systemFilePath = kSystemCloudFilePath);

// The process's record: computed once (under a once-flag), the same copy afterwards.
CloudEnvironment GetEnvironmentModel(const BaseEnvironmentConfigI& config);

}  // namespace core::cloud_environment
