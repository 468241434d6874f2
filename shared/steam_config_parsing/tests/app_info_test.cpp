// The binary reader over files made by a small writer of the same format.
#include <gtest/gtest.h>

#include <cstring>

#include "lib/base/hash.h"
#include "shared/steam_config_parsing/tests/app_info_writer.h"
#include "shared/steam_config_parsing/steam_config_parsing.h"

namespace app_info_test {

namespace scp = ::steam_config_parsing;

using app_info_writer::k27;
using app_info_writer::k28;
using app_info_writer::k29;
using app_info_writer::Put;
using app_info_writer::tableWriter;
using app_info_writer::WriteAppInfo;

// A game's entry: common.type and one launch entry.
std::string GameData(bool indexed, std::vector<std::string>* keys) {
  // Uses each kind of value the reader knows: nested tables, a string, and 32-bit, float, unsigned
  // and signed 64-bit numbers.
  tableWriter w(indexed, keys);
  w.Open("appinfo").Open("common").Str("type", "Game").Int("count", 3).Float("ratio", 1.5f);
  w.U64("big", 1ull << 40).I64("neg", -5).Close();
  w.Open("config").Open("launch").Open("0").Str("executable", "run.sh").Close().Close().Close();
  // The first of these closes "appinfo"; the second ends the root table, which was never opened by
  // name.
  w.Close().Close();
  return w.Bytes();
}

// The same tree must come back from all three layouts: no digest, a digest, and a digest with
// indexed keys.
TEST(SteamAppInfo, ReadsEachVersion) {
  for (uint32_t version : {k27, k28, k29}) {
    std::vector<std::string> keys;
    std::string data = GameData(version == k29, &keys);
    auto parser = scp::newAppInfoParser(WriteAppInfo(version, {{440, data}, {570, data}}, keys));
    ASSERT_TRUE(parser) << std::hex << version << ": " << parser.error().Text();
    // Asks for the second entry, which is found only if the first was stepped over by exactly its
    // size.
    auto app = (*parser)->GetAppData(570);
    ASSERT_TRUE(app) << app.error().Text();
    EXPECT_EQ(scp::Value(*app, {"appinfo", "common", "type"}).value(), "Game");
    EXPECT_EQ(scp::Value(*app, {"appinfo", "common", "count"}).value(), "3");
    EXPECT_EQ(scp::Value(*app, {"appinfo", "common", "ratio"}).value(), "1.5");
    // Two to the 40th does not fit in 32 bits; a reader that kept only the low half would give 0.
    EXPECT_EQ(scp::Value(*app, {"appinfo", "common", "big"}).value(), "1099511627776");
    EXPECT_EQ(scp::Value(*app, {"appinfo", "common", "neg"}).value(), "-5");
    EXPECT_EQ(scp::Value(*app, {"appinfo", "config", "launch", "0", "executable"}).value(), "run.sh");
    auto none = (*parser)->GetAppData(7);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Text(), "no app found with ID 7");
  }
}

// Keys of the binary form are kept as stored; lookups lower-case the path.
TEST(SteamAppInfo, KeysKeptAsStored) {
  tableWriter w(false, nullptr);
  w.Str("Type", "game").Str("type", "tool").Close();
  auto parser = scp::newAppInfoParser(WriteAppInfo(k27, {{1, w.Bytes()}}, {}));
  ASSERT_TRUE(parser);
  auto app = (*parser)->GetAppData(1);
  ASSERT_TRUE(app);
  EXPECT_TRUE(scp::HasKey(*app, "Type"));
  // The path becomes "type", so the second entry is found; the one stored as "Type" cannot be
  // reached through Value.
  EXPECT_EQ(scp::Value(*app, {"TYPE"}).value(), "tool");
}

TEST(SteamAppInfo, FileErrors) {
  std::vector<std::string> keys;
  const std::string good29 = WriteAppInfo(k29, {{1, GameData(true, &keys)}}, keys);
  std::vector<std::string> noKeys;
  const std::string good28 = WriteAppInfo(k28, {{1, GameData(false, &noKeys)}}, {});

  // Replaces the eight-byte string table offset, which follows the version and universe at byte 8.
  auto withOffset = [&](int64_t offset) {
    std::string s = good29;
    std::memcpy(s.data() + 8, &offset, 8);
    return s;
  };
  // Follows the stored offset to the string table and replaces the count at its head.
  auto withCount = [&](uint32_t count) {
    std::string s = good29;
    int64_t offset;
    std::memcpy(&offset, s.data() + 8, 8);
    std::memcpy(s.data() + offset, &count, 4);
    return s;
  };
  std::string badUniverse = good28;
  // Byte 4 is the low byte of the universe, so 1 becomes 2.
  badUniverse[4] = 2;
  // Keeps the version, the universe and the first app id, then claims 1000 bytes with only 10
  // behind them.
  std::string badSize = good28.substr(0, 12);
  Put(badSize, uint32_t(1000));
  badSize += std::string(10, 'x');

  // Each file must be refused while it is being indexed. "no offset" keeps 12 bytes, so only 4 of
  // the offset's 8 are there. "count barely beyond" gets past the early check on the count, since
  // names take more than one byte each, and fails on looking for one string too many.
  struct Case {
    const char* name;
    std::string file;
    std::string error;
  } cases[] = {
      {"empty", "", "EOF"},
      {"cut version", std::string("\x27\x44", 2), "unexpected EOF"},
      {"unknown version", WriteAppInfo(0x07564426, {}, {}), "unknown VDF version reading appInfo: 0x07564426"},
      {"universe", badUniverse, "unknown VDF universe reading appInfo: 2"},
      {"no offset", good29.substr(0, 12), "error reading string table offset: unexpected EOF"},
      {"offset at length", withOffset(int64_t(good29.size())),
       "invalid string table offset " + std::to_string(good29.size())},
      {"negative offset", withOffset(-1), "invalid string table offset -1"},
      {"count beyond strings", withCount(100), "EOF"},
      {"count barely beyond", withCount(uint32_t(keys.size() + 1)), "EOF"},
      {"no end mark", WriteAppInfo(k28, {{1, GameData(false, &noKeys)}}, {}, false), "EOF"},
      {"entry size", badSize, "invalid app entry size: 1000"},
  };
  for (const Case& c : cases) {
    auto parser = scp::newAppInfoParser(c.file);
    ASSERT_FALSE(parser) << c.name;
    EXPECT_EQ(parser.error().Text(), c.error) << c.name;
  }
  // The unaltered file must pass, or the refusals above would prove nothing about the changes
  // made.
  EXPECT_TRUE(scp::newAppInfoParser(good29));
}

TEST(SteamAppInfo, EntryErrors) {
  // Folds both stages into one result, so an error may come from indexing or from the entry. The
  // parser is gone on return, which is fine because the table owns its data.
  auto get = [](const std::string& file, uint32_t appId) -> base::Result<scp::Table> {
    auto parser = scp::newAppInfoParser(file);
    if (!parser) return base::Fail(parser.error());
    return (*parser)->GetAppData(appId);
  };
  std::vector<std::string> noKeys;
  const std::string data = GameData(false, &noKeys);

  // Altered data: refused under 28 (stored digest first), read under 27.
  std::string altered28 = WriteAppInfo(k28, {{1, data}}, {});
  const size_t at = altered28.find("run.sh");
  // Without this a missing text would make `at` an index far outside the string.
  ASSERT_NE(at, std::string::npos);
  altered28[at] = 'R';
  auto refused = get(altered28, 1);
  ASSERT_FALSE(refused);
  // The digest in the file was made from the data before the change, so this is the expected side
  // of the message.
  const std::string stored = base::hash::SHA1Hex(data);
  std::string changed = data;
  changed[changed.find("run.sh")] = 'R';
  EXPECT_EQ(refused.error().Text(), "invalid binary data checksum (expected " + stored + ", got " +
                                        base::hash::SHA1Hex(changed) + ")");
  std::string altered27 = WriteAppInfo(k27, {{1, data}}, {});
  // Version 27 has no digest, so the same change goes unnoticed and shows up in the value read.
  altered27[altered27.find("run.sh")] = 'R';
  auto read = get(altered27, 1);
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ(scp::Value(*read, {"appinfo", "config", "launch", "0", "executable"}).value(), "Run.sh");

  // Bodies cut inside the header or the digest.
  auto shortBody = [](uint32_t version, size_t size) {
    // Builds a file with one entry, app 5, and a proper end mark, so indexing succeeds and the
    // error comes from reading the body.
    std::string out;
    Put(out, version);
    Put(out, uint32_t(1));
    Put(out, uint32_t(5));
    Put(out, uint32_t(size));
    out += std::string(size, 'h');
    Put(out, uint32_t(0));
    return out;
  };

  tableWriter unknown(false, nullptr);
  // Type 5 is refused once its key has been read, so the four filler bytes are never looked at.
  unknown.Str("a", "b").Key(5, "odd").Raw("xxxx").Close();
  std::vector<std::string> keys;
  tableWriter badIndex(true, &keys);
  // A string item whose key is index 9, low byte first, with far fewer keys recorded. The explicit
  // length is needed because the literal contains zero bytes.
  badIndex.Str("a", "b").Raw(std::string("\x01\x09\x00\x00\x00", 5)).Close();
  std::string deep;
  // Each three-byte step opens a table named "k". The root is level 1, so the 64th step asks for
  // level 65 and is refused; the loop makes 65.
  for (int i = 0; i <= scp::kMaxTableDepth; ++i) deep += std::string("\x00k\x00", 3);
  deep += std::string(scp::kMaxTableDepth + 1, '\x08');
  deep += '\x08';
  std::string atBound;
  // 63 nested tables plus the root make exactly 64 levels, the deepest allowed, and so need 64 end
  // bytes.
  for (int i = 0; i < scp::kMaxTableDepth - 1; ++i) atBound += std::string("\x00k\x00", 3);
  atBound += std::string(scp::kMaxTableDepth, '\x08');

  // A 10-byte body ends 2 bytes into the third header field. One of 40 holds the header and
  // nothing else, so the first type byte is missing. One of 45 under version 28 leaves 5 of the
  // digest's 20 bytes. "no end byte" has one whole item and then stops, and "cut number" has 2 of
  // the 4 bytes it needs.
  struct Case {
    const char* name;
    std::string file;
    const char* error;
  } cases[] = {
      {"cut in header", shortBody(k27, 10), "unexpected EOF"},
      {"header only", shortBody(k27, 40), "EOF"},
      {"cut digest", shortBody(k28, 45), "unexpected EOF"},
      {"no end byte", WriteAppInfo(k27, {{5, std::string("\x01k\x00v\x00", 5)}}, {}), "EOF"},
      {"cut number", WriteAppInfo(k27, {{5, std::string("\x02k\x00\x01\x02", 5)}}, {}), "unexpected EOF"},
      {"unknown type", WriteAppInfo(k27, {{5, unknown.Bytes()}}, {}), "unable to parse unknown value type: 5"},
      {"bad key index", WriteAppInfo(k29, {{5, badIndex.Bytes()}}, keys), "bad key index: 9"},
      {"nesting past the bound", WriteAppInfo(k27, {{5, deep}}, {}), "nested tables deeper than 64 levels"},
  };
  for (const Case& c : cases) {
    auto app = get(c.file, 5);
    ASSERT_FALSE(app) << c.name;
    EXPECT_EQ(app.error().Text(), c.error) << c.name;
  }
  // The partner of the nesting case above: together they fix the bound from both sides.
  auto bound = get(WriteAppInfo(k27, {{5, atBound}}, {}), 5);
  EXPECT_TRUE(bound) << bound.error().Text();
}

}  // namespace app_info_test
