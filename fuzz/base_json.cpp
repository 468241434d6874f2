// Fuzz target: base JSON reading, into a value tree and into a record with every kind of field,
// and the canonical writer on what was read.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/json.h"

namespace {

// Record uses this type twice, as the element of a list and as an embedded member, so one
// declaration serves both paths.
struct Inner {
  std::string name;
  double ratio = 0;
  static base::JsonFields JsonDecl() {
    return {"Inner", {base::JsonField<&Inner::name>("name"), base::JsonField<&Inner::ratio>("ratio,omitempty")}};
  }
};

struct Record {
  // The scalar defaults here and below are needed: the record is written out even after a failed
  // read, and a field the input never reached would otherwise be read uninitialised.
  bool flag = false;
  // Narrow beside the 64-bit count: 300 fits there but not here, where the largest value is 127.
  std::int8_t small = 0;
  std::int64_t count = 0;
  std::uint32_t mask = 0;
  float level = 0;
  std::string text;
  std::vector<std::uint8_t> bytes;
  std::vector<Inner> items;
  std::map<std::string, std::int64_t> totals;
  std::optional<std::vector<std::string>> tags;
  std::int64_t quoted = 0;
  nlohmann::json any;
  base::JsonRaw raw;
  Inner inner;
  static base::JsonFields JsonDecl() {
    return {"Record",
            {base::JsonField<&Record::flag>("flag"), base::JsonField<&Record::small>("small"),
             base::JsonField<&Record::count>("count,omitempty"), base::JsonField<&Record::mask>("mask"),
             base::JsonField<&Record::level>("level"), base::JsonField<&Record::text>("text"),
             base::JsonField<&Record::bytes>("bytes"), base::JsonField<&Record::items>("items"),
             base::JsonField<&Record::totals>("totals"), base::JsonField<&Record::tags>("tags"),
             base::JsonField<&Record::quoted>("quoted,string"), base::JsonField<&Record::any>("any"),
             base::JsonField<&Record::raw>("raw"), base::JsonEmbed<&Record::inner>()}};
  }
};

}  // namespace

// Results are neither compared nor reported, so an input counts as a finding only when it crashes,
// hangs or trips a sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The view borrows the fuzzer's buffer, which has no terminating NUL; only size bounds the
  // reads.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto tree = base::JsonParse(text)) (void)base::JsonMarshal(*tree);
  if (auto exact = base::JsonParse(text, base::JsonNumbers::kExact)) (void)base::JsonMarshal(*exact);
  nlohmann::json value;
  if (base::JsonUnmarshal(text, value)) (void)base::JsonMarshal(value);
  Record record;
  (void)base::JsonUnmarshal(text, record);  // a wrong-typed field still leaves a record to write
  (void)base::JsonMarshal(record);
  (void)base::JsonValidate(text);
  // Zero even for text that no reader accepts, so libFuzzer may keep it in the corpus.
  return 0;
}
