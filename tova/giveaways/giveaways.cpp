// The giveaways page's documents.
#include "tova/giveaways/giveaways.h"

#include "lib/base/log.h"

namespace tova::giveaways {

std::string LayoutURL::Get() const {
  bool signedIn = false;
  if (UserService) {
    if (auto current = UserService->Current()) {
      signedIn = current->IsLoggedIn();
    } else {
      base::LogDebug("Couldn't get current user for logged in status when getting giveaway layout");
    }
  }
  return utils::json::BucketURL(BaseURL, IsTestContentEnabled,
                                signedIn ? "layout_current.json" : "layout_current_not_logged_in.json");
}

}  // namespace tova::giveaways
