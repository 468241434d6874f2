// OrvaneLauncher: the suite's launcher app. Answer --help and --version, else parse nothing
// (every other argument goes to the core's start script), open the session bus (the tray icon
// and the notifications), take the launcher's port, load the status item, start the core and
// the notifier, then serve the run loop until the quit item or the quit signal.
//
// Signals: SIGTERM and SIGINT are the quit item, SIGUSR1 the request to open the client again
// (what a second launcher sends). They are taken through a signalfd on the run loop, so they are
// blocked before any thread starts.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/flags.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "platform/dbus/dbus.h"
#include "platform/input_source/input_source.h"
#include "platform/messageport/messageport.h"
#include "platform/status_item/status_item.h"
#include "platform/syslog/syslog.h"
#include "platform/user_notifications/user_notifications.h"
#include "platform/workspace/workspace.h"
#include "shared/executils/executils.h"
#include "tova/scripts/macos/OrvaneLauncher/app_delegate.h"

namespace launcher = tova::scripts::macos::launcher;

namespace {

constexpr std::string_view kUsage =
    "Usage: OrvaneLauncher [-auto] [hub options...]\n"
    "The Kelvara suite's tray icon: starts the hub through the installation's start script, with\n"
    "the options given (-auto: started at log-in), shows the hub's desktop notifications and\n"
    "opens the client from its menu. A second launcher asks the first to open the client.\n"
    "Options are the hub's (tova --help lists them).\n";

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: these two change nothing.
  if (base::AnswerStandardRequest(std::vector<std::string>(argv + std::min(argc, 1), argv + argc), kUsage)) return 0;
  sigset_t handled;
  sigemptyset(&handled);
  sigaddset(&handled, SIGTERM);
  sigaddset(&handled, SIGINT);
  sigaddset(&handled, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &handled, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  const int signalFd = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signalFd < 0) {
    std::perror("OrvaneLauncher: signalfd");
    return 1;
  }

  auto bundle = launcher::Bundle::Main();
  if (!bundle) {
    std::fprintf(stderr, "OrvaneLauncher: %s\n", bundle.error().Text().c_str());
    return 1;
  }

  // INFO lines (a desktop piece that is missing) go to the launcher's standard error, which the
  // session's log keeps; only there, so the log holds each line once.
  base::DefaultLogger().RemoveFilter("stdout");
  base::DefaultLogger().AddFilter("stderr", base::LogLevel::kInfo, std::make_shared<base::ConsoleLogWriter>(2));

  launcher::RunLoop loop;
  // One session-bus connection for the tray icon and the notifications.
  std::shared_ptr<::platform::dbus::Bus> bus;
  if (auto opened = ::platform::dbus::Bus::Open(::platform::dbus::Kind::kSession)) {
    bus = std::move(*opened);
  } else {
    base::LogInfo("%s", ::platform::dbus::NoBusNote("tray icon and desktop notifications", ::platform::dbus::Kind::kSession,
                                                     opened.error()));
  }
  auto center = ::platform::user_notifications::NewDbusCenter(
      {.bus = bus, .appIcon = std::string(launcher::kIconName), .desktopEntry = std::string(launcher::kIconName)});
  // The tray's icon: the theme icon from the bundle's own theme folder, whatever the
  // installation's prefix, and its pixels at every size the folder holds.
  const std::string icons = bundle->bundlePath() + "/Contents/Resources/icons";
  auto tray = ::platform::status_item::NewSniStatusItem(
      {.bus = bus,
       .title = "Kelvara Tova",
       .iconName = std::string(launcher::kIconName),
       .iconThemePath = icons,
       .iconPaths = ::platform::status_item::HicolorPixmapPaths(icons, std::string(launcher::kIconName))});
  auto workspace = ::platform::workspace::NewX11Workspace();
  auto inputSources = ::platform::input_source::NewXkbInputSources();

  launcher::LauncherEnvironment env;
  env.bundle = std::move(*bundle);
  env.arguments.assign(argv, argv + argc);
  env.loop = &loop;
  env.ports = ::platform::messageport::Default();
  env.center = center.get();
  env.tray = tray.get();
  env.exec = &executils::Default();
  env.makeNotifier = [&] {
    launcher::NotifierEnvironment n;
    n.loop = &loop;
    n.workspace = workspace.get();
    n.inputSources = inputSources.get();
    return std::make_unique<launcher::OSEventNotifier>(std::move(n));
  };

  {
    launcher::AppDelegate delegate(std::move(env));
    // A second launcher asks the first to open the client, and starts nothing itself.
    int owner = 0;
    if (auto claimed = delegate.claimAppPort(&owner); !claimed) {
      if (base::Is(claimed.error(), ::platform::messageport::ErrNameInUse)) {
        if (owner > 0) ::kill(owner, SIGUSR1);
        return 0;
      }
      ::platform::syslog::Write(base::Sprintf("Orvane: no notification port: %v", claimed.error()));
    }
    delegate.awakeFromNib();
    delegate.applicationDidFinishLaunching();

    loop.Watch(signalFd, [&] {
      signalfd_siginfo info{};
      while (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGUSR1) {
          delegate.applicationShouldHandleReopen();
        } else {
          delegate.menuItemSelected(-1);
        }
      }
    });
    loop.Run();
    center->Shutdown();
  }
  base::DefaultLogger().Close();
  ::close(signalFd);
  return 0;
}
