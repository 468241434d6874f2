// The main API's health, start-up gate, shutdown and desktop-client handlers.
#include "tova/publicapi/routes/lifecycle.h"

#include <map>

#include "tova/allow_startup/allow_startup.h"
#include "tova/clientmanagement/clientmanagement.h"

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

}  // namespace tova::publicapi
