#include "shared/guid/guid.h"

#include <set>

#include <gtest/gtest.h>

#include "lib/base/log.h"

namespace guid {
namespace guid_test {

TEST(GuidNewUUIDTest, VersionFourTexts) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = NewUUID();
    ASSERT_EQ(id.size(), 36u);
    for (size_t k : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[k], '-') << id;
    EXPECT_EQ(id[14], '4') << id;                                // version
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;  // RFC 4122 variant
    for (char c : id) EXPECT_TRUE(c == '-' || std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(GuidNewUUIDTest, GeneratorFailureLogsAndGivesTheZeroUUID) {
  auto log = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("test", base::LogLevel::kFinest, log);
  std::string id = NewUUIDWith([]() -> base::Result<base::UUID> { return base::Fail("entropy source closed"); });
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("test");
  EXPECT_EQ(id, "00000000-0000-0000-0000-000000000000");
  auto records = log->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, base::LogLevel::kError);
  EXPECT_EQ(records[0].message, "Error generating UUID: entropy source closed");
}

}  // namespace guid_test
}  // namespace guid
