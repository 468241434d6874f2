/*
 * Measures recorded clips by running ffmpeg and ffprobe as child processes and reading numbers out
 * of their text or raw output. Run starts each of those children and joins both of its outputs
 * into one string, which the callers search or parse. Series turns a filter's per-frame metadata
 * into (time, value) pairs; FirstAbove and Edges reduce these to moments, and SoundAgainstPicture
 * compares the edges of the picture with those of the sound. PlaceWindow and WindowSize talk to
 * the X server directly, each over a connection opened and closed within the call.
 */
#include "platform/recorder/testing/clip_probe.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "lib/base/process.h"

// Last: Xlib's macros (Status among them) would rename what the headers above declare.
#include <X11/Xlib.h>
#undef Status

namespace platform::recorder::testing {

base::Result<std::string> Run(std::vector<std::string> args, const std::vector<std::string>& env) {
  auto path = base::LookPath(args.front());
  if (!path) return base::Fail(args.front() + " not installed");
  base::Cmd c(*path, std::move(args));
  if (!env.empty()) c.Env = env;
  c.Stdout = base::CmdStream::Capture;
  c.Stderr = base::CmdStream::Capture;
  if (auto st = c.Run(); !st) return base::Fail(c.CapturedStderr());
  // Standard output comes first, so raw bytes or JSON start at offset 0; ffmpeg's filter logs,
  // which go to standard error, follow.
  return c.CapturedStdout() + c.CapturedStderr();
}

nlohmann::json Streams(const std::string& file) {
  auto out = Run({"ffprobe", "-v", "error", "-show_entries",
                  "stream=codec_type,codec_name,width,height:stream_tags=handler_name", "-of", "json", file});
  if (!out) return nlohmann::json::array();
  // With exceptions off, malformed text gives a discarded value, which is no object and so ends as
  // the empty array below.
  auto parsed = nlohmann::json::parse(*out, nullptr, false);
  return parsed.is_object() && parsed.contains("streams") ? parsed["streams"] : nlohmann::json::array();
}

double MeanVolume(const std::string& file, int stream) {
  auto out = Run({"ffmpeg", "-hide_banner", "-nostdin", "-i", file, "-map", "0:a:" + std::to_string(stream), "-af",
                  "volumedetect", "-f", "null", "-"});
  if (!out) return -2000;
  const auto at = out->find("mean_volume: ");
  if (at == std::string::npos) return -2000;
  // 13 is the length of "mean_volume: "; strtod then stops at the " dB" after the number.
  const std::string v = out->substr(at + 13);
  return v.rfind("-inf", 0) == 0 ? -1000 : std::strtod(v.c_str(), nullptr);
}

uint32_t PixelOfFirstFrame(const std::string& file, int x, int y) {
  auto out = Run({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-i", file, "-frames:v", "1", "-vf",
                  "crop=2:2:" + std::to_string(x) + ":" + std::to_string(y), "-f", "rawvideo", "-pix_fmt", "rgb24",
                  "-"});
  if (!out || out->size() < 3) return 0xffffffff;
  // The uint8_t casts keep a byte such as 0xc0 from being sign-extended where char is signed:
  // bytes 20 40 c0 give 0x2040c0.
  return uint32_t(uint8_t((*out)[0])) << 16 | uint32_t(uint8_t((*out)[1])) << 8 | uint8_t((*out)[2]);
}

namespace {

// The value under `key` of each frame after `filter`, with its time.
std::vector<std::pair<double, double>> Series(const std::string& file, bool video, const std::string& filter,
                                              const std::string& key) {
  // metadata=print logs "... pts_time:T" for each frame, then one "key=value" line.
  auto out = Run({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "info", "-i", file, "-map",
                  video ? "0:v:0" : "0:a:0", video ? "-vf" : "-af",
                  filter + (video ? ",metadata" : ",ametadata") + "=print:key=" + key, "-f", "null", "-"});
  std::vector<std::pair<double, double>> series;
  if (!out) return series;
  std::istringstream lines(*out);
  std::string line;
  // Negative until the first pts_time is seen, so a value without a frame time before it is not
  // recorded.
  double at = -1;
  while (std::getline(lines, line)) {
    if (auto p = line.find("pts_time:"); p != std::string::npos) at = std::strtod(line.c_str() + p + 9, nullptr);
    if (auto p = line.find(key + "="); p != std::string::npos && at >= 0) {
      const std::string v = line.substr(p + key.size() + 1);
      // Digital silence logs "-inf"; as -1000 it stays below any usual dB threshold and can be
      // compared like other values.
      series.emplace_back(at, v.rfind("-inf", 0) == 0 ? -1000 : std::strtod(v.c_str(), nullptr));
    }
  }
  return series;
}

}  // namespace

double FirstAbove(const std::string& file, bool video, const std::string& filter, const std::string& key,
                  double above) {
  for (const auto& [at, value] : Series(file, video, filter, key))
    if (value > above) return at;
  return -1;
}

std::vector<Edge> Edges(const std::string& file, bool video, const std::string& filter, const std::string& key,
                        double threshold) {
  std::vector<Edge> edges;
  bool first = true, high = false;
  for (const auto& [at, value] : Series(file, video, filter, key)) {
    const bool now = value > threshold;
    // The first value only sets the starting level, so a signal that begins high yields no rise.
    // With threshold 128, the values 0, 200, 210, 10 give a rise at the second and a fall at the
    // fourth.
    if (!first && now != high) edges.push_back({at, now});
    first = false;
    high = now;
  }
  return edges;
}

base::Status PlaceWindow(const std::string& display, unsigned long window, int x, int y, int width, int height) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return base::Fail("cannot open " + display);
  XMoveResizeWindow(d, window, x, y, unsigned(width), unsigned(height));
  // Waits until the server has handled the move and resize, so the new geometry has been requested
  // before the caller goes on.
  XSync(d, False);
  XCloseDisplay(d);
  return {};
}

std::string DecodeErrors(const std::string& file) {
  auto out = Run({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"});
  // When ffmpeg itself fails, its error text is returned in place of the output, so a file it
  // cannot open is reported too.
  return out ? *out : out.error().Text();
}

std::vector<double> PacketTimes(const std::string& file, bool video) {
  auto out = Run({"ffprobe", "-v", "error", "-select_streams", video ? "v:0" : "a:0", "-show_entries",
                  "packet=pts_time", "-of", "csv=p=0", file});
  std::vector<double> times;
  if (!out) return times;
  std::istringstream lines(*out);
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty()) times.push_back(std::strtod(line.c_str(), nullptr));
  // Packets are listed in stored order, which differs from presentation order when the video has
  // B-frames.
  std::sort(times.begin(), times.end());
  return times;
}

Sync SoundAgainstPicture(const std::string& file, int fps, int x, int y) {
  // The window's inside turns from black (Y 16) to white (Y 235); the tone's peaks are about
  // -6 dB over silence, read every 2 ms.
  const auto pictures = Edges(file, true, "crop=32:32:" + std::to_string(x) + ":" + std::to_string(y) + ",signalstats",
                              "lavfi.signalstats.YAVG", 128);
  // reset=1 restarts the statistics for each chunk; a running peak would never come down, and no
  // fall would be found.
  const auto sounds = Edges(file, false, "asetnsamples=n=96:p=0,astats=metadata=1:reset=1",
                            "lavfi.astats.Overall.Peak_level", -20);
  Sync sync;
  for (const auto& p : pictures) {
    // At 30 fps an edge at 2.000 s gives the span 1.967 to 2.000: a sound edge at 1.980 counts 0,
    // one at 2.010 counts 10 ms.
    const double from = p.at - 1.0 / fps, to = p.at;
    double best = 1e9;
    for (const auto& s : sounds) {
      // Rises are matched only with rises and falls with falls; if no sound edge has the same
      // direction, best stays 1e9 and becomes the worst.
      if (s.rise != p.rise) continue;
      best = std::min(best, s.at < from ? from - s.at : s.at > to ? s.at - to : 0);
    }
    sync.worst = std::max(sync.worst, best);
    ++sync.flips;
    sync.report += (p.rise ? "rise " : "fall ") + std::to_string(p.at) + " s: sound " +
                   std::to_string(int(std::lround(best * 1000))) + " ms outside\n";
  }
  sync.report += std::to_string(pictures.size()) + " picture edges, " + std::to_string(sounds.size()) + " sound edges\n";
  return sync;
}

std::optional<std::pair<int, int>> WindowSize(const std::string& display, unsigned long window) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return std::nullopt;
  XWindowAttributes a{};
  const bool ok = XGetWindowAttributes(d, window, &a) != 0;
  // Closed before the result is looked at, so both outcomes release the connection.
  XCloseDisplay(d);
  if (!ok) return std::nullopt;
  return std::pair{a.width, a.height};
}

}  // namespace platform::recorder::testing
