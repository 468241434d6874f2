// The text reader and the lookups by key path.
#include "shared/steam_config_parsing/steam_config_parsing.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>

#include "lib/base/format.h"
#include "lib/base/strings.h"

namespace steam_config_parsing {

namespace {

// Plain comparisons leave the locale out of it, and bytes above 0x7F are simply not spaces, even
// where char is signed.
bool IsSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The key path as a source-like list literal: []string{"a", "b"}.
std::string PathLiteral(const KeyPath& path) {
  std::string out = "[]string{";
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += ", ";
    out += base::Sprintf("%q", path[i]);
  }
  out += "}";
  return out;
}

// The shortest digits that read back as the same float, written without an exponent.
std::string FloatText(float f) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  if (ec != std::errc()) return base::Sprintf("%v", f);
  std::string_view sci(buf, size_t(end - buf));
  // These have no digits or exponent to take apart. A positive infinity gains its sign and a nan
  // loses any it had.
  if (sci == "inf" || sci == "-inf" || sci == "nan" || sci == "-nan") {
    return sci[0] == '-' ? (sci[1] == 'i' ? "-Inf" : "NaN") : (sci[0] == 'i' ? "+Inf" : "NaN");
  }
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  // Splits the text at the exponent: 1.5 arrives as "1.5e+00", giving the digits "15" and exponent
  // 0.
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view expText = sci.substr(e + 1);
  // from_chars accepts a minus sign but not a plus.
  if (!expText.empty() && expText.front() == '+') expText.remove_prefix(1);
  std::from_chars(expText.data(), expText.data() + expText.size(), exponent);
  // The value is 0.digits times ten to (exponent + 1).
  const int point = exponent + 1;
  // `point` is where the decimal point falls within the digits. For 0.05 (digit 5, exponent -2) it
  // is -1, giving "0." + "0" + "5". For 1500 (digits 15, exponent 3) it is 4, so two zeros follow.
  // For 1.5 it is 1, which splits the digits into "1" and "5".
  if (point <= 0) {
    out += "0.";
    out.append(size_t(-point), '0');
    out += digits;
  } else if (size_t(point) >= digits.size()) {
    out += digits;
    out.append(size_t(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, size_t(point));
    out += '.';
    out += digits.substr(size_t(point));
  }
  return out;
}

}  // namespace

// Works through the text with a stack of open tables, the root at the bottom. A quoted string is a
// key when the top level has none pending, and otherwise the value for that key. A table joins its
// parent only when its bracket closes.
base::Result<Table> ParseAppMetadata(std::string_view text) {
  // The loop expects a token at `i` and skips space only after one, so leading space would be
  // refused as an unexpected character.
  text = base::strings::TrimSpace(text);
  struct Level {
    Table table;
    std::optional<std::string> pendingKey;
  };
  std::vector<Level> levels(1);
  size_t i = 0;
  auto skipSpace = [&] {
    while (i < text.size() && IsSpaceByte(text[i])) ++i;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      std::string s;
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char d = text[i++];
        // The byte after a backslash is taken as it stands: an escaped quote does not end the
        // string, and a doubled backslash gives one. A backslash at the very end of the text
        // leaves the string unclosed.
        if (d == '\\') {
          if (i >= text.size()) break;
          s += text[i++];
        } else if (d == '"') {
          closed = true;
          break;
        } else {
          s += d;
        }
      }
      if (!closed) return base::Fail("config file contains unclosed quotation mark");
      Level& cur = levels.back();
      if (cur.pendingKey) {
        cur.table.insert_or_assign(*cur.pendingKey, KeyValue{std::move(s)});
        cur.pendingKey.reset();
      } else {
        // Lookups lower-case their paths, so a key stored in mixed case could not be found by
        // them.
        cur.pendingKey = base::strings::ToLower(s);
      }
    } else if (c == '{') {
      ++i;
      // The key read before the bracket stays pending in the level below until this one closes.
      levels.emplace_back();
    } else if (c == '}') {
      ++i;
      // The bottom level is the root; popping it would leave no level to put the table in.
      if (levels.size() == 1) return base::Fail("malformed config file has too many close brackets");
      // Moved out first, because pop_back destroys the level that holds it.
      Table done = std::move(levels.back().table);
      levels.pop_back();
      Level& below = levels.back();
      // A repeated key replaces the earlier table whole; the two are not merged.
      below.table.insert_or_assign(below.pendingKey.value_or(std::string()), KeyValue{std::move(done)});
      below.pendingKey.reset();
    } else {
      return base::Fail(base::Sprintf("unexpected character at beginning of tokenization section: %s",
                                      std::string(1, c)));
    }
    skipSpace();
  }
  if (levels.size() != 1) return base::Fail("config file has unbalanced brackets");
  return std::move(levels.front().table);
}

base::Result<Table> NewAppMetadataValueMap(ioutils::IUtils& fs, std::string_view path) {
  auto text = fs.ReadFileAtMost(path, kMaxFileBytes);
  if (!text) return base::Fail(text.error());
  return ParseAppMetadata(*text);
}

base::Result<Table> NewAppMetadataValueMapFromFileSystem(std::string_view path) {
  return NewAppMetadataValueMap(ioutils::Default(), path);
}

// Each key but the last must lead to a table. The last may be a string, returned as written, or a
// number, turned into decimal text; a table there is an error.
base::Result<std::string> Value(const Table& table, const KeyPath& path) {
  if (path.empty()) return base::Fail("no key path given");
  const Table* cur = &table;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    const std::string key = base::strings::ToLower(path[i]);
    auto it = cur->find(key);
    if (it == cur->end()) return base::Fail(base::Sprintf("key %s not present", key));
    // Points into the caller's tree, so walking down copies no tables. The result is null when the
    // value is of another kind.
    cur = std::get_if<Table>(&it->second.v);
    if (cur == nullptr) return base::Fail(base::Sprintf("value for key %s is not a subkey", key));
  }
  const std::string key = base::strings::ToLower(path.back());
  auto it = cur->find(key);
  if (it == cur->end()) return base::Fail(base::Sprintf("no final value for key %s", key));
  const auto& v = it->second.v;
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* n = std::get_if<int32_t>(&v)) return std::to_string(*n);
  if (const auto* n = std::get_if<uint64_t>(&v)) return std::to_string(*n);
  if (const auto* n = std::get_if<int64_t>(&v)) return std::to_string(*n);
  if (const auto* f = std::get_if<float>(&v)) return FloatText(*f);
  return base::Fail(base::Sprintf("value for final key %s is a subkey", key));
}

// The returned pointer goes into `table` and is good only while that tree lives and the entry
// stays in place. Unlike Value, it needs the last key to be a table too.
base::Result<const Table*> IntermediateValue(const Table& table, const KeyPath& path) {
  if (path.empty()) return base::Fail("no key path given");
  const Table* cur = &table;
  for (size_t i = 0; i < path.size(); ++i) {
    const std::string key = base::strings::ToLower(path[i]);
    auto it = cur->find(key);
    if (it == cur->end()) {
      // Only a missing last key reports the whole path; an earlier one is named alone.
      if (i + 1 < path.size()) return base::Fail(base::Sprintf("key %s not present", key));
      return base::Fail(base::Sprintf("no value found for final key %s in %s", key, PathLiteral(path)));
    }
    cur = std::get_if<Table>(&it->second.v);
    if (cur == nullptr) return base::Fail(base::Sprintf("value for key %s is not a subkey", key));
  }
  return cur;
}

// A failed visit ends the walk and its error is passed on, while a visit returning true ends it
// with success. An entry that is not a table fails only when reached, so visits to earlier keys
// have already happened.
base::Status DoEachSubkey(const Table& table, const KeyPath& path, const SubkeyVisit& visit) {
  auto at = IntermediateValue(table, path);
  if (!at) return base::Fail(at.error());
  // std::map keeps its keys in byte order.
  for (const auto& [key, value] : **at) {
    const auto* sub = std::get_if<Table>(&value.v);
    if (sub == nullptr) return base::Fail(base::Sprintf("key %s at the given level is not a subkey", key));
    auto stop = visit(key, *sub);
    if (!stop) return base::Fail(stop.error());
    if (*stop) return {};
  }
  return {};
}

// The map's default ordering compares only std::string, hence the copy. No lower-casing here:
// "Type" and "type" are different keys.
bool HasKey(const Table& table, std::string_view key) { return table.find(std::string(key)) != table.end(); }

}  // namespace steam_config_parsing
