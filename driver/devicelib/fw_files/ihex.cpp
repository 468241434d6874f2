// The Intel HEX reader.
#include "driver/devicelib/fw_files/ihex.h"

#include <fstream>
#include <iterator>

#include "driver/devicelib/fw_files/s37.h"

namespace devicelib::ihex {

namespace {

bool IsIhexSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The hexadecimal field of `digits` characters at `at`, which the caller has checked to lie
// within the text.
bool IhexField(std::string_view text, size_t at, uint32_t digits, uint32_t* value) {
  return GetHexNumber(text.data() + at, digits, value) == 1;
}

}  // namespace

void read_ihex_file(const char* path, std::vector<std::string>& records) {
  records.clear();
  if (!path) return;
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return;
  size_t start = 0;
  for (;;) {
    const size_t colon = text.find(':', start);
    std::string_view piece(text.data() + start, (colon == std::string::npos ? text.size() : colon) - start);
    while (!piece.empty() && IsIhexSpace(piece.back())) piece.remove_suffix(1);
    if (!piece.empty()) records.emplace_back(piece);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
}

base::Result<IhexRecord> from_record_string(std::string_view record) {
  uint32_t count = 0, offset = 0, type = 0, checksum = 0;
  if (record.size() < 10 || !IhexField(record, 0, 2, &count) || !IhexField(record, 2, 4, &offset) ||
      !IhexField(record, 6, 2, &type)) {
    return base::Fail("an Intel HEX record shorter than its fields or not hexadecimal");
  }
  if (record.size() < 10 + 2 * size_t{count}) return base::Fail("an Intel HEX record with fewer data bytes than its count");
  std::vector<uint8_t> bytes(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t b = 0;
    if (!IhexField(record, 8 + 2 * size_t{i}, 2, &b)) return base::Fail("an Intel HEX record that is not hexadecimal");
    bytes[i] = static_cast<uint8_t>(b);
  }
  if (!IhexField(record, record.size() - 2, 2, &checksum)) {
    return base::Fail("an Intel HEX record whose checksum is not hexadecimal");
  }
  const auto sum = static_cast<uint8_t>(checksum);
  // A record whose bytes do not sum to zero with its checksum is corrupt: flashing its data would
  // write a wrong byte under a CRC computed over it, so the file is refused instead.
  uint32_t total = count + (offset >> 8) + (offset & 0xFF) + type + sum;
  for (uint8_t b : bytes) total += b;
  if ((total & 0xFF) != 0) return base::Fail("an Intel HEX record whose checksum does not match its bytes");
  auto be16 = [&](size_t at) { return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]); };
  const size_t need = type == 2 || type == 4 ? 2 : type == 3 || type == 5 ? 4 : 0;
  if (bytes.size() < need) return base::Fail("an Intel HEX address record with too few data bytes");

  IhexRecord r;
  switch (type) {
    case 0: r.data = IhexData{static_cast<uint16_t>(offset), std::move(bytes), sum}; break;
    case 1: r.endOfFile = IhexEndOfFile{sum}; break;
    case 2: r.extendedSegmentAddress = IhexExtendedSegmentAddress{be16(0), sum}; break;
    case 3: r.startSegmentAddress = IhexStartSegmentAddress{be16(0), be16(2)}; break;
    case 4: r.extendedLinearAddress = IhexExtendedLinearAddress{be16(0)}; break;
    case 5:
      r.startLinearAddress = IhexStartLinearAddress{static_cast<uint32_t>(be16(0)) << 16 | be16(2)};
      break;
    default: break;  // no part
  }
  return r;
}

}  // namespace devicelib::ihex
