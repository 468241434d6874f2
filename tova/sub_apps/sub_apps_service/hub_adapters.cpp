// The properties-file rewrite of the core's registration.
#include "tova/sub_apps/sub_apps_service/hub_adapters.h"

#include "lib/base/log.h"

namespace tova::sub_apps {

void HubCoreProps::StoreCoreEncryptedAddress(const std::string& encryptedAddress) {
  auto stored = config_.StoreCoreProps(props_.BuildUpdatedCoreProps(encryptedAddress));
  if (!stored) base::LogError("Error storing the core props file: %s", stored.error());
}

}  // namespace tova::sub_apps
