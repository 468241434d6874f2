/*
 * Starts and stops the desktop client and decides whether it opens with the hub. Events from two
 * managers lead to StartClient, which takes the command line from CommandFor and the environment
 * from EnvironmentFor and hands both to Exec. ShutdownClient works from the process list instead
 * of a remembered process: it looks for ClientPath in the output of ps and kills the matches.
 * Outside development that same path is what gets launched, so the two uses must stay in step.
 */
#include "tova/clientmanagement/clientmanagement.h"

#include <pwd.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/strings.h"

// POSIX leaves this declaration to the program. The array ends with a null pointer, which stops
// the loop in WithoutHubSecrets.
extern char** environ;

namespace tova::clientmanagement {

base::JsonFields StartClientData::JsonDecl() {
  return {"StartClientData", {base::JsonField<&StartClientData::clientArguments>("clientArguments")}};
}

base::JsonFields SubAppActionData::JsonDecl() {
  return {"SubAppActionData",
          {base::JsonField<&SubAppActionData::subAppName>("subAppName"),
           base::JsonField<&SubAppActionData::actionName>("actionName"), base::JsonField<&SubAppActionData::id>("id"),
           base::JsonField<&SubAppActionData::value>("value")}};
}

void ClientManager::RegisterEvents() {
  // The handlers capture this, so the manager must outlive their registrations. A payload that
  // does not decode is logged and dropped without starting anything.
  ExternalEventManager->Register("EVENT_START_CLIENT", [this](const nlohmann::json& data) {
    StartClientData d;
    if (auto st = base::JsonFromValue(data, d); !st) {
      base::LogError("Invalid start client websocket message data: %s\n", base::NlohmannDump(data));
      return;
    }
    StartClient(d.clientArguments);
  });
  LocalEventManager->Register("EVENT_SUB_APP_ACTIONS_DATA_CHANGED", [this](const nlohmann::json& data) {
    SubAppActionData d;
    if (auto st = base::JsonFromValue(data, d); !st) {
      base::LogError("Tova client manager: Error decoding sub app action data payload: %s", st.error());
      return;
    }
    // Other sub-app actions arrive through the same event and are ignored here.
    if (d.id == kOpenClientActionId) StartClient({});
  });
}

std::string ClientManager::ClientPath() const {
  // Clean removes the "..": an InstallPath of /a/b gives /a/Helpers/ plus the app name.
  // ShutdownClient compares this as plain text with the process list, where an uncleaned path
  // would not match.
  return base::path::Clean(base::path::Join(InstallPath, "..", "Helpers", DarwinClientApp));
}

Launch ClientManager::CommandFor(const std::vector<std::string>& clientArguments) const {
  Launch l;
  if (IsDevelopmentEnv) {
    l.program = base::path::Clean(base::path::Join(DataPath, "..", "frontend", "node_modules", ".bin", "electron"));
    l.args = {base::path::Clean(base::path::Join(DataPath, "..", "frontend", "dist")),
              base::path::Clean(base::path::Join(DataPath, "..", "tova", CorePropertiesFile)), "--dev"};
  } else {
    l.program = OpenProgram;
    // As with the macOS open tool, what follows --args goes to the client itself, so the
    // properties file and any later flags have to come after it.
    l.args = {ClientPath(), "--args", base::path::Clean(base::path::Join(DataPath, CorePropertiesFile))};
  }
  if (IsElectronHardwareAccelerationDisabled) l.args.push_back("--disableHardwareAcceleration");
  l.args.insert(l.args.end(), clientArguments.begin(), clientArguments.end());
  return l;
}

std::vector<std::string> WithoutHubSecrets(std::vector<std::string> base) {
  // An empty list means the hub's own environment, not an environment without variables.
  if (base.empty()) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) base.emplace_back(*e);
  }
  std::vector<std::string> env;
  for (auto& kv : base) {
    // rfind with position 0 tests only the start of the entry. The "=" belongs to the prefix, so a
    // longer name such as TOVA_CERT_TEXT_X is kept.
    if (kv.rfind("TOVA_API_AUTH_TOKEN=", 0) == 0 || kv.rfind("TOVA_CERT_TEXT=", 0) == 0 ||
        kv.rfind("ORVANE_API_KEY=", 0) == 0) {
      continue;
    }
    env.push_back(std::move(kv));
  }
  return env;
}

bool ShouldOpenClientOnStartup(const StartupOpening& launch) {
  if (launch.isAutoStartup || launch.isDevelopmentEnv || launch.skipFrontendOnStartup) return false;
  // Only a silent installer update goes on to the release notes question. The release falls back
  // to the hub version when none is found, and the client stays closed only if the notes are known
  // to have been viewed; no answer counts as not viewed.
  if (!launch.isSilentInstallerUpdate) return true;
  std::string release = launch.hubVersion;
  if (launch.mostRecentReleaseFor) {
    if (auto found = launch.mostRecentReleaseFor(launch.hubVersion)) release = *found;
  }
  if (!launch.whatsNewViewed) return true;
  auto viewed = launch.whatsNewViewed(release);
  return !viewed || !*viewed;
}

std::vector<std::string> ClientManager::EnvironmentFor(const std::string& token, const std::string& coreApiKey) const {
  // The hub's own token and certificate are not the client's; the client's token replaces it.
  std::vector<std::string> env = WithoutHubSecrets(BaseEnvironment);
  // An empty token adds no variable at all, so the client sees none rather than a blank one.
  if (!token.empty()) env.push_back("TOVA_API_AUTH_TOKEN=" + token);
  if (!coreApiKey.empty()) env.push_back("ORVANE_API_KEY=" + coreApiKey);
  return env;
}

std::unique_ptr<executils::Cmd> ClientManager::StartClient(const std::vector<std::string>& clientArguments) {
  std::string token;
  std::string key;
  if (ApiAuthenticationService != nullptr) {
    // A missing token is logged but does not stop the launch; a missing core key is skipped
    // silently.
    if (auto t = ApiAuthenticationService->GetTokenFor(publicapi::authentication::kFrontendClient)) {
      token = *t;
    } else {
      base::LogError("Failed fetching token for frontend client");
    }
    if (auto k = ApiAuthenticationService->CoreAPIKey()) key = *k;
  }
  Launch l = CommandFor(clientArguments);
  std::unique_ptr<executils::Cmd> cmd = Exec->Command(l.program, l.args);
  cmd->Env = EnvironmentFor(token, key);
  base::LogDebug("Starting frontend using command: %s and args: %v", l.program, l.args);
  // Not waited for: the client lives on its own; a failed start leaves only the line above.
  (void)cmd->Start();
  return cmd;
}

std::vector<std::string> ClientManager::MatchingPids(std::string_view psAux, std::string_view user,
                                                     std::string_view clientPath) {
  std::vector<std::string> pids;
  for (const std::string& line : base::strings::Split(psAux, "\n")) {
    // The path is sought in the whole line because it may contain spaces, which Fields would
    // split. In ps aux output the first two fields are user and process id, so "ann 412 ..." with
    // the path and user ann yields 412. Helper processes whose path lies inside the app match as
    // well.
    if (line.find(clientPath) == std::string::npos) continue;
    std::vector<std::string> fields = base::strings::Fields(line);
    if (fields.size() < 2 || fields[0] != user) continue;
    pids.push_back(fields[1]);
  }
  return pids;
}

base::Status ClientManager::ShutdownClient() {
  base::LogDebug("Shutting down client");
  auto out = Exec->ExecuteCommandWithOutput("ps", {"aux"});
  if (!out) {
    base::LogError("Got error while executing 'ps aux': %s when shutting down the client", out.error());
    return base::Fail(out.error());
  }
  std::string user = UserName;
  if (user.empty()) {
    // If the user cannot be looked up the name stays empty, equals no first field, and nothing is
    // killed.
    if (const passwd* pw = ::getpwuid(::getuid())) user = pw->pw_name;
  }
  const std::string pattern = ClientPath();
  base::LogDebug("Got %d running processes, matching against '%s'", base::strings::Split(*out, "\n").size(), pattern);
  for (const std::string& pid : MatchingPids(*out, user, pattern)) {
    base::LogDebug("Sending KILL signal to process %s", pid);
    executils::RunResult r = Exec->ExecuteCommand("kill", {"-s", "KILL", pid});
    // One failed kill is logged and the rest still get their signal; only a failing ps makes the
    // shutdown return an error, and finding no client counts as success.
    if (r.err) base::LogError("Error sending KILL signal to process: %v", *r.err);
  }
  return {};
}

}  // namespace tova::clientmanagement
