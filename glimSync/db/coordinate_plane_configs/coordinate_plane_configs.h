// `coordinate_plane_configs`: the extent and direction of each coordinate plane, one row per
// plane id. Read and written by the coordinate adjustment service, which stores its built-in
// default when a plane has no row.
#pragma once

#include <memory>
#include <optional>

#include "glimSync/db/keyed_rows.h"
#include "glimSync/devices/coordinate_adjustment/coordinate_adjustment.h"

namespace glimSync::db::coordinate_plane_configs {

using glim::types::coordinates::CoordinatePlaneConfig;
using glim::types::coordinates::CoordinatePlaneType;

using storage = keyedRows<CoordinatePlaneType, CoordinatePlaneConfig>;

class service final : public devices::coordinate_adjustment::dbCoordinatePlaneConfig {
 public:
  explicit service(std::shared_ptr<storage> s) : storage_(std::move(s)) {}
  base::Result<std::optional<CoordinatePlaneConfig>> GetCoordinatePlaneConfig(CoordinatePlaneType plane) override {
    return storage_->get(plane);
  }
  base::Status SetCoordinatePlaneConfig(CoordinatePlaneType plane, const CoordinatePlaneConfig& config) override {
    return storage_->set(plane, config);
  }

 private:
  std::shared_ptr<storage> storage_;
};

std::shared_ptr<service> NewService(std::shared_ptr<Database> db);

}  // namespace glimSync::db::coordinate_plane_configs
