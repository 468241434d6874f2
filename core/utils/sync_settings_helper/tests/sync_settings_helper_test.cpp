#include "core/utils/sync_settings_helper/sync_settings_helper.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>

namespace core::utils::sync_settings_helper {
namespace sync_settings_helper_test {

struct MergeCase {
  const char* update;
  const char* main;
  const char* want;  // merged text, or the error text
  bool fails;
};

TEST(MergeJSONStrings, MergesReplacesLeavesAndNormalises) {
  const MergeCase cases[] = {
      {R"({"a":2})", R"({"b":3,"a":1})", R"({"a":2,"b":3})", false},
      {"{}", R"({ "b": 1, "a": 2 })", R"({"a":2,"b":1})", false},
      {R"({"x":1})", R"({"a":1})", "MergingJSON update data entry x doesn't exist in main data", true},
      {R"({"a":5,"x":1})", R"({ "a": 1 })", "MergingJSON update data entry x doesn't exist in main data", true},
      {R"({"o":{"a":1}})", R"({"o":{"a":0,"b":0}})", R"({"o":{"a":1,"b":0}})", false},
      {R"({"l":[5]})", R"({"l":[1,2,3]})", R"({"l":[5,2,3]})", false},
      {R"({"l":[]})", R"({"l":[1,2,3]})", R"({"l":[1,2,3]})", false},
      {R"({"l":[1,2,3]})", R"({"l":[9]})", R"({"l":[1,2,3]})", false},
      {R"({"l":["a","b"]})", R"({"l":[{"deep":1}]})", R"({"l":["a","b"]})", false},
      {R"({"l":[{"a":1},{"a":2}]})", R"({"l":[{"a":0}]})",
       "Merging JSON failed due to array having too many entries to fit in the main data (got 2, expected 1)", true},
      {R"({"l":[{"a":1}]})", R"({"l":[{"a":0,"b":5},{"a":7}]})", R"({"l":[{"a":1,"b":5},{"a":7}]})", false},
      {R"({"a":"s<&>"})", R"({"a":{"deep":1}})", R"({"a":"s\u003c\u0026\u003e"})", false},
      {R"({"a":1.0,"b":1e21,"c":0.0000001})", R"({"a":0,"b":0,"c":0})", R"({"a":1,"b":1e+21,"c":1e-7})", false},
      {"7", R"({"a":1})", "7", false},
      {R"("text")", "[1]", R"("text")", false},
      {"not json", R"({"a":1})", "Error merging JSON bytes on updateData", true},
      {R"({"a":1} x)", R"({"a":1})", "Error merging JSON bytes on updateData", true},
      {R"({"a":1})", "{", "Error merging JSON bytes on mainData", true},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(std::string(c.update) + " into " + c.main);
    auto [text, st] = MergeJSONStrings(c.update, c.main);
    if (c.fails) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Text(), c.want);
      EXPECT_EQ(text, c.main);
    } else {
      ASSERT_TRUE(st) << st.error().Text();
      EXPECT_EQ(text, c.want);
    }
  }
}

// Inputs the merge does not define: each is an error of its own, the main text comes back as it
// was, and nothing throws.
TEST(MergeJSONStrings, UndefinedInputsFailWithMainUnchanged) {
  const char* cases[][2] = {
      {R"({"a":true})", R"({"a":1})"},
      {R"({"a":null})", R"({"a":1})"},
      {R"({"l":[1,false]})", R"({"l":[0,0]})"},
      {R"({"l":[null]})", R"({"l":[0]})"},
      {R"({"o":{"a":1}})", R"({"o":3})"},
      {R"({"a":1})", "[1,2]"},
      {R"({"a":1})", "5"},
      {R"({"l":[1]})", R"({"l":{"x":1}})"},
      {"[1]", R"({"a":1})"},
      {"true", R"({"a":1})"},
      {"null", R"({"a":1})"},
      {R"({"l":[1,{"a":1}]})", R"({"l":[0]})"},
      {R"({"l":[1,[2]]})", R"({"l":[0]})"},
      {R"({"l":[[1]]})", R"({"l":[[0]]})"},
      {R"({"l":[true,true]})", R"({"l":[0]})"},
      {R"({"b":1,"a":{"c":1}})", R"({"a":2,"b":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c[0]) + " into " + c[1]);
    auto [text, st] = MergeJSONStrings(c[0], c[1]);
    ASSERT_FALSE(st);
    EXPECT_FALSE(st.error().Text().empty());
    EXPECT_EQ(text, c[1]);
    auto [bytes, bst] = MergeJSONBytes(Bytes(c[0], c[0] + std::strlen(c[0])), Bytes(c[1], c[1] + std::strlen(c[1])));
    ASSERT_FALSE(bst);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c[1]);
  }
}

TEST(MergeJSONMap, LeafUpdateReplacesTheWholeMain) {
  auto merged = MergeJSONMap(nlohmann::json(3.5), nlohmann::json::parse(R"({"a":1})"));
  ASSERT_TRUE(merged);
  EXPECT_EQ(*merged, nlohmann::json(3.5));
}

struct CompareCase {
  const char* left;
  const char* right;
  bool strict;
  bool equal;
  const char* error;  // nullptr when none
};

TEST(DeepCompareJSONString, LeftWithinRight) {
  const CompareCase cases[] = {
      {R"({"a":1})", R"({"a":1,"b":2})", false, true, nullptr},
      {R"({"a":1})", R"({"a":1,"b":2})", true, false, nullptr},
      {R"({"o":{"a":1}})", R"({"o":{"a":1,"b":2}})", true, false, nullptr},
      {R"({"l":[{"a":1}]})", R"({"l":[{"a":1,"b":2}]})", true, false, nullptr},
      {R"({"l":[{"a":1}]})", R"({"l":[{"a":1,"b":2}]})", false, true, nullptr},
      {R"({"l":[1,2]})", R"({"l":[1,2,3]})", false, true, nullptr},
      {R"({"l":[1,2]})", R"({"l":[1,2,3]})", true, true, nullptr},
      {R"({"l":[1,2,3]})", R"({"l":[1,2]})", false, false, nullptr},
      {R"({"l":[1,3]})", R"({"l":[1,2]})", false, false, nullptr},
      {R"({"a":1})", R"({"a":1.0})", false, true, nullptr},
      {R"({"a":"x"})", R"({"a":"x"})", true, true, nullptr},
      {R"({"a":"x"})", R"({"a":"X"})", false, false, nullptr},
      {R"({"a":1})", R"({"b":1})", false, false, nullptr},
      {R"({"a":1})", R"({"a":"1"})", false, false, "Trying to compare float to a nonfloat value"},
      {R"({"a":"s"})", R"({"a":1})", false, false, "Trying to compare string to a non-string"},
      {R"({"a":[1]})", R"({"a":1})", false, false, "Trying to compare slice to a non-slice value"},
      {R"({"l":[1]})", R"({"l":["1"]})", false, false, nullptr},
      {"{}", R"({"a":1})", false, true, nullptr},
      {"not json", "{}", false, false, "Error comparing JSON bytes on data1"},
      {"{}", "not json", false, false, "Error comparing JSON bytes on daat2"},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " within " + c.right + (c.strict ? " strict" : ""));
    auto eq = DeepCompareJSONString(c.left, c.right, c.strict);
    if (c.error) {
      ASSERT_FALSE(eq);
      EXPECT_EQ(eq.error().Text(), c.error);
    } else {
      ASSERT_TRUE(eq) << eq.error().Text();
      EXPECT_EQ(*eq, c.equal);
    }
  }
}

TEST(DeepCompareJSONString, UndefinedInputsAreErrors) {
  const char* cases[][2] = {
      {"[1]", "[1]"},           {"1", R"({"a":1})"},          {R"({"a":1})", "[]"},
      {R"({"a":true})", R"({"a":true})"}, {R"({"a":null})", R"({"a":null})"},
      {R"({"o":{"a":1}})", R"({"o":1})"}, {R"({"l":["x"]})", R"({"l":["x"]})"},
      {R"({"l":[true]})", R"({"l":[true]})"}, {R"({"l":[[1]]})", R"({"l":[[1]]})"},
      {R"({"l":[{"a":1}]})", R"({"l":[1]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c[0]) + " within " + c[1]);
    auto eq = DeepCompareJSONBytes(Bytes(c[0], c[0] + std::strlen(c[0])), Bytes(c[1], c[1] + std::strlen(c[1])), false);
    ASSERT_FALSE(eq);
    EXPECT_FALSE(eq.error().Text().empty());
  }
}

}  // namespace sync_settings_helper_test
}  // namespace core::utils::sync_settings_helper
