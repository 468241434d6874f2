// Intel HEX files: splitting a file into record texts and decoding one record text.
//
// A file is split at every colon (the piece before the first colon counts like the others);
// trailing white space of a piece is cut, leading white space stays, and empty pieces are
// dropped. A record text is read by position: count (characters 0-1), load offset (2-5), type
// (6-7), count data bytes from character 8, and the checksum from the text's last two characters.
// The checksum is verified (count, offset, type, data and checksum bytes sum to zero) and kept;
// extra characters between the data and the checksum are not read. A record of an unknown type
// decodes with every part absent.
//
// A text shorter than its fields (10 characters plus two per data byte), a type 2 or 4 record
// with fewer than 2 data bytes, a type 3 or 5 record with fewer than 4, a field character that
// is not hexadecimal, or a checksum that does not match is not a record: decoding fails, and
// the file that holds it is a bad file. Nothing is read past the text.
//
// No state, no locks: callers run them on their own thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace devicelib::ihex {

struct IhexData {
  uint16_t address = 0;  // load offset
  std::vector<uint8_t> bytes;
  uint8_t checksum = 0;
};
struct IhexEndOfFile {
  uint8_t checksum = 0;
};
struct IhexExtendedSegmentAddress {
  uint16_t segment = 0;
  uint8_t checksum = 0;
};
struct IhexStartSegmentAddress {
  uint16_t cs = 0;
  uint16_t ip = 0;
};
struct IhexExtendedLinearAddress {
  uint16_t upper = 0;  // the upper 16 address bits
};
struct IhexStartLinearAddress {
  uint32_t address = 0;
};

// One decoded record: at most one part is present, chosen by the record type (0 to 5).
struct IhexRecord {
  std::optional<IhexData> data;
  std::optional<IhexEndOfFile> endOfFile;
  std::optional<IhexExtendedSegmentAddress> extendedSegmentAddress;
  std::optional<IhexStartSegmentAddress> startSegmentAddress;
  std::optional<IhexExtendedLinearAddress> extendedLinearAddress;
  std::optional<IhexStartLinearAddress> startLinearAddress;
};

// Empties `records`, then fills it with the file's record texts in file order (without their
// colons). A file that cannot be opened or read leaves the list empty.
void read_ihex_file(const char* path, std::vector<std::string>& records);

// Decodes one record text as read_ihex_file delivers it; fails for a text that is not a record.
base::Result<IhexRecord> from_record_string(std::string_view record);

}  // namespace devicelib::ihex
