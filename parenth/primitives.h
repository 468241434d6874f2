// Registration of built-ins. Each operation makes the `PrimitiveFunction` record, parses the
// argument-count specification ("0", "1|2", ">=1", "(1,3)", "*"), interns the name and binds it,
// protected, in the global environment. Registering a name again replaces the earlier built-in.
#pragma once

#include <string_view>

#include "parenth/callable.h"

namespace parenth {

void MakePrimitiveFunction(std::string_view name, std::string_view argSpec, PrimitiveBody body);
void MakeRestrictedPrimitiveFunction(std::string_view name, std::string_view argSpec, PrimitiveBody body);
void MakeSpecialForm(std::string_view name, std::string_view argSpec, PrimitiveBody body);
void MakeRestrictedSpecialForm(std::string_view name, std::string_view argSpec, PrimitiveBody body);

}  // namespace parenth
