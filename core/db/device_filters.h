// The `device_filters` table: the stored predicates of the device connection filter. The
// filter adds rows itself with Insert of "insert into device_filters (type, data) values (?, ?)"
// and takes the returned row id, in decimal, as the predicate's id.
#pragma once

#include <vector>

#include "core/domains/device_tables.h"
#include "lib/base/error.h"

namespace core::db {

// Every predicate, in the order the database gives them.
base::Result<std::vector<domains::FilterPredicate>> GetDeviceFilterPredicates();
// Deletes the row of the predicate's Id; no such row is no error.
base::Status RemoveDeviceFilterPredicate(const domains::FilterPredicate& predicate);

}  // namespace core::db
