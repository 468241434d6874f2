#include "core/cmd/orvane/clip_services.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/config/fake.h"
#include "core/models/reelmark/reelmark.h"
#include "core/models/reelmark/tova_api/tova_api.h"
#include "shared/eventing/fake_event_manager.h"

namespace orvane_clip_services_test {

// Every request the clip service sends to the hub.
class RecordingHub final : public core::utils::core_module_ipc::tova_api::ApiInstanceI {
 public:
  using Response = core::utils::core_module_ipc::tova_api::Response;
  Response Delete(std::string_view route) override { return note(route); }
  Response Get(std::string_view route) override { return note(route); }
  Response Post(std::string_view route, base::Result<std::string>) override { return note(route); }
  Response Put(std::string_view route, base::Result<std::string>) override { return note(route); }
  std::vector<std::string> Routes() {
    std::lock_guard lock(mu_);
    return routes_;
  }

 private:
  Response note(std::string_view route) {
    std::lock_guard lock(mu_);
    routes_.emplace_back(route);
    return {.Value = nlohmann::json::object(), .Status = 200, .Err = std::nullopt};
  }
  std::mutex mu_;
  std::vector<std::string> routes_;
};

TEST(OrvaneClipService, WithTheGateShutTheRecordIsBuiltAndNothingInitialisedOrPushed) {
  auto hub = std::make_shared<RecordingHub>();
  core::models::reelmark::tova_api::SetInstance(hub);
  ::eventing::DefaultRegistry().SetManager(nullptr);
  auto bus = std::make_shared<eventing::FakeEventManager>();
  ::eventing::DefaultRegistry().SetManager(bus);

  core::config::FakeConfig config;
  config.Reelmark = false;
  auto record = orvane::BuildClipService();
  ASSERT_NE(record, nullptr);
  orvane::RegisterClipScreenResHandler(record);
  std::vector<std::string> pushed;
  // Even with every part the start-up could hand it, a shut gate initialises nothing.
  EXPECT_FALSE(orvane::InitializeClipService(config, record, {},
                                             [&](std::string name, std::function<void()>) { pushed.push_back(name); }));
  orvane::InitializeClipVyrel(config, record);

  EXPECT_TRUE(pushed.empty());
  EXPECT_FALSE(record->Initialized());
  EXPECT_EQ(record->RunningTasks(), 0);
  EXPECT_TRUE(record->ClipKinds().empty());
  EXPECT_EQ(record->Status(), nullptr);
  EXPECT_EQ(record->RsdkVersion(), "");

  // The screen-resolution handler is registered in every configuration and sends nothing here.
  EXPECT_EQ(bus->Registered(), std::vector<std::string>{"EVENT_SCREEN_RES_CHANGED"});
  bus->Deliver("EVENT_SCREEN_RES_CHANGED", nlohmann::json::object());
  EXPECT_TRUE(hub->Routes().empty());
  record->Shutdown();
  ::eventing::DefaultRegistry().SetManager(nullptr);
  core::models::reelmark::tova_api::SetInstance(nullptr);
}

}  // namespace orvane_clip_services_test
