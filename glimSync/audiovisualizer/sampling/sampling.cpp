// The visualiser's audio source on the sound server's monitor of an output.
#include "glimSync/audiovisualizer/sampling/sampling.h"

#include "platform/audio/audio.h"

namespace glimSync::audiovisualizer::sampling {

platformAudioSampleService::platformAudioSampleService(std::chrono::milliseconds fragment, std::string server)
    : fragment_(fragment), server_(std::move(server)), analyser_(platform::audio::kCaptureRate) {}

platformAudioSampleService::~platformAudioSampleService() { AudioSamplingStop(); }

bool platformAudioSampleService::AudioSamplingPossible() {
  for (const auto& e : platform::audio::System().Endpoints())
    if (e.direction == platform::audio::Direction::kRender) return true;
  return false;
}

base::Status platformAudioSampleService::AudioSamplingStart() {
  std::lock_guard lock(captureMu_);
  if (capture_) return {};
  platform::audio::CaptureOptions options;
  options.server = server_;
  options.sink = preferredSink_;
  options.fragment = fragment_;
  auto opened = platform::audio::OpenMonitorCapture(options, [this](std::span<const float> frames) {
    std::lock_guard data(dataMu_);
    analyser_.Add(frames);
  });
  if (!opened) return base::Fail(opened.error());
  capture_ = std::move(*opened);
  return {};
}

void platformAudioSampleService::AudioSamplingStop() {
  std::unique_ptr<platform::audio::MonitorCapture> ending;
  {
    std::lock_guard lock(captureMu_);
    ending = std::move(capture_);
  }
  // Destroyed without the lock: it waits for a delivery under way, which takes dataMu_ only.
  ending.reset();
}

std::pair<AudioSample, base::Status> platformAudioSampleService::GetAudioSample() {
  {
    std::lock_guard lock(captureMu_);
    if (!capture_) return {AudioSample{}, base::Fail("audio capture is not running")};
    // The effect stops, and starts a new capture once the server is back.
    if (capture_->Lost()) return {AudioSample{}, base::Fail("the sound server went away")};
  }
  std::lock_guard data(dataMu_);
  return {analyser_.Take(widths_, gain_), {}};
}

void platformAudioSampleService::AddActiveDeviceWidth(int64_t width) {
  std::lock_guard data(dataMu_);
  widths_.insert(width);
}

void platformAudioSampleService::UpdateAmplitude(const std::string& amplitude) {
  std::lock_guard data(dataMu_);
  gain_ = GainOf(amplitude);
}

void platformAudioSampleService::UpdatePreferredVADId(const std::string& id) {
  std::lock_guard lock(captureMu_);
  preferredSink_ = id;
  // An empty or unknown id follows the default output.
  if (capture_) capture_->Follow(id);
}

std::string platformAudioSampleService::CapturedSink() {
  std::lock_guard lock(captureMu_);
  return capture_ ? capture_->Sink() : std::string();
}

}  // namespace glimSync::audiovisualizer::sampling
