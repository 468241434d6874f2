// The effects compiler: block cutting, effect interpolation, text pictures and graph writing.
#include "core/reelmark_ffmpeg/filters/filters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "lib/base/encoding.h"
#include "lib/base/file.h"
#include "lib/base/ids.h"
#include "lib/base/log.h"
#include "lib/base/path.h"

namespace core::reelmark_ffmpeg::filters {

namespace {

// Answers with three outcomes: there, not there (also when a part of the path is no folder), or an
// error when the question could not be settled, such as a denied permission.
class OSFS final : public FileSystem {
 public:
  base::Result<bool> Exists(std::string_view path) override {
    struct stat st {};
    std::string p(path);
    if (stat(p.c_str(), &st) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return base::Fail(base::PathError("stat", p, errno));
  }
};

// Both escaping tables, built once and only read afterwards.
using EscapeTable = std::array<const char*, 256>;

EscapeTable MakeTable(std::initializer_list<std::pair<char, const char*>> entries) {
  EscapeTable t{};
  // Through unsigned char, because a plain char can be negative and would index before the table.
  // Entries not set stay null, meaning "copy as it is".
  for (auto& [c, rep] : entries) t[static_cast<unsigned char>(c)] = rep;
  return t;
}

// The characters with a meaning inside a filter's option list, where the colon separates the
// pairs.
const EscapeTable& OptionTable() {
  static const EscapeTable t = MakeTable({{'\\', "\\\\"}, {'\'', "\\'"}, {':', "\\:"}});
  return t;
}

// The characters with a meaning in the graph text, where brackets hold labels, commas join filters
// and semicolons end chains.
const EscapeTable& GraphTable() {
  static const EscapeTable t =
      MakeTable({{'\\', "\\\\"}, {'\'', "\\'"}, {'[', "\\["}, {']', "\\]"}, {',', "\\,"}, {';', "\\;"}});
  return t;
}

// One pass over the text, so a backslash added for one character is not escaped again.
std::string Escape(const EscapeTable& table, std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (const char* rep = table[static_cast<unsigned char>(c)]) {
      out += rep;
    } else {
      out += c;
    }
  }
  return out;
}

// The filter's name, "=", then key=value pairs (values escaped at option level) joined by ":",
// the joined text escaped at graph level.
std::string FormatFilterArgs(std::string_view name, std::initializer_list<std::string> keyValues) {
  // An odd count is a mistake in the calling code and not in its data, hence an exception and no
  // error result.
  if (keyValues.size() % 2 != 0) throw std::logic_error("bad number of arguments in formatFilterArgs");
  std::string joined;
  for (auto it = keyValues.begin(); it != keyValues.end(); it += 2) {
    if (!joined.empty()) joined += ':';
    joined += *it;
    joined += '=';
    // ffmpeg strips one level when it reads the graph and one when it reads the options, so the
    // value is escaped in the opposite order. A value a:b becomes a\:b here and a\\:b in the
    // graph. The separators written above are not in the graph table and stay as they are.
    joined += EscapeOptionValue(*(it + 1));
  }
  return std::string(name) + "=" + EscapeGraphText(joined);
}

std::string Label(std::string_view name) { return "[" + std::string(name) + "]"; }

// Written for p from 0 to 1: 0 gives from, 1 gives to.
double Lerp(double from, double to, double p) { return from + (to - from) * p; }

// Index of the input {file, seek}, added when new.
size_t FindOrAddInput(std::vector<FfmpegFileInput>& inputs, const std::string& file, double seek, bool loop) {
  // The index is the input's number on ffmpeg's command line, so entries must not be reordered or
  // removed later. The loop flag is not compared: the first request for a file and seek decides
  // it.
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i].File == file && inputs[i].Seek == seek) return i;
  }
  inputs.push_back({file, seek, loop});
  return inputs.size() - 1;
}

// Writes one text picture: a new file, never following a link, owner-only.
base::Result<std::string> WriteTextPicture(const std::string& bytes) {
  std::string id;
  if (auto u = base::UUID::NewRandom()) {
    id = u->String();
  } else {
    base::LogError("Failed to generate UUID for text_overlay file: %s", u.error());
    id = base::UUID().String();
  }
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string folder = tmp && *tmp ? tmp : "/tmp";
  std::string path = base::path::Join(folder, "text_overlay_" + id + ".png");
  base::LogDebug("creating file");
  int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  base::LogDebug("writing file");
  bool ok = base::WriteAll(fd, bytes);
  // Saved at once, since close and unlink may overwrite errno.
  int err = errno;
  close(fd);
  if (!ok) {
    // The path is not returned on failure, so no one else could remove the partial file.
    unlink(path.c_str());
    return base::Fail(base::PathError("write", path, err));
  }
  return path;
}

// Runs once for each block that a text effect reaches, so an effect spread over three blocks
// writes three files. On success the path is in the filter, where RemoveTextPictures finds it.
base::Status CutTextEffect(const rd::Effect& effect, const std::vector<rd::ReelmarkTextEffectBase64>& pictures,
                           TextFilter& text) {
  if (auto st = base::JsonFromValue(effect.Data, text); !st) return st;
  const rd::ReelmarkTextEffectBase64* match = nullptr;
  for (const auto& p : pictures) {
    // No break: of several pictures with the same id the last one counts.
    if (p.EffectId == effect.Id) match = &p;
  }
  if (match == nullptr || match->Base64.empty()) return base::Fail("no matching base64 text effect");
  std::string_view b64 = match->Base64;
  // Drops the head of a data URL, such as data:image/png;base64, up to and including the comma.
  // Base64 has no comma, so bare data passes unchanged.
  if (size_t comma = b64.find(','); comma != std::string_view::npos) b64.remove_prefix(comma + 1);
  base::LogDebug("decoding base64 text image");
  auto bytes = base::Base64::Std().Decode(b64);
  if (!bytes) return base::Fail(bytes.error());
  auto path = WriteTextPicture(*bytes);
  if (!path) return base::Fail(path.error());
  text.ImagePath = *path;
  return {};
}

}  // namespace

std::shared_ptr<FileSystem> OSFileSystem() {
  static const std::shared_ptr<FileSystem> fs = std::make_shared<OSFS>();
  return fs;
}

// The shortest digits that read back as the same number, without an exponent and independent of
// the locale: 0.1 stays 0.1. The buffer has room for the longest case, a tiny number with more
// than 320 places.
std::string FormatPlain(double v) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string FormatGeneral(double v) { return base::Sprintf("%v", v); }

base::Result<std::string> TruncInt::MarshalJSON() const { return std::to_string(Value); }

// Accepts fractions and cuts them towards zero: 12.9 becomes 12 and -12.9 becomes -12. A null
// leaves the present value alone.
base::Status TruncInt::UnmarshalJSON(std::string_view text) {
  if (text == "null") return {};
  auto v = base::JsonParse(text);
  if (!v) return base::Fail(v.error());
  if (!v->is_number()) return base::Fail("expected a number, got " + std::string(text));
  double d = v->get<double>();
  // Keeps the cast below defined; the largest int64_t is about 9.22e18.
  if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return base::Fail("number out of range: " + std::string(text));
  Value = static_cast<int64_t>(std::trunc(d));
  return {};
}

std::string EscapeOptionValue(std::string_view value) { return Escape(OptionTable(), value); }
std::string EscapeGraphText(std::string_view text) { return Escape(GraphTable(), text); }

// For the log: the data is shown as JSON, a filter without data as empty text, and a failed
// conversion as its error, so logging itself does not fail.
void FormatValue(base::FormatState& st, const BlockFilter& f) {
  std::string data;
  std::visit(
      [&](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (!std::is_same_v<D, std::monostate>) {
          auto text = base::JsonMarshal(d);
          data = text ? *text : text.error().Text();
          if constexpr (std::is_same_v<D, TextFilter>) data += " ImagePath:" + d.ImagePath;
        }
      },
      f.Data);
  base::FormatRecord(st, "filters.Filter", "Type", f.Type, "Data", data);
}

void FormatValue(base::FormatState& st, const VideoFileSource& s) {
  base::FormatRecord(st, "filters.VideoFileSource", "Filename", s.Filename, "Seek", s.Seek, "Start", s.Start, "End",
                     s.End);
}

void FormatValue(base::FormatState& st, const Source& s) {
  base::FormatRecord(st, "filters.Source", "Type", s.Type, "Data", s.Data);
}

void FormatValue(base::FormatState& st, const EffectBlock& b) {
  base::FormatRecord(st, "filters.EffectBlock", "Source", b.Source, "Width", b.Width, "Height", b.Height, "Fps", b.Fps,
                     "Filters", b.Filters);
}

base::Result<std::vector<EffectBlock>> EffectListToEffectBlocks(
    const std::string& clipPath, int64_t width, int64_t height, const std::vector<rd::Effect>& effects, double fps,
    double clipStart, double clipEnd, const std::vector<rd::ReelmarkTextEffectBase64>& pictures) {
  // Cut points: equal values collapse.
  std::set<double> points{clipStart, clipEnd};
  std::vector<const rd::Effect*> kept;
  for (const auto& e : effects) {
    // Drops effects that lie wholly outside the window. One that just touches an edge stays, but
    // adds no new cut point and reaches no block.
    if (!(e.End < clipStart) && !(e.Start > clipEnd)) kept.push_back(&e);
  }
  for (const rd::Effect* e : kept) {
    // Clamped to the window. For a window of 10 to 20 and an effect of 12 to 15 the points are 10,
    // 12, 15 and 20.
    points.insert(std::max(e->Start, clipStart));
    points.insert(std::min(e->End, clipEnd));
  }
  std::vector<EffectBlock> blocks;
  // Each pair of neighbouring points makes a block, so within a block the set of active effects
  // does not change. An empty window has one point and yields no block.
  for (auto it = points.begin(); std::next(it) != points.end(); ++it) {
    EffectBlock b;
    // Start and End count from the seek position, because the input is opened at clipStart. The
    // example above gives 0 to 2, 2 to 5 and 5 to 10. All blocks share file and seek and so end up
    // as one ffmpeg input.
    b.Source = {std::string(kSourceVideoFile), {clipPath, clipStart, *it - clipStart, *std::next(it) - clipStart}};
    b.Width = width;
    b.Height = height;
    b.Fps = fps;
    blocks.push_back(std::move(b));
  }

  // Text pictures are written while the blocks are filled, so a failure halfway has to delete
  // those already made; the caller receives no blocks to clean up from.
  auto fail = [&](base::Error err) -> base::Result<std::vector<EffectBlock>> {
    RemoveTextPictures(blocks);
    return base::Fail(std::move(err));
  };

  for (const rd::Effect* e : kept) {
    const double span = e->End - e->Start;
    for (auto& b : blocks) {
      const double bStart = b.Source.Data.Seek + b.Source.Data.Start;
      const double bEnd = b.Source.Data.Seek + b.Source.Data.End;
      // Strictly less, so a block that shares just an edge with the effect is left out. It also
      // skips effects of zero length before the division by span.
      if (!(std::max(e->Start, bStart) < std::min(e->End, bEnd))) continue;
      // How far the effect has run at the block's two ends. For an effect from 10 to 20 and a
      // block from 12 to 15 these are 0.2 and 0.5, and a move from 0 to 1 becomes 0.2 to 0.5 in
      // this block.
      const double p0 = (bStart - e->Start) / span;
      const double p1 = (bEnd - e->Start) / span;
      BlockFilter f{e->Type, std::monostate{}};
      if (e->Type == "overlay") {
        OverlayFilter o;
        if (auto st = base::JsonFromValue(e->Data, o); !st) return fail(st.error());
        // A copy, because Start is overwritten before End is computed from it.
        const Pan pan = o.Position;
        o.Position.Start.X = Lerp(pan.Start.X, pan.End.X, p0);
        o.Position.End.X = Lerp(pan.Start.X, pan.End.X, p1);
        o.Position.Start.Y = Lerp(pan.Start.Y, pan.End.Y, p0);
        o.Position.End.Y = Lerp(pan.Start.Y, pan.End.Y, p1);
        // Adds the time the effect ran in earlier blocks, 2 seconds in the example, so that an
        // animated picture goes on where it stopped and does not start over.
        o.StartOffset += bStart - e->Start;
        f.Data = std::move(o);
      } else if (e->Type == "zoompan") {
        ZoomPanFilter z;
        if (auto st = base::JsonFromValue(e->Data, z); !st) return fail(st.error());
        const ZoomPanFilter orig = z;
        z.Scale.Start = Lerp(orig.Scale.Start, orig.Scale.End, p0);
        z.Scale.End = Lerp(orig.Scale.Start, orig.Scale.End, p1);
        z.Pan.Start.X = Lerp(orig.Pan.Start.X, orig.Pan.End.X, p0);
        z.Pan.End.X = Lerp(orig.Pan.Start.X, orig.Pan.End.X, p1);
        z.Pan.Start.Y = Lerp(orig.Pan.Start.Y, orig.Pan.End.Y, p0);
        z.Pan.End.Y = Lerp(orig.Pan.Start.Y, orig.Pan.End.Y, p1);
        f.Data = std::move(z);
      } else if (e->Type == "text") {
        TextFilter t;
        if (auto st = CutTextEffect(*e, pictures, t); !st) return fail(st.error());
        f.Data = std::move(t);
      }
      // Other types go in without data; EffectBlocksToFilter accepts null among them and refuses
      // the unknown. The order of the effect list is kept and becomes the drawing order.
      b.Filters.push_back(std::move(f));
    }
  }
  return blocks;
}

// Writes the graph in one pass: first the audio chains, then one chain per block through its
// filters, then the joining of all blocks and the optional crop. Inputs are numbered as they are
// first met. It does not delete text pictures on failure; that remains with the owner of the
// blocks.
base::Result<FilterGraph> EffectBlocksToFilter(FileSystem& fs, const std::vector<EffectBlock>& blocks, int64_t width,
                                               int64_t height, const rd::CropFormat& cropFormat,
                                               const std::vector<AudioFilterSetting>& audio,
                                               const std::optional<rd::Point>& cropTopLeft) {
  FilterGraph out;
  std::string& g = out.Graph;

  if (!audio.empty()) {
    if (blocks.empty()) return base::Fail("no video to mix the audio tracks with: the clip window is empty");
    for (size_t t = 1; t <= audio.size(); ++t) {
      const auto& s = audio[t - 1];
      // Input 0 is the clip, because the first block registers its source before anything else.
      // Track t is its stream t, stream 0 being left to the video.
      g += Label("0:" + std::to_string(t));
      // A muted track is turned down to 0 and not dropped, so the number of mixed inputs matches
      // the settings.
      g += FormatFilterArgs("volume", {"volume", s.IsMuted ? "0" : FormatPlain(s.Volume), "precision", "fixed"});
      g += Label("a" + std::to_string(t)) + ";";
    }
    // The end of the last block is the length of the window. The input already starts at the seek
    // position, so the sound is cut from 0 to that length.
    const std::string end = FormatPlain(blocks.back().Source.Data.End);
    for (size_t t = 1; t <= audio.size(); ++t) {
      g += Label("a" + std::to_string(t));
      g += FormatFilterArgs("atrim", {"start", "0", "end", end});
      g += Label("audioTrim" + std::to_string(t)) + ";";
    }
    for (size_t t = 1; t <= audio.size(); ++t) g += Label("audioTrim" + std::to_string(t));
    g += FormatFilterArgs("amix", {"inputs", std::to_string(audio.size())});
    g += Label("finala") + ";";
  }

  // Runs across all blocks, since a label must be unique in the whole graph.
  int overlayCount = 0;
  std::vector<std::string> finals;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const EffectBlock& b = blocks[i];
    if (b.Source.Type != kSourceVideoFile) {
      return base::Fail(base::Sprintf("unsupported source: %+v", b.Source));
    }
    const VideoFileSource& src = b.Source.Data;
    size_t n = FindOrAddInput(out.Inputs, base::path::Clean(src.Filename), src.Seek, false);
    const std::string blockName = "b" + std::to_string(i) + "f";
    g += Label(std::to_string(n) + ":v");
    g += FormatFilterArgs("trim", {"start", FormatPlain(src.Start), "end", FormatPlain(src.End)});
    // Restarts the block's clock at 0; the expressions below divide t or time by the block's
    // length and need it to run from 0 to d.
    g += ",setrange=mpeg,setpts=PTS-STARTPTS";
    g += Label(blockName + "0") + ";";
    // The label that holds the picture so far. Numbers follow the filter's place, so a skipped
    // filter leaves a gap in them, but current still names the last label really written.
    std::string current = blockName + "0";
    const double d = src.End - src.Start;
    out.Duration += d;
    const std::string dText = FormatPlain(d);

    for (size_t k = 1; k <= b.Filters.size(); ++k) {
      const BlockFilter& f = b.Filters[k - 1];
      const std::string outLabel = blockName + std::to_string(k);
      if (f.Type == "text") {
        const auto* t = std::get_if<TextFilter>(&f.Data);
        if (t == nullptr) return base::Fail("text filter without its picture");
        size_t m = FindOrAddInput(out.Inputs, t->ImagePath, 0, false);
        const std::string ov = "overlay" + std::to_string(overlayCount);
        // A text picture covers the whole frame: it is stretched to the output size and laid at
        // the origin.
        g += Label(std::to_string(m) + ":v") + "scale=" + std::to_string(width) + ":" + std::to_string(height) +
             Label(ov) + ";";
        g += Label(current) + Label(ov) + "overlay=x=0:y=0" + Label(outLabel) + ";";
        ++overlayCount;
        current = outLabel;
      } else if (f.Type == "overlay") {
        const auto* o = std::get_if<OverlayFilter>(&f.Data);
        if (o == nullptr) return base::Fail("overlay filter without its data");
        std::string image = base::path::Clean(o->Image);
        auto exists = fs.Exists(image);
        if (!exists || !*exists) continue;  // a missing picture is left out; the label still counts
        size_t m = FindOrAddInput(out.Inputs, image, 0, o->Loop.value_or(true));
        const std::string ov = "overlay" + std::to_string(overlayCount);
        // Shifts the picture's clock back by the offset, so that its frame at StartOffset meets
        // the block's start. Sizes are cut to whole pixels: 250 * 0.75 = 187.5 gives 187.
        g += Label(std::to_string(m)) + "setpts=PTS-" + FormatPlain(o->StartOffset) + "/TB,scale=" +
             FormatPlain(std::floor(o->Size.Width * o->Size.ScaleX)) + ":" +
             FormatPlain(std::floor(o->Size.Height * o->Size.ScaleY)) + Label(ov) + ";";
        const Pan& p = o->Position;
        g += Label(current) + Label(ov);
        // The position depends on t and so must be evaluated per frame, and eof_action pass lets
        // the video go on when the picture has ended. From 0.2 to 0.5 over 3 seconds, x at t = 1.5
        // is 0.35 of the width.
        g += FormatFilterArgs(
            "overlay", {"eval", "frame", "eof_action", "pass", "x",
                        "main_w*(" + FormatPlain(p.Start.X) + "+((t/" + dText + ")*" + FormatPlain(p.End.X - p.Start.X) + "))",
                        "y",
                        "main_h*(" + FormatPlain(p.Start.Y) + "+((t/" + dText + ")*" + FormatPlain(p.End.Y - p.Start.Y) + "))"});
        g += Label(outLabel) + ";";
        ++overlayCount;
        current = outLabel;
      } else if (f.Type == "zoompan") {
        const auto* z = std::get_if<ZoomPanFilter>(&f.Data);
        if (z == nullptr) return base::Fail("zoompan filter without its data");
        g += Label(current);
        // zoompan places its window on whole pixels, which shows as jitter in a slow move.
        // Enlarging the frame three times first makes those steps smaller; without movement the
        // extra work is spared.
        const bool still = z->Scale.Start == z->Scale.End && z->Pan.Start.X == z->Pan.End.X && z->Pan.Start.Y == z->Pan.End.Y;
        if (!still) {
          g += FormatFilterArgs("scale", {"w", std::to_string(3 * b.Width), "h", std::to_string(3 * b.Height)}) + ",";
        }
        // d = 1 gives one output frame per input frame; the filter's default would stretch each
        // frame into many. The result has the block's size again.
        g += FormatFilterArgs(
            "zoompan",
            {"z", "(" + FormatPlain(z->Scale.Start) + "+((time/" + dText + ")*" + FormatPlain(z->Scale.End - z->Scale.Start) + "))",
             "x", "iw*(" + FormatPlain(z->Pan.Start.X) + "+((time/" + dText + ")*" + FormatPlain(z->Pan.End.X - z->Pan.Start.X) + "))",
             "y", "ih*(" + FormatPlain(z->Pan.Start.Y) + "+((time/" + dText + ")*" + FormatPlain(z->Pan.End.Y - z->Pan.Start.Y) + "))",
             "s", std::to_string(b.Width) + "x" + std::to_string(b.Height), "d", "1", "fps", FormatPlain(b.Fps)});
        g += Label(outLabel) + ";";
        current = outLabel;
      } else if (f.Type == "null") {
        // nothing to draw; the label number still counts
      } else {
        return base::Fail(base::Sprintf("unknown filter %s", f.Type));
      }
    }
    g += Label(current);
    // concat needs inputs of equal size, so every block ends at the output size, whatever its
    // filters did.
    g += FormatFilterArgs("scale", {"w", std::to_string(width), "h", std::to_string(height)});
    g += Label(blockName + "final") + ";";
    finals.push_back(blockName + "final");
  }

  for (const auto& f : finals) g += Label(f);
  const std::string n = std::to_string(blocks.size());
  if (!audio.empty()) {
    g += FormatFilterArgs("concat", {"n", n, "v", "1", "a", "0"}) + Label("finalv") + ";";
    // Joins the picture with the mixed sound into one segment with two outputs. WithUpload in the
    // encoder recognises this chain by its leading [finalv][finala], so the two must change
    // together.
    g += Label("finalv") + Label("finala") + FormatFilterArgs("concat", {"n", "1", "v", "1", "a", "1"});
  } else {
    g += FormatFilterArgs("concat", {"n", n, "v", "1"}) + Label("finalv") + ";";
    g += Label("finalv") + FormatFilterArgs("concat", {"n", "1", "v", "1"});
  }

  // Names the video output of the last concat and cuts a full-height 9:16 window from it, 607.5 of
  // a height of 1080. It follows the overlays, which is why the watermark is placed in the
  // uncropped frame. The format without a point leaves the picture whole.
  if (cropFormat == rd::kCropFormatVertical && cropTopLeft) {
    g += Label("afterC") + ";" + Label("afterC") + "crop=in_h*9/16:in_h:" + FormatGeneral(cropTopLeft->X) + ":" +
         FormatGeneral(cropTopLeft->Y);
  }
  return out;
}

std::vector<std::string> TextPictures(const std::vector<EffectBlock>& blocks) {
  std::vector<std::string> paths;
  for (const auto& b : blocks) {
    for (const auto& f : b.Filters) {
      if (const auto* t = std::get_if<TextFilter>(&f.Data); t && !t->ImagePath.empty()) {
        // Each path once, in the order of first use.
        if (std::find(paths.begin(), paths.end(), t->ImagePath) == paths.end()) paths.push_back(t->ImagePath);
      }
    }
  }
  return paths;
}

// The results are ignored: a picture already gone is no problem, so a second call does no harm.
void RemoveTextPictures(const std::vector<EffectBlock>& blocks) {
  for (const auto& p : TextPictures(blocks)) unlink(p.c_str());
}

}  // namespace core::reelmark_ffmpeg::filters
