#include "core/utils/league_of_legends/league_of_legends.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/reelmark_module_ipc/reelmark_module_ipc.h"
#include "lib/base/log.h"
#include "lib/web/testing/testing.h"
#include "parenth/json.h"
#include "parenth/parenth.h"

namespace league_of_legends_test {

namespace lol = core::utils::league_of_legends;
using web::testing::ScriptedResponse;
using web::testing::TestServer;
using namespace std::chrono_literals;

// Every dispatch as "EVENT json" and every de-initialisation as "deinit".
class RecordingEvents final : public lol::GameEventsI {
 public:
  void Dispatch(std::string_view event, parenth::Data* data) override {
    std::lock_guard g(mu_);
    seen_.push_back(std::string(event) + " " + parenth::LispWithFramesToJsonString(data));
  }
  void DeinitializeGame() override {
    std::lock_guard g(mu_);
    seen_.push_back("deinit");
  }
  std::vector<std::string> Seen() {
    std::lock_guard g(mu_);
    return seen_;
  }
  bool WaitFor(size_t n) {
    for (int i = 0; i < 1000; ++i) {
      if (Seen().size() >= n) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> seen_;
};

class LeaguePoller : public ::testing::Test {
 protected:
  void SetUp() override {
    parenth::InitLisp();
    dir_ = std::filesystem::temp_directory_path() / ("league-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    auto ca = web::testing::MakeSelfSignedCertificate("League Test Root", {}, {});
    ASSERT_TRUE(ca);
    ca_ = *ca;
    std::ofstream(dir_ / "root.pem") << ca_.certPem;
    // The client's own certificate names no host of ours: the poller does not check the name.
    auto leaf = web::testing::MakeCertificateSignedBy(ca_, "rclient", {"rclient"}, {});
    ASSERT_TRUE(leaf);
    auto server = TestServer::Start({.certificate = *leaf});
    ASSERT_TRUE(server);
    client_ = std::move(*server);
    base::DefaultLogger().AddFilter("league test", base::LogLevel::kDebug, log_);
  }
  void TearDown() override {
    base::DefaultLogger().RemoveFilter("league test");
    std::filesystem::remove_all(dir_);
  }

  std::unique_ptr<lol::LeagueClientPoller> Poller(const TestServer& server, std::string root = "") {
    lol::PollerOptions o;
    o.address = server.Address();
    o.rootCertificatePath = root.empty() ? (dir_ / "root.pem").string() : root;
    o.events = events_;
    o.clock = &clock_;
    return std::make_unique<lol::LeagueClientPoller>(std::move(o));
  }
  size_t Polls() const {
    size_t n = 0;
    for (const auto& r : client_->Requests()) n += r.path == lol::kPollPath;
    return n;
  }
  size_t Probes() const {
    size_t n = 0;
    for (const auto& r : client_->Requests()) n += r.path == lol::kProbePath;
    return n;
  }
  // One tick of the ticker, once it is waiting; then waits for its poll to be answered. A tick
  // can go to a ticker the loop is just replacing (a Start while polling): only then, when no
  // poll came for a long while, it ticks again.
  void Tick() {
    const size_t before = Polls();
    for (int attempt = 0; attempt < 2 && Polls() == before; ++attempt) {
      ASSERT_TRUE(clock_.WaitForWaiters(1));
      clock_.Advance(lol::kPollInterval);
      client_->WaitForRequests(client_->Requests().size() + 1, 5 * base::kSecond);
    }
    ASSERT_EQ(Polls(), before + 1);
  }
  // Waits until the loop was told to stop polling `stops` times in all and has no ticker left
  // (nothing waits on the clock, which stands still meanwhile).
  // A ticker between two waits has no waiter for a moment, so the quiet must last a while.
  bool TickerStopped(size_t stops) {
    int quiet = 0;
    for (int i = 0; i < 700; ++i) {
      if (Lines("LoL Poller stop polling").size() >= stops && clock_.Waiters() == 0) {
        if (++quiet == 20) return true;
      } else {
        quiet = 0;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::vector<std::string> Lines(std::string_view part) {
    base::DefaultLogger().Flush();
    std::vector<std::string> out;
    for (const auto& m : log_->Messages()) {
      if (m.find(part) != std::string::npos) out.push_back(m);
    }
    return out;
  }

  std::filesystem::path dir_;
  web::testing::TestCertificate ca_;
  std::unique_ptr<TestServer> client_;
  base::FakeClock clock_;
  std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
  std::shared_ptr<base::RecordingLogWriter> log_ = std::make_shared<base::RecordingLogWriter>();
};

// Before the match the API answers 404: the probe succeeds, each 404 de-initialises the game, the
// first state is a first update and the next ones state updates, and a 404 in between makes the
// next state a first update again.
TEST_F(LeaguePoller, NotFoundThenDataGivesFirstThenStateUpdates) {
  client_->SetHandler([](const auto&) { return ScriptedResponse{.status = 404}; });
  for (const char* body : {"", "", R"({"gameData":{"gameTime":1.5}})", R"({"gameData":{"gameTime":2}})", "",
                           R"({"gameData":{"gameTime":0}})"}) {
    client_->Enqueue(std::string(lol::kPollPath), *body ? ScriptedResponse{.body = body} : ScriptedResponse{.status = 404});
  }
  auto poller = Poller(*client_);
  poller->Start();
  EXPECT_EQ(Probes(), 1u);
  for (size_t i = 1; i <= 6; ++i) {
    Tick();
    ASSERT_TRUE(events_->WaitFor(i));
  }
  EXPECT_EQ(events_->Seen(), (std::vector<std::string>{"deinit", "deinit", R"(FIRST-UPDATE {"gameData":{"gameTime":1.5}})",
                                                       R"(STATE-UPDATE {"gameData":{"gameTime":2}})", "deinit",
                                                       R"(FIRST-UPDATE {"gameData":{"gameTime":0}})"}));
  poller->Stop();
}

// Five failed polls in a row (statuses other than 200 and 404, a body that is not JSON) stop
// polling: no request follows however long the clock runs. A state in between resets the count.
// Started again, one more failure stops it, since only a success resets it; so does a poll that
// finds no server.
TEST_F(LeaguePoller, FiveFailuresInARowStopPolling) {
  client_->SetHandler([](const auto&) { return ScriptedResponse{.status = 404}; });
  const std::vector<ScriptedResponse> answers = {
      {.status = 500}, {.status = 503}, {.body = R"({"ok":1})"},  // the count starts again
      {.status = 500}, {.body = "not json"}, {.status = 201, .body = "{}"}, {.status = 403}, {.status = 502}};
  for (const auto& a : answers) client_->Enqueue(std::string(lol::kPollPath), a);
  auto poller = Poller(*client_);
  poller->Start();
  for (size_t i = 0; i < answers.size(); ++i) Tick();
  ASSERT_TRUE(TickerStopped(1));
  clock_.Advance(10 * lol::kPollInterval);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Polls(), answers.size());
  EXPECT_EQ(events_->Seen(), (std::vector<std::string>{R"(FIRST-UPDATE {"ok":1})"}));
  EXPECT_EQ(Lines("League client API response code").size(), 6u);
  EXPECT_EQ(Lines("Error reading live client data response: League client API response code 503 instead of 200").size(), 1u);
  EXPECT_EQ(Lines("Error reading live client data response").size(), 7u);
  EXPECT_EQ(Lines("LoL Poller stop polling").size(), 1u);

  client_->Enqueue(std::string(lol::kPollPath), {.status = 500});
  poller->Start();
  EXPECT_EQ(Probes(), 2u);
  Tick();
  ASSERT_TRUE(TickerStopped(2)) << "one failure after a restart stops again";

  poller->Start();
  client_->Stop();
  ASSERT_TRUE(clock_.WaitForWaiters(1));
  clock_.Advance(lol::kPollInterval);
  ASSERT_TRUE(TickerStopped(3));
  EXPECT_EQ(Lines("Error fetching live client data URL").size(), 1u);
  EXPECT_EQ(events_->Seen().size(), 1u);
  poller->Stop();
}

// A Start while polling probes again and restarts the ticker; there is still one loop, so one
// poll a tick.
TEST_F(LeaguePoller, StartWhilePollingProbesAgainWithOneLoop) {
  client_->SetHandler([](const auto&) { return ScriptedResponse{.body = R"({"n":1})"}; });
  auto poller = Poller(*client_);
  poller->Start();
  Tick();
  poller->Start();
  EXPECT_EQ(Probes(), 2u);
  for (int i = 0; i < 3; ++i) Tick();
  ASSERT_TRUE(events_->WaitFor(4));
  EXPECT_EQ(Polls(), 4u);
  EXPECT_EQ(Lines("First time League of Legends polling instance creation").size(), 1u);
  EXPECT_EQ(events_->Seen().front(), R"(FIRST-UPDATE {"n":1})");
  EXPECT_EQ(events_->Seen().back(), R"(STATE-UPDATE {"n":1})");
  poller->Stop();
}

TEST_F(LeaguePoller, StopWithoutStartReturnsAtOnce) {
  auto poller = Poller(*client_);
  poller->Stop();
  poller->Stop();
  EXPECT_TRUE(Lines("First time League of Legends").empty());
  EXPECT_TRUE(client_->Requests().empty());
}

// A server under another authority, or no root file at all: all 11 probe attempts fail as
// transport errors, with the pauses doubling from 0.2 s up to 3.2 s; the server never reads a
// request and polling never starts.
TEST_F(LeaguePoller, ProbeFailsWithoutTrustAfterElevenAttempts) {
  auto otherCa = web::testing::MakeSelfSignedCertificate("Other Root", {}, {});
  ASSERT_TRUE(otherCa);
  auto otherLeaf = web::testing::MakeCertificateSignedBy(*otherCa);
  ASSERT_TRUE(otherLeaf);
  auto other = TestServer::Start({.certificate = *otherLeaf});
  ASSERT_TRUE(other);
  struct Case {
    const char* name;
    TestServer* server;
    std::string root;
  } cases[] = {{"another authority", other->get(), ""}, {"no root file", client_.get(), (dir_ / "missing.pem").string()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t linesBefore = Lines("Probing client failed").size();
    auto poller = Poller(*c.server, c.root);
    const auto start = clock_.Now();
    auto started = std::async(std::launch::async, [&] { poller->Start(); });
    // The attempts, by the fake time at which each was made (in tenths of a second).
    std::vector<long> at;
    while (started.wait_for(0s) != std::future_status::ready) {
      if (!clock_.WaitForWaiters(1, 200ms)) continue;
      const size_t made = Lines("Probing client failed").size() - linesBefore;
      while (at.size() < made) at.push_back((clock_.Now() - start) / 100ms);
      clock_.Advance(100ms);
    }
    started.get();
    const size_t made = Lines("Probing client failed").size() - linesBefore;
    while (at.size() < made) at.push_back((clock_.Now() - start) / 100ms);
    EXPECT_EQ(at, (std::vector<long>{0, 2, 6, 14, 30, 62, 94, 126, 158, 190, 222}));
    EXPECT_TRUE(c.server->Requests().empty());
    EXPECT_TRUE(events_->Seen().empty());
    EXPECT_TRUE(Lines("LoL Poller start polling").empty());
    poller->Stop();
  }
}

// The game registers with the hub first (the hub keeps lists only for a game it knows), then
// both lists reach the hub's store, the rules first; a failing store is logged and the other is
// still sent.
TEST(LeagueRules, RegisterAutoclipEventsRegistersTheGameAndSendsBothListsWhateverFails) {
  namespace ipc = core::reelmark_module_ipc;
  ipc::InitClientCache();
  auto hub = TestServer::Start();
  ASSERT_TRUE(hub);
  (*hub)->Enqueue("/reelmark/autoclipRules", {.status = 500, .body = "store failed"});
  (*hub)->Enqueue("/reelmark/timelineEvents", {.status = 200, .body = "{}"});
  (*hub)->SetHandler([](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{.status = 200, .body = "{}"}; });
  const std::string address = "https://" + (*hub)->Address();
  ipc::ReelmarkModuleIPC client((*hub)->CertificatePem(), "token", [address] { return address; });
  auto log = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("league rules", base::LogLevel::kError, log);
  lol::RegisterAutoclipEvents(&client);
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("league rules");

  auto all = (*hub)->Requests();
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all[0].path, "/game_metadata");
  auto metadata = nlohmann::json::parse(all[0].body);
  EXPECT_EQ(metadata["game"], "LEAGUE_OF_LEGENDS");
  EXPECT_EQ(metadata["game_display_name"], "League of Legends");
  std::vector<std::string> registered;
  for (size_t i = 1; i < 8; ++i) {
    EXPECT_EQ(all[i].path, "/register_game_event");
    auto event = nlohmann::json::parse(all[i].body);
    EXPECT_EQ(event["game"], "LEAGUE_OF_LEGENDS");
    registered.push_back(event["event"]);
  }
  std::sort(registered.begin(), registered.end());
  EXPECT_EQ(registered, (std::vector<std::string>{"BARON-KILL", "CHAMPION-ASSISTS", "CHAMPION-DEATHS", "CHAMPION-KILLS",
                                                  "DRAGON-KILL", "GAME-STARTED", "HERALD-KILL"}));
  const std::vector<web::testing::RecordedRequest> seen(all.begin() + 8, all.end());
  EXPECT_EQ(seen[0].path, "/reelmark/autoclipRules");
  EXPECT_EQ(seen[1].path, "/reelmark/timelineEvents");
  auto rules = nlohmann::json::parse(seen[0].body);
  EXPECT_EQ(rules["game"], "LEAGUE_OF_LEGENDS");
  ASSERT_EQ(rules["rules"].size(), 5u);
  EXPECT_EQ(rules["rules"][1], nlohmann::json::parse(
                                   R"({"rule_key":"baron_steal","label":"Baron Steal","localized_label_key":"lol_baron_steal","enabled":true})"));
  auto events = nlohmann::json::parse(seen[1].body);
  EXPECT_EQ(events["game"], "LEAGUE_OF_LEGENDS");
  ASSERT_EQ(events["events"].size(), 7u);
  EXPECT_EQ(events["events"][0], nlohmann::json::parse(
                                     R"({"event":"CHAMPION-KILLS","icon_id":"KILL","previewable":1,"localized_text_key":"reelmark.timelineEvents.killedEnemy"})"));
  EXPECT_EQ(events["events"][6]["event"], "HERALD-KILL");
  ASSERT_EQ(log->Messages().size(), 1u);
  EXPECT_TRUE(log->Messages()[0].starts_with("Error updating autoclip rulelist for league: HTTP Error - 500"))
      << log->Messages()[0];
}

}  // namespace league_of_legends_test
