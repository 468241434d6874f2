// The clip service's FFmpeg driver: every media step runs the ffmpeg program as a child process
// with an argument vector built here, a filter graph on its standard input where one is
// needed, machine-readable progress on its standard output and its standard error kept for
// error texts.
//
// Process-wide state (set at start-up, shared by every caller):
//   - the ffmpeg executable (FfmpegPath; empty until start-up sets it, and then every command
//     fails to start), the null output "/dev/null";
//   - the H.264 encoder found by the first successful detection (h264_vaapi on the first render
//     node, h264_nvenc, h264_qsv, then libx264, each by a one-second test encode), kept for the
//     life of the process (a failed or cancelled detection keeps nothing, so the next encode
//     probes again);
//   - the encode lock: EncodeReelmarkClip, EncodeReelmarkScreenshot, TrimClip and MontageClips
//     run one at a time, holding it for their whole run (detection included); the probing,
//     thumbnail, metadata and audio operations take no lock;
//   - the process executor (executils::Default() unless replaced) and the encoding-feedback push.
// Each encode owns its child, pipes, standard-error collector and derived cancellation from
// start to return. A context is a std::stop_token; stopping it kills the child.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/reelmark_domains/reelmark_domains.h"
#include "core/reelmark_ffmpeg/filters/filters.h"
#include "lib/base/error.h"
#include "lib/base/json.h"
#include "shared/executils/executils.h"

namespace core::reelmark_ffmpeg {

namespace rd = core::reelmark_domains;
using Context = std::stop_token;
using executils::IExec;
using filters::FileSystem;

// ---- State ----------------------------------------------------------------------------------

void SetFfmpegPath(std::string path);
std::string FfmpegPath();
// REELMARK_INSTALL_PATH's "ffmpeg" when that is an executable file, else the "ffmpeg" found on
// PATH (empty when there is none).
std::string FindFfmpeg(const std::string& installPath);
const std::string& NullOutputPath();
// The encoder chosen by detection; empty until one worked.
std::string VideoEncoder();
// Forgets the chosen encoder (tests that probe again).
void ResetVideoEncoderForTesting();
// Where VA-API's render nodes are looked for; empty: "/dev/dri".
void SetRenderNodeFolderForTesting(std::string folder);

// What an encoder needs around it, the same in the detection, the recorder and every encode:
// arguments before the inputs (a device) and the last filter of the video (an upload to it).
// h264_vaapi: the first render node, "format=nv12,hwupload"; the others need nothing.
struct EncoderSetup {
  std::vector<std::string> deviceArgs;
  std::string upload;
};
EncoderSetup EncoderSetupOf(const std::string& encoder);
// The encoder detection once, under the encode lock (the clip service's start-up).
base::Status PrepareVideoEncoder(Context ctx);
// The encoder's constant-quality arguments at quality `q`.
std::vector<std::string> encoderQualityAt(const std::string& encoder, const std::string& q);

// The executor the package-level operations use; null restores executils::Default().
void SetProcessExecutor(std::shared_ptr<IExec> exec);
IExec& ProcessExecutor();

// Where export progress goes: the client push "encodingFeedback" {session, percent,
// secsRemaining}.
class EncodingFeedbackSink {
 public:
  virtual ~EncodingFeedbackSink() = default;
  virtual void EncodingFeedback(const std::string& session, int64_t percent, int64_t secsRemaining) = 0;
};
// Null restores the default, the client push model.
void SetEncodingFeedback(std::shared_ptr<EncodingFeedbackSink> sink);

// What the brand watermark needs of the configuration. In the development environment the
// pictures are in the core data folder's "assets/reelmarkImages"; otherwise in the clip data
// folder. The position is the setting brandOverlayPosition.
struct BrandEnvironment {
  bool developmentEnv = false;
  std::string coreDataPath;
  // Null: the clip settings' own (their data folder, brandOverlayPosition).
  std::function<std::string()> reelmarkDataPath;
  std::function<std::string()> position;
};
void SetBrandEnvironment(BrandEnvironment env);

// ---- Errors ------------------------------------------------------------------------------------

// An export that cannot stay below its target size; the error text is "fileTooBig".
struct FileTooBigErr {
  int64_t TargetSize = 0;
};
base::Error NewFileTooBigErr(int64_t targetSize);

// ---- Encodes (under the encode lock) --------------------------------------------------------

// Exports the clip's window with its effects (and the brand watermark when `brand`) to an mp4
// file. A cancelled context ends in success after a final 100 % feedback and leaves no file;
// an output that would pass TargetFilesize ends in FileTooBigErr and leaves no file.
base::Status EncodeReelmarkClip(Context ctx, const std::string& session, const std::string& outputPath, bool brand,
                                const rd::ReelmarkClip& clip, const rd::ClipEncodingParams& params,
                                const std::vector<rd::ReelmarkTextEffectBase64>& pictures);
// One JPEG frame `time` seconds after the clip's start point, with `effects` drawn.
base::Status EncodeReelmarkScreenshot(Context ctx, const std::vector<rd::Effect>& effects,
                                      const std::string& outputPath, double time, const rd::ReelmarkClip& clip,
                                      const std::vector<rd::ReelmarkTextEffectBase64>& pictures);
// A re-encoded cut of every stream of the clip file.
base::Status TrimClip(Context ctx, const std::string& outputPath, double start, double duration,
                      const rd::ReelmarkClip& clip);
// Joins the windows of `clips` with fades, scaled and padded to width x height at `framerate`,
// mixing `tracks` by name (silence where a part lacks one). Overwrites `outputPath`.
base::Status MontageClips(Context ctx, const std::vector<rd::ReelmarkClip>& clips, const std::string& outputPath,
                          const std::vector<std::string>& tracks, int64_t height, int64_t width, int64_t framerate);

// Fade length at each boundary of a montage, in seconds.
inline constexpr double transitionDuration = 0.25;

// ---- Pieces of the encodes (used by the montage and by tests) ------------------------------

base::Status detectVideoEncoder(Context ctx);
base::Status initVideoEncoder(Context ctx);
std::vector<std::string> getEncoderQualityOption(const std::string& encoder);
std::pair<int64_t, int64_t> getEncodingClipResolution(const rd::ReelmarkClip& clip);
base::Status checkBeforeEncode(const std::string& outputPath, const rd::ReelmarkClip& clip);
std::vector<std::string> getGifsArgs(const std::vector<filters::FfmpegFileInput>& inputs,
                                     std::vector<std::string> args);
base::Result<rd::Effect> createBrandOverlayEffect(const rd::ReelmarkClip& clip);
base::Result<std::vector<rd::Effect>> addBrandOverlay(bool brand, const std::vector<rd::Effect>& effects,
                                                      const rd::ReelmarkClip& clip);
// (total bytes or -1, done, seconds encoded, speed factor)
using ProgressCallback = std::function<void(int64_t total, bool done, double seconds, double speed)>;
// Reads "-progress pipe:1" blocks from `fd` until the end block or end of output; returns
// "context canceled" as soon as `ctx` is stopped.
base::Status encodeProgress(Context ctx, int fd, const ProgressCallback& callback);

struct MontageFilter {
  std::string graph;
  std::vector<std::string> maps;
};
MontageFilter clipsToFilter(const std::vector<rd::ReelmarkClip>& clips, const std::vector<std::string>& tracks,
                            const std::string& height, const std::string& width, const std::string& framerate);
// Index of the first entry named `name`, or -1.
int64_t getAudioTraksPropsByName(const std::optional<std::vector<rd::ReelmarkAudioTrackProps>>& props,
                                 const std::string& name);

// ---- Probing, thumbnails, metadata and audio (no lock) -----------------------------------

base::Result<std::pair<int64_t, int64_t>> GetClipResolution(const rd::ReelmarkClip& clip);
base::Status GetThumbnailFromFile(const std::string& clipPath, const std::string& thumbnailPath, double time);

// FFmpeg's metadata text: the global map, the chapter maps and the stream maps.
using MetadataMap = std::map<std::string, std::string>;
struct FFmetadata {
  MetadataMap global;
  std::vector<MetadataMap> chapters;
  std::vector<MetadataMap> streams;
};
base::Result<FFmetadata> parseFFmetadata(std::string_view text);
std::string formatFFmetadata(const FFmetadata& metadata);
std::string EscapeFFmetadata(std::string_view text);

// The record's JSON text stored in the output's file-level metadata, 255 bytes per key
// "KELVARA_META%04d", through a stream copy of every stream of the input.
base::Status WriteMetadataJSONToFile(const std::string& inputPath, const std::string& outputPath,
                                     const std::string& json);
template <class T>
base::Status WriteMetadataToFile(const std::string& inputPath, const std::string& outputPath, const T& record) {
  auto json = base::JsonMarshal(record);
  if (!json) return base::Fail(json.error());
  return WriteMetadataJSONToFile(inputPath, outputPath, *json);
}
// The joined pieces from 0 up to the first missing number, and whether piece 0 was there.
struct StoredMetadata {
  bool found = false;
  std::string json;
};
// How long reading a file's record may take: a file the scan found is anyone's, and one that
// stalls ffmpeg (a slow or endless input) must not stall the scan. The child is killed past it.
inline constexpr std::chrono::milliseconds kProbeTimeLimit{10'000};
base::Result<StoredMetadata> ReadMetadataJSONFromFile(const std::string& path,
                                                      std::chrono::milliseconds limit = kProbeTimeLimit);
// The same, out of FFmpeg's metadata text of the file.
base::Result<StoredMetadata> StoredMetadataFromText(std::string_view ffmetadata);
// found: piece 0 present; the status is the reading or the decoding error (a record with
// piece 0 present but imperfect reports found = true with its decoding error).
template <class T>
std::pair<bool, base::Status> ReadMetadataFromFile(const std::string& path, T& record,
                                                   std::chrono::milliseconds limit = kProbeTimeLimit) {
  auto stored = ReadMetadataJSONFromFile(path, limit);
  if (!stored) return {false, base::Fail(stored.error())};
  return {stored->found, base::JsonUnmarshal(stored->json, record)};
}

// Names of the audio streams (group 1 of the handler-name pattern) in FFmpeg's stream listing.
std::vector<std::string> parsingFfmpegOuput(std::string_view text);

// The clip service's FFmpeg service.
class FfmpegService {
 public:
  virtual ~FfmpegService() = default;
  virtual base::Status ExtractAudioTracks(const std::string& clipPath,
                                          const std::vector<rd::ReelmarkExtractedAudioTrack>& tracks) = 0;
  virtual base::Status ExtractAudioWave(const std::string& audioPath, const std::string& picturePath) = 0;
  virtual base::Result<std::vector<std::string>> GetAudioTrackIds(const std::string& clipPath) = 0;
};

class ffmpegService final : public FfmpegService {
 public:
  ffmpegService(std::shared_ptr<IExec> exec, std::shared_ptr<FileSystem> fs)
      : exec_(std::move(exec)), fs_(std::move(fs)) {}
  base::Status ExtractAudioTracks(const std::string& clipPath,
                                  const std::vector<rd::ReelmarkExtractedAudioTrack>& tracks) override;
  base::Status ExtractAudioWave(const std::string& audioPath, const std::string& picturePath) override;
  base::Result<std::vector<std::string>> GetAudioTrackIds(const std::string& clipPath) override;

 private:
  base::Result<std::string> getFfmpegOutput(const std::string& path);
  std::shared_ptr<IExec> exec_;
  std::shared_ptr<FileSystem> fs_;
};

}  // namespace core::reelmark_ffmpeg
