// The hub's bindable actions and their post to the core.
#include "tova/sub_app_actions/sub_app_actions.h"

#include "lib/base/log.h"
#include "shared/eventing/message.h"
#include "shared/eventing/payloads.h"

namespace tova::sub_app_actions {

namespace {

constexpr std::string_view kDrevon = "drevon";
constexpr std::string_view kTova = "tova";

struct actionRow {
  std::string_view id, name, key;
};
// The ids are fixed: the client manager and the profile service recognise the actions by them.
constexpr actionRow kActions[] = {
    {kLaunchFrontendClientId, "LAUNCH_FRONTEND_CLIENT", "tova.subAppActions.launchFrontendClient"},
    {"e7cbbeb9-394a-403f-91db-c97ed7d73f02", "LAUNCH_PIVRA_SHORTCUT_1", "tova.subAppActions.launchPivraShortcut1"},
    {"542886c7-8508-42bd-90da-9a21780c9c7e", "LAUNCH_PIVRA_SHORTCUT_2", "tova.subAppActions.launchPivraShortcut2"},
    {"1f0ec60d-fe11-4794-882b-b51b826a8285", "LAUNCH_PIVRA_SHORTCUT_3", "tova.subAppActions.launchPivraShortcut3"},
    {"0d146a40-e142-4a5b-99e3-7b9e7d0bd59d", "LAUNCH_PIVRA_SHORTCUT_4", "tova.subAppActions.launchPivraShortcut4"},
    {"2d7bb719-f177-4168-9e18-c08bb21c4795", "LAUNCH_PIVRA_SHORTCUT_5", "tova.subAppActions.launchPivraShortcut5"},
};

class pinnedPost final : public moduleIpcService {
 public:
  base::Status PostJSON(const std::string& url, const module_ipc::SecurityOptions& options,
                        const nlohmann::json& body) override {
    return module_ipc::MakeIpcPostRequestNoReturnData(url, options, body);
  }
};

}  // namespace

std::shared_ptr<moduleIpcService> ModuleIpc() { return std::make_shared<pinnedPost>(); }

service::service(eventing::IEventManager& eventManager, std::shared_ptr<localizationService> localization,
                 std::shared_ptr<subAppsService> subApps, std::shared_ptr<moduleIpcService> moduleIpc,
                 std::string coreApiKey)
    : eventManager(eventManager),
      localization(std::move(localization)),
      subApps(std::move(subApps)),
      moduleIpc(std::move(moduleIpc)),
      coreApiKey(std::move(coreApiKey)) {}

std::shared_ptr<service> service::New(eventing::IEventManager& eventManager,
                                      std::shared_ptr<localizationService> localization,
                                      std::shared_ptr<subAppsService> subApps, std::shared_ptr<moduleIpcService> moduleIpc,
                                      std::string coreApiKey) {
  return std::shared_ptr<service>(new service(eventManager, std::move(localization), std::move(subApps),
                                              std::move(moduleIpc), std::move(coreApiKey)));
}

void service::Register() {
  std::weak_ptr<service> self = weak_from_this();
  eventManager.Register(std::string(eventing::EVENT_SUB_APP_READY), [self](const nlohmann::json& data) {
    if (auto s = self.lock()) s->onSubAppReady(data);
  });
  eventManager.Register(std::string(eventing::EVENT_LOCALE_CHANGED), [self](const nlohmann::json& data) {
    if (auto s = self.lock()) s->onLocaleChange(data);
  });
}

void service::onSubAppReady(const nlohmann::json& payload) {
  eventing::SubAppReadyData ready;
  if (auto st = base::JsonFromValue(payload, ready); !st) {
    base::LogError(
        "Error receiving Drevon ready message for Tova Vyrel IPC because data could not be converted into the "
        "correct format: %#v",
        payload);
    return;
  }
  if (ready.SubAppName != kDrevon) return;
  auto app = subApps->GetSubAppDataForSubApp(std::string(kDrevon));
  if (!app) {
    base::LogError("Error fetching Drevon sub app data: %s", app.error().Text());
    return;
  }
  {
    std::lock_guard lock(mu_);
    drevonAddress = app->Metadata.EncryptedWebServerAddress;
    drevonCertText = app->SecretMetadata.EncryptedWebServerAddressCertText;
    drevonReady = true;
  }
  postActions();
}

void service::onLocaleChange(const nlohmann::json&) { postActions(); }

void service::postActions() {
  std::string address, certText;
  {
    std::lock_guard lock(mu_);
    if (!drevonReady) return;
    address = drevonAddress;
    certText = drevonCertText;
  }
  SubAppActionV2API body{std::string(kTova), tovaActions(localization->GetLocale())};
  auto encoded = base::JsonToValue(body);
  if (!encoded) {
    base::LogError("Error sending Tova actions to Drevon: %s", encoded.error().Text());
    return;
  }
  const std::string url = "https://" + address + std::string(kSubAppActionsPath);
  if (auto st = moduleIpc->PostJSON(url, {certText, coreApiKey}, *encoded); !st) {
    base::LogError("Error sending Tova actions to Drevon: %s", st.error().Text());
  }
}

std::vector<SAActionV2> service::tovaActions(const std::string& locale) {
  std::vector<SAActionV2> actions;
  actions.reserve(std::size(kActions));
  for (const actionRow& row : kActions) {
    SAActionV2 a;
    a.Id = std::string(row.id);
    a.SubAppName = std::string(kTova);
    a.ActionName = std::string(row.name);
    a.ActionType = "trigger";
    a.Tags = {"controller"};
    a.Value = "";
    a.Metadata = nlohmann::json::object();
    localizeAction(locale, std::string(row.key), a);
    actions.push_back(std::move(a));
  }
  return actions;
}

void service::localizeAction(const std::string& locale, const std::string& key, SAActionV2& action) {
  std::string text = key;
  if (auto found = localization->GetLocalizedText(key); !found) {
    base::LogError("Error fetching localized text for key %s in sub app actions service: %s", key,
                   found.error().Text());
  } else {
    text = *found;
  }
  action.Localization = {locale, text};
}

}  // namespace tova::sub_app_actions
