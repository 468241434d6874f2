// Message digests (MD5, SHA-1, SHA-256) and the CRC-32 checksum with the IEEE polynomial.
//
// Digests are returned as raw bytes (std::string of 16, 20 or 32 bytes) or as lower-case hex.
// Hasher and Crc32 accumulate input in pieces for streams and files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace base::hash {

enum class Algorithm { kMD5, kSHA1, kSHA256 };

std::string MD5(std::string_view data);
std::string SHA1(std::string_view data);
std::string SHA256(std::string_view data);
std::string MD5Hex(std::string_view data);
std::string SHA1Hex(std::string_view data);
std::string SHA256Hex(std::string_view data);

// An incremental digest. Not safe for concurrent use; Sum() may be called any number of times
// and more data may follow it.
class Hasher {
 public:
  explicit Hasher(Algorithm algorithm);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;

  void Write(std::string_view data);
  std::string Sum() const;  // raw digest bytes of everything written so far
  std::string HexSum() const;
  std::size_t Size() const;
  void Reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The digest of a whole file, read in pieces; an open or read failure is returned.
Result<std::string> FileDigest(Algorithm algorithm, const std::string& path);

// CRC-32 (IEEE 802.3 polynomial, reflected, initial and final XOR 0xFFFFFFFF), as zlib's crc32.
std::uint32_t CRC32(std::string_view data);
// Continues a checksum: CRC32Update(CRC32(a), b) == CRC32(a + b); start from 0.
std::uint32_t CRC32Update(std::uint32_t crc, std::string_view data);

class Crc32 {
 public:
  void Write(std::string_view data) { crc_ = CRC32Update(crc_, data); }
  std::uint32_t Sum() const { return crc_; }
  void Reset() { crc_ = 0; }

 private:
  std::uint32_t crc_ = 0;
};

}  // namespace base::hash
