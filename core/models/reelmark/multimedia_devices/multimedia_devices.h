// The audio devices the recorder may use: the sound server's outputs and inputs (platform/audio),
// kept by the change notices, with the list sizes of the previous answer, and a callback after
// each change of them. It is the device source the clip settings are initialised with.
//
// The list is a copy taken at Start and after each change notice, so an answer never waits on
// the sound server: the settings ask it while they hold their write lock.
//
// Threads: the changed callback runs on the audio layer's thread and must return quickly; after
// Shutdown has returned it no longer runs. GetMultimediaDevices may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "core/models/reelmark/reelmark_config/reelmark_config.h"
#include "lib/base/error.h"
#include "platform/audio/audio.h"

namespace core::models::reelmark::multimedia_devices {

class multimediaDevicesService final : public reelmark_config::multimediaDevicesService {
 public:
  // Over the process's sound-server connection, or over `source` (tests; it outlives this).
  explicit multimediaDevicesService(::platform::audio::Connection* source = nullptr);
  ~multimediaDevicesService() override;

  // Takes the first list (waiting for the sound server's first answer at most its time-out) and
  // starts the change notices.
  base::Status Start();
  base::Status Shutdown();
  // Replaces the callback run after each change of the endpoints.
  void RegisterMultimediaDevicesChangedCallback(std::function<void()> callback);
  // The kept outputs as render devices and inputs as capture devices; firstCount and secondCount
  // are the numbers of render and capture devices of the previous answer (0 for the first one),
  // so that the settings see a device that came since they last asked. Before Start, and without
  // a server, two empty lists; never an error.
  base::Result<reelmark_config::MultimediaDevices> GetMultimediaDevices() override;

 private:
  ::platform::audio::Connection& source_;
  std::mutex mu_;
  std::function<void()> callback_;                  // mu_
  int subscription_ = 0;                            // mu_
  std::vector<::platform::audio::Endpoint> kept_;   // mu_: at Start or the latest change
  std::uint64_t notices_ = 0;                       // mu_: change notices heard
  std::int64_t answeredRender_ = 0;                 // mu_: the previous answer's sizes
  std::int64_t answeredCapture_ = 0;                // mu_
};

}  // namespace core::models::reelmark::multimedia_devices
