// The demo's companion application through the running suite: the shipped core database marks
// it launched, so the core starts it as its own child with its start-up argument; killed from
// outside it is back within 2 s (a plain start now), and it is gone once the suite stops. The
// core's database also holds the installation's UUID and version, and guid.json keeps the UUID.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/client_road.h"

namespace companion_apps_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Process {
  int pid = 0;
  std::string args;  // the command line after the interpreter and the script
};

// The live children of `parent` that run the demo companion script.
std::vector<Process> Companions(int parent) {
  std::vector<Process> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = e2e::Read(entry.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent || state == "Z") continue;
    std::string cmdline = e2e::Read(entry.path() / "cmdline");
    std::vector<std::string> argv;
    for (size_t at = 0; at < cmdline.size();) {
      size_t end = cmdline.find('\0', at);
      if (end == std::string::npos) end = cmdline.size();
      argv.push_back(cmdline.substr(at, end - at));
      at = end + 1;
    }
    if (argv.size() < 2 || fs::path(argv[1]).filename() != "demo-companion") continue;
    Process p{std::stoi(name), ""};
    for (size_t i = 2; i < argv.size(); ++i) p.args += (i > 2 ? " " : "") + argv[i];
    out.push_back(p);
  }
  return out;
}

class CompanionAppsRoad : public e2e::ClientRoadTest {
 protected:
  CompanionAppsRoad() : ClientRoadTest("e2e_companion") {}
  std::string Metadata(const std::string& key) {
    SQLite::Database db((suite_->home() / "apps" / "drevon" / "data" / "db" / "orvane.db").string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "select value from application_metadata where key = ?");
    q.bind(1, key);
    return q.executeStep() ? q.getColumn(0).getString() : "";
  }
};

TEST_F(CompanionAppsRoad, TheLaunchedAppRunsAsTheCoresChildComesBackAfterAKillAndEndsWithTheSuite) {
  std::vector<int> cores;
  ASSERT_TRUE(e2e::WaitFor([&] { return !(cores = e2e::Children(suite_->hub().Pid(), suite_->coreProgram())).empty(); }));
  const int core = cores[0];
  std::vector<Process> running;
  ASSERT_TRUE(e2e::WaitFor([&] { return !(running = Companions(core)).empty(); })) << "the core did not start it";
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].args, "--startup");

  const int first = running[0].pid;
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(e2e::WaitFor(
      [&] {
        running = Companions(core);
        return running.size() == 1 && running[0].pid != first;
      },
      2s))
      << "not back within 2 s";
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 2s);
  EXPECT_EQ(running[0].args, "");  // a restart is a plain start

  // The installation's facts, stored by the core's start-up.
  ASSERT_TRUE(e2e::WaitFor([&] { return !Metadata("UUID").empty() && !Metadata("VERSION").empty(); }));
  const std::string uuid = Metadata("UUID");
  EXPECT_EQ(uuid.size(), 36u);
  const fs::path guid = suite_->home() / "shared" / "data" / "guid.json";
  ASSERT_TRUE(fs::exists(guid));
  EXPECT_EQ(nlohmann::json::parse(e2e::Read(guid))["guid"], uuid);

  const int second = running[0].pid;
  ASSERT_EQ(::kill(suite_->hub().Pid(), SIGINT), 0);
  (void)suite_->hub().Wait();
  EXPECT_TRUE(e2e::WaitFor([&] { return !e2e::Running(second); }, 10s)) << "the companion outlived the suite";
}

}  // namespace companion_apps_test
