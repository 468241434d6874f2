#include "core/models/reelmark/reelmark_subapp_actions_ws/reelmark_subapp_actions_ws.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/models/reelmark/reelmark_desktop_mode/reelmark_desktop_mode.h"
#include "core/reelmark_domains/eventing/tests/fake_hub.h"
#include "lib/base/log.h"

namespace reelmark_subapp_actions_ws_test {

namespace clip = core::reelmark_domains::eventing;
namespace sa = core::models::reelmark::reelmark_subapp_actions_ws;
using clip_eventing_testing::Eventually;
using clip_eventing_testing::FakeHub;
using clip_eventing_testing::kTokenAnswer;
using namespace std::chrono_literals;

constexpr const char* kDesktopId = "4b57d1b9-867e-407a-a92e-2ec882f64493";
constexpr const char* kClipId = "c35b423e-f6aa-4cdd-9f84-2017cd72e294";

std::string Action(const std::string& id, const nlohmann::json& value) {
  return nlohmann::json{{"event", "EVENT_SUB_APP_ACTIONS_DATA_CHANGED"},
                        {"data", {{"subAppName", "someone"}, {"actionName", "any"}, {"id", id}, {"value", value}}}}
      .dump();
}

// The bridge on a real clip socket, connected to a loopback hub.
class SubAppActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<base::RecordingLogWriter>();
    base::DefaultLogger().AddFilter("subapp-actions-test", base::LogLevel::kFinest, log_);
    clip::ClipRegistry().SetManager(nullptr);
    ::eventing::ClientOptions quick;
    quick.maxReconnectAttempts = 5;
    quick.reconnectDelay = 20ms;
    auto m = clip::BuildEventManager(hub_.Url(), hub_.Cert(), "hub-token", true, nullptr, quick);
    ASSERT_TRUE(m);
    socket_ = *m;
    bridge_ = std::make_unique<sa::reelmarkSubAppActionsWs>(clip::AsClipEventSocket(socket_));
    bridge_->Register([this] { ++clips_; },
                      [this](bool on) {
                        std::lock_guard lock(mu_);
                        desktop_.push_back(on);
                      });
    ASSERT_TRUE(socket_->ConnectAndRun());
    // Called with the hub's lock held.
    ASSERT_TRUE(hub_.WaitFor([&] {
      return std::any_of(hub_.received.begin(), hub_.received.end(), [](const std::string& m) {
        return nlohmann::json::parse(m) == nlohmann::json::parse(kTokenAnswer);
      });
    }));
  }
  void TearDown() override {
    bridge_.reset();
    socket_->Shutdown();
    clip::ClipRegistry().SetManager(nullptr);
    base::DefaultLogger().RemoveFilter("subapp-actions-test");
  }
  std::vector<bool> Desktop() {
    std::lock_guard lock(mu_);
    return desktop_;
  }

  FakeHub hub_;
  std::shared_ptr<::eventing::eventManager> socket_;
  std::unique_ptr<sa::reelmarkSubAppActionsWs> bridge_;
  std::atomic<int> clips_{0};
  std::mutex mu_;
  std::vector<bool> desktop_;
  std::shared_ptr<base::RecordingLogWriter> log_;
};

TEST_F(SubAppActionsTest, ActionsFromTheHubRunTheirFunctionsAndAreNotEchoed) {
  hub_.Send(Action(kDesktopId, true));
  hub_.Send(Action(kClipId, nullptr));
  hub_.Send(Action(kDesktopId, false));
  ASSERT_TRUE(Eventually([&] { return Desktop().size() == 2 && clips_ == 1; }));
  auto seen = Desktop();
  std::sort(seen.begin(), seen.end());  // handlers run on tasks of their own
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));

  // A value that is not a boolean and an unknown id change nothing.
  hub_.Send(Action(kDesktopId, "yes"));
  hub_.Send(Action("another-id", true));
  hub_.Send(R"({"event":"EVENT_SUB_APP_ACTIONS_DATA_CHANGED","data":"not an action"})");
  ASSERT_TRUE(Eventually([&] {
    base::DefaultLogger().Flush();
    auto lines = log_->Messages();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
             return l == "Ignoring the desktop mode action: its value \"yes\" is not a boolean" ||
                    l.starts_with("Error decoding fetch sub app action payload: ");
           }) == 2;
  }));
  EXPECT_EQ(Desktop().size(), 2u);
  EXPECT_EQ(clips_, 1);
  // The hub heard nothing but the token answer.
  std::lock_guard lock(hub_.mu);
  EXPECT_EQ(hub_.received.size(), 1u);
}

TEST_F(SubAppActionsTest, TheDesktopModeToggleIsBroadcast) {
  bridge_->DesktopModeToggle(true);
  const std::string want =
      R"({"event":"EVENT_SUB_APP_ACTIONS_DATA_CHANGED","data":{"subAppName":"reelmark","actionName":"reelmarkDesktopToggle","id":"4b57d1b9-867e-407a-a92e-2ec882f64493","value":true}})";
  ASSERT_TRUE(hub_.WaitFor([&] { return hub_.received.size() >= 2; }));
  EXPECT_EQ(hub_.Count(want), 1u);
}

}  // namespace reelmark_subapp_actions_ws_test
