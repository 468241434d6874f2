// The anonymous destination: every event, under the installation's anonymous id (read at each
// send) and never a user id, with the destination's session id, whether the user is signed in
// and whether personalisation is on; its context names the installation's external ids.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "tova/analytics/analytics.h"
#include "tova/analytics/seams.h"
#include "tova/analytics/segment/segment.h"
#include "tova/appid/appid.h"
#include "tova/user/user.h"

namespace tova::analytics::anonymous {

// The `externalIds` context entry: one object per id that is not empty.
nlohmann::json ExternalIDs(const std::string& drevonID, const std::string& webInstallerID);

class anonymousDestination final : public Destination {
 public:
  base::Status Close() override;
  base::Status Track(const Event& event) override;
  const std::string& SessionID() const { return sessionID_; }

 private:
  friend base::Result<std::shared_ptr<anonymousDestination>> NewWithConfig(
      std::shared_ptr<const appid::AppIDService>, std::shared_ptr<user::Provider>,
      std::shared_ptr<const SettingsReader>, std::string, std::shared_ptr<segment::Client>);
  anonymousDestination() = default;

  std::shared_ptr<const appid::AppIDService> ids_;  // AnonymousID asked at every send
  std::string sessionID_;
  std::shared_ptr<user::Provider> userProvider_;
  std::shared_ptr<const SettingsReader> appSettingsService_;
  std::shared_ptr<segment::Client> client_;
  nlohmann::json extraContext_;
};

// Checks in order: "id provider is nil", "segment client is nil", "user provider is nil",
// "app settings service is nil". An empty session id is replaced by a new "sess" one.
base::Result<std::shared_ptr<anonymousDestination>> NewWithConfig(std::shared_ptr<const appid::AppIDService> ids,
                                                                  std::shared_ptr<user::Provider> users,
                                                                  std::shared_ptr<const SettingsReader> appSettings,
                                                                  std::string sessionID,
                                                                  std::shared_ptr<segment::Client> client);

}  // namespace tova::analytics::anonymous
