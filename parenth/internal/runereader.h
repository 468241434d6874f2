// A buffered source of UTF-8 characters with one character of pushback, over a text or an
// open file. Invalid bytes read as U+FFFD, one per byte.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "lib/base/error.h"

namespace parenth::runereader {

struct Rune {
  std::int32_t ch;  // -1 at the end of the source
  int size;         // bytes consumed
};

class Reader {
 public:
  explicit Reader(std::string text) : buf_(std::move(text)) {}
  // Reads `file` from its current position; the caller keeps it open while reading.
  explicit Reader(std::FILE* file) : file_(file) {}

  // The pushed-back character if there is one, else the next one; -1 at the end, also after a
  // read error, which `Error` then holds.
  Rune ReadRune() {
    if (hasPeek_) {
      hasPeek_ = false;
      last_ = peek_;
      return last_;
    }
    // Fast path: an ASCII byte with a whole character's worth of input behind it.
    if (buf_.size() - pos_ >= 4 && static_cast<unsigned char>(buf_[pos_]) < 0x80) {
      last_ = Rune{static_cast<unsigned char>(buf_[pos_++]), 1};
      return last_;
    }
    return ReadRuneSlow();
  }
  // The next `ReadRune` returns the last character again.
  void UnreadRune() {
    peek_ = last_;
    hasPeek_ = true;
  }
  const std::optional<base::Error>& Error() const { return err_; }

 private:
  void Fill();
  Rune ReadRuneSlow();

  std::string buf_;
  std::size_t pos_ = 0;
  std::FILE* file_ = nullptr;
  bool fileEnded_ = false;
  std::optional<base::Error> err_;
  // The pushback slot is marked by a flag rather than by character code 0, so that a NUL in
  // the source is pushed back like any other character.
  bool hasPeek_ = false;
  Rune peek_{0, 0};
  Rune last_{-1, 0};
};

}  // namespace parenth::runereader
