#include "shared/steam_config_parsing/steam_config_parsing.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace steam_config_parsing_test {

namespace scp = ::steam_config_parsing;

std::string Data(const std::string& name) { return std::string(std::getenv("KV_TEST_DATA")) + "/" + name; }

TEST(SteamConfigText, ReadsTablesEscapesAndCase) {
  auto root = scp::ParseAppMetadata(R"("LibraryFolders" { "1" "D:\\Games" "Two" "Mixed Case" })");
  ASSERT_TRUE(root) << root.error().Text();
  EXPECT_EQ(scp::Value(*root, {"libraryfolders", "1"}).value(), "D:\\Games");
  EXPECT_EQ(scp::Value(*root, {"LIBRARYFOLDERS", "two"}).value(), "Mixed Case");
  // Keys are stored lower case; HasKey compares as given.
  const scp::Table* lf = scp::IntermediateValue(*root, {"LibraryFolders"}).value();
  EXPECT_TRUE(scp::HasKey(*lf, "two"));
  EXPECT_FALSE(scp::HasKey(*lf, "Two"));
  // A backslash keeps the character after it, whatever it is.
  auto esc = scp::ParseAppMetadata(R"("k" "a\"b\nc")");
  ASSERT_TRUE(esc);
  EXPECT_EQ(scp::Value(*esc, {"k"}).value(), "a\"bnc");
  // No white space between tokens is fine; a later key replaces an earlier one.
  auto tight = scp::ParseAppMetadata(R"("a"{"b""1""b""2"})");
  ASSERT_TRUE(tight);
  EXPECT_EQ(scp::Value(*tight, {"a", "b"}).value(), "2");
}

TEST(SteamConfigText, ErrorTexts) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"// comment\n\"a\" \"b\"", "unexpected character at beginning of tokenization section: /"},
      {"\"a\" { \"b\" \"c", "config file contains unclosed quotation mark"},
      {"\"a\" { } }", "malformed config file has too many close brackets"},
      {"\"a\" { \"b\" {", "config file has unbalanced brackets"},
      {"\"a\" word", "unexpected character at beginning of tokenization section: w"},
  };
  for (const Case& c : cases) {
    auto root = scp::ParseAppMetadata(c.text);
    ASSERT_FALSE(root) << c.text;
    EXPECT_EQ(root.error().Text(), c.error) << c.text;
  }
}

TEST(SteamConfigText, ManifestFileThroughFileSystem) {
  auto root = scp::NewAppMetadataValueMapFromFileSystem(Data("appmanifest_440.acf"));
  ASSERT_TRUE(root) << root.error().Text();
  EXPECT_EQ(scp::Value(*root, {"AppState", "appid"}).value(), "440");
  EXPECT_EQ(scp::Value(*root, {"APPSTATE", "APPID"}).value(), "440");
  EXPECT_EQ(scp::Value(*root, {"AppState", "name"}).value(), "Team Fortress 2");
  // What the game-integration endpoints read of a manifest.
  EXPECT_EQ(scp::Value(*root, {"AppState", "installdir"}).value(), "Team Fortress 2");
  auto missing = scp::NewAppMetadataValueMapFromFileSystem(Data("no-such.acf"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Text().find("no such file or directory"), std::string::npos);
}

TEST(SteamConfigLookups, ValueAndIntermediateValueErrors) {
  scp::Table sub;
  sub["s"] = scp::KeyValue{std::string("text")};
  sub["i"] = scp::KeyValue{int32_t(-7)};
  sub["u"] = scp::KeyValue{uint64_t(18446744073709551615ull)};
  sub["l"] = scp::KeyValue{int64_t(-9000000000)};
  sub["f"] = scp::KeyValue{0.1f};
  sub["big"] = scp::KeyValue{1e20f};
  sub["small"] = scp::KeyValue{-0.00125f};
  sub["whole"] = scp::KeyValue{250.0f};
  sub["t"] = scp::KeyValue{scp::Table{}};
  scp::Table root;
  root["a"] = scp::KeyValue{sub};

  struct Case {
    scp::KeyPath path;
    const char* value;
    const char* error;
  } values[] = {
      {{"a", "s"}, "text", nullptr},
      {{"A", "I"}, "-7", nullptr},
      {{"a", "u"}, "18446744073709551615", nullptr},
      {{"a", "l"}, "-9000000000", nullptr},
      {{"a", "f"}, "0.1", nullptr},
      {{"a", "big"}, "100000000000000000000", nullptr},
      {{"a", "small"}, "-0.00125", nullptr},
      {{"a", "whole"}, "250", nullptr},
      {{"x", "s"}, nullptr, "key x not present"},
      {{"a", "s", "z"}, nullptr, "value for key s is not a subkey"},
      {{"a", "Nope"}, nullptr, "no final value for key nope"},
      {{"a", "T"}, nullptr, "value for final key t is a subkey"},
  };
  for (const Case& c : values) {
    auto v = scp::Value(root, c.path);
    if (c.value) {
      ASSERT_TRUE(v) << v.error().Text();
      EXPECT_EQ(*v, c.value);
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().Text(), c.error);
    }
  }

  struct ICase {
    scp::KeyPath path;
    const char* error;
  } inter[] = {
      {{"a", "t"}, nullptr},
      {{"x", "t"}, "key x not present"},
      {{"a", "Missing"}, "no value found for final key missing in []string{\"a\", \"Missing\"}"},
      {{"a", "s"}, "value for key s is not a subkey"},
  };
  for (const ICase& c : inter) {
    auto t = scp::IntermediateValue(root, c.path);
    if (c.error) {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().Text(), c.error);
    } else {
      ASSERT_TRUE(t) << t.error().Text();
    }
  }
}

TEST(SteamConfigLookups, DoEachSubkeyByteOrderStopAndErrors) {
  auto root = scp::ParseAppMetadata(R"("r" { "a" {} "2" {} "10" {} })");
  ASSERT_TRUE(root);
  std::vector<std::string> seen;
  auto st = scp::DoEachSubkey(*root, {"R"}, [&](const std::string& k, const scp::Table&) -> base::Result<bool> {
    seen.push_back(k);
    return false;
  });
  ASSERT_TRUE(st);
  EXPECT_EQ(seen, (std::vector<std::string>{"10", "2", "a"}));

  seen.clear();
  st = scp::DoEachSubkey(*root, {"r"}, [&](const std::string& k, const scp::Table&) -> base::Result<bool> {
    seen.push_back(k);
    return k == "2";
  });
  ASSERT_TRUE(st);
  EXPECT_EQ(seen, (std::vector<std::string>{"10", "2"}));

  seen.clear();
  st = scp::DoEachSubkey(*root, {"r"}, [&](const std::string& k, const scp::Table&) -> base::Result<bool> {
    seen.push_back(k);
    return base::Fail("visit failed");
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "visit failed");
  EXPECT_EQ(seen.size(), 1u);

  auto mixed = scp::ParseAppMetadata(R"("r" { "1" {} "2" "plain" "3" {} })");
  ASSERT_TRUE(mixed);
  seen.clear();
  st = scp::DoEachSubkey(*mixed, {"r"}, [&](const std::string& k, const scp::Table&) -> base::Result<bool> {
    seen.push_back(k);
    return false;
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "key 2 at the given level is not a subkey");
  EXPECT_EQ(seen, (std::vector<std::string>{"1"}));

  st = scp::DoEachSubkey(*root, {"none"}, [](const std::string&, const scp::Table&) -> base::Result<bool> {
    return false;
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "no value found for final key none in []string{\"none\"}");
}

}  // namespace steam_config_parsing_test
