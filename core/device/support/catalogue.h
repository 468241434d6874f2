// The device built-in catalogue: the one place that lists every built-in of the device language
// and the order in which they are registered at package start-up.
#pragma once

namespace core::device::support {

// Sequencer forms, then the device language (InitDeviceLanguage: declaration and structure forms
// and the constant tables), then the rest of the device built-ins; also connects the settings
// write path to the sequence writer. Call once, after parenth::InitLisp.
void InitDevicePackage();

// The device built-ins alone (the declaration, structure, API and include forms and the
// sequence built-ins).
void RegisterDeviceBuiltins();

}  // namespace core::device::support
