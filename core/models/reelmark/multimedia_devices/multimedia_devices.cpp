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
  // The first list before subscribing: the sound server's first answer is then no change to us.
  (void)source_.Endpoints();
  std::uint64_t before = 0;
  {
    std::lock_guard lock(mu_);
    before = notices_;
  }
  const int id = source_.Subscribe([this] {
    auto now = source_.Endpoints();  // the new list inside a notice, without waiting
    std::function<void()> callback;
    {
      std::lock_guard lock(mu_);
      kept_ = std::move(now);
      ++notices_;
      callback = callback_;
    }
    if (callback) callback();
  });
  // Taken again after subscribing, so that no change falls between the kept list and the
  // notices; a notice that came meanwhile kept a list at least as new as this one.
  auto first = source_.Endpoints();
  std::lock_guard lock(mu_);
  if (subscription_ != 0) {
    source_.Unsubscribe(id);  // a second Start won the race; unsubscribing takes no lock of ours
    return {};
  }
  subscription_ = id;
  if (notices_ == before) kept_ = std::move(first);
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

base::Result<reelmark_config::MultimediaDevices> multimediaDevicesService::GetMultimediaDevices() {
  reelmark_config::MultimediaDevices out;
  std::lock_guard lock(mu_);
  for (const auto& e : kept_) {
    reelmark_config::rd::ReelmarkMultimediaDevice d;
    d.Id = e.id;
    d.HardwareId = e.hardwareId;
    d.IsDefault = e.isDefault;
    d.IsDefaultCommunication = e.isDefaultCommunication;
    d.FriendlyName = e.friendlyName;
    (e.direction == audio::Direction::kRender ? out.render : out.capture).push_back(std::move(d));
  }
  out.firstCount = answeredRender_;
  out.secondCount = answeredCapture_;
  answeredRender_ = static_cast<std::int64_t>(out.render.size());
  answeredCapture_ = static_cast<std::int64_t>(out.capture.size());
  return out;
}

}  // namespace core::models::reelmark::multimedia_devices
