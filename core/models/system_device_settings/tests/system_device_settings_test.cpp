// The pointer settings' command chunks against a driver that records them and answers as told.
#include "core/models/system_device_settings/system_device_settings.h"

#include <gtest/gtest.h>

#include "core/device/driver/driver.h"
#include "core/device/driver/tests/quiet_driver.h"

namespace system_device_settings_test {

namespace driver = core::device::driver;
namespace sds = core::models::system_device_settings;
using Bytes = std::vector<std::uint8_t>;

class RecordingDriver final : public driver::testing::QuietDriver {
 public:
  struct Call {
    std::uint32_t handle, libraryType;
    Bytes packet;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
  std::uint32_t code = 0;
  // Payload bytes the library writes into its answer, by offset in the chunk.
  std::map<std::size_t, std::uint8_t> answer;

  driver::PacketResult SendCommand(std::uint32_t h, std::uint32_t t, const Bytes& p) override {
    calls.push_back({h, t, p});
    driver::PacketResult r{p, code};
    for (const auto& [at, b] : answer) r.Data[at] = b;
    return r;
  }
};

TEST(SystemMouseSettings, SetSendsOneChunkToTheCommandLibrary) {
  struct Case {
    sds::SystemMouseSettings values;
    Bytes want;
  };
  const Case cases[] = {
      {{10, 0}, {25, 0, 0, 0, 8, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0}},
      {{266, 3}, {25, 0, 0, 0, 8, 0, 0, 0, 10, 0, 0, 0, 3, 0, 0, 0}},
      {{-1, 511}, {25, 0, 0, 0, 8, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    RecordingDriver d;
    EXPECT_TRUE(sds::SetMousSettings(d, c.values));
    EXPECT_EQ(d.calls, (std::vector<RecordingDriver::Call>{{0, 2, c.want}})) << c.values.CPIvalue;
  }

  RecordingDriver failing;
  failing.code = 7;
  auto st = sds::SetMousSettings(failing, sds::kDefaultMouseSettings);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Error setting mouse data");
}

TEST(SystemMouseSettings, GetReadsTheAnswerEvenWhenItFails) {
  RecordingDriver untouched;
  auto zero = sds::GetMouseSettings(untouched);
  EXPECT_TRUE(zero.Err);
  EXPECT_EQ(zero.CPIvalue, 0);
  EXPECT_EQ(zero.Acceleration, 0);
  EXPECT_EQ(untouched.calls,
            (std::vector<RecordingDriver::Call>{{0, 2, {26, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}));

  RecordingDriver answering;
  answering.answer = {{8, 200}, {12, 7}, {9, 1}};  // byte 9 is no part of the value
  answering.code = 0x80000001;
  auto got = sds::GetMouseSettings(answering);
  ASSERT_FALSE(got.Err);
  EXPECT_EQ(got.Err.error().Text(), "Error getting mouse data");
  EXPECT_EQ(got.CPIvalue, 200);
  EXPECT_EQ(got.Acceleration, 7);
}

TEST(SystemMouseSettings, JsonForm) {
  EXPECT_EQ(*base::JsonMarshal(sds::kDefaultMouseSettings), R"({"cpi":10,"accel":0})");
  sds::SystemMouseSettings read;
  ASSERT_TRUE(base::JsonUnmarshal(R"({"cpi":5,"accel":2})", read));
  EXPECT_EQ(read, (sds::SystemMouseSettings{5, 2}));
}

}  // namespace system_device_settings_test
