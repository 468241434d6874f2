// The wireless base and headset procedures: the microcontroller update over simulated devices
// with a srec_cat-made HEX file, checked piece by piece in the trace; entry and file failures,
// the DSP over scripted status and block answers, and the QCC upgrade over a chip model, each on
// a fake HID layer with a fake clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <tuple>
#include <optional>
#include <string>
#include <vector>

#include "driver/devicelib/clock.h"
#include "driver/devicelib/device_lib.h"
#include "driver/devicelib/fw_files/qccdfu.h"
#include "driver/devicelib/kve_cmd_lib.h"
#include "driver/devicelib/kve_flash_ostler.h"
#include "driver/devicelib/tests/fake_hid.h"
#include "driver/devicelib/tests/test_support.h"
#include "lib/base/hash.h"

namespace kve_flash_ostler_test {

namespace dl = devicelib;
using dl::testing::FakeHid;
using dl::testing::RunTool;
using dl::testing::TempPath;
using dl::testing::WriteFile;
using Op = FakeHid::Op;

constexpr uint32_t kBase = 0x31;
constexpr uint32_t kBoot = 0x32;
constexpr uint32_t kBasePid = 0x5000;
constexpr uint32_t kBootPid = 0x5001;

std::mutex statusMutex;
std::vector<std::pair<uint32_t, uint32_t>> statuses;
void OnOstlerFirmware(DeviceInfo*, void* data) {
  auto* s = static_cast<DeviceLibFirmwareStatus*>(data);
  std::lock_guard lock(statusMutex);
  statuses.emplace_back(s->status, s->value);
}
std::vector<std::pair<uint32_t, uint32_t>> Statuses() {
  std::lock_guard lock(statusMutex);
  return statuses;
}

// A KVFWUpdateInfo.
std::vector<uint8_t> Info(uint32_t appPid, uint32_t bootPid, const std::string& path) {
  std::vector<uint8_t> p(8 + dl::kKVEFirmwarePathBytes, 0);
  dl::StoreU32(p.data(), appPid);
  dl::StoreU32(p.data() + 4, bootPid);
  std::copy(path.begin(), path.end(), p.begin() + 8);
  return p;
}

std::string Pattern(size_t n, uint8_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 13 + i / 256);
  return s;
}

std::string Join(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

std::string Repeat(const std::string& word, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += word;
  return s;
}

uint32_t BE32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// The frame with the command library as its library type 2 and the firmware callback recorded.
class OstlerFrame {
 protected:
  void AttachLibrary() {
    lib_ = std::make_unique<dl::KVECmdLib>(frame_);
    frame_.SetLibraryHandler(DEVICELIB_TYPE_KVE, lib_.get());
    frame_.SetCallback(DEVICELIB_CB_FIRMWARE, &OnOstlerFirmware);
    std::lock_guard lock(statusMutex);
    statuses.clear();
  }
  void DetachLibrary() {
    frame_.SetCallback(DEVICELIB_CB_FIRMWARE, nullptr);
    frame_.SetLibraryHandler(DEVICELIB_TYPE_KVE, nullptr);
    lib_.reset();
  }

  dl::DeviceLib frame_;
  std::unique_ptr<dl::KVECmdLib> lib_;
};

// The frame and the command library over a fake HID layer and a fake clock.
class OstlerFakeHidTest : public ::testing::Test, public OstlerFrame {
 protected:
  void SetUp() override {
    dl::SetClockForTesting(&clock_);
    frame_.InitializeWith(&hid_);
    AttachLibrary();
  }
  void TearDown() override {
    DetachLibrary();
    dl::SetClockForTesting(nullptr);
  }
  uint32_t Send(uint32_t handle, uint32_t id, const std::vector<uint8_t>& payload) {
    auto packet = dl::testing::Packet({{id, payload}});
    return frame_.SendCommand(handle, DEVICELIB_TYPE_KVE, packet.data(), static_cast<uint32_t>(packet.size()));
  }
  // Runs a procedure directly, for its raw code.
  template <class Procedure>
  uint32_t Run(Procedure procedure, uint32_t handle, std::vector<uint8_t> payload) {
    dl::DeviceChunk chunk{0, nullptr, static_cast<uint32_t>(payload.size()), nullptr, payload.data()};
    return ((*lib_).*procedure)(handle, chunk, [](uint32_t) {});
  }
  dl::testing::FakeClock clock_;
  FakeHid hid_;
};

// ---- segments ----

TEST(OstlerSegments, RecordsBuildAddressOrderedSegments) {
  struct Case {
    const char* name;
    std::vector<std::string> records;
    dl::OstlerSegments segments;
  };
  const std::vector<Case> cases = {
      {"records that follow each other", {"02000000AABB99", "02000200CCDD53"}, {{0, {0xAA, 0xBB, 0xCC, 0xDD}}}},
      {"a gap of one byte", {"020000000102FB", "0100030003F9"}, {{0, {1, 2}}, {3, {3}}}},
      {"extended segment address", {"020000021000EC", "01000400AA51"}, {{0x10004, {0xAA}}}},
      {"extended linear address", {"020000040800F2", "0100000011EE"}, {{0x08000000, {0x11}}}},
      {"an address seen again starts over", {"0100100011DE", "0100100022CD"}, {{0x10, {0x22}}}},
      {"a base change that continues the data", {"01FFFF00AA57", "020000040001F9", "01000000BB44"},
       {{0xFFFF, {0xAA, 0xBB}}}},
      {"other records change nothing", {"0100000011EE", "00000001FF", "0400000500000000F7", "0100010022DC"},
       {{0, {0x11, 0x22}}}},
      {"out of order", {"0100100011DE", "0100000022DD"}, {{0, {0x22}}, {0x10, {0x11}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto segments = dl::BuildOstlerSegments(c.records);
    ASSERT_TRUE(segments);
    EXPECT_EQ(*segments, c.segments);
  }
  EXPECT_FALSE(dl::BuildOstlerSegments({"0100000011EE", "01000100"}));
}

// ---- the microcontrollers over simulated devices ----

// Connection changes the back end reported are in the device list before a pause returns.
class OstlerIdleClock final : public dl::testing::FakeClock {
 public:
  dl::HIDLib* hid = nullptr;
  void Sleep(std::chrono::nanoseconds d) override {
    if (hid) hid->WaitIdle();
    FakeClock::Sleep(d);
  }
};

class OstlerSimTest : public ::testing::Test, public OstlerFrame {
 protected:
  void SetUp() override {
    dl::SetClockForTesting(&clock_);
    trace_ = TempPath("trace.log");
    std::filesystem::remove(trace_);
    const std::string vid = std::to_string(dl::kMakerVendorId);
    // The base re-enumerates as its bootloader on either entry and comes back on the end report.
    const std::string doc = R"({"devices": [
      {"id": "base", "vendorId": )" + vid + R"(, "productId": "0x5000", "usages": [["0xFF00", 1]],
       "inputReportSize": 64, "outputReportSize": 64,
       "script": [{"on": "output", "match": "06 eb", "unplug": ["base"], "plug": ["boot"]},
                  {"on": "output", "match": "07 2c ef", "unplug": ["base"], "plug": ["boot"]}]},
      {"id": "boot", "vendorId": )" + vid + R"(, "productId": "0x5001", "usages": [["0xFFFF", 0]],
       "inputReportSize": 64, "outputReportSize": 64, "featureReportSize": 1024, "connected": false,
       "script": [{"on": "output", "match": "06 bb", "unplug": ["boot"], "plug": ["base"]}]}]})";
    platform::hid::SimOptions o;
    o.tracePath = trace_;
    o.pollMs = 0;
    auto b = platform::hid::SimBackend::FromJson(nlohmann::json::parse(doc), o);
    ASSERT_TRUE(b) << b.error().Text();
    sim_ = *b;
    hid_ = std::make_unique<dl::HIDLib>([s = sim_]() -> base::Result<std::shared_ptr<platform::hid::Backend>> { return s; });
    clock_.hid = hid_.get();
    frame_.InitializeWith(hid_.get());
    hid_->WaitIdle();
    AttachLibrary();
  }
  void TearDown() override {
    DetachLibrary();
    clock_.hid = nullptr;
    hid_.reset();
    dl::SetClockForTesting(nullptr);
  }
  std::optional<uint32_t> HandleOf(uint32_t pid, uint32_t usage, uint16_t page) {
    return hid_->FindDeviceHandle(dl::kMakerVendorId, pid, usage, page);
  }

  OstlerIdleClock clock_;
  std::string trace_;
  std::shared_ptr<platform::hid::SimBackend> sim_;
  std::unique_ptr<dl::HIDLib> hid_;
};

TEST_F(OstlerSimTest, BothMicrocontrollersTakeTheHexImageInCheckedPieces) {
  // 256 bytes at 0 and 2500 at 0x08000000, joined by srec_cat with an extended linear address.
  const std::string low = Pattern(256, 0x01), high = Pattern(2500, 0x80);
  const std::string lowBin = TempPath("low.bin"), highBin = TempPath("high.bin"), hex = TempPath("fw.hex");
  WriteFile(lowBin, low);
  WriteFile(highBin, high);
  ASSERT_TRUE(RunTool("srec_cat", {lowBin, "-binary", highBin, "-binary", "-offset", "0x08000000", "-o", hex, "-intel"}));
  ASSERT_NE(dl::testing::ReadFile(hex).find(":020000040800F2"), std::string::npos);

  struct Piece {
    uint32_t address;
    uint32_t length;
  };
  const std::vector<Piece> pieces = {{0, 256}, {0x08000000, 1012}, {0x08000000 + 1012, 1012}, {0x08000000 + 2024, 476}};
  const struct {
    uint32_t command;
    std::string enter;
  } cases[] = {{33, "06eb"}, {35, "072cef"}};
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    {
      std::lock_guard lock(statusMutex);
      statuses.clear();
    }
    const auto baseHandle = HandleOf(kBasePid, 1, 0xFF00);
    ASSERT_TRUE(baseHandle.has_value());
    auto packet = dl::testing::Packet({{c.command, Info(kBasePid, kBootPid, hex)}});
    EXPECT_EQ(frame_.SendCommand(*baseHandle, DEVICELIB_TYPE_KVE, packet.data(), static_cast<uint32_t>(packet.size())), 0u);
    hid_->WaitIdle();

    const auto trace = dl::testing::ReadTrace(trace_);
    ASSERT_GT(trace.size(), seen);
    std::vector<dl::testing::TraceLine> lines(trace.begin() + static_cast<std::ptrdiff_t>(seen), trace.end());
    seen = trace.size();
    ASSERT_GE(lines.size(), 3u);
    // The entry bytes, then zeros to 64 bytes.
    EXPECT_EQ(lines[0].device, "base");
    EXPECT_EQ(lines[0].type, "output");
    EXPECT_EQ(lines[0].hex, c.enter + std::string(128 - c.enter.size(), '0'));
    EXPECT_EQ(lines[1].device, "boot");
    EXPECT_EQ(lines[1].hex.substr(0, 4), "06b0");
    EXPECT_EQ(lines.back().device, "boot");
    EXPECT_EQ(lines.back().type, "output");
    EXPECT_EQ(lines.back().hex.substr(0, 4), "06bb");

    std::vector<Piece> sent;
    std::string lowSent, highSent;
    for (const auto& line : lines) {
      if (line.device != "boot" || line.type != "feature") continue;
      auto bytes = platform::hid::ParseHex(line.hex);
      ASSERT_TRUE(bytes);
      ASSERT_EQ(bytes->size(), 1024u);
      ASSERT_EQ((*bytes)[0], 0x06);
      ASSERT_EQ((*bytes)[1], 0xA1);
      const uint32_t address = BE32(bytes->data() + 2);
      const uint32_t length = uint32_t{(*bytes)[6]} << 8 | (*bytes)[7];
      ASSERT_LE(length, 1012u);
      const std::string data(bytes->begin() + 12, bytes->begin() + 12 + length);
      EXPECT_EQ(BE32(bytes->data() + 8), base::hash::CRC32(data)) << address;
      EXPECT_TRUE(std::all_of(bytes->begin() + 12 + length, bytes->end(), [](uint8_t b) { return b == 0; }));
      sent.push_back({address, length});
      (address < 0x08000000 ? lowSent : highSent) += data;
    }
    ASSERT_EQ(sent.size(), pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(sent[i].address, pieces[i].address) << i;
      EXPECT_EQ(sent[i].length, pieces[i].length) << i;
    }
    EXPECT_EQ(lowSent, low);
    EXPECT_EQ(highSent, high);
    // Progress over the 2756 bytes, then the end; the base is back.
    EXPECT_EQ(Statuses(), (std::vector<std::pair<uint32_t, uint32_t>>{{FW_STARTED, 0},
                                                                     {FW_PROGRESS, 256 * 100 / 2756},
                                                                     {FW_PROGRESS, 1268 * 100 / 2756},
                                                                     {FW_PROGRESS, 2280 * 100 / 2756},
                                                                     {FW_PROGRESS, 100},
                                                                     {FW_FINISHED, 0}}));
    EXPECT_TRUE(HandleOf(kBasePid, 1, 0xFF00).has_value());
  }
}

// ---- the microcontrollers: entry and file failures ----

// The base's microcontroller on the fake HID layer: the TX entry report re-enumerates it as its
// bootloader (unless it stays); records every write as "handle:first bytes".
struct BaseModel {
  explicit BaseModel(FakeHid& h) : hid(h) {}
  FakeHid& hid;
  bool bootloaderAppears = true;
  bool failPieces = false;  // every piece write fails
  std::vector<std::string> log;
  std::vector<std::vector<uint8_t>> enter;

  void Install(bool startInBootloader = false) {
    if (startInBootloader) hid.Add(kBoot, dl::kMakerVendorId, kBootPid, 0, 0xFFFF, 64, 1024);
    else hid.Add(kBase, dl::kMakerVendorId, kBasePid, 1, 0xFF00, 64);
    hid.SetResponder([this](Op op, uint32_t handle, uint32_t type, std::span<uint8_t> d) -> uint32_t {
      if (op != Op::Write) return 0;
      char head[32];
      std::snprintf(head, sizeof head, "%s%x:%02x%02x", type == dl::HRT_HIDFEATURE ? "f" : "", handle, d[0], d[1]);
      log.emplace_back(head);
      if (handle == kBase && d[0] == 0x06 && d[1] == 0xEB) {
        enter.emplace_back(d.begin(), d.end());
        if (bootloaderAppears) {
          hid.Remove(kBase);
          hid.Add(kBoot, dl::kMakerVendorId, kBootPid, 0, 0xFFFF, 64, 1024);
        }
      }
      return type == dl::HRT_HIDFEATURE && failPieces ? 1 : 0;
    });
  }
};

class OstlerMcuTest : public OstlerFakeHidTest {};

TEST_F(OstlerMcuTest, FileAndEntryFailures) {
  const std::string good = TempPath("good.hex"), bad = TempPath("bad.hex"), empty = TempPath("empty.hex");
  WriteFile(good, ":0400000001020304F2\n:0400040005060708DE\n:00000001FF\n");
  WriteFile(bad, ":0400000001020304F2\n:04000400050607\n:00000001FF\n");
  const std::string corrupt = TempPath("corrupt.hex");
  WriteFile(corrupt, ":0400000001020304F2\n:0400040005060709DE\n:00000001FF\n");
  WriteFile(empty, "\n\n");
  struct Case {
    const char* name;
    std::string path;
    bool appears;
    bool inBootloader;
    bool failPieces;
    uint32_t code;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"good", good, true, false, false, 0, "31:06eb 32:06b0 f32:06a1 32:06bb"},
      {"a record cut short", bad, true, false, false, 0x09E9FA11, "31:06eb 32:06b0 32:06bb"},
      {"a record whose checksum does not match", corrupt, true, false, false, 0x09E9FA11, "31:06eb 32:06b0 32:06bb"},
      {"no record", empty, true, false, false, 0x09E9FA11, "31:06eb 32:06b0 32:06bb"},
      {"no file", "/nonexistent/fw.hex", true, false, false, 0x09E9FA11, "31:06eb 32:06b0 32:06bb"},
      {"no bootloader", good, false, false, false, 0xDEADBEEF, "31:06eb"},
      {"already in the bootloader", good, true, true, false, 0, "f32:06a1 32:06bb"},
      {"a piece fails", good, true, false, true, 0xDEADBEEF, "31:06eb 32:06b0 f32:06a1 32:06bb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hid_.Remove(kBase);
    hid_.Remove(kBoot);
    clock_.Clear();
    BaseModel model{hid_};
    model.bootloaderAppears = c.appears;
    model.failPieces = c.failPieces;
    model.Install(c.inBootloader);
    const uint32_t handle = c.inBootloader ? kBoot : kBase;
    EXPECT_EQ(Run(&dl::KVECmdLibBase::FlashFirmwareHalvernVeltraOstlerMCUTX, handle, Info(kBasePid, kBootPid, c.path)),
              c.code);
    // A failed piece write is retried 5 times.
    auto log = model.log;
    log.erase(std::unique(log.begin(), log.end()), log.end());
    EXPECT_EQ(Join(log), c.log);
    if (!model.enter.empty()) {
      ASSERT_EQ(model.enter[0].size(), 64u);
      EXPECT_TRUE(std::all_of(model.enter[0].begin() + 2, model.enter[0].end(), [](uint8_t b) { return b == 0; }));
    }
    if (!c.appears) {
      // Looked up at once and every 10 ms for a second.
      EXPECT_EQ(clock_.SleepsOfMs(10), 100u);
    }
  }
  // Through the switch, a bad file is the frame's bad-file answer.
  hid_.Remove(kBoot);
  BaseModel model{hid_};
  model.Install();
  EXPECT_EQ(Send(kBase, 33, Info(kBasePid, kBootPid, bad)), DLEC_BADFILE);
  EXPECT_EQ(Statuses().back(), (std::pair<uint32_t, uint32_t>{FW_FAILED, 0x09E9FA11}));
}

TEST_F(OstlerMcuTest, EntryRefusesMoreThanSixtyFourBytes) {
  BaseModel model{hid_};
  model.Install();
  const auto payload = Info(kBasePid, kBootPid, "x");
  const std::vector<uint8_t> entry(65, 0x06);
  EXPECT_EQ(lib_->PrepareDeviceHalvernVeltraOstler(kBase, payload.data(), entry.data(), 65), 0xDEADBEEFu);
  EXPECT_EQ(lib_->PrepareDeviceHalvernVeltraOstler(kBase, nullptr, entry.data(), 2), 0xDEADBEEFu);
  EXPECT_TRUE(model.log.empty());
  const uint64_t r = lib_->PrepareDeviceHalvernVeltraOstler(kBase, payload.data(), entry.data(), 64);
  // 64 bytes of 0x06: not the TX entry, so the model stays; no bootloader in a second.
  EXPECT_EQ(static_cast<uint32_t>(r), 0xDEADBEEFu);
  ASSERT_EQ(model.log.size(), 1u);
}

// ---- the DSP ----

// The DSP behind the base: answers status reads from a script, block answers as told, and
// records the reports it was sent.
struct DspModel {
  explicit DspModel(FakeHid& h) : hid(h) {}
  FakeHid& hid;
  std::vector<uint8_t> statusByte3;  // one per status read; the last repeats
  bool failStart = false;
  bool failStatus = false;
  uint8_t blockAnswer3 = 0x00;
  std::vector<std::string> log;
  std::vector<std::vector<uint8_t>> blocks;
  size_t statusReads = 0;

  void Install() {
    hid.Add(kBase, dl::kMakerVendorId, kBasePid, 1, 0xFF00, 64, 1024);
    hid.SetResponder([this](Op op, uint32_t, uint32_t type, std::span<uint8_t> d) -> uint32_t {
      if (op == Op::Write && type == dl::HRT_HIDIO) {
        log.push_back(d[2] == 0xF1 ? "start" : d[2] == 0xEE ? "end" : "?");
        return failStart && d[2] == 0xF1 ? 1 : 0;
      }
      if (op == Op::Write && type == dl::HRT_HIDFEATURE) {
        log.push_back("block");
        blocks.emplace_back(d.begin(), d.end());
        return 0;
      }
      if (op == Op::Read && type == dl::HRT_HIDIO) {
        if (failStatus) return 1;
        std::fill(d.begin(), d.end(), 0);
        d[3] = statusByte3.empty() ? 3 : statusByte3[std::min(statusReads, statusByte3.size() - 1)];
        ++statusReads;
        return 0;
      }
      if (op == Op::Read && type == dl::HRT_HIDREADONLY) {
        const uint8_t answer[] = {0x06, 0xB1, 0xF3, blockAnswer3};
        std::copy(std::begin(answer), std::end(answer), d.begin());
        return 0;
      }
      return 0;
    });
  }
};

class OstlerDspTest : public OstlerFakeHidTest {};

TEST_F(OstlerDspTest, BlocksOfOnlyFFAreSkippedButCounted) {
  DspModel dsp{hid_};
  dsp.statusByte3 = {1, 1, 3};
  dsp.Install();
  const std::string image = Pattern(512, 1) + std::string(512, '\xFF') + Pattern(100, 2);
  const std::string path = TempPath("dsp.bin");
  WriteFile(path, image);
  EXPECT_EQ(Send(kBase, 34, Info(kBasePid, kBootPid, path)), 0u);
  EXPECT_EQ(Join(dsp.log), "start block block end");
  EXPECT_EQ(clock_.SleepsOfMs(100), 2u);  // two not-ready answers
  ASSERT_EQ(dsp.blocks.size(), 2u);
  for (const auto& [i, address, offset, n] : {std::tuple{0, 0x70000000u, 0u, 512u}, std::tuple{1, 0x70000400u, 1024u, 100u}}) {
    const auto& b = dsp.blocks[static_cast<size_t>(i)];
    ASSERT_EQ(b.size(), 1024u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 3), (std::vector<uint8_t>{0x06, 0x1B, 0xF4}));
    EXPECT_EQ(BE32(b.data() + 3), address);
    EXPECT_EQ(std::string(b.begin() + 7, b.begin() + 7 + n), image.substr(offset, n));
  }
  EXPECT_EQ(Statuses(), (std::vector<std::pair<uint32_t, uint32_t>>{{FW_STARTED, 0},
                                                                   {FW_PROGRESS, 512 * 100 / 1124},
                                                                   {FW_PROGRESS, 1024 * 100 / 1124},
                                                                   {FW_PROGRESS, 100},
                                                                   {FW_FINISHED, 0}}));
}

TEST_F(OstlerDspTest, Failures) {
  const std::string image = TempPath("dsp.bin"), empty = TempPath("empty.bin");
  WriteFile(image, Pattern(600, 3));
  WriteFile(empty, "");
  struct Case {
    const char* name;
    std::string path;
    bool failStart;
    bool failStatus;
    bool neverReady;
    uint8_t blockAnswer3;
    uint32_t code;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"an empty file", empty, false, false, false, 0, 0, "start end"},
      {"a refused block", image, false, false, false, 1, 0xCA11FA11, "start block end"},
      {"no file", "/nonexistent/dsp.bin", false, false, false, 0, 0x09E9FA11, "start"},
      {"the start report fails", image, true, false, false, 0, 0xDEADBEEF, "start"},
      {"the status read fails", image, false, true, false, 0, 0xDEADBEEF, "start"},
      {"the DSP never gets ready", image, false, false, true, 0, 0xDEADBEEF, "start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hid_.Remove(kBase);
    clock_.Clear();
    DspModel dsp{hid_};
    dsp.failStart = c.failStart;
    dsp.failStatus = c.failStatus;
    dsp.blockAnswer3 = c.blockAnswer3;
    if (c.neverReady) dsp.statusByte3 = {1};
    dsp.Install();
    const auto t0 = clock_.Now();
    EXPECT_EQ(Run(&dl::KVECmdLibBase::FlashFirmwareHalvernVeltraOstlerDSP, kBase, Info(kBasePid, kBootPid, c.path)),
              c.code);
    auto log = dsp.log;
    log.erase(std::unique(log.begin(), log.end()), log.end());  // retries of a failed write
    EXPECT_EQ(Join(log), c.log);
    if (c.neverReady) {
      EXPECT_GE(clock_.Now() - t0, std::chrono::seconds(300));
      EXPECT_LE(clock_.Now() - t0, std::chrono::seconds(301));
    }
  }
}

// ---- the QCC headset ----

// The headset's QCC chip: answers each command of the upgrade (with the refusals a case asks
// for), records the commands, the data reports and when it was polled.
struct QccChip {
  QccChip(FakeHid& h, dl::testing::FakeClock& c) : hid(h), clock(c) {}
  FakeHid& hid;
  dl::testing::FakeClock& clock;
  std::vector<uint8_t> f1Status;  // byte 3 of the F1 answers in turn; 1 once they run out
  int f3MismatchAt = -1;          // this F3 answer is 07 E2 F3 02
  uint8_t f8Status = 1;
  uint8_t listStatus = 1;
  int busyPolls = 0;            // polls answered busy
  uint8_t mismatchCommand = 0;  // 0x01 (sync) or F0, F4-F7: answered with another byte
  std::vector<std::string> log;
  std::vector<std::vector<uint8_t>> queries;
  std::vector<std::vector<uint8_t>> dataReports;
  std::chrono::nanoseconds f5At{}, lastPollAt{};
  size_t f1Seen = 0;
  int f3Seen = 0;
  int polls = 0;
  std::optional<uint8_t> pending;  // the opcode of a data report not answered yet

  void Install() {
    hid.Add(kBase, dl::kMakerVendorId, kBasePid, 1, 0xFF00, 64, 250);
    hid.SetResponder([this](Op op, uint32_t, uint32_t type, std::span<uint8_t> d) { return Answer(op, type, d); });
  }
  static void Put(std::span<uint8_t> d, std::initializer_list<uint8_t> answer) {
    std::fill(d.begin(), d.end(), 0);
    std::copy(answer.begin(), answer.end(), d.begin());
  }
  uint32_t Answer(Op op, uint32_t type, std::span<uint8_t> d) {
    char word[32];
    if (op == Op::Query) {
      queries.emplace_back(d.begin(), d.begin() + 10);
      if (d[1] == 0x02 && d[2] == 0x01) {
        log.push_back("sync");
        Put(d, {0x07, 0xE2, 0xE5, 0x03, static_cast<uint8_t>(mismatchCommand == 0x01 ? 0x00 : 0xF0)});
      } else if (d[1] == 0x2C && d[2] == 0xE4) {
        log.push_back("poll");
        lastPollAt = clock.Now();
        ++polls;
        Put(d, {0x07, 0xC2, 0xE4, 0x03, static_cast<uint8_t>(polls <= busyPolls ? 0xF0 : 0x00)});
      } else if (d[1] == 0x2E) {
        const uint8_t opcode = d[3];
        uint8_t status = opcode == mismatchCommand ? 2 : 1;
        if (opcode == 0xF1) {
          std::snprintf(word, sizeof word, "F1:%02x%02x", d[4], d[5]);
          log.emplace_back(word);
          status = f1Seen < f1Status.size() ? f1Status[f1Seen] : 1;
          ++f1Seen;
        } else {
          std::snprintf(word, sizeof word, "%02X", opcode);
          log.emplace_back(word);
          if (opcode == 0xF3) status = f3Seen++ == f3MismatchAt ? 2 : 1;
          if (opcode == 0xF8) status = f8Status;
          if (opcode == 0xF5) f5At = clock.Now();
        }
        Put(d, {0x07, 0xE2, opcode, status});
      }
      return 0;
    }
    if (op == Op::Write && type == dl::HRT_HIDFEATURE) {
      dataReports.emplace_back(d.begin(), d.end());
      std::snprintf(word, sizeof word, "%02X:%d", d[3], d[4]);
      log.emplace_back(word);
      pending = d[3];
      return 0;
    }
    if (op == Op::Write && d[1] == 0x2C && d[2] == 0xFF) {
      log.push_back("close");
      return 0;
    }
    if (op == Op::Read && pending) {
      Put(d, {0x07, 0xE2, *pending, static_cast<uint8_t>(*pending == 0xFA ? listStatus : 1)});
      pending.reset();
      return 0;
    }
    return op == Op::Read ? 1 : 0;  // nothing to read
  }
};

// A DFU file of partitions {number, data} and a footer.
std::string DfuFile(const std::vector<std::pair<uint16_t, std::string>>& partitions, const std::string& footer) {
  using dl::testing::DfuPartitionBody, dl::testing::DfuSection;
  std::string s = DfuSection(dl::qccdfu::APP_HEADER, "VARIANT1");
  for (const auto& [number, data] : partitions) s += DfuSection(dl::qccdfu::PART_DATA, DfuPartitionBody(0, number, data));
  return s + DfuSection(dl::qccdfu::APPUP_FTR, footer);
}

class OstlerQccTest : public OstlerFakeHidTest {
 protected:
  std::string Write(const std::string& bytes) {
    const std::string path = TempPath("headset.dfu");
    WriteFile(path, bytes);
    return path;
  }
};

TEST_F(OstlerQccTest, TwoPartitionsAndAFooterGoInPiecesWithTheirList) {
  QccChip chip{hid_, clock_};
  chip.Install();
  const std::string first = Pattern(1000, 0x10), second = Pattern(1000, 0x20), footer = Pattern(100, 0x30);
  const std::string path = Write(DfuFile({{0x0101, first}, {0x0202, second}}, footer));
  EXPECT_EQ(Send(kBase, 36, Info(kBasePid, kBootPid, path)), 0u);
  const std::string pieces = "F2:244 F2:244 F2:244 F2:244 F2:20";
  EXPECT_EQ(Join(chip.log), "sync F0 F1:0101 " + pieces + " F3 F1:0202 " + pieces +
                                " F3 F8 F9:100 FA:2 F4 F5 poll sync F6 F7 close");
  // F1 carries the partition number and its first four data bytes; byte 2 counts from byte 2.
  const std::vector<uint8_t> f1 = {0x07, 0x2E, 0x08, 0xF1, 0x01, 0x01, static_cast<uint8_t>(first[0]),
                                   static_cast<uint8_t>(first[1]), static_cast<uint8_t>(first[2]),
                                   static_cast<uint8_t>(first[3])};
  EXPECT_EQ(chip.queries[2], f1);
  EXPECT_EQ(std::vector<uint8_t>(chip.queries[0].begin(), chip.queries[0].begin() + 3),
            (std::vector<uint8_t>{0x07, 0x02, 0x01}));
  // The footer length, big-endian.
  const auto f8 = std::find_if(chip.queries.begin(), chip.queries.end(), [](const auto& q) { return q[3] == 0xF8; });
  ASSERT_NE(f8, chip.queries.end());
  EXPECT_EQ(std::vector<uint8_t>(f8->begin(), f8->begin() + 8),
            (std::vector<uint8_t>{0x07, 0x2E, 0x06, 0xF8, 0, 0, 0, 100}));
  // Every data report: head, the piece (the partition data from its fifth byte), the check byte.
  std::string partitionData, footerData;
  for (const auto& r : chip.dataReports) {
    ASSERT_EQ(r.size(), 250u);
    const uint8_t n = r[4];
    EXPECT_EQ(r[0], 0x07);
    EXPECT_EQ(r[1], 0x2E);
    EXPECT_EQ(r[2], n + 4);
    uint8_t check = 0;
    for (size_t i = 0; i < n; ++i) check ^= r[5 + i];
    EXPECT_EQ(r[5 + n], check);
    const std::string piece(r.begin() + 5, r.begin() + 5 + n);
    if (r[3] == 0xF2) partitionData += piece;
    if (r[3] == 0xF9) footerData += piece;
  }
  EXPECT_EQ(partitionData, first.substr(4) + second.substr(4));
  EXPECT_EQ(footerData, footer);
  const auto& list = chip.dataReports.back();
  EXPECT_EQ(std::vector<uint8_t>(list.begin(), list.begin() + 9),
            (std::vector<uint8_t>{0x07, 0x2E, 0x06, 0xFA, 0x02, 0x01, 0x02, 0x03, 0x00}));
  // Read time-outs per step, with a 3 ms gap; 5 s before the start and 3 s before the poll.
  std::vector<uint32_t> timeouts;
  for (const auto& c : hid_.Configs()) {
    EXPECT_EQ(c.minCmdGapMs, 3u);
    EXPECT_EQ(c.reserved, 3u);
    timeouts.push_back(c.readTimeoutMs);
  }
  EXPECT_EQ(timeouts, (std::vector<uint32_t>{2000, 20000, 20000, 5000, 30000, 5000}));
  EXPECT_EQ(clock_.SleepsMs(), (std::vector<int64_t>{5000, 3000}));
  // Progress over 2100 bytes, of which 2092 go in pieces.
  const auto s = Statuses();
  ASSERT_GE(s.size(), 3u);
  EXPECT_EQ(s[1], (std::pair<uint32_t, uint32_t>{FW_PROGRESS, 244 * 100 / 2100}));
  EXPECT_EQ(s[s.size() - 2], (std::pair<uint32_t, uint32_t>{FW_PROGRESS, 2092 * 100 / 2100}));
  EXPECT_EQ(s.back(), (std::pair<uint32_t, uint32_t>{FW_FINISHED, 0}));
}

TEST_F(OstlerQccTest, APieceCarriesTheExclusiveOrOfItsBytes) {
  QccChip chip{hid_, clock_};
  chip.Install();
  const std::string path = Write(DfuFile({{0x0007, std::string("\x00\x00\x00\x00\x01\x02\x04", 7)}}, ""));
  EXPECT_EQ(Run(&dl::KVECmdLibBase::FlashFirmwareHalvernVeltraOstlerQCC, kBase, Info(0, 0, path)), 0u);
  ASSERT_GE(chip.dataReports.size(), 1u);
  const auto& r = chip.dataReports[0];
  EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 10),
            (std::vector<uint8_t>{0x07, 0x2E, 0x07, 0xF2, 0x03, 0x01, 0x02, 0x04, 0x07, 0x00}));
}

TEST_F(OstlerQccTest, RefusalsAndBusyChips) {
  const std::string path = Write(DfuFile({{0x0101, Pattern(14, 1)}, {0x0202, Pattern(14, 2)}}, Pattern(5, 3)));
  const std::string both = "sync F0 F1:0101 F2:10 F3 F1:0202 F2:10 F3 F8 F9:5 FA:2";
  const std::string rest = " F4 F5 poll sync F6 F7 close";
  struct Case {
    const char* name;
    std::function<void(QccChip&)> set;
    uint32_t code;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"a skipped partition", [](QccChip& c) { c.f1Status = {2}; }, 0,
       "sync F0 F1:0101 F1:0202 F2:10 F3 F8 F9:5 FA:2" + rest},
      {"a refused partition", [](QccChip& c) { c.f1Status = {0}; }, 0xDEADBEEF, "sync F0 F1:0101"},
      {"an end-partition mismatch", [](QccChip& c) { c.f3MismatchAt = 0; }, 0,
       "sync F0 F1:0101 F2:10 F3 F8 F9:5 FA:2" + rest},
      {"a refused footer", [](QccChip& c) { c.f8Status = 0; }, 0xDEADBEEF,
       "sync F0 F1:0101 F2:10 F3 F1:0202 F2:10 F3 F8" + rest},
      {"a footer answered otherwise", [](QccChip& c) { c.f8Status = 2; }, 0,
       "sync F0 F1:0101 F2:10 F3 F1:0202 F2:10 F3 F8" + rest},
      {"a refused partition list", [](QccChip& c) { c.listStatus = 2; }, 0xDEADBEEF, both + rest},
      {"busy through fifteen more polls", [](QccChip& c) { c.busyPolls = 16; }, 0xDEADBEEF,
       both + " F4 F5" + Repeat(" poll", 16)},
      {"ready at the last poll", [](QccChip& c) { c.busyPolls = 15; }, 0, both + " F4 F5" + Repeat(" poll", 16) + " sync F6 F7 close"},
      {"sync answered otherwise", [](QccChip& c) { c.mismatchCommand = 0x01; }, 0xDEADBEEF, "sync close"},
      {"start answered otherwise", [](QccChip& c) { c.mismatchCommand = 0xF0; }, 0xDEADBEEF, "sync F0 close"},
      {"F5 answered otherwise", [](QccChip& c) { c.mismatchCommand = 0xF5; }, 0xDEADBEEF, both + " F4 F5 close"},
      {"F7 answered otherwise", [](QccChip& c) { c.mismatchCommand = 0xF7; }, 0xDEADBEEF, both + rest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hid_.Remove(kBase);
    QccChip chip{hid_, clock_};
    c.set(chip);
    chip.Install();
    EXPECT_EQ(Run(&dl::KVECmdLibBase::FlashFirmwareHalvernVeltraOstlerQCC, kBase, Info(0, 0, path)), c.code);
    EXPECT_EQ(Join(chip.log), c.log);
    if (chip.busyPolls == 16) {
      // 3 s before the first poll and 1 s before each of the 15 more.
      EXPECT_EQ(chip.lastPollAt - chip.f5At, std::chrono::seconds(18));
    }
  }
}

TEST_F(OstlerQccTest, AFileWithoutPartitionsSendsNothing) {
  QccChip chip{hid_, clock_};
  chip.Install();
  const std::string path = Write(DfuFile({}, "footer"));
  EXPECT_EQ(Send(kBase, 36, Info(kBasePid, kBootPid, path)), DLEC_FWFLASHFAILED);
  EXPECT_EQ(Statuses().back(), (std::pair<uint32_t, uint32_t>{FW_FAILED, 0x0BADDA7A}));
  EXPECT_TRUE(chip.log.empty());
  EXPECT_TRUE(hid_.Configs().empty());
}

}  // namespace kve_flash_ostler_test
