// The core UI API server: fills one route-framework server with the core's route table and
// serves it over loopback HTTPS on the core's encrypted address until Shutdown.
//
// Every request and websocket hand-shake passes lib/web's guard first: foreign Host or Origin
// get 403, and without the core API key as bearer (on hand-shakes also the query "token") the
// answer is 401 "You're Unauthorized". An empty key refuses everything.
//
// Threading: Routes blocks its task (the "core main API" task) and serves on the transport's
// tasks; Shutdown may be called from any task, before or while Routes runs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/config/config.h"
#include "core/frontend/outgoing/websocket_server.h"
#include "core/frontend/web/web.h"
#include "shared/certificate/certificate.h"

namespace core::frontend {

// A route table registered by the package that owns its handlers; run by Routes in order.
using RouteTable = std::function<void(web::Server&)>;

// The condition under which a route table is registered at all; a route left out answers 404
// "Page not found" like any unknown path.
enum class RouteGate {
  kReelmark,  // the clip service's routes: only where the clip feature is supported
  kAdmin,     // the admin routes: only with admin APIs enabled
  kTest,      // the device-adding test: outside production, or in a pre-release build
};

// Whether `config` opens `gate`.
bool RouteGateOpen(RouteGate gate, const config::ConfigI& config);

struct GatedRouteTable {
  RouteGate gate;
  RouteTable table;
};

// The handler objects the routes call. Each table is added as its handlers are built.
struct DrevonAPI {
  // Always registered.
  std::vector<RouteTable> tables;
  // Registered after `tables`, each only when its gate is open.
  std::vector<GatedRouteTable> gated;
  // The client push socket "/sock"; the process-wide one when null.
  std::shared_ptr<outgoing::WebsocketServer> push;
  // The sub-applications' event socket "/eventing" (left out when empty).
  ::web::Handler eventing;
};

// GuardOptions for the core: the presented key must equal `key` (compared in constant time);
// an empty `key` accepts nothing.
::web::GuardOptions CoreApiGuard(std::string key);

class FrontendServer {
 public:
  // `limits`: the transport's time and size limits (head 10 s, body 30 s, idle 60 s, write 30 s,
  // 256 connections, 8 MiB bodies); tests shorten them.
  explicit FrontendServer(std::shared_ptr<config::ConfigI> config, ::web::ServerLimits limits = {});
  ~FrontendServer();

  // Registers everything, logs the address, serves with `tls` and returns when serving ended.
  void Routes(const DrevonAPI& api, const certificate::ServerTlsConfig& tls);
  void Shutdown();

  // The served port, 0 before the listener is open (tests ask for port 0).
  uint16_t Port() const { return server_.Port(); }
  web::Server& Server() { return server_; }

 private:
  std::shared_ptr<config::ConfigI> config_;
  ::web::ServerLimits limits_;
  web::Server server_;
};

}  // namespace core::frontend
