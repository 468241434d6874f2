// The desktop client launcher: builds the client's command line, opens it (at start-up, from the
// status item, from the external "start client" event and from the sub-application action that
// names it) with its bearer token, and stops it when the hub shuts down.
//
// On this platform the client is a program at "<install>/../Helpers/<client app>", opened
// through the suite's own `open` stand-in (platform/open), which runs an executable directly
// with the arguments after "--args". The client gets the hub's environment without the hub's
// own token and certificate, plus its token and the core API key; neither is ever logged.
//
// StartClient keeps no state and may run from several event tasks at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/executils/executils.h"
#include "tova/publicapi/authentication/authentication.h"

namespace tova::clientmanagement {

// The sub-application action that opens the client.
inline constexpr std::string_view kOpenClientActionId = "42a4db01-725b-49c9-8451-eccad2f69f8c";

struct StartClientData {
  std::vector<std::string> clientArguments;
  static base::JsonFields JsonDecl();
};

struct SubAppActionData {
  std::string subAppName;
  std::string actionName;
  std::string id;
  nlohmann::json value;
  static base::JsonFields JsonDecl();
};

// The hub's environment (`base`, or the process's when empty) without what is the hub's alone:
// its own bearer token and certificate (a host's, in hosted mode) and the core API key. Programs
// the hub starts outside its children get this.
std::vector<std::string> WithoutHubSecrets(std::vector<std::string> base);

// Whether start-up opens the client: not on an automatic start, in development or when told to
// skip it; after a silent installer update only while the what's-new dialog of the newest release
// not newer than the hub's version (that version itself when the list cannot be had) has not
// been viewed (a failed look-up counts as not viewed).
struct StartupOpening {
  bool isAutoStartup = false;
  bool isDevelopmentEnv = false;
  bool skipFrontendOnStartup = false;
  bool isSilentInstallerUpdate = false;
  std::string hubVersion;
  std::function<base::Result<std::string>(std::string_view version)> mostRecentReleaseFor;
  std::function<base::Result<bool>(std::string_view release)> whatsNewViewed;
};
bool ShouldOpenClientOnStartup(const StartupOpening& launch);

// The program and its arguments, before the caller's.
struct Launch {
  std::string program;
  std::vector<std::string> args;
};

struct ClientManager {
  std::string DataPath;
  bool IsDevelopmentEnv = false;
  bool IsHosted = false;
  std::string CorePropertiesFile = "coreProps.json";
  std::string InstallPath;
  std::string DarwinClientApp;
  std::string WindowsClientExe;
  bool IsElectronHardwareAccelerationDisabled = false;
  // The `open` stand-in (production launches).
  std::string OpenProgram = "open";
  executils::IExec* Exec = nullptr;
  eventing::IEventManager* ExternalEventManager = nullptr;
  eventing::IEventManager* LocalEventManager = nullptr;
  publicapi::authentication::ITokenIssuer* ApiAuthenticationService = nullptr;
  // The hub's own environment, "KEY=value" each (the process's when empty).
  std::vector<std::string> BaseEnvironment;
  // The hub's user name, which ShutdownClient matches in `ps aux` (the process's when empty).
  std::string UserName;

  void RegisterEvents();
  // Opens the client; the started process is not waited for. A start failure is not reported.
  std::unique_ptr<executils::Cmd> StartClient(const std::vector<std::string>& clientArguments);
  // Kills the hub user's processes whose line holds the client's path.
  base::Status ShutdownClient();
  int FindClientPrimaryThreadID() const { return 0; }

  // The client's path under the Helpers folder beside the installation.
  std::string ClientPath() const;
  // The command line for `clientArguments` (dev or production, acceleration switch included).
  Launch CommandFor(const std::vector<std::string>& clientArguments) const;
  // The client's environment for `token` and `coreApiKey` (either may be empty).
  std::vector<std::string> EnvironmentFor(const std::string& token, const std::string& coreApiKey) const;
  // The ids of the lines of `psAux` that belong to `user` and hold `clientPath`, in order.
  static std::vector<std::string> MatchingPids(std::string_view psAux, std::string_view user,
                                               std::string_view clientPath);
};

}  // namespace tova::clientmanagement
