// A test source of picture and sound that change together, for measuring how well a recording
// keeps them in step.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "lib/base/error.h"

namespace platform::recorder::testing {

// A picture and a sound that change together, as a game's would: a window on `display` that
// flips between black and white every `period`, and a 1 kHz tone on the sound server's `sink`
// that plays while the window is white. The tone's samples are placed by the stream's own
// latency, so each lies at the wall-clock moment of its flip; Start returns once the sink plays
// the stream with a short latency (an idle sink keeps a long one for up to two seconds). Runs on
// two threads of its own until destroyed.
class FlipSource {
 public:
  static base::Result<std::unique_ptr<FlipSource>> Start(const std::string& display, const std::string& pulseServer,
                                                         const std::string& sink, int x, int y, int width,
                                                         int height, std::chrono::milliseconds period);
  ~FlipSource();
  unsigned long Window() const;
  // The wall-clock time of the first flip (to white); the others follow every period.
  std::chrono::system_clock::time_point Origin() const;

  struct State;

 private:
  FlipSource() = default;
  std::unique_ptr<State> state_;
};

}  // namespace platform::recorder::testing
