// Error values: construction, wrapping and identity tests.
#include "lib/base/error.h"

namespace base {

// Builds errors as nodes behind a shared pointer and searches the tree their causes form. Copies
// share one node, and identity is that pointer, so equal texts do not make equal errors. The
// factories fill in a fresh node before returning it; Is and FindPayload then walk it depth first,
// the node itself before its causes.
Error::Error(std::string text) : impl_(std::make_shared<Impl>()) { impl_->text = std::move(text); }

Error Error::WithCause(std::string text, Error cause) {
  Error e(std::move(text));
  e.impl_->cause = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error Error::WithCauses(std::string text, std::vector<Error> causes) {
  Error e(std::move(text));
  for (std::size_t i = 0; i < causes.size(); ++i) {
    auto c = std::make_shared<const Error>(std::move(causes[i]));
    if (i == 0) {
      e.impl_->cause = std::move(c);
    } else {
      e.impl_->moreCauses.push_back(std::move(c));
    }
  }
  return e;
}

std::vector<const Error*> Error::Causes() const {
  std::vector<const Error*> out;
  // The pointers are borrowed and stay valid while some copy of this error keeps the node alive.
  if (impl_->cause) out.push_back(impl_->cause.get());
  for (const auto& c : impl_->moreCauses) out.push_back(c.get());
  return out;
}

Error Error::Wrap(std::string_view context, Error cause) {
  std::string text(context);
  text += ": ";
  // The text must be copied here, since the next statement moves cause away.
  text += cause.Text();
  return WithCause(std::move(text), std::move(cause));
}

bool Error::Is(const Error& target) const {
  if (SameIdentity(target)) return true;
  if (impl_->cause && impl_->cause->Is(target)) return true;
  for (const auto& c : impl_->moreCauses) {
    if (c->Is(target)) return true;
  }
  return false;
}

const void* Error::FindPayload(std::type_index type) const {
  if (impl_->payload && impl_->payloadType == type) return impl_->payload.get();
  if (impl_->cause) {
    if (const void* p = impl_->cause->FindPayload(type)) return p;
  }
  for (const auto& c : impl_->moreCauses) {
    if (const void* p = c->FindPayload(type)) return p;
  }
  return nullptr;
}

}  // namespace base
