// Writing settings documents through the fixture model: packets, order, cache and guards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/device/support/tests/api_testing.h"

namespace core::device::support {
namespace write_test {

using testing::kApiDevice;

class WriteTest : public testing::ApiDeviceTest {
 protected:
  void TearDown() override {
    SetLightingSyncControl(nullptr);
    SetFirmwareProgressNotifier(nullptr);
    testing::ApiDeviceTest::TearDown();
  }
  void Write(const std::string& doc, bool all = false) {
    auto st = WriteToDevice(kApiDevice, doc, all);
    ASSERT_TRUE(st) << st.error().Text();
  }
  std::string Cache() const { return parenth::String(decl->CachedSettings().get()); }
  // The command word of each driver call's first chunk, in order.
  std::vector<int> Commands() const {
    std::vector<int> out;
    for (const auto& c : drv->Calls()) out.push_back(c.Packet.empty() ? -1 : c.Packet[0]);
    return out;
  }
};

TEST_F(WriteTest, DocumentGivesExpectedPacketsInPriorityAndCommitOrder) {
  Write(R"({"commit_settings":{"c":9},"mode":{"m":1,"speed":258},"a":{"v":1},"b":{"v":2},"c":{"v":3}})");
  // a, b, c are prioritised (the one named last first); the dependency of mode is written with
  // nil; commit_settings comes last.
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "Write 1 0: 0D 00 00 00 04 00 00 00 03 00 00 00",
                         "Write 1 0: 0C 00 00 00 04 00 00 00 02 00 00 00",
                         "Write 1 0: 0B 00 00 00 04 00 00 00 01 00 00 00",
                         "Write 1 0: 0A 00 00 00 04 00 00 00 00 00 00 00",
                         "Write 1 0: 00 00 00 00 06 00 00 00 01 00 02 01 00 00 00 00",
                         "Write 1 0: 07 00 00 00 04 00 00 00 09 00 00 00",
                     }));
}

TEST_F(WriteTest, OnlyChangesAreWrittenUnlessForcedAndForcedWritesLeaveTheCache) {
  const std::string doc = R"({"mode":{"m":1,"speed":2},"exempt":{"e":5},"zones":{"z":[{"r":1},{"g":2}]}})";
  Write(doc);
  const std::string cached = Cache();
  EXPECT_EQ(Commands(), (std::vector<int>{8, 0, 5, 10}));  // dependencies follow the changes
  // The same again: only the cache-exempt API.
  Write(doc);
  EXPECT_EQ(Commands(), (std::vector<int>{8, 0, 5, 10, 8}));
  // One change: that API and its dependency.
  Write(R"({"mode":{"m":2,"speed":2},"exempt":{"e":5},"zones":{"z":[{"r":1},{"g":2}]}})");
  EXPECT_EQ(Commands(), (std::vector<int>{8, 0, 5, 10, 8, 8, 0, 10}));
  // Forced: everything, cache untouched.
  const std::string before = Cache();
  Write(doc, true);
  EXPECT_EQ(drv->Calls().size(), 12u);
  EXPECT_EQ(Cache(), before);
  EXPECT_NE(before, cached);
  // Busting the cache writes the next document in full; optimize off writes everything too.
  ASSERT_TRUE(BustCache(kApiDevice));
  Write(doc);
  EXPECT_EQ(drv->Calls().size(), 16u);
  SetOptimize(false);
  Write(doc);
  EXPECT_EQ(drv->Calls().size(), 20u);
}

TEST_F(WriteTest, ZonesLoopSendsOneChunkPerPass) {
  Write(R"({"zones":{"z":[{"r":1,"g":2,"b":3,"w":4},{"r":5,"g":6,"b":7,"w":8}]}})");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Write 1 0: 05 00 00 00 04 00 00 00 01 02 03 04 "
                                               "05 00 00 00 04 00 00 00 05 06 07 08"}));
}

// The layout an API keeps between writes starts each one afresh: what a document leaves out is
// zero, not what the document before it said.
TEST_F(WriteTest, AWriteLeavesNothingOfTheOneBeforeIt) {
  Write(R"({"zones":{"z":[{"r":1,"g":2,"b":3,"w":4},{"r":5,"g":6,"b":7,"w":8}]}})");
  Write(R"({"zones":{"z":[{"r":9}]}})", true);
  EXPECT_EQ(Calls().back(), "Write 1 0: 05 00 00 00 04 00 00 00 09 00 00 00 "
                            "05 00 00 00 04 00 00 00 00 00 00 00");
}

TEST_F(WriteTest, EmptyCommandsAreNotSentAndLetsReachTheChunks) {
  Write(R"({"twocmd":{"t":6}})");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Write 1 0: 01 00 00 00 04 00 00 00 06 06 00 00"}));
}

TEST_F(WriteTest, DroppedWritesAreNotCachedAndAreSentOnceTheBlockEnds) {
  const std::string doc = R"({"mode":{"m":3,"speed":0},"unblk":{"u":1}})";
  ASSERT_TRUE(BlockCommands(kApiDevice));
  EXPECT_TRUE(*AreCommandsBlocked(kApiDevice));
  Write(doc);
  EXPECT_EQ(Commands(), (std::vector<int>{9}));  // only the unblockable API
  ASSERT_TRUE(UnblockCommands(kApiDevice));
  Write(doc);
  EXPECT_EQ(Commands(), (std::vector<int>{9, 0, 10}));  // mode was not recorded as written

  for (auto* flag : {&decl->IsFirmwareUpdatingAtomic, &decl->IsCounterfeitFlag}) {
    decl->SetCachedSettings(nullptr);
    flag->store(1);
    Write(R"({"mode":{"m":4,"speed":0}})");
    flag->store(0);
    EXPECT_EQ(Cache(), "()");
  }
  EXPECT_EQ(drv->Calls().size(), 3u);
  Write(R"({"mode":{"m":4,"speed":0}})");
  EXPECT_EQ(drv->Calls().size(), 5u);
}

TEST_F(WriteTest, ResultCodesNonFatalFatalAndHooks) {
  for (std::uint32_t code : {0xBAAAAAAAu, 0x80040154u}) {
    drv->NextCode = code;
    auto r = WriteDataOnApi(*decl, "hooked", parenth::JsonStringToLisp(R"({"h":1})")->get());
    ASSERT_TRUE(r) << r.error().Text();
  }
  EXPECT_EQ(HookLog(), "(finally success finally success)");
  (void)parenth::ParseAndEvalAllInEnvironment("(set! hook-log '())", parenth::GlobalEnvironment());
  // A failing first command does not stop the second; the first failure is the error.
  drv->NextCode = 0;
  drv->Script = {{{}, 5}, {{}, 6}};
  auto r = WriteDataOnApi(*decl, "hooked", parenth::JsonStringToLisp(R"({"h":1})")->get());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "Error writing to apidev(hooked) via SendCommand: 0x00000005.");
  ASSERT_NE(r.error().As<DeviceLibError>(), nullptr);
  EXPECT_EQ(r.error().As<DeviceLibError>()->ErrorCode, 5u);
  EXPECT_EQ(drv->Calls().size(), 6u);  // two non-fatal writes, then both commands of this one
  EXPECT_EQ(HookLog(), "(finally failure)");
}

TEST_F(WriteTest, EveryHandleGetsAllCommandsAndAFailedPairStopsTheDocument) {
  decl->AddHandle(2);
  drv->Script = {{{}, 7}};
  auto r = WriteDataOnApi(*decl, "hooked", parenth::JsonStringToLisp(R"({"h":1})")->get());
  ASSERT_FALSE(r);
  std::vector<std::uint32_t> handles;
  for (const auto& c : drv->Calls()) handles.push_back(c.Handle);
  EXPECT_EQ(handles, (std::vector<std::uint32_t>{1, 1, 2, 2}));
  decl->RemoveHandle(2);

  // c, b, a in that order: b fails, so c stays cached and a is never written.
  drv->Script = {{{}, 0}, {{}, 3}};
  auto st = WriteToDevice(kApiDevice, R"({"a":{"v":1},"b":{"v":2},"c":{"v":3}})", false);
  ASSERT_FALSE(st);
  EXPECT_EQ(Cache(), R"((("c" . (("v" . 3)))))");
  EXPECT_EQ(drv->Calls().size(), 6u);
}

TEST_F(WriteTest, MixedApiKeepsTheReadbackAndChecksTheErrorByte) {
  drv->Answer = testing::Chunk(0x80000003, {0x11, 0x22, 0x33, 0x44});
  auto ok = WriteDataOnApi(*decl, "mixed", parenth::JsonStringToLisp(R"({"x":1})")->get());
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(Calls().at(0), "SendCommand 1 0: 03 00 00 80 04 00 00 00 01 00 00 00");
  auto rb = parenth::GlobalEnvironment()->ValueOf(parenth::Intern("mixed-readback"));
  ASSERT_NE(parenth::ByteArrayValue(rb.get()), nullptr);
  EXPECT_EQ(testing::Hex(parenth::ByteArrayValue(rb.get())->Bytes()), "11 22 33 44");
  drv->Answer = testing::Chunk(3, {0x11, 0xFF});
  auto bad = WriteDataOnApi(*decl, "mixed", parenth::JsonStringToLisp(R"({"x":1})")->get());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "API readback found error byte 255 at position 1");
  drv->Answer = testing::Chunk(3, {0xFF});  // too short to hold position 1: not checked
  EXPECT_TRUE(WriteDataOnApi(*decl, "mixed", parenth::JsonStringToLisp(R"({"x":1})")->get()));
}

TEST_F(WriteTest, FirmwareUpdateWritesTheFirstHandleAloneAndStopsAtTheFirstFailure) {
  std::vector<int> requests;
  std::vector<std::string> progress;
  SetLightingSyncControl([&](int req) {
    requests.push_back(req);
    return base::Status{};
  });
  SetFirmwareProgressNotifier([&](const std::string& status, int p) { progress.push_back(status + std::to_string(p)); });
  decl->AddHandle(2);
  ASSERT_TRUE(WriteDataOnApi(*decl, "fw_update", parenth::JsonStringToLisp(R"({"f":1})")->get()));
  EXPECT_EQ(Commands(), (std::vector<int>{1, 2, 3}));
  for (const auto& c : drv->Calls()) EXPECT_EQ(c.Handle, 1u);
  EXPECT_EQ(requests, (std::vector<int>{kLightingSyncStopForFirmwareUpdate, kLightingSyncRestart}));
  EXPECT_EQ(decl->IsFirmwareUpdatingAtomic.load(), 0);

  // The second command fails: the third is never sent, the failure packet goes out with command 0
  // (to both handles, as a raw write), and the client hears of it.
  drv->Script = {{{}, 0}, {{}, 9}};
  auto r = WriteDataOnApi(*decl, "fw_update", parenth::JsonStringToLisp(R"({"f":1})")->get());
  ASSERT_FALSE(r);
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[5], "Write 1 0: 0A 00 00 00 08 00 00 00 03 00 00 00 00 00 00 00");
  EXPECT_EQ(calls[6], "Write 2 0: 0A 00 00 00 08 00 00 00 03 00 00 00 00 00 00 00");
  EXPECT_EQ(progress, (std::vector<std::string>{"error0"}));

  // Lighting sync refusing to stop fails the update before anything is sent.
  SetLightingSyncControl([](int) { return base::Status(std::unexpected(base::Error("busy"))); });
  auto refused = WriteDataOnApi(*decl, "fw_update", parenth::JsonStringToLisp(R"({"f":1})")->get());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "busy");
  EXPECT_EQ(drv->Calls().size(), 9u);  // only the failure packet, to both handles
}

TEST_F(WriteTest, FirmwareUpdatesOfDifferentDevicesRunOneAfterTheOther) {
  // While one update is in the lighting-sync stop request, a second waits for the lock.
  std::atomic<int> inside{0}, most{0};
  SetLightingSyncControl([&](int req) {
    if (req == kLightingSyncStopForFirmwareUpdate) {
      most = std::max(most.load(), ++inside);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else {
      --inside;
    }
    return base::Status{};
  });
  auto other = std::make_shared<DeviceDeclaration>();
  other->PIDs = {1};
  other->Name = "other";
  other->AddApi(decl->GetApiNamed("fw_update"));
  other->AddStructure(decl->GetStructureNamed("fw_update"));
  other->AddHandle(5);
  std::thread t([&] { EXPECT_TRUE(WriteDataOnApi(*other, "fw_update", parenth::JsonStringToLisp(R"({"f":1})")->get())); });
  EXPECT_TRUE(WriteDataOnApi(*decl, "fw_update", parenth::JsonStringToLisp(R"({"f":2})")->get()));
  t.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(drv->Calls().size(), 6u);
}

TEST_F(WriteTest, SequenceKeysGoToTheSequencerAndRunningSequencesHoldTheirApi) {
  std::vector<std::string> sequences;
  SetSequenceWriter([&](DeviceDeclaration&, const std::string& name, parenth::Data* v) {
    sequences.push_back(name + "=" + parenth::String(v));
    return base::Status{};
  });
  decl->ApiSequenceRunning["a"] = true;
  Write(R"({"glow_sequence":{"on":1},"a":{"v":1},"b":{"v":2}})");
  EXPECT_EQ(sequences, (std::vector<std::string>{R"(glow_sequence=(("on" . 1)))"}));
  EXPECT_EQ(Commands(), (std::vector<int>{12}));
  decl->ApiSequenceRunning["a"] = false;
  Write(R"({"glow_sequence":{"on":1},"a":{"v":1},"b":{"v":2}})");
  EXPECT_EQ(Commands(), (std::vector<int>{12, 11}));  // a was not cached while its sequence ran
  EXPECT_EQ(sequences.size(), 1u);
  // Exactly "_sequence" is an ordinary API name (and this model has none).
  EXPECT_EQ(WriteToDevice(kApiDevice, R"({"_sequence":{}})", false).error().Text(), "Can't find api for _sequence");
  SetSequenceWriter(nullptr);
  decl->ApiSequenceRunning.clear();
}

TEST_F(WriteTest, ExecutorProtocolSucceedsWithoutTheDevice) {
  Write(R"({"exec":{"e":1}})");
  EXPECT_TRUE(drv->Calls().empty());
  EXPECT_EQ(Cache(), R"((("exec" . (("e" . 1)))))");
}

TEST_F(WriteTest, CachedValuesAsFramesAndRewrite) {
  Write(R"({"mode":{"m":1,"speed":2}})");
  auto frame = GetCachedDataForApiAsFrame(kApiDevice, "mode");
  ASSERT_TRUE(frame) << frame.error().Text();
  EXPECT_EQ(parenth::IntegerValue(parenth::FrameValue(frame->get())->Data.at("m:").get()), 1);
  auto none = GetCachedDataForApiAsFrame(kApiDevice, "zones");
  ASSERT_TRUE(none);
  EXPECT_TRUE(parenth::FrameValue(none->get())->Data.empty());
  const std::size_t before = drv->Calls().size();
  ASSERT_TRUE(RewriteCachedDataOnApi(kApiDevice, "mode"));
  EXPECT_EQ(drv->Calls().size(), before + 1);
  // Settings the device reported itself are cached without a write, so writing them is a no-op.
  ASSERT_TRUE(UpdateDeviceCachedSettings(kApiDevice, R"({"b":{"v":7}})"));
  Write(R"({"b":{"v":7}})");
  EXPECT_EQ(drv->Calls().size(), before + 1);
  EXPECT_TRUE(PostDeploy(kApiDevice));  // no post_deploy function: nothing happens
  EXPECT_FALSE(BustCache(0xDEAD));
  EXPECT_EQ(WriteToDevice(0xDEAD, "{}", false).error().Text(), "Can't find device with PID 'dead'.");
}

}  // namespace write_test
}  // namespace core::device::support
