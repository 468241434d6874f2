// Fuzz target: the reader of the clip record stored in a clip file, given FFmpeg's metadata text
// of the file: the text's sections, the record's pieces ("KELVARA_META0000" on) joined, and the
// joined JSON decoded into the record the library scan adopts a file with. Metadata that reads
// is written out again and must read back the same; a record that decodes must encode, and its
// text decode and encode again to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/models/reelmark/reelmark.h"
#include "core/reelmark_ffmpeg/reelmark_ffmpeg.h"
#include "lib/base/json.h"

namespace ff = core::reelmark_ffmpeg;

namespace {

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "clip metadata fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto md = ff::parseFFmetadata(text);
  auto stored = ff::StoredMetadataFromText(text);
  if (md.has_value() != stored.has_value()) Fault("the record reader and the text reader disagree");
  if (!md) return 0;
  auto back = ff::parseFFmetadata(ff::formatFFmetadata(*md));
  if (!back) Fault("written metadata does not read");
  if (back->global != md->global || back->chapters != md->chapters || back->streams != md->streams) {
    Fault("written metadata reads back otherwise");
  }
  if (!stored->found) {
    if (!stored->json.empty()) Fault("a record without its first piece has text");
    return 0;
  }
  core::models::reelmark::fileMetadata record;
  if (!base::JsonUnmarshal(stored->json, record)) return 0;
  auto json = base::JsonMarshal(record);
  if (!json) Fault("a record that decoded does not encode");
  core::models::reelmark::fileMetadata again;
  if (!base::JsonUnmarshal(*json, again)) Fault("an encoded record does not decode");
  auto json2 = base::JsonMarshal(again);
  if (!json2 || *json2 != *json) Fault("an encoded record decodes to another record");
  return 0;
}
