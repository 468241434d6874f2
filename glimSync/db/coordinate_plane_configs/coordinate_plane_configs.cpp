// `coordinate_plane_configs` statements.
#include "glimSync/db/coordinate_plane_configs/coordinate_plane_configs.h"

namespace glimSync::db::coordinate_plane_configs {

namespace {

CoordinatePlaneConfig Read(SQLite::Statement& q) {
  CoordinatePlaneConfig out;
  out.XStart = static_cast<uint16_t>(q.getColumn(0).getInt64());
  out.XEnd = static_cast<uint16_t>(q.getColumn(1).getInt64());
  out.IsXReversedFromEnd = ColBool(q, 2);
  out.YStart = static_cast<uint16_t>(q.getColumn(3).getInt64());
  out.YEnd = static_cast<uint16_t>(q.getColumn(4).getInt64());
  out.IsYReversedFromEnd = ColBool(q, 5);
  return out;
}

void Bind(SQLite::Statement& q, const CoordinatePlaneConfig& config) {
  q.bind(2, int32_t{config.XStart});
  q.bind(3, int32_t{config.XEnd});
  q.bind(4, config.IsXReversedFromEnd ? 1 : 0);
  q.bind(5, int32_t{config.YStart});
  q.bind(6, int32_t{config.YEnd});
  q.bind(7, config.IsYReversedFromEnd ? 1 : 0);
}

}  // namespace

std::shared_ptr<service> NewService(std::shared_ptr<Database> db) {
  keyedTable<CoordinatePlaneConfig> table{
      "SELECT x_start, x_end, is_x_reversed, y_start, y_end, is_y_reversed FROM coordinate_plane_configs "
      "WHERE plane_id = ?",
      "INSERT OR REPLACE INTO coordinate_plane_configs (plane_id, x_start, x_end, is_x_reversed, y_start, "
      "y_end, is_y_reversed) VALUES (?, ?, ?, ?, ?, ?, ?)",
      Read, Bind};
  return std::make_shared<service>(
      std::make_shared<dbKeyedRows<CoordinatePlaneType, CoordinatePlaneConfig>>(std::move(db), std::move(table)));
}

}  // namespace glimSync::db::coordinate_plane_configs
