// Byte conversion, UUID and checksum built-ins: little-endian writers and readers between
// interpreter numbers and byte arrays, text to bytes, decimal to hexadecimal text, UUIDs, and the
// two firmware-image checksums (the STM32 word CRC and the Nordic CRC-32).
#include <array>
#include <charconv>
#include <optional>

#include "core/device/support/builtin_args.h"
#include "core/device/support/builtins.h"
#include "lib/base/format.h"
#include "lib/base/hash.h"
#include "lib/base/ids.h"
#include "parenth/parenth.h"

namespace core::device::support {

using parenth::Data;
using parenth::DataPtr;
using parenth::SymbolTableFrame;

namespace {

// Every name of a built-in registered with one body.
void Register(std::initializer_list<std::string_view> names, std::string_view spec, const parenth::PrimitiveBody& body) {
  for (std::string_view n : names) parenth::MakePrimitiveFunction(n, spec, body);
}

// The low `width` bytes of a number, least significant first. The signed and unsigned writers
// share this: both keep the low bits of the same value.
parenth::PrimitiveBody NumberToBytes(std::string name, int width) {
  return [name = std::move(name), width](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    Data* n = parenth::Car(args);
    if (!IsNumberCell(n)) return FormError(name + " requires a number as its first argument", env);
    auto v = static_cast<std::uint64_t>(parenth::IntegerValue(n));
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width));
    for (int i = 0; i < width; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    return parenth::ByteArrayWithValue(std::move(out));
  };
}

// A little-endian reading of exactly `width` bytes, sign-extended when `isSigned`. `name` is the
// operation the messages name, whichever name the call used.
parenth::PrimitiveBody BytesToNumber(std::string name, int width, bool isSigned) {
  return [name = std::move(name), width, isSigned](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    const parenth::ByteArray* bytes = parenth::ByteArrayValue(parenth::Car(args));
    if (!bytes) return FormError(name + " requires a bytearray as its first argument", env);
    std::vector<std::uint8_t> b = bytes->Bytes();
    if (b.size() != static_cast<std::size_t>(width)) return FormError(base::Sprintf("%s requires a bytearray of size %d", name, width), env);
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[static_cast<std::size_t>(i)];
    if (isSigned) {
      const std::uint64_t sign = std::uint64_t{1} << (8 * width - 1);
      if ((v & sign) != 0) return parenth::IntegerWithValue(static_cast<std::int64_t>(v | ~((sign << 1) - 1)));
    }
    return parenth::IntegerWithValue(static_cast<std::int64_t>(v));
  };
}

// Signed decimal text as the 64-bit integer it names: an optional sign, then digits only.
std::optional<std::int64_t> ParseDecimal(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

base::Result<DataPtr> DecimalToHexString(Data* args, SymbolTableFrame* env) {
  Data* a = parenth::Car(args);
  std::int64_t v = 0;
  if (IsIntegerCell(a)) {
    v = parenth::IntegerValue(a);
  } else if (a != nullptr && (a->Type == parenth::StringType || a->Type == parenth::SymbolType)) {
    std::string text = parenth::StringValue(a);
    auto parsed = ParseDecimal(text);
    if (!parsed) return FormError("string argument to decimal-to-hex-string must be parseable as an integer, got " + text, env);
    v = *parsed;
  } else {
    return FormError("argument to decimal-to-hex-string must be an integer or a string containing an integer", env);
  }
  // The magnitude in unsigned arithmetic, so INT64_MIN has one too.
  std::uint64_t magnitude = v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  char buf[17];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, magnitude, 16);
  (void)ec;  // 16 digits always fit
  return parenth::StringWithValue((v < 0 ? "-" : "") + std::string(buf, end));
}

// The CRC-32 table of polynomial 0x04C11DB7, most significant bit first.
std::array<std::uint32_t, 256> Stm32Table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) != 0 ? (c << 1) ^ 0x04C11DB7u : c << 1;
    t[i] = c;
  }
  return t;
}

// CRC-32/MPEG-2 over the data with every 4-byte group's order reversed, the last group padded
// with zero bytes at its end: what the STM32 CRC unit computes over 32-bit words.
std::uint32_t Stm32Crc(const std::array<std::uint32_t, 256>& table, const std::vector<std::uint8_t>& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t at = 0; at < data.size(); at += 4) {
    std::uint8_t group[4] = {0, 0, 0, 0};
    for (std::size_t k = 0; k < 4 && at + k < data.size(); ++k) group[k] = data[at + k];
    for (int k = 3; k >= 0; --k) crc = (crc << 8) ^ table[(crc >> 24) ^ group[k]];
  }
  return crc;
}

base::Result<const parenth::ByteArray*> ByteArrayArg(std::string_view name, Data* a, SymbolTableFrame* env) {
  if (const parenth::ByteArray* b = parenth::ByteArrayValue(a)) return b;
  auto e = FormError(base::Sprintf("%s expects a bytearray, got %s", name, parenth::TypeName(a)), env);
  return std::unexpected(e.error());
}

DataPtr UuidBytes(const base::UUID& u) { return parenth::ByteArrayWithValue({u.bytes().begin(), u.bytes().end()}); }

}  // namespace

void RegisterByteBuiltins() {
  Register({"uint32-to-bytes", "uint32->bytes"}, "1", NumberToBytes("uint32-to-bytes", 4));
  Register({"uint16-to-bytes", "uint16->bytes"}, "1", NumberToBytes("uint16-to-bytes", 2));
  Register({"uint32-to-uint8-bytes", "uint32->uint8-bytes"}, "1", NumberToBytes("uint32-to-uint8-bytes", 1));
  Register({"uint32-to-uint16-bytes", "uint32->uint16-bytes"}, "1", NumberToBytes("uint32-to-uint16-bytes", 2));
  Register({"signed-int32-to-bytes", "int32->bytes"}, "1", NumberToBytes("signed-int32-to-bytes", 4));
  Register({"signed-int16-to-bytes", "int16->bytes"}, "1", NumberToBytes("signed-int16-to-bytes", 2));
  Register({"uint16-from-bytes", "bytes->uint16"}, "1", BytesToNumber("uint16-from-bytes", 2, false));
  Register({"uint32-from-bytes", "bytes->uint32"}, "1", BytesToNumber("uint32-from-bytes", 4, false));
  Register({"bytes->int32"}, "1", BytesToNumber("int32-from-bytes", 4, true));
  Register({"bytes->signed-int16"}, "1", BytesToNumber("signed-int16-from-bytes", 2, true));
  parenth::MakePrimitiveFunction("string->bytearray", "1", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    if (!IsStringCell(parenth::Car(args))) return FormError("string->bytearray requires a string as its first argument", env);
    std::string text = parenth::StringValue(parenth::Car(args));
    return parenth::ByteArrayWithValue({text.begin(), text.end()});
  });
  parenth::MakePrimitiveFunction("decimal-to-hex-string", "1", DecimalToHexString);

  parenth::MakePrimitiveFunction("gen-uuid-string", "0", [](Data*, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto u = base::UUID::NewRandom();
    if (!u) return FormError(u.error().Text(), env);
    return parenth::StringWithValue(u->String());
  });
  parenth::MakePrimitiveFunction("gen-uuid-bytes", "0", [](Data*, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto u = base::UUID::NewRandom();
    if (!u) return FormError(u.error().Text(), env);
    return UuidBytes(*u);
  });
  parenth::MakePrimitiveFunction("uuid-bytes->string", "1", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto b = ByteArrayArg("uuid-bytes->string", parenth::Car(args), env);
    if (!b) return std::unexpected(b.error());
    std::vector<std::uint8_t> bytes = (*b)->Bytes();
    auto u = base::UUID::FromBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!u) return FormError(u.error().Text(), env);
    return parenth::StringWithValue(u->String());
  });
  parenth::MakePrimitiveFunction("uuid-string->bytes", "1", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    Data* a = parenth::Car(args);
    if (!IsStringCell(a)) return FormError(base::Sprintf("uuid-string->bytes expects a string, got %s", parenth::TypeName(a)), env);
    auto u = base::UUID::Parse(parenth::StringValue(a));
    if (!u) return FormError(u.error().Text(), env);
    return UuidBytes(*u);
  });

  // Built once here: device files run the CRC over whole firmware images.
  auto table = std::make_shared<const std::array<std::uint32_t, 256>>(Stm32Table());
  parenth::MakePrimitiveFunction("stm32-crc", "1", [table](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto b = ByteArrayArg("stm32-crc", parenth::Car(args), env);
    if (!b) return std::unexpected(b.error());
    return parenth::IntegerWithValue(Stm32Crc(*table, (*b)->Bytes()));
  });
  parenth::MakePrimitiveFunction("nordic-crc", "1", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto b = ByteArrayArg("nordic-crc", parenth::Car(args), env);
    if (!b) return std::unexpected(b.error());
    std::vector<std::uint8_t> bytes = (*b)->Bytes();
    return parenth::IntegerWithValue(base::hash::CRC32(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  });
}

}  // namespace core::device::support
