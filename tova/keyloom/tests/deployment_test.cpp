// Universal-trigger command buffers: the bytes each list becomes, what is sent at all, and how the
// library's code comes back.
#include "tova/keyloom/deployment.h"

#include "tova/keyloom/tests/fakes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tova::keyloom {
namespace deployment_test {

using Recorder = testing_fakes::CommandRecorder;

::keyloom::UniversalTrigger Trigger(std::uint32_t kind, std::uint32_t tie, std::string data, std::int64_t target) {
  ::keyloom::UniversalTrigger t;
  t.Kind = kind;
  t.TiedTo = tie;
  t.TriggerData = std::move(data);
  t.ResolvedTargetRef = target;
  return t;
}

TEST(TriggerDeployment, EachListIsOneBufferOfChunksInListOrder) {
  // F5 pressed with Shift, modifiers compared, firing command 70; and the third mouse button
  // released, firing command 0x01020304.
  const auto key = Trigger(0, 1, R"({"hidCode":62,"page":7,"type":2,"direction":1,"modifiers":2,"supports_modifiers":1})", 70);
  const auto mouse = Trigger(0, 0, R"({"hidCode":3,"type":0,"direction":0})", 0x01020304);
  const std::string keyBody = "10000000" "0001" "02073e00" "0201" "01000000" "46000000";
  const std::string mouseBody = "10000000" "0000" "00000300" "0000" "00000000" "04030201";
  struct Case {
    const char* what;
    bool add;
    std::vector<::keyloom::UniversalTrigger> triggers;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"an add of two", true, {key, mouse}, {"00000000" + keyBody + "00000000" + mouseBody}},
      {"a remove of one", false, {mouse}, {"01000000" + mouseBody}},
      {"an empty add sends nothing", true, {}, {}},
      {"an empty remove sends nothing", false, {}, {}},
      // Trigger data that does not parse leaves offsets 10 to 16 zero; kind, tie and target
      // keep their low bits.
      {"unparsed trigger data", true, {Trigger(0x101, 0x202, "not json", 0x1FFFFFFFF)},
       {"00000000" "10000000" "0102" "00000000" "0000" "00000000" "ffffffff"}},
      {"a number out of its field's width", true, {Trigger(0, 0, R"({"hidCode":65537,"page":263})", 1)},
       {"00000000" "10000000" "0000" "00070100" "0000" "00000000" "01000000"}},
      // Numbers beyond any 64-bit integer count as absent; a whole float keeps its low bits.
      {"numbers outside the 64-bit range", true,
       {Trigger(0, 0, R"({"hidCode":1e300,"page":-1e19,"type":2.0,"modifiers":18446744073709551617,"direction":-1})", 1)},
       {"00000000" "10000000" "0000" "02000000" "00ff" "00000000" "01000000"}},
  };
  for (const Case& c : cases) {
    auto recorder = std::make_shared<Recorder>();
    keyloomDeployment deployment(recorder);
    auto st = c.add ? deployment.AddUniversalTriggers(c.triggers) : deployment.RemoveUniversalTriggers(c.triggers);
    EXPECT_TRUE(st) << c.what;
    EXPECT_EQ(recorder->sent, c.sent) << c.what;
    for (std::uint32_t flag : recorder->flags) EXPECT_EQ(flag, 0u) << c.what;
  }
}

TEST(TriggerDeployment, ClearingIsOneEightByteChunk) {
  auto recorder = std::make_shared<Recorder>();
  keyloomDeployment deployment(recorder);
  ASSERT_TRUE(deployment.ClearUniversalTriggers());
  EXPECT_EQ(recorder->sent, std::vector<std::string>{"0200000000000000"});
}

// A shortcut is one chunk of command 3: kind 1, tie 0, no modifier comparison even when the
// trigger data asks for it, and the shortcut id as target.
TEST(TriggerDeployment, AShortcutIsOneChunkOfCommandThree) {
  struct Case {
    const char* what;
    ::keyloom::KeyboardShortcut shortcut;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {"Shift+A pressed as shortcut 70",
       {70, R"({"hidCode":4,"page":7,"type":2,"direction":1,"modifiers":2,"supports_modifiers":1})", "ignored"},
       "03000000" "10000000" "0100" "02070400" "0201" "00000000" "46000000"},
      {"trigger data that does not parse", {73, "{", ""}, "03000000" "10000000" "0100" "00000000" "0000" "00000000" "49000000"},
  };
  for (const Case& c : cases) {
    auto recorder = std::make_shared<Recorder>();
    keyloomDeployment deployment(recorder);
    EXPECT_TRUE(deployment.SetKeyboardShortcut(c.shortcut)) << c.what;
    EXPECT_EQ(recorder->sent, std::vector<std::string>{c.sent}) << c.what;
    EXPECT_EQ(recorder->flags, std::vector<std::uint32_t>{0}) << c.what;
  }
}

TEST(TriggerDeployment, ALibraryCodeIsTheError) {
  auto recorder = std::make_shared<Recorder>();
  recorder->code = 0xBADAF6;
  keyloomDeployment deployment(recorder);
  const std::vector<::keyloom::UniversalTrigger> one = {Trigger(0, 1, R"({"hidCode":4,"type":2,"direction":1})", 9)};
  for (auto st : {deployment.AddUniversalTriggers(one), deployment.RemoveUniversalTriggers(one),
                  deployment.ClearUniversalTriggers(), deployment.SetKeyboardShortcut({70, "{}", ""})}) {
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "Error writing UniversalTriggers: 12245750");
  }
  // Nothing to send, nothing to refuse.
  EXPECT_TRUE(deployment.AddUniversalTriggers({}));
}

}  // namespace deployment_test
}  // namespace tova::keyloom
