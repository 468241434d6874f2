// vyrel-discord: turns the local Discord client's voice and notification events into game
// events of "DISCORD". No options but the help and the version, and no environment of its own.
#include <signal.h>

#include <iostream>

#include "lib/base/flags.h"
#include "vyrel-discord/bridge.h"

int main(int argc, char** argv) {
  base::FlagSet flags("vyrel-discord", base::FlagErrorHandling::kExitOnError);
  flags.Usage = [&] {
    flags.Output() << "Usage: vyrel-discord\n"
                      "Brings the local Discord client's voice and notification events to the Kelvara suite's\n"
                      "devices, as game events of DISCORD; started at log-in beside the suite.\n";
  };
  (void)flags.Parse(argc, argv);
  if (flags.NArg() != 0) {
    std::cerr << "vyrel-discord: takes no arguments\n";
    flags.Usage();
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  return vyrel_discord::Run(vyrel_discord::BuiltInOptions());
}
