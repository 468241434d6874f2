/*
 * Finds the settings record, then takes the version straight from it or the identifier from
 * guid.json in the folder it names. The model caches neither value, so each call looks them up
 * again.
 */
#include "core/reelmark_domains/version/version.h"

#include <map>

#include "core/models/reelmark/reelmark_config/reelmark_config.h"
#include "lib/base/file.h"
#include "lib/base/json.h"
#include "lib/base/path.h"

namespace core::reelmark_domains::version {

namespace rc = ::core::models::reelmark::reelmark_config;

rc::ReelmarkConfigI* versionUtilsModel::Config() { return config_ ? config_ : rc::Config().get(); }

base::Result<std::string> versionUtilsModel::AppVersion() {
  auto* config = Config();
  // A missing record counts as an empty version, so both end in the same error.
  std::string version = config ? config->GetTovaAppVersion() : "";
  if (version.empty()) return base::Fail("AppVersion not available");
  return version;
}

base::Result<std::string> versionUtilsModel::GuidInfo() {
  auto* config = Config();
  if (!config) return base::Fail("reelmark config not initialized");
  auto text = base::ReadFile(base::path::Join(config->GuidPath(), "guid.json"));
  // The read error is passed on, which lets Init in the error reports tell a missing file from
  // other failures.
  if (!text) return base::Fail(text.error());
  std::map<std::string, std::string> members;
  if (auto st = base::JsonUnmarshal(*text, members); !st) return base::Fail(st.error());
  auto it = members.find("guid");
  return it == members.end() ? std::string() : it->second;
}

}  // namespace core::reelmark_domains::version
