// The audio devices the recorder may use, as this platform gives them: none, and no change is
// ever reported. It is the device source the clip settings are initialised with.
#pragma once

#include <functional>

#include "core/models/reelmark/reelmark_config/reelmark_config.h"
#include "lib/base/error.h"

namespace core::models::reelmark::multimedia_devices {

class multimediaDevicesService final : public reelmark_config::multimediaDevicesService {
 public:
  base::Status Start() { return {}; }
  base::Status Shutdown() { return {}; }
  // Keeps nothing: no change is ever reported here.
  void RegisterMultimediaDevicesChangedCallback(std::function<void()>) {}
  // Two empty lists and no error.
  base::Result<reelmark_config::MultimediaDevices> GetMultimediaDevices() override {
    return reelmark_config::MultimediaDevices{};
  }
};

}  // namespace core::models::reelmark::multimedia_devices
