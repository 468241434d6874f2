// The core UI API server: registration order, gates and the serving task.
#include "core/frontend/frontend.h"

#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/sync.h"
#include "lib/base/task.h"
#include "shared/panicprotection/panicprotection.h"

namespace core::frontend {

::web::GuardOptions CoreApiGuard(std::string key) { return ::web::RequireKey(std::move(key)); }

bool RouteGateOpen(RouteGate gate, const config::ConfigI& config) {
  switch (gate) {
    case RouteGate::kReelmark: return config.IsReelmarkSupported();
    case RouteGate::kAdmin: return config.AdminApisEnabled();
    case RouteGate::kTest: return !config.IsProductionEnv() || config.IsPreReleaseBuild();
  }
  return false;
}

FrontendServer::FrontendServer(std::shared_ptr<config::ConfigI> config, ::web::ServerLimits limits)
    : config_(std::move(config)), limits_(limits) {}

FrontendServer::~FrontendServer() { server_.Close(); }

void FrontendServer::Routes(const DrevonAPI& api, const certificate::ServerTlsConfig& tls) {
  // 1. Static files of the UI, served for GET and HEAD before any route.
  server_.Config.StaticDir = base::path::Join(config_->DataPath(), std::string_view("assets"));

  // 2-3. The route tables in registration order, then the gated ones whose gate is open. Routes
  // of one method never share a path, so the order between groups does not change dispatch.
  server_.addRoute("/", "GET", web::TextHandler(0, [](const std::vector<std::string>&) {
                     return web::RouteAnswer{R"({"error": {"message": "Nothing here"}})", 200};
                   }));
  for (const auto& table : api.tables) table(server_);
  for (const auto& [gate, table] : api.gated) {
    if (RouteGateOpen(gate, *config_)) table(server_);
  }

  // 4. The lighting frame stream arrives many times a second.
  server_.addLoggingSuppression("/glimSyncV2/buffers");

  // 5. Raw handlers, matched for every method before any route: the client push socket and the
  // sub-applications' event socket.
  std::shared_ptr<outgoing::WebsocketServer> push = api.push ? api.push : outgoing::PushServer();
  server_.addHandlerFunction("/sock", [push](::web::ResponseWriter& w, ::web::Request& r) { push->WebsocketAddClient(w, r); });
  if (api.eventing) server_.addHandlerFunction("/eventing", api.eventing);

  // 6-7. Serve on a task of its own and wait for it.
  std::string address = config_->EncryptedServerAddress();
  base::LogInfo("Running webserver for address \"%s\"\n", address);
  ::web::ServerOptions options;
  options.limits = limits_;
  options.guard = CoreApiGuard(config_->CoreApiKey());
  options.tls = tls.Context.Native();
  // The hub gives a forwarded game event up after a second and tells the game so: an event
  // that waited longer (a stopped core) is not applied late.
  options.dropAbandoned = true;
  base::Task serving = base::StartTask("core UI API server", [this, address, options] {
    server_.RunTLS(address, options);
  });
  serving.Join();
}

void FrontendServer::Shutdown() {
  base::LogDebug("Shutting down core HTTP routing");
  panicprotection::CallWithPanicProtection([this] { server_.Close(); }, "frontend.Shutdown", false);
}

}  // namespace core::frontend
