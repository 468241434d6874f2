// JSON read as events: the same values, numbers and failures as the value-tree reader.
#include "lib/base/json_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace base {
namespace json_events_test {

// Builds a value tree from the events, the way JsonParse builds one.
class TreeBuilder final : public JsonEvents {
 public:
  // Holds the finished document once the outermost value has been put; null before any event.
  nlohmann::json root;

  void Null() override { Put(nullptr); }
  void Bool(bool v) override { Put(v); }
  void Integer(std::int64_t v) override { Put(v); }
  void Unsigned(std::uint64_t v) override { Put(v); }
  void Double(double v) override { Put(v); }
  void String(std::string&& v) override { Put(std::move(v)); }
  // Put returns the address of the stored container, which stays on the stack until its end event.
  // The address holds because a parent gets no new element while a child is open.
  void BeginArray() override { open_.push_back(Put(nlohmann::json::array())); }
  void BeginObject() override { open_.push_back(Put(nlohmann::json::object())); }
  void EndArray() override { open_.pop_back(); }
  void EndObject() override { open_.pop_back(); }
  // One slot is enough: Put uses the name to store the value before a nested object can send a key
  // of its own.
  void Key(std::string&& name) override { key_ = std::move(name); }

 private:
  nlohmann::json* Put(nlohmann::json v) {
    if (open_.empty()) return &(root = std::move(v));
    nlohmann::json& top = *open_.back();
    if (top.is_array()) return &top.emplace_back(std::move(v));
    // Assigning through the key makes a repeated name overwrite the earlier value, so "b" in the
    // first text ends as 1.
    return &(top[key_] = std::move(v));
  }
  std::vector<nlohmann::json*> open_;
  std::string key_;
};

TEST(JsonEvents, TellWhatTheTreeReaderReads) {
  // One level more than the 1000 the readers accept.
  const std::string deep(1001, '[');
  const char* texts[] = {
      R"({"b":[true,null,2.5,"x\u00e9\n"],"a":{"c":false},"b":1})",
      R"([1,-9223372036854775808,18446744073709551615,1e2,0.1,-0.0])",
      R"("lone" trailing text)",
      "  7  ",
      R"({"n":1e400})",
      R"([1e400,1e500])",
      R"([1e400,)",
      R"({"a":1,})",
      R"({"a" 1})",
      "",
      "nul",
      "\"\xff\"",
      deep.c_str(),
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    for (JsonNumbers numbers : {JsonNumbers::kExact, JsonNumbers::kDouble}) {
      auto tree = JsonParse(text, numbers);
      TreeBuilder events;
      auto told = JsonParseEvents(text, numbers, events);
      ASSERT_EQ(told.has_value(), tree.has_value()) << (tree ? "" : tree.error().Text());
      if (!tree) {
        EXPECT_EQ(told.error().Text(), tree.error().Text());
        continue;
      }
      // Equality treats 1 and 1.0 as the same number, so it would miss an integer told as a
      // double; the dump comparison below sees "1" against "1.0".
      EXPECT_EQ(events.root, *tree);
      // Integer kinds are kept apart, as the tree keeps them.
      EXPECT_EQ(events.root.dump(), tree->dump());
    }
  }
}

}  // namespace json_events_test
}  // namespace base
