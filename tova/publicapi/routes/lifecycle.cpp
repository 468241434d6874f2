// The main API's health, start-up gate, shutdown, desktop-client, self-update and status-item
// handlers.
#include "tova/publicapi/routes/lifecycle.h"

#include <map>

#include "lib/base/log.h"
#include "tova/allow_startup/allow_startup.h"
#include "tova/app_update/app_update.h"
#include "tova/app_update/app_update_channels/app_update_channels.h"
#include "tova/clientmanagement/clientmanagement.h"
#include "tova/taskbar/taskbar.h"

namespace tova::publicapi {

HandlerResult HealthCheckHandler::HandleHealthCheck() const {
  tovahealth::HealthCheck health = HealthCheckService->Run();
  return MakeResult("healthCheck", health, health.Status ? 200 : 503);
}

std::shared_ptr<allowStartupService> FromStartupGate(std::shared_ptr<allow_startup::service> gate) {
  class Adapter final : public allowStartupService {
   public:
    explicit Adapter(std::shared_ptr<allow_startup::service> g) : g_(std::move(g)) {}
    bool GetIsStartupAllowed() override { return g_->GetIsStartupAllowed(); }

   private:
    std::shared_ptr<allow_startup::service> g_;
  };
  return std::make_shared<Adapter>(std::move(gate));
}

HandlerResult StartupHandler::HandleAllowFrontendToProceed() const {
  return MakeResult("allowed", AllowStartupService->GetIsStartupAllowed());
}

HandlerResult ShutdownHandler::Shutdown(ShutdownPayload&) const {
  Stack->Shutdown("api");
  return MakeResult("shutdown");
}

std::shared_ptr<clientManager> FromClientManager(std::shared_ptr<clientmanagement::ClientManager> clients) {
  class Adapter final : public clientManager {
   public:
    explicit Adapter(std::shared_ptr<clientmanagement::ClientManager> c) : c_(std::move(c)) {}
    base::Result<std::uint32_t> FindClientPrimaryThreadID() override {
      return static_cast<std::uint32_t>(c_->FindClientPrimaryThreadID());
    }
    base::Status ShutdownClient() override { return c_->ShutdownClient(); }
    // The started process is not kept: the client lives on its own, and is reaped when it ends.
    void StartClient(const std::vector<std::string>& arguments) override { (void)c_->StartClient(arguments); }

   private:
    std::shared_ptr<clientmanagement::ClientManager> c_;
  };
  return std::make_shared<Adapter>(std::move(clients));
}

base::JsonFields StartClientPayload::JsonDecl() {
  return {"StartClientPayload", {base::JsonField<&StartClientPayload::ClientArguments>("clientArguments")}};
}

HandlerResult ClientHandler::startClient(StartClientPayload& payload) const {
  ClientManager->StartClient(payload.ClientArguments);
  return MakeResult("startClient");
}

HandlerResult ClientHandler::shutdownClient() const {
  if (auto st = ClientManager->ShutdownClient(); !st) return MakeResult("shutdownClient", {}, 500, st.error());
  return MakeResult("shutdownClient");
}

HandlerResult ClientHandler::findClientThreadID() const {
  auto id = ClientManager->FindClientPrimaryThreadID();
  if (!id) return MakeResult("clientThreadId", {}, 500, id.error());
  return MakeResult("clientThreadId", static_cast<std::int64_t>(*id));
}

HandlerResult ClientHandler::getTestFlags() const {
  const std::map<std::string, bool> flags = {
      {"useHomepageTestData", UseHomepageTestData},   {"useGiveawaysTestData", UseGiveawaysTestData},
      {"useDrevonTestData", UseDrevonTestData},       {"useAudioXpFutureDevices", UseAudioXpFutureDevices},
      {"usePivraAutoConfigCreate", UsePivraAutoConfigCreate},
  };
  return MakeResult("flags", flags);
}

std::shared_ptr<appUpdate> FromAppUpdate(std::shared_ptr<app_update::appUpdateService> service) {
  class Adapter final : public appUpdate {
   public:
    explicit Adapter(std::shared_ptr<app_update::appUpdateService> s) : s_(std::move(s)) {}
    base::Status CheckAndDownloadUpdates() override { return s_->CheckAndDownloadUpdates(); }

   private:
    std::shared_ptr<app_update::appUpdateService> s_;
  };
  return std::make_shared<Adapter>(std::move(service));
}

std::shared_ptr<updateChannels> FromUpdateChannels(std::shared_ptr<app_update::app_update_channels::UpdateTriggers> loop) {
  class Adapter final : public updateChannels {
   public:
    explicit Adapter(std::shared_ptr<app_update::app_update_channels::UpdateTriggers> l) : l_(std::move(l)) {}
    base::Status TriggerUpdateInstall() override { return l_->TriggerUpdateInstall(); }

   private:
    std::shared_ptr<app_update::app_update_channels::UpdateTriggers> l_;
  };
  return std::make_shared<Adapter>(std::move(loop));
}

HandlerResult AppUpdateHandler::CheckForAppUpdate() const {
  if (auto st = AppUpdater->CheckAndDownloadUpdates(); !st) {
    base::LogError("Error checking for app update (from handler): %s", st.error());
  }
  return MakeResult("app_update_check");
}

HandlerResult AppUpdateHandler::InstallUpdate() const {
  if (auto st = UpdateChannels->TriggerUpdateInstall(); !st) {
    base::LogError("Error installing app update (from handler): %s", st.error());
  }
  return MakeResult("install_update");
}

std::shared_ptr<taskbarApi> FromTaskbar(std::shared_ptr<taskbar::taskbar> taskbar) {
  class Adapter final : public taskbarApi {
   public:
    explicit Adapter(std::shared_ptr<taskbar::taskbar> t) : t_(std::move(t)) {}
    base::Status ClearContextMenu(const std::string& key) override { return t_->ClearContextMenu(key); }
    base::Status DisplayNotification(const std::string& title, const std::string& text, std::int32_t onClickMode,
                                     const std::string& gameName) override {
      return t_->DisplayNotification(title, text, onClickMode, gameName);
    }
    base::Status SetContextMenu(const std::string& key, const contextmenu::MenuItem& item) override {
      return t_->SetContextMenu(key, item);
    }
    void SetTaskBarStatus(std::int64_t status, const std::string& text) override { t_->SetTaskBarStatus(status, text); }

   private:
    std::shared_ptr<taskbar::taskbar> t_;
  };
  return std::make_shared<Adapter>(std::move(taskbar));
}

base::JsonFields SetMenuPayload::JsonDecl() {
  return {"SetMenuPayload",
          {base::JsonField<&SetMenuPayload::Key>("key"), base::JsonField<&SetMenuPayload::Item>("menuItem")}};
}

base::JsonFields ClearMenuPayload::JsonDecl() {
  return {"ClearMenuPayload", {base::JsonField<&ClearMenuPayload::Key>("key")}};
}

base::JsonFields DisplayNotificationPayload::JsonDecl() {
  using P = DisplayNotificationPayload;
  return {"DisplayNotificationPayload",
          {base::JsonField<&P::Title>("title"), base::JsonField<&P::Text>("text"),
           base::JsonField<&P::OnClickMode>("onClickMode"), base::JsonField<&P::GameName>("gameName")}};
}

base::JsonFields SetIconPayload::JsonDecl() {
  return {"SetIconPayload", {base::JsonField<&SetIconPayload::HoverText>("hoverText"),
                             base::JsonField<&SetIconPayload::IsRecording>("isRecording")}};
}

HandlerResult TaskbarHandler::SetMenu(SetMenuPayload& payload) const {
  if (auto st = Taskbar->SetContextMenu(payload.Key, payload.Item.value_or(contextmenu::MenuItem{})); !st) {
    return MakeResult("", {}, 500, st.error());
  }
  return MakeResult("");
}

HandlerResult TaskbarHandler::ClearMenu(ClearMenuPayload& payload) const {
  if (auto st = Taskbar->ClearContextMenu(payload.Key); !st) return MakeResult("", {}, 500, st.error());
  return MakeResult("");
}

HandlerResult TaskbarHandler::DisplayNotification(DisplayNotificationPayload& payload) const {
  if (auto st = Taskbar->DisplayNotification(payload.Title, payload.Text, payload.OnClickMode, payload.GameName); !st) {
    return MakeResult("", {}, 500, st.error());
  }
  return MakeResult("");
}

HandlerResult TaskbarHandler::SetIcon(SetIconPayload& payload) const {
  Taskbar->SetTaskBarStatus(payload.IsRecording ? 1 : 0, payload.HoverText);
  return MakeResult("");
}

}  // namespace tova::publicapi
