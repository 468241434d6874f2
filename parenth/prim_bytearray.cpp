// Built-ins: byte arrays (conversion from and to lists, reading and replacing bytes, cutting
// out a run, appending, with copying and in-place forms).
//
// A byte array is a "[]byte" host object; its `ByteArray` guards its own vector, so the
// in-place forms never tear a concurrent reader's copy. Everything here except
// `replace-byte!` and `append-bytes!` returns new cells that share no bytes with the arguments.
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/format.h"
#include "parenth/builtins.h"
#include "parenth/frames_util.h"
#include "parenth/primitives.h"

namespace parenth {

namespace {

using Bytes = std::vector<std::uint8_t>;

bool IsInteger(const Data* d) { return d != nullptr && d->Type == IntegerType; }

// The raw structural form of a cell in the element message: its kind number and identity.
std::string RawForm(const Data* d) {
  if (d == nullptr) return "<nil>";
  char buf[64];
  // The address tells apart two cells of the same kind, so this text differs from run to run.
  std::snprintf(buf, sizeof buf, "&{%d %p}", static_cast<int>(d->Type), static_cast<const void*>(d));
  return buf;
}

// The list->bytearray conversion, appending to `out`; the failure's message otherwise.
std::optional<std::string> ListToBytes(const Data* list, Bytes& out) {
  // This test comes first because the next line reads list->Type. It also means that an empty list
  // is an error, not an empty byte array.
  if (NilP(list)) return "Argument to list->bytes can not be nil.";
  if (list->Type != ConsCellType && list->Type != AlistType) return "Argument to list->bytes must be a list.";
  for (const Data* c = list; IsConsKind(c) && NotNilP(c); c = Cdr(c)) {
    const Data* e = Car(c);
    if (IsInteger(e)) {
      const std::int64_t v = IntegerValue(e);
      // 0 and 255 are accepted, -1 and 256 are refused. Bytes gathered before the bad element stay
      // in `out`, so a caller must drop `out` when a message comes back.
      if (v < 0 || v > 255) return base::Sprintf("Byte arrays can only contain bytes, but found %d.", v);
      out.push_back(static_cast<std::uint8_t>(v));
    } else if (const ByteArray* b = ByteArrayValue(e)) {
      // A byte array inside the list is spliced in, not nested: the elements 1, a byte array of 2
      // and 3, then 4 give the four bytes 1 2 3 4.
      const Bytes more = b->Bytes();
      out.insert(out.end(), more.begin(), more.end());
    } else {
      return base::Sprintf("Byte arrays can only contain numbers, but found %s.", RawForm(e));
    }
  }
  return std::nullopt;
}

base::Result<DataPtr> ListToBytesImpl(Data* args, SymbolTableFrame* env) {
  Bytes bytes;
  if (auto failure = ListToBytes(Car(args), bytes)) return PrimError(std::move(*failure), env);
  return ByteArrayWithValue(std::move(bytes));
}

base::Result<DataPtr> BytesToListImpl(Data* args, SymbolTableFrame* env) {
  Data* b = Car(args);
  const ByteArray* array = ByteArrayValue(b);
  if (array == nullptr) {
    return PrimError(base::Sprintf("Bytearray object should return []byte but returned %s.", ObjectType(b)), env);
  }
  std::vector<DataPtr> items;
  for (std::uint8_t byte : array->Bytes()) items.push_back(IntegerWithValue(byte));
  return ArrayToList(items);
}

// Shared body of `replace-byte` (`copy` true) and `replace-byte!` (`copy` false). All arguments
// are checked before either form touches a byte, so a refused call leaves the array as it was. The
// order of the checks decides which message a call with several bad arguments gets.
base::Result<DataPtr> internalReplaceByte(Data* args, SymbolTableFrame* env, bool copy) {
  Data* b = Car(args);
  Data* index = Cadr(args);
  Data* value = Caddr(args);
  ByteArray* array = ByteArrayValue(b);
  if (array == nullptr) {
    return PrimError(base::Sprintf("replace-byte expects a bytearray as it's first argument but received %s.", ObjectType(b)),
                     env);
  }
  if (!IsInteger(index)) return PrimError("Bytearray index should be an integer.", env);
  const std::int64_t i = IntegerValue(index);
  // This length only serves the checks and messages below. The array can change size once the call
  // returns, which is why both forms compare the index again before they write.
  const auto length = static_cast<std::int64_t>(array->Size());
  // For a length of 4, index 4 is refused here and index -1 by the separate test that follows,
  // which has a message of its own.
  if (i >= length) {
    return PrimError(
        base::Sprintf("replace-byte index was out of range. Was %d but bytearray has length of %d.", i, length), env);
  }
  if (i < 0) return PrimError(base::Sprintf("replace-byte index was out of range: %d.", i), env);
  if (!IsInteger(value)) return PrimError("Bytearray value should be an integer.", env);
  const std::int64_t v = IntegerValue(value);
  if (v < 0 || v > 255) return PrimError(base::Sprintf("replace-byte value was not a byte. Was %d.", v), env);
  if (copy) {
    // The new byte goes into a private copy, and the argument keeps its old contents. If the array
    // shrank below the index since the check, the copy is returned without a replacement.
    Bytes bytes = array->Bytes();
    if (i < static_cast<std::int64_t>(bytes.size())) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
    return ByteArrayWithValue(std::move(bytes));
  }
  // Checked again under the array's lock: another task may have changed it since.
  array->Mutate([&](Bytes& bytes) {
    // When the array has become too short in the meantime, nothing is written and the call still
    // succeeds.
    if (i < static_cast<std::int64_t>(bytes.size())) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
  });
  // The result is the very cell that was passed in, so the caller and all other holders of it see
  // the new byte.
  return DataPtr(b);
}

base::Result<DataPtr> ExtractByteImpl(Data* args, SymbolTableFrame* env) {
  Data* b = Car(args);
  Data* index = Cadr(args);
  const ByteArray* array = ByteArrayValue(b);
  if (array == nullptr) {
    return PrimError(base::Sprintf("Bytearray object should return []byte but returned %s.", ObjectType(b)), env);
  }
  if (!IsInteger(index)) return PrimError("Bytearray index should be a number.", env);
  const std::int64_t i = IntegerValue(index);
  // Length and byte are both taken from this one copy, so the bounds tested below still hold at
  // the read and need no second check.
  const Bytes bytes = array->Bytes();
  const auto length = static_cast<std::int64_t>(bytes.size());
  if (i >= length) {
    return PrimError(
        base::Sprintf("extract-byte index was out of range. Was %d but bytearray has length of %d.", i, length), env);
  }
  if (i < 0) return PrimError(base::Sprintf("extract-byte index was out of range: %d.", i), env);
  return IntegerWithValue(bytes[static_cast<std::size_t>(i)]);
}

// The bytes the append forms add after their first argument.
std::optional<std::string> BytesToAppend(Data* rest, Bytes& out) {
  // A sole extra argument may be a container whose contents are meant. (append-bytes b 1 2)
  // arrives here with the rest (1 2), while (append-bytes b (list 1 2)) arrives with ((1 2)) and
  // has to be unwrapped first. Both add the bytes 1 and 2.
  if (Length(rest) == 1) {
    Data* only = Car(rest);
    if (const ByteArray* b = ByteArrayValue(only)) {
      // The bytes are copied out before the caller enters `Mutate`. Appending an array to itself
      // therefore inserts from a separate vector: 1 2 becomes 1 2 1 2.
      out = b->Bytes();
      return std::nullopt;
    }
    // An empty list is sent along too, so that it gets the message about nil and not the one about
    // a wrong element.
    if (NilP(only) || only->Type == ConsCellType || only->Type == AlistType) return ListToBytes(only, out);
  }
  // With nothing after the first argument, `rest` is empty and the conversion refuses it. Among
  // several arguments a list is refused as an element, though a byte array is spliced in.
  return ListToBytes(rest, out);  // one other value, or none, or several: all of them as a list
}

base::Result<DataPtr> internalAppendBytes(Data* args, SymbolTableFrame* env, bool inPlace) {
  Data* b = Car(args);
  ByteArray* array = ByteArrayValue(b);
  if (array == nullptr) {
    return PrimError(base::Sprintf("append-bytes extects first argument to be a bytearray, but was %s.", ObjectType(b)),
                     env);
  }
  Bytes more;
  // The added bytes are complete before the target is touched, so a bad value late in the
  // arguments never leaves a half-done append.
  if (auto failure = BytesToAppend(Cdr(args), more)) return PrimError(std::move(*failure), env);
  if (!inPlace) {
    Bytes bytes = array->Bytes();
    bytes.insert(bytes.end(), more.begin(), more.end());
    return ByteArrayWithValue(std::move(bytes));
  }
  // The whole run goes in under one lock, so bytes from another task's append can't land in the
  // middle of it.
  array->Mutate([&](Bytes& bytes) { bytes.insert(bytes.end(), more.begin(), more.end()); });
  return DataPtr(b);
}

base::Result<DataPtr> ExtractBytesImpl(Data* args, SymbolTableFrame* env) {
  Data* b = Car(args);
  Data* index = Cadr(args);
  Data* count = Caddr(args);
  const ByteArray* array = ByteArrayValue(b);
  if (array == nullptr) {
    return PrimError(base::Sprintf("Bytearray object should return []byte but returned %s.", ObjectType(b)), env);
  }
  if (!IsInteger(index)) return PrimError("Bytearray index should be a number.", env);
  const Bytes bytes = array->Bytes();
  const auto length = static_cast<std::int64_t>(bytes.size());
  const std::int64_t i = IntegerValue(index);
  // An index equal to the length is refused even for a count of 0, so nothing can be extracted
  // from an empty array.
  if (i < 0 || i >= length) {
    return PrimError(
        base::Sprintf("extract-bytes index was out of range. Was %d but bytearray has length of %d.", i, length), env);
  }
  if (!IsInteger(count)) {
    return PrimError(base::Sprintf("Number to extract must be a number, but was %s.", TypeName(count)), env);
  }
  const std::int64_t n = IntegerValue(count);
  if (n < 0) return PrimError("Number to extract can not be negative.", env);
  // Written as a subtraction because i + n could overflow for a huge count, while length - i is at
  // least 1 here. With length 5 and index 3, a count of 2 passes, and a count of 3 fails and
  // reports 5 as the final index.
  if (n > length - i) {
    std::int64_t last;
    // The last index is needed only for the message. Index 2 with the largest 64-bit count would
    // overflow, so the reported number is capped at the maximum.
    if (__builtin_add_overflow(i, n - 1, &last)) last = std::numeric_limits<std::int64_t>::max();
    return PrimError(
        base::Sprintf("extract-bytes final index was out of range.  Was %d but bytearray has length of %d.", last, length),
        env);
  }
  return ByteArrayWithValue(Bytes(bytes.begin() + i, bytes.begin() + i + n));
}

}  // namespace

void RegisterByteArrayBuiltins() {
  MakePrimitiveFunction("list-to-bytearray", "1", ListToBytesImpl);
  MakePrimitiveFunction("list->bytearray", "1", ListToBytesImpl);
  MakePrimitiveFunction("bytearray-to-list", "1", BytesToListImpl);
  MakePrimitiveFunction("bytearray->list", "1", BytesToListImpl);
  MakePrimitiveFunction("replace-byte", "3",
                        [](Data* a, SymbolTableFrame* e) { return internalReplaceByte(a, e, true); });
  MakePrimitiveFunction("replace-byte!", "3",
                        [](Data* a, SymbolTableFrame* e) { return internalReplaceByte(a, e, false); });
  MakePrimitiveFunction("extract-byte", "2", ExtractByteImpl);
  // The flag has the opposite sense to the one of `internalReplaceByte`: true means in place here,
  // but copy there.
  MakePrimitiveFunction("append-bytes", "*", [](Data* a, SymbolTableFrame* e) { return internalAppendBytes(a, e, false); });
  MakePrimitiveFunction("append-bytes!", "*", [](Data* a, SymbolTableFrame* e) { return internalAppendBytes(a, e, true); });
  MakePrimitiveFunction("extract-bytes", "3", ExtractBytesImpl);
}

}  // namespace parenth
