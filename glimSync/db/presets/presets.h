// `presets`: the built-in lighting presets the API offers, each for the base-or-idle layers or
// for the reactive layer, some only for devices with bitmap coordinates.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "glimSync/db/database.h"
#include "shared/glim/types/configuration_types/configuration_types.h"

namespace glimSync::db::presets {

namespace cfg = glim::types::configuration_types;

class service {
 public:
  explicit service(std::shared_ptr<Database> db) : db_(std::move(db)) {}
  // `mode` "base" or "idle" lists the "baseOrIdle" presets, "reactive" the reactive ones, ""
  // every preset; any other mode fails with "Unknown config application mode specified: %s"
  // before a statement runs. Without `includeBitmap`, presets that need bitmap coordinates are
  // left out.
  base::Result<std::vector<cfg::Preset>> GetFilteredPresets(bool includeBitmap, const cfg::ConfigApplicationMode& mode);
  // ErrNoRows for an unknown id.
  base::Result<cfg::Preset> GetPresetById(const std::string& id);

 private:
  std::shared_ptr<Database> db_;
};

}  // namespace glimSync::db::presets
