#include "tova/process_manager/process_manager.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>

#include <gtest/gtest.h>

namespace process_manager_test {

using namespace std::chrono_literals;
using tova::process_manager::processManager;

std::unique_ptr<executils::Cmd> Sleeper(const char* seconds) {
  auto cmd = std::make_unique<executils::Cmd>("/bin/sleep", std::vector<std::string>{"sleep", seconds});
  EXPECT_TRUE(cmd->Start());
  return cmd;
}

TEST(ProcessManager, KillEndsTheChildAndLeavesAnEndedOneAlone) {
  processManager pm;
  auto child = Sleeper("60");
  pm.KillChildProcess(*child);
  (void)child->Wait();
  EXPECT_EQ(child->ExitCode(), -1);  // ended by a signal
  pm.KillChildProcess(*child);       // reaped: nothing is signalled
  executils::Cmd never("/bin/true", {"true"});
  pm.KillChildProcess(never);
  EXPECT_FALSE(never.Exited());
}

TEST(ProcessManager, AfterKillsAChildThatOutlivesItsGrace) {
  processManager pm;
  auto child = Sleeper("60");
  pm.KillChildProcessAfter(*child, 200ms);
  EXPECT_TRUE(child->Exited());
  EXPECT_EQ(child->ExitCode(), -1);
}

TEST(ProcessManager, AfterReturnsWhenTheChildEndsByItselfWithoutSignalling) {
  processManager pm;
  auto child = Sleeper("0");
  pm.KillChildProcessAfter(*child, 600s);
  EXPECT_TRUE(child->Exited());
  EXPECT_EQ(child->ExitCode(), 0);
}

}  // namespace process_manager_test
