// Built-ins: list access. The car/cdr family, `general-car-cdr`, positional access and the
// take/drop family. None of them changes its argument; car/cdr access never fails.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "parenth/builtins.h"
#include "parenth/debug_hooks.h"
#include "parenth/internal/cycle.h"
#include "parenth/lists_util.h"
#include "parenth/primitives.h"

namespace parenth {

namespace {

using lists::IsListOrAlist;
using lists::OrNil;

constexpr std::string_view kCompositions[] = {
    "caar",   "cadr",   "cdar",   "cddr",   "caaar",  "caadr",  "cadar",  "caddr",  "cdaar",  "cdadr",
    "cddar",  "cdddr",  "caaaar", "caaadr", "caadar", "caaddr", "cadaar", "cadadr", "caddar", "cadddr",
    "cdaaar", "cdaadr", "cdadar", "cdaddr", "cddaar", "cddadr", "cdddar", "cddddr"};

constexpr std::string_view kOrdinals[] = {"first", "second",  "third",  "fourth", "fifth",
                                          "sixth", "seventh", "eighth", "ninth",  "tenth"};

void RegisterWalk(std::string_view name, std::string path) {
  MakeArrayPrimitiveFunction(name, "1", [path = std::move(path)](PrimitiveArgs args, SymbolTableFrame*) -> base::Result<DataPtr> {
    return OrNil(WalkList(args[0], path));
  });
}

base::Result<DataPtr> GeneralCarCdr(Data* args, SymbolTableFrame*) {
  std::int64_t path = IntegerValue(Cadr(args));
  if (path == 0) return base::Fail("general-car-cdr requires a non-zero path specifier");
  // The path is walked as an unsigned bit pattern so that a negative path ends too (after at
  // most 63 steps) instead of shifting forever.
  auto bits = static_cast<std::uint64_t>(path);
  Data* current = Car(args);
  while (bits != 1) {
    current = (bits & 1) != 0 ? Car(current) : Cdr(current);
    bits >>= 1;
  }
  return OrNil(current);
}

// `nth` and `list-ref`: `offset` is added to the index before it is read as a position from 1.
void RegisterIndexed(std::string_view name, std::int64_t offset) {
  std::string listError = "First arg to " + std::string(name) + " must be a list";
  std::string indexError = "Second arg to " + std::string(name) + " must be a number";
  MakePrimitiveFunction(name, "2",
                        [=](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
                          Data* list = Car(args);
                          Data* index = Cadr(args);
                          if (list != nullptr && list->Type != ConsCellType) return ProcessError(listError, env);
                          if (index == nullptr || index->Type != IntegerType) return ProcessError(indexError, env);
                          std::int64_t k = IntegerValue(index);
                          // Past the largest index nothing can be found; avoid the overflow.
                          if (k > std::numeric_limits<std::int64_t>::max() - offset) return EmptyCons();
                          return OrNil(Nth(list, k + offset));
                        });
}

enum class Keep { kHead, kTail };

// The first `count` elements of a list, in a fresh list.
DataPtr ListHead(Data* list, std::int64_t count) {
  std::vector<DataPtr> items;
  for (Data* c = list; count > 0 && IsConsKind(c) && NotNilP(c); c = Cdr(c), --count) items.emplace_back(Car(c));
  return ArrayToList(items);
}

// What follows the first `count` cells: shared with the argument, not copied.
DataPtr ListTail(Data* list, std::int64_t count) {
  Data* c = list;
  for (; count > 0 && IsConsKind(c) && NotNilP(c); --count) c = Cdr(c);
  if (count > 0) return EmptyCons();  // ran off the end
  return OrNil(c);
}

// Byte arrays are always copied; a negative count keeps nothing (head) or everything (tail).
DataPtr BytesPart(const ByteArray& array, std::int64_t count, Keep keep) {
  std::vector<std::uint8_t> bytes = array.Bytes();
  auto n = static_cast<std::int64_t>(bytes.size());
  std::int64_t cut = std::clamp<std::int64_t>(count, 0, n);
  if (keep == Keep::kHead) {
    bytes.resize(static_cast<std::size_t>(cut));
  } else {
    bytes.erase(bytes.begin(), bytes.begin() + cut);
  }
  return ByteArrayWithValue(std::move(bytes));
}

struct SliceSpec {
  std::string_view name;
  bool countFirst;   // take/drop: (count sequence); list-head/list-tail: (list count)
  bool bytesAllowed;
  Keep keep;
  std::string countError;
  std::string sequenceError;
};

// The count is checked first but its error is only reported once the sequence has passed its
// own check; with the console's debugger handling that report the operation carries on with
// the count as `IntegerValue` reads it.
void RegisterSlice(SliceSpec spec) {
  MakePrimitiveFunction(spec.name, "2", [spec](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    Data* count = spec.countFirst ? Car(args) : Cadr(args);
    Data* sequence = spec.countFirst ? Cadr(args) : Car(args);
    bool badCount = count == nullptr || count->Type != IntegerType;
    const ByteArray* bytes = spec.bytesAllowed ? ByteArrayValue(sequence) : nullptr;
    if (bytes == nullptr && !IsListOrAlist(sequence)) return ProcessError(spec.sequenceError, env);
    std::int64_t n = IntegerValue(count);
    DataPtr result;
    if (bytes != nullptr) {
      result = BytesPart(*bytes, n, spec.keep);
    } else {
      result = spec.keep == Keep::kHead ? ListHead(sequence, n) : ListTail(sequence, n);
    }
    if (badCount) {
      auto reported = ProcessError(spec.countError, env);
      if (!reported) return reported;
    }
    return result;
  });
}

base::Result<DataPtr> LastPair(Data* args, SymbolTableFrame* env) {
  Data* list = Car(args);
  if (NilP(list)) return ProcessError("last-pair requires a non-empty list as its argument.", env);
  if (!IsListOrAlist(list)) return ProcessError("last-pair requires a list as its argument.", env);
  // Association lists are followed along their own links, so their last pair is found too.
  Data* c = list;
  internal::CdrCycleCheck cycle(list);
  for (Data* next = Cdr(c); next != nullptr && (next->Type == ConsCellType || next->Type == AlistType) && NotNilP(next);
       next = Cdr(c)) {
    c = next;
    if (cycle.Looped(c)) return ProcessError(internal::CircularListText("last-pair"), env);
  }
  return DataPtr(c);
}

}  // namespace

void RegisterListAccessBuiltins() {
  RegisterWalk("car", "a");
  RegisterWalk("head", "a");
  RegisterWalk("cdr", "d");
  RegisterWalk("rest", "d");
  RegisterWalk("tail", "d");
  for (std::string_view name : kCompositions) RegisterWalk(name, std::string(name.substr(1, name.size() - 2)));
  MakePrimitiveFunction("general-car-cdr", "2", GeneralCarCdr);
  for (std::int64_t i = 0; i < 10; ++i) {
    MakePrimitiveFunction(kOrdinals[i], "1", [i](Data* args, SymbolTableFrame*) -> base::Result<DataPtr> {
      return OrNil(Nth(Car(args), i + 1));
    });
  }
  RegisterIndexed("nth", 0);
  RegisterSlice({"take", true, true, Keep::kHead, "take requires a number as its first argument.",
                 "take requires a list or bytearray as its second argument."});
  RegisterSlice({"drop", true, true, Keep::kTail, "drop requires a number as its first argument.",
                 "drop requires a list or bytearray as its second argument."});
  RegisterIndexed("list-ref", 1);
  RegisterSlice({"list-head", false, false, Keep::kHead, "list-head requires a number as its second argument.",
                 "list-head requires a list as its first argument."});
  // list-tail's refusal names byte arrays, and it takes them the way drop does.
  RegisterSlice({"list-tail", false, true, Keep::kTail, "list-tail requires a number as its second argument.",
                 "list-tail requires a list or bytearray as its first argument."});
  MakePrimitiveFunction("last-pair", "1", LastPair);
}

}  // namespace parenth
