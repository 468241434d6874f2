// Identifiers: random (version 4) UUIDs and KSUIDs.
//
// Both draw their randomness from the operating system's cryptographic generator; generation
// fails (as an error value) only when that source fails.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace base {

class UUID {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  UUID() = default;  // the all-zero UUID
  explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

  // A new random UUID with the version 4 and RFC 4122 variant bits set.
  static Result<UUID> NewRandom();
  // Reads the text forms: 32 hex digits; the canonical 8-4-4-4-12 form; either inside braces;
  // either after "urn:uuid:". Hex digits may be of either case.
  static Result<UUID> Parse(std::string_view text);
  // Exactly 16 bytes.
  static Result<UUID> FromBytes(std::string_view bytes);

  // Canonical text: 36 characters, lower-case hex groups of 8, 4, 4, 4 and 12 joined by '-'.
  std::string String() const;
  const Bytes& bytes() const { return bytes_; }
  std::string ByteString() const { return std::string(bytes_.begin(), bytes_.end()); }
  int Version() const { return bytes_[6] >> 4; }
  bool IsZero() const { return bytes_ == Bytes{}; }

  auto operator<=>(const UUID&) const = default;

 private:
  Bytes bytes_{};
};

// `n` bytes from the cryptographic generator (secrets, verifiers, keys).
Result<std::string> NewRandomBytes(std::size_t n);

// A new random UUID's canonical text; the all-zero UUID's text when the random source fails.
// The failure is reported through `error` when given, so the caller can log it.
std::string NewUUIDString(Error* error = nullptr);

// A K-sortable unique identifier: a 32-bit big-endian count of seconds since 2014-05-13
// 16:53:20 UTC (Unix time 1400000000) followed by 16 random payload bytes. Its text is 27
// base-62 digits (0-9, A-Z, a-z), so text order and byte order agree.
class KSUID {
 public:
  using Bytes = std::array<std::uint8_t, 20>;
  static constexpr std::int64_t kEpoch = 1400000000;
  static constexpr std::size_t kTextSize = 27;

  KSUID() = default;  // the zero KSUID, text "000000000000000000000000000"
  explicit KSUID(const Bytes& bytes) : bytes_(bytes) {}

  // Stamped with the current time.
  static Result<KSUID> New();
  // Stamped with `unixSeconds` (which must lie within the 32-bit range after the epoch).
  static Result<KSUID> NewWithTime(std::int64_t unixSeconds);
  static Result<KSUID> FromParts(std::int64_t unixSeconds, std::string_view payload);
  static Result<KSUID> Parse(std::string_view text);
  static Result<KSUID> FromBytes(std::string_view bytes);

  std::string String() const;
  const Bytes& bytes() const { return bytes_; }
  std::uint32_t Timestamp() const;  // seconds since kEpoch
  std::int64_t UnixTime() const { return kEpoch + Timestamp(); }
  std::string Payload() const;  // the 16 random bytes
  bool IsZero() const { return bytes_ == Bytes{}; }

  auto operator<=>(const KSUID&) const = default;

 private:
  Bytes bytes_{};
};

}  // namespace base
