// Error values: construction, wrapping and identity tests.
#include "lib/base/error.h"

namespace base {

Error::Error(std::string text) : impl_(std::make_shared<Impl>()) { impl_->text = std::move(text); }

Error Error::WithCause(std::string text, Error cause) {
  Error e(std::move(text));
  e.impl_->cause = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error Error::Wrap(std::string_view context, Error cause) {
  std::string text(context);
  text += ": ";
  text += cause.Text();
  return WithCause(std::move(text), std::move(cause));
}

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->SameIdentity(target)) return true;
  }
  return false;
}

}  // namespace base
