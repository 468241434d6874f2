// The audio source of the visualiser. This platform has none: sampling is never possible,
// starting and sampling fail, the rest does nothing.
#pragma once

#include <cstdint>
#include <string>

#include "lib/base/error.h"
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

class platformAudioSampleService final : public AudioSampleService {
 public:
  void Initialize() override {}
  bool AudioSamplingPossible() override { return false; }
  base::Status AudioSamplingStart() override { return base::Fail("AudioVisualizer not implemented on Mac"); }
  void AudioSamplingStop() override {}
  std::pair<AudioSample, base::Status> GetAudioSample() override {
    return {AudioSample{}, base::Fail("AudioVisualizer not implemented on Mac")};
  }
  void AddActiveDeviceWidth(int64_t) override {}
  void UpdateAmplitude(const std::string&) override {}
  void UpdatePreferredVADId(const std::string&) override {}
};

}  // namespace glimSync::audiovisualizer::sampling
