// glimSync, the lighting service: the process entry, its shutdown stack and signal handler.
// The start-up sequence (startup.cpp) builds everything else.
#include <signal.h>

#include <chrono>
#include <memory>

#include "glimSync/cmd/glimSync/startup.h"
#include "glimSync/config/config.h"
#include "glimSync/logger/logger.h"
#include "lib/base/log.h"
#include "shared/panicprotection/panicprotection.h"
#include "shared/shutdown/shutdown.h"

int main(int argc, char** argv) {
  // The core API key leaves the environment before any task exists.
  glimSync::config::TakeCoreApiKeyFromEnvironment();
  panicprotection::InstallTaskPanicHandler();
  ::signal(SIGPIPE, SIG_IGN);

  // 1. The stack: the global limit (1.8 s) is shorter than a callback's (5 s). A shutdown that
  // runs out of time ends with status 1, not 0: it did not finish.
  std::shared_ptr<shutdown::shutdownStack> stack = shutdown::NewStackWithConfig({
      // The exit action closes the store first: no write is cut off mid-file.
      .exit = [](int status) {
        glimSync::cmd::CloseDatabase();
        shutdown::ExitProcess(status);
      },
      .globalTimeout = std::chrono::milliseconds(1800),
      .callbackTimeout = std::chrono::seconds(5),
      .title = "Glim",
  });
  // 2. The first interrupt or termination signal asks for an orderly shutdown.
  (void)shutdown::RegisterShutdownSignalHandlers([stack] { stack->Shutdown("signal"); });
  // 3. The start-up sequence; a failure in it is logged and ends the process 3 s later with
  // status 1, without the stack.
  int status = 0;
  if (auto failed = panicprotection::CallStartupWithPanicProtection(
          [&] { status = glimSync::cmd::Startup(argc, argv, stack); }, "main")) {
    shutdown::ExitFailedStart("glimSync", *failed);
  }
  // 4. Its return ends the process through the stack.
  stack->Shutdown("main fn finished");
  stack->WaitFinished();
  glimSync::cmd::CloseDatabase();
  glimSync::logger::Shutdown();
  shutdown::ExitProcess(status);
}
