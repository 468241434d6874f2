// The strict record reader over decoded event maps.
#include "core/generic_device_settings/devices/event_decoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace event_decoder_test {

namespace devices = core::generic_device_settings::devices;

// Exercises the record reader with a small event record that has a number, a text and a nested
// record. Each JSON text is parsed to a map, decoded into Event and flattened by Decoded to one
// line, either the fields present or the error, which a single table then compares.
struct Inner {
  std::int64_t count = 0;
  std::string label;
  static base::JsonFields JsonDecl() {
    return {"Inner", {base::JsonField<&Inner::count>("count"), base::JsonField<&Inner::label>("label")}};
  }
};
struct Event {
  // Optional members let the test tell a missing or null field from one that was sent as 0 or
  // empty.
  std::optional<std::int64_t> level;
  std::optional<std::string> name;
  std::optional<Inner> inner;
  static base::JsonFields JsonDecl() {
    return {"Event", {base::JsonField<&Event::level>("level"), base::JsonField<&Event::name>("name"),
                      base::JsonField<&Event::inner>("inner")}};
  }
};

devices::JSONMap Map(const std::string& text) { return base::JsonParse(text)->get<devices::JSONMap>(); }

// What a decoding gave, as one line: the present fields, or the error text.
std::string Decoded(const std::string& text) {
  auto e = devices::DecodeEventRecord<Event>(Map(text));
  if (!e) return "error: " + e.error().Text();
  std::string out;
  if (e->level) out += "level=" + std::to_string(*e->level) + " ";
  if (e->name) out += "name=" + *e->name + " ";
  if (e->inner) out += "inner=" + std::to_string(e->inner->count) + "/" + e->inner->label + " ";
  return out;
}

TEST(GenericDeviceEventDecoder, ReadsByTheStrictRules) {
  struct Case {
    const char* event;
    const char* want;
  };
  // Fractions are cut toward zero, so 42.9 gives 42 and -1.5 gives -1. Keys match in any letter
  // case, and with both "Level": 5 and "level": 6 the result is 6. Null leaves an optional empty
  // but a plain member at its default, hence "inner=0/x". A number too large for 64 bits, such as
  // 1e30, is an error rather than being clamped.
  const Case cases[] = {
      {R"({"level": 42.9})", "level=42 "},
      {R"({"level": -1.5})", "level=-1 "},
      {R"({"level": 7, "id": 3, "productId": 99})", "level=7 "},
      {R"({"LEVEL": 5})", "level=5 "},
      {R"({"Level": 5, "level": 6})", "level=6 "},
      {R"({"level": null, "name": null, "inner": null})", ""},
      {R"({"inner": {"COUNT": 3.99}})", "inner=3/ "},
      {R"({"inner": {"count": null, "label": "x"}})", "inner=0/x "},
      {R"({})", ""},
      {R"({"level": "42"})",
       "error: json: cannot unmarshal string into Go struct field Event.level of type int64"},
      {R"({"name": 4})", "error: json: cannot unmarshal number into Go struct field Event.name of type string"},
      {R"({"inner": 4, "level": 1})",
       "error: json: cannot unmarshal number into Go struct field Event.inner of type Inner"},
      {R"({"inner": {"label": true}})",
       "error: json: cannot unmarshal bool into Go struct field Inner.inner.label of type string"},
      {R"({"level": 1e30})", "error: json: cannot unmarshal number 1e+30 into Go struct field Event.level of type int64"},
  };
  for (const auto& c : cases) EXPECT_EQ(Decoded(c.event), c.want) << c.event;
}

}  // namespace event_decoder_test
