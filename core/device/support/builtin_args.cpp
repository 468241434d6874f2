// Argument handling shared by the device built-in families.
#include "core/device/support/builtin_args.h"

#include "parenth/debug_hooks.h"
#include "parenth/parenth.h"

namespace core::device::support {

using parenth::Data;
using parenth::DataPtr;
using parenth::SymbolTableFrame;

base::Result<DataPtr> FormError(std::string message, SymbolTableFrame* env) {
  return parenth::ProcessError(std::move(message), env);
}

base::Result<DataPtr> StatusResult(const base::Status& st, SymbolTableFrame* env) {
  if (!st) return FormError(st.error().Text(), env);
  return DataPtr();
}

std::uint32_t CoercedId(const Data* d) noexcept {
  // IntegerValue already maps non-numbers to 0 and saturates floats; the cast keeps the low bits.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(parenth::IntegerValue(d)));
}

bool IsIntegerCell(const Data* d) noexcept { return d != nullptr && d->Type == parenth::IntegerType; }
bool IsStringCell(const Data* d) noexcept { return d != nullptr && d->Type == parenth::StringType; }
bool IsNumberCell(const Data* d) noexcept {
  return d != nullptr && (d->Type == parenth::IntegerType || d->Type == parenth::FloatType);
}
bool IsSymbolCell(const Data* d) noexcept { return d != nullptr && d->Type == parenth::SymbolType; }

std::string TextArg(const Data* d) {
  if (d != nullptr && (d->Type == parenth::StringType || d->Type == parenth::SymbolType)) return parenth::StringValue(d);
  return {};
}

base::Result<std::vector<DataPtr>> EvalArgs(Data* args, SymbolTableFrame* env) {
  std::vector<DataPtr> out;
  for (const DataPtr& a : parenth::ToArray(args)) {
    auto r = parenth::Eval(a, env);
    if (!r) return std::unexpected(r.error());
    out.push_back(*r);
  }
  return out;
}

}  // namespace core::device::support
