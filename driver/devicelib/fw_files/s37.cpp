// The S37 record reader: record rules, the file and line sources, and the image gatherer.
#include "driver/devicelib/fw_files/s37.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "lib/base/utf8.h"

namespace devicelib {

namespace {

uint32_t S37RoundUp4(uint32_t n) { return (n + 3u) & ~3u; }

void S37StoreU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

void S37StorePointer(uint8_t* at, const uint8_t* p) { std::memcpy(at, &p, sizeof p); }

// Places records into the image buffer; offsets are from the buffer's start. The open block's
// data always leaves room for its fill and end marker, so closing it never fails.
class S37Gatherer {
 public:
  explicit S37Gatherer(uint8_t* buffer) : buffer_(buffer), end_(buffer) {}

  uint32_t Place(uint32_t address, std::span<const uint8_t> data) {
    const uint64_t n = data.size();
    if (open_ && address == expected_) {
      if (head_ + uint64_t{kS37BlockHeadBytes} + S37RoundUp4Wide(count_ + n) + 4 > kS37ImageCapacity) {
        return kS37NoMemory;
      }
    } else {
      const uint64_t at = open_ ? MarkerEnd() : 0;
      if (at + kS37BlockHeadBytes + S37RoundUp4Wide(n) + 4 > kS37ImageCapacity) return kS37NoMemory;
      if (open_) Close(buffer_ + at);
      head_ = static_cast<uint32_t>(at);
      S37StorePointer(buffer_ + head_, nullptr);
      S37StoreU32(buffer_ + head_ + 8, address);
      count_ = 0;
      open_ = true;
      ++blocks_;
    }
    if (n) std::memcpy(buffer_ + head_ + kS37BlockHeadBytes + count_, data.data(), n);
    count_ += static_cast<uint32_t>(n);
    S37StoreU32(buffer_ + head_ + 12, count_);
    expected_ = address + static_cast<uint32_t>(n);
    return kS37Ok;
  }

  // Closes the last block (its next pointer stays null) and fills the descriptor.
  S37Image Finish() {
    if (open_) Close(nullptr);
    return S37Image{buffer_, end_, kS37ImageCapacity, expected_, blocks_, open_ ? buffer_ + head_ : nullptr};
  }

 private:
  static uint64_t S37RoundUp4Wide(uint64_t n) { return (n + 3u) & ~uint64_t{3}; }
  uint32_t MarkerEnd() const { return head_ + kS37BlockHeadBytes + S37RoundUp4(count_) + 4; }
  void Close(const uint8_t* next) {
    std::memcpy(buffer_ + MarkerEnd() - 4, kS37EndMarker, 4);
    S37StorePointer(buffer_ + head_, next);
    end_ = buffer_ + MarkerEnd();
  }

  uint8_t* buffer_;
  uint8_t* end_;
  bool open_ = false;
  uint32_t head_ = 0;
  uint32_t count_ = 0;
  uint32_t expected_ = 0;
  uint32_t blocks_ = 0;
};

// The next file line of at most kS37MaxLineChars characters, its line feed included when it fits;
// false at the end of the file or on a read error.
bool S37ReadLine(std::FILE* f, std::string* line) {
  line->clear();
  while (line->size() < kS37MaxLineChars) {
    const int c = std::getc(f);
    if (c == EOF) break;
    line->push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !line->empty();
}

}  // namespace

bool S37PathToUtf8(const wchar_t* path, std::string* out) {
  out->clear();
  for (const wchar_t* p = path; *p; ++p) {
    out->append(base::utf8::EncodeRune(static_cast<char32_t>(*p)));
    if (out->size() >= kS37MaxPathBytes) return false;
  }
  return true;
}

int GetHexNumber(const char* text, uint32_t length, uint32_t* value) {
  if (!text || length > 8) return 0;
  uint32_t v = 0;
  for (uint32_t i = 0; i < length; ++i) {
    const char c = text[i];
    uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
    else return 0;
    v = v << 4 | d;
  }
  if (value) *value = v;
  return 1;
}

uint32_t ParseS37Line(std::string_view line, bool* isEnd, S37Record* record) {
  if (isEnd) *isEnd = false;
  if (line.size() < 2) return kS37BadRecord;
  const char type = line[0] >= 'a' && line[0] <= 'z' ? static_cast<char>(line[0] - 'a' + 'A') : line[0];
  if (type == 'S' && line[1] == '7') {
    if (isEnd) *isEnd = true;
    return kS37Ok;
  }
  if (type != 'S' || line[1] != '3') return kS37BadRecord;
  uint32_t count = 0, address = 0;
  if (line.size() < 12 || !GetHexNumber(line.data() + 2, 2, &count) || count < 5 ||
      !GetHexNumber(line.data() + 4, 8, &address)) {
    return kS37BadRecord;
  }
  const size_t dataBytes = count - 5;
  const size_t checksumAt = 12 + 2 * dataBytes;
  if (line.size() < checksumAt + 2) return kS37BadRecord;
  uint32_t sum = count + (address >> 24) + (address >> 16 & 0xFF) + (address >> 8 & 0xFF) + (address & 0xFF);
  std::vector<uint8_t> data(dataBytes);
  for (size_t i = 0; i < dataBytes; ++i) {
    uint32_t b = 0;
    if (!GetHexNumber(line.data() + 12 + 2 * i, 2, &b)) return kS37BadRecord;
    data[i] = static_cast<uint8_t>(b);
    sum += b;
  }
  uint32_t checksum = 0;
  if (!GetHexNumber(line.data() + checksumAt, 2, &checksum)) return kS37BadRecord;
  if (((sum + checksum) & 0xFF) != 0xFF) return kS37BadRecord;
  const std::string_view rest = line.substr(checksumAt + 2);
  if (!(rest.empty() || rest == "\r" || rest == "\n")) return kS37BadRecord;
  if (record) {
    record->address = address;
    record->data = std::move(data);
  }
  return kS37Ok;
}

uint32_t ReadS37Records(const wchar_t* path, const char* const* lines, uint32_t lineCount,
                       const std::function<uint32_t()>& onOpened, const S37RecordFn& onRecord) {
  if ((!path && !lines) || (lines && lineCount == 0)) return kS37BadArguments;
  if (!path) {
    for (uint32_t i = 0; i < lineCount; ++i) {
      if (!lines[i] || ::strnlen(lines[i], kS37MaxLineChars + 1) > kS37MaxLineChars) return kS37BadArguments;
    }
  }
  std::FILE* file = nullptr;
  if (path) {
    std::string name;
    if (!S37PathToUtf8(path, &name)) return kS37BadArguments;
    file = std::fopen(name.c_str(), "re");
    if (!file) return kS37OpenFailed;
  }
  uint32_t result = onOpened ? onOpened() : kS37Ok;
  std::string fileLine;
  S37Record record;
  for (uint32_t next = 0; result == kS37Ok;) {
    std::string_view line;
    if (file) {
      if (!S37ReadLine(file, &fileLine)) {
        result = std::ferror(file) ? kS37ReadFailed : kS37Ok;
        break;
      }
      line = fileLine;
    } else {
      if (next == lineCount) break;
      line = lines[next++];
    }
    bool isEnd = false;
    result = ParseS37Line(line, &isEnd, &record);
    if (result == kS37Ok) result = onRecord(isEnd, record);
  }
  if (file && std::fclose(file) != 0) result = kS37CloseFailed;
  return result;
}

uint32_t HandleS37Records(uint32_t flags, const wchar_t* path, const char* const* lines, uint32_t lineCount,
                          void* image, uint32_t imageSize) {
  const bool gather = (flags & kS37Gather) != 0;
  std::unique_ptr<uint8_t, decltype(&std::free)> buffer(nullptr, &std::free);
  std::optional<S37Gatherer> gatherer;
  const uint32_t result = ReadS37Records(
      path, lines, lineCount,
      [&]() -> uint32_t {
        if (!gather) return kS37Ok;
        buffer.reset(static_cast<uint8_t*>(std::calloc(kS37ImageCapacity, 1)));
        if (!buffer) return kS37NoMemory;
        gatherer.emplace(buffer.get());
        return kS37Ok;
      },
      [&](bool isEnd, const S37Record& record) -> uint32_t {
        if (isEnd || !gather) return kS37Ok;
        return gatherer->Place(record.address, record.data);
      });

  if (gather && result == kS37Ok) {
    const S37Image descriptor = gatherer->Finish();
    if (image && imageSize != 0) {
      std::memcpy(image, &descriptor, std::min<size_t>(imageSize, sizeof descriptor));
      (void)buffer.release();  // the caller's now
    }
  }
  return result;
}

std::vector<S37Block> S37ImageBlocks(const S37Image& image) {
  std::vector<S37Block> out;
  const uint8_t* base = image.buffer;
  const uint8_t* at = base;
  for (uint32_t i = 0; at && i < image.blockCount; ++i) {
    const size_t offset = static_cast<size_t>(at - base);
    if (offset + kS37BlockHeadBytes > image.capacity) break;
    const uint8_t* next = nullptr;
    uint32_t address = 0, count = 0;
    std::memcpy(&next, at, sizeof next);
    std::memcpy(&address, at + 8, 4);
    std::memcpy(&count, at + 12, 4);
    if (count > image.capacity - offset - kS37BlockHeadBytes) break;
    out.push_back({address, {at + kS37BlockHeadBytes, count}});
    at = next;
  }
  return out;
}

}  // namespace devicelib
