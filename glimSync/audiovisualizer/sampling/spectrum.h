// What the visualiser shows of the sound: from the frames heard since the last sample, the peak
// of each channel; from the latest 2048 frames, mixed to mono under a Hann window, one real FFT
// whose bins are gathered into bands, per announced width that many bands spaced evenly on a
// logarithmic scale from 50 Hz to 16 kHz (each band at least one bin, its level the loudest bin).
// Levels are scaled so that a full-scale sine reaches 1, then multiplied by the gain and clamped
// to [0, 1]; peaks alike.
//
// Not thread-safe: its owner serialises Add and Take.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "shared/glim/types/rendering_service_types/rendering_service_types.h"

namespace glimSync::audiovisualizer::sampling {

using glim::types::rendering_service_types::AudioSample;

// The gain of an amplitude setting: "low" 1, "medium" 2, "high" and anything else 4.
float GainOf(const std::string& amplitude);

class spectrumAnalyser {
 public:
  static constexpr int kWindow = 2048;
  explicit spectrumAnalyser(int rate);
  ~spectrumAnalyser();
  spectrumAnalyser(const spectrumAnalyser&) = delete;
  spectrumAnalyser& operator=(const spectrumAnalyser&) = delete;

  // Interleaved stereo frames.
  void Add(std::span<const float> interleaved);
  // The sample for `widths`; restarts the peaks.
  AudioSample Take(const std::set<int64_t>& widths, float gain);
  // The bins [first, last] of each band of `width`.
  std::vector<std::pair<int, int>> Bands(int64_t width);

 private:
  struct fft;
  int rate_;
  std::vector<float> ring_;  // mono, kWindow frames, oldest at pos_
  size_t pos_ = 0;
  float peakLeft_ = 0, peakRight_ = 0;
  std::vector<float> window_, input_, magnitude_;
  std::unique_ptr<fft> fft_;
  std::map<int64_t, std::vector<std::pair<int, int>>> bands_;
};

}  // namespace glimSync::audiovisualizer::sampling
