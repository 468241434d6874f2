/*
 * Exercises the set's lookups, changes, listing and text form, then pointer members, the
 * extraction of string members into a vector, and use from several threads at once. Each test
 * builds its own sets, so the tests share no state. Results that come out in no fixed order are
 * sorted first or checked against both orders.
 */
#include "parenth/set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "parenth/frame.h"

namespace parenth::set {
namespace set_test {

TEST(SetTest, MembershipAddAndRemove) {
  auto s = New<std::string>({"a", "b"});
  EXPECT_FALSE(s->Has({}));  // no members asked: false, even with members present
  EXPECT_TRUE(s->Has({"a", "b"}));
  EXPECT_FALSE(s->Has({"a", "zz"}));
  // Adding a member that is already there leaves the size at 2; the two new ones below make it 4.
  s->Add("a");
  EXPECT_EQ(s->Size(), 2u);
  s->Add({"c", "d"});
  s->Add({});
  EXPECT_EQ(s->Size(), 4u);
  s->Remove("zz");
  EXPECT_EQ(s->Size(), 4u);
  s->Remove({"a", "c"});
  EXPECT_FALSE(s->Has("a"));
  auto list = s->List();
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, (std::vector<std::string>{"b", "d"}));
  const std::string text = s->String();
  EXPECT_TRUE(text == "[b, d]" || text == "[d, b]") << text;
  EXPECT_EQ(New<std::string>()->String(), "[]");
}

TEST(SetTest, ReferencesCompareByIdentity) {
  auto a = MakeRef<FrameMap>();
  auto b = MakeRef<FrameMap>();  // equal slots (none), another frame
  Set<const FrameMap*> visited{a.get()};
  EXPECT_TRUE(visited.Has(a.get()));
  EXPECT_FALSE(visited.Has(b.get()));
}

TEST(SetTest, StringSliceKeepsOnlyTexts) {
  auto frame = MakeRef<FrameMap>();
  Set<Member> mixed{Member(std::string("name")), Member(static_cast<const void*>(frame.get())),
                    Member(std::int64_t{7})};
  EXPECT_EQ(StringSlice(mixed), (std::vector<std::string>{"name"}));
  std::unique_ptr<Set<std::string>> held = New<std::string>({"x"});
  const Interface<std::string>& texts = *held;
  EXPECT_EQ(StringSlice(texts), (std::vector<std::string>{"x"}));
  // The snapshot does not follow later changes.
  Set<std::string> names{"f"};
  auto snapshot = StringSlice(names);
  names.Add("g");
  EXPECT_EQ(snapshot.size(), 1u);
}

TEST(SetTest, ConcurrentWritersAndReaders) {
  Set<std::string> s;
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        (void)s.Has("n1");
        (void)s.List();
        (void)s.String();
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      // Each writer has its own range of 2000 names: w = 1 adds n2000 to n3999, then removes n2000
      // to n2999. That leaves 1000 names per writer however the threads interleave, so 4 * 1000 =
      // 4000 remain.
      for (int i = 0; i < 2000; ++i) s.Add("n" + std::to_string(w * 2000 + i));
      for (int i = 0; i < 1000; ++i) s.Remove("n" + std::to_string(w * 2000 + i));
    });
  }
  for (auto& t : writers) t.join();
  // The flag is set only after the writers have joined, so the readers keep running through all
  // the changes.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(s.Size(), 4000u);
}

}  // namespace set_test
}  // namespace parenth::set
