// The binary reader of Steam's app information cache ("appinfo.vdf").
//
// The file is another program's: every count, size and offset is checked against the bytes
// present before it is used, and nested tables are bounded by kMaxTableDepth.
#include <cstring>

#include "lib/base/format.h"
#include "lib/base/hash.h"
#include "shared/steam_config_parsing/steam_config_parsing.h"

namespace steam_config_parsing {

namespace {

// Compared with the first four bytes read low byte first, so a version 27 file starts with 27 44
// 56 07 in hex. Version 28 adds a digest to each entry, and version 29 also moves the keys into a
// shared string table.
constexpr uint32_t kVersion27 = 0x07564427;
constexpr uint32_t kVersion28 = 0x07564428;
constexpr uint32_t kVersion29 = 0x07564429;

// Little-endian reads from a view; the end-of-data errors as the readers describe them.
class byteReader {
 public:
  explicit byteReader(std::string_view data) : data_(data) {}

  size_t Offset() const { return pos_; }
  size_t Remaining() const { return data_.size() - pos_; }
  std::string_view Rest() const { return data_.substr(pos_); }

  // Takes `n` bytes as a view into the data, without copying. A short read uses up what is left:
  // with 2 bytes remaining, asking for 4 gives the unexpected EOF error, and asking again gives
  // plain EOF.
  base::Result<std::string_view> Bytes(size_t n) {
    if (Remaining() < n) {
      const bool none = Remaining() == 0;
      pos_ = data_.size();
      return base::Fail(none ? ErrEOF() : ErrUnexpectedEOF());
    }
    std::string_view out = data_.substr(pos_, n);
    pos_ += n;
    return out;
  }

  template <class T>
  base::Result<T> Number() {
    auto b = Bytes(sizeof(T));
    if (!b) return base::Fail(b.error());
    uint64_t v = 0;
    // Shifting makes the result independent of the machine's byte order: 2C 01 00 00 becomes 0x2C
    // + (0x01 << 8) = 300. The cast to unsigned char keeps bytes from 0x80 up from being
    // sign-extended over the higher ones.
    for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t(static_cast<unsigned char>((*b)[i])) << (8 * i);
    T out;
    // The bits are copied rather than converted, so a float or a negative integer comes out as
    // stored. Four-byte types go through uint32_t so that the copy takes the low half of `v` on
    // any machine.
    if constexpr (sizeof(T) == 8) {
      std::memcpy(&out, &v, 8);
    } else {
      uint32_t v32 = static_cast<uint32_t>(v);
      std::memcpy(&out, &v32, sizeof(T));
    }
    return out;
  }

  base::Result<uint8_t> Byte() {
    auto b = Bytes(1);
    if (!b) return base::Fail(b.error());
    return static_cast<uint8_t>((*b)[0]);
  }

  // Up to the next zero byte, which is dropped.
  base::Result<std::string> String() {
    // A string with no zero byte is plain EOF even when some of its bytes are present, unlike a
    // short read in Bytes.
    size_t end = data_.find('\0', pos_);
    if (end == std::string_view::npos) {
      pos_ = data_.size();
      return base::Fail(ErrEOF());
    }
    std::string out(data_.substr(pos_, end - pos_));
    pos_ = end + 1;
    return out;
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Owns the file's bytes and an index of views into them, so a copy would have views into another
// object's string; hence no copying. Read fills the index once, before the object is shared, and
// GetAppData then only reads it.
class steamAppInfo final : public SteamAppInfoParser {
 public:
  explicit steamAppInfo(std::string file) : file_(std::move(file)) {}
  steamAppInfo(const steamAppInfo&) = delete;
  steamAppInfo& operator=(const steamAppInfo&) = delete;

  // Checks the header and indexes the entries without parsing their bodies, so a damaged body
  // shows up only in GetAppData. A failure can leave the index half filled; newAppInfoParser then
  // drops the object.
  base::Status Read() {
    byteReader r(file_);
    auto version = r.Number<uint32_t>();
    if (!version) return base::Fail(version.error());
    auto universe = r.Number<uint32_t>();
    if (!universe) return base::Fail(universe.error());
    version_ = *version;
    if (version_ != kVersion27 && version_ != kVersion28 && version_ != kVersion29) {
      return base::Fail(base::Sprintf("unknown VDF version reading appInfo: 0x%08X", version_));
    }
    if (*universe != 1) return base::Fail(base::Sprintf("unknown VDF universe reading appInfo: %d", *universe));
    if (version_ == kVersion29) {
      auto offset = r.Number<int64_t>();
      if (!offset) return base::Fail(base::Errorf("error reading string table offset: %w", offset.error()));
      // The offset counts from the start of the file. The sign is tested before the cast, and the
      // upper bound keeps the substr in readStringTable within range.
      if (*offset < 0 || static_cast<uint64_t>(*offset) >= file_.size()) {
        return base::Fail(base::Sprintf("invalid string table offset %d", *offset));
      }
      // The table is read through a reader of its own, so `r` stays at byte 16 (4 + 4 + 8), where
      // the entries begin.
      if (auto st = readStringTable(static_cast<size_t>(*offset)); !st) return st;
    }
    for (;;) {
      auto appId = r.Number<uint32_t>();
      if (!appId) return base::Fail(appId.error());
      // App id 0 ends the list. Without it the loop runs into the end of the data and the whole
      // file is refused.
      if (*appId == 0) return {};
      auto size = r.Number<uint32_t>();
      if (!size) return base::Fail(size.error());
      if (r.Remaining() < *size) return base::Fail(base::Sprintf("invalid app entry size: %d", *size));
      auto body = r.Bytes(*size);
      // When an id occurs twice, the later entry replaces the earlier one.
      apps_.insert_or_assign(*appId, *body);
    }
  }

  // Parses the entry afresh on each call and returns a table that owns its strings, so the result
  // may outlive the parser.
  base::Result<Table> GetAppData(uint32_t appId) const override {
    auto it = apps_.find(appId);
    if (it == apps_.end()) return base::Fail(base::Sprintf("no app found with ID %d", appId));
    byteReader r(it->second);
    // Skips 40 bytes of header field by field, which decides the error for a short body: 8 bytes
    // end between fields and give EOF, 10 bytes end inside the third and give unexpected EOF.
    for (size_t width : {4, 4, 8, 20, 4}) {
      if (auto b = r.Bytes(width); !b) return base::Fail(b.error());
    }
    if (version_ == kVersion28 || version_ == kVersion29) {
      auto stored = r.Bytes(20);
      if (!stored) return base::Fail(stored.error());
      // The digest covers what follows it, so it must be taken before parsing moves the reader on.
      const std::string computed = base::hash::SHA1(r.Rest());
      if (computed != *stored) {
        return base::Fail(base::Sprintf("invalid binary data checksum (expected %s, got %s)", Hex(*stored),
                                        Hex(computed)));
      }
    }
    // The root counts as level 1, so kMaxTableDepth includes it.
    return parseSubSections(r, 1);
  }

 private:
  base::Status readStringTable(size_t offset) {
    byteReader r(std::string_view(file_).substr(offset));
    auto count = r.Number<uint32_t>();
    if (!count) return base::Fail(count.error());
    // Each string takes at least its zero byte: a count beyond what is left cannot be met.
    if (*count > r.Remaining()) return base::Fail(ErrEOF());
    keyStrings_.reserve(*count);
    for (uint32_t i = 0; i < *count; ++i) {
      auto s = r.String();
      if (!s) return base::Fail(s.error());
      keyStrings_.push_back(std::move(*s));
    }
    hasKeyStrings_ = true;
    return {};
  }

  // With a string table, a key is a four-byte index into it; otherwise it is written in place.
  // String values are in place in both forms. The key is copied because many entries may use the
  // same index.
  base::Result<std::string> readSectionKey(byteReader& r) const {
    if (!hasKeyStrings_) return r.String();
    auto index = r.Number<uint32_t>();
    if (!index) return base::Fail(index.error());
    if (*index >= keyStrings_.size()) return base::Fail(base::Sprintf("bad key index: %d", *index));
    return keyStrings_[*index];
  }

  // `T` picks which alternative of the KeyValue is set, and so how Value later prints it.
  template <class T>
  static base::Status readNumber(byteReader& r, KeyValue& value) {
    auto n = r.Number<T>();
    if (!n) return base::Fail(n.error());
    value.v = *n;
    return {};
  }

  // Reads type byte, key and value in turn until the end byte. Nested calls share `r`, so when one
  // returns the reader stands just past that table's end byte, ready for the parent's next item. A
  // failure at any level fails the whole entry.
  base::Result<Table> parseSubSections(byteReader& r, int depth) const {
    // Each level is a recursive call, so this bound also limits how much stack a file can use.
    if (depth > kMaxTableDepth) {
      return base::Fail(base::Sprintf("nested tables deeper than %d levels", kMaxTableDepth));
    }
    Table table;
    for (;;) {
      auto type = r.Byte();
      if (!type) return base::Fail(type.error());
      // The end byte has no key after it, so it must be tested before readSectionKey.
      if (*type == 8) return table;
      auto key = readSectionKey(r);
      if (!key) return base::Fail(key.error());
      KeyValue value;
      switch (*type) {
        case 0: {
          auto sub = parseSubSections(r, depth + 1);
          if (!sub) return base::Fail(sub.error());
          value.v = std::move(*sub);
          break;
        }
        case 1: {
          auto s = r.String();
          if (!s) return base::Fail(s.error());
          value.v = std::move(*s);
          break;
        }
        case 2:
          if (auto st = readNumber<int32_t>(r, value); !st) return base::Fail(st.error());
          break;
        case 3:
          if (auto st = readNumber<float>(r, value); !st) return base::Fail(st.error());
          break;
        case 7:
          if (auto st = readNumber<uint64_t>(r, value); !st) return base::Fail(st.error());
          break;
        case 10:
          if (auto st = readNumber<int64_t>(r, value); !st) return base::Fail(st.error());
          break;
        default:
          return base::Fail(base::Sprintf("unable to parse unknown value type: %d", int(*type)));
      }
      // A repeated key keeps its last value. Keys that differ only in case stay separate.
      table.insert_or_assign(std::move(*key), std::move(value));
    }
  }

  // Must stay unchanged while `apps_` is in use, since the entries there are views into it.
  const std::string file_;
  uint32_t version_ = 0;
  std::map<uint32_t, std::string_view> apps_;
  // Kept apart from `keyStrings_` being empty: a version 29 file with no strings still has index
  // keys, and these must fail as bad indexes rather than be read as text.
  bool hasKeyStrings_ = false;
  std::vector<std::string> keyStrings_;
};

}  // namespace

const base::Error& ErrEOF() {
  static const base::Error err = base::Error::New("EOF");
  return err;
}

const base::Error& ErrUnexpectedEOF() {
  static const base::Error err = base::Error::New("unexpected EOF");
  return err;
}

// The bytes move into the shared object before Read runs, so the views it stores point into the
// string at its final address.
base::Result<std::shared_ptr<const SteamAppInfoParser>> newAppInfoParser(std::string bytes) {
  auto reader = std::make_shared<steamAppInfo>(std::move(bytes));
  if (auto st = reader->Read(); !st) return base::Fail(st.error());
  return std::shared_ptr<const SteamAppInfoParser>(std::move(reader));
}

base::Result<std::shared_ptr<const SteamAppInfoParser>> factory::NewAppInfoParser(std::string bytes) const {
  return newAppInfoParser(std::move(bytes));
}

}  // namespace steam_config_parsing
