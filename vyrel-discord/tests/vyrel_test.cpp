#include "vyrel-discord/vyrel/vyrel.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "lib/web/testing/testing.h"

namespace vyrel {
namespace vyrel_test {

namespace fs = std::filesystem;
using nlohmann::json;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Eventually(const std::function<bool()>& pred) {
  for (int i = 0; i < 1000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return pred();
}

std::unique_ptr<web::testing::TestServer> Hub() {
  auto s = web::testing::TestServer::Start({.tls = false});
  EXPECT_TRUE(s);
  (*s)->SetHandler([](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{200, {}, "{}"}; });
  return std::move(*s);
}

class VyrelGame : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("vyrel-game-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    out = ::open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    err = ::open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  void TearDown() override {
    ::close(out);
    ::close(err);
    fs::remove_all(dir);
  }
  void Props(const std::string& address) { std::ofstream(dir / "coreProps.json") << json{{"address", address}}.dump(); }
  // A game whose waiting events are posted again only when the test says (retryDelay): by default
  // only a new event sends them.
  std::unique_ptr<Game> Make(base::Duration retryDelay = std::chrono::hours(1)) {
    GameOptions o{(dir / "coreProps.json").string(), std::chrono::seconds(5), out, err};
    o.retryDelay = retryDelay;
    return std::make_unique<Game>("DISCORD", o);
  }
  // The posted events as "NAME=value", in order.
  static std::vector<std::string> Events(const web::testing::TestServer& hub) {
    std::vector<std::string> got;
    for (const auto& r : hub.Requests()) {
      if (r.path != "/game_event") continue;
      json b = json::parse(r.body);
      got.push_back(b["event"].get<std::string>() + "=" + std::to_string(b["data"]["value"].get<int>()));
    }
    return got;
  }
  fs::path dir;
  int out = -1, err = -1;
};

TEST_F(VyrelGame, AddressesThatAreRefused) {
  struct Case {
    const char* what;
    std::optional<std::string> text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, ""},
      {"not JSON", "{", ""},
      {"no address", R"({"encryptedAddress":"127.0.0.1:1"})", "coreProps.json contains no server address"},
      {"empty address", R"({"address":""})", "coreProps.json contains no server address"},
      {"another host", R"({"address":"192.0.2.7:8080"})", "coreProps.json names a server address off this machine"},
      {"a name for another host", R"({"address":"localhost.example:80"})",
       "coreProps.json names a server address off this machine"},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "coreProps.json");
    if (c.text) std::ofstream(dir / "coreProps.json") << *c.text;
    auto a = loadVyrelInfo((dir / "coreProps.json").string());
    ASSERT_FALSE(a) << c.what;
    if (!c.error.empty()) {
      EXPECT_EQ(a.error().Text(), c.error) << c.what;
    }
  }
  Props("localhost:6400");
  EXPECT_EQ(*loadVyrelInfo((dir / "coreProps.json").string()), "localhost:6400");

  auto game = Make();
  fs::remove(dir / "coreProps.json");
  game->SendEvent("NOTIFICATION", 1);
  game->SendEvent("NOTIFICATION", 2);
  std::string printed = Read(dir / "out.txt");
  size_t lines = 0;
  for (size_t at = 0; (at = printed.find("error getting server address: ", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 1u) << "the same line once a minute: " << printed;
  EXPECT_FALSE(game->Connected());
  EXPECT_EQ(game->Waiting(), std::vector<std::string>{"NOTIFICATION"}) << "its last value waits";
}

TEST_F(VyrelGame, AStoppedHubIsLookedUpAgainAndAnErrorAnswerKeepsTheAddress) {
  auto hub = Hub();
  Props(hub->Address());
  auto game = Make();
  game->SendEventWithFrame("NOTIFICATION", json{{"value", 1}, {"frame", {{"title", "t"}, {"message", "m"}}}});
  ASSERT_TRUE(hub->WaitForRequests(1));
  auto first = hub->Requests()[0];
  EXPECT_EQ(first.path, "/game_event");
  EXPECT_EQ(first.Header("Content-Type"), "application/json");
  EXPECT_EQ(json::parse(first.body),
            (json{{"game", "DISCORD"}, {"event", "NOTIFICATION"}, {"data", {{"value", 1}, {"frame", {{"title", "t"}, {"message", "m"}}}}}}));

  // An error answer: told, the game stays connected and the file is not read again.
  hub->Enqueue("/game_event", {400, {}, R"({"error":"Event name must be upper case"})"});
  game->SendEvent("bad", 1);
  fs::remove(dir / "coreProps.json");
  game->SendEvent("GOOD", 2);
  ASSERT_TRUE(hub->WaitForRequests(3));
  EXPECT_EQ(json::parse(hub->Requests()[2].body)["data"], (json{{"value", 2}}));
  EXPECT_NE(Read(dir / "err.txt").find("error with request: Event name must be upper case\n"), std::string::npos);

  // Heartbeats and stop notices only while connected, and they never read the file.
  game->Heartbeat();
  ASSERT_TRUE(hub->WaitForRequests(4));
  EXPECT_EQ(hub->Requests()[3].path, "/game_heartbeat");
  EXPECT_EQ(json::parse(hub->Requests()[3].body), (json{{"game", "DISCORD"}}));

  hub->Stop();
  game->SendEvent("LOST", 1);
  EXPECT_NE(Read(dir / "err.txt").find("error doing request: "), std::string::npos);
  EXPECT_FALSE(game->Connected());
  game->Heartbeat();
  game->Stop();

  // The hub on a new port: the address is read again, and the event that failed goes first.
  auto back = Hub();
  Props(back->Address());
  game->Heartbeat();  // not connected: nothing, and no look-up
  EXPECT_FALSE(game->Connected());
  game->SendEvent("BACK", 3);
  ASSERT_TRUE(back->WaitForRequests(2));
  EXPECT_EQ(Events(*back), (std::vector<std::string>{"LOST=1", "BACK=3"}));
  game->Stop();
  ASSERT_TRUE(back->WaitForRequests(3));
  EXPECT_EQ(back->Requests()[2].path, "/stop_game");
}

// What the user did while the hub could not take it: the last value of each event waits, in the
// order of those values, and goes once the hub takes events, without another event to carry it.
TEST_F(VyrelGame, EventsTheHubCannotTakeWaitAndGoInOrderOnceItDoes) {
  auto game = Make(std::chrono::milliseconds(20));
  game->SendEvent("USER_MUTED_SELF", 1);
  game->SendEvent("SELF_JOINED_VOICE", 1);
  game->SendEvent("USER_MUTED_SELF", 0);
  game->SendEvent("USER_MUTED_SELF", 1);
  EXPECT_EQ(game->Waiting(), (std::vector<std::string>{"SELF_JOINED_VOICE", "USER_MUTED_SELF"}));

  // The hub listens while its core starts: a server error takes nothing, and it is tried again.
  auto hub = Hub();
  hub->Enqueue("/game_event", {503, {}, R"({"error":"Drevon 3 error: the core is starting"})"});
  hub->Enqueue("/game_event", {429, {}, "{}"});
  Props(hub->Address());
  ASSERT_TRUE(hub->WaitForRequests(4));
  EXPECT_EQ(Events(*hub),
            (std::vector<std::string>{"SELF_JOINED_VOICE=1", "SELF_JOINED_VOICE=1", "SELF_JOINED_VOICE=1", "USER_MUTED_SELF=1"}));
  ASSERT_TRUE(Eventually([&] { return game->Waiting().empty(); }));

  // A request the hub refuses as wrong is not sent again.
  hub->Enqueue("/game_event", {400, {}, R"({"error":"bad event"})"});
  game->SendEvent("bad", 1);
  EXPECT_TRUE(game->Waiting().empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Events(*hub).size(), 5u);
}

}  // namespace vyrel_test
}  // namespace vyrel
