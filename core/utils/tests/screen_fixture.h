// A small font of our own, written as the installation's gzip files into a temporary folder: the
// printable ASCII letters and digits as full 8 x 16 blocks (space blank), a combining mark
// U+0300 (offset -8) that lights only its top row, a 16-wide block U+4E00 and a placeholder
// U+FFFD with only its left column lit.
#pragma once

#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <string>

#include "lib/base/format.h"

namespace core::utils::screen_testing {

inline std::string FixtureHex() {
  std::string hex;
  const auto line = [&hex](int r, const std::string& bitmap) { hex += base::Sprintf("%04X:%s\n", r, bitmap); };
  for (int r = 0x20; r <= 0x7E; ++r) line(r, r == 0x20 ? std::string(32, '0') : std::string(32, 'F'));
  line(0x300, "FF" + std::string(30, '0'));
  line(0x4E00, std::string(64, 'F'));
  std::string leftColumn;
  for (int i = 0; i < 16; ++i) leftColumn += "80";
  line(0xFFFD, leftColumn);
  return hex;
}

inline void WriteGz(const std::filesystem::path& path, const std::string& text) {
  gzFile f = gzopen(path.c_str(), "wb");
  gzwrite(f, text.data(), static_cast<unsigned>(text.size()));
  gzclose(f);
}

// An installation folder holding fonts/ with the fixture; removed with the object.
class FixtureInstall {
 public:
  explicit FixtureInstall(const std::string& tag, bool withFont = true)
      : dir_(std::filesystem::temp_directory_path() / (tag + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_ / "fonts");
    if (withFont) {
      WriteGz(dir_ / "fonts" / "unifont_all-15.1.04.hex.gz", FixtureHex());
      WriteGz(dir_ / "fonts" / "combining.txt.gz", "0300:-8\n4E01:-4\n");
    }
  }
  ~FixtureInstall() { std::filesystem::remove_all(dir_); }
  std::string Path() const { return dir_.string(); }

 private:
  std::filesystem::path dir_;
};

}  // namespace core::utils::screen_testing
