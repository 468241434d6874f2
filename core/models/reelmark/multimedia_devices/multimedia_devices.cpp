// The clip service's audio devices over the audio layer.
#include "core/models/reelmark/multimedia_devices/multimedia_devices.h"

namespace core::models::reelmark::multimedia_devices {

namespace audio = ::platform::audio;

multimediaDevicesService::multimediaDevicesService(audio::Connection* source)
    : source_(source ? *source : audio::System()) {}

multimediaDevicesService::~multimediaDevicesService() { (void)Shutdown(); }

// The audio layer's lock is never taken under mu_: a notice holds it and then takes mu_.
base::Status multimediaDevicesService::Start() {
  {
    std::lock_guard lock(mu_);
    if (subscription_ != 0) return {};
  }
  const Counts now = Count();
  {
    std::lock_guard lock(mu_);
    current_ = now;
  }
  const int id = source_.Subscribe([this] {
    const Counts now = Count();  // current inside a notice, without waiting
    std::function<void()> callback;
    {
      std::lock_guard lock(mu_);
      previous_ = current_;
      current_ = now;
      callback = callback_;
    }
    if (callback) callback();
  });
  std::lock_guard lock(mu_);
  if (subscription_ != 0) {
    source_.Unsubscribe(id);  // a second Start won the race; unsubscribing takes no lock of ours
    return {};
  }
  subscription_ = id;
  return {};
}

base::Status multimediaDevicesService::Shutdown() {
  int id = 0;
  {
    std::lock_guard lock(mu_);
    id = subscription_;
    subscription_ = 0;
  }
  if (id != 0) source_.Unsubscribe(id);
  return {};
}

void multimediaDevicesService::RegisterMultimediaDevicesChangedCallback(std::function<void()> callback) {
  std::lock_guard lock(mu_);
  callback_ = std::move(callback);
}

multimediaDevicesService::Counts multimediaDevicesService::Count() {
  Counts c;
  for (const auto& e : source_.Endpoints()) ++(e.direction == audio::Direction::kRender ? c.render : c.capture);
  return c;
}

base::Result<reelmark_config::MultimediaDevices> multimediaDevicesService::GetMultimediaDevices() {
  reelmark_config::MultimediaDevices out;
  for (const auto& e : source_.Endpoints()) {
    reelmark_config::rd::ReelmarkMultimediaDevice d;
    d.Id = e.id;
    d.HardwareId = e.hardwareId;
    d.IsDefault = e.isDefault;
    d.IsDefaultCommunication = e.isDefaultCommunication;
    d.FriendlyName = e.friendlyName;
    (e.direction == audio::Direction::kRender ? out.render : out.capture).push_back(std::move(d));
  }
  std::lock_guard lock(mu_);
  out.firstCount = previous_.render;
  out.secondCount = previous_.capture;
  return out;
}

}  // namespace core::models::reelmark::multimedia_devices
