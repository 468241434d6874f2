// orvane, the core device service: the process entry, its shutdown stack and interrupt handler,
// the first phase of start-up and the mode switch.
//
// This build has one start mode, the Lisp console (-repl). The command line already accepts
// every flag of the service's configuration, so launchers that pass them keep working; the
// other modes refuse to start instead of pretending to run the service.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/flags.h"
#include "lib/base/log.h"
#include "parenth/environment.h"
#include "parenth/repl.h"
#include "shared/panicprotection/panicprotection.h"
#include "shared/shutdown/shutdown.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Command line.

// The folder of the running program: the default of the path settings.
std::string ExecutableFolder() {
  std::vector<char> buf(4096);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return ".";
  std::string path(buf.data(), static_cast<std::size_t>(n));
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

std::string EnvText(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

// One configuration setting that the command line can set: a flag named like its key, and,
// for settings that are also saved, a second flag "set" + key that updates the saved value.
struct CommandLineSetting {
  const char* key;
  bool isBool;
  std::string def;  // "true"/"false" for booleans
  const char* description;
  bool saved;
};

std::vector<CommandLineSetting> CommandLineSettings() {
  const std::string exe = ExecutableFolder();
  const auto b = [](bool v) { return std::string(v ? "true" : "false"); };
  return {
      {"analyticsOptIn", true, "true", "Whether to opt into anonymous analytics", true},
      {"dataPath", false, EnvOr("APP_DATA_PATH", exe), "The path to application data directory to use", false},
      {"installPath", false, EnvOr("APP_INSTALL_PATH", exe), "The path to the program install directory", false},
      {"libPath", false, EnvOr("APP_LIB_PATH", exe), "The path to the program shared library directory", false},
      {"adminApisEnabled", true, b(EnvText("ENABLE_ADMIN_APIS") == "true"),
       "Used to expose Admin Apis. Defaults to false.", false},
      {"dbEnv", false, EnvOr("DBENV", "production"), "Which database environment to use", false},
      {"unrestrictedVyrel", true, "false", "Whether to allow all Vyrel sandbox environments to run fully unrestricted",
       false},
      {"sharedDataPath", false, EnvOr("TOVA_SHARED_DATA_PATH", exe),
       "The path to application shared data directory to use", false},
      {"sharedInstallPath", false, EnvOr("TOVA_SHARED_INSTALL_PATH", exe),
       "The path to application shared install directory to use", false},
      {"auto", true, "false", "Whether this launch of the app was known to be automatic from startup", false},
      {"enableDebugLog", true, "false", "Whether extra debug logging is enabled.  Defaults to false.", false},
      {"init", true, "false", "Whether only initialization functions should be executed", false},
      {"uninstall", true, "false", "Whether to run pre-uninstall actions", false},
      {"locale", false, "en_US", "Language file with which to render the application", true},
      {"logPath", false, EnvOr("LOGPATH", exe), "The path to application logs directory to use", false},
      {"guidPath", false, EnvText("GUID_PATH"), "The path to the guid json file", false},
      {"repl", true, "false", "Whether repl should be run rather than web server", false},
      {"skipOpenFrontend", true, "false", "Whether to skip automatically opening the frontend on startup", false},
      {"silentInstallerUpdate", true, "false", "Whether this is a silent install from an update", false},
      {"optedIntoBetaSoftware", true, "false", "Whether user has agreed to test new software features", true},
      {"isBetaHighlighted", true, "true", "Whether settings beta opt-in has been viewed by user", true},
      {"glimSyncV2OnlyWhitelistedDevices", true, "true", "Whether Glim is limited to whitelisted devices", false},
      {"useGiveawaysTestData", true, "false", "Use test Giveaways data", false},
      {"enableAudioXpFutureDevices", true, "false",
       "Whether devices for which the new audio XP is still in development are shown with that experience", false},
  };
}

// The parsed command line. Parsed once, before any service reads it.
class CommandLine {
 public:
  CommandLine() : flags_("orvane", base::FlagErrorHandling::kExitOnError) {
    for (const CommandLineSetting& s : CommandLineSettings()) {
      Define(s.key, s);
      if (s.saved) Define(std::string("set") + s.key, s, std::string("Update saved setting: ") + s.description);
    }
  }

  // Exits with the flag package's usage on a bad command line.
  void Parse(int argc, const char* const* argv) { (void)flags_.Parse(argc, argv); }

  bool Bool(const std::string& key) const {
    auto it = bools_.find(key);
    return it != bools_.end() && *it->second;
  }
  std::string Text(const std::string& key) const {
    auto it = texts_.find(key);
    return it != texts_.end() ? *it->second : std::string();
  }

 private:
  void Define(const std::string& name, const CommandLineSetting& s, std::string usage = {}) {
    if (usage.empty()) usage = s.description;
    if (s.isBool) {
      bools_[name] = flags_.Bool(name, s.def == "true", usage);
    } else {
      texts_[name] = flags_.String(name, s.def, usage);
    }
  }

  base::FlagSet flags_;
  std::map<std::string, bool*> bools_;
  std::map<std::string, std::string*> texts_;
};

// ---------------------------------------------------------------------------------------------
// Start-up.

[[noreturn]] void RefuseMode(const char* what) {
  std::fprintf(stderr,
               "orvane: %s is not available in this build; only the console start mode exists yet (run "
               "\"orvane -repl\").\n",
               what);
  shutdown::ExitProcess(2);
}

// The start-up body, run under panic protection. Steps that later services need (HTTP client,
// error reports, logger, database, OEM detector) are placed where the comments say.
void StartupBody(shutdown::shutdownStack& stack, int argc, const char* const* argv) {
  (void)stack;  // the services push their shutdown callbacks here

  // First phase.
  // 1. Configuration: the command line, parsed once.
  CommandLine commandLine;
  commandLine.Parse(argc, argv);
  // 2-6. HTTP client, error reports, logger, "frontend", database and OEM detector belong to the
  // service start-up and come with it.

  // Mode switch, evaluated once in this order.
  if (commandLine.Bool("uninstall")) RefuseMode("the pre-uninstall mode (-uninstall)");
  if (commandLine.Bool("repl")) {
    // The interpreter must exist before its console; the console ends the process itself
    // (quit, end of input) and returns only after a fault has ended it.
    parenth::InitLisp();
    parenth::Repl();
    shutdown::ExitProcess(0);
  }
  if (commandLine.Bool("init")) RefuseMode("the initialise-only mode (-init)");
  RefuseMode("the device service");
}

}  // namespace

int main(int argc, char** argv) {
  // Exceptions escaping a task are logged and reported under the task's name instead of
  // ending the process silently.
  panicprotection::InstallTaskPanicHandler();
  // A reader that goes away (a console piped into another program) makes writes fail with
  // EPIPE instead of killing the process.
  ::signal(SIGPIPE, SIG_IGN);

  // The shutdown stack comes first so that every later step can push onto it.
  std::shared_ptr<shutdown::shutdownStack> stack = shutdown::NewStackWithConfig({
      .exit = shutdown::ExitProcess,
      .globalTimeout = std::chrono::seconds(10),
      .callbackTimeout = std::chrono::seconds(5),
      .title = "Drevon",
  });
  // The first interrupt asks for an orderly shutdown; later ones are absorbed. (The "App
  // Stopped" analytics event joins this handler together with the analytics client.)
  (void)shutdown::RegisterShutdownSignalHandlers([stack] { stack->Shutdown("signal"); });

  panicprotection::CallWithPanicProtection([&] { StartupBody(*stack, argc, argv); }, "main", true);

  stack->Shutdown("main fn finished");
  stack->WaitFinished();
  base::DefaultLogger().Close();
  shutdown::ExitProcess(0);
}
