// The identified destination's messages.
#include "tova/analytics/identified/identified.h"

#include <algorithm>
#include <vector>

#include "tova/analytics/sessionid/sessionid.h"

namespace tova::analytics::identified {

// Turns hub events into tracking messages tied to a user where one is known. The factory checks
// its services and fixes the anonymous id and session id for the destination's lifetime; Track
// then applies the filter, adds the session id, settles the user id and queues the message on the
// client. The filter built here reads the personalisation setting on every call, so a change takes
// effect with the next event.
Filter DeviceConnectedWhenPersonalized(std::shared_ptr<const SettingsReader> appSettings) {
  return [appSettings](const std::string& name, const std::string&, const std::map<std::string, nlohmann::json>&) {
    static const std::vector<std::string> accepted{"Device Connected"};
    auto on = appSettings->Bool("personalizationEnabled");
    if (!on || !*on) return false;
    return std::find(accepted.begin(), accepted.end(), name) != accepted.end();
  };
}

base::Result<std::shared_ptr<identifiedDestination>> NewWithConfig(std::shared_ptr<const appid::AppIDService> ids,
                                                                   std::shared_ptr<user::Provider> users,
                                                                   std::string sessionID,
                                                                   std::shared_ptr<segment::Client> client,
                                                                   Filter filter) {
  if (!client) return base::Fail("segment client is nil");
  if (!ids) return base::Fail("appid service nil");
  if (!users) return base::Fail("user provider is nil");
  // The constructor is private and open to this friend function, which std::make_shared could not
  // use.
  std::shared_ptr<identifiedDestination> d(new identifiedDestination());
  d->anonymousID_ = ids->InstallID();
  d->sessionID_ = sessionID.empty() ? sessionid::New("sess") : std::move(sessionID);
  d->userProvider_ = std::move(users);
  // Track calls the filter without testing it, and calling an empty std::function throws, so a
  // missing one becomes accept-all.
  d->shouldSend_ = filter ? std::move(filter) : Filter([](const auto&, const auto&, const auto&) { return true; });
  d->client_ = std::move(client);
  return d;
}

base::Status identifiedDestination::Close() { return client_->Close(); }

base::Status identifiedDestination::Track(const Event& event) {
  // A filtered event reports success, so the caller cannot tell it from a sent one.
  if (!shouldSend_(event.Event, event.UserID, event.Properties)) return {};
  nlohmann::json properties = nlohmann::json::object();
  for (const auto& [k, v] : event.Properties) properties[k] = v;
  // Set after the copy, so it replaces a "session_id" the event brought along.
  properties["session_id"] = sessionID_;
  std::string userID = event.UserID;
  if (userID.empty()) {
    // Asked at send time, so a sign-in after construction counts; with nobody signed in the id
    // stays empty.
    if (auto user = userProvider_->Current(); user && user->IsLoggedIn()) userID = user->UUID;
  }
  return client_->Enqueue(::segment::Track(anonymousID_, userID, event.Event, std::move(properties)));
}

}  // namespace tova::analytics::identified
