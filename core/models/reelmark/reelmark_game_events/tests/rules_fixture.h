// Test support for the game-event rules: the rules over a loopback hub. The hub's HTTPS store
// answers the timeline and rule lists of the games a test sets up and takes the built-in lists;
// its "/eventing" broadcasts reach a real clip event socket on which the rules registered. Both
// routines run, the timeline events they send are collected, and the clip callback records
// every clip made.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/models/reelmark/reelmark_game_events/reelmark_game_events.h"
#include "core/reelmark_domains/eventing/eventing.h"
#include "core/reelmark_domains/eventing/tests/fake_hub.h"
#include "core/reelmark_module_ipc/reelmark_module_ipc.h"
#include "lib/base/log.h"
#include "lib/base/task.h"
#include "lib/web/testing/testing.h"

namespace game_events_testing {

namespace ge = core::models::reelmark::reelmark_game_events;
namespace rd = core::reelmark_domains;
using namespace std::chrono_literals;

struct Clip {
  std::string game, key;
  bool operator==(const Clip&) const = default;
  bool operator<(const Clip& o) const { return std::tie(game, key) < std::tie(o.game, o.key); }
};

// What the hub's store answers for one game.
struct StoredGame {
  std::string answeredName;  // the game named in the timeline answer
  nlohmann::json events = nlohmann::json::array();
  nlohmann::json rules = nlohmann::json::array();
  int timelineStatus = 200;
  std::string timelineBody;  // replaces the built answer when not empty
};

inline nlohmann::json TimelineEntry(const std::string& event, const std::string& icon, int previewable,
                                    const std::string& key) {
  return {{"event", event}, {"icon_id", icon}, {"previewable", previewable}, {"localized_text_key", key}};
}
inline nlohmann::json Rule(const std::string& key, bool enabled) {
  return {{"rule_key", key}, {"label", key + " label"}, {"localized_label_key", key + "_event"}, {"enabled", enabled}};
}

class RulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<base::RecordingLogWriter>();
    base::DefaultLogger().AddFilter("game-events-test", base::LogLevel::kFinest, log_);
    core::reelmark_module_ipc::InitClientCache();
    auto s = web::testing::TestServer::Start();
    ASSERT_TRUE(s);
    store_ = std::move(*s);
    store_->SetHandler([this](const web::testing::RecordedRequest& r) { return Answer(r); });
    auto hub = std::make_shared<core::reelmark_module_ipc::ReelmarkModuleIPC>(
        store_->CertificatePem(), "core-token", [address = "https://" + store_->Address()] { return address; });
    rules_ = std::make_unique<ge::gameEvents>(ge::Services{
        .hub = hub,
        .localizedText = [this](const std::string& key) -> base::Result<std::string> {
          std::lock_guard lock(mu_);
          auto it = texts_.find(key);
          if (it == texts_.end()) return base::Fail("no text for " + key);
          return it->second;
        },
        .autoClipRulesChanged =
            [this] {
              std::lock_guard lock(mu_);
              ++rulesChanged_;
              cv_.notify_all();
              return base::Status{};
            },
        .updateBindings =
            [this] {
              std::lock_guard lock(mu_);
              ++bindings_;
              return base::Status{base::Fail("no screens")};
            },
    });

    ge::gameHandler barrier;
    barrier.ProcessAutoclip = [](const rd::AutoclipData&) { return true; };
    rules_->updateGameHandler(kBarrierGame, barrier);

    namespace clip = core::reelmark_domains::eventing;
    clip::ClipRegistry().SetManager(nullptr);
    ::eventing::ClientOptions quick;
    quick.maxReconnectAttempts = 5;
    quick.reconnectDelay = 20ms;
    auto m = clip::BuildEventManager(events_.Url(), events_.Cert(), "hub-token", true, nullptr, quick);
    ASSERT_TRUE(m);
    socket_ = *m;
    rules_->InitializeGameEvents(*socket_);
    ASSERT_TRUE(socket_->ConnectAndRun());
    ASSERT_TRUE(events_.WaitFor([&] { return !events_.received.empty(); }));

    output_ = std::make_shared<base::Channel<rd::ReelmarkVyrelEvent>>(0);
    eventRoutine_ = base::StartTask("test event routine", [this] { rules_->eventHandlerRoutine(output_); });
    clipRoutine_ = base::StartTask("test clip routine", [this] {
      rules_->clipHandlerRoutine([this](const std::string& game, const std::string& key) {
        std::lock_guard lock(mu_);
        if (key == kBarrier) {
          ++barriers_;
        } else {
          clips_.push_back({game, key});
        }
        cv_.notify_all();
      });
    });
    reader_ = base::StartTask("test timeline reader", [this] {
      while (auto e = output_->Receive()) {
        std::lock_guard lock(mu_);
        timeline_.push_back(std::move(*e));
        cv_.notify_all();
      }
    });
  }

  void TearDown() override {
    socket_->Shutdown();
    // The socket does not wait for handler calls still running on their tasks; each test has seen
    // the effect of every message it sent, so what is left of them is a few steps long.
    std::this_thread::sleep_for(100ms);
    rules_->Close();
    eventRoutine_.Join();
    clipRoutine_.Join();
    (void)output_->Close();
    reader_.Join();
    rules_.reset();
    core::reelmark_domains::eventing::ClipRegistry().SetManager(nullptr);
    base::DefaultLogger().RemoveFilter("game-events-test");
  }

  // Broadcasts one event from the hub to the clip socket.
  void Broadcast(const std::string& event, const nlohmann::json& data) {
    events_.Send(nlohmann::json{{"event", event}, {"data", data}}.dump());
  }
  // A game event as the core's dispatcher broadcasts it.
  void Dispatch(const std::string& game, const std::string& event, const nlohmann::json& data,
                const nlohmann::json& dispatchId = nullptr,
                const std::string& timestamp = "2026-03-04T05:06:07+01:00") {
    Broadcast("EVENT_GAME_EVENT_DISPATCHED", {{"game", game},
                                              {"event", event},
                                              {"data", data},
                                              {"dispatch_id", dispatchId},
                                              {"system_timestamp", timestamp}});
  }

  void Store(const std::string& game, StoredGame stored) {
    std::lock_guard lock(mu_);
    if (stored.answeredName.empty()) stored.answeredName = game;
    stored_[game] = std::move(stored);
  }
  void Text(const std::string& key, const std::string& text) {
    std::lock_guard lock(mu_);
    texts_[key] = text;
  }

  // Waits until `n` timeline events were sent; returns them all.
  std::vector<rd::ReelmarkVyrelEvent> WaitTimeline(size_t n) {
    std::unique_lock lock(mu_);
    EXPECT_TRUE(cv_.wait_for(lock, 10s, [&] { return timeline_.size() >= n; }))
        << "timeline events: " << timeline_.size();
    return timeline_;
  }
  // Waits until every request handed over so far has been decided, and returns the clips made.
  // The barrier request goes, behind all others, to a game of the test's that answers yes.
  std::vector<Clip> SettleClips() {
    EXPECT_TRUE(Eventually([&] { return rules_->PendingFeeds() == 0; }));
    int want = 0;
    {
      std::lock_guard lock(mu_);
      want = barriers_ + 1;
    }
    rules_->triggerAutoclip(rd::AutoclipData{kBarrierGame, kBarrier});
    std::unique_lock lock(mu_);
    EXPECT_TRUE(cv_.wait_for(lock, 10s, [&] { return barriers_ >= want; }));
    return clips_;
  }
  bool WaitRulesChanged(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return rulesChanged_ >= n; });
  }
  bool WaitLog(const std::string& line) {
    return Eventually([&] {
      base::DefaultLogger().Flush();
      auto lines = log_->Messages();
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
  }
  bool Logged(const std::string& prefix) {
    base::DefaultLogger().Flush();
    auto lines = log_->Messages();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  }
  // Store requests for one path.
  size_t Asked(const std::string& path) {
    auto seen = store_->Requests();
    return std::count_if(seen.begin(), seen.end(), [&](const auto& r) { return r.path == path; });
  }
  template <class P>
  static bool Eventually(P pred) {
    return clip_eventing_testing::Eventually(pred);
  }

  static constexpr const char* kBarrierGame = "TEST_BARRIER";
  static constexpr const char* kBarrier = "test barrier";

  std::unique_ptr<web::testing::TestServer> store_;
  clip_eventing_testing::FakeHub events_;
  std::shared_ptr<::eventing::eventManager> socket_;
  std::unique_ptr<ge::gameEvents> rules_;
  std::shared_ptr<base::Channel<rd::ReelmarkVyrelEvent>> output_;
  std::shared_ptr<base::RecordingLogWriter> log_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, StoredGame> stored_;      // guarded by mu_
  std::map<std::string, std::string> texts_;      // guarded by mu_
  std::vector<rd::ReelmarkVyrelEvent> timeline_;  // guarded by mu_
  std::vector<Clip> clips_;                       // guarded by mu_
  int barriers_ = 0;                              // guarded by mu_
  int rulesChanged_ = 0;                          // guarded by mu_
  int bindings_ = 0;                              // guarded by mu_

 private:
  web::testing::ScriptedResponse Answer(const web::testing::RecordedRequest& r) {
    if (r.method == "POST") return {.status = 200, .body = "{}"};
    std::lock_guard lock(mu_);
    for (const char* prefix : {"/reelmark/timelineEvents/", "/reelmark/autoclipRules/"}) {
      if (!r.path.starts_with(prefix)) continue;
      auto it = stored_.find(r.path.substr(std::string(prefix).size()));
      if (it == stored_.end()) return {.status = 500, .body = "store failed"};
      const StoredGame& g = it->second;
      if (std::string_view(prefix) == "/reelmark/timelineEvents/") {
        if (!g.timelineBody.empty()) return {.status = g.timelineStatus, .body = g.timelineBody};
        nlohmann::json body = {{"timeline_events", {{"game", g.answeredName}, {"events", g.events}}}};
        return {.status = g.timelineStatus, .body = body.dump()};
      }
      nlohmann::json body = {{"autoclip_rules", {{"game", g.answeredName}, {"rules", g.rules}}}};
      return {.status = 200, .body = body.dump()};
    }
    return {.status = 404, .body = "no route"};
  }

  base::Task eventRoutine_, clipRoutine_, reader_;
};

}  // namespace game_events_testing
