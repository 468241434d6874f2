// The QCC DFU reader.
#include "driver/devicelib/fw_files/qccdfu.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace devicelib::qccdfu {

namespace {

constexpr size_t kDfuTagBytes = 8;
constexpr size_t kDfuHeadBytes = 12;  // tag and length
constexpr size_t kDfuPartitionHeadBytes = 4;

uint32_t DfuBE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

bool DfuTagIs(const uint8_t* p, std::string_view tag) { return std::equal(tag.begin(), tag.end(), p); }

}  // namespace

std::optional<DfuFile> parse_dfu_file(const char* path) {
  if (!path) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;

  DfuFile out;
  const size_t size = file.size();
  size_t pos = 0;
  while (pos != size) {
    if (size - pos < kDfuHeadBytes) break;
    const uint8_t* head = file.data() + pos;
    const size_t length = DfuBE32(head + kDfuTagBytes);
    const bool known = DfuTagIs(head, APP_HEADER) || DfuTagIs(head, PART_DATA) || DfuTagIs(head, APPUP_FTR);
    if (!known) {
      pos += kDfuHeadBytes;
      continue;
    }
    if (length > size - pos - kDfuHeadBytes) break;
    const uint8_t* body = head + kDfuHeadBytes;
    if (DfuTagIs(head, APP_HEADER)) {
      out.variant.fill(0);
      std::copy_n(body, std::min(length, out.variant.size()), out.variant.begin());
    } else if (DfuTagIs(head, PART_DATA)) {
      if (length < kDfuPartitionHeadBytes) break;
      PartitionData p;
      p.prefix = static_cast<uint16_t>(body[0] << 8 | body[1]);
      p.partition = static_cast<uint16_t>(body[2] << 8 | body[3]);
      p.data.assign(body + kDfuPartitionHeadBytes, body + length);
      out.partitions.push_back(std::move(p));
    } else {
      out.footer.assign(body, body + length);
    }
    pos += kDfuHeadBytes + length;
  }
  if (out.partitions.empty()) return std::nullopt;
  return out;
}

}  // namespace devicelib::qccdfu
