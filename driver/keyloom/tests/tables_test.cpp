// The trigger and shortcut tables over a listener whose watching is a record of calls: targets,
// counts, the listening switch, shortcut moves, modifier matching and firing.
#include <gtest/gtest.h>

#include "driver/keyloom/tests/fakes.h"

namespace driver::keyloom {
namespace tables_test {

using namespace testing;
using Calls = std::vector<std::string>;

class Tables : public ::testing::Test {
 protected:
  void SetUp() override {
    Fired::Get().Take();
    t.SetCallback(&Fired::OnTrigger);
    t.SetShortcutCallback(&Fired::OnShortcut);
  }
  void Add(const UnivTriggerDesc& d) { t.AddConfigTrigger(&d); }
  void Remove(const UnivTriggerDesc& d) { t.RemoveConfigTrigger(&d); }
  void Shortcut(const UnivTriggerDesc& d) { t.SetShortcut(&d); }
  std::vector<std::string> Press(uint8_t live, uint16_t code, uint8_t direction = 1) {
    t.LaunchKeyboardTrigger(live, code, direction);
    return Fired::Get().Take();
  }
  std::vector<std::string> Click(uint16_t button, uint8_t direction = 1) {
    t.LaunchMouseTrigger(button, direction);
    return Fired::Get().Take();
  }
  FakeListener t;
};

TEST_F(Tables, ATargetIsAddedOnceAndListeningStartsWithTheFirst) {
  Add(Key(0x04, 1, 7));
  Add(Key(0x04, 1, 7));
  EXPECT_EQ(t.keyboardTargetCount(), 1u);
  EXPECT_EQ(t.calls, (Calls{"change", "start"}));
  EXPECT_TRUE(t.listening());
  // Same id, other kind: another target.
  Add(Key(0x04, 1, 7, 0, 0, 1));
  EXPECT_EQ(t.keyboardTargetCount(), 2u);
  EXPECT_EQ(Press(0, 0x04), (Calls{"trigger 7/0", "trigger 7/1"}));
}

TEST_F(Tables, TargetsFireInOrderAndRemovingTheLastStopsListening) {
  Add(Button(3, 1, 1));
  Add(Button(3, 1, 2));
  t.SetGlimSyncTriggerCallback(&Fired::OnGlimSync);
  EXPECT_EQ(Click(3), (Calls{"glim 0/3", "trigger 1/0", "trigger 2/0"}));
  EXPECT_EQ(Click(3, 0), Calls{});  // no release targets, and releases are not lighting-sync input
  Remove(Button(3, 1, 1));
  EXPECT_EQ(Click(3), (Calls{"glim 0/3", "trigger 2/0"}));
  t.calls.clear();
  Remove(Button(3, 1, 9));  // not held: nothing changes
  EXPECT_EQ(t.calls, Calls{});
  EXPECT_EQ(t.mouseTargetCount(), 1u);
  Remove(Button(3, 1, 2));
  EXPECT_EQ(t.calls, (Calls{"change", "stop"}));
  EXPECT_FALSE(t.listening());
}

TEST_F(Tables, InvalidDescriptionsChangeNothing) {
  const UnivTriggerDesc invalid[] = {
      Desc(1, 4, 1, 1),  // type 1
      Button(0, 1, 1),   Button(9, 1, 1), Button(2, 2, 1), Key(0x04, 2, 1),
  };
  for (const auto& d : invalid) {
    Add(d);
    Shortcut(d);
  }
  EXPECT_EQ(t.calls, Calls{});
  EXPECT_EQ(t.mouseTargetCount() + t.keyboardTargetCount() + t.shortcutTargetCount(), 0u);
  EXPECT_EQ(Click(9), Calls{});
}

TEST_F(Tables, AFailedStartLeavesListeningOffUntilTheNextAdd) {
  t.startResult = 1;
  Add(Key(0x04, 1, 1));
  EXPECT_FALSE(t.listening());
  t.startResult = 0;
  Add(Key(0x04, 1, 1));  // already there, but the switch runs after every add
  EXPECT_TRUE(t.listening());
  EXPECT_EQ(t.calls, (Calls{"change", "start", "start"}));
}

TEST_F(Tables, AnEmptiedKeyEntryGoesAndComesBackAtTheEnd) {
  // Two entries of one key (their stored modifiers differ): the first fires whatever modifiers
  // are held, the second only without modifiers.
  const auto anyMods = Key(0x04, 1, 1, 0x02, 0);
  const auto noMods = Key(0x04, 1, 2, 0x00, 1);
  Add(anyMods);
  Add(noMods);
  EXPECT_EQ(Press(0, 0x04), Calls{"trigger 1/0"});  // the first entry that matches wins
  Remove(anyMods);
  Add(anyMods);
  EXPECT_EQ(Press(0, 0x04), Calls{"trigger 2/0"});
  EXPECT_EQ(Press(0x02, 0x04), Calls{"trigger 1/0"});
}

TEST_F(Tables, ThePageIsPartOfTheStoredKeyButNotComparedAtFiring) {
  Add(Key(0x04, 1, 1));
  Add(Desc(KEYLOOM_TYPE_KEYBOARD_KEY, 0x04, 1, 2, 0, 0, 0, 0x0C));
  EXPECT_EQ(t.keyboardTargetCount(), 2u);
  Remove(Desc(KEYLOOM_TYPE_KEYBOARD_KEY, 0x04, 1, 1, 0, 0, 0, 0x0C));  // target 1 is on page 7
  EXPECT_EQ(t.keyboardTargetCount(), 2u);
  EXPECT_EQ(Press(0, 0x04), Calls{"trigger 1/0"});
}

TEST_F(Tables, ModifiersMatchInFoldedForm) {
  Add(Key(0x04, 1, 1));                 // supports-modifiers 0
  Add(Key(0x05, 1, 2, 0x00, 1));         // B alone
  Add(Key(0x06, 1, 3, 0x10, 1));         // a right-hand bit: never matches
  Add(Key(0x07, 1, 4, 0x03, 1));         // Control+Shift+D
  struct Case {
    uint8_t live;
    uint16_t code;
    Calls fired;
  };
  const Case cases[] = {
      {0x00, 0x04, {"trigger 1/0"}}, {0x02, 0x04, {"trigger 1/0"}}, {0x11, 0x04, {"trigger 1/0"}},
      {0x00, 0x05, {"trigger 2/0"}}, {0x01, 0x05, {}},              {0x10, 0x06, {}},
      {0x01, 0x06, {}},              {0x00, 0x06, {}},              {0x03, 0x07, {"trigger 4/0"}},
      {0x12, 0x07, {"trigger 4/0"}}, {0x30, 0x07, {"trigger 4/0"}}, {0x01, 0x07, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Press(c.live, c.code), c.fired) << int(c.live) << " " << c.code;
}

TEST_F(Tables, ShortcutsCompareModifiersAndAnIdMoves) {
  Shortcut(Key(0x04, 1, 5, 0x01, 0, 1));  // id 5 on Control+A
  EXPECT_EQ(Press(0x01, 0x04), Calls{"shortcut 5/1"});
  EXPECT_EQ(Press(0x00, 0x04), Calls{});
  t.calls.clear();
  Shortcut(Key(0x05, 1, 5, 0x01, 0, 1));  // moved to Control+B
  EXPECT_EQ(t.shortcutTargetCount(), 1u);
  EXPECT_EQ(t.calls, Calls{});  // one removed, one added: no change of the counts
  EXPECT_EQ(Press(0x01, 0x04), Calls{});
  EXPECT_EQ(Press(0x10, 0x05), Calls{"shortcut 5/1"});
  Shortcut(Key(0x05, 1, 5, 0x01, 0, 1));  // again: nothing changes
  EXPECT_EQ(t.shortcutTargetCount(), 1u);
  EXPECT_EQ(Press(0x01, 0x05), Calls{"shortcut 5/1"});
  Shortcut(Key(0x05, 1, 6, 0x01, 0, 1));  // a second id on the same combination
  EXPECT_EQ(t.shortcutTargetCount(), 2u);
  EXPECT_EQ(Press(0x01, 0x05), (Calls{"shortcut 5/1", "shortcut 6/1"}));
}

TEST_F(Tables, AModifierKeyIsMatchedWithTheModifiersItArrivesWith) {
  Shortcut(Key(0xE1, 1, 1, 0x02, 0, 1));  // Shift pressed: arrives with Shift held
  Shortcut(Key(0xE1, 0, 2, 0x02, 0, 1));  // Shift released: arrives with the modifiers before it
  EXPECT_EQ(Press(0x02, 0xE1, 1), Calls{"shortcut 1/1"});
  EXPECT_EQ(Press(0x02, 0xE1, 0), Calls{"shortcut 2/1"});
  EXPECT_EQ(Press(0x00, 0xE1, 0), Calls{});
}

TEST_F(Tables, ClearKeepsTheShortcutsAndListensOnWithThem) {
  Add(Key(0x04, 1, 1));
  Add(Button(1, 1, 2));
  Shortcut(Key(0x05, 1, 3, 0x01));
  t.calls.clear();
  t.ClearConfigTriggers();
  EXPECT_EQ(t.calls, Calls{});  // no change call, and shortcuts keep it listening
  EXPECT_TRUE(t.listening());
  EXPECT_EQ(t.mouseTargetCount() + t.keyboardTargetCount(), 0u);
  EXPECT_EQ(Press(0, 0x04), Calls{});
  EXPECT_EQ(Click(1), Calls{});
  EXPECT_EQ(Press(0x01, 0x05), Calls{"shortcut 3/0"});

  FakeListener other;
  const auto d = Key(0x04, 1, 1);
  other.AddConfigTrigger(&d);
  other.ClearConfigTriggers();
  EXPECT_EQ(other.calls, (Calls{"change", "start", "stop"}));
  EXPECT_FALSE(other.listening());
}

TEST_F(Tables, InputDuringACommandReachesLightingSyncOnly) {
  Add(Key(0x04, 1, 1));
  Shortcut(Key(0x04, 1, 2));
  Add(Button(1, 1, 3));
  t.SetGlimSyncTriggerCallback(&Fired::OnGlimSync);
  {
    auto held = t.HoldKeyboardTables();
    t.OnListenerThread([&] { t.LaunchKeyboardTrigger(0, 0x04, 1); });
  }
  {
    auto held = t.HoldMouseTable();
    t.OnListenerThread([&] { t.LaunchMouseTrigger(1, 1); });
  }
  EXPECT_EQ(Fired::Get().Take(), (Calls{"glim 1/4", "glim 0/1"}));
  EXPECT_EQ(Press(0, 0x04), (Calls{"glim 1/4", "trigger 1/0", "shortcut 2/0"}));
}

}  // namespace tables_test
}  // namespace driver::keyloom
