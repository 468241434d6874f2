// Reading settings from a device: each API named by a read request is serialised through its
// read command, sent to the first active handle, and its answer decoded through the incoming
// side of the API's structure; the answers form one JSON object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/device/support/declaration.h"
#include "lib/base/error.h"

namespace core::device::support {

// The answer object ("{}" when nothing was readable). A failure ends the whole read; the
// closing clauses of every API reached still run.
base::Result<std::string> ReadFromDevice(std::uint32_t pid, std::string_view requestJson);
// The same for a declaration (what ReadFromDevice does once the declaration is found).
base::Result<std::string> ReadSettings(DeviceDeclaration& decl, std::string_view requestJson);
// Answers from the declaration's stored simulated data; no I/O.
base::Result<std::string> SimulatedReadFromDevice(DeviceDeclaration& decl, std::string_view requestJson);

}  // namespace core::device::support
