// The deep-link format.
#include "tova/deep_link/deep_link.h"

#include "lib/base/format.h"

namespace tova::deep_link {

// Both slashes are always written, so empty data still leaves a trailing one.
std::string service::GenerateDeepLink(std::string_view subAppName, std::string_view data) const {
  return base::Sprintf("%s/%s/%s", base_, subAppName, data);
}

}  // namespace tova::deep_link
