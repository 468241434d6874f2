// Game events as a stream, through the running suite: two games posting together a thousand
// events a second, each on its own kept-alive connection as a game posts, lose none and keep
// their order on the keyboard; and a client that joins the hub's event socket late hears the
// core's announcement of every event dispatched from then on, in order, although nobody took
// the announcements before it came (so the core was not making them).
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/client_road.h"
#include "e2e/support/hub_eventing.h"

namespace game_event_stream_test {

using namespace std::chrono_literals;

const std::vector<int> kWasd = {0x1a, 0x04, 0x16, 0x07};
const std::vector<int> kFunctionKeys = {0x3a, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45};

// A game whose event HIT lights its keys along a gradient from black to 200 of one colour: value
// v of 0-99 lights them at 2v, so every value has a report of its own.
struct Game {
  std::string name;
  std::string zone;
  const std::vector<int>* keys;
  int channel;  // 0 red, 1 green
  std::string Binding() const {
    nlohmann::json hundred = {{"red", channel == 0 ? 200 : 0}, {"green", channel == 1 ? 200 : 0}, {"blue", 0}};
    return nlohmann::json{{"game", name},
                          {"event", "HIT"},
                          {"min_value", 0},
                          {"max_value", 100},
                          {"handlers",
                           {{{"device-type", "keyboard"},
                             {"zone", zone},
                             {"mode", "color"},
                             {"color", {{"gradient", {{"zero", {{"red", 0}, {"green", 0}, {"blue", 0}}}, {"hundred", hundred}}}}}}}}}
        .dump();
  }
  std::string Event(int value) const {
    return R"({"game":")" + name + R"(","event":"HIT","data":{"value":)" + std::to_string(value) + "}}";
  }
  std::string Report(int value) const {
    return e2e::KeyColors(channel == 0 ? 2 * value : 0, channel == 1 ? 2 * value : 0, 0, *keys);
  }
};

const Game kFirst{"STREAMA", "wasd", &kWasd, 0};
const Game kSecond{"STREAMB", "function-keys", &kFunctionKeys, 1};

class GameEventStream : public e2e::ClientRoadTest {
 protected:
  GameEventStream() : ClientRoadTest("e2e_game_event_stream") {}

  std::shared_ptr<web::HttpClient> NewGameClient() {
    auto client = web::HttpClient::New({.timeout = 20 * base::kSecond});
    EXPECT_TRUE(client) << client.error().Text();
    return client ? *client : nullptr;
  }
  bool Post(web::HttpClient& client, const std::string& route, const std::string& body) {
    auto r = client.Post("http://" + suite_->PublicAddress() + route, body, {{"Content-Type", "application/json"}});
    return r && r->status == 200;
  }
  // The keyboard's key-colour reports so far.
  std::vector<std::string> KeyReports() const {
    std::vector<std::string> out;
    for (const auto& l : e2e::ReadTrace(suite_->trace())) {
      if (l.device == "keyboard" && l.hex.rfind("0021", 0) == 0) out.push_back(l.hex);
    }
    return out;
  }
  // Binds `game` and posts its value 1 until the keyboard shows it: the core is ready and bound.
  void BindUntilLit(web::HttpClient& client, const Game& game) {
    ASSERT_TRUE(e2e::WaitFor([&] {
      const size_t before = KeyReports().size();
      if (!Post(client, "/bind_game_event", game.Binding()) || !Post(client, "/game_event", game.Event(1))) return false;
      return e2e::WaitFor(
          [&] {
            const auto reports = KeyReports();
            for (size_t i = before; i < reports.size(); ++i) {
              if (reports[i] == game.Report(1)) return true;
            }
            return false;
          },
          2s);
    }, 90s)) << game.name << " never lit the keyboard";
  }
};

TEST_F(GameEventStream, TwoGamesAtAThousandEventsASecondLoseNothingAndKeepTheirOrder) {
  auto first = NewGameClient(), second = NewGameClient();
  ASSERT_TRUE(first && second);
  BindUntilLit(*first, kFirst);
  BindUntilLit(*second, kSecond);
  const size_t before = KeyReports().size();

  // Each game 500 a second for three seconds, the values 0, 1, ... 99, 0, ... in turn.
  constexpr int kPerGame = 1500;
  std::atomic<int> failed{0};
  const auto start = std::chrono::steady_clock::now();
  auto pace = [&](web::HttpClient& client, const Game& game) {
    for (int i = 0; i < kPerGame; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(2000) * i);
      if (!Post(client, "/game_event", game.Event(i % 100))) ++failed;
    }
  };
  std::thread a([&] { pace(*first, kFirst); });
  std::thread b([&] { pace(*second, kSecond); });
  a.join();
  b.join();
  EXPECT_EQ(failed.load(), 0);

  // Each game's reports, in the order the keyboard got them, are its posts in their order.
  std::vector<std::string> expectedFirst, expectedSecond;
  for (int i = 0; i < kPerGame; ++i) {
    expectedFirst.push_back(kFirst.Report(i % 100));
    expectedSecond.push_back(kSecond.Report(i % 100));
  }
  std::vector<std::string> gotFirst, gotSecond;
  ASSERT_TRUE(e2e::WaitFor(
      [&] {
        gotFirst.clear();
        gotSecond.clear();
        const auto reports = KeyReports();
        for (size_t i = before; i < reports.size(); ++i) {
          // Every report lights one game's keys: the keys tell whose it is.
          if (reports[i].substr(12, 8) == e2e::KeyColors(0, 0, 0, kWasd).substr(12, 8)) gotFirst.push_back(reports[i]);
          if (reports[i].substr(12, 8) == e2e::KeyColors(0, 0, 0, kFunctionKeys).substr(12, 8)) gotSecond.push_back(reports[i]);
        }
        return gotFirst.size() >= expectedFirst.size() && gotSecond.size() >= expectedSecond.size();
      },
      20s))
      << gotFirst.size() << " and " << gotSecond.size() << " reports";
  EXPECT_EQ(gotFirst, expectedFirst);
  EXPECT_EQ(gotSecond, expectedSecond);
}

TEST_F(GameEventStream, ALateSubscriberHearsEveryDispatchFromThenOnInOrder) {
  auto game = NewGameClient();
  ASSERT_TRUE(game);
  BindUntilLit(*game, kFirst);
  // Nobody took the announcements so far; a client that takes every event joins now.
  auto eventing = e2e::OpenHubEventing(*suite_, client_->Token(), client_->HubCertificate());
  ASSERT_TRUE(eventing) << eventing.error().Text();
  // Once the core has heard that someone listens, its next dispatch is announced. The events
  // posted meanwhile carry the value 99, which the events after them never do.
  ASSERT_TRUE(e2e::WaitFor([&] {
    if (!Post(*game, "/game_event", kFirst.Event(99))) return false;
    return (*eventing)->WaitForEvent("EVENT_GAME_EVENT_DISPATCHED", 500ms).has_value();
  }, 30s)) << "no dispatch was announced to the client that joined";
  // From then on every dispatch, in order.
  constexpr int kPosts = 200;
  for (int i = 0; i < kPosts; ++i) ASSERT_TRUE(Post(*game, "/game_event", kFirst.Event(i % 99))) << i;
  std::vector<int> values;
  std::int64_t lastId = -1;
  bool idsRise = true;
  while (values.size() < kPosts) {
    auto announced = (*eventing)->WaitForEvent(
        "EVENT_GAME_EVENT_DISPATCHED", [](const nlohmann::json& d) { return d.value("game", "") == kFirst.name; }, 10s);
    ASSERT_TRUE(announced) << "announcement " << values.size() << ": " << announced.error().Text();
    const int value = static_cast<int>((*announced)["data"].value("value", -1.0));
    // One of the waiting posts announced late comes before every later post.
    if (value == 99 && values.empty()) continue;
    EXPECT_EQ(announced->value("event", ""), "HIT");
    values.push_back(value);
    const auto id = static_cast<std::int64_t>(announced->value("dispatch_id", -1.0));
    idsRise = idsRise && id > lastId;
    lastId = id;
  }
  std::vector<int> expected;
  for (int i = 0; i < kPosts; ++i) expected.push_back(i % 99);
  EXPECT_EQ(values, expected);
  EXPECT_TRUE(idsRise);
}

}  // namespace game_event_stream_test
