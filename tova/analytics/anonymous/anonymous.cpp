// The anonymous destination's messages.
#include "tova/analytics/anonymous/anonymous.h"

#include "tova/analytics/sessionid/sessionid.h"

namespace tova::analytics::anonymous {

nlohmann::json ExternalIDs(const std::string& drevonID, const std::string& webInstallerID) {
  nlohmann::json list = nlohmann::json::array();
  // nlohmann's objects sort their keys; the wire order of the four entries does not matter to
  // the service, the entries themselves do.
  if (!drevonID.empty()) {
    list.push_back({{"id", drevonID}, {"type", "drevon_guid"}, {"collection", "users"}, {"encoding", "none"}});
  }
  if (!webInstallerID.empty()) {
    list.push_back(
        {{"id", webInstallerID}, {"type", "webinstaller_id"}, {"collection", "users"}, {"encoding", "none"}});
  }
  return list;
}

base::Result<std::shared_ptr<anonymousDestination>> NewWithConfig(std::shared_ptr<const appid::AppIDService> ids,
                                                                  std::shared_ptr<user::Provider> users,
                                                                  std::shared_ptr<const SettingsReader> appSettings,
                                                                  std::string sessionID,
                                                                  std::shared_ptr<segment::Client> client) {
  if (!ids) return base::Fail("id provider is nil");
  if (!client) return base::Fail("segment client is nil");
  if (!users) return base::Fail("user provider is nil");
  if (!appSettings) return base::Fail("app settings service is nil");
  std::shared_ptr<anonymousDestination> d(new anonymousDestination());
  d->sessionID_ = sessionID.empty() ? sessionid::New("sess") : std::move(sessionID);
  d->extraContext_ = {{"externalIds", ExternalIDs(ids->DrevonID(), ids->WebInstallerID())}};
  d->ids_ = std::move(ids);
  d->userProvider_ = std::move(users);
  d->appSettingsService_ = std::move(appSettings);
  d->client_ = std::move(client);
  return d;
}

base::Status anonymousDestination::Close() { return client_->Close(); }

base::Status anonymousDestination::Track(const Event& event) {
  nlohmann::json properties = nlohmann::json::object();
  for (const auto& [k, v] : event.Properties) properties[k] = v;
  properties["session_id"] = sessionID_;
  bool authenticated = false;
  if (auto user = userProvider_->Current()) authenticated = user->IsLoggedIn();
  properties["is_authenticated"] = authenticated;
  bool personalization = false;
  if (auto on = appSettingsService_->Bool("personalizationEnabled")) personalization = *on;
  properties["tova_personalization_enabled"] = personalization;
  return client_->Enqueue(
      ::segment::Track(ids_->AnonymousID(), "", event.Event, std::move(properties), extraContext_));
}

}  // namespace tova::analytics::anonymous
