// What the core's built-in families share: the failure they answer with and the tests of their
// arguments' kinds.
#pragma once

#include <string>
#include <utility>

#include "lib/base/error.h"
#include "parenth/debug_hooks.h"
#include "parenth/parenth.h"

namespace core::utils::builtin_args {

// The interpreter's error for `text`, with the calling environment's place.
inline base::Result<parenth::DataPtr> Fail(std::string text, parenth::SymbolTableFrame* env) {
  return parenth::ProcessError(std::move(text), env);
}

inline bool IsInteger(const parenth::Data* d) { return d != nullptr && d->Type == parenth::IntegerType; }
inline bool IsNumber(const parenth::Data* d) {
  return d != nullptr && (d->Type == parenth::IntegerType || d->Type == parenth::FloatType);
}
inline bool IsText(const parenth::Data* d) {
  return d != nullptr && (d->Type == parenth::StringType || d->Type == parenth::SymbolType);
}
inline bool IsListOrNil(const parenth::Data* d) { return d == nullptr || parenth::IsConsKind(d); }

}  // namespace core::utils::builtin_args
