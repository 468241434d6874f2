// vyrel-discord: turns the local Discord client's voice and notification events into game
// events of "DISCORD". No command line and no environment of its own.
#include <signal.h>

#include "vyrel-discord/bridge.h"

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  return vyrel_discord::Run(vyrel_discord::BuiltInOptions());
}
