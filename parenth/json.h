// JSON bridges: conversions between JSON (text or nlohmann::json value trees) and Parenth data.
//
// Two families differ in how a JSON object looks on the Lisp side:
//   - association lists (`JsonToLisp`, `JsonStringToLisp`, `LispToJson`, `LispToJsonString`):
//     an object is an association list with String keys, in the byte order of the keys;
//   - frames (`JsonToLispWithFrames`, `JsonStringToLispWithFrames`, `LispWithFramesToJson`,
//     `LispWithFramesToJsonString`): an object is a frame whose slots are the member names
//     followed by ":"; host records (types with a `base::JsonDecl`) convert the same way.
//
// JSON to Lisp, both families:
//   - a whole number that fits in 64 bits is an Integer, read exactly (no trip through a double:
//     9007199254740993 stays itself); 1.0, 1e2 and -0.0 are whole too (1, 100, 0); any other
//     number, a whole one beyond the 64-bit range included, is a Float holding the nearest
//     32-bit value;
//   - strings are Strings, true and false the shared Booleans;
//   - null is an absent value (nil); an empty array is a fresh empty list; a null inside an
//     array is an empty list, so it keeps its position;
//   - an empty object is an empty list in the association-list family, an empty frame in the
//     frame family.
//
// Lisp to JSON, both families: Integers, Floats (their 32-bit value), Strings, Symbols (their
// name, a naked symbol keeping its colon), Booleans, lists as arrays and an absent value as
// null. The association-list family writes association lists as objects (a String or Symbol
// key gives the member name, any other key the empty name; a later pair replaces an earlier
// one) and gives "" for a frame. The frame family writes a frame's own slots as an object
// (function slots left out, trailing colons removed from the names), a byte array as an array
// of numbers, and gives "" for an association list. Anything else (functions, built-ins,
// environments, ports, other host objects, lone pairs) becomes the text "". A frame met again
// inside itself, or nesting deeper than `kMaxJsonDepth`, is cut off as null, so converting a
// frame that holds itself ends.
//
// Text is written by the canonical writer of lib/base/json.h: no blanks, members sorted by
// name in byte order, floats in their shortest 32-bit form, <, >, &, U+2028 and U+2029 escaped,
// invalid UTF-8 as U+FFFD. Encoding fails only for a NaN or infinite Float; the string forms
// then give the empty text, which is never valid JSON, so callers can tell.
//
// Nothing here keeps state; every function may be called from any task. Frames are read
// through a snapshot of their slots taken under their read lock, so no frame lock is held
// while nested values are converted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "parenth/data.h"

namespace parenth {

// Arrays and objects nested deeper than this are cut off when Lisp data is converted to JSON.
inline constexpr std::size_t kMaxJsonDepth = 1000;

// ---- Association-list family ------------------------------------------------------------------

DataPtr JsonToLisp(const nlohmann::json& value);
// Malformed text fails with "Badly formed json: '<text>'" (the reader's error as the cause).
base::Result<DataPtr> JsonStringToLisp(std::string_view text);
nlohmann::json LispToJson(const Data* cell);
// The canonical text; the empty text when a Float is NaN or infinite.
std::string LispToJsonString(const Data* cell);

// ---- Frame family -----------------------------------------------------------------------------

DataPtr JsonToLispWithFrames(const nlohmann::json& value);
// A host record, converted through its canonical JSON form (its tags, omitempty and string
// options apply as the writer applies them; embedded records are merged as declared).
template <class T>
  requires(!std::is_same_v<T, nlohmann::json>)
base::Result<DataPtr> JsonToLispWithFrames(const T& record) {
  auto value = base::JsonToValue(record);
  if (!value) return std::unexpected(value.error());
  return JsonToLispWithFrames(*value);
}
// Malformed text fails with "Badly formed json: '<text>'" (the reader's error as the cause);
// the text null gives nil.
base::Result<DataPtr> JsonStringToLispWithFrames(std::string_view text);
nlohmann::json LispWithFramesToJson(const Data* cell);
// The canonical text; the empty text when a Float is NaN or infinite.
std::string LispWithFramesToJsonString(const Data* cell);

// ---- Field transforms -------------------------------------------------------------------------

// Evaluates `expr` in the global environment and applies the result to the values `a` and `b`
// as they are (they are not evaluated again). The evaluation's or the application's error is
// returned.
base::Result<DataPtr> TransformJson(Data* expr, Data* a, Data* b);

}  // namespace parenth
