/*
 * Checks the C++ side of Lisp data: building values, reading them back, changing lists in place,
 * comparing, copying, printing and freeing. Most tests parse a literal with `R` or build an
 * association list with `Pairs`, run one operation, and compare the printed form from `String`, so
 * the reader and the printer are exercised along with the operation. Pointer comparisons appear
 * where identity matters, to tell an in-place change from a new list or a shared element from a
 * copied one. The tests on freeing use a frame's reference count as a probe for what still holds
 * it.
 */
#include "parenth/data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "parenth/callable.h"
#include "parenth/environment.h"
#include "parenth/frame.h"
#include "parenth/port.h"
#include "parenth/reader.h"

namespace parenth {
namespace data_test {

class DataTest : public ::testing::Test {
 protected:
  // GoogleTest calls this once before the first test of the suite, not before each one, so symbols
  // interned by one test are still there in the next.
  static void SetUpTestSuite() { InitLisp(); }
};

DataPtr R(std::string_view text) {
  // A parse error is recorded as a non-fatal failure and the test goes on with nil, so later
  // expectations in the same test may fail as a consequence.
  auto v = Parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : nullptr;
}

// An association list built with Acons, so its links are of kind 2.
DataPtr Pairs(std::initializer_list<std::pair<const char*, std::int64_t>> pairs) {
  DataPtr alist;
  // Walks the pairs from last to first because each new link goes on the front: {a 1}, {b 2} comes
  // out as ((a . 1) (b . 2)). Repeated keys are not merged here.
  for (auto it = std::rbegin(pairs); it != std::rend(pairs); ++it) {
    alist = AlistCons(AlistCellCons(Intern(it->first), IntegerWithValue(it->second)), alist);
  }
  return alist;
}

TEST_F(DataTest, NilAndTruth) {
  // Nil has two forms, a null pointer and a cell with both halves null. Since each empty cell is a
  // new object, test for nil with NilP and not by comparing pointers.
  EXPECT_TRUE(NilP(nullptr));
  EXPECT_TRUE(NilP(EmptyCons()));
  EXPECT_TRUE(NilP(AlistCons(nullptr, nullptr)));
  // A null car alone does not make a cell nil; here the cdr holds 1.
  EXPECT_FALSE(NilP(Cons(nullptr, IntegerWithValue(1))));
  EXPECT_FALSE(NilP(IntegerWithValue(0)));
  EXPECT_NE(EmptyCons().get(), EmptyCons().get());  // always fresh

  EXPECT_FALSE(BooleanValue(nullptr));
  EXPECT_FALSE(BooleanValue(EmptyCons()));
  EXPECT_FALSE(BooleanValue(LispFalse()));
  EXPECT_TRUE(BooleanValue(LispTrue()));
  // Zero, the empty string and even the symbol named nil count as true; the false values are nil
  // in both forms and #f.
  EXPECT_TRUE(BooleanValue(IntegerWithValue(0)));
  EXPECT_TRUE(BooleanValue(StringWithValue("")));
  EXPECT_TRUE(BooleanValue(Intern("nil")));
  EXPECT_EQ(BooleanWithValue(true), LispTrue());
}

TEST_F(DataTest, TypeNames) {
  EXPECT_EQ(TypeName(nullptr), "Nil");
  EXPECT_EQ(TypeName(R("(a)")), "List");
  EXPECT_EQ(TypeName(Pairs({{"a", 1}})), "Association List");
  EXPECT_EQ(TypeName(AlistCellCons(nullptr, nullptr)), "Association List Cell");
  EXPECT_EQ(TypeName(R("1")), "Integer");
  EXPECT_EQ(TypeName(R("1.")), "Float");
  EXPECT_EQ(TypeName(R("#t")), "Boolean");
  EXPECT_EQ(TypeName(R("\"s\"")), "String");
  EXPECT_EQ(TypeName(R("s")), "Symbol");
  // A byte array has no type name of its own: it reports as a host object, and ByteArrayP tells it
  // from the others.
  EXPECT_EQ(TypeName(R("[1]")), "Host Object");
  EXPECT_EQ(TypeName(FrameWithValue(MakeRef<FrameMap>())), "Frame");
  EXPECT_EQ(TypeName(EnvironmentWithValue(GlobalEnvironment())), "Environment");
  EXPECT_EQ(TypeName(FunctionWithValue(MakeRef<Function>())), "Function");
  EXPECT_EQ(TypeName(MacroWithValue(MakeRef<Macro>())), "Macro");
  EXPECT_EQ(TypeName(PrimitiveWithValue(MakeRef<PrimitiveFunction>())), "Primitive");
  EXPECT_EQ(TypeName(PortWithValue(MakeRef<Port>("p", nullptr))), "Port");
}

TEST_F(DataTest, NumericAccessors) {
  // Conversion cuts toward zero, so -2.9 gives -2 where rounding down would give -3.
  EXPECT_EQ(IntegerValue(FloatWithValue(-2.9f)), -2);
  // 1e30 does not fit in 64 bits. The result is pinned to the largest integer, and NaN becomes 0;
  // a bare C++ cast would be undefined for both.
  EXPECT_EQ(IntegerValue(FloatWithValue(1e30f)), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(IntegerValue(FloatWithValue(std::nanf(""))), 0);
  // Text is not parsed as a number. A result of 0 can therefore mean "not a number" as well as
  // zero.
  EXPECT_EQ(IntegerValue(StringWithValue("5")), 0);
  EXPECT_EQ(FloatValue(IntegerWithValue(3)), 3.0f);
  EXPECT_EQ(StringValue(Intern("sym")), "sym");
  EXPECT_EQ(StringValue(IntegerWithValue(1)), "");
}

TEST_F(DataTest, StringsChangeInPlaceForEveryHolder) {
  DataPtr s = StringWithValue("before");
  DataPtr list = Cons(s, nullptr);
  ASSERT_TRUE(SetStringValue(s, "after"));
  EXPECT_EQ(String(list), "(\"after\")");
  // Symbols are refused: an interned symbol is one object shared by every use of its name, so
  // changing its text would rename it everywhere.
  EXPECT_FALSE(SetStringValue(Intern("sym"), "x"));
}

TEST_F(DataTest, LengthCountsImproperTailsBytesAndSlots) {
  EXPECT_EQ(Length(R("(a b c)")), 3);
  // The one cell counts 1 and its non-nil tail counts 1 more, giving 2.
  EXPECT_EQ(Length(R("(a . b)")), 2);
  // The same shape made as an association list cell counts 0, because it is a pair and not a list.
  EXPECT_EQ(Length(AlistCellCons(Intern("a"), Intern("b"))), 0);
  EXPECT_EQ(Length(Pairs({{"a", 1}, {"b", 2}})), 2);
  EXPECT_EQ(Length(R("[1 2 3]")), 3);
  EXPECT_EQ(Length(R("()")), 0);
  EXPECT_EQ(Length(R("\"text\"")), 0);
  auto f = MakeRef<FrameMap>();
  f->Set("a:", IntegerWithValue(1));
  f->Set("b:", IntegerWithValue(2));
  EXPECT_EQ(Length(FrameWithValue(f)), 2);
}

TEST_F(DataTest, ListAccess) {
  DataPtr l = R("(a b c)");
  // Positions start at 1. Position 0 and positions past the end both give null.
  EXPECT_EQ(Nth(l, 0), nullptr);
  EXPECT_EQ(Nth(l, 3), Intern("c"));
  EXPECT_EQ(Nth(l, 4), nullptr);
  // The path is applied from right to left, as in the name cadr: "ad" takes the cdr (b c) first
  // and then its car, b.
  EXPECT_EQ(WalkList(l, "ad"), Intern("b"));
  EXPECT_EQ(String(WalkList(l, "dd")), "(c)");
  EXPECT_EQ(WalkList(R("((k . v) (x . y))"), "aa"), Intern("k"));
  // A letter other than a or d makes the whole walk give nil.
  EXPECT_EQ(WalkList(l, "ax"), nullptr);
  EXPECT_EQ(Caddr(l), Intern("c"));

  // The result is the value stored, not the list, which is changed in place.
  EXPECT_EQ(String(SetNth(l, 2, Intern("z"))), "z");
  EXPECT_EQ(String(l), "(a z c)");
  SetNth(l, 9, Intern("q"));  // runs out: unchanged
  EXPECT_EQ(String(l), "(a z c)");
}

TEST_F(DataTest, ArraysAndLists) {
  EXPECT_EQ(String(ArrayToList({})), "()");
  // An empty array gives an empty cell and not a null pointer, although both are nil to NilP.
  EXPECT_FALSE(ArrayToList({}) == nullptr);
  const DataPtr one[] = {nullptr};
  // One nil element must stay distinct from no elements: (()) against ().
  EXPECT_EQ(String(ArrayToList(one)), "(())");
  const DataPtr two[] = {Intern("a"), Intern("b")};
  EXPECT_EQ(String(ArrayToListWithTail(two, Intern("c"))), "(a b . c)");
  // With no elements there is no cell to hang the tail on, so the tail itself comes back.
  EXPECT_EQ(ArrayToListWithTail({}, Intern("c")).get(), Intern("c"));
  auto arr = ToArray(R("(a b . c)"));
  ASSERT_EQ(arr.size(), 3u);
  // The dotted tail takes up a slot, matching what Length counts, but its value c is not carried
  // over: the slot is null.
  EXPECT_EQ(arr[2].get(), nullptr);
  EXPECT_EQ(String(InternalMakeList(Intern("x"), IntegerWithValue(1))), "(x 1)");
}

TEST_F(DataTest, AppendOperations) {
  EXPECT_EQ(String(Append(nullptr, IntegerWithValue(5))), "(5)");
  DataPtr l = R("(1 2)");
  // The second argument is added as a single element, so a list becomes nested. The first list is
  // left as it was.
  EXPECT_EQ(String(Append(l, R("(3)"))), "(1 2 (3))");
  EXPECT_EQ(String(l), "(1 2)");

  DataPtr m = R("(1 2)");
  EXPECT_EQ(AppendBang(m, IntegerWithValue(3)).get(), m.get());
  EXPECT_EQ(String(m), "(1 2 3)");
  DataPtr tail = R("(4 5)");
  AppendBangList(m, tail);
  EXPECT_EQ(String(m), "(1 2 3 4 5)");
  // The tail was linked in and not copied, so a change made through `tail` shows up in `m`.
  SetCar(tail, Intern("shared"));
  EXPECT_EQ(String(m), "(1 2 3 shared 5)");
  // A nil list has no cell to extend, so callers must use the returned list and not rely on the
  // argument having changed.
  EXPECT_EQ(AppendBangList(nullptr, tail).get(), tail.get());
}

TEST_F(DataTest, RemoveFromListBang) {
  DataPtr l = R("(a b c b)");
  // One call removes the first match and leaves later ones: (a b c b) becomes (a c b).
  EXPECT_EQ(RemoveFromListBang(l, Intern("b")).get(), l.get());
  EXPECT_EQ(String(l), "(a c b)");
  // Removing the first element returns the list from its second cell, while `l` still points at
  // the old head. That is why `l` prints with its a on the next line.
  EXPECT_EQ(String(RemoveFromListBang(l, Intern("a"))), "(c b)");
  EXPECT_EQ(String(RemoveFromListBang(l, Intern("zz"))), "(a c b)");
}

TEST_F(DataTest, AssociationLists) {
  DataPtr al = Pairs({{"a", 1}, {"b", 2}});
  EXPECT_EQ(String(al), "((a . 1) (b . 2))");

  // A key already present has its value replaced inside the existing pair and the same head is
  // returned; a new key gets a link at the front.
  EXPECT_EQ(Acons(Intern("b"), IntegerWithValue(9), al).get(), al.get());
  EXPECT_EQ(String(al), "((a . 1) (b . 9))");
  DataPtr longer = Acons(Intern("c"), IntegerWithValue(3), al);
  EXPECT_EQ(String(longer), "((c . 3) (a . 1) (b . 9))");
  EXPECT_EQ(TypeName(longer), "Association List");

  auto found = Assoc(Intern("b"), al);
  ASSERT_TRUE(found);
  EXPECT_EQ(String(*found), "(b . 9)");
  // A missing key is a successful result holding null, while an element that is not a pair is an
  // error. Callers have to check both.
  auto none = Assoc(Intern("zz"), al);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
  auto bad = Assoc(Intern("zz"), R("(1 2)"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "An alist MUST be made of pairs.");
  // A plain list of pairs works too.
  EXPECT_EQ(String(*Assoc(Intern("y"), R("((x . 1) (y . 2))"))), "(y . 2)");

  auto removed = Dissoc(Intern("a"), longer);
  ASSERT_TRUE(removed);
  EXPECT_EQ(String(*removed), "((b . 9) (c . 3))");  // walking order, reversed
  // Removing the last pair gives a null pointer, not an empty cell.
  EXPECT_EQ(Dissoc(Intern("a"), Pairs({{"a", 1}}))->get(), nullptr);
  EXPECT_FALSE(Dissoc(Intern("a"), R("(1)")));

  // Order stays; a repeated key keeps the place of its last occurrence and the first value.
  EXPECT_EQ(String(Alist(R("((a . 1) (b . 2) (a . 3))"))), "((b . 2) (a . 1))");
  EXPECT_EQ(Alist(R("()")).get(), nullptr);
  EXPECT_EQ(TypeName(Alist(R("((a . 1))"))), "Association List");
}

TEST_F(DataTest, ReverseFlattenQuote) {
  EXPECT_EQ(String(Reverse(R("(1 2 3)"))), "(3 2 1)");
  DataPtr revAlist = Reverse(Pairs({{"a", 1}, {"b", 2}}));
  EXPECT_EQ(String(revAlist), "((b . 2) (a . 1))");
  // Reversing an association list gives a plain list, so the result no longer has the association
  // list's type.
  EXPECT_EQ(TypeName(revAlist), "List");
  EXPECT_EQ(Reverse(nullptr).get(), nullptr);

  // Flatten opens one level, so (4 (5)) leaves (5) nested, while RecursiveFlatten opens them all.
  // Both keep nil elements.
  EXPECT_EQ(String(*Flatten(R("(1 (2 3) () (4 (5)))"))), "(1 2 3 () 4 (5))");
  EXPECT_EQ(String(*RecursiveFlatten(R("(1 (2 3) () (4 (5 (6))))"))), "(1 2 3 () 4 5 6)");
  EXPECT_EQ(String(*Flatten(IntegerWithValue(7))), "7");
  EXPECT_EQ(Flatten(nullptr)->get(), nullptr);

  EXPECT_EQ(String(QuoteIt(Intern("x"))), "'x");
  EXPECT_EQ(String(QuoteIt(nullptr)), "'()");
  EXPECT_EQ(String(QuoteAll(R("(a 1)"))), "('a '1)");
  // Nil is treated as one element to quote, so the result has length 1 and not 0.
  EXPECT_EQ(String(QuoteAll(R("()"))), "('())");
  EXPECT_EQ(Length(QuoteAll(nullptr)), 1);
}

TEST_F(DataTest, NakedSymbols) {
  EXPECT_TRUE(NakedP(Intern("a:")));
  EXPECT_FALSE(NakedP(Intern("a")));
  EXPECT_FALSE(NakedP(StringWithValue("a:")));
  EXPECT_EQ(NakedSymbolWithName("a"), Intern("a:"));
  // A colon is added even when the name already ends in one.
  EXPECT_EQ(NakedSymbolFrom(Intern("a:")), Intern("a::"));
  EXPECT_EQ(NakedSymbolFrom(StringWithValue("b")), Intern("b:"));
  // A number has no text to take a name from, which leaves just the colon.
  EXPECT_EQ(NakedSymbolFrom(IntegerWithValue(1)), Intern(":"));
  EXPECT_EQ(NakedSymbolFrom(Intern("c")), NakedSymbolFrom(Intern("c")));
}

TEST_F(DataTest, IsEqual) {
  struct EqCase {
    DataPtr a;
    DataPtr b;
    bool equal;
    const char* what;
  };
  DataPtr nan = FloatWithValue(std::nanf(""));
  // The order of the arguments matters for association lists: with one on the left, pairs match in
  // any order and a plain list is accepted on the right. With the plain list on the left the
  // result is false, even for the same pairs in the same order.
  const EqCase cases[] = {
      {IntegerWithValue(1), FloatWithValue(1.0f), false, "1 and 1.0"},
      {nan, nan, false, "NaN with itself"},
      {FloatWithValue(2.5f), FloatWithValue(2.5f), true, "equal floats"},
      {StringWithValue("a"), Intern("a"), false, "string and symbol"},
      {StringWithValue("a"), StringWithValue("a"), true, "equal strings"},
      {Pairs({{"a", 1}, {"b", 2}}), R("((b . 2) (a . 1))"), true, "alist and list of the same pairs"},
      {R("((a . 1) (b . 2))"), Pairs({{"a", 1}, {"b", 2}}), false, "list and alist"},
      {Pairs({{"a", 1}, {"b", 2}}), Pairs({{"b", 2}, {"a", 1}}), true, "alists in another order"},
      {Pairs({{"a", 1}}), Pairs({{"a", 2}}), false, "alists with other values"},
      {R("(a . b)"), R("(a . c)"), true, "improper tails compare as nil"},
      {R("(a . b)"), R("(a b)"), false, "dotted pair and list"},
      {R("(1 (2 \"x\") [3])"), R("(1 (2 \"x\") [3])"), true, "nested lists"},
      {R("(1 2)"), R("(1 2 3)"), false, "lengths"},
      {nullptr, EmptyCons(), true, "nil and empty list"},
      {EmptyCons(), IntegerWithValue(0), false, "nil and 0"},
      {LispTrue(), BooleanWithValue(true), true, "Booleans"},
      {R("[1 2]"), R("[1 2]"), true, "byte arrays"},
      {R("[1 2]"), R("[1 3]"), false, "other bytes"},
      {AlistCellCons(Intern("a"), IntegerWithValue(1)), R("(a . 1)"), true, "pair and dotted list"},
  };
  for (const EqCase& c : cases) EXPECT_EQ(IsEqual(c.a, c.b), c.equal) << c.what;

  auto obj = std::make_shared<int>(1);
  // Host objects are equal when the type name and the payload pointer both match. Two separate
  // payloads each holding 1 are different, unlike byte arrays, which compare by content.
  EXPECT_TRUE(IsEqual(ObjectWithTypeAndValue("T", obj), ObjectWithTypeAndValue("T", obj)));
  EXPECT_FALSE(IsEqual(ObjectWithTypeAndValue("T", obj), ObjectWithTypeAndValue("U", obj)));
  EXPECT_FALSE(IsEqual(ObjectWithTypeAndValue("T", obj), ObjectWithTypeAndValue("T", std::make_shared<int>(1))));

  auto fa = MakeRef<FrameMap>();
  fa->Set("a:", IntegerWithValue(1));
  fa->Set("b:", R("(x y)"));
  auto fb = MakeRef<FrameMap>();
  fb->Set("b:", R("(x y)"));
  fb->Set("a:", IntegerWithValue(1));
  // The slots were set in opposite orders, which must not matter; their values are compared in
  // depth.
  EXPECT_TRUE(IsEqual(FrameWithValue(fa), FrameWithValue(fb)));
  fb->Set("b:", R("(x z)"));
  EXPECT_FALSE(IsEqual(FrameWithValue(fa), FrameWithValue(fb)));
}

TEST_F(DataTest, CopyIsDeepAndReversesAssociationLists) {
  DataPtr al = Pairs({{"a", 1}, {"b", 2}});
  DataPtr copy = Copy(al);
  EXPECT_EQ(String(copy), "((b . 2) (a . 1))");
  // Changing a pair found in the copy must leave `al` alone, which shows that the pairs are copied
  // and not just the links.
  SetCdr(*Assoc(Intern("a"), copy), IntegerWithValue(100));
  EXPECT_EQ(String(al), "((a . 1) (b . 2))");
  // A key that occurs twice ends up as one pair.
  DataPtr dup = AlistCons(AlistCellCons(Intern("k"), IntegerWithValue(1)),
                          AlistCons(AlistCellCons(Intern("k"), IntegerWithValue(2)), nullptr));
  // The later value wins here, 2 over 1, whereas Alist keeps the first value of a repeated key.
  EXPECT_EQ(String(Copy(dup)), "((k . 2))");

  DataPtr list = R("(1 (2 3) \"s\" . tail)");
  DataPtr lc = Copy(list);
  EXPECT_EQ(String(lc), "(1 (2 3) \"s\" . tail)");
  EXPECT_NE(Cadr(lc), Cadr(list));        // nested lists are copied
  EXPECT_EQ(Caddr(lc), Caddr(list));      // strings are shared
  SetCar(Cadr(lc), IntegerWithValue(9));
  EXPECT_EQ(String(list), "(1 (2 3) \"s\" . tail)");

  DataPtr bytes = R("[1 2]");
  DataPtr bc = Copy(bytes);
  // Byte arrays can be changed in place, so the copy needs its own bytes; a shared buffer would
  // show the 7 in `bytes` too.
  ByteArrayValue(bc)->Mutate([](std::vector<std::uint8_t>& b) { b[0] = 7; });
  EXPECT_EQ(String(bytes), "[1 2]");
  EXPECT_EQ(String(bc), "[7 2]");

  DataPtr empty = EmptyCons();
  // An empty list is returned as the same cell instead of being copied.
  EXPECT_EQ(Copy(empty).get(), empty.get());
}

// A frame that holds itself (directly and through a list) is copied, compared and printed
// without endless recursion.
TEST_F(DataTest, SelfHoldingFrameTerminates) {
  auto f = MakeRef<FrameMap>();
  DataPtr cell = FrameWithValue(f);
  f->Set("name:", StringWithValue("loop"));
  f->Set("me:", cell);
  f->Set("all:", Cons(cell, nullptr));

  // Slots print in name order, not in the order they were set, and a frame met again inside itself
  // prints as {...}.
  EXPECT_EQ(String(cell), "{all: ({...}) me: {...} name: \"loop\"}");
  EXPECT_TRUE(IsEqual(cell, cell));

  DataPtr copy = Copy(cell);
  FrameMap* cf = FrameValue(copy);
  ASSERT_NE(cf, nullptr);
  EXPECT_NE(cf, f.get());
  // References back to the original must be redirected to the new frame. A copy whose slot still
  // pointed at `f` would print the same but share its state.
  EXPECT_EQ(FrameValue(cf->Get("me:")), cf);  // same shape: the copy holds itself
  EXPECT_EQ(FrameValue(Car(cf->Get("all:"))), cf);
  EXPECT_TRUE(IsEqual(cell, copy));
  EXPECT_EQ(String(copy), String(cell));

  // Two frames holding each other.
  auto a = MakeRef<FrameMap>();
  auto b = MakeRef<FrameMap>();
  a->Set("other:", FrameWithValue(b));
  b->Set("other:", FrameWithValue(a));
  // Comparing a with b leads to b with a and then to a with b again, so a comparison already under
  // way has to count as equal for this to end.
  EXPECT_TRUE(IsEqual(FrameWithValue(a), FrameWithValue(b)));
  EXPECT_EQ(String(FrameWithValue(a)), "{other: {other: {...}}}");
  b->Set("extra:", IntegerWithValue(1));
  EXPECT_FALSE(IsEqual(FrameWithValue(a), FrameWithValue(b)));

  // Break the cycles so the test leaves nothing behind.
  f->Remove("me:");
  f->Remove("all:");
  cf->Remove("me:");
  cf->Remove("all:");
  // Removing one link is enough for this pair, since a and b form a single loop; the copied frame
  // above needed its own removals.
  a->Remove("other:");
}

TEST_F(DataTest, ReferencesAreReleasedWhenTheLastHolderGoes) {
  auto f = MakeRef<FrameMap>();
  {
    DataPtr list = Cons(FrameWithValue(f), Cons(FrameWithValue(f), nullptr));
    // One reference is `f` itself and each of the two values wrapping it adds one.
    EXPECT_EQ(f->RefCount(), 3u);
  }
  EXPECT_EQ(f->RefCount(), 1u);
  // Symbols and Booleans are never counted.
  Data* sym = Intern("immortal-test");
  { DataPtr held = sym; }
  EXPECT_EQ(Intern("immortal-test"), sym);
}

// Dropping very long and very deep structures frees them without deep host recursion.
TEST_F(DataTest, FreesLongAndDeepStructuresIteratively) {
  // The probe sits at the bottom of the deep list, so its count drops back to 1 only if freeing
  // got all the way down.
  auto probe = MakeRef<FrameMap>();
  {
    DataPtr list;
    for (int i = 0; i < 1'000'000; ++i) list = Cons(IntegerWithValue(i), std::move(list));
    DataPtr deep = FrameWithValue(probe);
    // This nests through the car, where the list above grows through the cdr, so both directions
    // have to be freed without recursion.
    for (int i = 0; i < 1'000'000; ++i) deep = Cons(std::move(deep), nullptr);
    EXPECT_EQ(Length(list), 1'000'000);
    EXPECT_EQ(probe->RefCount(), 2u);
  }
  EXPECT_EQ(probe->RefCount(), 1u);

  Ref<SymbolTableFrame> env = NewSymbolTableFrameBelow(nullptr, "deep-chain-root");
  Ref<SymbolTableFrame> leaf = env;
  for (int i = 0; i < 200'000; ++i) leaf = MakeRef<SymbolTableFrame>("link", leaf, nullptr, false, 0);
  // Frees nothing yet, because the first link still holds the root; the chain goes when `leaf`
  // lets go of its far end.
  env = nullptr;
  leaf = nullptr;  // frees the whole chain
}

// The pairs and rows of a dropped list are freed with its spine: each exactly once, a shared
// one kept for its other holder, and a long row or a row of rows without deep recursion.
TEST_F(DataTest, FreesTheElementsOfAListWithItsSpine) {
  auto probe = MakeRef<FrameMap>();
  DataPtr shared = AlistCellCons(IntegerWithValue(7), FrameWithValue(probe));
  {
    DataPtr alist;
    for (int i = 0; i < 100'000; ++i) alist = AlistCons(AlistCellCons(IntegerWithValue(i), FrameWithValue(probe)), std::move(alist));
    alist = AlistCons(shared, std::move(alist));
    DataPtr longRow;
    for (int i = 0; i < 1'000'000; ++i) longRow = Cons(FrameWithValue(probe), std::move(longRow));
    DataPtr rows = Cons(std::move(longRow), Cons(Cons(Cons(FrameWithValue(probe), nullptr), nullptr), nullptr));
    // Ours is 1, the pairs add 100,000, the shared pair 1, the long row 1,000,000 and the nested
    // row 1: 1,100,003 in all. A missed or repeated release would show as a wrong count after the
    // block.
    EXPECT_EQ(probe->RefCount(), 1u + 100'000 + 1 + 1'000'000 + 1);
  }
  EXPECT_EQ(probe->RefCount(), 2u);  // ours and the shared pair's
  // Reads the shared pair after the list is gone, to see that its contents were not freed with the
  // spine.
  EXPECT_EQ(IntegerValue(Car(shared)), 7);
  EXPECT_EQ(FrameValue(Cdr(shared)), probe.get());
}

TEST_F(DataTest, HostObjects) {
  auto payload = std::make_shared<std::string>("device");
  DataPtr obj = ObjectWithTypeAndValue("DeviceDeclaration", payload);
  EXPECT_EQ(ObjectType(obj), "DeviceDeclaration");
  EXPECT_EQ(ObjectValue(obj).get(), payload.get());
  EXPECT_EQ(*ObjectValueAs<std::string>(obj, "DeviceDeclaration"), "device");
  // The type name must match the object's own; otherwise the result is null, so check it before
  // dereferencing.
  EXPECT_EQ(ObjectValueAs<std::string>(obj, "Other"), nullptr);
  EXPECT_FALSE(ByteArrayP(obj));
  EXPECT_TRUE(ByteArrayP(R("[1]")));
  EXPECT_EQ(ObjectType(IntegerWithValue(1)), "");
}

}  // namespace data_test
}  // namespace parenth
