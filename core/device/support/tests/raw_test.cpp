// Raw device access: caller-made bytes to every handle, reads from the first.
#include <gtest/gtest.h>

#include "core/device/support/tests/api_testing.h"

namespace core::device::support {
namespace raw_test {

using testing::kApiDevice;

class RawTest : public testing::ApiDeviceTest {};

TEST_F(RawTest, WritesGoToEveryHandleAndFailuresNameTheDevice) {
  decl->AddHandle(2);
  const std::vector<std::uint8_t> data = {1, 2, 3, 4};
  ASSERT_TRUE(RawWriteToDevice(kApiDevice, 4, data, false));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Write 1 4: 01 02 03 04", "Write 2 4: 01 02 03 04"}));
  drv->Script = {{{}, 0xBAAAAAAA}, {{}, 0x42}};
  auto st = RawWriteToDevice(kApiDevice, 4, data, true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Error writing to apidev: 0x42.");
  for (auto* flag : {&decl->IsCounterfeitFlag}) {
    flag->store(1);
    EXPECT_TRUE(RawWriteToDevice(kApiDevice, 4, data, false));
    flag->store(0);
  }
  decl->IsConnectionSimulated = true;
  EXPECT_TRUE(RawWriteToDevice(kApiDevice, 4, data, false));
  EXPECT_EQ(RawReadFromDevice(kApiDevice, 4, data, false).error().Text(),
            "Simulated connections do not support RawReadFromDevice");
  EXPECT_EQ(drv->Calls().size(), 4u);
  EXPECT_EQ(RawWriteToDevice(0xBEEF, 4, data, false).error().Text(), "Can't find device with PID 'beef'.");
}

TEST_F(RawTest, ReadsAndSendsUseTheFirstHandle) {
  decl->AddHandle(2);
  drv->Answer = {9, 9};
  auto r = RawReadFromDevice(kApiDevice, 2, {1}, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(testing::Hex(*r), "09 09");
  drv->NextCode = 3;
  EXPECT_EQ(RawSendCommandToDevice(kApiDevice, 2, {1}, true).error().Text(), "Error sending command to apidev: 0x3.");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Read 1 2: 01", "SendCommand 1 2: 01"}));
  decl->RemoveHandle(1);
  decl->RemoveHandle(2);
  EXPECT_EQ(RawReadFromDevice(kApiDevice, 2, {1}, false).error().Text(),
            "No active handles to read from for device with PID '1234a001'.");
}

}  // namespace raw_test
}  // namespace core::device::support
