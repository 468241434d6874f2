// The lighting-sync switch: which registration each call makes, and the codes it returns.
#include "tova/keyloom/keyloom.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tova::keyloom {
namespace keyloom_test {

// Records the registrations and answers each with the code it is given.
class RecordingNative final : public NativeKeyloom {
 public:
  std::uint32_t EnableGlimSyncEvents() override {
    calls.push_back("enable");
    return code;
  }
  std::uint32_t DisableGlimSyncEvents() override {
    calls.push_back("disable");
    return code;
  }
  std::uint32_t SendCommand(std::uint32_t, std::span<const std::uint8_t>) override {
    calls.push_back("command");
    return code;
  }
  std::vector<std::string> calls;
  std::uint32_t code = 0;
};

TEST(KeyloomBridge, TheSlotsStaySetWhileEitherGenerationWantsInput) {
  struct Step {
    std::string name;
    bool enabled;
    std::string call;  // the registration made; empty: none
  };
  const std::vector<Step> steps = {
      {"glimSyncV1", true, "enable"},  {"glimSyncV2", true, "enable"},   {"glimSyncV1", false, "enable"},
      {"other", false, ""},            {"keyboard", true, ""},           {"glimSyncV2", false, "disable"},
      {"glimSyncV2", false, "disable"}, {"GLIMSYNCV2", true, ""},        {"glimSyncV2", true, "enable"},
  };
  auto native = std::make_shared<RecordingNative>();
  RealKeyloom bridge(native);
  for (size_t i = 0; i < steps.size(); ++i) {
    const size_t before = native->calls.size();
    EXPECT_EQ(bridge.SetEventState(steps[i].name, steps[i].enabled), 0u) << i;
    if (steps[i].call.empty()) {
      EXPECT_EQ(native->calls.size(), before) << i;
    } else {
      ASSERT_EQ(native->calls.size(), before + 1) << i;
      EXPECT_EQ(native->calls.back(), steps[i].call) << i;
    }
  }
}

TEST(KeyloomBridge, TheLibrarysCodeIsReturnedAndTheFlagIsKept) {
  auto native = std::make_shared<RecordingNative>();
  native->code = 0xC99EC974;
  RealKeyloom bridge(native);
  EXPECT_EQ(bridge.SetEventState("glimSyncV2", true), 0xC99EC974u);
  EXPECT_EQ(bridge.SetEventState("other", true), 0u);
  // The flag was set although the registration failed: turning V1 off keeps the slots on.
  native->code = 0;
  EXPECT_EQ(bridge.SetEventState("glimSyncV1", false), 0u);
  EXPECT_EQ(native->calls, (std::vector<std::string>{"enable", "enable"}));
}

TEST(KeyloomBridge, WithoutAnInputLibraryEverySwitchSucceeds) {
  auto bridge = Instance();
  EXPECT_EQ(bridge.get(), Instance().get());
  EXPECT_EQ(bridge->SetEventState("glimSyncV2", true), 0u);
  EXPECT_EQ(bridge->SetEventState("glimSyncV2", false), 0u);
}

}  // namespace keyloom_test
}  // namespace tova::keyloom
