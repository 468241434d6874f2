// Built-ins: strings (split and join, trims, case conversion, length, substrings, prefix and
// suffix tests, the ten comparisons and parse).
//
// Texts are UTF-8 byte strings; lengths and positions count bytes. Case mapping uses the
// Unicode simple mappings rune by rune; a byte that is not part of a valid UTF-8 sequence is
// kept as it is, so `substring` cuts inside a character survive a case change unchanged.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "lib/base/utf8.h"
#include "parenth/builtins.h"
#include "parenth/frames_util.h"
#include "parenth/primitives.h"
#include "parenth/reader.h"

namespace parenth {

namespace {

// Implements the string built-ins as bodies that read their arguments off an evaluated list, check
// the types and build a fresh result cell; the `!` case conversions instead write into the cell
// they were given. RegisterStringBuiltins binds each body to its name and argument count.
// PrimitiveFunction::Apply checks that count before a body runs, so the bodies take Car, Cadr and
// Caddr without counting again. Bad arguments come back as error results rather than exceptions,
// and no state is kept between calls. Families of similar built-ins share one body, chosen by a
// template argument, a mode or an order.
bool IsString(const Data* d) { return d != nullptr && d->Type == StringType; }

// `format` must hold exactly one %s, which receives the printed form of the offending value.
base::Result<DataPtr> Refuse(std::string_view format, const Data* d, SymbolTableFrame* env) {
  return PrimError(base::Sprintf(format, String(d)), env);
}

// Maps every valid rune with `map`; invalid bytes pass through unchanged.
template <class Map>
std::string MapRunes(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto [rune, size] = base::utf8::DecodeRune(s);
    // Both conditions are needed: kRuneError with size 1 marks an undecodable byte, while a
    // kRuneError spelled out in the text takes more bytes and goes through `map` like any other
    // rune.
    if (rune == base::utf8::kRuneError && size == 1) {
      out.push_back(s.front());
    } else {
      base::utf8::AppendRune(out, map(rune));
    }
    // Advances by the bytes consumed, not by the length written, which may differ.
    s.remove_prefix(size);
  }
  return out;
}

std::string Upcase(std::string_view s) { return MapRunes(s, [](char32_t r) { return base::unicode::ToUpper(r); }); }
std::string Downcase(std::string_view s) { return MapRunes(s, [](char32_t r) { return base::unicode::ToLower(r); }); }
// The first byte upper-cased, everything after it lower-cased; a first character that is not
// ASCII is split after its first byte, whose lone bytes are then kept as they are.
std::string Capitalize(std::string_view s) {
  // Needed for the line below: substr(1) on an empty view throws std::out_of_range, which Guarded
  // does not turn into an evaluation error.
  if (s.empty()) return {};
  // "hELLO" becomes "H" + "ello". With "ÉCOLE" the two bytes of É land in different halves, each
  // invalid alone, so both are copied and the result is "École".
  return Upcase(s.substr(0, 1)) + Downcase(s.substr(1));
}

base::Result<DataPtr> StringSplitImpl(Data* args, SymbolTableFrame* env) {
  Data* text = Car(args);
  Data* sep = Cadr(args);
  if (!IsString(text)) return Refuse("string-split requires a string but was given %s.", text, env);
  if (!IsString(sep)) return Refuse("string-split requires a string separater but was given %s.", sep, env);
  std::vector<DataPtr> pieces;
  // The pieces are owned strings, so each can be moved into its cell instead of copied.
  for (std::string& piece : base::strings::Split(StringValue(text), StringValue(sep))) {
    pieces.push_back(StringWithValue(std::move(piece)));
  }
  return ArrayToList(pieces);
}

base::Result<DataPtr> StringJoinImpl(Data* args, SymbolTableFrame* env) {
  Data* list = Car(args);
  // An empty list passes this check, skips the loop below and gives an empty string.
  if (NotNilP(list) && list->Type != ConsCellType && list->Type != AlistType) {
    return Refuse("string-join requires a list of strings to be joined but was given %s.", list, env);
  }
  std::string sep;
  // The separator is optional; leaving it out or passing an empty list joins with nothing in
  // between.
  if (NotNilP(Cdr(args))) {
    Data* s = Cadr(args);
    if (IsString(s)) {
      sep = StringValue(s);
    } else if (NotNilP(s)) {
      return Refuse("string-join requires a string separater but was given %s.", s, env);
    }
  }
  std::string out;
  bool first = true;
  for (const Data* c = list; IsConsKind(c) && NotNilP(c); c = Cdr(c)) {
    Data* e = Car(c);
    if (!IsString(e)) return Refuse("string-join requires a list of strings but %s was in the list.", e, env);
    // A flag is used rather than testing whether `out` is empty, since leading elements may be
    // empty strings: "" and "a" joined with "," must give ",a", not "a".
    if (!first) out += sep;
    out += StringValue(e);
    first = false;
  }
  return StringWithValue(std::move(out));
}

enum class TrimMode { kBoth, kLeft, kRight };

// Shared by the three trim built-ins, which differ only in `mode`; their error texts all say
// string-trim.
base::Result<DataPtr> doTrim(Data* args, SymbolTableFrame* env, TrimMode mode) {
  Data* text = Car(args);
  if (!IsString(text)) return Refuse("string-trim requires a string but was given %s.", text, env);
  std::string set = " \t\r\n\v\f";
  // The default whitespace set is replaced, not extended: given "x" as the second argument, blanks
  // are no longer trimmed.
  if (Length(args) == 2) {
    Data* chars = Cadr(args);
    if (!IsString(chars)) return Refuse("string-trim requires a string set of trim characters but was given %s.", chars, env);
    set = StringValue(chars);
  }
  // Kept as a named local because `out` is only a view; the text must stay alive until the copy in
  // the return statement.
  const std::string s = StringValue(text);
  std::string_view out;
  switch (mode) {
    case TrimMode::kBoth: out = base::strings::Trim(s, set); break;
    case TrimMode::kLeft: out = base::strings::TrimLeft(s, set); break;
    case TrimMode::kRight: out = base::strings::TrimRight(s, set); break;
  }
  return StringWithValue(std::string(out));
}

// One case conversion: a new String, or with `bang` the given cell changed in place.
template <std::string (*Convert)(std::string_view)>
PrimitiveBody CaseBody(std::string name, bool bang) {
  return [name = std::move(name), bang](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    Data* text = Car(args);
    if (!IsString(text)) return PrimError(base::Sprintf("%s requires a string but was given %s.", name, String(text)), env);
    // The new text is complete in its own string before the cell is overwritten below.
    std::string converted = Convert(StringValue(text));
    if (!bang) return StringWithValue(std::move(converted));
    SetStringValue(text, std::move(converted));
    // Returns the same cell, so everything else that refers to it sees the changed text as well.
    return DataPtr(text);
  };
}

base::Result<DataPtr> StringLengthImpl(Data* args, SymbolTableFrame* env) {
  Data* text = Car(args);
  if (!IsString(text)) return Refuse("string-length requires a string but was given %s.", text, env);
  // Counts bytes, so "é" has length 2.
  return IntegerWithValue(static_cast<std::int64_t>(StringValue(text).size()));
}

base::Result<DataPtr> StringNullImpl(Data* args, SymbolTableFrame* env) {
  Data* text = Car(args);
  if (!IsString(text)) return Refuse("string-null? requires a string but was given %s.", text, env);
  return DataPtr(BooleanWithValue(StringValue(text).empty()));
}

// Checks run in a fixed order, text, then start, then end, so with several bad arguments the first
// of these is the one reported.
base::Result<DataPtr> SubstringImpl(Data* args, SymbolTableFrame* env) {
  Data* text = Car(args);
  Data* start = Cadr(args);
  Data* end = Caddr(args);
  if (!IsString(text)) return Refuse("substring requires a string but was given %s.", text, env);
  const std::string s = StringValue(text);
  const auto length = static_cast<std::int64_t>(s.size());
  if (start == nullptr || start->Type != IntegerType) {
    return Refuse("substring requires integer start but was given %s.", start, env);
  }
  const std::int64_t from = IntegerValue(start);
  if (from < 0) return Refuse("substring requires a start of 0 or more but was given %s.", start, env);
  // A start equal to the length is accepted: on "abc", 3 and 3 give the empty string.
  if (from > length) return PrimError("substring requires start < length of the string.", env);
  if (end == nullptr || end->Type != IntegerType) {
    return Refuse("substring requires integer end but was given %s.", end, env);
  }
  const std::int64_t to = IntegerValue(end);
  if (to < 0) return Refuse("substring requires an end of 0 or more but was given %s.", end, env);
  if (to > length) return PrimError("substring requires end < length of the string.", env);
  if (to < from) return PrimError("substring requires start <= end.", env);
  // Here 0 <= from <= to <= length holds, so neither cast can wrap and substr cannot throw. On
  // "hello", 1 and 3 take 2 bytes from position 1, "el".
  return StringWithValue(s.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
}

// The two-string tests: both arguments must be Strings, the first then the second.
template <bool (*Test)(std::string_view, std::string_view)>
PrimitiveBody PairTest(std::string message) {
  return [message = std::move(message)](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    Data* a = Car(args);
    Data* b = Cadr(args);
    if (!IsString(a)) return Refuse(message, a, env);
    if (!IsString(b)) return Refuse(message, b, env);
    return DataPtr(BooleanWithValue(Test(StringValue(a), StringValue(b))));
  };
}

// In these three tests the sought part comes first and the text second, matching the order in
// which PairTest passes the arguments. An empty part matches every text, even an empty one.
bool Occurs(std::string_view pattern, std::string_view text) { return text.find(pattern) != std::string_view::npos; }
bool Prefix(std::string_view prefix, std::string_view text) { return text.starts_with(prefix); }
bool Suffix(std::string_view suffix, std::string_view text) { return text.ends_with(suffix); }

enum class StringOrder { kEqual, kLess, kGreater, kLessEqual, kGreaterEqual };

// Builds all ten comparisons from one three-way compare; `name` serves only the error text.
PrimitiveBody Comparison(std::string name, StringOrder order, bool ignoreCase) {
  return [name = std::move(name), order, ignoreCase](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    Data* a = Car(args);
    Data* b = Cadr(args);
    for (Data* d : {a, b}) {
      if (!IsString(d)) return PrimError(base::Sprintf("%s requires a string but was given %s.", name, String(d)), env);
    }
    std::string x = StringValue(a);
    std::string y = StringValue(b);
    // Lowers local copies, so the argument cells keep their case. The mapping is rune by rune, not
    // full case folding: "ß" and "SS" stay different.
    if (ignoreCase) {
      x = Downcase(x);
      y = Downcase(y);
    }
    // Only the sign of `c` matters. "Zoo" is less than "apple" because Z (0x5A) precedes a (0x61),
    // but with case ignored "zoo" is greater. A proper prefix sorts before the longer text.
    const int c = x.compare(y);  // byte order: std::string compares as unsigned char
    bool result = false;
    switch (order) {
      case StringOrder::kEqual: result = c == 0; break;
      case StringOrder::kLess: result = c < 0; break;
      case StringOrder::kGreater: result = c > 0; break;
      case StringOrder::kLessEqual: result = c <= 0; break;
      case StringOrder::kGreaterEqual: result = c >= 0; break;
    }
    return DataPtr(BooleanWithValue(result));
  };
}

base::Result<DataPtr> ParseImpl(Data* args, SymbolTableFrame*) {
  Data* text = Car(args);
  if (!IsString(text)) return base::Fail(base::Sprintf("parse requires its argument to be a string but it was %s", String(text)));
  auto value = Parse(StringValue(text));
  // A reader error is handed on unchanged, without the wording of this built-in.
  if (!value) return std::unexpected(value.error());
  // The reader can succeed with a null value; the caller then gets an empty list instead of a null
  // pointer.
  return *value != nullptr ? std::move(*value) : EmptyCons();
}

}  // namespace

// All of these are registered unrestricted, so code in a restricted environment may call them too.
// Registering a name again replaces its earlier binding.
void RegisterStringBuiltins() {
  // In the count specification "|" separates alternatives, so "1|2" accepts one or two arguments
  // and "2" exactly two.
  MakePrimitiveFunction("string-split", "2", StringSplitImpl);
  MakePrimitiveFunction("string-join", "1|2", StringJoinImpl);
  // The lambdas supply the mode, as a primitive body takes only the arguments and the environment.
  MakePrimitiveFunction("string-trim", "1|2", [](Data* a, SymbolTableFrame* e) { return doTrim(a, e, TrimMode::kBoth); });
  MakePrimitiveFunction("string-trim-left", "1|2", [](Data* a, SymbolTableFrame* e) { return doTrim(a, e, TrimMode::kLeft); });
  MakePrimitiveFunction("string-trim-right", "1|2", [](Data* a, SymbolTableFrame* e) { return doTrim(a, e, TrimMode::kRight); });
  // The name is given twice, once for the binding and once for the error text; keep the two equal
  // when renaming.
  MakePrimitiveFunction("string-upcase", "1", CaseBody<Upcase>("string-upcase", false));
  MakePrimitiveFunction("string-upcase!", "1", CaseBody<Upcase>("string-upcase!", true));
  MakePrimitiveFunction("string-downcase", "1", CaseBody<Downcase>("string-downcase", false));
  MakePrimitiveFunction("string-downcase!", "1", CaseBody<Downcase>("string-downcase!", true));
  MakePrimitiveFunction("string-capitalize", "1", CaseBody<Capitalize>("string-capitalize", false));
  MakePrimitiveFunction("string-capitalize!", "1", CaseBody<Capitalize>("string-capitalize!", true));
  MakePrimitiveFunction("string-length", "1", StringLengthImpl);
  MakePrimitiveFunction("string-null?", "1", StringNullImpl);
  MakePrimitiveFunction("substring", "3", SubstringImpl);
  MakePrimitiveFunction("substring?", "2", PairTest<Occurs>("substring? requires strings but was given %s."));
  MakePrimitiveFunction("string-prefix?", "2", PairTest<Prefix>("string-prefix? requires a string but was given %s."));
  MakePrimitiveFunction("string-suffix?", "2", PairTest<Suffix>("string-suffix? requires a string but was given %s."));
  MakePrimitiveFunction("string=?", "2", Comparison("string=?", StringOrder::kEqual, false));
  MakePrimitiveFunction("string-ci=?", "2", Comparison("string-ci=?", StringOrder::kEqual, true));
  MakePrimitiveFunction("string<?", "2", Comparison("string<?", StringOrder::kLess, false));
  MakePrimitiveFunction("string-ci<?", "2", Comparison("string-ci<?", StringOrder::kLess, true));
  MakePrimitiveFunction("string>?", "2", Comparison("string>?", StringOrder::kGreater, false));
  MakePrimitiveFunction("string-ci>?", "2", Comparison("string-ci>?", StringOrder::kGreater, true));
  MakePrimitiveFunction("string<=?", "2", Comparison("string<=?", StringOrder::kLessEqual, false));
  MakePrimitiveFunction("string-ci<=?", "2", Comparison("string-ci<=?", StringOrder::kLessEqual, true));
  MakePrimitiveFunction("string>=?", "2", Comparison("string>=?", StringOrder::kGreaterEqual, false));
  MakePrimitiveFunction("string-ci>=?", "2", Comparison("string-ci>=?", StringOrder::kGreaterEqual, true));
  MakePrimitiveFunction("parse", "1", ParseImpl);
}

}  // namespace parenth
