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

namespace base {

class Error {
 public:
  // An error with this text and no cause. Each call makes a new identity.
  explicit Error(std::string text);
  static Error New(std::string text) { return Error(std::move(text)); }

  // An error whose whole text is `text` and whose cause is `cause` (what "%w" builds).
  static Error WithCause(std::string text, Error cause);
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

  // True when this error or one in its cause chain is `target` (same identity).
  bool Is(const Error& target) const;

  // The first payload of type T in the chain, or nullptr.
  template <class T>
  const T* As() const {
    for (const Error* e = this; e != nullptr; e = e->Cause()) {
      if (e->impl_->payload && e->impl_->payloadType == std::type_index(typeid(T))) {
        return static_cast<const T*>(e->impl_->payload.get());
      }
    }
    return nullptr;
  }

  bool SameIdentity(const Error& other) const { return impl_ == other.impl_; }

 private:
  struct Impl {
    std::string text;
    std::shared_ptr<const Error> cause;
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
