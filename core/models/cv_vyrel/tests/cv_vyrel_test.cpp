// The computer-vision game-event service on a fake detector and clip configuration, with a
// loopback hub that records every request it gets.
#include "core/models/cv_vyrel/cv_vyrel.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/web/testing/testing.h"

namespace cv_vyrel_test {

namespace cv = core::models::cv_vyrel;
using core::models::reelmark::reelmark_types::ReelmarkGameInstance;

class FakeDetector final : public cv::GameDetector {
 public:
  void RegisterForGameDetection(std::shared_ptr<cv::gd::GameDetectorObserver> o) override { observer = std::move(o); }
  std::shared_ptr<cv::gd::GameDetectorObserver> observer;
};

class FakeConfig final : public cv::ReelmarkConfig {
 public:
  bool Enabled() override { return enabled; }
  std::atomic<bool> enabled = true;
};

ReelmarkGameInstance Game(std::string name, bool capture) {
  ReelmarkGameInstance g;
  g.Game.CaptureEnabled = capture;
  g.VyrelGameName = std::move(name);
  g.Path = "/games/" + g.VyrelGameName;
  g.Pid = 100;
  return g;
}

// Each case runs against a hub of its own.
class CvVyrel : public ::testing::Test {
 protected:
  // "METHOD path body" of every request the hub got.
  std::vector<std::string> Seen() const {
    std::vector<std::string> out;
    for (const auto& r : hub_->Requests()) out.push_back(r.method + " " + r.path + " " + r.body);
    return out;
  }

  std::unique_ptr<web::testing::TestServer> hub_;
  std::shared_ptr<core::utils::core_module_ipc::tova_api::ApiInstance> api_;
};

TEST_F(CvVyrel, FollowsTheForegroundGameAndTheClipConfiguration) {
  const std::string startA = R"(POST /cvVyrel/start {"gameName":"VALORANT"})";
  const std::string startB = R"(POST /cvVyrel/start {"gameName":"APEX_LEGENDS"})";
  const std::string stop = "POST /cvVyrel/stop ";
  using Step = std::function<void(cv::cvvyrel&, FakeConfig&)>;
  auto front = [](ReelmarkGameInstance g) -> Step { return [g](cv::cvvyrel& s, FakeConfig&) { s.OnForegroundGameChanged(g); }; };
  auto close = [](ReelmarkGameInstance g) -> Step { return [g](cv::cvvyrel& s, FakeConfig&) { s.OnGameClosed(g); }; };
  const Step none = [](cv::cvvyrel& s, FakeConfig&) { s.OnForegroundGameChanged(std::nullopt); };
  const Step disable = [](cv::cvvyrel&, FakeConfig& c) { c.enabled = false; };
  const Step shutdown = [](cv::cvvyrel& s, FakeConfig&) { s.Shutdown(); };
  const auto a = Game("VALORANT", true), b = Game("APEX_LEGENDS", true), aOff = Game("VALORANT", false),
             other = Game("ROCKET_LEAGUE", false);
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> requests;
    bool hubFails = false;
  };
  const std::vector<Case> cases = {
      {"a second capture game starts without a stop", {front(a), front(b), front(b)}, {startA, startB}},
      {"a disabled configuration stops", {front(a), disable, front(b), front(a)}, {startA, stop}},
      {"a disabled configuration starts nothing", {disable, front(a), none}, {}},
      {"closing another game sends nothing", {front(a), close(b), close(other), close(a), close(a)}, {startA, stop}},
      {"the game losing capture stops, another without it does not", {front(a), front(other), front(aOff), front(aOff)},
       {startA, stop}},
      {"no game in front changes nothing", {front(a), none, front(a)}, {startA}},
      {"a new start after a stop", {front(a), close(a), front(a)}, {startA, stop, startA}},
      {"shutdown stops a running companion once", {front(a), shutdown, shutdown}, {startA, stop}},
      {"shutdown without a companion sends nothing", {front(other), shutdown}, {}},
      {"the hub's failures are ignored", {front(a), front(b), shutdown}, {startA, startB, stop}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = web::testing::TestServer::Start();
    ASSERT_TRUE(started);
    hub_ = std::move(*started);
    hub_->SetHandler([fails = c.hubFails](const web::testing::RecordedRequest&) {
      return web::testing::ScriptedResponse{.status = fails ? 500 : 200, .body = fails ? "no" : "{}"};
    });
    api_ = std::make_shared<core::utils::core_module_ipc::tova_api::ApiInstance>("https://" + hub_->Address(),
                                                                                 hub_->CertificatePem(), "core-token");
    auto detector = std::make_shared<FakeDetector>();
    auto config = std::make_shared<FakeConfig>();
    auto service = std::make_shared<cv::cvvyrel>(api_, detector, config);
    service->StartCVOnGameDetection();
    ASSERT_EQ(detector->observer, service);
    for (const Step& step : c.steps) step(*service, *config);
    EXPECT_EQ(Seen(), c.requests);
    detector->observer.reset();  // the service holds the detector
  }
}

}  // namespace cv_vyrel_test
