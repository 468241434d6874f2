// Reading settings through the fixture model: request packets, scripted answers and JSON.
#include <gtest/gtest.h>

#include <thread>

#include "core/device/support/tests/api_testing.h"

namespace core::device::support {
namespace read_test {

using testing::Chunk;
using testing::Join;
using testing::kApiDevice;

class ReadTest : public testing::ApiDeviceTest {
 protected:
  std::string Read(const std::string& request) {
    auto r = ReadFromDevice(kApiDevice, request);
    return r ? *r : "error: " + r.error().Text();
  }
};

TEST_F(ReadTest, AnswersDecodeThroughTheIncomingStructure) {
  decl->AddHandle(2);
  drv->Answer = Chunk(0x80000000, {5, 0, 0x2C, 0x01});
  EXPECT_EQ(Read(R"({"report":{}})"), R"({"report":{"id":5,"level":300}})");
  // Only the first handle is read; the request carries the outgoing constant.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Read 1 0: 00 00 00 80 04 00 00 00 07 00 00 00"}));
  EXPECT_EQ(HookLog(), "(read-finally read-ok)");
}

TEST_F(ReadTest, ConstantReadsAndReducedRepliesNeedNoStructureOfTheirOwnShape) {
  EXPECT_EQ(Read(R"({"constant":{}})"), R"({"constant":{"k":42}})");
  EXPECT_TRUE(drv->Calls().empty());
  drv->Answer = Join({Chunk(0x80000000, {0xAA, 0xBB, 0xCC, 0xDD}), Chunk(0x80000000, {0x11, 0x22, 0x33, 0x44})});
  EXPECT_EQ(Read(R"({"split":{"q":1}})"), R"({"split":{"hi":51,"lo":187}})");
  EXPECT_EQ(Read(R"({"constant":{},"report":{}})").substr(0, 25), R"({"constant":{"k":42},"rep)");
}

TEST_F(ReadTest, FailuresAndGuards) {
  EXPECT_EQ(Read(R"({"nostruct":{}})"), "error: Can't find structure for nostruct");
  EXPECT_EQ(Read(R"({"missing":{}})"), "error: Can't find api for missing");
  EXPECT_TRUE(drv->Calls().empty());  // both failed before any I/O
  drv->NextCode = 0x1F;
  EXPECT_EQ(Read(R"({"report":{}})"), "error: Error reading from apidev(report) via SendCommand: 0x0000001f.");
  EXPECT_EQ(HookLog(), "(read-finally)");
  drv->NextCode = 0;
  decl->BlockCommandsAtomic = 1;
  EXPECT_EQ(Read(R"({"report":{}})"), "{}");
  decl->BlockCommandsAtomic = 0;
  decl->RemoveHandle(1);
  EXPECT_EQ(Read(R"({"report":{}})"), "error: No active handles to read from for device with PID '1234a001'.");
  EXPECT_EQ(Read("not json").substr(0, 7), "error: ");
  EXPECT_EQ(ReadFromDevice(0xBEEF, "{}").error().Text(), "Can't find device with PID '0xbeef'.");
}

TEST_F(ReadTest, SimulatedDevicesAnswerWithTheStoredText) {
  decl->IsConnectionSimulated = true;
  decl->SimulatedReadData["report"] = R"({"id": 1 ,"level":2})";
  EXPECT_EQ(Read(R"({"report":{}})"), R"({"report":{"id": 1 ,"level":2}})");
  EXPECT_EQ(Read(R"({"constant":{}})"), "error: Error simulating read of api constant: Not found in simulated data");
  EXPECT_TRUE(drv->Calls().empty());
  decl->SimulatedReadData.clear();
}

TEST_F(ReadTest, ConcurrentReadsOfOneApiKeepTheirOwnLoopState) {
  // The specifiers depend on loopcount; two readers at once must each see their own passes.
  ASSERT_TRUE(BindCurrentDeviceDeclaration(decl));
  auto v = parenth::ParseAndEvalAllInEnvironment(
      "(api looped (read-chunks-byte-specifiers '((repeat 50 (0 1 0)))) (api-read HID (read-chunk HIDIO 4 payload)))",
      decl->Env.get());
  ASSERT_TRUE(UnbindCurrentDeclaration());
  ASSERT_TRUE(v) << v.error().Text();
  auto api = parenth::ObjectValueAs<DeviceApi>(v->get(), kDeviceApiTag);
  std::vector<std::uint8_t> reply;
  for (int i = 0; i < 50; ++i) {
    auto c = Chunk(1, {static_cast<std::uint8_t>(i)});
    reply.insert(reply.end(), c.begin(), c.end());
  }
  auto want = ApplyReadChunkSpecifiersToBytes(*api, reply);
  ASSERT_TRUE(want);
  std::vector<std::thread> readers;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto got = ApplyReadChunkSpecifiersToBytes(*api, reply);
        if (!got || *got != *want) ++bad;
      }
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_FALSE(api->Env->BindingNamed("loopcount"));  // nothing left in the shared environment
}

}  // namespace read_test
}  // namespace core::device::support
