// Device filter statements.
#include "core/db/device_filters.h"

#include "core/db/db.h"

namespace core::db {

namespace {

base::Result<domains::FilterPredicate> transformToFilterPredicate(SQLite::Statement& row) {
  domains::FilterPredicate p;
  p.Id = row.getColumn(0).getString();
  p.Type = row.getColumn(1).getInt64();
  p.Data = row.getColumn(2).getString();
  return p;
}

}  // namespace

base::Result<std::vector<domains::FilterPredicate>> GetDeviceFilterPredicates() {
  return QueryRows<domains::FilterPredicate>("select id, type, data from device_filters", {}, transformToFilterPredicate);
}

base::Status RemoveDeviceFilterPredicate(const domains::FilterPredicate& predicate) {
  return DeleteQuery("delete from device_filters where id = ?", Params(predicate.Id));
}

}  // namespace core::db
