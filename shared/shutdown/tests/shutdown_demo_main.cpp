// A small program around one shutdown stack, driven by the shutdown tests: it pushes named
// callbacks, waits for the interrupt signal and exits the way a service program does.
//
//   shutdown_demo clean   callbacks within their limits, one overrunning its own
//   shutdown_demo hang    a callback that never returns: the global limit ends the process
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "lib/base/log.h"
#include "shared/shutdown/shutdown.h"

namespace {

using namespace std::chrono_literals;

// Static teardown must not run while tasks are alive: the tests look for this line.
struct NoisyStatic {
  ~NoisyStatic() {
    const char text[] = "static destructor ran\n";
    (void)!write(1, text, sizeof text - 1);
  }
} g_noisy;

}  // namespace

int main(int argc, char** argv) {
  const bool hang = argc > 1 && std::strcmp(argv[1], "hang") == 0;
  base::DefaultLogger().AddFilter("stdout", base::LogLevel::kFinest, std::make_shared<base::ConsoleLogWriter>(1));

  auto stack = shutdown::NewStackWithConfig({
      .exit = {},  // the default: ExitProcess
      .globalTimeout = hang ? 600ms : 5s,
      .callbackTimeout = 150ms,
      .title = "Demo",
      .clock = nullptr,
  });
  auto status = shutdown::RegisterShutdownSignalHandlers([stack] { stack->Shutdown("signal"); });
  if (!status) base::LogError("error registering shutdown signal handlers: %v", status.error());

  stack->Push("frontend", [] { base::LogInfo("frontend closed"); });
  stack->PushTimeout("sub_apps", 1s, [] {
    std::this_thread::sleep_for(300ms);  // longer than the default limit, inside its own
    base::LogInfo("sub_apps stopped");
  });
  stack->Push("slow", [] { std::this_thread::sleep_for(500ms); });
  if (hang) {
    stack->PushTimeout("stuck", 1h, [] {
      for (;;) std::this_thread::sleep_for(1h);
    });
  }
  stack->Push("devices", [] { base::LogInfo("devices shut down"); });

  std::printf("ready\n");
  std::fflush(stdout);
  stack->WaitFinished();
  base::LogInfo("main fn finished");
  shutdown::ExitProcess(0);
}
