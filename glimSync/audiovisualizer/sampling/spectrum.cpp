// Peaks and log-spaced spectrum bands over kissfft's real FFT.
#include "glimSync/audiovisualizer/sampling/spectrum.h"

#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace glimSync::audiovisualizer::sampling {

// Owns kissfft's state for a forward transform of kWindow real inputs, which yields kWindow / 2 +
// 1 = 1025 complex bins.
struct spectrumAnalyser::fft {
  kiss_fftr_cfg cfg = kiss_fftr_alloc(kWindow, 0, nullptr, nullptr);
  std::vector<kiss_fft_cpx> out = std::vector<kiss_fft_cpx>(kWindow / 2 + 1);
  ~fft() { kiss_fftr_free(cfg); }
};

float GainOf(const std::string& amplitude) {
  if (amplitude == "low") return 1;
  if (amplitude == "medium") return 2;
  return 4;
}

spectrumAnalyser::spectrumAnalyser(int rate)
    : rate_(rate), ring_(kWindow, 0.0f), window_(kWindow), input_(kWindow), magnitude_(kWindow / 2 + 1),
      fft_(std::make_unique<fft>()) {
  for (int i = 0; i < kWindow; ++i)
    window_[size_t(i)] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (kWindow - 1)));
}

// Defined here, where fft is a complete type, because unique_ptr needs that to delete it.
spectrumAnalyser::~spectrumAnalyser() = default;

void spectrumAnalyser::Add(std::span<const float> interleaved) {
  // Testing i + 1 drops a trailing half frame and leaves an empty span alone.
  for (size_t i = 0; i + 1 < interleaved.size(); i += 2) {
    const float l = interleaved[i], r = interleaved[i + 1];
    peakLeft_ = std::max(peakLeft_, std::fabs(l));
    peakRight_ = std::max(peakRight_, std::fabs(r));
    ring_[pos_] = 0.5f * (l + r);
    pos_ = (pos_ + 1) % ring_.size();
  }
}

std::vector<std::pair<int, int>> spectrumAnalyser::Bands(int64_t width) {
  // The bands depend only on the width and the fixed rate, so a cached entry stays valid.
  if (auto it = bands_.find(width); it != bands_.end()) return it->second;
  std::vector<std::pair<int, int>> out;
  const double binHz = double(rate_) / kWindow, low = 50, high = 16000;
  const int lastBin = kWindow / 2;
  for (int64_t k = 0; k < width; ++k) {
    const double from = low * std::pow(high / low, double(k) / double(width));
    const double to = low * std::pow(high / low, double(k + 1) / double(width));
    // Rounding both edges up makes a band half-open, so neighbours that hold whole bins share
    // none: at 48000 Hz and width 2 the bands are bins 3 to 38 and 39 to 682. At width 20, band 0
    // spans 2.13 to 2.85 in bins, holds no whole one and takes bin 2.
    int first = int(std::ceil(from / binHz)), last = int(std::ceil(to / binHz)) - 1;
    // A band narrower than a bin takes the bin nearest its centre.
    if (last < first) first = last = int(std::lround(std::sqrt(from * to) / binHz));
    // Keeps the indices inside magnitude_ when a low rate puts a band above half the sample rate.
    out.emplace_back(std::min(first, lastBin), std::min(last, lastBin));
  }
  bands_[width] = out;
  return out;
}

AudioSample spectrumAnalyser::Take(const std::set<int64_t>& widths, float gain) {
  AudioSample s;
  s.PeakMeter.Left = std::clamp(peakLeft_ * gain, 0.0f, 1.0f);
  s.PeakMeter.Right = std::clamp(peakRight_ * gain, 0.0f, 1.0f);
  // The peaks restart even when no width is announced; the ring is kept, so successive transforms
  // can overlap.
  peakLeft_ = peakRight_ = 0;
  if (widths.empty()) return s;
  // Unrolled from pos_, the oldest frame, so that the window tapers the real ends of the stretch
  // and not the ring's seam.
  for (size_t i = 0; i < ring_.size(); ++i) input_[i] = ring_[(pos_ + i) % ring_.size()] * window_[i];
  kiss_fftr(fft_->cfg, input_.data(), fft_->out.data());
  // A sine of amplitude A under the Hann window peaks at A * N / 4.
  const float scale = 4.0f / kWindow;
  for (size_t i = 0; i < magnitude_.size(); ++i)
    magnitude_[i] = std::hypot(fft_->out[i].r, fft_->out[i].i) * scale;
  for (int64_t w : widths) {
    if (w <= 0) continue;
    std::vector<float> levels;
    levels.reserve(size_t(w));
    for (auto [first, last] : Bands(w)) {
      float m = 0;
      for (int b = first; b <= last; ++b) m = std::max(m, magnitude_[size_t(b)]);
      levels.push_back(std::clamp(m * gain, 0.0f, 1.0f));
    }
    s.Channels[w] = std::move(levels);
  }
  return s;
}

}  // namespace glimSync::audiovisualizer::sampling
