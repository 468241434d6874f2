// Hostile game code through the real public API into the real core: a handler that never ends,
// a handler that starts tasks without end, handlers that allocate without end and a handler
// that writes forged log lines. Each time
// another game's events still light the keyboard within their usual time.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/suite.h"
#include "lib/base/json.h"
#include "lib/web/http_client/http_client.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace game_bounds_test {

using Clock = std::chrono::steady_clock;
using e2e::Read;
using e2e::WaitFor;

const std::vector<int> kFunctionKeys = {0x3a, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45};

// What another game's event may take, post to keyboard report, while a hostile game runs: far
// above its usual time on a loaded machine, far below a stall.
constexpr auto kUsualTime = 2s;

class GameBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    auto suite = e2e::Suite::Install(fs::temp_directory_path() /
                                     ("e2e_" + std::to_string(::getpid()) + "_" +
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    ASSERT_TRUE(suite) << suite.error().Text();
    suite_ = std::move(*suite);
    auto started = suite_->StartHub();
    ASSERT_TRUE(started) << started.error().Text();
    ASSERT_TRUE(WaitFor([&] {
      std::map<std::string, std::string> props;
      if (!base::JsonUnmarshal(Read(suite_->home() / "coreProps.json"), props)) return false;
      address_ = props["address"];
      return !address_.empty();
    }));
    auto client = web::HttpClient::New({.timeout = 20 * base::kSecond});
    ASSERT_TRUE(client) << client.error().Text();
    game_ = *client;
    auto other = web::HttpClient::New({.timeout = 20 * base::kSecond});
    ASSERT_TRUE(other) << other.error().Text();
    hostile_ = *other;

    // The well-behaved game: two events, each lighting the function keys in its own colour.
    for (const auto& [event, colour] : {std::pair{"RED", red_}, std::pair{"BLUE", blue_}}) {
      (void)colour;
      const nlohmann::json handler = {{"device-type", "keyboard"},
                                      {"zone", "function-keys"},
                                      {"mode", "color"},
                                      {"color", {{"red", event == std::string("RED") ? 255 : 0}, {"green", 0},
                                                 {"blue", event == std::string("RED") ? 0 : 255}}}};
      bindings_.push_back(nlohmann::json{{"game", "GOOD"}, {"event", event}, {"handlers", {handler}}}.dump());
    }
    // Until the core reports ready the hub forwards nothing: bind again until the keyboard lights.
    ASSERT_TRUE(WaitFor([&] {
      for (const auto& b : bindings_) {
        auto bound = Post(game_, "/bind_game_event", b);
        if (!bound || bound->status != 200) return false;
      }
      return LightsWithin("RED", 1s) && LightsWithin("BLUE", 1s);
    }, 60s)) << Read(suite_->home() / "sim" / "trace.log");
    // Its usual time, measured now.
    for (int i = 0; i < 10; ++i) usual_ = std::max(usual_, Light(i % 2 == 0 ? "RED" : "BLUE"));
  }

  void TearDown() override {
    if (!suite_) return;
    suite_->KillAll();
    if (HasFailure()) std::cerr << "hub log:\n" << Read(suite_->home() / "Logs" / "tova-errorlog.txt");
    suite_.reset();
  }

  base::Result<web::HttpResponse> Post(const std::shared_ptr<web::HttpClient>& client, const std::string& route,
                                       const std::string& body) {
    return client->Post("http://" + address_ + route, body, {{"Content-Type", "application/json"}});
  }
  // Loads handler text for a game, as a game does.
  void LoadHandlers(const std::string& game, const std::string& text) {
    auto loaded = Post(hostile_, "/load_parenth_handlers", nlohmann::json{{"game", game}, {"parenth", text}}.dump());
    ASSERT_TRUE(loaded) << loaded.error().Text();
    ASSERT_EQ(loaded->status, 200) << loaded->body;
  }

  int Reports(const std::string& hex) const {
    int n = 0;
    for (const auto& l : e2e::ReadTrace(suite_->trace())) n += l.device == "keyboard" && l.kind == "output" && l.hex == hex;
    return n;
  }
  const std::string& HexOf(const std::string& event) const { return event == "RED" ? red_ : blue_; }
  bool LightsWithin(const std::string& event, std::chrono::milliseconds wait) {
    const int before = Reports(HexOf(event));
    auto posted = Post(game_, "/game_event", R"({"game":"GOOD","event":")" + event + R"(","data":{"value":1}})");
    if (!posted || posted->status != 200) return false;
    return WaitFor([&] { return Reports(HexOf(event)) > before; }, wait);
  }
  // Posts one of GOOD's events; the time until the keyboard shows it (kUsualTime * 5 when it
  // never does).
  Clock::duration Light(const std::string& event) {
    const auto start = Clock::now();
    if (!LightsWithin(event, kUsualTime * 5)) return kUsualTime * 5;
    return Clock::now() - start;
  }
  // GOOD's events while `attack` runs on its own task, alternating colours; each must show
  // within the usual time.
  void ExpectGoodAnsweredWhile(const std::function<void()>& attack) {
    std::atomic<bool> stop{false};
    std::thread hostile([&] {
      while (!stop) attack();
    });
    std::vector<Clock::duration> times;
    const auto until = Clock::now() + 4s;
    for (int i = 0; Clock::now() < until; ++i) times.push_back(Light(i % 2 == 0 ? "RED" : "BLUE"));
    stop = true;
    hostile.join();
    ASSERT_FALSE(times.empty());
    const auto worst = *std::max_element(times.begin(), times.end());
    EXPECT_LT(worst, kUsualTime) << "worst " << std::chrono::duration_cast<std::chrono::milliseconds>(worst).count()
                                 << " ms, usual at most "
                                 << std::chrono::duration_cast<std::chrono::milliseconds>(usual_).count() << " ms";
  }
  // A number field of the core's /proc status ("Threads:", "VmRSS:" in kilobytes), or -1.
  long CoreStatus(const std::string& field) const {
    auto cores = e2e::Children(suite_->hub().Pid(), suite_->coreProgram());
    if (cores.size() != 1) return -1;
    std::ifstream status("/proc/" + std::to_string(cores[0]) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    }
    return -1;
  }
  int CoreThreads() const { return static_cast<int>(CoreStatus("Threads:")); }

  std::unique_ptr<e2e::Suite> suite_;
  std::shared_ptr<web::HttpClient> game_, hostile_;
  std::string address_;
  std::vector<std::string> bindings_;
  const std::string red_ = e2e::KeyColors(255, 0, 0, kFunctionKeys);
  const std::string blue_ = e2e::KeyColors(0, 0, 255, kFunctionKeys);
  Clock::duration usual_{0};
};

TEST_F(GameBounds, ALoopingHandlerDoesNotStallAnotherGame) {
  LoadHandlers("SPIN", R"((handler "SPIN" (lambda (data) (do ((i 0 i)) (#f) 1))))");
  std::vector<int> statuses;
  ExpectGoodAnsweredWhile([&] {
    auto r = Post(hostile_, "/game_event", R"({"game":"SPIN","event":"SPIN","data":{"value":1}})");
    statuses.push_back(r ? static_cast<int>(r->status) : -1);
  });
  EXPECT_FALSE(statuses.empty());
  // The core cut the handler at its bound and said which game and event.
  const fs::path log = suite_->home() / "Logs" / "tova-errorlog.txt";
  EXPECT_TRUE(WaitFor([&] {
    const std::string text = Read(log);
    return text.find("Dispatch error - Game: SPIN, Event: SPIN, Error: ") != std::string::npos &&
           text.find("Evaluation time limit of 250ms exceeded") != std::string::npos;
  }, 10s));
}

TEST_F(GameBounds, AForkBombStartsAtMostEightTasksAndDoesNotStallAnotherGame) {
  const int before = CoreThreads();
  ASSERT_GT(before, 0);
  LoadHandlers("BOMB", R"((handler "BOMB" (lambda (data)
      (define (sleeper p) (sleep 600000))
      (do ((i 0 (+ i 1))) ((== i 300) i) (fork sleeper)))))");
  ExpectGoodAnsweredWhile([&] {
    (void)Post(hostile_, "/game_event", R"({"game":"BOMB","event":"BOMB","data":{"value":1}})");
  });
  // Eight tasks of the game's own, and a few of the core's besides (connections of the requests).
  const int during = CoreThreads();
  EXPECT_GE(during, before + 8);
  EXPECT_LE(during, before + 8 + 16) << "before " << before;
  // Stopping the game ends them.
  auto stopped = Post(hostile_, "/stop_game", R"({"game":"BOMB"})");
  ASSERT_TRUE(stopped) << stopped.error().Text();
  EXPECT_TRUE(WaitFor([&] { return CoreThreads() <= during - 8; }, 10s))
      << CoreThreads() << " threads, " << during << " while the game ran";
}

// Text whose functions name their parameters with numbers, strings or lists is refused: 400,
// nothing saved, the same core running, and another game's event lights the keyboard.
TEST_F(GameBounds, HandlerTextWithMalformedParametersIsRefusedAndTheCoreLivesOn) {
  const std::vector<int> cores = e2e::Children(suite_->hub().Pid(), suite_->coreProgram());
  ASSERT_EQ(cores.size(), 1u);
  const fs::path games = suite_->home() / "apps" / "drevon" / "data" / "games";
  for (const char* text : {"((lambda (1) 1) 2)", R"((handler "BADPARAMS" (lambda ("data") 1)))",
                           "(define (f (a) . 5) a) (f 1 2)", "(let loop ((1 2)) 1)"}) {
    SCOPED_TRACE(text);
    auto loaded = Post(hostile_, "/load_parenth_handlers", nlohmann::json{{"game", "BADPARAMS"}, {"parenth", text}}.dump());
    ASSERT_TRUE(loaded) << loaded.error().Text();
    EXPECT_EQ(loaded->status, 400) << loaded->body;
    EXPECT_FALSE(fs::exists(games / "badparams.lsp"));
    EXPECT_LT(Light("RED"), kUsualTime * 5);
    EXPECT_LT(Light("BLUE"), kUsualTime * 5);
  }
  EXPECT_EQ(e2e::Children(suite_->hub().Pid(), suite_->coreProgram()), cores);
}

// Handler code that allocates without end (a list of a thousand million, a string that
// doubles, a list kept growing, the same in a task of its own) ends with the memory budget's
// error while another game's events light the keyboard; the same core goes on, far below the
// memory the code asked for.
TEST_F(GameBounds, AllocatingHandlersEndAtTheMemoryBudgetAndTheCoreGoesOn) {
  const std::vector<int> cores = e2e::Children(suite_->hub().Pid(), suite_->coreProgram());
  ASSERT_EQ(cores.size(), 1u);
  const char* handlers[] = {
      "(lambda (data) (interval 1000000000))",
      "(lambda (data) (define (dbl s n) (if (== n 0) s (dbl (str s s) (- n 1)))) (dbl \"abcdefgh\" 40))",
      "(lambda (data) (do ((l '() (cons (list 1 2 3) l))) (#f) 1))",
      "(lambda (data) (join (fork (lambda (p) (interval 1000000000)))))",
  };
  const fs::path log = suite_->home() / "Logs" / "tova-errorlog.txt";
  int n = 0;
  for (const char* handler : handlers) {
    SCOPED_TRACE(handler);
    const std::string game = "HOG" + std::to_string(n++);
    LoadHandlers(game, "(handler \"" + game + "\" " + handler + ")");
    auto posted = Post(hostile_, "/game_event", R"({"game":")" + game + R"(","event":")" + game + R"(","data":{"value":1}})");
    ASSERT_TRUE(posted) << posted.error().Text();
    EXPECT_LT(Light("RED"), kUsualTime);
    EXPECT_LT(Light("BLUE"), kUsualTime);
    EXPECT_LT(CoreStatus("VmRSS:"), 1024 * 1024) << "kB";
  }
  // Each handler's dispatch ended with an error: the interpreter's where the budget cut a
  // built-in, else the bound that came first.
  EXPECT_TRUE(WaitFor([&] {
    const std::string text = Read(log);
    for (int i = 0; i < n; ++i) {
      const std::string game = "HOG" + std::to_string(i);
      if (text.find("Dispatch error - Game: " + game + ", Event: " + game + ", Error: ") == std::string::npos) return false;
    }
    return text.find("Evaling (interval 1000000000). interval: out of memory.") != std::string::npos &&
           text.find("Evaling (str s s). str: out of memory.") != std::string::npos;
  }, 10s)) << Read(log);
  EXPECT_EQ(e2e::Children(suite_->hub().Pid(), suite_->coreProgram()), cores);
}

TEST_F(GameBounds, AForgedLogLineStaysOnItsLine) {
  // A Lisp text holds a line feed as \n; a JSON text carries the raw carriage return.
  LoadHandlers("FORGE", "(handler \"FORGE\" (lambda (data) (write-log \"fine\r\\n[12/17/26 00:00:00] [CRIT] forged\")))");
  ExpectGoodAnsweredWhile([&] {
    (void)Post(hostile_, "/game_event", R"({"game":"FORGE","event":"FORGE","data":{"value":1}})");
  });
  const fs::path log = suite_->home() / "Logs" / "parenth-log.txt";
  EXPECT_TRUE(WaitFor([&] { return Read(log).find("fine\\r\\n[12/17/26 00:00:00] [CRIT] forged") != std::string::npos; }, 10s))
      << Read(log);
  for (const fs::path& file : {log, suite_->home() / "Logs" / "tova-errorlog.txt"}) {
    const std::string text = Read(file);
    EXPECT_EQ(text.find("\n[12/17/26 00:00:00] [CRIT] forged"), std::string::npos) << file;
    EXPECT_EQ(text.find("\r[12/17/26 00:00:00] [CRIT] forged"), std::string::npos) << file;
  }
}

// A game that writes log lines as fast as it can (5,000 lines of 1,100 bytes an event): the Lisp log keeps within its bound, a line of
// another game written meanwhile is in it, and what the flooding game wrote beyond its budget
// is counted in lines of their own.
TEST_F(GameBounds, AWriteLogFloodKeepsTheLispLogWithinItsBoundAndOtherGamesLines) {
  LoadHandlers("FLOOD", R"((define flood-line (do ((i 0 (+ i 1)) (s "" (str s "flood-flood"))) ((== i 100) s)))
(handler "FLOOD" (lambda (data) (do ((i 0 (+ i 1))) ((== i 5000)) (write-log flood-line)))))");
  LoadHandlers("QUIET", R"((handler "QUIET" (lambda (data) (write-log "quiet was here"))))");
  const fs::path log = suite_->home() / "Logs" / "parenth-log.txt";
  std::uintmax_t largest = 0;
  ExpectGoodAnsweredWhile([&] {
    (void)Post(hostile_, "/game_event", R"({"game":"FLOOD","event":"FLOOD","data":{"value":1}})");
    std::error_code ec;
    largest = std::max(largest, fs::file_size(log, ec));
  });
  auto quiet = Post(game_, "/game_event", R"({"game":"QUIET","event":"QUIET","data":{"value":1}})");
  ASSERT_TRUE(quiet) << quiet.error().Text();
  EXPECT_TRUE(WaitFor([&] { return Read(log).find("quiet was here") != std::string::npos; }, 10s));
  // Within the core's rule for the file: cut to 15 MiB past 20 MiB, looked at every 2.5 MiB.
  EXPECT_LE(largest, 20'971'520u + 2'621'440u + 4'096u);
  const std::string text = Read(log);
  EXPECT_NE(text.find("write-log: game FLOOD wrote "), std::string::npos);
  EXPECT_NE(text.find("flood-flood"), std::string::npos);
}

// Game code asks a device what it is, and nothing else: a device function outside the game
// library's descriptions (the demo mouse's post-init, which sends a device event) is refused.
TEST_F(GameBounds, GameCodeCallsOnlyTheDescriptionsOfADevice) {
  LoadHandlers("PROBE", R"((handler "PROBE" (lambda (data)
  (write-log "types: " (call-device-function-call-error-is-nil 1263972354 'device-type))
  (on-error (call-device-function 1263972354 'post-init) (lambda (m) (write-log "refused: " m)))
  (on-error (call-device-function 1263972354 "get-main-product-id") (lambda (m) (write-log "refused: " m))))))");
  auto probed = Post(hostile_, "/game_event", R"({"game":"PROBE","event":"PROBE","data":{"value":1}})");
  ASSERT_TRUE(probed) << probed.error().Text();
  const fs::path log = suite_->home() / "Logs" / "parenth-log.txt";
  EXPECT_TRUE(WaitFor([&] {
    const std::string text = Read(log);
    return text.find("call-device-function: post-init is not a device function game code may call") != std::string::npos &&
           text.find("call-device-function: get-main-product-id is not a device function game code may call") !=
               std::string::npos;
  }, 10s)) << Read(log);
  const std::string text = Read(log);
  const auto types = text.find("types: (");
  ASSERT_NE(types, std::string::npos) << text;
  EXPECT_NE(text.substr(types, text.find('\n', types) - types).find("rgb-1-zone"), std::string::npos) << text;
}

}  // namespace game_bounds_test
