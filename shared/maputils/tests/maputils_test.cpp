#include "shared/maputils/maputils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace maputils {
namespace maputils_test {

struct Profile {
  std::string name;
  Time lastDeployTime;
  std::string creationTime;  // a time text into a text field stays text
  static base::JsonFields JsonDecl() {
    return {"Profile",
            {base::JsonField<&Profile::name>("name"), base::JsonField<&Profile::lastDeployTime>("lastDeployTime"),
             base::JsonField<&Profile::creationTime>("creationTime")}};
  }
};

TEST(DecodeWithTimeFields, TheThreeTimeForms) {
  struct Case {
    nlohmann::json value;
    int64_t wantUnixNano;
  };
  const Case cases[] = {
      {1500.9, 1'500'000'000},  // truncated to whole milliseconds
      {-1500.9, -1'500'000'000},
      {int64_t{1500}, 1'500'000'000},
      {"2024-03-01T12:00:00Z", 1'709'294'400'000'000'000},
      {"2024-03-01T13:00:00.5+01:00", 1'709'294'400'500'000'000},
  };
  for (const Case& c : cases) {
    Profile p;
    nlohmann::json in = {{"NAME", "racing"}, {"lastdeploytime", c.value}, {"creationTime", "2024-03-01T12:00:00Z"},
                         {"unknown", 1}};
    auto st = DecodeWithTimeFields(in, p);
    ASSERT_TRUE(st) << c.value.dump() << ": " << st.error().Text();
    EXPECT_EQ(p.lastDeployTime.value.UnixNano(), c.wantUnixNano) << c.value.dump();
    EXPECT_EQ(p.name, "racing") << "keys match regardless of case";
    EXPECT_EQ(p.creationTime, "2024-03-01T12:00:00Z");
  }
  Profile p;
  ASSERT_TRUE(DecodeWithTimeFields(nlohmann::json{{"lastDeployTime", 0.0}}, p));
  EXPECT_TRUE(p.lastDeployTime.value.IsLocal()) << "milliseconds are read in the local zone";
}

TEST(DecodeWithTimeFields, RefusesWhatIsNoPointInTime) {
  const nlohmann::json bad[] = {
      "yesterday",
      true,
      nlohmann::json::array({1}),
      1e300,                                  // beyond any time
      9.3e12,                                 // nanoseconds would not fit in 64 bits
      std::numeric_limits<uint64_t>::max(),
      std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(),
  };
  for (const nlohmann::json& v : bad) {
    Profile p;
    p.name = "kept";
    auto st = DecodeWithTimeFields(nlohmann::json{{"lastDeployTime", v}}, p);
    EXPECT_FALSE(st) << v.dump();
    EXPECT_EQ(p.lastDeployTime.value.UnixNano(), base::Time().UnixNano()) << v.dump();
  }
  EXPECT_FALSE(FromMilliseconds(std::nan("")));
  EXPECT_FALSE(FromMilliseconds(-std::numeric_limits<double>::infinity()));
  EXPECT_TRUE(FromMilliseconds(9.2e12));
}

TEST(DecodeWithTimeFields, NullLeavesTheTimeAndTimesWriteAsText) {
  Profile p;
  p.lastDeployTime.value = base::Time::FromUnix(10);
  ASSERT_TRUE(DecodeWithTimeFields(nlohmann::json{{"lastDeployTime", nullptr}}, p));
  EXPECT_EQ(p.lastDeployTime.value.Unix(), 10);
  EXPECT_EQ(*p.lastDeployTime.MarshalJSON(), "\"1970-01-01T00:00:10Z\"");
}

}  // namespace maputils_test
}  // namespace maputils
