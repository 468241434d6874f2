/*
 * Checks FrameMap directly from C++, without evaluating Lisp text. A slot whose name ends in "*:"
 * and which holds a frame makes that frame a parent. Reads through Get, HasSlot and Lookup
 * continue into parents, while Set, Remove and Keys work on the frame's own slots. InitLisp runs
 * once, before the first test of the suite.
 */
#include "parenth/frame.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "parenth/environment.h"

namespace parenth {
namespace frame_test {

class FrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitLisp(); }
};

TEST_F(FrameTest, InheritanceThroughParentSlots) {
  auto base = MakeRef<FrameMap>();
  base->Set("x:", IntegerWithValue(1));
  base->Set("greet:", Intern("hi"));
  auto obj = MakeRef<FrameMap>();
  obj->Set("proto*:", FrameWithValue(base));

  EXPECT_TRUE(obj->HasSlot("greet:"));
  EXPECT_EQ(IntegerValue(obj->Get("x:")), 1);
  EXPECT_FALSE(obj->Remove("x:"));  // parents are never touched
  EXPECT_EQ(IntegerValue(base->Get("x:")), 1);
  obj->Set("x:", IntegerWithValue(2));
  EXPECT_EQ(IntegerValue(obj->Get("x:")), 2);
  EXPECT_EQ(IntegerValue(base->Get("x:")), 1);

  auto keys = obj->Keys();
  std::vector<std::string> names;
  for (const DataPtr& k : keys) names.push_back(SymbolName(k));
  // Sorted so that the test does not depend on the order in which Keys returns the slots.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"proto*:", "x:"}));
  // Keys are the interned symbols themselves, so they can be compared by address.
  EXPECT_EQ(keys[0].get(), Intern(SymbolName(keys[0])));
  EXPECT_EQ(obj->Parents().size(), 1u);
  EXPECT_TRUE(obj->hasParentSlots());
  obj->Remove("proto*:");
  EXPECT_FALSE(obj->hasParentSlots());
  EXPECT_FALSE(obj->HasSlot("greet:"));
}

TEST_F(FrameTest, OwnSlotWithNullValueHidesInheritedOnes) {
  auto base = MakeRef<FrameMap>();
  base->Set("a:", IntegerWithValue(1));
  auto obj = MakeRef<FrameMap>();
  obj->Set("p*:", FrameWithValue(base));
  obj->Set("a:", nullptr);
  EXPECT_TRUE(obj->HasSlot("a:"));
  EXPECT_EQ(obj->Get("a:").get(), nullptr);
  // Lookup reports presence apart from the value; Get alone returns null both for a slot holding
  // null and for a missing one.
  auto [found, value] = obj->Lookup("a:");
  EXPECT_TRUE(found);
  EXPECT_EQ(value.get(), nullptr);

  // Among parents, a null value does not stop the search in the others.
  auto empty = MakeRef<FrameMap>();
  empty->Set("b:", nullptr);
  auto full = MakeRef<FrameMap>();
  full->Set("b:", IntegerWithValue(3));
  auto child = MakeRef<FrameMap>();
  child->Set("one*:", FrameWithValue(empty));
  child->Set("two*:", FrameWithValue(full));
  EXPECT_EQ(IntegerValue(child->Get("b:")), 3);
}

TEST_F(FrameTest, CyclesAndOrdinaryParentSlots) {
  auto self = MakeRef<FrameMap>();
  // The frame now holds a reference to itself, so the lookups below end only if visited frames are
  // not searched again.
  self->Set("me*:", FrameWithValue(self));
  EXPECT_FALSE(self->HasSlot("missing:"));
  EXPECT_EQ(self->Get("missing:").get(), nullptr);

  auto a = MakeRef<FrameMap>();
  auto b = MakeRef<FrameMap>();
  a->Set("b*:", FrameWithValue(b));
  b->Set("a*:", FrameWithValue(a));
  b->Set("deep:", IntegerWithValue(4));
  EXPECT_FALSE(a->HasSlot("missing:"));
  EXPECT_EQ(IntegerValue(a->Get("deep:")), 4);

  auto n = MakeRef<FrameMap>();
  n->Set("num*:", IntegerWithValue(5));  // not a frame: an ordinary slot
  EXPECT_EQ(IntegerValue(n->Get("num*:")), 5);
  EXPECT_TRUE(n->Parents().empty());

  // Reference counts in a cycle never reach zero, so each cycle is cut here; for a and b, removing
  // one of the two links is enough.
  self->Remove("me*:");
  a->Remove("b*:");
}

TEST_F(FrameTest, CloneIsShallow) {
  auto f = MakeRef<FrameMap>();
  DataPtr list = Cons(IntegerWithValue(1), nullptr);
  f->Set("a:", IntegerWithValue(1));
  f->Set("l:", list);
  Ref<FrameMap> c = f->Clone();
  c->Set("a:", IntegerWithValue(9));
  EXPECT_EQ(IntegerValue(f->Get("a:")), 1);
  // The clone has its own slots but shares their values, hence the same list cell.
  EXPECT_EQ(c->Get("l:").get(), list.get());
  EXPECT_EQ(c->Size(), 2u);
  EXPECT_EQ(f->Values().size(), 2u);
}

}  // namespace frame_test
}  // namespace parenth
