// The frame: packet walks, bounds, library-type dispatch, callback slots and the small types.
#include "driver/devicelib/device_lib.h"

#include <gtest/gtest.h>

#include "driver/devicelib/tests/test_support.h"

namespace devicelib {
namespace device_lib_test {

using testing::CallbackLog;
using testing::Packet;
using testing::SimLib;
using testing::U32;

CallbackLog firmware, connected, listenedLog;
void OnFirmware(DeviceInfo* d, void* data) { firmware.Add(d, data, sizeof(DeviceLibFirmwareStatus)); }
void OnConnected(DeviceInfo* d, void* data) { connected.Add(d, data, 4); }
void OnConnected2(DeviceInfo* d, void* data) { connected.Add(d, data, 4); }
void OnListened(DeviceInfo* d, void* data) { listenedLog.Add(d, data, 0); }

const char* kDevices = R"({"devices": [
  {"id": "echo", "vendorId": 16, "productId": 32, "usages": [[1, 2]],
   "script": [{"on": "output", "match": "00ff", "fail": true}, {"on": "output", "echo": true}]}
]})";

class FrameTest : public SimLib {
 protected:
  void SetUp() override {
    firmware.Clear();
    connected.Clear();
    listenedLog.Clear();
    Start(kDevices);
    echo_ = HandleOf(16, 32);
  }
  uint32_t echo_ = 0;
};

TEST_F(FrameTest, ChunksRunInOrderAtTheirFilledOffsets) {
  // A 5-byte payload takes 16 bytes; the second chunk starts at 16.
  auto p = Packet({{0, {0x00, 1, 2, 3, 4}}, {0, {0x00, 9}}});
  ASSERT_EQ(p.size(), 28u);
  ASSERT_EQ(frame_->SendCommand(echo_, DEVICELIB_TYPE_HID, p.data(), static_cast<uint32_t>(p.size())), 0u);
  auto t = Trace();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].hex, "0001020304");
  EXPECT_EQ(t[1].hex, "0009");
}

TEST_F(FrameTest, FirstFailingChunkEndsTheWalk) {
  Configure(echo_, 0, 500);
  auto p = Packet({{0, {0x00, 1}}, {0, {0x00, 0xFF}}, {0, {0x00, 3}}});
  EXPECT_EQ(frame_->Write(echo_, DEVICELIB_TYPE_HID, p.data(), static_cast<uint32_t>(p.size())), HLER_WRITEFAILED);
  auto t = Trace();
  ASSERT_EQ(t.size(), 6u);  // the first chunk, then five attempts of the second; never the third
  EXPECT_EQ(t[0].hex, "0001");
  for (size_t i = 1; i < 6; ++i) EXPECT_EQ(t[i].hex, "00ff");
}

TEST_F(FrameTest, ChunksThatDoNotFitAreRefusedBeforeTheyAreRead) {
  struct Case {
    const char* what;
    std::vector<uint8_t> packet;
    size_t sentBefore;
  };
  auto overrun = Packet({{0, {0x00, 1}}, {0, {0x00, 2, 3, 4}}});
  overrun.resize(overrun.size() - 4);  // the second chunk declares 4 payload bytes; none are left
  auto header = Packet({{0, {0x00, 1}}});
  header.insert(header.end(), {0, 0, 0, 0});  // 4 bytes: not even a chunk header
  auto huge = Packet({{0, {0x00, 1}}});
  StoreU32(huge.data() + 4, 0xFFFFFFFF);  // a length that would wrap a 32-bit offset
  const Case cases[] = {
      {"payload past the end", overrun, 1},
      {"header past the end", header, 1},
      {"huge length", huge, 0},
  };
  for (const auto& c : cases) {
    for (int walk = 0; walk < 3; ++walk) {
      SCOPED_TRACE(std::string(c.what) + " walk " + std::to_string(walk));
      const size_t before = Trace().size();
      auto p = c.packet;
      const auto len = static_cast<uint32_t>(p.size());
      const uint32_t r = walk == 0   ? frame_->Write(echo_, DEVICELIB_TYPE_HID, p.data(), len)
                         : walk == 1 ? frame_->Read(echo_, DEVICELIB_TYPE_HID, p.data(), len)
                                     : frame_->SendCommand(echo_, DEVICELIB_TYPE_HID, p.data(), len);
      EXPECT_EQ(r, DLEC_BUFFERTOOSMALL);
      // Reads of the first chunk wait for an answer; they are atomic, so one output each.
      EXPECT_EQ(Trace().size() - before, c.sentBefore);
    }
  }
}

TEST_F(FrameTest, ReadSetsAndWriteClearsBit31InEveryChunkItRan) {
  auto p = Packet({{0x80000000, {0x00, 1}}, {0x80000000, {0x00, 2}}});
  ASSERT_EQ(frame_->Write(echo_, DEVICELIB_TYPE_HID, p.data(), static_cast<uint32_t>(p.size())), 0u);
  EXPECT_EQ(LoadU32(p.data()), 0u);
  EXPECT_EQ(LoadU32(p.data() + 12), 0u);
  ASSERT_EQ(frame_->Read(echo_, DEVICELIB_TYPE_HID, p.data(), static_cast<uint32_t>(p.size())), 0u);
  EXPECT_EQ(LoadU32(p.data()), 0x80000000u);
  EXPECT_EQ(LoadU32(p.data() + 12), 0x80000000u);
}

TEST_F(FrameTest, LibraryTypesWithoutWorkAndUnsupportedOnes) {
  auto p = Packet({{0, {0x00, 1}}});
  const auto len = static_cast<uint32_t>(p.size());
  const std::pair<uint32_t, uint32_t> cases[] = {
      {3, DLEC_OK},        {5, DLEC_OK},           {12, DLEC_OK},          {200, DLEC_OK},
      {10, DLEC_NOTSUPPORTED}, {11, DLEC_NOTSUPPORTED}, {7, DLEC_NOTSUPPORTED},
      {1, DLEC_TM2INSTNULL},   {2, DLEC_KVECMDLIBINSTNULL}, {8, 0xA111AA11},   {9, 0xAEA84922},
  };
  for (const auto& [type, code] : cases) {
    EXPECT_EQ(frame_->SendCommand(echo_, type, p.data(), len), code) << "type " << type;
    EXPECT_EQ(frame_->SendCommand(echo_, type, p.data(), 0), 0u) << "empty packet, type " << type;
  }
  auto ps2 = Packet({{1, {}}});
  EXPECT_EQ(frame_->SendCommand(echo_, 7, ps2.data(), static_cast<uint32_t>(ps2.size())), DLEC_NOTSUPPORTED);
  // The no-op types do not look at the packet at all.
  EXPECT_EQ(frame_->SendCommand(echo_, 3, nullptr, 64), DLEC_OK);
  EXPECT_TRUE(Trace().empty());
}

TEST_F(FrameTest, AFamilyHandlerPlugsIntoItsLibraryType) {
  struct Recorder : LibraryHandler {
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    uint32_t HandleChunk(uint32_t handle, DeviceChunk& c) override {
      seen.emplace_back(handle, c.commandId);
      c.payload[0] = 0x77;
      return c.commandId == 9 ? 0x1234 : 0;
    }
  } rec;
  frame_->SetLibraryHandler(DEVICELIB_TYPE_KVE, &rec);
  auto p = Packet({{3, {0}}, {9, {0}}, {4, {0}}});
  EXPECT_EQ(frame_->SendCommand(echo_, DEVICELIB_TYPE_KVE, p.data(), static_cast<uint32_t>(p.size())), 0x1234u);
  EXPECT_EQ(rec.seen, (std::vector<std::pair<uint32_t, uint32_t>>{{echo_, 3}, {echo_, 9}}));
  EXPECT_EQ(p[8], 0x77);
  frame_->SetLibraryHandler(DEVICELIB_TYPE_KVE, nullptr);
}

TEST_F(FrameTest, FirmwareSlotIsSharedByTypesOneAndTwo) {
  auto status = Packet({{10, {}}});
  std::vector<uint8_t> payload = U32(FW_PROGRESS);
  auto v = U32(42);
  payload.insert(payload.end(), v.begin(), v.end());
  status = Packet({{10, payload}});
  const auto len = static_cast<uint32_t>(status.size());

  EXPECT_EQ(frame_->SetCallback(1, OnFirmware), 0u);
  ASSERT_EQ(frame_->SendCommand(echo_, DEVICELIB_TYPE_HID, status.data(), len), 0u);
  auto calls = firmware.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].device.handle, echo_);
  EXPECT_EQ(LoadU32(calls[0].data.data()), static_cast<uint32_t>(FW_PROGRESS));
  EXPECT_EQ(LoadU32(calls[0].data.data() + 4), 42u);

  // Unknown handle: nothing called, still 0.
  ASSERT_EQ(frame_->SendCommand(99999, DEVICELIB_TYPE_HID, status.data(), len), 0u);
  EXPECT_EQ(firmware.Calls().size(), 1u);

  // The relay reports progress for the current firmware device.
  frame_->SetCurrentFirmwareDevice(frame_->FindDeviceByHandle(echo_));
  frame_->FirmwareCallback(77);
  ASSERT_EQ(firmware.Calls().size(), 2u);
  EXPECT_EQ(LoadU32(firmware.Calls()[1].data.data() + 4), 77u);
  frame_->SetCurrentFirmwareDevice(nullptr);

  EXPECT_EQ(frame_->SetCallback(2, nullptr), 0u);  // clears what type 1 set
  ASSERT_EQ(frame_->SendCommand(echo_, DEVICELIB_TYPE_HID, status.data(), len), 0u);
  EXPECT_EQ(firmware.Calls().size(), 2u);

  // A status chunk too short for its two words is refused.
  auto shortStatus = Packet({{10, {1, 0, 0, 0}}});
  EXPECT_EQ(frame_->SendCommand(echo_, DEVICELIB_TYPE_HID, shortStatus.data(),
                                static_cast<uint32_t>(shortStatus.size())),
            DLEC_BADSIZE);
}

TEST_F(FrameTest, ConnectionCallbacksThroughTheFrame) {
  EXPECT_EQ(frame_->SetCallback(DEVICELIB_CB_ALLDEVICESLISTENED, OnListened), 0u);
  EXPECT_TRUE(listenedLog.Calls().empty());  // registering type 7 does not fire it
  EXPECT_EQ(frame_->SetCallback(DEVICELIB_CB_CONNECTION, OnConnected), 0u);
  ASSERT_EQ(connected.Calls().size(), 1u);
  EXPECT_EQ(connected.Calls()[0].device.handle, echo_);
  EXPECT_EQ(listenedLog.Calls().size(), 1u);
  // Replacing the connection callback unregisters the old one and replays to the new one.
  EXPECT_EQ(frame_->SetCallback(DEVICELIB_CB_CONNECTION, OnConnected2), 0u);
  EXPECT_EQ(connected.Calls().size(), 2u);
  EXPECT_EQ(listenedLog.Calls().size(), 2u);
  EXPECT_EQ(frame_->SetCallback(DEVICELIB_CB_CONNECTION, nullptr), 0u);
  ASSERT_TRUE(sim_->Unplug("echo"));
  hid_->WaitIdle();
  EXPECT_EQ(connected.Calls().size(), 2u);
  EXPECT_EQ(frame_->SetCallback(9, OnConnected), 0u);
  EXPECT_EQ(frame_->SetCallback(3, OnConnected), 0u);
  EXPECT_EQ(frame_->SetCallback(DEVICELIB_CB_COMMANDBINDING, OnConnected), 0u);
}

TEST(FrameBeforeInitialize, HidWorkFailsAndListsStayUntouched) {
  DeviceLib frame;
  DeviceInfo sentinel{};
  DeviceInfo* out = &sentinel;
  EXPECT_EQ(frame.GetDevices(&out), 0u);
  EXPECT_EQ(out, &sentinel);
  EXPECT_EQ(frame.SetCallback(0, OnConnected), DLEC_HIDERROR);
  EXPECT_EQ(frame.SetCallback(4, OnConnected), DLEC_HIDERROR);
  EXPECT_EQ(frame.SetCallback(7, OnConnected), DLEC_HIDERROR);
  EXPECT_EQ(frame.SetCallback(1, OnFirmware), 0u);
  auto p = Packet({{0, {0, 1}}});
  EXPECT_EQ(frame.SendCommand(1, DEVICELIB_TYPE_HID, p.data(), static_cast<uint32_t>(p.size())), DLEC_HIDERROR);
  EXPECT_EQ(frame.FindDeviceByHandle(1), nullptr);
}

TEST(FrameNames, DiagnosticTablesWithGaps) {
  EXPECT_STREQ(GetDLHTIDString(0), L"DLHTID_HIDIO");
  EXPECT_STREQ(GetDLHTIDString(4), L"UNTRANSLATED TYPE");
  EXPECT_STREQ(GetDLHTIDString(16), L"DLHTID_HIDOUTPUT_FEATURE_IN");
  EXPECT_STREQ(GetDLHTIDString(17), L"UNTRANSLATED TYPE");
  EXPECT_STREQ(GetDLKTIDString(15), L"UNTRANSLATED TYPE");
  EXPECT_STREQ(GetDLKTIDString(45), L"DLKTID_MAX");
  EXPECT_STREQ(GetDLKTIDString(46), L"UNTRANSLATED TYPE");
  EXPECT_STREQ(GetDLCTIDString(2), L"DLCTID_TARNOWV2FWFILENAME");
  EXPECT_STREQ(GetDLCTIDString(3), L"UNTRANSLATED TYPE");
}

// ---- small library types ----

TEST_F(FrameTest, HeadphoneSwitchType4) {
  auto run = [&](uint32_t handle, uint32_t id, std::vector<uint8_t> payload) {
    auto p = Packet({{id, payload}});
    return frame_->SendCommand(handle, DEVICELIB_TYPE_CNXT_DTSHPX, p.data(), static_cast<uint32_t>(p.size()));
  };
  EXPECT_EQ(run(99999, 0, {1}), DLEC_DEVICENOTFOUND);
  EXPECT_EQ(run(echo_, 0, {1}), 0u);
  EXPECT_EQ(run(echo_, 1, {3}), 0u);
  EXPECT_EQ(run(echo_, 0x80000000, {1}), DLEC_INVALIDARG);
  EXPECT_EQ(run(echo_, 0, {}), DLEC_BADSIZE);
  clock_.Clear();
  EXPECT_EQ(run(echo_, 2, U32(60000)), DLEC_INVALIDARG);
  EXPECT_EQ(run(echo_, 2, U32(30)), 0u);
  EXPECT_EQ(clock_.SleepsMs(), (std::vector<int64_t>{30}));
  EXPECT_TRUE(Trace().empty());
}

TEST_F(FrameTest, MultimediaQueryType6) {
  auto query = [](uint32_t vid, uint32_t pid, uint32_t dir, const std::string& name) {
    std::vector<uint8_t> q(140, 0);
    StoreU32(q.data(), vid);
    StoreU32(q.data() + 4, pid);
    StoreU32(q.data() + 8, dir);
    std::memcpy(q.data() + 12, name.data(), name.size());
    return q;
  };
  auto run = [&](uint32_t id, std::vector<uint8_t>& payload) {
    auto p = Packet({{id, payload}});
    const uint32_t r = frame_->SendCommand(0, DEVICELIB_TYPE_MMDEVICECMD, p.data(), static_cast<uint32_t>(p.size()));
    std::copy_n(p.begin() + 8, payload.size(), payload.begin());
    return r;
  };
  clock_.Clear();
  auto pause = U32(70000);
  EXPECT_EQ(run(0, pause), 0u);  // ignored, not refused
  EXPECT_TRUE(clock_.SleepsMs().empty());
  auto q = query(0x10, 0x20, MMDEVICE_ALL, "");
  EXPECT_EQ(run(1, q), DLEC_INVALIDARG);
  std::vector<uint8_t> shortQ(139, 0);
  EXPECT_EQ(run(0x80000001, shortQ), DLEC_BADSIZE);
  EXPECT_EQ(run(0x80000001, q), DLEC_DEVICENOTFOUND);  // no audio services on this platform

  // The answer is the matched endpoint's id, zero-filled; one that would not fit is no answer.
  frame_->SetAudioServiceSource([]() -> base::Result<std::vector<AudioService>> {
    return std::vector<AudioService>{{"Other", 0x10, 0x21, true, true, "other"},
                                     {"Head Set Out", 0x10, 0x20, false, true, "alsa_output.usb-head-set"},
                                     {"Long Out", 0x10, 0x22, false, true, std::string(140, 'x')}};
  });
  q = query(0x10, 0x20, MMDEVICE_ALL, "Set");
  ASSERT_EQ(run(0x80000001, q), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(q.data())), "alsa_output.usb-head-set");
  EXPECT_TRUE(std::all_of(q.begin() + 24, q.end(), [](uint8_t b) { return b == 0; }));
  q = query(0x10, 0x22, MMDEVICE_ALL, "");
  EXPECT_EQ(run(0x80000001, q), DLEC_DEVICENOTFOUND);

  frame_->SetAudioServiceSource([]() -> base::Result<std::vector<AudioService>> { return base::Fail("no registry"); });
  q = query(0x10, 0x20, MMDEVICE_ALL, "");
  EXPECT_EQ(run(0x80000001, q), DLEC_MMENUMERATIONFAILED);
}

TEST(AudioServiceMatch, DirectionNameAndIdentity) {
  const std::vector<AudioService> s = {
      {"Arctis Game", 1, 2, false, true, "game"},
      {"Arctis Chat", 1, 2, true, false, "chat"},
      {"Speaker", 1, 3, false, true, "speaker"},
  };
  struct Case {
    uint16_t pid;
    uint32_t dir;
    const char* name;
    const char* want;
  } cases[] = {
      {2, MMDEVICE_ALL, "", "Arctis Game"},
      {2, MMDEVICE_CAPTURE, "", "Arctis Chat"},
      {2, MMDEVICE_RENDER, "Chat", nullptr},
      {2, MMDEVICE_ALL, "Chat", "Arctis Chat"},
      {2, MMDEVICE_ALL, "arctis", nullptr},  // case-sensitive
      {2, MMDEVICE_ALL, "Arctis Game and more", nullptr},
      {3, MMDEVICE_CAPTURE, "", nullptr},
      {4, MMDEVICE_ALL, "", nullptr},
  };
  for (const auto& c : cases) {
    const AudioService* m = MatchAudioService(s, 1, c.pid, c.dir, c.name);
    if (c.want) {
      ASSERT_NE(m, nullptr) << c.name;
      EXPECT_EQ(m->description, c.want);
    } else {
      EXPECT_EQ(m, nullptr) << c.name;
    }
  }
}

}  // namespace device_lib_test
}  // namespace devicelib
