// Buffered UTF-8 character reader.
#include "parenth/internal/runereader.h"

#include <cerrno>
#include <cstring>

#include "lib/base/utf8.h"

namespace parenth::runereader {

namespace {
// Decodes one character at a time from a buffer topped up from a file in chunks. A rune of -1 with
// size 0 marks the end; a failed read also leaves its text in err_.
constexpr std::size_t kChunk = 16 * 1024;
}

void Reader::Fill() {
  if (file_ == nullptr || fileEnded_) return;
  // Unread bytes move to the front, so a character split between chunks, say one byte of three,
  // becomes contiguous.
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  const std::size_t have = buf_.size();
  buf_.resize(have + kChunk);
  const std::size_t n = std::fread(buf_.data() + have, 1, kChunk, file_);
  buf_.resize(have + n);
  // A short read is final, by end or error; the bytes it did deliver are still decoded.
  if (n < kChunk) {
    if (std::ferror(file_)) {
      err_ = base::Error(std::string("read: ") + std::strerror(errno));
    }
    fileEnded_ = true;
  }
}

Rune Reader::ReadRuneSlow() {
  // A character is at most four bytes: refill before decoding one that may be cut short.
  if (buf_.size() - pos_ < base::utf8::kUTFMax) Fill();
  if (pos_ >= buf_.size()) {
    last_ = Rune{-1, 0};
    return last_;
  }
  const unsigned char b = static_cast<unsigned char>(buf_[pos_]);
  if (b < base::utf8::kRuneSelf) {
    ++pos_;
    last_ = Rune{static_cast<std::int32_t>(b), 1};
    return last_;
  }
  base::utf8::Decoded d = base::utf8::DecodeRune(std::string_view(buf_).substr(pos_));
  pos_ += d.size;
  last_ = Rune{static_cast<std::int32_t>(d.rune), static_cast<int>(d.size)};
  return last_;
}

}  // namespace parenth::runereader
