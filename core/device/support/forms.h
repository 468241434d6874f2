// Registration of the device language's forms and constants. The host calls
// InitDeviceLanguage once, after parenth::InitLisp and before any device file is evaluated; a
// name registered again replaces the earlier built-in.
#pragma once

#include <memory>

#include "core/device/support/declaration.h"
#include "core/device/support/structure.h"
#include "parenth/data.h"

namespace core::device::support {

// The forms of device declarations: device, init, shutdown, usage-page, usage, interface-num.
void RegisterDeclarationBuiltins();
// The structure declaration forms, the structure dumps and the byte/JSON conversions.
void RegisterStructureBuiltins();
// Both of the above, then the constant tables.
void InitDeviceLanguage();

// Processes a field list in `env` with `direction`: the definition, or null when a form of the
// list yielded nothing (a direction section, which stores its own definition).
base::Result<std::shared_ptr<DeviceStructureDefinition>> ProcessStructureDefinition(parenth::Data* body,
                                                                                   parenth::SymbolTableFrame* env,
                                                                                   Direction direction);
// (struct name body...): the "DeviceStructure" cell, bound in the current declaration's
// environment (not entered into its table).
base::Result<parenth::DataPtr> DefStruct(parenth::Data* args, parenth::SymbolTableFrame* env);

}  // namespace core::device::support
