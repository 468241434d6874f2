// The audio devices the recorder may use: the sound server's outputs and inputs (platform/audio),
// with the list sizes of the previous call, and a callback after each change of them. It is the
// device source the clip settings are initialised with.
//
// Threads: the changed callback runs on the audio layer's thread and must return quickly; after
// Shutdown has returned it no longer runs. GetMultimediaDevices may be called from any thread.
#pragma once

#include <functional>
#include <mutex>

#include "core/models/reelmark/reelmark_config/reelmark_config.h"
#include "lib/base/error.h"
#include "platform/audio/audio.h"

namespace core::models::reelmark::multimedia_devices {

class multimediaDevicesService final : public reelmark_config::multimediaDevicesService {
 public:
  // Over the process's sound-server connection, or over `source` (tests; it outlives this).
  explicit multimediaDevicesService(::platform::audio::Connection* source = nullptr);
  ~multimediaDevicesService() override;

  // Starts the change notices.
  base::Status Start();
  base::Status Shutdown();
  // Replaces the callback run after each change of the endpoints.
  void RegisterMultimediaDevicesChangedCallback(std::function<void()> callback);
  // The outputs as render devices, the inputs as capture devices; firstCount and secondCount are
  // the numbers of render and capture devices before the latest change (0 before the first
  // change since Start), so that the settings see a device that came with it. No server: two
  // empty lists, no error.
  base::Result<reelmark_config::MultimediaDevices> GetMultimediaDevices() override;

 private:
  ::platform::audio::Connection& source_;
  std::mutex mu_;
  std::function<void()> callback_;  // mu_
  int subscription_ = 0;            // mu_
  struct Counts {
    std::int64_t render = 0, capture = 0;
  };
  Counts Count();
  Counts current_;   // mu_: at Start or the latest change
  Counts previous_;  // mu_: before the latest change
};

}  // namespace core::models::reelmark::multimedia_devices
