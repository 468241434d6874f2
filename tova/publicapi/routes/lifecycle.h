// The main API's handler records for the hub's own process and its desktop client: the health
// probe, the start-up gate the client waits on, the remote shutdown, and starting, stopping and
// describing the desktop client. Each record holds interfaces of the services it calls, keeps no
// state of its own (the client's test flags are copied once, at start-up) and turns one call
// into a handler result.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "shared/tovahealth/tovahealth.h"
#include "tova/publicapi/responses.h"

namespace tova::allow_startup {
class service;
}
namespace tova::clientmanagement {
struct ClientManager;
}

namespace tova::publicapi {

// ---- Health --------------------------------------------------------------------------------

class healthCheckService {
 public:
  virtual ~healthCheckService() = default;
  virtual tovahealth::HealthCheck Run() = 0;
};

struct HealthCheckHandler {
  std::shared_ptr<healthCheckService> HealthCheckService;
  // 200 when the database answers, else 503; the record either way, never an error.
  HandlerResult HandleHealthCheck() const;
};

// ---- The start-up gate ---------------------------------------------------------------------

class allowStartupService {
 public:
  virtual ~allowStartupService() = default;
  // True once profiles are eligible or the core has pre-connected its devices.
  virtual bool GetIsStartupAllowed() = 0;
};
std::shared_ptr<allowStartupService> FromStartupGate(std::shared_ptr<allow_startup::service> gate);

struct StartupHandler {
  std::shared_ptr<allowStartupService> AllowStartupService;
  // 200 with "allowed".
  HandlerResult HandleAllowFrontendToProceed() const;
};

// ---- Shutdown ------------------------------------------------------------------------------

class shutdownStack {
 public:
  virtual ~shutdownStack() = default;
  // Starts the process's shutdown once and returns at once.
  virtual void Shutdown(std::string_view reason) = 0;
};

// The body of POST /shutdown: any JSON, or none, is accepted and ignored.
struct ShutdownPayload {
  static base::JsonFields JsonDecl() { return {"ShutdownPayload", {}}; }
};

struct ShutdownHandler {
  std::shared_ptr<shutdownStack> Stack;
  // Reason "api"; the answer goes out while the shutdown runs.
  HandlerResult Shutdown(ShutdownPayload&) const;
};

// ---- The desktop client --------------------------------------------------------------------

class clientManager {
 public:
  virtual ~clientManager() = default;
  // Always 0 on this platform.
  virtual base::Result<std::uint32_t> FindClientPrimaryThreadID() = 0;
  // Kills every running client; fails only when the process list cannot be read.
  virtual base::Status ShutdownClient() = 0;
  // Opens the client with these extra arguments and does not wait for it.
  virtual void StartClient(const std::vector<std::string>& arguments) = 0;
};
std::shared_ptr<clientManager> FromClientManager(std::shared_ptr<clientmanagement::ClientManager> clients);

struct StartClientPayload {
  std::vector<std::string> ClientArguments;
  static base::JsonFields JsonDecl();
};

struct ClientHandler {
  // The configuration's values as they were at start-up.
  bool UseHomepageTestData = false;
  bool UseGiveawaysTestData = false;
  bool UseDrevonTestData = false;
  bool UseAudioXpFutureDevices = false;
  bool UsePivraAutoConfigCreate = false;
  std::shared_ptr<clientManager> ClientManager;

  // Always 200 "startClient"; a client that fails to start is not reported.
  HandlerResult startClient(StartClientPayload& payload) const;
  HandlerResult shutdownClient() const;
  HandlerResult findClientThreadID() const;
  // "flags": the five test flags by their configuration names.
  HandlerResult getTestFlags() const;
};

}  // namespace tova::publicapi
