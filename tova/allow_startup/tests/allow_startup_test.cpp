#include "tova/allow_startup/allow_startup.h"

#include <map>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shared/event_distribution/fake_event_distributor.h"

namespace allow_startup_test {

using tova::allow_startup::NewService;

class Settings final : public tova::allow_startup::SettingsReader {
 public:
  base::Result<bool> Bool(std::string_view key) override {
    std::lock_guard lock(mu);
    if (failing) return base::Fail("no settings");
    auto it = values.find(std::string(key));
    return it != values.end() && it->second;
  }
  std::mutex mu;
  std::map<std::string, bool> values;
  bool failing = false;
};

class Events final : public eventing::IEventManager {
 public:
  std::string Register(std::string event, eventing::HandlerFunc handler) override {
    handlers[event] = std::move(handler);
    return event;
  }
  void Shutdown() override {}
  void Unregister(const std::string&, const std::string&) override {}
  void registerWithHandler(std::string event, eventing::eventHandler h) override { handlers[event] = h.Handler; }
  std::map<std::string, eventing::HandlerFunc> handlers;
};

// "<group>:<frame>" of every broadcast, in order ("all" for every group).
std::vector<std::string> Sent(const event_distribution::FakeEventDistributor& relay) {
  std::vector<std::string> out;
  for (const auto& b : relay.Sent()) out.push_back((b.group.empty() ? "all" : b.group) + ":" + b.frame);
  return out;
}

const std::string kAllowed = R"(FrontendGroup:{"event":"EVENT_TOVA_STARTUP_IS_ALLOWED","data":null})";

struct Gate : ::testing::Test {
  std::shared_ptr<Settings> settings = std::make_shared<Settings>();
  Events events;
  event_distribution::FakeEventDistributor relay;
  void Changed(const nlohmann::json& data) { events.handlers.at("EVENT_APP_SETTING_CHANGED")(data); }
  void Preconnected() { events.handlers.at("EVENT_DREVON_DEVICE_PRECONNECTION_COMPLETE")(nullptr); }
};

TEST_F(Gate, EligibleAtStartIsAllowedAndTellsOnlyOnTheNextChange) {
  settings->values["loadoutsEligible"] = true;
  auto gate = NewService(settings, events, relay);
  EXPECT_TRUE(gate->GetIsStartupAllowed());
  EXPECT_TRUE(Sent(relay).empty());
  Changed({{"key", "other"}, {"value", true}});
  EXPECT_TRUE(Sent(relay).empty());
  Changed({{"key", "loadoutsEligible"}, {"value", true}});
  EXPECT_EQ(Sent(relay), std::vector<std::string>{kAllowed});
}

TEST_F(Gate, PreconnectionOpensTheGateForGoodAndEveryLaterChangeTellsAgain) {
  auto gate = NewService(settings, events, relay);
  EXPECT_FALSE(gate->GetIsStartupAllowed());
  Changed({{"key", "loadoutsEligible"}, {"value", false}});
  EXPECT_TRUE(Sent(relay).empty());
  Preconnected();
  EXPECT_TRUE(gate->GetIsStartupAllowed());
  Changed({{"key", "loadoutsEligible"}, {"value", false}});
  Preconnected();
  EXPECT_EQ(Sent(relay), (std::vector<std::string>{kAllowed, kAllowed, kAllowed}));
}

TEST_F(Gate, UnreadableSettingsCountAsNotEligibleAndBadDataIsIgnored) {
  settings->values["loadoutsEligible"] = true;
  settings->failing = true;
  auto gate = NewService(settings, events, relay);
  EXPECT_FALSE(gate->GetIsStartupAllowed());
  settings->failing = false;
  Changed(nlohmann::json("loadoutsEligible"));
  Changed({{"key", 5}});
  EXPECT_TRUE(Sent(relay).empty());
}

}  // namespace allow_startup_test
