// MD5 checksums of streams and files, and the check of a downloaded file against the checksum
// it was published with. Stateless; logs nothing (callers word their own failures).
#pragma once

#include <istream>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace checksum {

class IChecksumService {
 public:
  virtual ~IChecksumService() = default;
  // No error when the file's MD5 equals `expected` ignoring letter case; "Checksums do not
  // match" otherwise; the file's open or read failure unchanged.
  virtual base::Status CheckMD5(std::string_view path, std::string_view expected) = 0;
  // The MD5 of everything left in the stream, as 32 lower-case hex digits.
  virtual base::Result<std::string> MD5Checksum(std::istream& in) = 0;
  virtual base::Result<std::string> MD5ChecksumFile(std::string_view path) = 0;
};

class ChecksumService : public IChecksumService {
 public:
  base::Status CheckMD5(std::string_view path, std::string_view expected) override;
  base::Result<std::string> MD5Checksum(std::istream& in) override;
  base::Result<std::string> MD5ChecksumFile(std::string_view path) override;
};

}  // namespace checksum
