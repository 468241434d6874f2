// A test fixture for the clip service in the installed suite on a desktop: Xvfb as the display and
// a private sound server with a null sink playing a tone (unless a test clears steadyTone_ in its
// constructor), both handed to the hub in its environment, and a stand-in of the analytics
// service the hub's analytics go to. The helpers switch the clip service on in desktop mode and
// register a game whose handler asks for a clip.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "e2e/support/client_road.h"
#include "e2e/support/suite.h"
#include "lib/base/process.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/testing/testing.h"
#include "platform/audio/testing/pulse_server.h"
#include "platform/workspace/testing/x11_testing.h"

namespace e2e {

class ClipRoadTest : public ClientRoadTest {
 protected:
  explicit ClipRoadTest(std::string folder) : ClientRoadTest(std::move(folder)) {}

  void BeforeHubStarts() override {
    if (!base::LookPath("ffmpeg") || !base::LookPath("ffprobe")) GTEST_SKIP() << "no ffmpeg";
    if (!platform::audio::testing::PulseServer::Installed()) GTEST_SKIP() << "no pulseaudio";
    auto x = platform::x11_testing::Xvfb::Start("640x360x24");
    if (!x) GTEST_SKIP() << x.error().Text();
    xvfb_ = std::move(*x);
    auto pulse = platform::audio::testing::PulseServer::Start({{"game", "Game output"}});
    ASSERT_TRUE(pulse) << pulse.error().Text();
    pulse_ = std::move(*pulse);
    if (steadyTone_) ASSERT_TRUE(pulse_->Control({"load-module", "module-sine", "sink=game", "frequency=440"}));
    hubOptions_.extraEnv = {"DISPLAY=" + xvfb_->Display(), "PULSE_SERVER=" + pulse_->Address()};
    // The clip service's analytics go through the hub's, to a stand-in of the analytics service.
    auto analytics = web::testing::TestServer::Start();
    ASSERT_TRUE(analytics) << analytics.error().Text();
    analytics_ = std::move(*analytics);
    analytics_->SetHandler([](const web::testing::RecordedRequest&) -> web::testing::ScriptedResponse {
      return {.status = 200, .body = "{}"};
    });
    ASSERT_TRUE(suite_->UseAnalytics(analytics_->Url("/"), analytics_->CertificatePem()));
  }

  // Whether an analytics message of `event` reached the stand-in.
  bool Tracked(const std::string& event) const {
    for (const auto& r : analytics_->Requests()) {
      if (r.path != "/v1/batch") continue;
      auto body = nlohmann::json::parse(r.body, nullptr, false);
      if (!body.is_object() || !body["batch"].is_array()) continue;
      for (const auto& m : body["batch"])
        if (m.value("event", "") == event) return true;
    }
    return false;
  }

  void TearDown() override {
    ClientRoadTest::TearDown();  // the suite's processes end before the display and the server
    pulse_.reset();
    xvfb_.reset();
    if (analytics_) analytics_->Stop();
  }

  // The value under `key` of a core answer to GET `path`, once `ready` accepts it.
  nlohmann::json Keyed(const std::string& path, const std::string& key,
                       const std::function<bool(const nlohmann::json&)>& ready,
                       std::chrono::seconds limit = std::chrono::seconds(60)) {
    nlohmann::json value;
    WaitFor(
        [&] {
          auto answer = CoreCall("GET", path);
          if (!answer || answer->status != 200) return false;
          auto body = nlohmann::json::parse(answer->body, nullptr, false);
          if (!body.is_object() || !body.contains(key)) return false;
          value = body[key];
          return ready(value);
        },
        limit);
    return value;
  }

  // Switches the clip service on and starts desktop mode; the status the core then answers,
  // once "running".
  nlohmann::json StartDesktopRecording() {
    auto enabled = CoreCall("POST", "/reelmark/enable");
    EXPECT_TRUE(enabled) << enabled.error().Text();
    if (enabled) {
      EXPECT_EQ(enabled->status, 200) << enabled->body;
    }
    auto desktop = CoreCall("POST", "/reelmark/desktopMode/start");
    EXPECT_TRUE(desktop) << desktop.error().Text();
    if (desktop) {
      EXPECT_EQ(desktop->status, 200) << desktop->body;
    }
    return Keyed("/reelmark/status", "ReelmarkStatus",
                 [](const nlohmann::json& s) { return s.is_object() && s["status"] == "running"; });
  }

  // A POST of `body` to the public game-event API's `route`, expected to answer 200.
  void PostGameApi(const std::string& route, const nlohmann::json& body) {
    if (!gameApi_) {
      std::string address;
      ASSERT_TRUE(WaitFor([&] {
        address = suite_->PublicAddress();
        return !address.empty();
      }));
      auto http = web::HttpClient::New({.timeout = 20 * base::kSecond});
      ASSERT_TRUE(http) << http.error().Text();
      gameApi_ = *http;
      gameAddress_ = address;
    }
    auto r = gameApi_->Post("http://" + gameAddress_ + route, body.dump(), {{"Content-Type", "application/json"}});
    EXPECT_TRUE(r) << route << ": " << r.error().Text();
    if (r) {
      EXPECT_EQ(r->status, 200) << route << ": " << r->body;
    }
  }

  // A game registers its event "SCORE", the timeline entry for it, an enabled rule and a handler
  // that asks for a clip, through the public game-event API.
  void RegisterClippingGame() {
    PostGameApi("/game_metadata", {{"game", kClippingGame}, {"game_display_name", "Clip Road"}, {"developer", "e2e"}});
    PostGameApi("/register_game_event", {{"game", kClippingGame}, {"event", "SCORE"}, {"value_optional", true}});
    PostGameApi("/register_timeline_events",
                {{"game", kClippingGame},
                 {"events", {{{"event", "SCORE"}, {"icon_id", "KILL"}, {"localized_text_key", "e2e.scored"}}}}});
    PostGameApi("/register_autoclip_rules",
                {{"game", kClippingGame}, {"rules", {{{"rule_key", "score"}, {"label", "Scored"}, {"enabled", true}}}}});
    PostGameApi("/load_parenth_handlers", {{"game", kClippingGame}, {"parenth", kClippingHandlers}});
  }

  // Posts the game's event until `atLeast` clips are listed; the clip list then. The recording's
  // session opens just after the status says "running" (it asks the hub for the game's options):
  // the event is posted again while no clip has come of it.
  nlohmann::json PostUntilClipped(size_t atLeast = 1) {
    nlohmann::json clips;
    const auto enough = [atLeast](const nlohmann::json& c) { return c.is_array() && c.size() >= atLeast; };
    WaitFor(
        [&] {
          PostGameApi("/game_event", {{"game", kClippingGame}, {"event", "SCORE"}, {"data", {{"value", 1}}}});
          clips = Keyed("/reelmark/clips", "ReelmarkClips", enough, std::chrono::seconds(10));
          return enough(clips);
        },
        std::chrono::seconds(90));
    return clips;
  }

  static constexpr const char* kClippingGame = "CLIPROAD";
  static constexpr const char* kClippingHandlers = R"((handler "SCORE"
  (lambda (data)
    (handle-autoclip "CLIPROAD" "score"))))";

  // Whether the sound server plays a steady tone on its sink from the start.
  bool steadyTone_ = true;
  std::unique_ptr<platform::x11_testing::Xvfb> xvfb_;
  std::unique_ptr<platform::audio::testing::PulseServer> pulse_;
  std::unique_ptr<web::testing::TestServer> analytics_;
  std::shared_ptr<web::HttpClient> gameApi_;
  std::string gameAddress_;
};

}  // namespace e2e
