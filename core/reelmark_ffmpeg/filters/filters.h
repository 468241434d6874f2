// The effects compiler: a clip's timed effects become an FFmpeg filter graph (the text FFmpeg
// reads through -filter_complex_script) and the ordered list of input files it refers to.
//
// Two stages, both plain functions without state:
//   1. EffectListToEffectBlocks cuts the clip window at every effect boundary into blocks in
//      which the same effects are active, and cuts each effect's moves to every block it covers
//      (fractions taken over the effect's whole span, so a move continues across blocks).
//   2. EffectBlocksToFilter writes one video chain per block (trim, the block's effects in list
//      order, a scale to the output size), their concatenation, the audio mix when audio
//      settings are given, and the 9:16 crop when asked for.
//
// Numbers in the graph are written in plain decimal with the fewest digits that read back to
// the same double (FormatPlain: 2, 2.5, 0.1); the crop point alone uses the general form with
// an exponent from 1e+06 up and below 1e-04 (FormatGeneral).
//
// Text effects arrive as pictures rendered by the client (base64 PNG). The compiler writes each
// covered block's picture to a file of its own in $TMPDIR (else /tmp), created exclusively,
// never through a symbolic link, readable by the owner only; the caller removes them once the
// encode that used them has returned (RemoveTextPictures). On an error the compiler removes the
// pictures it already wrote.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/reelmark_domains/reelmark_domains.h"
#include "lib/base/error.h"
#include "lib/base/format.h"
#include "lib/base/json.h"

namespace core::reelmark_ffmpeg::filters {

namespace rd = core::reelmark_domains;

// The file system the compiler and the driver test files against.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Whether something exists at `path`; an error when that cannot be established.
  virtual base::Result<bool> Exists(std::string_view path) = 0;
};
// The operating system's.
std::shared_ptr<FileSystem> OSFileSystem();

// Plain decimal, shortest round trip, never an exponent ("5", "12.5", "0.1").
std::string FormatPlain(double v);
// Shortest round trip in the general form: an exponent from 1,000,000 up and below 0.0001
// ("1e+06", "1e-05"), plain decimal otherwise.
std::string FormatGeneral(double v);

// An integer field of effect data: any JSON number fills it, truncated toward zero.
struct TruncInt {
  int64_t Value = 0;
  bool operator==(const TruncInt&) const = default;
  base::Result<std::string> MarshalJSON() const;
  base::Status UnmarshalJSON(std::string_view text);
};

struct Coordinates {
  double X = 0;
  double Y = 0;
  bool operator==(const Coordinates&) const = default;
  static base::JsonFields JsonDecl() {
    return {"Coordinates", {base::JsonField<&Coordinates::X>("x"), base::JsonField<&Coordinates::Y>("y")}};
  }
};

struct Dimensions {
  double Width = 0;
  double Height = 0;
  double ScaleX = 0;
  double ScaleY = 0;
  bool operator==(const Dimensions&) const = default;
  static base::JsonFields JsonDecl() {
    using T = Dimensions;
    return {"Dimensions",
            {base::JsonField<&T::Width>("width"), base::JsonField<&T::Height>("height"),
             base::JsonField<&T::ScaleX>("scaleX"), base::JsonField<&T::ScaleY>("scaleY")}};
  }
};

struct Pan {
  Coordinates Start;
  Coordinates End;
  bool operator==(const Pan&) const = default;
  static base::JsonFields JsonDecl() {
    return {"Pan", {base::JsonField<&Pan::Start>("start"), base::JsonField<&Pan::End>("end")}};
  }
};

struct Scale {
  double Start = 0;
  double End = 0;
  bool operator==(const Scale&) const = default;
  static base::JsonFields JsonDecl() {
    return {"Scale", {base::JsonField<&Scale::Start>("start"), base::JsonField<&Scale::End>("end")}};
  }
};

struct Border {
  std::string Color;
  TruncInt Width;
  bool operator==(const Border&) const = default;
  static base::JsonFields JsonDecl() {
    return {"Border", {base::JsonField<&Border::Color>("color"), base::JsonField<&Border::Width>("width")}};
  }
};

struct Box {
  TruncInt BorderWidth;
  std::string Color;
  bool operator==(const Box&) const = default;
  static base::JsonFields JsonDecl() {
    return {"Box", {base::JsonField<&Box::BorderWidth>("border_width"), base::JsonField<&Box::Color>("color")}};
  }
};

struct Font {
  std::string Color;
  std::string File;
  TruncInt Size;
  bool operator==(const Font&) const = default;
  static base::JsonFields JsonDecl() {
    return {"Font",
            {base::JsonField<&Font::Color>("color"), base::JsonField<&Font::File>("file"),
             base::JsonField<&Font::Size>("size")}};
  }
};

struct Shadow {
  std::string Color;
  Coordinates Position;
  bool operator==(const Shadow&) const = default;
  static base::JsonFields JsonDecl() {
    return {"Shadow", {base::JsonField<&Shadow::Color>("color"), base::JsonField<&Shadow::Position>("position")}};
  }
};

// A caption drawn by the client; only ImagePath (no JSON key) matters to the graph.
struct TextFilter {
  std::optional<filters::Border> Border;
  std::optional<filters::Box> Box;
  filters::Font Font;
  Coordinates Position;
  std::optional<filters::Shadow> Shadow;
  std::string Text;
  Dimensions Size;
  std::string ImagePath;
  bool operator==(const TextFilter&) const = default;
  static base::JsonFields JsonDecl() {
    using T = TextFilter;
    return {"TextFilter",
            {base::JsonField<&T::Border>("border"), base::JsonField<&T::Box>("box"), base::JsonField<&T::Font>("font"),
             base::JsonField<&T::Position>("position"), base::JsonField<&T::Shadow>("shadow"),
             base::JsonField<&T::Text>("text"), base::JsonField<&T::Size>("size")}};
  }
};

// An image or GIF moved linearly from Position.Start to Position.End (fractions of the output
// frame); Loop absent means looped.
struct OverlayFilter {
  double Duration = 0;
  std::string Image;
  Pan Position;
  Dimensions Size;
  double StartOffset = 0;
  std::optional<bool> Loop;
  bool operator==(const OverlayFilter&) const = default;
  static base::JsonFields JsonDecl() {
    using T = OverlayFilter;
    return {"OverlayFilter",
            {base::JsonField<&T::Duration>("duration"), base::JsonField<&T::Image>("image"),
             base::JsonField<&T::Position>("position"), base::JsonField<&T::Size>("size"),
             base::JsonField<&T::StartOffset>("start_offset"), base::JsonField<&T::Loop>("loop")}};
  }
};

struct ZoomPanFilter {
  filters::Scale Scale;
  filters::Pan Pan;
  bool operator==(const ZoomPanFilter&) const = default;
  static base::JsonFields JsonDecl() {
    return {"ZoomPanFilter",
            {base::JsonField<&ZoomPanFilter::Scale>("scale"), base::JsonField<&ZoomPanFilter::Pan>("pan")}};
  }
};

// One effect as cut to one block; Data is empty for "null" and other typeless kinds.
struct BlockFilter {
  rd::FilterType Type;
  std::variant<std::monostate, TextFilter, OverlayFilter, ZoomPanFilter> Data;
  bool operator==(const BlockFilter&) const = default;
};

using SourceType = std::string;
inline constexpr std::string_view kSourceVideoFile = "video_file";

// Seek is the clip's start point in the file; Start and End are the block's bounds after it.
struct VideoFileSource {
  std::string Filename;
  double Seek = 0;
  double Start = 0;
  double End = 0;
  bool operator==(const VideoFileSource&) const = default;
};

struct Source {
  SourceType Type;
  VideoFileSource Data;
  bool operator==(const Source&) const = default;
};

struct EffectBlock {
  filters::Source Source;
  int64_t Width = 0;
  int64_t Height = 0;
  double Fps = 0;
  std::vector<BlockFilter> Filters;
  bool operator==(const EffectBlock&) const = default;
};

// One -i input; its position in the list is its index in the graph. An input is identified by
// file and seek.
struct FfmpegFileInput {
  std::string File;
  double Seek = 0;
  bool Loop = false;
  bool operator==(const FfmpegFileInput&) const = default;
};

struct AudioFilterSetting {
  bool IsMuted = false;
  double Volume = 0;
  bool operator==(const AudioFilterSetting&) const = default;
  static base::JsonFields JsonDecl() {
    return {"AudioFilterSetting",
            {base::JsonField<&AudioFilterSetting::IsMuted>("isMuted"),
             base::JsonField<&AudioFilterSetting::Volume>("Volume")}};
  }
};

// Log forms ("%+v" of the block list).
void FormatValue(base::FormatState& st, const BlockFilter& f);
void FormatValue(base::FormatState& st, const VideoFileSource& s);
void FormatValue(base::FormatState& st, const Source& s);
void FormatValue(base::FormatState& st, const EffectBlock& b);

base::Result<std::vector<EffectBlock>> EffectListToEffectBlocks(
    const std::string& clipPath, int64_t width, int64_t height, const std::vector<rd::Effect>& effects, double fps,
    double clipStart, double clipEnd, const std::vector<rd::ReelmarkTextEffectBase64>& pictures);

struct FilterGraph {
  std::vector<FfmpegFileInput> Inputs;
  std::string Graph;
  double Duration = 0;  // seconds, the sum of the block lengths
};

base::Result<FilterGraph> EffectBlocksToFilter(FileSystem& fs, const std::vector<EffectBlock>& blocks, int64_t width,
                                               int64_t height, const rd::CropFormat& cropFormat,
                                               const std::vector<AudioFilterSetting>& audio,
                                               const std::optional<rd::Point>& cropTopLeft);

// The text pictures the blocks refer to (each once).
std::vector<std::string> TextPictures(const std::vector<EffectBlock>& blocks);
// Removes those pictures; a picture already gone is no error.
void RemoveTextPictures(const std::vector<EffectBlock>& blocks);

// The two escaping levels of the filter-graph syntax.
std::string EscapeOptionValue(std::string_view value);
std::string EscapeGraphText(std::string_view text);

}  // namespace core::reelmark_ffmpeg::filters
