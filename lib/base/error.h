// Error values: a message, an optional cause, an identity and an optional typed payload.
//
// Errors are cheap to copy (one shared pointer). Two copies of one Error are the same error for
// Is(); an Error made by New() is a sentinel that callers compare against. Wrapping keeps the
// chain: Wrap("reading x", cause) has the text "reading x: <cause text>" and Is/As look through
// it. Functions that can fail return Result<T> (std::expected<T, Error>).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

namespace base {

class Error {
 public:
  // An error with this text and no cause. Each call makes a new identity.
  explicit Error(std::string text);
  static Error New(std::string text) { return Error(std::move(text)); }

  // An error whose whole text is `text` and whose cause is `cause` (what "%w" builds).
  static Error WithCause(std::string text, Error cause);
  // An error whose whole text is `text` that wraps several errors (what several "%w" build):
  // Is and As look through each of them in order. Cause() is the first.
  static Error WithCauses(std::string text, std::vector<Error> causes);
  // "context: cause text", cause kept.
  static Error Wrap(std::string_view context, Error cause);

  // An error that carries a value of type T, found again with As<T>().
  template <class T>
  static Error WithPayload(std::string text, T value) {
    Error e(std::move(text));
    e.impl_->payload = std::make_shared<const T>(std::move(value));
    e.impl_->payloadType = std::type_index(typeid(T));
    return e;
  }

  const std::string& Text() const { return impl_->text; }
  const char* what() const { return impl_->text.c_str(); }

  // The wrapped error, or nullptr.
  const Error* Cause() const { return impl_->cause.get(); }
  // Every wrapped error: Cause() first, then the others kept by WithCauses.
  std::vector<const Error*> Causes() const;

  // True when this error or one it wraps, at any depth, is `target` (same identity).
  bool Is(const Error& target) const;

  // The first payload of type T in the chain (depth first), or nullptr.
  template <class T>
  const T* As() const {
    return static_cast<const T*>(FindPayload(std::type_index(typeid(T))));
  }

  bool SameIdentity(const Error& other) const { return impl_ == other.impl_; }

 private:
  const void* FindPayload(std::type_index type) const;

  struct Impl {
    std::string text;
    std::shared_ptr<const Error> cause;
    std::vector<std::shared_ptr<const Error>> moreCauses;  // after `cause`, from WithCauses
    std::shared_ptr<const void> payload;
    std::type_index payloadType = std::type_index(typeid(void));
  };
  std::shared_ptr<Impl> impl_;
};

inline bool Is(const Error& err, const Error& target) { return err.Is(target); }
template <class T>
const T* As(const Error& err) {
  return err.As<T>();
}

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }

}  // namespace base
