// The driver's state, encoder detection, pre-encode checks, watermark, progress protocol and the
// three encodes of one clip (export, still image, cut).
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include <re2/re2.h>

#include "core/frontend/outgoing/outgoing_model.h"
#include "core/models/reelmark/reelmark_config/reelmark_config.h"
#include "core/reelmark_ffmpeg/child.h"
#include "core/reelmark_ffmpeg/reelmark_ffmpeg.h"
#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/strings.h"

namespace core::reelmark_ffmpeg {

namespace {

// Default sink, made by Feedback when none was set. The result of the push is dropped on purpose:
// a frontend that cannot be reached must not end an encode.
class PushFeedback final : public EncodingFeedbackSink {
 public:
  void EncodingFeedback(const std::string& session, int64_t percent, int64_t secsRemaining) override {
    (void)model_.EncodingFeedback(session, static_cast<double>(percent), static_cast<double>(secsRemaining));
  }

 private:
  core::frontend::outgoing::OutgoingModel model_;
};

// Two locks with a fixed order: encodeLock is taken first and held for a whole run, mu is taken
// inside it for a few statements at a time. Neither is recursive, so code that runs under
// encodeLock must not call a function that takes it again.
struct State {
  std::mutex mu;  // guards the fields below (not the encode lock)
  std::string ffmpegPath;
  // Empty until a probe has succeeded; initVideoEncoder reads emptiness as "not detected yet".
  std::string videoEncoder;
  std::string renderNodes = "/dev/dri";
  // Null means the default executor, see ProcessExecutor.
  std::shared_ptr<IExec> exec;
  std::shared_ptr<EncodingFeedbackSink> feedback;
  BrandEnvironment brand;
  // Held for a whole export, still image, cut or montage.
  std::mutex encodeLock;
};

State& S() {
  static State* s = new State();  // lives as long as the process; encodes may run at exit
  return *s;
}

// The sink is returned as a shared pointer, so an encode keeps the one it began with even if
// SetEncodingFeedback replaces it halfway. Setting a null sink brings the default back on the next
// call.
std::shared_ptr<EncodingFeedbackSink> Feedback() {
  std::lock_guard lock(S().mu);
  if (!S().feedback) S().feedback = std::make_shared<PushFeedback>();
  return S().feedback;
}

// Three groups: hours, minutes, and seconds with a required fraction, so 00:01:02.500000 gives 00,
// 01 and 02.500000. A value without such a time, such as N/A, does not match and encodeProgress
// then reports nothing for that block.
const RE2& ProgressTimePattern() {
  static const RE2 re(R"((\d+):(\d+):(\d+\.\d+))");
  return re;
}

// Tells a child that ran and ended with a failure from one that failed in another way, such as not
// starting; the former has standard error worth quoting.
bool IsExitError(const base::Error& e) { return e.As<executils::ExitError>() != nullptr; }

// The context's error as a cancelled run reports it.
base::Error ContextCanceled() { return base::Error("context canceled"); }

// A cancellable context derived from the caller's: stopped with it, or on its own.
class DerivedContext {
 public:
  explicit DerivedContext(Context parent) : link_(parent, Stopper{&src_}) {}
  // Stops the token at the end of the scope, so anything still holding it learns that the encode
  // is over.
  ~DerivedContext() { src_.request_stop(); }
  Context Token() const { return src_.get_token(); }
  void Cancel() { src_.request_stop(); }
  bool Canceled() const { return src_.stop_requested(); }

 private:
  // Points into the enclosing object, which therefore must not move; the stop_callback member
  // already rules out copies and moves.
  struct Stopper {
    std::stop_source* src;
    void operator()() const noexcept { src->request_stop(); }
  };
  // Must stay declared before link_. If the parent is already stopped, link_ runs its callback
  // while it is being constructed, and that needs a live src_; on destruction link_ is
  // unregistered first, so the callback cannot reach a destroyed source.
  std::stop_source src_;
  std::stop_callback<Stopper> link_;
};

// The one quality value for every encoder; encoderQualityAt puts it behind the flag that each
// encoder understands.
std::string Quality() { return "19"; }

}  // namespace

// ---- State ------------------------------------------------------------------------------------

void SetFfmpegPath(std::string path) {
  std::lock_guard lock(S().mu);
  S().ffmpegPath = std::move(path);
}

std::string FfmpegPath() {
  std::lock_guard lock(S().mu);
  return S().ffmpegPath;
}

// The installed copy wins over the one on the search path, but just when it is a regular file
// (links are followed) that this process may execute. An empty result means that neither was
// found.
std::string FindFfmpeg(const std::string& installPath) {
  if (!installPath.empty()) {
    std::string candidate = base::path::Join(installPath, "ffmpeg");
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  auto found = base::LookPath("ffmpeg");
  return found ? *found : std::string();
}

const std::string& NullOutputPath() {
  static const std::string p = "/dev/null";
  return p;
}

std::string VideoEncoder() {
  std::lock_guard lock(S().mu);
  return S().videoEncoder;
}

// Makes the next initVideoEncoder probe again.
void ResetVideoEncoderForTesting() {
  std::lock_guard lock(S().mu);
  S().videoEncoder.clear();
}

void SetProcessExecutor(std::shared_ptr<IExec> exec) {
  std::lock_guard lock(S().mu);
  S().exec = std::move(exec);
}

// Hands out a plain reference, not a share in ownership: an executor set with SetProcessExecutor
// must not be replaced while a run is still using it.
IExec& ProcessExecutor() {
  std::lock_guard lock(S().mu);
  return S().exec ? *S().exec : executils::Default();
}

void SetEncodingFeedback(std::shared_ptr<EncodingFeedbackSink> sink) {
  std::lock_guard lock(S().mu);
  S().feedback = std::move(sink);
}

void SetBrandEnvironment(BrandEnvironment env) {
  std::lock_guard lock(S().mu);
  S().brand = std::move(env);
}

// The size travels as a payload, so a caller can recognise this case without reading the text.
// EncodeReelmarkClip returns it both before a run, when no video bit rate is left, and after one
// that outgrew its target.
base::Error NewFileTooBigErr(int64_t targetSize) {
  return base::Error::WithPayload("fileTooBig", FileTooBigErr{targetSize});
}

// ---- Encoder ----------------------------------------------------------------------------------

void SetRenderNodeFolderForTesting(std::string folder) {
  std::lock_guard lock(S().mu);
  S().renderNodes = folder.empty() ? "/dev/dri" : std::move(folder);
}

// Gives the full path of the first node by name, or an empty string if the folder is missing or
// holds none. The folder name is copied first so that the lock is not held during file system
// access.
std::string FirstRenderNode() {
  std::string folder;
  {
    std::lock_guard lock(S().mu);
    folder = S().renderNodes;
  }
  std::vector<std::string> nodes;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    // A prefix test: other entries of the folder, such as card0, are passed over.
    if (name.rfind("renderD", 0) == 0) nodes.push_back(e.path().string());
  }
  // Directory order is unspecified; sorting makes the choice repeatable, for instance renderD128
  // before renderD129.
  std::sort(nodes.begin(), nodes.end());
  return nodes.empty() ? std::string() : nodes.front();
}

// An empty setup has two meanings: the encoder takes ordinary frames, or it is h264_vaapi without
// a render node. detectVideoEncoder relies on the second to skip that candidate. VA-API encodes
// from GPU surfaces, so frames are converted to nv12 and uploaded as the last filter step. The
// node is looked up on each call, not remembered.
EncoderSetup EncoderSetupOf(const std::string& encoder) {
  if (encoder != "h264_vaapi") return {};
  const std::string node = FirstRenderNode();
  if (node.empty()) return {};
  return {{"-vaapi_device", node}, "format=nv12,hwupload"};
}

namespace {

// The upload after an export graph's video. Its last chain gives the outputs: the video alone
// (unlabelled), or, from the final concat, the video and the audio, which are then labelled.
std::string WithUpload(const std::string& graph, const std::string& upload, std::vector<std::string>& maps) {
  if (upload.empty()) return graph;
  // The text after the last semicolon is the last chain, and its input labels show which outputs
  // the graph has. The test below depends on the exact labels that EffectBlocksToFilter writes.
  const size_t semi = graph.rfind(';');
  const std::string last = semi == std::string::npos ? graph : graph.substr(semi + 1);
  if (last.rfind("[finalv][finala]", 0) == 0) {
    // The final concat gives video first and audio second. The video passes through the upload and
    // the audio goes straight out; ffmpeg does not pick up labelled outputs by itself, so both
    // have to be mapped.
    maps = {"-map", "[kvv]", "-map", "[kva]"};
    return graph + "[kvu][kva];[kvu]" + upload + "[kvv]";
  }
  // A single chain end takes the upload after a comma. This also serves a vertical crop, whose
  // last chain starts with [afterC]: the crop is followed by the upload, and the audio stays an
  // unlabelled output of the concat before it. No maps are needed then.
  return graph + "," + upload;
}

}  // namespace

// Finds the encoder by trying: each candidate encodes one second of generated black, with the same
// device arguments and upload as a real encode, and the first run that succeeds is kept in the
// state. Being listed by ffmpeg would not prove that the hardware and its driver work.
base::Status detectVideoEncoder(Context ctx) {
  // The GPU's own encoders first; libx264 is in every Debian ffmpeg and always the last resort.
  static const char* const kCandidates[] = {"h264_vaapi", "h264_nvenc", "h264_qsv", "libx264"};
  std::vector<std::string> outputs;
  const std::string program = FfmpegPath();
  for (const char* candidate : kCandidates) {
    const EncoderSetup setup = EncoderSetupOf(candidate);
    // VA-API needs a render node; without one it is no candidate.
    if (std::string_view(candidate) == "h264_vaapi" && setup.deviceArgs.empty()) continue;
    // Order matters to ffmpeg: the device comes before the input, while the filter and the codec
    // follow it as output options.
    std::vector<std::string> args = setup.deviceArgs;
    for (const char* a : {"-t", "1", "-f", "lavfi", "-i", "color=c=black:s=1280x720"}) args.push_back(a);
    if (!setup.upload.empty()) args.insert(args.end(), {"-vf", setup.upload});
    // The null device has no file extension to derive a container from, so mp4 is named; it also
    // exists already, hence -y.
    args.insert(args.end(), {"-c:v", candidate, "-f", "mp4", "-y", NullOutputPath()});
    // Run with the standard error kept: a failed probe's text goes into the error.
    auto cmd = ProcessExecutor().CommandContext(ctx, program, args);
    cmd->Stderr = executils::Stream::Capture;
    base::Status st = cmd->Run();
    // A probe cut short by cancellation proves nothing: no encoder is kept.
    if (ctx.stop_requested()) return base::Fail("encoder detection cancelled");
    if (st) {
      std::lock_guard lock(S().mu);
      S().videoEncoder = candidate;
      return {};
    }
    // A run that failed without an exit status adds no text, so the list in the final error can be
    // shorter than the list of candidates, or empty if ffmpeg could not be started.
    if (IsExitError(st.error())) outputs.push_back(cmd->CapturedStderr());
  }
  return base::Fail(base::Sprintf("could not find valid video encoder\noutputs:\n%s", base::strings::Join(outputs, "\n\n")));
}

// Lets the probe happen ahead of the first encode. Holding encodeLock keeps it from running beside
// an encode and from being done twice. Must not be called by code that already holds that lock.
base::Status PrepareVideoEncoder(Context ctx) {
  std::lock_guard encoding(S().encodeLock);
  return initVideoEncoder(ctx);
}

// Called with encodeLock held; it does not take it. An encoder found earlier is reused. A
// cancelled probe counts as success here, so success alone does not prove that VideoEncoder() is
// set: it stays empty and the next call probes again.
base::Status initVideoEncoder(Context ctx) {
  if (!VideoEncoder().empty()) return {};
  base::Status st = detectVideoEncoder(ctx);
  if (!st && ctx.stop_requested()) return {};
  return st;
}

// Each encoder has its own notion of constant quality. For q = 19, libx264 gets -crf 19, while
// h264_nvenc gets 19 as target, lower and upper bound alike, which pins the quantiser. An unknown
// name yields no options and so leaves ffmpeg to its defaults.
std::vector<std::string> encoderQualityAt(const std::string& encoder, const std::string& q) {
  if (encoder == "h264_vaapi") return {"-rc_mode", "CQP", "-qp", q};
  if (encoder == "h264_qsv") return {"-global_quality", q, "-look_ahead", "1"};
  if (encoder == "h264_nvenc") return {"-rc", "vbr", "-cq", q, "-qmin", q, "-qmax", q, "-profile:v", "high"};
  if (encoder == "libx264") return {"-crf", q, "-preset", "veryfast"};
  return {};
}

// encoderQualityAt with the standard quality and a log entry. Not for an encode with a size
// target, where constant quality would work against the bit rate.
std::vector<std::string> getEncoderQualityOption(const std::string& encoder) {
  const std::string q = Quality();
  base::LogInfo("CRF Quality Value: %s", q);
  if (encoder == "h264_vaapi") {
    base::LogInfo("Using CQP encoding with the %s hardware encoder.", encoder);
  } else if (encoder == "h264_qsv" || encoder == "h264_nvenc") {
    base::LogInfo("Using CRF encoding with the %s hardware encoder.", encoder);
  }
  return encoderQualityAt(encoder, q);
}

// ---- Checks and inputs ------------------------------------------------------------------------

std::pair<int64_t, int64_t> getEncodingClipResolution(const rd::ReelmarkClip& clip) {
  // Both sides must be positive; 1920 by 0 counts as unknown and leads to the lookup below.
  if (clip.FileResolutionWidth > 0 && clip.FileResolutionHeight > 0) {
    return {clip.FileResolutionWidth, clip.FileResolutionHeight};
  }
  auto r = GetClipResolution(clip);
  if (r) return *r;
  base::LogInfo("Error getting file resolution of clip %#v: %w", clip.Path, r.error());
  // Last resort: the resolution noted in the clip, returned as it is.
  return {clip.ResolutionWidth, clip.ResolutionHeight};
}

// Checks the trim points, the input and the output path, and removes an old output last, so that a
// refused request leaves the existing file alone.
base::Status checkBeforeEncode(const std::string& outputPath, const rd::ReelmarkClip& clip) {
  // Written as a negated "less than" so that a NaN in either point is refused too; an empty
  // window, start equal to end, is refused as well.
  if (clip.ClipStartPoint < 0 || !(clip.ClipStartPoint < clip.ClipEndPoint)) {
    return base::Fail(
        base::Sprintf("Invalid clip trimming points: Start %g, End %g)", clip.ClipStartPoint, clip.ClipEndPoint));
  }
  struct stat st {};
  if (stat(clip.Path.c_str(), &st) != 0) {
    return base::Fail(base::Sprintf("Error accessing input video %s: %s", clip.Path,
                                    base::PathError("stat", clip.Path, errno).Text()));
  }
  if (outputPath.empty()) return base::Fail("no path to encode to given");
  // Has to come before the removal below, which would otherwise delete the input.
  if (outputPath == clip.Path) {
    return base::Fail(
        base::Sprintf("Clip trimming: input and output file paths specified are the same: %s", outputPath));
  }
  // lstat looks at the entry itself, so a link is removed and not its target, and a dangling link
  // is noticed. An output that does not exist is fine. TrimClip passes no -y to ffmpeg and depends
  // on this removal.
  if (lstat(outputPath.c_str(), &st) == 0 && unlink(outputPath.c_str()) != 0) {
    return base::Fail(base::Sprintf("Existing trimmed file (%s) cannot be removed: %s", outputPath,
                                    base::PathError("remove", outputPath, errno).Text()));
  }
  return {};
}

// Appends the inputs to the arguments given, usually the device ones. The graph addresses inputs
// by number, so their order must be kept. Each option applies to the -i after it: a clip with Seek
// 12.5 and no loop becomes -ss 12.5 -stream_loop 0 -i and its path.
std::vector<std::string> getGifsArgs(const std::vector<filters::FfmpegFileInput>& inputs,
                                     std::vector<std::string> args) {
  for (const auto& in : inputs) {
    if (in.Seek != 0) {
      args.push_back("-ss");
      args.push_back(filters::FormatPlain(in.Seek));
    }
    args.push_back("-stream_loop");
    // -1 repeats the input without end, 0 plays it once.
    args.push_back(in.Loop ? "-1" : "0");
    args.push_back("-i");
    args.push_back(in.File);
  }
  return args;
}

// ---- Brand watermark --------------------------------------------------------------------------

base::Result<rd::Effect> createBrandOverlayEffect(const rd::ReelmarkClip& clip) {
  auto [w, h] = getEncodingClipResolution(clip);
  const double W = static_cast<double>(w);
  const double H = static_cast<double>(h);
  const bool vertical = clip.CropFormat == rd::kCropFormatVertical;
  std::string picture;
  double f = 0, e = 0;
  // The vertical format decides first, whatever the width. Otherwise the width does, with
  // inclusive limits: 1280 takes the small picture, 1281 the medium one, 1921 the large one.
  if (vertical) {
    picture = "kvoverlay_tiny.gif", f = 125, e = 33;
  } else if (w <= 1280) {
    picture = "kvoverlay_small.gif", f = 250, e = 66;
  } else if (w <= 1920) {
    picture = "kvoverlay_medium.gif", f = 300, e = 80;
  } else {
    picture = "kvoverlay_large.gif", f = 400, e = 106;
  }

  // Copied under the lock and used after it is released, so the callbacks in it may themselves
  // call the setters of this driver without a deadlock.
  BrandEnvironment env;
  {
    std::lock_guard lock(S().mu);
    env = S().brand;
  }
  auto config = core::models::reelmark::reelmark_config::Config();
  std::string folder;
  if (env.developmentEnv) {
    folder = base::path::Join(env.coreDataPath, "assets", "reelmarkImages");
  } else if (env.reelmarkDataPath) {
    folder = env.reelmarkDataPath();
  } else if (config) {
    folder = config->ReelmarkDataPath();
  }
  std::string image = base::path::Join(folder, picture);
  struct stat st {};
  // Checked here because EffectBlocksToFilter silently leaves out an overlay whose picture is
  // missing; an export that asked for the watermark has to fail instead of coming out without it.
  if (folder.empty() || stat(image.c_str(), &st) != 0) {
    return base::Fail("brand overlay image path file does not exist");
  }

  // Left, right and centre positions of the picture's left edge, as fractions of the frame width.
  // With W = 1280 and f = 250, R is 0.8047, or 1030 pixels, which leaves exactly 250 to the right
  // edge; C is half of that.
  double L = 0, R = 1 - f / W, C = 0.5 - 0.5 * f / W;
  // A vertical crop without its point keeps the uncropped placement: there is no rectangle to
  // place it in, and the graph applies no crop either.
  if (vertical && clip.CropTopLeft) {
    // The crop comes after the overlays in the graph, so the picture is placed in the full frame
    // but inside the rectangle that will remain, H * 9 / 16 wide. For W = 1920, H = 1080, X = 656
    // and f = 125, the rectangle is 607.5 wide, L is 656 / 1920 = 0.342 and R is 1138.5 / 1920 =
    // 0.593.
    const double X = clip.CropTopLeft->X;
    L = X / W;
    R = (X + 9 * H * 0.0625 - f) / W;
    C = (L + R) * 0.5;
  }
  // The top position at which the picture would touch the lower edge. The bottom placements
  // subtract the same margin that the top ones add: 2/9 of the height in the corners (240 of 1080
  // lines), 1/15 in the centre (72 lines).
  const double B = 1 - e / H;
  std::string position = env.position ? env.position() : (config ? config->BrandOverlayPosition() : "bottom-left");
  double x = 0, y = 0;
  if (position == "top-left") {
    x = L, y = 2.0 / 9;
  } else if (position == "top-right") {
    x = R, y = 2.0 / 9;
  } else if (position == "top-center") {
    x = C, y = 1.0 / 15;
  } else if (position == "bottom-left") {
    x = L, y = B - 2.0 / 9;
  } else if (position == "bottom-right") {
    x = R, y = B - 2.0 / 9;
  } else if (position == "bottom-center") {
    x = C, y = B - 1.0 / 15;
  } else {
    return base::Fail("invalid brand overlay position");
  }

  filters::OverlayFilter overlay;
  overlay.Image = image;
  // Equal start and end keep the picture still, also after EffectListToEffectBlocks has split the
  // effect at other effects' borders.
  overlay.Position.Start = {x, y};
  overlay.Position.End = {x, y};
  // Plays once; the overlay filter then passes the video through unchanged.
  overlay.Loop = false;
  // Effects carry their data as a JSON value, which EffectListToEffectBlocks decodes again.
  auto data = base::JsonToValue(overlay);
  if (!data) return base::Fail(data.error());
  rd::Effect effect;
  effect.Id = "brand-overlay";
  effect.Type = "overlay";
  // Spans exactly the clip's window, so it adds no cut points of its own.
  effect.Start = clip.ClipStartPoint;
  effect.End = clip.ClipEndPoint;
  effect.Data = std::move(*data);
  return effect;
}

base::Result<std::vector<rd::Effect>> addBrandOverlay(bool brand, const std::vector<rd::Effect>& effects,
                                                      const rd::ReelmarkClip& clip) {
  if (!brand) return effects;
  // Works on a copy, leaving the caller's list as it was. The watermark goes last because filters
  // are applied in list order, which draws it over the other effects.
  std::vector<rd::Effect> out = effects;
  auto e = createBrandOverlayEffect(clip);
  if (!e) return base::Fail(base::Errorf("error creating brand overlay effect: %w", e.error()));
  out.push_back(std::move(*e));
  return out;
}

// ---- Progress ---------------------------------------------------------------------------------

base::Status encodeProgress(Context ctx, int fd, const ProgressCallback& callback) {
  // The context's stop wakes the poll below through an event descriptor.
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return base::Fail(base::Errorf("error reading line: %w", base::PathError("eventfd", "", errno)));
  // Must be declared before onStop: destruction runs in reverse, so the callback is unregistered,
  // or waited for if it is running, before the descriptor is closed and its number can be reused.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{wake};
  // Runs at once if the context is already stopped. The counter is not read back, so the
  // descriptor stays readable and a later poll returns immediately too.
  std::stop_callback onStop(ctx, [wake] {
    uint64_t one = 1;
    (void)!write(wake, &one, sizeof one);
  });

  // Values of the current progress block. ffmpeg writes key=value lines and ends each block with
  // the progress key, so the values are gathered until that key arrives.
  std::map<std::string, std::string> block;
  // Bytes read but not yet used: one read can end in the middle of a line or bring several lines,
  // and the loop polls again just when no whole line is left.
  std::string pending;
  char buf[4096];
  bool eof = false;
  for (;;) {
    size_t nl = pending.find('\n');
    if (nl == std::string::npos) {
      if (eof) {
        // The end of the stream without a closing progress=end is not an error here; the child's
        // exit status tells whether the run failed.
        if (pending.empty()) return {};
        nl = pending.size();  // a last line without its newline
      } else {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        // Tested before and after the poll, so that cancellation wins over data that arrived at
        // the same time. Lines already buffered are still handled first.
        if (ctx.stop_requested()) return base::Fail(ContextCanceled());
        int r = poll(fds, 2, -1);
        if (ctx.stop_requested()) return base::Fail(ContextCanceled());
        if (r < 0) {
          if (errno == EINTR) continue;
          return base::Fail(base::Errorf("error reading line: %w", base::PathError("poll", "", errno)));
        }
        // Any event counts, not just POLLIN: a closed pipe may show up as a hang-up alone, and the
        // read must then see the end of the stream.
        if (fds[0].revents == 0) continue;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
          if (errno == EINTR || errno == EAGAIN) continue;
          return base::Fail(base::Errorf("error reading line: %w", base::PathError("read", "", errno)));
        }
        if (n == 0) {
          eof = true;
        } else {
          pending.append(buf, static_cast<size_t>(n));
        }
        continue;
      }
    }
    std::string line = pending.substr(0, nl);
    pending.erase(0, std::min(nl + 1, pending.size()));
    // Splits at the first equals sign, so a value may contain more of them. A line without one,
    // even an empty line, ends the reading with an error.
    auto cut = base::strings::Cut(line, "=");
    if (!cut.found) return base::Fail(base::Sprintf("error splitting string into key/value pair: %s", line));
    std::string key(cut.before);
    std::string value(cut.after);
    block[key] = value;
    if (key != "progress") continue;

    // -1 stands for an unknown size. The text must be a number from start to end and fit the type,
    // so N/A, 12k or an overflow leave it at -1.
    int64_t total = -1;
    if (auto it = block.find("total_size"); it != block.end()) {
      char* end = nullptr;
      errno = 0;
      long long v = std::strtoll(it->second.c_str(), &end, 10);
      if (!it->second.empty() && *end == '\0' && errno == 0) total = v;
    }
    // The last block reports no position or speed but does carry the final size, so the callback
    // can still apply its size limit.
    if (value == "end") {
      callback(total, true, 0, 0);
      return {};
    }
    std::string hours, minutes, seconds;
    if (auto it = block.find("out_time");
        it != block.end() && RE2::PartialMatch(it->second, ProgressTimePattern(), &hours, &minutes, &seconds)) {
      // 00:01:02.500000 becomes 0 * 3600 + 1 * 60 + 2.5 = 62.5 seconds.
      double secs = std::stod(hours) * 3600 + std::stod(minutes) * 60 + std::stod(seconds);
      double speed = 0;
      // The speed comes as a factor such as 1.52x, sometimes padded. Missing or unreadable text
      // gives 0, which the export takes as "no estimate".
      std::string speedText(base::strings::TrimLeft(base::strings::TrimRight(block["speed"], "x"), " \t"));
      char* end = nullptr;
      double v = std::strtod(speedText.c_str(), &end);
      if (!speedText.empty() && *end == '\0' && std::isfinite(v)) speed = v;
      callback(total, false, secs, speed);
    }
    // Without this a value missing from the next block would be taken from the previous one.
    block.clear();
  }
}

// ---- Export -----------------------------------------------------------------------------------

base::Status EncodeReelmarkClip(Context ctx, const std::string& session, const std::string& outputPath, bool brand,
                                const rd::ReelmarkClip& clip, const rd::ClipEncodingParams& params,
                                const std::vector<rd::ReelmarkTextEffectBase64>& pictures) {
  // Held to the end of the function, so a second encode waits here and does not compete for the
  // encoder.
  std::lock_guard encoding(S().encodeLock);
  if (auto st = checkBeforeEncode(outputPath, clip); !st) return st;
  auto [w, h] = getEncodingClipResolution(clip);
  // The wanted size replaces the clip's just when both sides are given. It is the size of the
  // finished graph; the blocks below keep the clip's own resolution and are scaled at their end.
  if (params.TargetWidth > 0 && params.TargetHeight > 0) w = params.TargetWidth, h = params.TargetHeight;

  auto effects = addBrandOverlay(brand, clip.Effects.value_or(std::vector<rd::Effect>{}), clip);
  if (!effects) return base::Fail(effects.error());
  auto blocks = filters::EffectListToEffectBlocks(clip.Path, clip.ResolutionWidth, clip.ResolutionHeight, *effects,
                                                  static_cast<double>(clip.Framerate), clip.ClipStartPoint,
                                                  clip.ClipEndPoint, pictures);
  if (!blocks) return base::Fail(base::Errorf("error calling EffectListToEffectBlocks: %w", blocks.error()));
  // The text pictures live as long as this encode.
  struct PictureRemover {
    const std::vector<filters::EffectBlock>& blocks;
    ~PictureRemover() { filters::RemoveTextPictures(blocks); }
  } removePictures{*blocks};
  base::LogInfo("BLOCKS: %+v", *blocks);

  std::vector<filters::AudioFilterSetting> audio;
  if (clip.AudioTracksProps && !clip.AudioTracksProps->empty()) {
    // One setting per audio stream in track order: entry 0 controls stream 1 of the clip, entry 1
    // controls stream 2.
    for (const auto& t : *clip.AudioTracksProps) audio.push_back({t.Muted, t.Volume});
  } else {
    audio.push_back({false, 1.0});  // the default "game" track
  }
  auto graph = filters::EffectBlocksToFilter(*filters::OSFileSystem(), *blocks, w, h, clip.CropFormat, audio,
                                             clip.CropTopLeft);
  if (!graph) return base::Fail(base::Errorf("error calling EffectBlocksToFilter: %w", graph.error()));
  const double D = graph->Duration;

  if (auto st = initVideoEncoder(ctx); !st) return st;
  const std::string encoder = VideoEncoder();

  const int64_t A = params.TargetAudioBitrate < 1 ? 192 : params.TargetAudioBitrate;
  // A target that is not below the source's size is treated as no target, and the encode runs at
  // constant quality.
  const bool sizeMode = params.TargetFilesize != 0 && params.TargetFilesize < clip.Filesize;
  int64_t V = params.TargetVideoBitrate;
  if (sizeMode) {
    // Bits for the audio, taken off the budget before the video gets the rest. For 50,000,000
    // bytes over 60 s at 192 kbit/s: b = 11,796,480, r = (400,000,000 - b) / 60 = 6,470,058 bits
    // per second, which is 6318 in units of 1024, and nine tenths of it gives V = 5686.
    const int64_t b = static_cast<int64_t>(1024.0 * static_cast<double>(A) * D);
    const int64_t r = static_cast<int64_t>((static_cast<double>(params.TargetFilesize) * 8 - static_cast<double>(b)) / D);
    V = ((r / 1024) * 9) / 10;
    // The audio alone fills the target: 1,000,000 bytes over those 60 s make r negative. This is
    // reported before ffmpeg is started.
    if (V <= 0) {
      base::LogError("Could not hit target bits for clip length %g: %+v", D, base::JsonMarshal(params).value_or(""));
      return base::Fail(NewFileTooBigErr(params.TargetFilesize));
    }
  }
  base::LogInfo("Target bitrates: v:%dkbps a:%dkbps", V, A);

  const EncoderSetup setup = EncoderSetupOf(encoder);
  // The device arguments lead, then the inputs, then maps and output options; ffmpeg ties each
  // option to the file that follows it.
  std::vector<std::string> args = getGifsArgs(graph->Inputs, setup.deviceArgs);
  std::vector<std::string> maps;
  const std::string graphText = WithUpload(graph->Graph, setup.upload, maps);
  args.insert(args.end(), maps.begin(), maps.end());
  for (const char* a : {"-f", "mp4", "-c:v"}) args.push_back(a);
  args.push_back(encoder);
  for (const char* a : {"-c:a", "aac", "-b:a"}) args.push_back(a);
  args.push_back(base::Sprintf("%dk", A));
  if (sizeMode) {
    args.push_back("-b:v");
    args.push_back(base::Sprintf("%dk", V));
    if (encoder == "h264_nvenc") {
      args.push_back("-rc");
      args.push_back("cbr");
      base::LogInfo("Using CBR encoding with the %s hardware encoder.", encoder);
    } else if (encoder == "libx264" || encoder == "h264_vaapi") {
      // A bit rate held to by a buffer the size of two seconds; no constant quality, which
      // would override the rate and miss the size.
      if (encoder == "h264_vaapi") args.insert(args.end(), {"-rc_mode", "CBR"});
      // V = 5686 gives -maxrate 5686k and -bufsize 11372k.
      args.insert(args.end(), {"-maxrate", base::Sprintf("%dk", V), "-bufsize", base::Sprintf("%dk", 2 * V)});
      if (encoder == "libx264") args.insert(args.end(), {"-preset", "veryfast"});
    }
  } else {
    for (auto& q : getEncoderQualityOption(encoder)) args.push_back(std::move(q));
  }
  // The graph is read from the child's standard input and the progress is written to its standard
  // output; GraphChild feeds the one and encodeProgress reads the other.
  for (const char* a : {"-filter_complex_script", "pipe:0", "-progress", "pipe:1", "-y"}) args.push_back(a);
  args.push_back(outputPath);
  base::LogInfo("FFMPEG: %+v", args);
  base::LogInfo("FILTERGRAPH: %s", graphText);

  // A context of its own, so that an outgrown size can stop this run without stopping the caller's
  // context. The end of the function tells the two cases apart by asking ctx and not derived.
  DerivedContext derived(ctx);
  bool removeOutput = false;
  // Declared before the child and so destroyed after it: the file is removed once the child object
  // is gone. It holds a reference to the flag, so a value set later counts; a failed Start leaves
  // it false.
  struct OutputRemover {
    const std::string& path;
    const bool& remove;
    ~OutputRemover() {
      if (remove) unlink(path.c_str());
    }
  } outputRemover{outputPath, removeOutput};

  detail::GraphChild child(ProcessExecutor(), derived.Token(), FfmpegPath(), args);
  if (auto st = child.Start(graphText); !st) return st;

  bool tooBig = false;
  auto feedback = Feedback();
  // Called on this task from within encodeProgress. Cancelling is a request, so blocks already
  // buffered may still arrive here afterwards.
  auto onProgress = [&](int64_t total, bool done, double seconds, double speed) {
    if (sizeMode && total > params.TargetFilesize) {
      tooBig = true;
      derived.Cancel();
    }
    if (done) {
      base::LogInfo("ENCODING: done => %d bytes", total);
      return;
    }
    // At 15 of 60 seconds and a speed of 1.5 this gives 25 percent and (60 - 15) / 1.5 = 30
    // seconds remaining, rounded to the nearest. An unknown speed shows 0 seconds.
    const int64_t percent = static_cast<int64_t>(seconds / D * 100);
    const int64_t remaining = static_cast<int64_t>((speed > 0 ? (D - seconds) / speed : 0) + 0.5);
    base::LogInfo("ENCODING: %d%% (%d sec remaining) => %d bytes", percent, remaining, total);
    feedback->EncodingFeedback(session, percent, remaining);
  };
  base::Status progress = encodeProgress(derived.Token(), child.StdoutFd(), onProgress);
  // True for the caller's stop as well as for the size limit; either way the partial file is of no
  // use.
  if (derived.Canceled()) {
    base::LogInfo("encoding canceled");
    removeOutput = true;
  } else if (!progress) {
    base::LogError("error reporting encoding progress: %v", progress.error());
    removeOutput = true;
    // Nobody reads its progress any more: a child left running could stall on a full pipe.
    child.Kill();
  }

  // Needed on every path: it collects the child and its helper tasks, and the standard error is
  // complete after it.
  base::Status waited = child.Wait();
  // Comes first because a run stopped for its size would otherwise be reported as an ordinary
  // ffmpeg failure. It also holds for a file that passed the limit just in its final block.
  if (tooBig) return base::Fail(NewFileTooBigErr(params.TargetFilesize));
  // A stop by the caller is not an error. The closing 100 percent is sent in that case too, so the
  // frontend's progress comes to an end.
  if (waited || ctx.stop_requested()) {
    feedback->EncodingFeedback(session, 100, 0);
    return {};
  }
  return base::Fail(detail::RunFailure(
      base::Sprintf("Error executing ffmpeg to trim clip %s to trimmed path %s", clip.Path, outputPath),
      waited.error(), child.Stderr()));
}

// ---- Still image --------------------------------------------------------------------------------

base::Status EncodeReelmarkScreenshot(Context ctx, const std::vector<rd::Effect>& effects,
                                      const std::string& outputPath, double time, const rd::ReelmarkClip& clip,
                                      const std::vector<rd::ReelmarkTextEffectBase64>& pictures) {
  std::lock_guard encoding(S().encodeLock);
  if (auto st = checkBeforeEncode(outputPath, clip); !st) return st;
  auto [w, h] = getEncodingClipResolution(clip);
  // Same size for blocks and graph, unlike the export: there is no separate target size for a
  // still image.
  auto blocks = filters::EffectListToEffectBlocks(clip.Path, w, h, effects, static_cast<double>(clip.Framerate),
                                                  clip.ClipStartPoint, clip.ClipEndPoint, pictures);
  if (!blocks) return base::Fail(blocks.error());
  struct PictureRemover {
    const std::vector<filters::EffectBlock>& blocks;
    ~PictureRemover() { filters::RemoveTextPictures(blocks); }
  } removePictures{*blocks};
  // No audio settings, so the graph has no sound chains. No encoder detection is needed either,
  // since the picture is written as MJPEG.
  auto graph = filters::EffectBlocksToFilter(*filters::OSFileSystem(), *blocks, w, h, clip.CropFormat, {},
                                             clip.CropTopLeft);
  if (!graph) return base::Fail(base::Errorf("error calling EffectBlocksToFilter: %w", graph.error()));

  std::vector<std::string> args = getGifsArgs(graph->Inputs, {});
  // After the inputs, so it applies to the output: frames of the finished graph are dropped up to
  // this time. The graph starts at 0, hence time counts from the clip's start point; 2.5 in a
  // window from 100 shows second 102.5 of the source.
  args.push_back("-ss");
  args.push_back(filters::FormatPlain(time));
  for (const char* a : {"-filter_complex_script", "pipe:0", "-c:v", "mjpeg", "-update", "true", "-frames:v", "1", "-y"}) {
    args.push_back(a);
  }
  args.push_back(outputPath);
  base::LogDebug("screenshot args %v", args);
  base::LogDebug("screenshot fullFilter %v", graph->Graph);

  DerivedContext derived(ctx);
  detail::GraphChild child(ProcessExecutor(), derived.Token(), FfmpegPath(), args);
  if (auto st = child.Start(graph->Graph); !st) return st;
  base::Status waited = child.Wait();
  // A cancelled run returns its own result, without the picture check or the longer error text.
  if (ctx.stop_requested()) return waited;
  if (waited) {
    // A time past the last frame of the window ends ffmpeg without a picture and without an
    // error: the caller would be handed a path to nothing.
    struct stat written {};
    // checkBeforeEncode removed any older file, so whatever is found here was written after that
    // check.
    if (::stat(outputPath.c_str(), &written) != 0 || written.st_size == 0) {
      return base::Fail(base::Sprintf("ffmpeg wrote no picture of clip %s at %s s to %s", clip.Path,
                                      filters::FormatPlain(time), outputPath));
    }
    return waited;
  }
  return base::Fail(detail::RunFailure(
      base::Sprintf("Error executing ffmpeg to trim clip %s to trimmed path %s", clip.Path, outputPath),
      waited.error(), child.Stderr()));
}

// ---- Cut --------------------------------------------------------------------------------------------

base::Status TrimClip(Context ctx, const std::string& outputPath, double start, double duration,
                      const rd::ReelmarkClip& clip) {
  std::lock_guard encoding(S().encodeLock);
  // Before the checks, so a failed detection leaves an existing output in place.
  if (auto st = initVideoEncoder(ctx); !st) return st;
  if (auto st = checkBeforeEncode(outputPath, clip); !st) return st;
  const std::string encoder = VideoEncoder();
  const EncoderSetup setup = EncoderSetupOf(encoder);
  std::vector<std::string> args = setup.deviceArgs;
  // -ss before -i seeks in the input, and -t after it limits the output's length. -map 0 takes all
  // streams of the clip, where ffmpeg's own choice would be one per kind. The cut follows start
  // and duration, not the clip's trim points.
  args.insert(args.end(), {"-ss", filters::FormatPlain(start), "-i", clip.Path, "-t", filters::FormatPlain(duration),
                           "-avoid_negative_ts", "make_zero", "-map", "0"});
  if (!setup.upload.empty()) args.insert(args.end(), {"-vf", setup.upload});
  args.insert(args.end(), {"-c:v", encoder, "-c:a", "aac"});
  for (auto& q : getEncoderQualityOption(encoder)) args.push_back(std::move(q));
  args.push_back(outputPath);
  base::LogInfo("Trim args : %v", args);

  DerivedContext derived(ctx);
  detail::GraphChild child(ProcessExecutor(), derived.Token(), FfmpegPath(), args);
  // There is no graph: the upload, if needed, went in as a plain -vf, and the child has nothing to
  // read.
  if (auto st = child.Start(""); !st) return st;
  base::Status waited = child.Wait();
  if (waited || ctx.stop_requested()) return waited;
  return base::Fail(detail::RunFailure(
      base::Sprintf("Error executing ffmpeg to trim clip %s to trimmed path %s", clip.Path, outputPath),
      waited.error(), child.Stderr()));
}

// ---- Montage (the encode; the graph is in montage.cpp) -------------------------------------------

base::Status MontageClips(Context ctx, const std::vector<rd::ReelmarkClip>& clips, const std::string& outputPath,
                          const std::vector<std::string>& tracks, int64_t height, int64_t width, int64_t framerate) {
  std::lock_guard encoding(S().encodeLock);
  if (auto st = initVideoEncoder(ctx); !st) return st;
  if (clips.empty()) return base::Fail("no clips to merge");
  const std::string encoder = VideoEncoder();
  MontageFilter f = clipsToFilter(clips, tracks, std::to_string(height), std::to_string(width), std::to_string(framerate));
  const EncoderSetup setup = EncoderSetupOf(encoder);
  if (!setup.upload.empty()) {
    // The upload consumes [outv], and a label can be used just once, so the map has to name the
    // new end of the chain.
    f.graph += ";[outv]" + setup.upload + "[outvup]";
    std::replace(f.maps.begin(), f.maps.end(), std::string("[outv]"), std::string("[outvup]"));
  }
  std::vector<std::string> args = setup.deviceArgs;
  // One input per clip in list order, which gives clip i the input number i.
  for (const auto& c : clips) {
    args.push_back("-i");
    args.push_back(c.Path);
  }
  args.push_back("-filter_complex_script");
  args.push_back("pipe:0");
  for (auto& m : f.maps) args.push_back(m);
  for (const char* a : {"-c:v"}) args.push_back(a);
  args.push_back(encoder);
  args.push_back("-c:a");
  args.push_back("aac");
  for (auto& q : getEncoderQualityOption(encoder)) args.push_back(std::move(q));
  // Needed here: a montage does not go through checkBeforeEncode, so an older output may still
  // exist.
  args.push_back("-y");
  args.push_back(outputPath);
  base::LogDebug("Montage args :%v", args);
  base::LogDebug("Montage complex Filter : %s", f.graph);

  DerivedContext derived(ctx);
  detail::GraphChild child(ProcessExecutor(), derived.Token(), FfmpegPath(), args);
  if (auto st = child.Start(f.graph); !st) return st;
  base::Status waited = child.Wait();
  if (waited || ctx.stop_requested()) return waited;
  return base::Fail(detail::RunFailure(base::Sprintf("error executing ffmpeg to merge clips to path %s", outputPath),
                                       waited.error(), child.Stderr()));
}

}  // namespace core::reelmark_ffmpeg
