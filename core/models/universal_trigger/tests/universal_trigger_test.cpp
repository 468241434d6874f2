#include "core/models/universal_trigger/universal_trigger.h"

#include <gmock/gmock.h>

#include "core/db/kve_commands.h"
#include "core/db/tests/store_fixture.h"
#include "core/utils/core_module_ipc/input_listener/input_listener.h"
#include "lib/base/json.h"

namespace core::models::universal_trigger {
namespace core_models_universal_trigger_universal_trigger_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The hub's trigger routes as calls with their JSON bodies; removals can be refused.
class RecordingHub : public core::utils::core_module_ipc::ICoreModuleIPC {
 public:
  std::vector<std::string> calls;
  bool refuseRemove = false;
  base::Status StartMacroRecording(std::int64_t) override { return {}; }
  base::Status StopMacroRecording() override { return {}; }
  base::Status TovaInputListenerAddUniversalTriggers(const TriggerList& list) override {
    calls.push_back("add " + Text(list));
    return {};
  }
  base::Status TovaInputListenerRemoveUniversalTriggers(const TriggerList& list) override {
    calls.push_back("remove " + Text(list));
    if (refuseRemove) return base::Fail("500: Internal server error at URL x");
    return {};
  }
  // Only the fields this exchange decides: target and resolved id.
  static std::string Text(const TriggerList& list) {
    if (!list) return "null";
    std::string s = "[";
    for (const auto& t : *list) s += (s.size() > 1 ? "," : "") + t.TargetRef + ":" + std::to_string(t.ResolvedTargetRef);
    return s + "]";
  }
  base::Status SetGlimSyncEventState(const std::string&, bool) override { return {}; }
  base::Status ToggleGameIntegrationGameEnabledInTova(const std::string&, bool) override { return {}; }
};

class UniversalTriggers : public core::db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    hub_ = std::make_shared<RecordingHub>();
    proxy_ = std::make_unique<universalTriggerProxy>(hub_);
    auto id = core::db::CreateKveCommand(1, "launch_app", "Launch", "/bin/x", "", 0);
    ASSERT_TRUE(id) << id.error().Text();
    command_ = *id;
    local_ = core::db::FindKveCommandById(command_)->LocalId;
  }
  domains::Configuration Config(int64_t device, std::vector<uint32_t> kinds) {
    domains::Configuration c;
    c.DeviceId = device;
    for (uint32_t k : kinds) {
      keyloom::UniversalTrigger t;
      t.Kind = k;
      t.TargetRef = command_;
      c.UniversalTriggers.push_back(t);
    }
    return c;
  }
  std::string Resolved() { return command_ + ":" + std::to_string(local_); }

  std::shared_ptr<RecordingHub> hub_;
  std::unique_ptr<universalTriggerProxy> proxy_;
  std::string command_;
  int64_t local_ = 0;
};

TEST_F(UniversalTriggers, FirstDeploymentOnlyAddsAndLeavesTheConfigurationUnchanged) {
  domains::Configuration c = Config(7, {0});
  ASSERT_TRUE(proxy_->LoadUniversalTriggersForConfig(c));
  EXPECT_THAT(hub_->calls, ElementsAre("add [" + Resolved() + "]"));
  EXPECT_EQ(c.UniversalTriggers[0].ResolvedTargetRef, -1);
  auto [cached, has] = proxy_->Bound().Get(7);
  ASSERT_TRUE(has && cached);
  EXPECT_EQ(cached->at(0).ResolvedTargetRef, local_);
}

TEST_F(UniversalTriggers, NoTriggersRemoveThePreviousAndAddAnEmptyList) {
  ASSERT_TRUE(proxy_->LoadUniversalTriggersForConfig(Config(7, {0})));
  ASSERT_TRUE(proxy_->LoadUniversalTriggersForConfig(Config(7, {})));
  ASSERT_TRUE(proxy_->LoadUniversalTriggersForConfig(Config(7, {})));
  EXPECT_THAT(hub_->calls, ElementsAre("add [" + Resolved() + "]", "remove [" + Resolved() + "]", "add []",
                                       "remove []", "add []"));
}

TEST_F(UniversalTriggers, AnUnhandledKindFailsAfterTheRemovalAndLeavesNoList) {
  ASSERT_TRUE(proxy_->LoadUniversalTriggersForConfig(Config(7, {0})));
  auto st = proxy_->LoadUniversalTriggersForConfig(Config(7, {1}));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "ResolveUniversalTriggers: Unhandled UT kind 1");
  ASSERT_TRUE(proxy_->LoadUniversalTriggersForConfig(Config(7, {0})));
  EXPECT_THAT(hub_->calls, ElementsAre("add [" + Resolved() + "]", "remove [" + Resolved() + "]", "remove null",
                                       "add [" + Resolved() + "]"));
}

TEST_F(UniversalTriggers, ARefusedRemovalKeepsTheOldListForTheNextDeployment) {
  ASSERT_TRUE(proxy_->LoadUniversalTriggersForConfig(Config(7, {0})));
  hub_->refuseRemove = true;
  EXPECT_FALSE(proxy_->LoadUniversalTriggersForConfig(Config(7, {})));
  hub_->refuseRemove = false;
  ASSERT_TRUE(proxy_->LoadUniversalTriggersForConfig(Config(7, {})));
  EXPECT_THAT(hub_->calls, ElementsAre("add [" + Resolved() + "]", "remove [" + Resolved() + "]",
                                       "remove [" + Resolved() + "]", "add []"));
}

TEST_F(UniversalTriggers, DevicesKeepSeparateEntries) {
  ASSERT_TRUE(proxy_->LoadUniversalTriggersForConfig(Config(7, {0})));
  ASSERT_TRUE(proxy_->LoadUniversalTriggersForConfig(Config(8, {})));
  ASSERT_TRUE(proxy_->LoadUniversalTriggersForConfig(Config(8, {0})));
  EXPECT_THAT(hub_->calls,
              ElementsAre("add [" + Resolved() + "]", "add []", "remove []", "add [" + Resolved() + "]"));
  proxy_->Bound().Clear();
  EXPECT_FALSE(proxy_->Bound().Get(7).second);
}

}  // namespace core_models_universal_trigger_universal_trigger_test
}  // namespace core::models::universal_trigger
