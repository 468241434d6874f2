// UUID v4 and KSUID generation, text forms and parsing.
#include "lib/base/ids.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstring>

#include "lib/base/encoding.h"
#include "lib/base/format.h"

namespace base {

namespace {

Status RandomBytes(std::uint8_t* out, std::size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) != 1) {
    char buf[256];
    // Takes the oldest entry of this thread's OpenSSL error queue as the reason, cut to fit `buf`.
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    return Fail(std::string("random source failed: ") + buf);
  }
  return {};
}

}  // namespace

Result<std::string> NewRandomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (auto ok = RandomBytes(reinterpret_cast<std::uint8_t*>(out.data()), n); !ok) return Fail(ok.error());
  return out;
}

namespace {

Error BadUUIDFormat(std::string_view text) {
  return Errorf("uuid: incorrect UUID format in %q", text);
}

// 32 hex digits, or the canonical form when `dashed`.
Result<UUID> DecodeUUIDDigits(std::string_view digits, std::string_view whole, bool dashed) {
  // `digits` must hold exactly 32 characters, or 36 when `dashed`, since the indexing below is
  // unchecked; DecodePlainUUID ensures it. `whole` is the caller's full text and serves only the
  // error message.
  UUID::Bytes b{};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    // Dashes can stand only between bytes, so looking before each pair is enough: bytes 0 to 3 use
    // characters 0 to 7, the dash is at 8, and byte 4 comes from 9 and 10.
    if (dashed && (pos == 8 || pos == 13 || pos == 18 || pos == 23)) {
      if (digits[pos] != '-') return Fail(BadUUIDFormat(whole));
      ++pos;
    }
    const int hi = hex::DigitValue(digits[pos]);
    const int lo = hex::DigitValue(digits[pos + 1]);
    if (hi < 0 || lo < 0) return Fail(BadUUIDFormat(whole));
    b[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  return UUID(b);
}

// The 32-digit or 36-character form, told by length.
Result<UUID> DecodePlainUUID(std::string_view digits, std::string_view whole) {
  if (digits.size() == 32) return DecodeUUIDDigits(digits, whole, false);
  if (digits.size() == 36) return DecodeUUIDDigits(digits, whole, true);
  return Fail(BadUUIDFormat(whole));
}

}  // namespace

Result<UUID> UUID::NewRandom() {
  Bytes b;
  if (auto st = RandomBytes(b.data(), b.size()); !st) return Fail(st.error());
  // Keeps the low four random bits and fixes the high four: 0xAB becomes 0x4B. In the variant byte
  // below only the top two bits are fixed, so 0xFF becomes 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return UUID(b);
}

Result<UUID> UUID::Parse(std::string_view text) {
  // The length alone picks the form: 32 or 36 plain, two more with braces, nine more with the
  // "urn:uuid:" prefix. Each wrapper is checked and stripped before the digits are decoded, and
  // errors still quote the full text.
  switch (text.size()) {
    case 32:
    case 36:
      return DecodePlainUUID(text, text);
    case 34:
    case 38:
      if (text.front() != '{' || text.back() != '}') return Fail(BadUUIDFormat(text));
      return DecodePlainUUID(text.substr(1, text.size() - 2), text);
    case 41:
    case 45:
      if (text.substr(0, 9) != "urn:uuid:") return Fail(BadUUIDFormat(text));
      return DecodePlainUUID(text.substr(9), text);
    default:
      return Fail(Errorf("uuid: incorrect UUID length %d in %q", text.size(), text));
  }
}

Result<UUID> UUID::FromBytes(std::string_view bytes) {
  if (bytes.size() != 16) {
    return Fail(Errorf("uuid: UUID must be exactly 16 bytes long, got %d bytes", bytes.size()));
  }
  Bytes b;
  std::memcpy(b.data(), bytes.data(), 16);
  return UUID(b);
}

std::string UUID::String() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // A dash goes before bytes 4, 6, 8 and 10, which makes 32 digits and 4 dashes.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[bytes_[i] >> 4]);
    out.push_back(kDigits[bytes_[i] & 0xF]);
  }
  return out;
}

// On success `*error` is left untouched, so a caller that tests it must pass in a cleared one.
std::string NewUUIDString(Error* error) {
  auto id = UUID::NewRandom();
  if (!id) {
    if (error != nullptr) *error = id.error();
    return UUID().String();
  }
  return id->String();
}

// --- KSUID -------------------------------------------------------------------------------------

namespace {

// The digits are in ascending ASCII order, which makes fixed-width texts sort like the numbers
// they stand for. Base62Value is the inverse of this table, so the two must change together.
constexpr char kBase62[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

int Base62Value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  return -1;
}

}  // namespace

Result<KSUID> KSUID::New() {
  const auto now = std::chrono::system_clock::now();
  return NewWithTime(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
}

Result<KSUID> KSUID::NewWithTime(std::int64_t unixSeconds) {
  std::uint8_t payload[16];
  if (auto st = RandomBytes(payload, sizeof payload); !st) return Fail(st.error());
  return FromParts(unixSeconds, std::string_view(reinterpret_cast<const char*>(payload), sizeof payload));
}

Result<KSUID> KSUID::FromParts(std::int64_t unixSeconds, std::string_view payload) {
  if (payload.size() != 16) return Fail(Errorf("invalid KSUID payload length %d (want 16 bytes)", payload.size()));
  const std::int64_t ts = unixSeconds - kEpoch;
  // The offset must fit the four timestamp bytes: 1400000000 gives 0, and one second earlier is
  // refused.
  if (ts < 0 || ts > 0xFFFFFFFFLL) return Fail(Errorf("time %d is outside the KSUID range", unixSeconds));
  Bytes b;
  // Most significant byte first, so that comparing the byte arrays orders KSUIDs by time before
  // payload.
  b[0] = static_cast<std::uint8_t>(ts >> 24);
  b[1] = static_cast<std::uint8_t>(ts >> 16);
  b[2] = static_cast<std::uint8_t>(ts >> 8);
  b[3] = static_cast<std::uint8_t>(ts);
  std::memcpy(b.data() + 4, payload.data(), 16);
  return KSUID(b);
}

Result<KSUID> KSUID::FromBytes(std::string_view bytes) {
  if (bytes.size() != 20) return Fail(Errorf("invalid KSUID length %d (want 20 bytes)", bytes.size()));
  Bytes b;
  std::memcpy(b.data(), bytes.data(), 20);
  return KSUID(b);
}

Result<KSUID> KSUID::Parse(std::string_view text) {
  if (text.size() != kTextSize) {
    return Fail(Errorf("invalid KSUID %q: want %d characters", text, kTextSize));
  }
  // value = value * 62 + digit, on a 20-byte big-endian number; a carry out of the top byte
  // means the text names a number above 2^160 - 1.
  Bytes b{};
  for (char c : text) {
    const int d = Base62Value(c);
    if (d < 0) return Fail(Errorf("invalid KSUID %q: bad character %q", text, c));
    unsigned carry = static_cast<unsigned>(d);
    // Runs from the last byte to the first, multiplying by 62 and passing the carry upwards. The
    // carry never exceeds 61, because 255 * 62 + 61 = 15871 and 15871 >> 8 = 61. For a text of
    // zeros ending in "10", the last byte becomes 1 and then 62.
    for (std::size_t i = b.size(); i-- > 0;) {
      const unsigned v = b[i] * 62u + carry;
      b[i] = static_cast<std::uint8_t>(v & 0xFF);
      carry = v >> 8;
    }
    // Needed even though the length is fixed, since 62^27 is larger than 2^160: 27 digits can name
    // numbers that 20 bytes cannot hold.
    if (carry != 0) return Fail(Errorf("invalid KSUID %q: value out of range", text));
  }
  return KSUID(b);
}

std::string KSUID::String() const {
  // Repeated division of the 20-byte number by 62, least significant digit first.
  Bytes n = bytes_;
  std::string out(kTextSize, '0');
  // Every position is written, so small numbers keep their leading zeros and the text length stays
  // fixed. 27 divisions always use up the number, as 2^160 is below 62^27.
  for (std::size_t pos = kTextSize; pos-- > 0;) {
    unsigned rem = 0;
    // One long division from the top byte down, leaving the quotient in `n` for the next digit.
    // `rem` is at most 61, so v is at most 15871 and v / 62 fits in a byte.
    for (auto& byte : n) {
      const unsigned v = rem << 8 | byte;
      byte = static_cast<std::uint8_t>(v / 62);
      rem = v % 62;
    }
    out[pos] = kBase62[rem];
  }
  return out;
}

std::uint32_t KSUID::Timestamp() const {
  // Reassembles the big-endian seconds that FromParts stored; the bytes are widened to 32 bits
  // first so that the shift by 24 stays unsigned.
  return std::uint32_t{bytes_[0]} << 24 | std::uint32_t{bytes_[1]} << 16 | std::uint32_t{bytes_[2]} << 8 | bytes_[3];
}

std::string KSUID::Payload() const { return std::string(bytes_.begin() + 4, bytes_.end()); }

}  // namespace base
