// The recorder over Debian's ffmpeg: the recording child, its segments, and cuts by stream copy.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "lib/base/log.h"
#include "lib/base/process.h"
#include "lib/base/timer.h"
#include "platform/recorder/recorder.h"

namespace platform::recorder {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

constexpr double kSegmentSeconds = 2;
// How long the picture may stand still (no new frame) before the child counts as dead.
constexpr auto kStalled = std::chrono::seconds(4);

struct Segment {
  std::string file;
  double start = 0, end = 0;  // wall-clock seconds; the first segment's start reads 0
};

std::vector<Segment> ReadSegments(const fs::path& list) {
  std::vector<Segment> out;
  std::ifstream in(list);
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream fields(line);
    Segment s;
    std::string start, end;
    if (!std::getline(fields, s.file, ',') || !std::getline(fields, start, ',') || !std::getline(fields, end)) continue;
    s.start = std::strtod(start.c_str(), nullptr);
    s.end = std::strtod(end.c_str(), nullptr);
    out.push_back(s);
  }
  return out;
}

double Seconds(Clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

std::string Number(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  return ec == std::errc() ? std::string(buf, end) : "0";
}

// libx264's threads for a picture. Its default (one and a half per core, each frame cut in as
// many slices) spends more time on its threads than on encoding at these sizes: two threads for
// each 1280x720 picture at 30 frames a second (rounded up), at least two, at most eight.
int EncoderThreads(const Target& t) {
  double w = t.width, h = t.height;
  if (w <= 0 || h <= 0) {  // a window, whose size the child finds: as large as the fit, else 1080p
    w = t.fitWidth > 0 ? t.fitWidth : 1920;
    h = t.fitHeight > 0 ? t.fitHeight : 1080;
  } else if (t.fitWidth > 0 && t.fitHeight > 0) {  // scaled down to fit, aspect kept
    const double scale = std::min({1.0, t.fitWidth / w, t.fitHeight / h});
    w *= scale;
    h *= scale;
  }
  const double rate = w * h * std::max(1, t.fps) / (1280.0 * 720 * 30);
  return std::clamp(int(std::ceil(2 * rate - 1e-9)), 2, 8);
}

void EmptyFolder(const fs::path& folder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) fs::remove_all(e.path(), ec);
}

class FfmpegRecorder final : public Recorder {
 public:
  explicit FfmpegRecorder(Options options) : options_(std::move(options)) {}
  ~FfmpegRecorder() override { Stop(); }

  base::Status Start(const Target& target, const Encoder& encoder) override {
    Stop();
    std::error_code ec;
    fs::create_directories(options_.folder, ec);
    if (ec || ::chmod(options_.folder.c_str(), 0700) != 0)
      return base::Fail("cannot make the recording folder " + options_.folder);
    EmptyFolder(options_.folder);
    std::lock_guard lock(mu_);
    target_ = target;
    encoder_ = encoder;
    stopping_ = false;
    lastRestart_ = {};
    if (auto st = SpawnLocked(); !st) return st;
    watcher_ = std::thread([this] { Watch(); });
    return {};
  }

  void Stop() override {
    std::unique_lock lock(mu_);
    if (!watcher_.joinable()) return;
    stopping_ = true;
    if (child_) (void)child_->Signal(SIGINT);  // ffmpeg closes its segment and its list
    // A child that does not end in time is killed.
    if (!ended_.wait_for(lock, std::chrono::seconds(3), [&] { return watcherDone_; }) && child_) (void)child_->Kill();
    std::thread watcher = std::move(watcher_);
    lock.unlock();
    watcher.join();
    lock.lock();
    child_.reset();
    generation_.clear();
    EmptyFolder(options_.folder);
  }

  bool Running() const override {
    std::lock_guard lock(mu_);
    return child_ && !generation_.empty() && !ReadSegments(fs::path(generation_) / "list.csv").empty();
  }

  int ChildPid() const override {
    std::lock_guard lock(mu_);
    return child_ ? child_->Pid() : 0;
  }

  base::Result<Cut> CutFrom(Clock::time_point start, const std::string& output) override {
    const double asked = Seconds(Clock::now());
    std::string generation;
    {
      std::lock_guard lock(mu_);
      generation = generation_;
    }
    if (generation.empty()) return base::Fail("nothing is being recorded");
    const fs::path list = fs::path(generation) / "list.csv";
    // The segment being written now closes within one segment's time.
    std::vector<Segment> segments;
    const auto until = std::chrono::steady_clock::now() + options_.cutWait;
    size_t closing = 0;
    for (;;) {
      segments = ReadSegments(list);
      closing = segments.size();
      for (size_t i = 0; i < segments.size(); ++i)
        if (segments[i].end >= asked) {
          closing = i;
          break;
        }
      if (closing < segments.size()) break;
      if (std::chrono::steady_clock::now() > until) return base::Fail("the recording closed no segment to cut");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const double from = Seconds(start);
    std::vector<Segment> chosen;
    for (size_t i = 0; i <= closing; ++i) {
      std::error_code ec;
      if (segments[i].end <= from || !fs::exists(fs::path(generation) / segments[i].file, ec)) continue;
      chosen.push_back(segments[i]);
    }
    if (chosen.empty()) return base::Fail("the recording holds nothing after the clip's start");
    double firstStart = chosen.front().start;
    if (firstStart == 0) {  // the list gives the first segment no start: its first packet's time
      auto probed = Probe(fs::path(generation) / chosen.front().file);
      if (probed) firstStart = std::strtod((*probed)["format"].value("start_time", std::string("0")).c_str(), nullptr);
    }
    const double offset = std::max(0.0, from - firstStart);

    const fs::path concat = fs::path(generation) / ("cut-" + std::to_string(++cuts_) + ".txt");
    {
      std::ofstream out(concat, std::ios::trunc);
      for (const auto& s : chosen) out << "file '" << (fs::path(generation) / s.file).string() << "'\n";
    }
    std::error_code ec;
    if (fs::path(output).has_parent_path()) fs::create_directories(fs::path(output).parent_path(), ec);
    base::Cmd copy(options_.ffmpeg, {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-f", "concat",
                                     "-safe", "0", "-ss", Number(offset), "-i", concat.string(), "-map", "0", "-c",
                                     "copy", "-movflags", "+faststart", "-y", output});
    if (!options_.env.empty()) copy.Env = options_.env;
    copy.Stderr = base::CmdStream::Capture;
    const auto ran = copy.Run();
    fs::remove(concat, ec);
    if (!ran) return base::Fail("cutting the clip failed: " + copy.CapturedStderr());

    auto probed = Probe(output);
    if (!probed) return base::Fail(probed.error());
    Cut cut;
    const double length = std::strtod((*probed)["format"].value("duration", std::string("0")).c_str(), nullptr);
    cut.length = std::chrono::nanoseconds(int64_t(std::llround(length * 1e9)));
    cut.end = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(chosen.back().end)));
    double videoEnd = 0, audioEnd = 0;
    bool audioSeen = false;
    for (const auto& s : (*probed)["streams"]) {
      const double end = std::strtod(s.value("start_time", std::string("0")).c_str(), nullptr) +
                         std::strtod(s.value("duration", std::string("0")).c_str(), nullptr);
      if (s.value("codec_type", "") == "video") videoEnd = end;
      if (s.value("codec_type", "") == "audio" && !audioSeen) {
        audioEnd = end;
        audioSeen = true;
      }
    }
    if (audioSeen) cut.videoAudioDiff = std::chrono::nanoseconds(int64_t(std::llround((videoEnd - audioEnd) * 1e9)));
    cut.duplicatedFrames = duplicated_.load();
    cut.droppedFrames = dropped_.load();
    return cut;
  }

 private:
  base::Result<nlohmann::json> Probe(const fs::path& file) const {
    base::Cmd probe(options_.ffprobe, {"ffprobe", "-v", "error", "-show_entries",
                                       "format=start_time,duration:stream=codec_type,start_time,duration", "-of",
                                       "json", file.string()});
    if (!options_.env.empty()) probe.Env = options_.env;
    probe.Stdout = base::CmdStream::Capture;
    probe.Stderr = base::CmdStream::Capture;
    if (auto st = probe.Run(); !st) return base::Fail("probing " + file.string() + " failed: " + probe.CapturedStderr());
    auto parsed = nlohmann::json::parse(probe.CapturedStdout(), nullptr, false);
    if (parsed.is_discarded()) return base::Fail("ffprobe answered no JSON for " + file.string());
    return parsed;
  }

  std::vector<std::string> Arguments(const fs::path& generation) const {
    const Target& t = target_;
    std::vector<std::string> a = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-nostats", "-progress",
                                  "pipe:1"};
    a.insert(a.end(), encoder_.deviceArgs.begin(), encoder_.deviceArgs.end());
    const std::string display = t.display.empty() ? (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ":0") : t.display;
    a.insert(a.end(), {"-f", "x11grab", "-framerate", std::to_string(t.fps), "-draw_mouse", t.cursor ? "1" : "0"});
    if (t.window != 0) {
      a.insert(a.end(), {"-window_id", std::to_string(t.window), "-i", display});
    } else {
      a.insert(a.end(), {"-video_size", std::to_string(t.width) + "x" + std::to_string(t.height), "-i",
                         display + "+" + std::to_string(t.x) + "," + std::to_string(t.y)});
    }
    for (const auto& track : t.tracks) {
      if (track.source.empty()) {
        // Generated silence starts at 0: shifted to the wall clock and paced by it, like the rest.
        a.insert(a.end(), {"-itsoffset", Number(Seconds(Clock::now())), "-f", "lavfi", "-i",
                           "anullsrc=r=48000:cl=stereo,arealtime"});
      } else {
        a.insert(a.end(), {"-f", "pulse", "-name", "Kelvara clips", "-stream_name", track.handlerName, "-i", track.source});
      }
    }
    a.insert(a.end(), {"-map", "0:v"});
    for (size_t i = 0; i < t.tracks.size(); ++i) a.insert(a.end(), {"-map", std::to_string(i + 1) + ":a"});
    // The wall clock stays every stream's time base, so segment times are wall-clock times.
    a.push_back("-copyts");
    std::string filter;
    if (t.fitWidth > 0 && t.fitHeight > 0) {
      filter = "scale=w=" + std::to_string(t.fitWidth) + ":h=" + std::to_string(t.fitHeight) +
               ":force_original_aspect_ratio=decrease:force_divisible_by=2";
    } else {
      // The colour conversion alone: chroma read at full width (the fast path for BGR0 input)
      // takes half the time of the default.
      filter = "scale=trunc(iw/2)*2:trunc(ih/2)*2:flags=bicubic+full_chroma_inp";
    }
    filter += encoder_.filterTail.empty() ? ",format=yuv420p" : "," + encoder_.filterTail;
    a.insert(a.end(), {"-vf", filter, "-c:v", encoder_.name});
    a.insert(a.end(), encoder_.quality.begin(), encoder_.quality.end());
    if (encoder_.name == "libx264") a.insert(a.end(), {"-threads", std::to_string(EncoderThreads(t))});
    // One keyframe a second: cuts start at most a second before their start.
    a.insert(a.end(), {"-g", std::to_string(std::max(1, t.fps)), "-c:a", "aac", "-b:a", "160k"});
    for (size_t i = 0; i < t.tracks.size(); ++i)
      a.insert(a.end(), {"-metadata:s:a:" + std::to_string(i), "handler_name=" + t.tracks[i].handlerName});
    a.insert(a.end(), {"-f", "segment", "-segment_atclocktime", "1", "-segment_time", "2", "-segment_format",
                       "matroska", "-reset_timestamps", "0", "-segment_list", (generation / "list.csv").string(),
                       "-segment_list_type", "csv", "-segment_list_flags", "live",
                       (generation / "seg%06d.mkv").string()});
    return a;
  }

  // Under mu_: a new generation folder and its child.
  base::Status SpawnLocked() {
    const fs::path generation = fs::path(options_.folder) / ("gen" + std::to_string(++generations_));
    std::error_code ec;
    fs::create_directories(generation, ec);
    if (ec) return base::Fail("cannot make " + generation.string());
    auto child = std::make_unique<base::Cmd>(options_.ffmpeg, Arguments(generation));
    if (!options_.env.empty()) child->Env = options_.env;
    child->Stdout = base::CmdStream::Pipe;
    child->Stderr = base::CmdStream::Capture;
    if (auto st = child->Start(); !st) return base::Fail("starting the recorder: " + st.error().Text());
    child_ = std::move(child);
    generation_ = generation.string();
    duplicated_ = 0;
    dropped_ = 0;
    watcherDone_ = false;
    return {};
  }

  // The watcher task: reads the child's progress, prunes old segments, restarts a child that
  // ended by itself once a minute at most.
  void Watch() {
    for (;;) {
      base::Cmd* child = nullptr;
      fs::path generation;
      {
        std::lock_guard lock(mu_);
        child = child_.get();
        generation = generation_;
      }
      std::string pending;
      char buf[4096];
      int64_t frames = -1;
      auto advanced = std::chrono::steady_clock::now();
      bool ended = false;
      for (;;) {
        const ssize_t n = ::read(child->StdoutFd(), buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, size_t(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
          const std::string line = pending.substr(0, nl);
          pending.erase(0, nl + 1);
          if (line.rfind("dup_frames=", 0) == 0) duplicated_ = std::strtoll(line.c_str() + 11, nullptr, 10);
          if (line.rfind("drop_frames=", 0) == 0) dropped_ = std::strtoll(line.c_str() + 12, nullptr, 10);
          if (line.rfind("frame=", 0) == 0) {
            const int64_t now = std::strtoll(line.c_str() + 6, nullptr, 10);
            if (now != frames) advanced = std::chrono::steady_clock::now();
            frames = now;
          }
          if (line.rfind("progress=", 0) == 0) {
            Prune(generation);
            // A picture input that failed (the display gone, the window no longer grabbable)
            // leaves ffmpeg recording the sound alone: such a child is ended like a dead one.
            if (!ended && std::chrono::steady_clock::now() - advanced > kStalled) {
              std::lock_guard lock(mu_);
              if (!stopping_) {
                base::LogInfo("the screen recorder's picture stopped at frame %d; ending it", frames);
                (void)child->Kill();
                ended = true;
              }
            }
          }
        }
      }
      (void)child->Wait();
      std::unique_lock lock(mu_);
      if (stopping_) break;
      // A window that shrank can no longer be grabbed as it was (x11grab fails, and the picture
      // stops): a child that recorded it is started again on the new size, which is no death of
      // the child. A window that is gone fails the new child at once, which is.
      if (target_.window != 0 && child->CapturedStderr().find("Cannot get the image data") != std::string::npos &&
          !ReadSegments(generation / "list.csv").empty()) {
        base::LogInfo("the recorded window changed its size; recording it again");
        if (auto st = SpawnLocked(); !st) {
          base::LogError("%v", st.error());
          break;
        }
        continue;
      }
      const auto now = std::chrono::steady_clock::now();
      if (lastRestart_ != std::chrono::steady_clock::time_point{} && now - lastRestart_ < std::chrono::minutes(1)) {
        base::LogError("the screen recorder ended twice within a minute; recording stops: %s", child->CapturedStderr());
        break;
      }
      lastRestart_ = now;
      base::LogInfo("the screen recorder ended (%s); starting it again", child->CapturedStderr());
      if (auto st = SpawnLocked(); !st) {
        base::LogError("%v", st.error());
        break;
      }
    }
    std::lock_guard lock(mu_);
    if (!stopping_) child_.reset();  // gone for good: no longer running
    watcherDone_ = true;
    ended_.notify_all();
  }

  // Keeps clipLength + 1 s and two segments more before the one being written.
  void Prune(const fs::path& generation) {
    const auto segments = ReadSegments(generation / "list.csv");
    const size_t keep = size_t(std::ceil((double(target_.clipLength.count()) + 1) / kSegmentSeconds)) + 2;
    if (segments.size() <= keep) return;
    std::error_code ec;
    for (size_t i = 0; i + keep < segments.size(); ++i) fs::remove(generation / segments[i].file, ec);
  }

  const Options options_;
  mutable std::mutex mu_;
  std::condition_variable ended_;
  // Under mu_.
  Target target_;
  Encoder encoder_;
  std::unique_ptr<base::Cmd> child_;
  std::string generation_;
  int generations_ = 0;
  bool stopping_ = false;
  bool watcherDone_ = true;
  std::chrono::steady_clock::time_point lastRestart_{};
  std::thread watcher_;
  std::atomic<int64_t> duplicated_{0}, dropped_{0};
  std::atomic<int> cuts_{0};
};

}  // namespace

Encoder Libx264Recording(int crf) {
  return {"libx264", {}, "", {"-preset", "ultrafast", "-tune", "zerolatency", "-crf", std::to_string(crf)}};
}

std::unique_ptr<Recorder> NewFfmpegRecorder(Options options) {
  // Bare program names are looked up on PATH once.
  for (std::string* program : {&options.ffmpeg, &options.ffprobe})
    if (program->find('/') == std::string::npos)
      if (auto found = base::LookPath(*program)) *program = *found;
  return std::make_unique<FfmpegRecorder>(std::move(options));
}

base::Status ProbeCapture(const std::string& ffmpeg, const std::string& display, std::chrono::milliseconds timeout) {
  std::string screen = display;
  if (screen.empty()) {
    const char* env = std::getenv("DISPLAY");
    screen = env != nullptr ? env : "";
  }
  if (screen.empty()) return base::Fail("no display ($DISPLAY is not set)");
  if (ffmpeg.empty()) return base::Fail("no ffmpeg");
  auto path = base::LookPath(ffmpeg);
  if (!path) return base::Fail("no ffmpeg: " + path.error().Text());
  base::Cmd grab(*path, {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-i", screen,
                         "-frames:v", "1", "-f", "null", "-"});
  grab.Stderr = base::CmdStream::Capture;
  // A display that accepts the connection but never answers must not hold the start-up.
  std::stop_source deadline;
  std::atomic<bool> late{false};
  base::Timer timer(std::chrono::duration_cast<base::Timer::Duration>(timeout), [&] {
    late = true;
    deadline.request_stop();
  });
  grab.SetContext(deadline.get_token(), "context deadline exceeded");
  const auto ran = grab.Run();
  timer.Stop();
  if (ran) return {};
  if (late) return base::Fail(base::Sprintf("ffmpeg grabbed no frame of %s within %v", screen, timeout));
  const std::string& err = grab.CapturedStderr();
  if (err.find("Unknown input format") != std::string::npos && err.find("x11grab") != std::string::npos) {
    return base::Fail(base::Sprintf("%s has no x11grab", *path));
  }
  std::string last = err;
  while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) last.pop_back();
  if (auto nl = last.rfind('\n'); nl != std::string::npos) last = last.substr(nl + 1);
  return base::Fail(base::Sprintf("ffmpeg could not grab %s: %s", screen, last.empty() ? ran.error().Text() : last));
}

}  // namespace platform::recorder
