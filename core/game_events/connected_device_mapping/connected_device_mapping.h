// The connected-device mapping cache: for every connected combined product id, the main product
// id of the physical device it belongs to, so that handler code can find every connected
// interface of one product. Entries are added or overwritten, never removed. Process-wide,
// guarded by a read/write lock of its own; every operation is safe from any task.
#pragma once

#include <cstdint>
#include <optional>

#include "lib/base/error.h"
#include "parenth/data.h"

namespace core::game_events::connected_device_mapping {

// Records `mainId` for `connectedId` (the device-support runtime calls it on every binding).
void Cache(std::uint32_t connectedId, std::uint32_t mainId);

// The main product id recorded for `connectedId`, if any.
std::optional<std::uint32_t> MainIdFor(std::uint32_t connectedId);

// The integers of `list` (in input order) whose cache entry equals `mainId`, as a new list.
// A value that is not a list fails with "possible connected PIDs must be a list"; an element
// that is not an integer with "potential connected PID must be an int, got: %s". Empty elements
// are skipped.
base::Result<parenth::DataPtr> IntersectCacheParenth(std::int64_t mainId, parenth::Data* list);

}  // namespace core::game_events::connected_device_mapping
