// What tests read of a recorded clip, through Debian's ffmpeg and ffprobe: its streams, how loud
// a track is, a pixel, and when a picture or a sound first appears or changes; and a recorded
// window moved and resized.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"

namespace platform::recorder::testing {

// Runs a program found on PATH (with `env`, else the caller's environment); what it printed on
// both outputs, or its error output when it failed.
base::Result<std::string> Run(std::vector<std::string> args, const std::vector<std::string>& env = {});

// ffprobe's streams: codec_type, codec_name, width, height and tags.handler_name; empty when
// the file does not probe.
nlohmann::json Streams(const std::string& file);

// The mean volume of audio stream `stream` in dB ("-inf" reads -1000; -2000 when it cannot be read).
double MeanVolume(const std::string& file, int stream);

// A pixel of the first frame at x, y, as 0xRRGGBB (0xffffffff when it cannot be read).
uint32_t PixelOfFirstFrame(const std::string& file, int x, int y);

// When the first video frame (`video`) or audio chunk whose metadata `key` exceeds `above` lies,
// after the filter chain `filter` (which sets the key); in seconds from the file's start (its
// earliest stamp of any stream, as its duration counts); -1 when none does.
double FirstAbove(const std::string& file, bool video, const std::string& filter, const std::string& key, double above);

// Moves and resizes `window` on `display` as its program (or a window manager making it full
// screen) would.
base::Status PlaceWindow(const std::string& display, unsigned long window, int x, int y, int width, int height);
// The size of `window` on `display` now; nullopt when it cannot be told.
std::optional<std::pair<int, int>> WindowSize(const std::string& display, unsigned long window);

// The rises and falls of a signal in a file, in seconds from its start as FirstAbove counts:
// each time the value under `key` (after `filter`, on the first video or the first audio
// stream) crosses `threshold`, with whether it rose there.
struct Edge {
  double at = 0;
  bool rise = false;
};
std::vector<Edge> Edges(const std::string& file, bool video, const std::string& filter, const std::string& key,
                        double threshold);

// What ffmpeg says, at its error level, while decoding the whole of `file`: nothing for a clean
// file (no stamp out of order, no damaged packet).
std::string DecodeErrors(const std::string& file);

// The pts_time of each packet of the first video stream (`video`) or audio stream, in order.
std::vector<double> PacketTimes(const std::string& file, bool video);

// Where the sound of `file` stands against its picture at each flip of a FlipSource whose window
// shows at x, y of the picture: the picture changed between the frame before its edge and the
// edge's frame, so the sound's edge of the same flip belongs in that span. `worst` is the largest
// distance of a sound edge outside its span (0 when each lies inside), `report` a line per flip.
struct Sync {
  double worst = 0;
  size_t flips = 0;
  std::string report;
};
Sync SoundAgainstPicture(const std::string& file, int fps, int x, int y);

}  // namespace platform::recorder::testing
