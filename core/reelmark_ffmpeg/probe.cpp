// Facts read out of a clip file and side products written from it: video size, thumbnail, the
// clip record stored in the mp4 file's global metadata, audio stream names, audio track files
// and waveform pictures. No encode lock is taken.
//
// Stored record: the JSON text cut by bytes into pieces of 255, piece n under "KELVARA_META%04d",
// written with "-movflags use_metadata_tags" (which keeps free key names) as a stream copy;
// reading joins the pieces from 0 up to the first missing number.
#include <re2/re2.h>

#include <cerrno>
#include <cstdio>

#include "core/reelmark_ffmpeg/reelmark_ffmpeg.h"
#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/time.h"
#include "lib/base/timer.h"

namespace core::reelmark_ffmpeg {

namespace {

// The dot does not cross a newline, so a match stays within one stream line. The comma and space
// required before the size keep out codec tags such as "(avc1 / 0x31637661)".
const RE2& VideoSizePattern() {
  static const RE2 re(R"(Video:.*,\s(\d+x\d+).*,)");
  return re;
}

// The Metadata line must directly follow the Audio line, with handler_name as its first entry; a
// stream logged otherwise yields no name. The capture ends at the first character that is not an
// ASCII letter, digit or space, so "Mic-1" reads as "Mic".
const RE2& AudioHandlerPattern() {
  static const RE2 re(R"(Audio[^\n]*\n.*Metadata:[^\n]*\n\s*handler_name\s*:\s*([a-zA-Z0-9 ]*))");
  return re;
}

// Tells a process that ran and failed from other errors, such as a failed start, so that callers
// quote standard error where there can be some.
bool IsExit(const base::Error& e) { return e.As<executils::ExitError>() != nullptr; }

// Reading does not depend on this length, because the pieces are joined whatever their size. A cut
// may fall inside a multi-byte character; joining the bytes restores it.
constexpr size_t kMetadataPiece = 255;

// Writer and reader both take their keys from here; a changed prefix or padding would hide the
// records already stored in files. Piece 12 is "KELVARA_META0012".
std::string PieceKey(size_t n) { return base::Sprintf("KELVARA_META%04d", n); }

void WriteKeyValues(std::string& out, const MetadataMap& map) {
  for (const auto& [k, v] : map) out += base::Sprintf("%s=%s\r\n", EscapeFFmetadata(k), EscapeFFmetadata(v));
}

}  // namespace

// ---- Size and thumbnail -----------------------------------------------------------------------

base::Result<std::pair<int64_t, int64_t>> GetClipResolution(const rd::ReelmarkClip& clip) {
  // FFmpeg prints its stream descriptions to standard error, so one frame is encoded to the null
  // output just to have the size logged for input and output.
  auto r = ProcessExecutor().ExecuteCommandWithOutputAndStderr(
      FfmpegPath(), {"-i", clip.Path, "-frames:v", "1", "-an", "-c:v", "mjpeg", "-f", "null", NullOutputPath()});
  if (r.err) {
    if (IsExit(*r.err)) {
      return base::Fail(base::Sprintf("Error executing ffmpeg to get resolution for %s: %s, with stderr output: %s",
                                      clip.Path, r.err->Text(), r.errText));
    }
    return base::Fail(base::Sprintf("Error executing ffmpeg to get resolution for %s: %s", clip.Path, r.err->Text()));
  }
  re2::StringPiece input(r.errText);
  std::string size, last;
  bool any = false;
  // The last match is kept because the output stream is logged after the input. FFmpeg applies
  // rotation when decoding, so a 1920x1080 recording with a 90 degree rotation flag ends as
  // 1080x1920, the size it is shown at.
  while (RE2::FindAndConsume(&input, VideoSizePattern(), &size)) {
    last = size;
    any = true;
  }
  if (!any) return base::Fail("Error getting clip resolution: no resolution found in ffmpeg output");
  long long w = 0, h = 0;
  if (std::sscanf(last.c_str(), "%lldx%lld", &w, &h) != 2) {
    return base::Fail(base::Sprintf("could not read the size %q", last));
  }
  return std::pair<int64_t, int64_t>{w, h};
}

base::Status GetThumbnailFromFile(const std::string& clipPath, const std::string& thumbnailPath, double time) {
  // The command below has no -y, so FFmpeg would not simply overwrite an old picture; it has to go
  // first. If the existence check itself fails, the removal is skipped and FFmpeg decides.
  if (auto exists = filters::OSFileSystem()->Exists(thumbnailPath); exists && *exists) {
    if (std::remove(thumbnailPath.c_str()) != 0) {
      return base::Fail(base::Sprintf("Existing thumbnail (%s) cannot be removed: %s", thumbnailPath,
                                      base::PathError("remove", thumbnailPath, errno).Text()));
    }
  }
  // Placing -ss before -i seeks in the input instead of decoding up to the time. scale=-1:480
  // derives the width from the aspect ratio: 1920x1080 becomes 853x480.
  auto r = ProcessExecutor().ExecuteCommand(FfmpegPath(), {"-ss", filters::FormatPlain(time), "-i", clipPath, "-q:v",
                                                           "2", "-vframes", "1", "-vf", "scale=-1:480", thumbnailPath});
  if (r.err) {
    // ExecuteCommand keeps no standard error; an exit error names none.
    if (IsExit(*r.err)) {
      return base::Fail(base::Sprintf("Error executing ffmpeg to create thumbnail %s for %s: %s, with stderr output: %s",
                                      thumbnailPath, clipPath, r.err->Text(), ""));
    }
    return base::Fail(
        base::Sprintf("Error executing ffmpeg to create thumbnail %s for %s: %s", thumbnailPath, clipPath, r.err->Text()));
  }
  return {};
}

// ---- Metadata text --------------------------------------------------------------------------------

std::string EscapeFFmetadata(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // These characters have a meaning in the ffmetadata format, and parseFFmetadata undoes the
    // backslash. The value "a=b;c" is written as "a\=b\;c"; an escaped newline lets a value span
    // lines.
    if (c == '=' || c == ';' || c == '#' || c == '\\' || c == '\n') out += '\\';
    out += c;
  }
  return out;
}

std::string formatFFmetadata(const FFmetadata& metadata) {
  std::string out = ";FFMETADATA1\r\n";
  // Global entries must come before the first section header, because an entry belongs to the
  // section opened last.
  WriteKeyValues(out, metadata.global);
  for (const auto& c : metadata.chapters) {
    out += "[CHAPTER]\r\n";
    WriteKeyValues(out, c);
  }
  for (const auto& s : metadata.streams) {
    out += "[STREAM]\r\n";
    WriteKeyValues(out, s);
  }
  return out;
}

base::Result<FFmetadata> parseFFmetadata(std::string_view input) {
  std::string text;
  text.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    // Dropping the CR of a CRLF pair lets the header test and the line logic deal with "\n" alone.
    // A CR before an escaped newline survives, since a backslash stands between them.
    if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
    text += input[i];
  }
  static constexpr std::string_view kHeader = ";FFMETADATA1\n";
  if (!std::string_view(text).starts_with(kHeader)) {
    return base::Fail(base::Sprintf("FFmpeg returned bad metadata:\n%s", text));
  }
  FFmetadata md;
  // Sections live in vectors that grow: keep indexes, not pointers, for the current one.
  enum class Kind { kGlobal, kChapter, kStream } kind = Kind::kGlobal;
  auto current = [&]() -> MetadataMap& {
    switch (kind) {
      case Kind::kChapter: return md.chapters.back();
      case Kind::kStream: return md.streams.back();
      default: return md.global;
    }
  };
  // An engaged key means "=" was seen on this line, so "a=" stores an empty value while a blank
  // line stores nothing.
  std::optional<std::string> key;
  std::string buf;
  auto endOfLine = [&]() -> base::Status {
    if (key) {
      // A key repeated within one section keeps its last value.
      current()[*key] = buf;
    } else if (!buf.empty()) {
      // Text without "=" has to be one of the two known section headers; another header, such as
      // "[OTHER]", ends the parse with an error.
      if (buf == "[STREAM]") {
        md.streams.emplace_back();
        kind = Kind::kStream;
      } else if (buf == "[CHAPTER]") {
        md.chapters.emplace_back();
        kind = Kind::kChapter;
      } else {
        return base::Fail(base::Sprintf("found key \"%s\" without token", buf));
      }
    }
    key.reset();
    buf.clear();
    return {};
  };
  for (size_t i = kHeader.size(); i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      // The escaped character is taken literally, so an escaped newline does not end the line. A
      // lone backslash at the very end of the text is dropped.
      if (i + 1 < text.size()) buf += text[++i];
    } else if (c == '\n') {
      // A comment may also start in mid-line: "a=b;c" stores "b" under "a", because the newline is
      // still processed and closes the entry.
      if (auto st = endOfLine(); !st) return base::Fail(st.error());
    } else if (c == ';' || c == '#') {
      size_t nl = text.find('\n', i);
      i = (nl == std::string::npos ? text.size() : nl) - 1;  // the loop's ++ lands on the newline
      if (nl == std::string::npos) break;
    } else if (c == '=') {
      if (key) return base::Fail("two \"=\" tokens on the same line");
      key = buf;
      buf.clear();
    } else {
      buf += c;
    }
  }
  // Closes a last line that has no newline; after a final newline the buffer is empty and this
  // does nothing.
  if (auto st = endOfLine(); !st) return base::Fail(st.error());
  return md;
}

// ---- Stored record --------------------------------------------------------------------------------

base::Status WriteMetadataJSONToFile(const std::string& inputPath, const std::string& outputPath,
                                     const std::string& json) {
  FFmetadata md;
  // A 600-byte text becomes pieces of 255, 255 and 90 bytes, numbered 0 to 2. An empty text writes
  // no piece, so reading it back reports found as false.
  for (size_t n = 0, at = 0; at < json.size(); ++n, at += kMetadataPiece) {
    md.global[PieceKey(n)] = json.substr(at, kMetadataPiece);
  }
  // The metadata text is input 1, read from the pipe, and "-map_metadata 1" makes it the source of
  // the output's global metadata. "-map 0" takes the streams of the clip, not just FFmpeg's
  // default pick.
  auto cmd = ProcessExecutor().Command(
      FfmpegPath(), {"-y", "-i", inputPath, "-f", "ffmetadata", "-i", "pipe:", "-map_metadata", "1", "-movflags",
                     "use_metadata_tags", "-codec", "copy", "-map", "0", "-f", "mp4", outputPath});
  cmd->StdinText = formatFFmetadata(md);
  cmd->Stderr = executils::Stream::Capture;
  if (auto st = cmd->Run(); !st) {
    return base::Fail(base::Sprintf("FFmpeg error writing metadata (%v):\n%s", st.error(), cmd->CapturedStderr()));
  }
  return {};
}

base::Result<StoredMetadata> ReadMetadataJSONFromFile(const std::string& path, std::chrono::milliseconds limit) {
  std::stop_source expired;
  // The timer's callback refers to the stop source, which is therefore declared first and
  // destroyed last.
  base::Timer deadline(limit, [&expired] { expired.request_stop(); });
  auto cmd = ProcessExecutor().CommandContext(expired.get_token(), FfmpegPath(), {"-i", path, "-f", "ffmetadata", "-"});
  cmd->Stdout = executils::Stream::Capture;
  cmd->Stderr = executils::Stream::Capture;
  auto st = cmd->Run();
  (void)deadline.Stop();
  // The run's own result is tested first, so a read that succeeds just as the limit expires still
  // counts; a failure after the stop request is reported as a timeout.
  if (!st && expired.stop_requested()) {
    return base::Fail(base::Sprintf("FFmpeg error reading metadata: no answer within %s", base::DurationString(limit)));
  }
  if (!st) return base::Fail(base::Sprintf("FFmpeg error reading metadata (%v):\n%s\n", st.error(), cmd->CapturedStderr()));
  return StoredMetadataFromText(cmd->CapturedStdout());
}

base::Result<StoredMetadata> StoredMetadataFromText(std::string_view ffmetadata) {
  auto md = parseFFmetadata(ffmetadata);
  if (!md) return base::Fail(md.error());
  StoredMetadata stored;
  for (size_t n = 0;; ++n) {
    auto it = md->global.find(PieceKey(n));
    if (it == md->global.end()) break;
    stored.json += it->second;
    // Separates a file without a record from one whose stored pieces are empty; json is empty in
    // both cases.
    stored.found = true;
  }
  return stored;
}

// ---- Audio --------------------------------------------------------------------------------------------

std::vector<std::string> parsingFfmpegOuput(std::string_view text) {
  std::vector<std::string> names;
  // FindAndConsume moves this view past each match, so the names come out in log order and the
  // loop ends.
  re2::StringPiece input(text.data(), text.size());
  std::string name;
  while (RE2::FindAndConsume(&input, AudioHandlerPattern(), &name)) names.push_back(name);
  return names;
}

base::Result<std::string> ffmpegService::getFfmpegOutput(const std::string& path) {
  // The ffmetadata output gives FFmpeg something to write; with an input alone it exits with an
  // error. The stream list the caller parses is in standard error, hence errText is returned.
  auto r = exec_->ExecuteCommandWithOutputAndStderr(FfmpegPath(), {"-i", path, "-f", "ffmetadata", "-"});
  if (r.err) return base::Fail(base::Sprintf("FFmpeg error reading metadata (%v):\n%s\n", *r.err, r.errText));
  return r.errText;
}

base::Result<std::vector<std::string>> ffmpegService::GetAudioTrackIds(const std::string& clipPath) {
  auto text = getFfmpegOutput(clipPath);
  if (!text) return base::Fail(text.error());
  return parsingFfmpegOuput(*text);
}

base::Status ffmpegService::ExtractAudioTracks(const std::string& clipPath,
                                               const std::vector<rd::ReelmarkExtractedAudioTrack>& tracks) {
  std::vector<std::string> args = {"-y", "-i", clipPath};
  for (const auto& t : tracks) {
    // FFmpeg options apply to the next output file, so they are repeated for each track and one
    // run writes them all. Index 1 gives "-map 0:a:1 -c copy -f mp4" and the path.
    for (std::string a : {std::string("-map"), "0:a:" + std::to_string(t.AudioTrackIndex), std::string("-c"),
                          std::string("copy"), std::string("-f"), std::string("mp4"), t.Path}) {
      args.push_back(std::move(a));
    }
  }
  // One absent file, or one that cannot be checked, causes the whole set to be written again. An
  // empty track list also returns early, before FFmpeg is started without an output.
  bool allThere = true;
  for (const auto& t : tracks) {
    auto exists = fs_->Exists(t.Path);
    if (!exists || !*exists) {
      allThere = false;
      break;
    }
  }
  if (allThere) return {};
  auto r = exec_->ExecuteCommandWithOutputAndStderr(FfmpegPath(), std::move(args));
  if (r.err) return base::Fail(base::Sprintf("FFmpeg error extracting audio tracks (%v):\n%s\n", *r.err, r.errText));
  return {};
}

base::Status ffmpegService::ExtractAudioWave(const std::string& audioPath, const std::string& picturePath) {
  // Mixing down to mono draws one waveform instead of one per channel, and compand evens out the
  // levels first. Unlike the track files, the picture is redrawn on each call, with -y replacing
  // the old one.
  auto r = exec_->ExecuteCommandWithOutputAndStderr(
      FfmpegPath(), {"-y", "-i", audioPath, "-filter_complex",
                     "compand,aformat=channel_layouts=mono,showwavespic=s=1000x25:colors=white", "-frames:v", "1",
                     picturePath});
  if (r.err) {
    return base::Fail(base::Sprintf("FFmpeg error extracting audio wave image (%v):\n%s\n", *r.err, r.errText));
  }
  return {};
}

}  // namespace core::reelmark_ffmpeg
