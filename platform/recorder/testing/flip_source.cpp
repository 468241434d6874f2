#include "platform/recorder/testing/flip_source.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

// Last: Xlib's macros (Status among them) would rename what the headers above declare.
#include <X11/Xlib.h>
#undef Status

namespace platform::recorder::testing {

using Clock = std::chrono::system_clock;

struct FlipSource::State {
  ::Display* display = nullptr;
  ::Window window = 0;
  unsigned long black = 0, white = 0;
  pa_simple* stream = nullptr;
  Clock::time_point origin;
  std::chrono::nanoseconds period{0};
  std::atomic<bool> stop{false};
  std::thread picture, sound;

  // Whether the window is white at `t`.
  bool On(Clock::time_point t) const {
    if (t < origin) return false;
    return ((t - origin) / period) % 2 == 0;
  }

  void Paint() {
    for (int64_t k = 0; !stop; ++k) {
      std::this_thread::sleep_until(origin + k * period);
      XSetWindowBackground(display, window, k % 2 == 0 ? white : black);
      XClearWindow(display, window);
      XSync(display, False);
    }
  }

  // Writes 5 ms at a time; each sample is placed at the moment the stream says it plays.
  void Play() {
    constexpr int kRate = 48000, kChunk = kRate / 200;
    std::vector<int16_t> chunk(kChunk);
    int64_t n = 0;
    while (!stop) {
      int error = 0;
      const pa_usec_t latency = pa_simple_get_latency(stream, &error);
      const auto first = Clock::now() + std::chrono::microseconds(latency);
      for (int i = 0; i < kChunk; ++i, ++n) {
        const auto t = first + std::chrono::nanoseconds(int64_t(i) * 1'000'000'000 / kRate);
        chunk[size_t(i)] = On(t) ? int16_t(16000 * std::sin(2 * M_PI * 1000.0 * double(n) / kRate)) : 0;
      }
      if (pa_simple_write(stream, chunk.data(), chunk.size() * sizeof(int16_t), &error) < 0) return;
    }
  }
};

base::Result<std::unique_ptr<FlipSource>> FlipSource::Start(const std::string& display, const std::string& pulseServer,
                                                             const std::string& sink, int x, int y, int width,
                                                             int height, std::chrono::milliseconds period) {
  std::unique_ptr<FlipSource> source(new FlipSource());
  source->state_ = std::make_unique<State>();
  State& s = *source->state_;
  s.display = XOpenDisplay(display.c_str());
  if (s.display == nullptr) return base::Fail("cannot open " + display);
  const int screen = DefaultScreen(s.display);
  s.black = BlackPixel(s.display, screen);
  s.white = WhitePixel(s.display, screen);
  s.window = XCreateSimpleWindow(s.display, RootWindow(s.display, screen), x, y, unsigned(width), unsigned(height), 0,
                                 0, s.black);
  XMapWindow(s.display, s.window);
  XSync(s.display, False);

  const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 1};
  // A short buffer, so that the stream's latency is small and its figure current.
  pa_buffer_attr attr{};
  attr.maxlength = uint32_t(-1);
  attr.tlength = 48000 * 2 / 50;  // 20 ms
  attr.prebuf = uint32_t(-1);
  attr.minreq = 48000 * 2 / 200;  // 5 ms
  attr.fragsize = uint32_t(-1);
  int error = 0;
  s.stream = pa_simple_new(pulseServer.c_str(), "flip source", PA_STREAM_PLAYBACK, sink.c_str(), "flips", &spec,
                           nullptr, &attr, &error);
  if (s.stream == nullptr) return base::Fail(std::string("cannot play on the sound server: ") + pa_strerror(error));
  // A sink that was idle keeps its long buffer until it renders again, up to two seconds on:
  // until then the stream's latency says nothing of when a sample plays. Silence is played until
  // it does.
  {
    std::vector<int16_t> silence(48000 / 200);
    const auto until = Clock::now() + std::chrono::seconds(5);
    int settled = 0;
    while (settled < 20 && Clock::now() < until) {
      if (pa_simple_write(s.stream, silence.data(), silence.size() * sizeof(int16_t), &error) < 0)
        return base::Fail(std::string("cannot play on the sound server: ") + pa_strerror(error));
      const pa_usec_t latency = pa_simple_get_latency(s.stream, &error);
      settled = latency < 100'000 ? settled + 1 : 0;
    }
    if (settled < 20) return base::Fail("the sound server's latency did not settle");
  }
  s.period = period;
  // Time for both threads to begin before the first flip.
  s.origin = Clock::now() + std::chrono::milliseconds(300);
  s.picture = std::thread([&s] { s.Paint(); });
  s.sound = std::thread([&s] { s.Play(); });
  return source;
}

FlipSource::~FlipSource() {
  if (!state_) return;
  state_->stop = true;
  if (state_->picture.joinable()) state_->picture.join();
  if (state_->sound.joinable()) state_->sound.join();
  if (state_->stream != nullptr) pa_simple_free(state_->stream);
  if (state_->display != nullptr) {
    XDestroyWindow(state_->display, state_->window);
    XCloseDisplay(state_->display);
  }
}

unsigned long FlipSource::Window() const { return state_->window; }

Clock::time_point FlipSource::Origin() const { return state_->origin; }

}  // namespace platform::recorder::testing
