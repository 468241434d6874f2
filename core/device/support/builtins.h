// The device built-in families, one source file each. The process-start families are registered
// by the package start-up (catalogue.cpp); the service-bound ones by DeviceSupportService::Open,
// since they reach the service that registers them.
#pragma once

#include <cstdint>
#include <vector>

namespace core::device::support {

class DeviceSupportService;

// Device input/output (io_builtins.cpp): connected-device-ids and ignore-devicelib-error at
// process start; the reads, writes, look-ups and device-function calls bound to the service.
void RegisterIoBuiltins();
void RegisterServiceIoBuiltins(DeviceSupportService& service);

// Byte conversion, UUID and checksum built-ins (byte_builtins.cpp).
void RegisterByteBuiltins();

// Write batches and byte merging (buffer_builtins.cpp): the two merge built-ins at process start,
// serialize-api-to-bytearray bound to the service.
void RegisterBufferBuiltins();
void RegisterServiceBufferBuiltins();

// First product ids of the connected declarations, in registry order: connected and with an
// active handle or a simulated connection. `genuineOnly` also leaves out counterfeit-flagged ones.
std::vector<std::uint32_t> ConnectedDeclarationIds(bool genuineOnly);

}  // namespace core::device::support
