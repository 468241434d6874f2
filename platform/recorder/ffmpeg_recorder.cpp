// The recorder over Debian's ffmpeg: the recording child, its segments, and cuts by stream copy.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "lib/base/log.h"
#include "lib/base/private_file.h"
#include "lib/base/process.h"
#include "lib/base/timer.h"
#include "platform/recorder/recorder.h"

namespace platform::recorder {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using Steady = std::chrono::steady_clock;

namespace {

constexpr double kSegmentSeconds = 2;
// How long the picture may stand still (no new frame) before the child counts as dead.
constexpr auto kStalled = std::chrono::seconds(4);
// How long a child may take to open its inputs and report its first progress.
constexpr auto kStartLimit = std::chrono::seconds(15);
// How often a recorder that waits for the display or for room looks again: every second, and
// less often while each child started on its return ends at once (a display on another host,
// which cannot be looked at without a child), up to every 16 s.
constexpr auto kWaitLook = std::chrono::seconds(1);
constexpr auto kWaitLookAtMost = std::chrono::seconds(16);
// Room a recording needs before it starts again after the disk was full: a few segments.
constexpr uintmax_t kMinimumRoom = 4u << 20;
// The sound is held to the clock within this: where its samples and the sound server's stamps
// part by more, the gap is filled with silence or the overlap dropped. (ffmpeg's stretching of
// smaller drifts runs away from the stamps instead of toward them: its samples grew 1 ms late
// each second on a clock-exact source.)
constexpr double kHardSkew = 0.030;
// What is kept of a child's error output for the reason of its end.
constexpr size_t kErrorTail = 4096;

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

std::string DisplayOf(const Target& t) {
  if (!t.display.empty()) return t.display;
  const char* env = std::getenv("DISPLAY");
  return env != nullptr ? env : ":0";
}

// Whether the X server of a local display (":N", "unix:N") accepts a connection on its socket.
// A display on another host cannot be told this way: it counts as there.
bool DisplayAccepts(const std::string& display) {
  std::string number = display;
  if (number.rfind("unix:", 0) == 0) number = number.substr(4);
  if (number.empty() || number[0] != ':') return true;
  number = number.substr(1, number.find('.') == std::string::npos ? std::string::npos : number.find('.') - 1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return true;
  const std::string path = "/tmp/.X11-unix/X" + number;
  // The abstract name the server listens on as well, then the file.
  for (bool abstract : {true, false}) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    std::memcpy(addr.sun_path + offset, path.data(), std::min(path.size(), sizeof addr.sun_path - 1 - offset));
    const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
    ::close(fd);
    if (ok) return true;
  }
  return false;
}

uintmax_t FreeBytes(const fs::path& folder) {
  struct statvfs st{};
  if (::statvfs(folder.c_str(), &st) != 0) return UINTMAX_MAX;
  return uintmax_t(st.f_bavail) * st.f_frsize;
}

// The output file, made 0600 before ffmpeg writes into it (it opens an existing file as it is),
// and its missing folders 0700.
base::Status PrepareOutput(const fs::path& output) {
  if (output.has_parent_path()) {
    if (auto st = base::MakePrivateFolders(output.parent_path().string()); !st) return st;
  }
  const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, base::kPrivateFileMode);
  if (fd < 0) return base::Fail("cannot write " + output.string() + ": " + std::strerror(errno));
  auto kept = base::KeepPrivate(fd, output.string());
  ::close(fd);
  return kept;
}

// The keyframe times (wall-clock seconds) of a segment's video.
std::vector<double> Keyframes(const std::string& ffprobe, const std::vector<std::string>& env, const fs::path& file) {
  base::Cmd probe(ffprobe, {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,flags",
                            "-of", "csv=p=0", file.string()});
  if (!env.empty()) probe.Env = env;
  probe.Stdout = base::CmdStream::Capture;
  std::vector<double> keys;
  if (!probe.Run()) return keys;
  std::istringstream lines(probe.CapturedStdout());
  std::string line;
  while (std::getline(lines, line)) {
    const auto comma = line.find(',');
    if (comma == std::string::npos || line.find('K', comma) == std::string::npos) continue;
    keys.push_back(std::strtod(line.c_str(), nullptr));
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

class FfmpegRecorder final : public Recorder {
 public:
  explicit FfmpegRecorder(Options options) : options_(std::move(options)) {}
  ~FfmpegRecorder() override { Stop(); }

  base::Status Start(const Target& target, const Encoder& encoder) override {
    bool continuing = false;
    {
      std::lock_guard lock(mu_);
      continuing = watcher_.joinable() && recorded_ && !failed_;
    }
    if (continuing) {
      Halt();
    } else {
      Stop();
    }
    if (auto st = base::MakePrivateFolders(options_.folder); !st || ::chmod(options_.folder.c_str(), 0700) != 0)
      return base::Fail("cannot make the recording folder " + options_.folder);
    if (!continuing) EmptyFolder(options_.folder);
    std::lock_guard lock(mu_);
    target_ = target;
    encoder_ = encoder;
    stopping_ = false;
    recorded_ = continuing;
    failed_ = false;
    problem_.clear();
    lastDeath_ = {};
    if (auto st = SpawnLocked(); !st) {
      recorded_ = false;
      return st;
    }
    watcherDone_ = false;
    watcher_ = std::thread([this] { Watch(); });
    return {};
  }

  void Stop() override {
    Halt();
    std::lock_guard lock(mu_);
    generation_.clear();
    earlier_.clear();
    recorded_ = false;
    failed_ = false;
    problem_.clear();
    EmptyFolder(options_.folder);
  }

  void SetOnChange(std::function<void()> onChange) override {
    std::lock_guard lock(noticeMu_);
    onChange_ = std::move(onChange);
  }

  bool Running() const override {
    std::lock_guard lock(mu_);
    return watcher_.joinable() && recorded_ && !failed_;
  }

  std::string Problem() const override {
    std::lock_guard lock(mu_);
    return problem_;
  }

  int ChildPid() const override {
    std::lock_guard lock(mu_);
    return child_ && childReady_ ? child_->Pid() : 0;
  }

  Target CurrentTarget() const override { return target(); }

  base::Result<Cut> CutFrom(Clock::time_point start, const std::string& output) override {
    const double asked = Seconds(Clock::now());
    std::string generation, problem;
    std::vector<std::string> earlier;
    {
      std::lock_guard lock(mu_);
      generation = generation_;
      earlier = earlier_;
      problem = problem_;
    }
    if (generation.empty() && earlier.empty())
      return base::Fail(problem.empty() ? "nothing is being recorded" : "nothing is being recorded: " + problem);
    const double from = Seconds(start);
    std::vector<Segment> chosen;
    fs::path folder;
    if (!generation.empty()) {
      folder = generation;
      chosen = Closing(folder, from, asked);
    }
    // What the current generation cannot serve (it waits, or has not closed a segment in time)
    // is cut from the newest earlier one that holds the start, up to its end.
    for (auto g = earlier.rbegin(); chosen.empty() && g != earlier.rend(); ++g) {
      folder = *g;
      chosen = Closed(folder, from);
    }
    if (chosen.empty()) {
      if (!problem.empty()) return base::Fail("the recording holds nothing to cut: " + problem);
      return base::Fail("the recording closed no segment to cut");
    }

    // The cut begins at the last keyframe at or before the start, else at the first one.
    const auto keys = Keyframes(options_.ffprobe, options_.env, folder / chosen.front().file);
    if (keys.empty()) return base::Fail("the recording's segment " + chosen.front().file + " holds no picture");
    double key = keys.front();
    for (double k : keys)
      if (k <= from) key = k;

    // One time base through the cut: each segment keeps its recorded times less the keyframe's,
    // so that sound and picture stay where they were recorded and the segments meet where they
    // met (each segment lasts until the next one's start).
    const fs::path concat = folder / ("cut-" + std::to_string(++cuts_) + ".ffconcat");
    {
      std::ofstream out(concat, std::ios::trunc);
      out << "ffconcat version 1.0\n";
      for (size_t i = 0; i < chosen.size(); ++i) {
        out << "file '" << (folder / chosen[i].file).string() << "'\n";
        if (i == 0) out << "inpoint " << Number(key) << "\n";
        if (i + 1 < chosen.size()) out << "duration " << Number(chosen[i + 1].start - (i == 0 ? key : chosen[i].start)) << "\n";
      }
    }
    if (auto st = PrepareOutput(output); !st) {
      std::error_code ec;
      fs::remove(concat, ec);
      return base::Fail(st.error());
    }
    base::Cmd copy(options_.ffmpeg,
                   {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-copyts", "-f", "concat", "-safe", "0",
                    "-i", concat.string(), "-map", "0", "-c", "copy", "-video_track_timescale",
                    std::to_string(std::max(1, target().fps)), "-movflags", "+faststart", "-y", output});
    if (!options_.env.empty()) copy.Env = options_.env;
    copy.Stderr = base::CmdStream::Capture;
    const auto ran = copy.Run();
    std::error_code ec;
    fs::remove(concat, ec);
    // A cut that failed (the disk full, say) leaves nothing half written behind.
    auto failed = [&](const std::string& why) {
      fs::remove(output, ec);
      return base::Fail(why);
    };
    if (!ran) return failed("cutting the clip failed: " + copy.CapturedStderr());

    auto probed = Probe(output);
    if (!probed) return failed(probed.error().Text());
    Cut cut;
    const double length = std::strtod((*probed)["format"].value("duration", std::string("0")).c_str(), nullptr);
    if (length <= 0) return failed("the cut clip holds nothing");
    cut.length = std::chrono::nanoseconds(int64_t(std::llround(length * 1e9)));
    // The clip's time 0 is the keyframe's wall-clock time.
    cut.end = Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(key + length)));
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
  Target target() const {
    std::lock_guard lock(mu_);
    return target_;
  }

  // The segments of `folder` from the one holding `from` to the one being written at `asked`,
  // once that has closed; empty when it does not close within cutWait.
  std::vector<Segment> Closing(const fs::path& folder, double from, double asked) const {
    const auto until = Steady::now() + options_.cutWait;
    for (;;) {
      const auto segments = ReadSegments(folder / "list.csv");
      for (size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].end < asked) continue;
        std::vector<Segment> closed(segments.begin(), segments.begin() + long(i) + 1);
        return Kept(folder, closed, from);
      }
      if (Steady::now() > until) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // The closed segments of `folder` from the one holding `from` on.
  std::vector<Segment> Closed(const fs::path& folder, double from) const {
    return Kept(folder, ReadSegments(folder / "list.csv"), from);
  }

  static std::vector<Segment> Kept(const fs::path& folder, const std::vector<Segment>& segments, double from) {
    std::vector<Segment> chosen;
    for (const auto& s : segments) {
      std::error_code ec;
      if (s.end <= from || !fs::exists(folder / s.file, ec)) continue;
      chosen.push_back(s);
    }
    return chosen;
  }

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

  // Under mu_: the child's arguments for a generation starting at `origin`.
  std::vector<std::string> Arguments(const fs::path& generation, Clock::time_point origin) const {
    const Target& t = target_;
    const int fps = std::max(1, t.fps);
    const int rate = t.sampleRate > 0 ? t.sampleRate : 48000;
    std::vector<std::string> a = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-nostats", "-progress",
                                  "pipe:1"};
    // The sound inputs first: ffmpeg opens its inputs one after the other, and grabs the screen
    // only once all are open, so that no frame waits for a sound server (a frame that waited
    // would stand for the whole wait).
    for (const auto& track : t.tracks) {
      if (track.source.empty()) {
        // Generated silence starts at 0: shifted to the wall clock and paced by it, like the rest.
        a.insert(a.end(), {"-itsoffset", Number(Seconds(Clock::now())), "-f", "lavfi", "-i",
                           "anullsrc=r=" + std::to_string(rate) + ":cl=stereo,arealtime"});
      } else {
        a.insert(a.end(), {"-thread_queue_size", "512", "-analyzeduration", "0", "-f", "pulse", "-sample_rate",
                           std::to_string(rate), "-name", "Kelvara clips", "-stream_name", track.handlerName, "-i",
                           track.source});
      }
    }
    a.insert(a.end(), encoder_.deviceArgs.begin(), encoder_.deviceArgs.end());
    const std::string display = DisplayOf(t);
    // Its rate is given: ffmpeg need not grab frames to guess it, which would keep the sound
    // opened before it waiting to be read (its first stamps then come late).
    a.insert(a.end(), {"-fpsprobesize", "0", "-f", "x11grab", "-framerate", std::to_string(fps), "-draw_mouse",
                       t.cursor ? "1" : "0"});
    if (t.window != 0) {
      a.insert(a.end(), {"-window_id", std::to_string(t.window), "-i", display});
    } else {
      a.insert(a.end(), {"-video_size", std::to_string(t.width) + "x" + std::to_string(t.height), "-i",
                         display + "+" + std::to_string(t.x) + "," + std::to_string(t.y)});
    }
    a.insert(a.end(), {"-map", std::to_string(t.tracks.size()) + ":v"});
    for (size_t i = 0; i < t.tracks.size(); ++i) a.insert(a.end(), {"-map", std::to_string(i) + ":a"});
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
    // The target's rate: ffmpeg would otherwise take the rate it guesses from the first grabs, and
    // stamp the frames off the clock by as much. With the wall clock kept, its constant rate
    // starts at the first frame's time (frames doubled or dropped to keep to the clock).
    a.insert(a.end(), {"-vf", filter, "-r", std::to_string(fps), "-c:v", encoder_.name});
    a.insert(a.end(), encoder_.quality.begin(), encoder_.quality.end());
    if (encoder_.name == "libx264") a.insert(a.end(), {"-threads", std::to_string(EncoderThreads(t))});
    // One keyframe a second: cuts start at most a second before their start.
    a.insert(a.end(), {"-g", std::to_string(fps)});
    // Each track is one run of samples from the generation's start, held to the wall clock (the
    // sound server's stamps): silence where it gave nothing, so that the sound is there from the
    // first frame.
    const std::string hold = "aresample=async=1:min_hard_comp=" + Number(kHardSkew) + ":first_pts=" +
                             std::to_string(int64_t(std::floor(Seconds(origin) * rate)));
    for (size_t i = 0; i < t.tracks.size(); ++i) a.insert(a.end(), {"-filter:a:" + std::to_string(i), hold});
    const int bitrate = t.audioBitrate > 0 ? t.audioBitrate : 192;
    a.insert(a.end(), {"-c:a", "aac", "-b:a", std::to_string(bitrate) + "k", "-ar", std::to_string(rate)});
    for (size_t i = 0; i < t.tracks.size(); ++i)
      a.insert(a.end(), {"-metadata:s:a:" + std::to_string(i), "handler_name=" + t.tracks[i].handlerName});
    a.insert(a.end(), {"-f", "segment", "-segment_atclocktime", "1", "-segment_time", "2", "-segment_format",
                       "matroska", "-reset_timestamps", "0", "-segment_list", (generation / "list.csv").string(),
                       "-segment_list_type", "csv", "-segment_list_flags", "live",
                       (generation / "seg%06d.mkv").string()});
    return a;
  }

  // Under mu_: a new generation folder and its child. The generation before it, if any, is kept
  // until this one holds a clip.
  base::Status SpawnLocked() {
    if (!generation_.empty()) earlier_.push_back(generation_);
    generation_.clear();
    const fs::path generation = fs::path(options_.folder) / ("gen" + std::to_string(++generations_));
    std::error_code ec;
    fs::create_directories(generation, ec);
    if (ec || ::chmod(generation.c_str(), 0700) != 0) return base::Fail("cannot make " + generation.string());
    auto child = std::make_unique<base::Cmd>(options_.ffmpeg, Arguments(generation, Clock::now()));
    if (!options_.env.empty()) child->Env = options_.env;
    child->Stdout = base::CmdStream::Pipe;
    child->Stderr = base::CmdStream::Pipe;
    if (auto st = child->Start(); !st) return base::Fail("starting the recorder: " + st.error().Text());
    child_ = std::move(child);
    childReady_ = false;
    generation_ = generation.string();
    segmentsSeen_ = 0;
    largestSegment_ = 0;
    duplicated_ = 0;
    dropped_ = 0;
    return {};
  }

  // Ends the child and the watcher; the current generation (if any) stays, as an earlier one.
  void Halt() {
    std::unique_lock lock(mu_);
    if (!watcher_.joinable()) return;
    stopping_ = true;
    wake_.notify_all();
    if (child_) (void)child_->Signal(SIGINT);  // ffmpeg closes its segment and its list
    // A child that does not end in time is killed.
    if (!ended_.wait_for(lock, std::chrono::seconds(3), [&] { return watcherDone_; }) && child_) (void)child_->Kill();
    std::thread watcher = std::move(watcher_);
    lock.unlock();
    watcher.join();
    lock.lock();
    child_.reset();
    if (!generation_.empty()) earlier_.push_back(generation_);
    generation_.clear();
  }

  // Held while the notice runs, so that once SetOnChange returns the one before is not running.
  void Changed() {
    std::lock_guard lock(noticeMu_);
    if (onChange_) onChange_();
  }

  // What the watcher learnt from one run of a child.
  struct Run {
    std::string errors;    // the tail of its error output
    bool resized = false;  // ended for a window that changed its size
    bool stalled = false;  // ended for a picture that stood still
    bool soundLost = false;
    std::string exit;  // how it ended: "signal: killed", "exit status 1"
  };

  // The watcher task: follows each child's progress and error output, keeps the segments, and
  // decides what follows a child's end.
  void Watch() {
    for (;;) {
      base::Cmd* child = nullptr;
      fs::path generation;
      {
        std::unique_lock lock(mu_);
        // Waiting for the display or for room: looked at every second.
        while (!child_ && !stopping_) {
          if (Steady::now() >= nextLook_ && ReadyLocked()) {
            base::LogInfo("the screen recorder starts again after waiting (%s)", problem_);
            if (auto st = SpawnLocked(); !st) {
              FailLocked(st.error().Text());
              break;
            }
            problem_.clear();
            lastDeath_ = {};
            resumed_ = Steady::now();
            break;
          }
          wake_.wait_for(lock, kWaitLook, [&] { return stopping_; });
        }
        if (stopping_ || failed_) break;
        child = child_.get();
        generation = generation_;
      }
      Run run = Follow(*child, generation);
      if (auto waited = child->Wait(); !waited) run.exit = waited.error().Text();
      std::unique_lock lock(mu_);
      if (stopping_) break;
      if (run.resized || (target_.window != 0 && run.errors.find("Cannot get the image data") != std::string::npos &&
                          !ReadSegments(generation / "list.csv").empty())) {
        // A window that changed its size is recorded again at its new size; that is no death.
        base::LogInfo("the recorded window changed its size; recording it again");
        if (auto size = WindowSizeUnlocked(lock)) std::tie(target_.width, target_.height) = *size;
        if (auto st = SpawnLocked(); !st) {
          FailLocked(st.error().Text());
          break;
        }
        continue;
      }
      const std::string why = Reason(run);
      if (run.errors.find("No space left on device") != std::string::npos ||
          FreeBytes(options_.folder) < RoomNeededLocked()) {
        WaitLocked("the disk holding " + options_.folder + " is full");
      } else if (run.errors.find("Cannot open display") != std::string::npos || !DisplayAccepts(DisplayOf(target_))) {
        WaitLocked("the display " + DisplayOf(target_) + " is gone");
      } else {
        const auto now = Steady::now();
        if (lastDeath_ != Steady::time_point{} && now - lastDeath_ < std::chrono::minutes(1)) {
          FailLocked("the screen recorder ended twice within a minute: " + why);
          break;
        }
        lastDeath_ = now;
        base::LogInfo("the screen recorder ended (%s); starting it again", why);
        RetargetLocked(lock);
        if (auto st = SpawnLocked(); !st) {
          FailLocked(st.error().Text());
          break;
        }
        continue;
      }
      lock.unlock();
      Changed();
    }
    {
      std::lock_guard lock(mu_);
      watcherDone_ = true;
      ended_.notify_all();
    }
    Changed();
  }

  // Reads a child's progress and error output until it ends: keeps the segments, sees the first
  // one written and the window's size at each one closed, and ends a child whose picture stood
  // still or whose sound input failed.
  Run Follow(base::Cmd& child, const fs::path& generation) {
    Run run;
    std::string pending, errPending;
    char buf[4096];
    int64_t frames = -1;
    auto advanced = Steady::now();
    bool ended = false, sizeLooked = false, reported = false;
    std::vector<std::string> sources;
    std::string display;
    {
      std::lock_guard lock(mu_);
      display = DisplayOf(target_);
      for (const auto& t : target_.tracks)
        if (!t.source.empty()) sources.push_back(t.source + ": ");
    }
    auto end = [&](const char* why) {
      std::lock_guard lock(mu_);
      if (ended || stopping_) return;
      base::LogInfo("the screen recorder's %s; ending it", why);
      (void)child.Kill();
      ended = true;
    };
    // A picture input that failed (the display gone, the window no longer grabbable) leaves
    // ffmpeg recording the sound alone, or reporting nothing: such a child is ended like a dead
    // one.
    auto stalled = [&] {
      // Before its first report the child opens its inputs (a sound server may take a while).
      if (Steady::now() - advanced <= (frames < 0 ? kStartLimit : kStalled)) return;
      run.stalled = true;
      end("picture stopped");
    };
    pollfd fds[2] = {{child.StdoutFd(), POLLIN, 0}, {child.StderrFd(), POLLIN, 0}};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
      const int ready = ::poll(fds, 2, 500);
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (ready == 0) {
        stalled();
        continue;
      }
      if (fds[1].revents != 0) {
        const ssize_t n = ::read(fds[1].fd, buf, sizeof buf);
        if (n <= 0) {
          fds[1].fd = -1;
        } else {
          run.errors.append(buf, size_t(n));
          if (run.errors.size() > 2 * kErrorTail) run.errors.erase(0, run.errors.size() - kErrorTail);
          errPending.append(buf, size_t(n));
          for (size_t nl; (nl = errPending.find('\n')) != std::string::npos; errPending.erase(0, nl + 1)) {
            const std::string line = errPending.substr(0, nl);
            // An input that failed ("<source>: <error>"): the sound server went away, say. The
            // child would go on without that sound.
            for (const auto& s : sources) {
              if (line.rfind(s, 0) != 0) continue;
              run.soundLost = true;
              end("sound input failed");
            }
          }
        }
      }
      if (fds[0].revents == 0) continue;
      const ssize_t n = ::read(fds[0].fd, buf, sizeof buf);
      if (n <= 0) {
        fds[0].fd = -1;
        continue;
      }
      pending.append(buf, size_t(n));
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
        const std::string line = pending.substr(0, nl);
        if (line.rfind("dup_frames=", 0) == 0) duplicated_ = std::strtoll(line.c_str() + 11, nullptr, 10);
        if (line.rfind("drop_frames=", 0) == 0) dropped_ = std::strtoll(line.c_str() + 12, nullptr, 10);
        if (line.rfind("frame=", 0) == 0) {
          const int64_t now = std::strtoll(line.c_str() + 6, nullptr, 10);
          if (now != frames) advanced = Steady::now();
          frames = now;
        }
        if (line.rfind("progress=", 0) != 0) continue;
        if (frames >= 0 && !reported) {
          // Its first report: the inputs are open, and its sound server's streams there.
          reported = true;
          {
            std::lock_guard lock(mu_);
            childReady_ = true;
          }
          Changed();
        }
        // The window's size is looked at as each segment closes, and once its picture has stood
        // still for a second (a window that shrank can no longer be grabbed as it was); so is
        // the display.
        const bool still = Steady::now() - advanced > std::chrono::seconds(1);
        if (Keep(generation, still && !sizeLooked)) {
          run.resized = true;
          end("window changed its size");
        }
        if (still && !sizeLooked && !DisplayAccepts(display)) end("display went away");
        sizeLooked = still;
        stalled();
      }
    }
    return run;
  }

  // After a progress report: the first segment written, segments made private and pruned, earlier
  // generations removed once this one holds a clip. True when a recorded window's size changed
  // (looked at as each segment closes, and when `lookAtSize`).
  bool Keep(const fs::path& generation, bool lookAtSize) {
    const auto segments = ReadSegments(generation / "list.csv");
    std::unique_lock lock(mu_);
    if (segments.size() <= segmentsSeen_) return lookAtSize && SizeChangedLocked(lock);
    const bool first = !recorded_;
    recorded_ = true;
    std::error_code ec;
    for (size_t i = segmentsSeen_; i < segments.size(); ++i) {
      const fs::path file = generation / segments[i].file;
      (void)base::KeepPrivate(file.string());
      largestSegment_ = std::max(largestSegment_, uintmax_t(fs::file_size(file, ec)));
    }
    (void)base::KeepPrivate((generation / "list.csv").string());
    segmentsSeen_ = segments.size();
    const double needed = double(target_.clipLength.count()) + 1;
    const size_t keep = size_t(std::ceil(needed / kSegmentSeconds)) + 2;
    for (size_t i = 0; i + keep < segments.size(); ++i) fs::remove(generation / segments[i].file, ec);
    // The first segment's start reads 0: the span counts from the second.
    if (!earlier_.empty() && segments.size() >= 2 && segments.back().end - segments[1].start >= needed) {
      for (const auto& g : earlier_) fs::remove_all(g, ec);
      earlier_.clear();
    }
    const bool resized = SizeChangedLocked(lock);
    lock.unlock();
    if (first) Changed();
    return resized;
  }

  // Under mu_ (let go meanwhile): whether the recorded window's size is no longer the target's.
  bool SizeChangedLocked(std::unique_lock<std::mutex>& lock) {
    if (target_.window == 0) return false;
    const auto size = WindowSizeUnlocked(lock);
    return size && (size->first != target_.width || size->second != target_.height);
  }

  // The recorded window's size now, asked without mu_ (the answer may need the X server).
  std::optional<std::pair<int, int>> WindowSizeUnlocked(std::unique_lock<std::mutex>& lock) {
    if (!options_.windowSize || target_.window == 0) return std::nullopt;
    const unsigned long window = target_.window;
    lock.unlock();
    auto size = options_.windowSize(window);
    lock.lock();
    return size;
  }

  // Under mu_ (let go meanwhile): the tracks' sources checked again before a child starts after an
  // end it did not ask for (a sound device that went away records silence).
  void RetargetLocked(std::unique_lock<std::mutex>& lock) {
    if (!options_.retarget) return;
    const Target last = target_;
    lock.unlock();
    Target next = options_.retarget(last);
    lock.lock();
    target_ = std::move(next);
  }

  uintmax_t RoomNeededLocked() const { return std::max(kMinimumRoom, 4 * largestSegment_); }

  // Under mu_: whether what the recorder waits for is back.
  bool ReadyLocked() const {
    return FreeBytes(options_.folder) >= RoomNeededLocked() && DisplayAccepts(DisplayOf(target_));
  }

  // Under mu_: no child until the display or the room is back; the generation is abandoned.
  void WaitLocked(const std::string& why) {
    const auto now = Steady::now();
    lookEvery_ = now - resumed_ < std::chrono::seconds(5) ? std::min<Steady::duration>(2 * lookEvery_, kWaitLookAtMost)
                                                          : Steady::duration(kWaitLook);
    nextLook_ = now + lookEvery_;
    child_.reset();
    if (!generation_.empty()) earlier_.push_back(generation_);
    generation_.clear();
    if (problem_ != why) base::LogInfo("the screen recorder waits: %s", why);
    problem_ = why;
  }

  // Under mu_: recording stops for good, said once.
  void FailLocked(const std::string& why) {
    base::LogError("the screen recorder stopped: %s", why);
    child_.reset();
    failed_ = true;
    problem_ = why;
  }

  static std::string Reason(const Run& run) {
    if (run.soundLost) return "a sound input failed";
    if (run.stalled) return "its picture stopped";
    std::string last = run.errors;
    while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) last.pop_back();
    if (auto nl = last.rfind('\n'); nl != std::string::npos) last = last.substr(nl + 1);
    if (last.empty()) return run.exit.empty() ? "it ended" : run.exit;
    return last;
  }

  const Options options_;
  std::mutex noticeMu_;
  std::function<void()> onChange_;  // guarded by noticeMu_
  // Lock order: noticeMu_ is never held while mu_ is taken, nor mu_ while a notice runs.
  mutable std::mutex mu_;
  std::condition_variable ended_;
  std::condition_variable wake_;  // a waiting watcher's
  // Under mu_.
  Target target_;
  Encoder encoder_;
  std::unique_ptr<base::Cmd> child_;
  std::string generation_;            // the current generation's folder; empty while waiting
  std::vector<std::string> earlier_;  // folders of abandoned generations, oldest first
  int generations_ = 0;
  bool stopping_ = false;
  bool watcherDone_ = true;
  bool recorded_ = false;  // a generation of this Start wrote a segment
  bool failed_ = false;
  std::string problem_;
  bool childReady_ = false;  // the child has reported its progress: its inputs are open
  size_t segmentsSeen_ = 0;
  uintmax_t largestSegment_ = 0;
  Steady::time_point lastDeath_{};
  // When the last wait ended, how long between looks now, and the next look.
  Steady::time_point resumed_{}, nextLook_{};
  Steady::duration lookEvery_ = kWaitLook;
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
