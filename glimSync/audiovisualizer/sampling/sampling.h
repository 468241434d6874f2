// The audio source of the visualiser: what the sound server's output plays.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "glimSync/audiovisualizer/sampling/spectrum.h"
#include "lib/base/error.h"
#include "platform/audio/monitor_capture.h"
#include "shared/glim/types/rendering_service_types/rendering_service_types.h"

namespace glimSync::audiovisualizer::sampling {

using glim::types::rendering_service_types::AudioSample;

class AudioSampleService {
 public:
  virtual ~AudioSampleService() = default;
  virtual void Initialize() = 0;
  virtual bool AudioSamplingPossible() = 0;
  virtual base::Status AudioSamplingStart() = 0;
  virtual void AudioSamplingStop() = 0;
  // The sample (empty on failure) and the error.
  virtual std::pair<AudioSample, base::Status> GetAudioSample() = 0;
  virtual void AddActiveDeviceWidth(int64_t width) = 0;
  virtual void UpdateAmplitude(const std::string& amplitude) = 0;
  virtual void UpdatePreferredVADId(const std::string& id) = 0;
};

// The sound the default output (or the preferred one) plays, heard through its monitor on the
// sound server. Start opens the record stream (one fragment per sample interval), Stop closes it;
// GetAudioSample reads the spectrum analyser, which the capture thread fills, and fails once the
// sound server went away. Nothing heard leaves
// the analyser: no frame or sample is logged, stored or sent.
//
// Lock order: captureMu_ (the stream's lifetime, Start, Stop, the sink) before the sound server's
// main loop lock, which the capture thread holds while it takes dataMu_ (analyser, widths, gain).
class platformAudioSampleService final : public AudioSampleService {
 public:
  // `server` empty: PULSE_SERVER, else the user's default server.
  explicit platformAudioSampleService(std::chrono::milliseconds fragment = std::chrono::milliseconds(100),
                                      std::string server = "");
  ~platformAudioSampleService() override;
  void Initialize() override {}
  bool AudioSamplingPossible() override;
  base::Status AudioSamplingStart() override;
  void AudioSamplingStop() override;
  std::pair<AudioSample, base::Status> GetAudioSample() override;
  void AddActiveDeviceWidth(int64_t width) override;
  void UpdateAmplitude(const std::string& amplitude) override;
  void UpdatePreferredVADId(const std::string& id) override;
  // The sink the running capture follows now; empty when stopped. For tests.
  std::string CapturedSink();

 private:
  std::chrono::milliseconds fragment_;
  std::string server_;
  std::mutex captureMu_;
  std::unique_ptr<platform::audio::MonitorCapture> capture_;
  std::string preferredSink_;
  std::mutex dataMu_;
  spectrumAnalyser analyser_;
  std::set<int64_t> widths_;
  float gain_ = 4;
};

}  // namespace glimSync::audiovisualizer::sampling
