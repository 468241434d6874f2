// What a run leaves in the user's data folder, as another local user or program would find it:
// the modes of every file and folder the suite and its start-up made, and the length of every
// log line after a game sent names of any length.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/suite.h"
#include "lib/base/json.h"
#include "lib/web/http_client/http_client.h"

namespace data_folder_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Read;
using e2e::WaitFor;

class DataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    auto suite = e2e::Suite::Install(fs::temp_directory_path() /
                                     ("e2e_data_" + std::to_string(::getpid()) + "_" +
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    ASSERT_TRUE(suite) << suite.error().Text();
    suite_ = std::move(*suite);
  }
  void TearDown() override {
    if (!suite_) return;
    suite_->KillAll();
    if (HasFailure()) std::cerr << "hub log (its end, each line cut at 300 bytes):\n" << Tail(Read(home() / "Logs" / "tova-errorlog.txt"));
    suite_.reset();
  }

  // The last 200 lines of `text`, each cut at 300 bytes.
  static std::string Tail(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 300 ? line.substr(0, 300) + "..." : line);
    std::string out;
    for (std::size_t i = lines.size() > 200 ? lines.size() - 200 : 0; i < lines.size(); ++i) out += lines[i] + "\n";
    return out;
  }

  fs::path home() const { return suite_->home(); }

  // Starts the hub and waits until its core and the core's lighting service run and the core has
  // registered with the hub (so that every program has opened its database and logs).
  void StartSuite(const std::vector<std::string>& hubArgs = {}) {
    auto started = suite_->StartHub({.extraArgs = hubArgs});
    ASSERT_TRUE(started) << started.error().Text();
    ASSERT_TRUE(WaitFor([&] { return !suite_->PublicAddress().empty(); }));
    address_ = suite_->PublicAddress();
    auto client = web::HttpClient::New({.timeout = 20 * base::kSecond});
    ASSERT_TRUE(client) << client.error().Text();
    game_ = *client;
    ASSERT_TRUE(WaitFor([&] { return !suite_->CoreAddress().empty(); }));
    int core = 0;
    ASSERT_TRUE(WaitFor([&] {
      auto cores = e2e::Children(suite_->hub().Pid(), suite_->coreProgram());
      core = cores.size() == 1 ? cores[0] : 0;
      return core != 0 && e2e::Children(core, suite_->glimProgram()).size() == 1;
    }));
  }

  base::Result<web::HttpResponse> Post(const std::string& route, const nlohmann::json& body) {
    return game_->Post("http://" + address_ + route, body.dump(), {{"Content-Type", "application/json"}});
  }

  // A game's whole road: metadata, an event, a binding, a handler file, events until one reached
  // the keyboard (every program has then stored and logged something of it).
  void PlayGame(const std::string& game) {
    const nlohmann::json handler = {{"device-type", "keyboard"},
                                    {"zone", "function-keys"},
                                    {"mode", "color"},
                                    {"color", {{"red", 0}, {"green", 255}, {"blue", 0}}}};
    for (const auto& [route, body] : std::vector<std::pair<std::string, nlohmann::json>>{
             {"/game_metadata", {{"game", game}, {"game_display_name", "Modes"}}},
             {"/register_game_event", {{"game", game}, {"event", "HEALTH"}, {"min_value", 0}, {"max_value", 100}}},
         }) {
      auto done = Post(route, body);
      ASSERT_TRUE(done) << route << ": " << done.error().Text();
      ASSERT_EQ(done->status, 200) << route << ": " << done->body;
    }
    const nlohmann::json event = {{"game", game}, {"event", "HEALTH"}, {"data", {{"value", 50}}}};
    const nlohmann::json binding = {{"game", game}, {"event", "HEALTH"}, {"handlers", {handler}}};
    const std::string green = e2e::KeyColors(0, 255, 0, {0x3a, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45});
    // Until the core reports ready the hub forwards nothing; binding again is harmless.
    ASSERT_TRUE(WaitFor([&] {
      auto bound = Post("/bind_game_event", binding);
      auto posted = Post("/game_event", event);
      if (!bound || bound->status != 200 || !posted || posted->status != 200) return false;
      return WaitFor(
          [&] {
            for (const auto& line : e2e::ReadTrace(suite_->trace())) {
              if (line.device == "keyboard" && line.hex == green) return true;
            }
            return false;
          },
          1s);
    })) << Read(suite_->trace());
    // The core is ready now, and stores the handler text it is sent.
    auto loaded = Post("/load_parenth_handlers", {{"game", game}, {"parenth", "(handler \"SCORE\" (lambda (data) 1))"}});
    ASSERT_TRUE(loaded) << loaded.error().Text();
    ASSERT_EQ(loaded->status, 200) << loaded->body;
  }

  std::unique_ptr<e2e::Suite> suite_;
  std::shared_ptr<web::HttpClient> game_;
  std::string address_;
};

// After a run, nobody but the user reads or enters anything of the data folder: folders are
// 0700 and files 0600, the installation aside. Only the files other programs of the user read
// by name are 0644 (inside the 0700 folder): the address file games read and the identifier
// files.
TEST_F(DataFolder, AfterARunEveryFileIsTheUsersAlone) {
  StartSuite();
  PlayGame("MODESGAME");
  const fs::path handlerFile = home() / "apps" / "drevon" / "data" / "games" / "modesgame.lsp";
  ASSERT_TRUE(fs::exists(handlerFile));
  suite_->KillAll();

  const std::vector<std::string> shared = {"coreProps.json", "appids.json", "shared/data/guid.json"};
  // Every entry as `find -printf "%m %y %P"` lists it, the installation and links aside; and
  // what `find -perm /077` would list, less what is meant to be read by others.
  std::string listed;
  std::vector<std::string> wider;
  auto look = [&](const fs::path& p, const std::string& name) {
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
    if (S_ISLNK(st.st_mode)) return;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", st.st_mode & 07777);
    const std::string line = std::string(mode) + (S_ISDIR(st.st_mode) ? " d " : " f ") + name;
    listed += line + "\n";
    const bool meant = std::find(shared.begin(), shared.end(), name) != shared.end();
    if ((st.st_mode & 077) != 0 && !(meant && (st.st_mode & 07777) == 0644)) wider.push_back(line);
  };
  look(home(), ".");
  for (auto it = fs::recursive_directory_iterator(home()); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == home() / "install") {
      it.disable_recursion_pending();
      continue;
    }
    look(it->path(), fs::relative(it->path(), home()).string());
  }
  EXPECT_EQ(wider, std::vector<std::string>{}) << listed;

  // And the run did make what the rule is about: the databases with their journals, the logs,
  // the handler file, each in a folder of its own.
  for (const std::string made :
       {"600 f apps/drevon/data/db/orvane.db", "600 f apps/drevon/data/db/orvane.db-wal",
        "600 f apps/drevon/data/db/orvane.db-shm", "600 f db/tova.db", "600 f apps/drevon/data/glim/db/database.db",
        "600 f Logs/tova-errorlog.txt", "600 f Logs/parenth-log.txt", "600 f apps/drevon/data/games/modesgame.lsp",
        "700 d Logs", "700 d apps/drevon/data/db", "700 d apps/drevon/data/games", "700 d .", "644 f coreProps.json"}) {
    EXPECT_NE(listed.find(made + "\n"), std::string::npos) << made << " not in:\n" << listed;
  }
}

// A game name may be as long as a request can carry; what the logs quote of it is not. Every
// log line the hub, the core and the lighting service write stays short, and a line that names
// the game says how long the name was.
TEST_F(DataFolder, AMebibyteGameNameGivesShortLogLines) {
  // With the debug lines too, which quote the most.
  StartSuite({"-enableDebugLog"});
  PlayGame("SHORTGAME");
  const std::string game(1 << 20, 'G');
  const nlohmann::json handler = {{"device-type", "keyboard"}, {"zone", "function-keys"}, {"mode", "color"},
                                  {"color", {{"red", 1}, {"green", 2}, {"blue", 3}}}};
  const std::vector<std::pair<std::string, nlohmann::json>> steps = {
      {"/game_metadata", {{"game", game}, {"game_display_name", game}}},
      {"/register_game_event", {{"game", game}, {"event", game}, {"min_value", 0}, {"max_value", 100}}},
      {"/bind_game_event", {{"game", game}, {"event", game}, {"handlers", {handler}}}},
      {"/game_event", {{"game", game}, {"event", game}, {"data", {{"value", 5}}}}},
      {"/load_parenth_handlers", {{"game", game}, {"parenth", "(handler \"" + game + "\" (lambda (data) 1))"}}},
      {"/stop_game", {{"game", game}}},
      {"/remove_game_event", {{"game", game}, {"event", game}}},
      {"/remove_game", {{"game", game}}},
  };
  for (const auto& [route, body] : steps) {
    auto done = Post(route, body);
    ASSERT_TRUE(done) << route << ": " << done.error().Text();
  }
  // Outside the rules the name is refused, and the refusal's log lines are as short.
  auto bad = Post("/game_event", {{"game", game + "x"}, {"event", "HEALTH"}, {"data", {{"value", 5}}}});
  ASSERT_TRUE(bad) << bad.error().Text();
  EXPECT_EQ(bad->status, 400);
  // And a long path, as far as the servers take one.
  auto path = game_->Get("http://" + address_ + "/game_metadata/" + std::string(7000, 'P'));
  ASSERT_TRUE(path) << path.error().Text();

  // The short game still plays: everything the long one did was answered and logged.
  PlayGame("SHORTGAME");
  suite_->KillAll();

  std::size_t lines = 0, noted = 0;
  for (const auto& e : fs::directory_iterator(home() / "Logs")) {
    std::istringstream in(Read(e.path()));
    for (std::string line; std::getline(in, line); ++lines) {
      EXPECT_LT(line.size(), 4096u) << e.path().filename() << ": " << line.substr(0, 300) << "...";
      if (line.find("GGGG... (1048576 bytes)") != std::string::npos) ++noted;
    }
  }
  EXPECT_GT(lines, 0u);
  EXPECT_GT(noted, 0u) << "no line names the long game";
}

}  // namespace data_folder_test
