// The identified destination: only the events its filter passes, under the installation id as
// anonymous id and the event's user id, else the signed-in user's uuid.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "tova/analytics/analytics.h"
#include "tova/analytics/seams.h"
#include "tova/analytics/segment/segment.h"
#include "tova/appid/appid.h"
#include "tova/user/user.h"

namespace tova::analytics::identified {

using Filter = std::function<bool(const std::string& name, const std::string& userID,
                                  const std::map<std::string, nlohmann::json>& properties)>;

class identifiedDestination final : public Destination {
 public:
  base::Status Close() override;
  base::Status Track(const Event& event) override;
  const std::string& SessionID() const { return sessionID_; }

 private:
  friend base::Result<std::shared_ptr<identifiedDestination>> NewWithConfig(std::shared_ptr<const appid::AppIDService>,
                                                                            std::shared_ptr<user::Provider>,
                                                                            std::string,
                                                                            std::shared_ptr<segment::Client>, Filter);
  identifiedDestination() = default;

  std::string anonymousID_;  // the install id, read once
  std::string sessionID_;
  std::shared_ptr<user::Provider> userProvider_;
  Filter shouldSend_;
  std::shared_ptr<segment::Client> client_;
};

// The hub's filter: "Device Connected" only, and only while the app setting
// `personalizationEnabled` reads true (a read error counts as false).
Filter DeviceConnectedWhenPersonalized(std::shared_ptr<const SettingsReader> appSettings);

// Checks in order: "segment client is nil", "appid service nil", "user provider is nil". No
// filter accepts every event; an empty session id is replaced by a new "sess" one.
base::Result<std::shared_ptr<identifiedDestination>> NewWithConfig(std::shared_ptr<const appid::AppIDService> ids,
                                                                   std::shared_ptr<user::Provider> users,
                                                                   std::string sessionID,
                                                                   std::shared_ptr<segment::Client> client,
                                                                   Filter filter);

}  // namespace tova::analytics::identified
