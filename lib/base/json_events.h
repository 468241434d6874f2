// JSON text read as a series of events instead of a value tree, for readers that build their
// own values (the Lisp bridge): the same reader, numbers and failures as JsonParse.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/json.h"

namespace base {

// What a reader of JSON text is told, in the order of the text: a container's Begin, its
// elements (an object's as a member name, then its value), then its End.
class JsonEvents {
 public:
  virtual void Null() = 0;
  virtual void Bool(bool value) = 0;
  virtual void Integer(std::int64_t value) = 0;    // with JsonNumbers::kExact only
  virtual void Unsigned(std::uint64_t value) = 0;  // kExact: a whole number above the signed range
  virtual void Double(double value) = 0;
  virtual void String(std::string&& value) = 0;
  virtual void BeginArray() = 0;
  virtual void EndArray() = 0;
  virtual void BeginObject() = 0;
  virtual void Key(std::string&& name) = 0;
  virtual void EndObject() = 0;

 protected:
  ~JsonEvents() = default;
};

// JsonParse without the value tree: the first JSON value of `text` is told to `events`, with
// the same numbers and the same failures (a number beyond the range of a double is told as
// null, and fails the call once the text has been read). What was told before a failure stays
// told; the receiver drops it.
Status JsonParseEvents(std::string_view text, JsonNumbers numbers, JsonEvents& events);

}  // namespace base
