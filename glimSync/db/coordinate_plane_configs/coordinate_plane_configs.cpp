// `coordinate_plane_configs` statements.
#include "glimSync/db/coordinate_plane_configs/coordinate_plane_configs.h"

namespace glimSync::db::coordinate_plane_configs {

base::Result<std::optional<CoordinatePlaneConfig>> dbStorage::get(CoordinatePlaneType plane) {
  return db_->Run([&](SQLite::Database& c) -> std::optional<CoordinatePlaneConfig> {
    Database::Stmt q(*db_, c,
                     "SELECT x_start, x_end, is_x_reversed, y_start, y_end, is_y_reversed FROM coordinate_plane_configs "
                     "WHERE plane_id = ?");
    q->bind(1, plane);
    if (!q->executeStep()) return std::nullopt;
    CoordinatePlaneConfig out;
    out.XStart = static_cast<uint16_t>(q->getColumn(0).getInt64());
    out.XEnd = static_cast<uint16_t>(q->getColumn(1).getInt64());
    out.IsXReversedFromEnd = ColBool(*q, 2);
    out.YStart = static_cast<uint16_t>(q->getColumn(3).getInt64());
    out.YEnd = static_cast<uint16_t>(q->getColumn(4).getInt64());
    out.IsYReversedFromEnd = ColBool(*q, 5);
    return out;
  });
}

base::Status dbStorage::set(CoordinatePlaneType plane, const CoordinatePlaneConfig& config) {
  return db_->Run([&](SQLite::Database& c) {
    Database::Stmt q(*db_, c,
                     "INSERT OR REPLACE INTO coordinate_plane_configs (plane_id, x_start, x_end, is_x_reversed, y_start, "
                     "y_end, is_y_reversed) VALUES (?, ?, ?, ?, ?, ?, ?)");
    q->bind(1, plane);
    q->bind(2, int32_t{config.XStart});
    q->bind(3, int32_t{config.XEnd});
    q->bind(4, config.IsXReversedFromEnd ? 1 : 0);
    q->bind(5, int32_t{config.YStart});
    q->bind(6, int32_t{config.YEnd});
    q->bind(7, config.IsYReversedFromEnd ? 1 : 0);
    q->exec();
  });
}

std::shared_ptr<service> NewService(std::shared_ptr<Database> db) {
  return std::make_shared<service>(std::make_shared<dbStorage>(std::move(db)));
}

}  // namespace glimSync::db::coordinate_plane_configs
