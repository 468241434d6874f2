// DNS configuration records: the entries' rules, and lookups against a loopback name server.
#include "shared/dynamic_config/dynamic_config.h"

#include <gtest/gtest.h>

#include "shared/dynamic_config/testing/dns_fake.h"

namespace dynamic_config_test {

TEST(DynamicConfig, EntriesFollowTheKeyRules) {
  struct Case {
    std::string name;
    std::vector<std::string> texts;
    dynamic_config::Entries want;
  };
  const Case cases[] = {
      {"plain", {"writekey=abc", "endpoint=https://x.test"}, {{"writekey", "abc"}, {"endpoint", "https://x.test"}}},
      {"first of two cases wins", {"WriteKey=first", "writekey=second"}, {{"writekey", "first"}}},
      {"no equals sign is empty", {"endpoint"}, {{"endpoint", ""}}},
      {"empty key ignored", {"=orphan", "a=1"}, {{"a", "1"}}},
      {"value keeps later equals signs and case", {"Endpoint=https://X.test/?a=b"}, {{"endpoint", "https://X.test/?a=b"}}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(dynamic_config::ParseEntries(c.texts), c.want) << c.name;
}

TEST(DynamicConfig, FetchReadsTheTXTRecordsOfTheName) {
  auto dns = dynamic_config::testing::DnsFake::Start();
  ASSERT_TRUE(dns.has_value()) << dns.error().Text();
  dynamic_config::SetNameServer("127.0.0.1", (*dns)->Port());
  // A long value comes in two character strings of one record.
  (*dns)->SetRecords({{"writekey=KEY"}, {"endpoint=https://ingest.", "example.test"}, {"WRITEKEY=later"}});
  auto entries = dynamic_config::FetchDynamicConfig("legacy._segment._tcp.test.example");
  ASSERT_TRUE(entries.has_value()) << entries.error().Text();
  EXPECT_EQ(*entries, (dynamic_config::Entries{{"writekey", "KEY"}, {"endpoint", "https://ingest.example.test"}}));
  ASSERT_FALSE((*dns)->Asked().empty());
  EXPECT_EQ((*dns)->Asked().back(), "legacy._segment._tcp.test.example.");

  (*dns)->SetRecords({});  // no such name
  auto missing = dynamic_config::FetchDynamicConfig("legacy._segment._tcp.gone.example");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Text().starts_with("lookup legacy._segment._tcp.gone.example: ")) << missing.error().Text();
  dynamic_config::SetNameServer("", 0);
}

}  // namespace dynamic_config_test
