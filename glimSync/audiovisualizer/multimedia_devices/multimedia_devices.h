// The audio endpoints the audio visualiser may listen to. This platform offers the visualiser
// no audio capture, so its service lists no endpoint and has nothing to start or stop; it keeps
// no state and is safe from any task.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "lib/base/error.h"
#include "shared/glim/types/rendering_service_types/rendering_service_types.h"

namespace glimSync::audiovisualizer::multimedia_devices {

using glim::types::rendering_service_types::MultimediaDevice;

// The endpoints (none: no list at all, which the API writes as null), their count and the
// error of the listing.
struct MultimediaDevices {
  std::optional<std::vector<MultimediaDevice>> Devices;
  int64_t Count = 0;
  base::Status Err;
};

class mmDevicesService {
 public:
  virtual ~mmDevicesService() = default;
  virtual base::Status Start() = 0;
  virtual void Shutdown() = 0;
  virtual bool Initialized() = 0;
  virtual MultimediaDevices GetMultimediaDevices() = 0;
};

// This platform's service: Start succeeds, Shutdown does nothing, it is never initialised and
// lists no endpoint.
class platformMmDevicesService final : public mmDevicesService {
 public:
  base::Status Start() override { return {}; }
  void Shutdown() override {}
  bool Initialized() override { return false; }
  MultimediaDevices GetMultimediaDevices() override { return {}; }
};

}  // namespace glimSync::audiovisualizer::multimedia_devices
