// The audio endpoints the audio visualiser may listen to: the sound server's outputs.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "lib/base/error.h"
#include "platform/audio/audio.h"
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

// The sound server's outputs: id the sink's name (what the preferred-output setting stores),
// friendly name its description, the hardware id the audio layer derives, the default output also
// the default communication one. Initialised once the server has answered with an output; until
// then, and without a server, the list is null. Safe from any task.
class platformMmDevicesService final : public mmDevicesService {
 public:
  // Null: the process's sound-server connection.
  explicit platformMmDevicesService(platform::audio::Connection* connection = nullptr)
      : connection_(connection ? connection : &platform::audio::System()) {}
  base::Status Start() override { return {}; }
  void Shutdown() override {}
  bool Initialized() override;
  MultimediaDevices GetMultimediaDevices() override;

 private:
  platform::audio::Connection* connection_;
};

}  // namespace glimSync::audiovisualizer::multimedia_devices
