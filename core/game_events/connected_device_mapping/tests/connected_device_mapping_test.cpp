// The mapping cache and its intersection with a Lisp list of connected ids.
#include "core/game_events/connected_device_mapping/connected_device_mapping.h"

#include <gtest/gtest.h>

#include "parenth/parenth.h"

namespace core::game_events::connected_device_mapping {
namespace connected_device_mapping_test {

parenth::DataPtr Read(const char* text) {
  parenth::InitLisp();
  auto r = parenth::Parse(text);
  EXPECT_TRUE(r.has_value());
  return r ? *r : nullptr;
}

TEST(ConnectedDeviceMappingTest, EntriesAreOverwrittenAndIntersectionKeepsInputOrder) {
  Cache(101, 7);
  Cache(102, 8);
  Cache(103, 7);
  EXPECT_EQ(MainIdFor(102), 8u);
  Cache(102, 7);  // rebinding to another main product
  EXPECT_EQ(MainIdFor(102), 7u);
  EXPECT_FALSE(MainIdFor(999).has_value());

  struct Case {
    std::int64_t main;
    const char* list;
    const char* want;
  } cases[] = {
      {7, "(103 999 101)", "(103 101)"},
      {8, "(101 102)", "()"},
      {7, "()", "()"},
      {7, "(() 101)", "(101)"},
  };
  for (const auto& c : cases) {
    auto r = IntersectCacheParenth(c.main, Read(c.list));
    ASSERT_TRUE(r.has_value()) << c.list << ": " << r.error().Text();
    EXPECT_EQ(parenth::String(*r), c.want) << c.list;
  }
}

TEST(ConnectedDeviceMappingTest, MalformedInputFails) {
  auto notList = IntersectCacheParenth(7, Read("5"));
  ASSERT_FALSE(notList.has_value());
  EXPECT_EQ(notList.error().Text(), "possible connected PIDs must be a list");
  auto stringElement = IntersectCacheParenth(7, Read("(101 \"x\")"));
  ASSERT_FALSE(stringElement.has_value());
  EXPECT_EQ(stringElement.error().Text(), "potential connected PID must be an int, got: \"x\"");
}

}  // namespace connected_device_mapping_test
}  // namespace core::game_events::connected_device_mapping
