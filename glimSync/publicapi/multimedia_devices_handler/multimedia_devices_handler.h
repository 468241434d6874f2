// The operation behind `/multimediaDevices`: the audio endpoints the audio visualiser may use.
#pragma once

#include <memory>

#include "glimSync/audiovisualizer/multimedia_devices/multimedia_devices.h"
#include "glimSync/publicapi/publicapi.h"

namespace glimSync::publicapi::multimedia_devices_handler {

class multimediaDevicesHandler final : public publicapi::MultimediaDevicesHandler {
 public:
  explicit multimediaDevicesHandler(std::shared_ptr<audiovisualizer::multimedia_devices::mmDevicesService> service)
      : MultimediaDeviceService_(std::move(service)) {}
  // The list as the service gives it (null when it gives none); 500 with its error.
  HandlerResult GetMultimediaDevices() override {
    auto listed = MultimediaDeviceService_->GetMultimediaDevices();
    if (!listed.Err) return HandlerResult{.result = {}, .status = 500, .err = listed.Err.error()};
    return HandlerResult{.result = base::JsonAny(listed.Devices), .status = 200, .err = std::nullopt};
  }

 private:
  std::shared_ptr<audiovisualizer::multimedia_devices::mmDevicesService> MultimediaDeviceService_;
};

}  // namespace glimSync::publicapi::multimedia_devices_handler
