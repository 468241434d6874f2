#include "core/models/macro/convert/binding.h"

#include <gtest/gtest.h>

namespace core::models::macro::convert {
namespace binding_test {

domains::Binding Stored(std::string type, std::string trigger, std::string transparent, std::string options) {
  domains::Binding b;
  b.Id = 11;
  b.ConfigId = "cfg";
  b.Type = std::move(type);
  b.TriggerData = std::move(trigger);
  b.TransparentMacroData = std::move(transparent);
  b.PlaybackOptionsData = std::move(options);
  b.MacroId = "m-1";
  b.KveCommandId = "k-1";
  b.OSMacroType = "copy";
  b.IsPassthrough = true;
  return b;
}

TEST(ParsedBinding, RoundTripsToTheCanonicalTexts) {
  struct Case {
    const char* name;
    domains::Binding in;
    std::string trigger, transparent, options;
  };
  const std::vector<Case> cases = {
      {"macro with the stored default options",
       Stored("macro", R"({"hidCode":4,"page":7,"type":2,"direction":1})", "", std::string(domains::kDefaultPlaybackOptionsData)),
       R"({"hidCode":4,"page":7,"type":2,"direction":1})", "", R"({"type":0,"num_repeat":1,"repeat_delay":15})"},
      {"keys in another order and case, negative direction",
       Stored("kve_command", R"({ "Direction": -1, "type": 0, "HIDCODE": 300, "page": 1 })", "",
              R"({"repeat_delay":65535,"num_repeat":255,"type":4})"),
       R"({"hidCode":300,"page":1,"type":0,"direction":-1})", "", R"({"type":4,"num_repeat":255,"repeat_delay":65535})"},
      {"transparent macro keeps its data",
       Stored("transparent_macro", R"({"hidCode":1,"page":9,"type":0,"direction":0})", R"({"type":1,"page":1,"hidCode":49})",
              R"({"type":1,"num_repeat":3,"repeat_delay":20})"),
       R"({"hidCode":1,"page":9,"type":0,"direction":0})", R"({"hidCode":49,"page":1,"type":1})",
       R"({"type":1,"num_repeat":3,"repeat_delay":20})"},
      {"other kinds drop transparent data, even unreadable",
       Stored("os_macro", R"({"hidCode":2})", "not json", R"({})"), R"({"hidCode":2,"page":0,"type":0,"direction":0})", "",
       R"({"type":0,"num_repeat":0,"repeat_delay":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseBinding(c.in);
    ASSERT_TRUE(parsed) << parsed.error().Text();
    EXPECT_EQ(parsed->Id, 11);
    EXPECT_EQ(parsed->ConfigId, "cfg");
    EXPECT_EQ(parsed->MacroId, "m-1");
    EXPECT_EQ(parsed->KveCommandId, "k-1");
    EXPECT_EQ(parsed->OSMacroType, "copy");
    EXPECT_TRUE(parsed->IsPassthrough);
    auto back = MarshallParsedBinding(*parsed);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(back->TriggerData, c.trigger);
    EXPECT_EQ(back->TransparentMacroData, c.transparent);
    EXPECT_EQ(back->PlaybackOptionsData, c.options);
    EXPECT_EQ(back->Type, c.in.Type);
    EXPECT_EQ(back->Id, 11);
    EXPECT_EQ(back->ConfigId, "cfg");
    EXPECT_TRUE(back->IsPassthrough);
  }
}

TEST(ParsedBinding, DecodingFailuresAreReturned) {
  const std::string trigger = R"({"hidCode":4,"page":7,"type":2,"direction":1})";
  const std::string options = R"({"type":0,"num_repeat":1,"repeat_delay":15})";
  struct Case {
    const char* name;
    domains::Binding in;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty playback text", Stored("macro", trigger, "", ""), "unexpected end of JSON input"},
      {"empty trigger", Stored("macro", "", "", options), "unexpected end of JSON input"},
      {"trigger of the wrong type", Stored("macro", R"({"hidCode":"4"})", "", options),
       "json: cannot unmarshal string into Go struct field Trigger.hidCode of type uint16"},
      {"direction out of range", Stored("macro", R"({"direction":200})", "", options),
       "json: cannot unmarshal number 200 into Go struct field Trigger.direction of type int8"},
      {"unreadable transparent data", Stored("transparent_macro", trigger, "{", options), "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseBinding(c.in);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().Text(), c.error);
  }
}

}  // namespace binding_test
}  // namespace core::models::macro::convert
