// The base environment's defaults, override files and process-wide record.
#include "shared/environment/environment.h"

#include <mutex>

#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "shared/ioutils/ioutils.h"

namespace environment {
namespace {

// The keys of baseEnv.json; absent keys stay empty.
struct OverrideFile {
  std::string baseKVUrl, baseUserInfoUrl, baseAccountsUrl;
  std::string kvUrlClientID, kvUrlClientSecret, accountsUrlClientID, accountsUrlClientSecret;
  std::string trustedCertificate;
  std::string analyticsEndpoint;
  static base::JsonFields JsonDecl() {
    using base::JsonField;
    return {"baseEnvironmentFile",
            {JsonField<&OverrideFile::baseKVUrl>("baseKVUrl"),
             JsonField<&OverrideFile::baseUserInfoUrl>("baseUserInfoUrl"),
             JsonField<&OverrideFile::baseAccountsUrl>("baseAccountsUrl"),
             JsonField<&OverrideFile::kvUrlClientID>("kvUrlClientID"),
             JsonField<&OverrideFile::kvUrlClientSecret>("kvUrlClientSecret"),
             JsonField<&OverrideFile::accountsUrlClientID>("accountsUrlClientID"),
             JsonField<&OverrideFile::accountsUrlClientSecret>("accountsUrlClientSecret"),
             JsonField<&OverrideFile::trustedCertificate>("trustedCertificate"),
             JsonField<&OverrideFile::analyticsEndpoint>("analyticsEndpoint")}};
  }
};

// Decodes one file into `into` when it can be read and is one JSON value; keys it sets replace
// those of earlier files.
void ReadOverride(std::string_view path, OverrideFile& into) {
  auto text = ioutils::Default().ReadFile(path);
  if (!text) return;
  if (!base::JsonValidate(*text)) {
    // Skipped, as a missing file is; but a damaged one is worth a word.
    base::LogWarn("%s is not valid JSON; the base environment does without it", path);
    return;
  }
  (void)base::JsonUnmarshal(*text, into);  // a wrong-typed key leaves only that key out
}

std::string Or(const std::string& value, const std::string& fallback) { return value.empty() ? fallback : value; }

std::mutex cacheMu;  // guards cached and computed
BaseEnvironment cached;
bool computed = false;

}  // namespace

BaseEnvironment ProductionDefaults() {
  return {KV_ENV_PRODUCTION_KV_URL, KV_ENV_PRODUCTION_USERINFO_URL, KV_ENV_PRODUCTION_ACCOUNTS_URL,
          KV_ENV_PRODUCTION_CLIENT_ID, "", KV_ENV_PRODUCTION_CLIENT_ID, "", "", ""};
}

BaseEnvironment StagingDefaults() {
  return {KV_ENV_STAGING_KV_URL,     KV_ENV_STAGING_USERINFO_URL,   KV_ENV_STAGING_ACCOUNTS_URL,
          KV_ENV_STAGING_CLIENT_ID,  KV_ENV_STAGING_CLIENT_SECRET,  KV_ENV_STAGING_CLIENT_ID,
          KV_ENV_STAGING_CLIENT_SECRET, "", ""};
}

std::string_view StagingAccountsDomainSuffix() { return KV_ENV_STAGING_ACCOUNTS_SUFFIX; }

BaseEnvironment ComputeBaseEnvironment(const BaseEnvironmentConfigI& config, std::string_view systemOverridePath) {
  const bool staging = !config.IsInstall() || config.AdminApisEnabled();
  BaseEnvironment env = staging ? StagingDefaults() : ProductionDefaults();
  const bool readOverrides = !config.IsInstall() || config.IsPreReleaseBuild() || config.AdminApisEnabled();
  if (!readOverrides) return env;

  OverrideFile file;
  ReadOverride(systemOverridePath, file);
  ReadOverride(base::path::Join(config.SharedDataPath(), "baseEnv.json"), file);
  env.BaseKVUrl = Or(file.baseKVUrl, env.BaseKVUrl);
  env.BaseUserInfoUrl = Or(file.baseUserInfoUrl, env.BaseUserInfoUrl);
  env.BaseAccountsUrl = Or(file.baseAccountsUrl, env.BaseAccountsUrl);
  env.TrustedCertificate = file.trustedCertificate;
  env.AnalyticsEndpoint = file.analyticsEndpoint;
  // A client id and its secret belong together: an id from the file brings the file's secret,
  // even an empty one.
  if (!file.kvUrlClientID.empty()) {
    env.KVUrlClientID = file.kvUrlClientID;
    env.KVUrlClientSecret = file.kvUrlClientSecret;
  }
  if (!file.accountsUrlClientID.empty()) {
    env.AccountsUrlClientID = file.accountsUrlClientID;
    env.AccountsUrlClientSecret = file.accountsUrlClientSecret;
  }
  return env;
}

BaseEnvironment GetEnvironmentModel(const BaseEnvironmentConfigI& config) {
  std::lock_guard lock(cacheMu);
  // Computed once even when every address is empty, as a build without service addresses has it.
  if (!computed) {
    cached = ComputeBaseEnvironment(config);
    computed = true;
  }
  return cached;
}

}  // namespace environment
