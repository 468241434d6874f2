// Argument handling shared by the device built-in families: the coerced product id, text of a
// string or symbol, evaluation of a special form's arguments, and error results.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "parenth/data.h"

namespace parenth {
class SymbolTableFrame;
}

namespace core::device::support {

// A failed check of a built-in, reported through the interpreter's error hook.
base::Result<parenth::DataPtr> FormError(std::string message, parenth::SymbolTableFrame* env);
// Nil on success, else the status's error as a form error.
base::Result<parenth::DataPtr> StatusResult(const base::Status& st, parenth::SymbolTableFrame* env);
// The failure of a service-bound built-in called while no device runtime is open:
// "<name>: no device runtime is open".
base::Result<parenth::DataPtr> NoOpenRuntime(std::string_view name, parenth::SymbolTableFrame* env);

// A combined product id taken from any value: an integer as it is, a float truncated toward
// zero (NaN 0, saturated at the 64-bit range), anything else 0; then its low 32 bits.
std::uint32_t CoercedId(const parenth::Data* d) noexcept;

bool IsIntegerCell(const parenth::Data* d) noexcept;
// An integer or a float.
bool IsNumberCell(const parenth::Data* d) noexcept;
bool IsSymbolCell(const parenth::Data* d) noexcept;
bool IsStringCell(const parenth::Data* d) noexcept;

// The text of a string or symbol; empty for anything else.
std::string TextArg(const parenth::Data* d);

// Each argument form evaluated in order in `env`; the first failure ends it.
base::Result<std::vector<parenth::DataPtr>> EvalArgs(parenth::Data* args, parenth::SymbolTableFrame* env);

}  // namespace core::device::support
