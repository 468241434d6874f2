// The device built-in families, one source file each. The process-start families are registered
// by the package start-up (catalogue.cpp); the service-bound ones by the first
// DeviceSupportService::Open, and they reach the runtime that opened last.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace parenth {
class SymbolTableFrame;
}

namespace core::device::support {

class DeviceSupportService;
class DeviceDeclaration;

// Device input/output (io_builtins.cpp): connected-device-ids and ignore-devicelib-error at
// process start; the reads, writes, look-ups and device-function calls bound to the service.
void RegisterIoBuiltins();
void RegisterServiceIoBuiltins();
// The device functions that code of a restricted environment (a game's handlers and the game
// library run in its sandbox) may call with call-device-function and
// call-device-function-call-error-is-nil: the zero-argument descriptions game events and screens
// read (device-type, base-lighting-type, interface, the zone counts, screen-dimensions,
// max-lines-supported-per-screen-zone and the is-…-device predicates). Every other function of a
// declaration runs in the device's unrestricted environment, so game code is refused it.
bool GameCallableDeviceFunction(std::string_view name);

// Byte conversion, UUID and checksum built-ins (byte_builtins.cpp).
void RegisterByteBuiltins();

// Write batches and byte merging (buffer_builtins.cpp): the two merge built-ins at process start,
// serialize-api-to-bytearray bound to the service.
void RegisterBufferBuiltins();
void RegisterServiceBufferBuiltins();

// Declaration binding and introspection (binding_builtins.cpp): unbind, self-struct, self-api,
// the structure sizes, dump-devices and the application properties at process start;
// bind-current-device-declaration bound to the service.
void RegisterBindingBuiltins();
void RegisterServiceBindingBuiltins();

// Device capability and state (capability_builtins.cpp): the capability setters, sync-interface,
// command-interface-event-function and the connection-filter built-ins at process start; the
// blocking, cache, config-sync, firmware-supported and schema built-ins bound to the service.
void RegisterCapabilityBuiltins();
void RegisterServiceCapabilityBuiltins();

// Environment, platform and file (platform_builtins.cpp); the two self- setters bound to the
// service.
void RegisterPlatformBuiltins();
void RegisterServicePlatformBuiltins();

// Settings and service bridges (settings_builtins.cpp): configuration settings and the onboard
// macro conversion at process start; device records, sub-application actions, the audio mixer
// and audio-endpoint features bound to the service.
void RegisterSettingsBuiltins();
void RegisterServiceSettingsBuiltins();
// The service-bound built-ins are registered once per process (the first Open) and act for
// the runtime that opened last (OpenedService, service.h); without one, those that need it
// fail (NoOpenRuntime, builtin_args.h).

// The running device of device code: its `get-main-product-id`, applied in `env`, names the
// declaration. Fails with `Definition of "get-main-product-id" not found`, the function's own
// error, or "Can't find device with PID '0x%x'.".
base::Result<std::shared_ptr<DeviceDeclaration>> RunningDeviceOf(parenth::SymbolTableFrame* env);

// First product ids of the connected declarations, in registry order: connected and with an
// active handle or a simulated connection. `genuineOnly` also leaves out counterfeit-flagged ones.
std::vector<std::uint32_t> ConnectedDeclarationIds(bool genuineOnly);

}  // namespace core::device::support
