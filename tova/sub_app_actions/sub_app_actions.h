// The hub's own bindable actions, announced to the core: open the desktop client, and deploy
// the profile of shortcut slot 1 to 5. The core offers them as actions a device control can be
// bound to and reports a fired one back (EVENT_SUB_APP_ACTIONS_DATA_CHANGED), on which the
// client manager and the profile service act by the actions' fixed ids.
//
// The six actions are posted to the core's "/v2/subAppActions" once the core reports ready and
// again on every locale change after that, labelled in the current locale. The post trusts only
// the certificate the core registered and carries the core API key as its bearer (the core
// refuses every request without it). Failures are logged; nothing is retried.
//
// Handlers run on event-bus tasks and may overlap: the core's readiness, address and
// certificate change together under mu_, which is never held across the post.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/module_ipc/module_ipc.h"
#include "shared/sub_app_actions_v2/actions.h"
#include "shared/types/sub_app_types/sub_app_types.h"

namespace tova::sub_app_actions {

using ::sub_app_actions_v2::SAActionV2;
using ::sub_app_actions_v2::SubAppActionV2API;

class localizationService {
 public:
  virtual ~localizationService() = default;
  virtual std::string GetLocale() = 0;
  virtual base::Result<std::string> GetLocalizedText(std::string_view key) = 0;
};

class subAppsService {
 public:
  virtual ~subAppsService() = default;
  virtual base::Result<sub_app_types::SubApp> GetSubAppDataForSubApp(const std::string& name) = 0;
};

// The inter-process JSON post.
class moduleIpcService {
 public:
  virtual ~moduleIpcService() = default;
  virtual base::Status PostJSON(const std::string& url, const module_ipc::SecurityOptions& options,
                                const nlohmann::json& body) = 0;
};
// module_ipc's pinned post; only 200 is a success.
std::shared_ptr<moduleIpcService> ModuleIpc();

inline constexpr std::string_view kSubAppActionsPath = "/v2/subAppActions";
inline constexpr std::string_view kLaunchFrontendClientId = "42a4db01-725b-49c9-8451-eccad2f69f8c";

class service : public std::enable_shared_from_this<service> {
 public:
  // Not ready; `coreApiKey` is the bearer of every post.
  static std::shared_ptr<service> New(eventing::IEventManager& eventManager,
                                      std::shared_ptr<localizationService> localization,
                                      std::shared_ptr<subAppsService> subApps, std::shared_ptr<moduleIpcService> moduleIpc,
                                      std::string coreApiKey);

  // Registers the ready and locale handlers; once, after New.
  void Register();

  void onSubAppReady(const nlohmann::json& payload);
  void onLocaleChange(const nlohmann::json& payload);
  void postActions();
  // The six actions, labelled in `locale`, in their fixed order.
  std::vector<SAActionV2> tovaActions(const std::string& locale);
  void localizeAction(const std::string& locale, const std::string& key, SAActionV2& action);

 private:
  service(eventing::IEventManager& eventManager, std::shared_ptr<localizationService> localization,
          std::shared_ptr<subAppsService> subApps, std::shared_ptr<moduleIpcService> moduleIpc, std::string coreApiKey);

  eventing::IEventManager& eventManager;
  std::shared_ptr<localizationService> localization;
  std::shared_ptr<subAppsService> subApps;
  std::shared_ptr<moduleIpcService> moduleIpc;
  const std::string coreApiKey;
  std::mutex mu_;
  bool drevonReady = false;    // guarded by mu_
  std::string drevonAddress;   // guarded by mu_
  std::string drevonCertText;  // guarded by mu_
};

}  // namespace tova::sub_app_actions
