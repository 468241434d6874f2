// Ending the children an earlier run of a host left behind, with real processes: only those that
// are still the recorded process, of the recorded program, are ended.
#include "shared/sub_app_process/orphans.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <csignal>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "lib/base/path.h"
#include "lib/base/process.h"

namespace sub_app_process {
namespace orphans_test {

using namespace std::chrono_literals;

class Orphans : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "/orphans_" + std::to_string(::getpid()) + ".children";
    std::remove(path_.c_str());
  }
  void TearDown() override {
    for (auto& c : children_) {
      if (!c->Exited()) {
        (void)c->Kill();
        (void)c->Wait();
      }
    }
    std::remove(path_.c_str());
  }
  // A running child of this test (a stand-in for a host's child).
  int Start(std::vector<std::string> args) {
    auto cmd = std::make_unique<base::Cmd>(args[0], args);
    EXPECT_TRUE(cmd->Start());
    int pid = cmd->Pid();
    children_.push_back(std::move(cmd));
    return pid;
  }
  // Alive and not yet ended (an ended child of this test stays a zombie until reaped).
  static bool Running(int pid) { return static_cast<bool>(Inspect(pid)); }
  static std::string Program(int pid) { return base::path::Base(Inspect(pid)->exe); }
  // Whether `pid` ignores the interrupt yet: a shell sets its trap only once it has started.
  static bool IgnoresInterrupt(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigIgn:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
    }
    return false;
  }

  std::string path_;
  std::vector<std::unique_ptr<base::Cmd>> children_;
};

TEST_F(Orphans, TheNextRunEndsWhatTheLastOneRecordedAndLeavesTheRestAlone) {
  const int interruptible = Start({"/bin/sleep", "30"});
  // Ignores the interrupt: it is killed after the grace.
  const int stubborn = Start({"/bin/sh", "-c", "trap '' INT; while :; do sleep 0.05; done"});
  const int stranger = Start({"/bin/sleep", "31"});
  // On a busy machine the shell may not have reached its trap yet.
  for (int i = 0; i < 500 && !IgnoresInterrupt(stubborn); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(IgnoresInterrupt(stubborn));
  {
    ChildRecord lastRun(path_);
    lastRun.Started("drevon", interruptible);
    lastRun.Started("glimSyncV2", stubborn);
    lastRun.Started("other", stranger);
    lastRun.Started("gone", 999999999);  // no such process: not recorded
    EXPECT_EQ(lastRun.Current().size(), 3u);
  }
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ChildRecord nextRun(path_);
  ASSERT_EQ(nextRun.Previous().size(), 3u);
  // The stranger runs "sleep" too, but not since the recorded start time (as when its id was
  // reused): a record that no longer matches the process is not acted on.
  {
    auto all = nlohmann::json::parse(std::ifstream(path_));
    for (auto& e : all) {
      if (e["name"] == "other") e["start"] = e["start"].get<std::uint64_t>() + 1;
    }
    std::ofstream(path_) << all.dump();
  }
  ChildRecord tampered(path_);
  const auto began = std::chrono::steady_clock::now();
  auto ended = EndOrphans(tampered, {"sleep", Program(stubborn)},
                          {.pause = 50ms, .step = 50ms, .grace = 300ms, .limit = 5000ms});
  ASSERT_TRUE(ended) << ended.error().Text();
  EXPECT_EQ(*ended, (std::vector<std::string>{"drevon (pid " + std::to_string(interruptible) + ")",
                                               "glimSyncV2 (pid " + std::to_string(stubborn) + ")"}));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);  // the stubborn one had its grace
  EXPECT_FALSE(Running(interruptible));
  EXPECT_FALSE(Running(stubborn));
  EXPECT_TRUE(Running(stranger));
  // Dealt with: the run after that finds nothing.
  EXPECT_TRUE(tampered.Previous().empty());
  EXPECT_TRUE(ChildRecord(path_).Previous().empty());
}

TEST_F(Orphans, OnlyTheHostsOwnProgramsAreEnded) {
  const int child = Start({"/bin/sleep", "30"});
  ChildRecord(path_).Started("drevon", child);
  ChildRecord nextRun(path_);
  auto ended = EndOrphans(nextRun, {"orvane", "glimSync"}, {.pause = 10ms, .step = 10ms, .grace = 100ms, .limit = 500ms});
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->empty());
  EXPECT_TRUE(Running(child));
}

TEST_F(Orphans, ARecordBehindASymbolicLinkOrInAnotherFormIsNotRead) {
  const int child = Start({"/bin/sleep", "30"});
  const std::string real = path_ + ".real";
  ChildRecord(real).Started("drevon", child);
  ASSERT_EQ(::symlink(real.c_str(), path_.c_str()), 0);
  EXPECT_TRUE(ChildRecord(path_).Previous().empty());
  std::remove(path_.c_str());
  std::remove(real.c_str());
  for (const char* text : {"", "{}", "[1, \"x\"]", "[{\"pid\": -4, \"exe\": \"/bin/sleep\", \"start\": 5}]", "not json"}) {
    std::ofstream(path_) << text;
    EXPECT_TRUE(ChildRecord(path_).Previous().empty()) << text;
  }
  EXPECT_EQ(ChildRecord::PathBesideLock(""), "");
  EXPECT_EQ(ChildRecord::PathBesideLock("/run/user/1/kelvaratova-X"), "/run/user/1/kelvaratova-X.children");
}

}  // namespace orphans_test
}  // namespace sub_app_process
