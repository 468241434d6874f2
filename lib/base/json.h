// JSON: the canonical writer and the lenient record reader, over nlohmann::json value trees.
//
// Writing (JsonMarshal) gives compact text with no blanks between tokens:
//   - object keys of a value tree or a map in byte order; records in declared field order;
//   - integers in decimal; floats in the shortest text that reads back to the same value (a
//     float field by its own 32-bit shortest form), whole values without a point ("3"), the
//     exponent form below 1e-6 and from 1e21 with the exponent written without leading zeros
//     ("1e-7", "1e+21"); -0 is "-0"; NaN and infinities fail with "json: unsupported value: NaN"
//     ("+Inf", "-Inf");
//   - strings with '"' and '\' escaped, \n \r \t, other control characters as \u00XX, '<' '>'
//     '&' U+2028 U+2029 as \u003c \u003e \u0026 \u2028 \u2029, and every invalid UTF-8 byte
//     as \ufffd.
//
// Reading (JsonUnmarshal) follows the usual lenient decoder:
//   - only the first JSON value of the text is read; text after it is ignored, so "1 x" and
//     "{}garbage" read fine (callers that need a whole document check the rest themselves);
//   - a syntax error inside that value fails the call and leaves the target untouched
//     ("unexpected end of JSON input", "invalid character 'x' looking for beginning of value");
//     arrays and objects nested deeper than 1000 levels fail with "exceeded max depth";
//   - an object key picks a record field by its exact key, else by case-insensitive (Unicode
//     simple folding) comparison, the first declared field winning; unknown keys are ignored;
//   - a value of the wrong type for a field (or a number that does not fit, or a fraction or an
//     exponent for an integer field: 1.5 and 1e2 are both refused by int fields) leaves that
//     field as it was, the other fields still fill, and the first such problem is returned as
//       json: cannot unmarshal string into Go struct field Rec.count of type int64
//     where Rec is the innermost record, the field part is the path of JSON keys from the top
//     record, and the value part is "string", "bool", "array", "object", "number" or, for a
//     number into a numeric field, "number <literal>". Outside records the text is
//       json: cannot unmarshal string into Go value of type int64
//     Type names: bool, int8..int64, uint8..uint64, float32, float64, string, []T,
//     map[string]T, []uint8 (bytes), interface {} (nlohmann::json), json.RawMessage, and a
//     record's declared name;
//   - JSON null leaves scalars and records unchanged, and sets nullable things to null: an
//     std::optional is reset, a vector or map is emptied, an nlohmann::json becomes null;
//   - a value read into an nlohmann::json gets every number as a double; strings decode with
//     invalid UTF-8 bytes and lone surrogate escapes as U+FFFD.
//
// Supported member and value types: bool; integers and enums (as their underlying integer);
// float; double; std::string; std::vector<std::uint8_t> (bytes, written as standard Base64 text
// and read from Base64 text or an array of numbers); std::vector<T>; std::map<std::string, T>;
// std::optional<T>; records; nlohmann::json (any value); base::JsonRaw (text kept as written);
// and types with their own form, which have the two members
//   Result<std::string> MarshalJSON() const;        // one JSON value; checked and compacted
//   Status UnmarshalJSON(std::string_view text);    // the value's text, "null" included
// (a failure of either is reported like a wrong-typed field; MarshalJSON's is wrapped as
// "json: error calling MarshalJSON: ...").
//
// Null versus empty: a plain std::vector or std::map always writes [] or {}. To keep "no list"
// apart from "an empty list", use std::optional<std::vector<T>> (or of a map): std::nullopt
// writes null, an engaged empty vector writes []. With omitempty, such an optional counts as
// empty when it is std::nullopt or holds no element; any other std::optional counts as empty
// only when it is std::nullopt.
//
// Records list their fields once, in the order they are written:
//
//   struct Rec {
//     std::string name;
//     std::int64_t count = 0;
//     std::optional<std::vector<std::string>> tags;   // null when absent
//     Base base;                                       // a record whose fields are merged in
//     int scratch = 0;                                 // not listed: never read or written
//     static base::JsonFields JsonDecl() {
//       return {"Rec", {base::JsonField<&Rec::name>("name"),
//                       base::JsonField<&Rec::count>("count,omitempty"),
//                       base::JsonField<&Rec::tags>("tags"),
//                       base::JsonEmbed<&Rec::base>()}};
//     }
//   };
//
// The name ("Rec") is used in error texts. A tag is the key, then options after commas:
//   omitempty  the field is left out when it holds false, 0, an empty string, vector or map, a
//              null nlohmann::json, an empty JsonRaw or an empty optional (records never are);
//   string     a bool, number or string field (or an optional of one) is written as a JSON
//              string holding its JSON text ("12", "\"abc\""), and read back from one; any
//              other value but null is refused with "json: invalid use of ,string struct tag,
//              trying to unmarshal \"x\" into int64"; on other types the option does nothing.
// An unknown option, an empty key and two fields of one record with the same key are
// programming errors, asserted when the table is built. The tag "-" skips the field (for a
// member listed only to show it is left out on purpose); "-," names the key "-".
// Embedded records (JsonEmbed) merge their fields into the outer object; when several fields
// end up with one key the shallowest wins, and a tie at one depth drops the key altogether. A
// record whose definition cannot be edited can declare its fields with a free function
// `base::JsonFields JsonDecl(const Rec*)` found by argument-dependent lookup.
//
// Nothing here keeps state besides each record type's field table, built once on first use in
// a thread-safe way; every function may be called from any task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/base/error.h"

namespace base {

// A JSON value kept as the text it was read as (inner blanks included). Written after a check
// that it is one valid value, compacted and with the canonical escaping of '<' '>' '&' U+2028
// U+2029; the empty text stands for no value and is written as null.
struct JsonRaw {
  std::string text;
  bool operator==(const JsonRaw&) const = default;
};

namespace json_detail {

enum class TypeKind : std::uint8_t {
  kBool,
  kInt,
  kUint,
  kFloat32,
  kFloat64,
  kString,
  kBytes,
  kValue,
  kRaw,
  kVector,
  kMap,
  kOptional,
  kRecord,
  kCustom,
};

struct RecordInfo;

// How the non-template writer and reader reach a value of one C++ type. Only the entries the
// kind needs are set.
struct TypeOps {
  TypeKind kind;
  std::uint8_t bits = 0;
  const TypeOps* elem = nullptr;
  // kInt / kUint
  std::int64_t (*getInt)(const void*) = nullptr;
  void (*setInt)(void*, std::int64_t) = nullptr;
  std::uint64_t (*getUint)(const void*) = nullptr;
  void (*setUint)(void*, std::uint64_t) = nullptr;
  std::int64_t minInt = 0;
  std::uint64_t maxUint = 0;
  // kVector, kMap: size; kVector: element access and growth
  std::size_t (*size)(const void*) = nullptr;
  const void* (*at)(const void*, std::size_t) = nullptr;
  void (*clear)(void*) = nullptr;
  void* (*append)(void*) = nullptr;
  // kMap: visit entries in key order; slot gives a fresh element stored under the key
  void (*each)(const void*, void* ctx, bool (*fn)(void*, const std::string&, const void*)) = nullptr;
  void* (*slot)(void*, const std::string&) = nullptr;
  // kOptional
  const void* (*get)(const void*) = nullptr;
  void* (*emplace)(void*) = nullptr;
  void (*reset)(void*) = nullptr;
  // kRecord
  const RecordInfo& (*record)() = nullptr;
  // kCustom
  Result<std::string> (*marshal)(const void*) = nullptr;
  Status (*unmarshal)(void*, std::string_view) = nullptr;
};

// One declared field: its tag, the ops of its type and how to reach it inside its record.
struct FieldDesc {
  std::string_view tag;
  const TypeOps* ops;
  void* (*access)(void*);
  bool embedded;
};

}  // namespace json_detail

// A record's declaration: its name (used in error texts) and its fields in written order.
struct JsonFields {
  std::string_view name;
  std::vector<json_detail::FieldDesc> fields;
};

namespace json_detail {

// The table built from a record's declaration; defined in json.cpp.
const RecordInfo* BuildRecordInfo(const JsonFields& decl);

template <class T>
struct MemberTraits;
template <class C, class M>
struct MemberTraits<M C::*> {
  using Class = C;
  using Member = M;
};

template <auto M>
void* Access(void* record) {
  using Traits = MemberTraits<decltype(M)>;
  return &(static_cast<typename Traits::Class*>(record)->*M);
}

template <class T>
concept HasMemberDecl = requires {
  { T::JsonDecl() } -> std::convertible_to<JsonFields>;
};
template <class T>
concept HasFreeDecl = requires(const T* p) {
  { JsonDecl(p) } -> std::convertible_to<JsonFields>;
};
template <class T>
concept Record = HasMemberDecl<T> || HasFreeDecl<T>;

// Types with their own JSON form: MarshalJSON gives one JSON value as text (checked and
// compacted by the writer), UnmarshalJSON receives the text of the value read, null included.
template <class T>
concept Custom = requires(const T& c, T& m, std::string_view text) {
  { c.MarshalJSON() } -> std::same_as<Result<std::string>>;
  { m.UnmarshalJSON(text) } -> std::same_as<Status>;
};

template <class T>
const RecordInfo& RecordInfoFor() {
  static const RecordInfo* info = [] {
    if constexpr (HasMemberDecl<T>) {
      return BuildRecordInfo(T::JsonDecl());
    } else {
      return BuildRecordInfo(JsonDecl(static_cast<const T*>(nullptr)));
    }
  }();
  return *info;
}

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T, class C, class A>
struct IsMap<std::map<std::string, T, C, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
consteval TypeOps MakeOps();

template <class T>
inline constexpr TypeOps kOps = MakeOps<T>();

template <class T>
consteval TypeOps MakeOps() {
  if constexpr (Custom<T>) {
    TypeOps ops{TypeKind::kCustom};
    ops.marshal = [](const void* p) { return static_cast<const T*>(p)->MarshalJSON(); };
    ops.unmarshal = [](void* p, std::string_view text) { return static_cast<T*>(p)->UnmarshalJSON(text); };
    return ops;
  } else if constexpr (std::is_same_v<T, bool>) {
    return TypeOps{TypeKind::kBool};
  } else if constexpr (std::is_enum_v<T>) {
    using U = std::underlying_type_t<T>;
    TypeOps ops = MakeOps<U>();
    if constexpr (std::is_signed_v<U>) {
      ops.getInt = [](const void* p) { return static_cast<std::int64_t>(*static_cast<const T*>(p)); };
      ops.setInt = [](void* p, std::int64_t v) { *static_cast<T*>(p) = static_cast<T>(v); };
    } else {
      ops.getUint = [](const void* p) { return static_cast<std::uint64_t>(*static_cast<const T*>(p)); };
      ops.setUint = [](void* p, std::uint64_t v) { *static_cast<T*>(p) = static_cast<T>(v); };
    }
    return ops;
  } else if constexpr (std::is_integral_v<T>) {
    static_assert(!std::is_same_v<T, char> && !std::is_same_v<T, char8_t> &&
                      !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t> &&
                      !std::is_same_v<T, wchar_t>,
                  "character types have no JSON form; use std::string or a sized integer");
    if constexpr (std::is_signed_v<T>) {
      TypeOps ops{TypeKind::kInt, static_cast<std::uint8_t>(sizeof(T) * 8)};
      ops.getInt = [](const void* p) { return static_cast<std::int64_t>(*static_cast<const T*>(p)); };
      ops.setInt = [](void* p, std::int64_t v) { *static_cast<T*>(p) = static_cast<T>(v); };
      ops.minInt = std::numeric_limits<T>::min();
      ops.maxUint = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
      return ops;
    } else {
      TypeOps ops{TypeKind::kUint, static_cast<std::uint8_t>(sizeof(T) * 8)};
      ops.getUint = [](const void* p) { return static_cast<std::uint64_t>(*static_cast<const T*>(p)); };
      ops.setUint = [](void* p, std::uint64_t v) { *static_cast<T*>(p) = static_cast<T>(v); };
      ops.maxUint = std::numeric_limits<T>::max();
      return ops;
    }
  } else if constexpr (std::is_same_v<T, float>) {
    return TypeOps{TypeKind::kFloat32, 32};
  } else if constexpr (std::is_same_v<T, double>) {
    return TypeOps{TypeKind::kFloat64, 64};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return TypeOps{TypeKind::kString};
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    return TypeOps{TypeKind::kBytes};
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return TypeOps{TypeKind::kValue};
  } else if constexpr (std::is_same_v<T, JsonRaw>) {
    return TypeOps{TypeKind::kRaw};
  } else if constexpr (IsVector<T>::value) {
    using E = typename T::value_type;
    static_assert(!std::is_same_v<E, bool>, "std::vector<bool> has no element addresses; use std::vector<int>");
    TypeOps ops{TypeKind::kVector};
    ops.elem = &kOps<E>;
    ops.size = [](const void* p) { return static_cast<const T*>(p)->size(); };
    ops.at = [](const void* p, std::size_t i) -> const void* { return &(*static_cast<const T*>(p))[i]; };
    ops.clear = [](void* p) { static_cast<T*>(p)->clear(); };
    ops.append = [](void* p) -> void* { return &static_cast<T*>(p)->emplace_back(); };
    return ops;
  } else if constexpr (IsMap<T>::value) {
    using E = typename T::mapped_type;
    TypeOps ops{TypeKind::kMap};
    ops.elem = &kOps<E>;
    ops.size = [](const void* p) { return static_cast<const T*>(p)->size(); };
    ops.clear = [](void* p) { static_cast<T*>(p)->clear(); };
    ops.each = [](const void* p, void* ctx, bool (*fn)(void*, const std::string&, const void*)) {
      for (const auto& [k, v] : *static_cast<const T*>(p)) {
        if (!fn(ctx, k, &v)) return;
      }
    };
    ops.slot = [](void* p, const std::string& k) -> void* {
      E& e = (*static_cast<T*>(p))[k];
      e = E{};
      return &e;
    };
    return ops;
  } else if constexpr (IsOptional<T>::value) {
    using E = typename T::value_type;
    TypeOps ops{TypeKind::kOptional};
    ops.elem = &kOps<E>;
    ops.get = [](const void* p) -> const void* {
      const T& o = *static_cast<const T*>(p);
      return o ? &*o : nullptr;
    };
    ops.emplace = [](void* p) -> void* {
      T& o = *static_cast<T*>(p);
      if (!o) o.emplace();
      return &*o;
    };
    ops.reset = [](void* p) { static_cast<T*>(p)->reset(); };
    return ops;
  } else if constexpr (Record<T>) {
    TypeOps ops{TypeKind::kRecord};
    ops.record = &RecordInfoFor<T>;
    return ops;
  } else {
    static_assert(sizeof(T) == 0, "this type has no JSON form: declare JsonDecl() or the JSON hooks");
    return TypeOps{TypeKind::kBool};
  }
}

Result<std::string> Marshal(const TypeOps& ops, const void* value);
Status Unmarshal(std::string_view text, const TypeOps& ops, void* value);

}  // namespace json_detail

// A field of record `Class` for `&Class::member`, with a tag "key", "key,omitempty" or "-".
template <auto Member>
json_detail::FieldDesc JsonField(std::string_view tag) {
  using M = typename json_detail::MemberTraits<decltype(Member)>::Member;
  return {tag, &json_detail::kOps<M>, &json_detail::Access<Member>, false};
}

// An embedded record whose fields are written and read as if they were the outer record's.
template <auto Member>
json_detail::FieldDesc JsonEmbed() {
  using M = typename json_detail::MemberTraits<decltype(Member)>::Member;
  static_assert(json_detail::Record<M>, "only records can be embedded");
  return {"", &json_detail::kOps<M>, &json_detail::Access<Member>, true};
}

// ---- Writing --------------------------------------------------------------------------------

// The canonical text of a value tree. Fails on NaN or infinite numbers, on binary values and on
// discarded values.
Result<std::string> JsonMarshal(const nlohmann::json& value);

// The canonical text of a record or any other supported type.
template <class T>
Result<std::string> JsonMarshal(const T& value) {
  return json_detail::Marshal(json_detail::kOps<T>, &value);
}

// `s` as a JSON string literal, quotes included, with the canonical escaping.
std::string JsonQuote(std::string_view s);
void AppendJsonQuoted(std::string& out, std::string_view s);

// The canonical text of one number: AppendJsonFloat64 for doubles, AppendJsonFloat32 for
// 32-bit floats. Both fail on NaN and infinities and then append nothing.
Status AppendJsonFloat64(std::string& out, double v);
Status AppendJsonFloat32(std::string& out, float v);

// The double whose canonical text is the 32-bit shortest text of `f` (0.1f gives 0.1, not
// 0.10000000149011612). Store 32-bit values in a value tree through this so that they write
// in their own form.
double JsonFloat32(float f);

// ---- nlohmann's own reader and writer -------------------------------------------------------
// The same as nlohmann::json::parse and dump(), compiled once here: the reader and the writer are
// large templates that every file calling them would otherwise compile again.

// value.dump(indent): nlohmann's text, compact for indent -1; throws nlohmann::json::type_error
// on a string that is not UTF-8.
std::string NlohmannDump(const nlohmann::json& value, int indent = -1);
// nlohmann::json::parse(text): throws nlohmann::json::parse_error when `text` is not one JSON
// value.
nlohmann::json NlohmannParse(std::string_view text);
// nlohmann::json::parse(text, nullptr, false): a discarded value (is_discarded()) when `text`
// is not one JSON value.
nlohmann::json NlohmannParseOrDiscarded(std::string_view text);

// ---- Reading --------------------------------------------------------------------------------

// Reads the first JSON value of `text` into `out` (see the file comment for the rules).
template <class T>
Status JsonUnmarshal(std::string_view text, T& out) {
  return json_detail::Unmarshal(text, json_detail::kOps<T>, &out);
}
Status JsonUnmarshal(std::string_view text, nlohmann::json& out);

enum class JsonNumbers {
  kDouble,  // every number a double, as JsonUnmarshal reads into a value tree
  kExact,   // integers that fit in 64 bits stay integers, other numbers are doubles
};

// The first JSON value of `text` as a value tree. Syntax errors and numbers beyond the range
// of a double fail.
Result<nlohmann::json> JsonParse(std::string_view text, JsonNumbers numbers = JsonNumbers::kDouble);

// Succeeds when `text` is exactly one JSON value, blanks around it allowed; otherwise the
// syntax error, e.g. "invalid character 'x' after top-level value". For callers that must
// refuse trailing text, which the reader itself ignores.
Status JsonValidate(std::string_view text);

// Conversions between records and value trees through their JSON text, with the reader's and
// the writer's rules (JsonToValue keeps integers exact).
template <class T>
Status JsonFromValue(const nlohmann::json& value, T& out) {
  Result<std::string> text = JsonMarshal(value);
  if (!text) return std::unexpected(text.error());
  return JsonUnmarshal(*text, out);
}
// (J only keeps the result type dependent, so that nlohmann::json need not be complete here.)
template <class T, class J = nlohmann::json>
Result<J> JsonToValue(const T& value) {
  auto text = JsonMarshal(value);
  if (!text) return std::unexpected(text.error());
  return JsonParse(*text, JsonNumbers::kExact);
}

}  // namespace base
