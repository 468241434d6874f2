// JsonAny: "any value that encodes as JSON, or none", encoded once when it is made.
//
// Interfaces that take or return arbitrary values for the wire (event payloads, handler results)
// hold them as JsonAny: the value's canonical JSON text (JsonMarshal), or the encoder's error
// when the value has no JSON form, or nothing at all. Nothing is not the same as JSON null:
// JsonAny(nullptr) holds the text "null".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "lib/base/error.h"
#include "lib/base/json.h"

namespace base {

class JsonAny {
 public:
  JsonAny() = default;  // none
  JsonAny(std::nullptr_t) : encoded_(std::string("null")) {}  // NOLINT: implicit by design
  JsonAny(const char* text) : encoded_(JsonQuote(text)) {}   // NOLINT
  JsonAny(std::string_view text) : encoded_(JsonQuote(text)) {}  // NOLINT
  JsonAny(const std::string& text) : encoded_(JsonQuote(text)) {}  // NOLINT
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, JsonAny> && !std::is_same_v<std::remove_cvref_t<T>, std::string> &&
             !std::is_same_v<std::remove_cvref_t<T>, std::string_view> && !std::is_pointer_v<std::remove_cvref_t<T>> &&
             !std::is_array_v<std::remove_cvref_t<T>> && !std::is_same_v<std::remove_cvref_t<T>, std::nullptr_t>)
  JsonAny(const T& value) : encoded_(JsonMarshal(value)) {}  // NOLINT

  // Already encoded JSON text, taken as it stands (the caller vouches for it).
  static JsonAny FromEncoded(std::string text) {
    JsonAny a;
    a.encoded_ = std::move(text);
    return a;
  }
  // A value whose encoding failed with `error`.
  static JsonAny FromError(Error error) {
    JsonAny a;
    a.encoded_ = std::unexpected(std::move(error));
    return a;
  }

  bool HasValue() const { return encoded_.has_value(); }
  // The text or the encoder's error; only when HasValue().
  const Result<std::string>& Encoded() const { return *encoded_; }

 private:
  std::optional<Result<std::string>> encoded_;
};

}  // namespace base
