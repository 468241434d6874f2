// RMJ chips, the companion microcontrollers and pairing over chip models in front of simulated
// devices: RMJ text images made here, S19 files made by srec_cat.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "driver/devicelib/avnera/avnera_lib.h"
#include "driver/devicelib/tests/test_support.h"
#include "lib/base/process.h"

namespace avnera_rmj_test {

namespace dt = devicelib::testing;
using platform::hid::SimAnswer;
using platform::hid::SimRequest;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kChipVid = 0x3344;
constexpr uint32_t kChipPid = 0x0101;
constexpr uint32_t kBootPid = 0x0202;
constexpr uint32_t kPeerPid = 0x0103;
constexpr uint32_t kMcuVid = 0x5566;
constexpr uint32_t kMcuPid = 0x0A01;

// What the firmware callback and the chip models saw, in order, on the command's thread.
std::mutex eventMutex;
// The three lists are global because the callbacks are plain functions without a context. Each
// access takes eventMutex, and SetUp empties them for the next test.
std::vector<std::string> events;
std::vector<std::pair<uint32_t, uint32_t>> statuses;
std::vector<std::pair<uint32_t, uint32_t>> returns;
void OnFirmware(DeviceInfo*, void* data) {
  auto* s = static_cast<DeviceLibFirmwareStatus*>(data);
  std::lock_guard lock(eventMutex);
  statuses.emplace_back(s->status, s->value);
  // Only the end goes into events, next to the re-plug noted by the bootloader model, so their
  // relative order can be compared.
  if (s->status == FW_FINISHED) events.push_back("finished");
}
void OnReturn(uint32_t kind, uint32_t value) {
  std::lock_guard lock(eventMutex);
  returns.emplace_back(kind, value);
}

// Clamped to the report's size, so comparing a short report with a longer prefix gives unequal
// instead of reading past its end.
Bytes Head(std::span<const uint8_t> r, size_t n) { return Bytes(r.begin(), r.begin() + std::min(n, r.size())); }

// The RMJ bootloader: answers the two queries with the variant and the chip code and keeps every
// report it takes; the normal interface re-enumerates as the bootloader on report B.
struct RmjChip {
  uint8_t variant = 1;
  uint8_t chipCode = 0x0C;
  // A report starting with these bytes fails and is not kept, so counts of taken reports leave it
  // out.
  std::optional<Bytes> refusePrefix;
  std::vector<Bytes> boot;  // reports the bootloader took
  Bytes answer = Bytes(64, 0);

  // Reacts to one report, FF 02 00 0A, by swapping the normal interface for the bootloader's.
  // Anything else is left unhandled.
  SimAnswer Normal(const SimRequest& q) {
    SimAnswer a;
    if (q.kind == SimRequest::Kind::Feature && Head(q.report, 4) == Bytes{0xFF, 0x02, 0x00, 0x0A}) {
      a.handled = true;
      a.unplug = {"rmj"};
      a.plug = {"rmjboot"};
    }
    return a;
  }
  // Each accepted report becomes the next answer, so a query is a write followed by a read. The
  // two known queries differ in their tenth byte, 02 or 04, and get their result in byte 11.
  SimAnswer Boot(const SimRequest& q) {
    SimAnswer a;
    a.handled = true;
    if (q.kind == SimRequest::Kind::GetFeature) {
      a.reply = answer;
      return a;
    }
    Bytes r(q.report.begin(), q.report.end());
    if (refusePrefix && Head(r, refusePrefix->size()) == *refusePrefix) {
      a.fail = true;
      return a;
    }
    // The re-plug is the one report that arrives as an output report. It is noted in events for
    // the order check and then kept in boot like the rest.
    if (q.kind == SimRequest::Kind::Output) {
      std::lock_guard lock(eventMutex);
      events.push_back("replug " + platform::hid::ToHex(Head(r, 3)) + " " + std::to_string(r.size()));
    }
    boot.push_back(r);
    answer = r;
    if (Head(r, 10) == Bytes{0xFF, 0x0A, 0x00, 0xFD, 0x04, 0x00, 0x00, 0x05, 0x81, 0x02}) answer[11] = variant;
    if (Head(r, 10) == Bytes{0xFF, 0x0A, 0x00, 0xFD, 0x04, 0x00, 0x00, 0x05, 0x81, 0x04}) answer[11] = chipCode;
    return a;
  }
  // The reports whose first byte is `id` and second `len` (the RMJ length byte).
  std::vector<Bytes> Taken(uint8_t id, std::optional<uint8_t> second = {}) const {
    std::vector<Bytes> out;
    for (const auto& r : boot)
      if (r[0] == id && (!second || r[1] == *second)) out.push_back(r);
    return out;
  }
};

// Four simulated devices share one frame: the normal chip, its bootloader, a second chip for
// pairing and a microcontroller. Tests compare exact report bytes and read results from the global
// lists.
class AvneraRmjTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dev = [](const std::string& id, uint32_t vid, uint32_t pid, bool connected, uint32_t size) {
      // The feature report size of 263 holds one data report: 7 leading bytes and 256 of the
      // image.
      return R"({"id": ")" + id + R"(", "vendorId": )" + std::to_string(vid) + R"(, "productId": )" +
             std::to_string(pid) + R"(, "usages": [["0xFF00", 1]], "reportIds": true, "inputReportSize": )" +
             std::to_string(size) + R"(, "outputReportSize": )" + std::to_string(size) +
             R"(, "featureReportSize": 263, "connected": )" + (connected ? "true" : "false") + "}";
    };
    const std::string doc = R"({"devices": [)" + dev("rmj", kChipVid, kChipPid, true, 64) + "," +
                            dev("rmjboot", 0x170D, kBootPid, false, 64) + "," +
                            dev("peer", kChipVid, kPeerPid, true, 64) + "," + dev("mcu", kMcuVid, kMcuPid, true, 31) +
                            "]}";
    road_.Start(doc);
    sim_ = road_.sim;
    hid_ = road_.hid.get();
    sim_->SetResponder("rmj", [this](const SimRequest& q) { return chip_.Normal(q); });
    sim_->SetResponder("rmjboot", [this](const SimRequest& q) { return chip_.Boot(q); });
    frame_.InitializeWith(hid_);
    hid_->WaitIdle();
    lib_ = std::make_unique<devicelib::AvneraLib>(frame_);
    // Pairing results arrive through this callback; SendCommand answers 0 for them even when
    // pairing fails.
    lib_->SetKVERetCallback(&OnReturn);
    frame_.SetLibraryHandler(DEVICELIB_TYPE_AVNERA, lib_.get());
    frame_.SetCallback(DEVICELIB_CB_FIRMWARE, &OnFirmware);
    // The lists outlive a fixture, so what an earlier test recorded has to go before this one
    // looks at them.
    std::lock_guard lock(eventMutex);
    events.clear();
    statuses.clear();
    returns.clear();
  }
  void TearDown() override {
    frame_.SetCallback(DEVICELIB_CB_FIRMWARE, nullptr);
    frame_.SetLibraryHandler(DEVICELIB_TYPE_AVNERA, nullptr);
    // Some tests install responders that capture their locals by reference, so the ids are cleared
    // here whether or not a test used them.
    for (const char* id : {"rmj", "rmjboot", "peer", "mcu"}) sim_->SetResponder(id, nullptr);
    road_.Stop();
  }
  // Empty while the interface is unplugged, so the bootloader has no handle until it has appeared.
  std::optional<uint32_t> HandleOf(uint32_t vid, uint32_t pid) { return hid_->FindDeviceHandle(vid, pid, 1, 0xFF00); }
  uint32_t Send(uint32_t handle, uint32_t id, const Bytes& payload) {
    auto packet = dt::Packet({{id, payload}});
    return frame_.SendCommand(handle, DEVICELIB_TYPE_AVNERA, packet.data(), static_cast<uint32_t>(packet.size()));
  }
  // Product ids of the normal chip and of its bootloader at 0 and 4, the flags at 8 and the path
  // from 12, ended by the zero fill.
  static Bytes Info(const std::string& path, uint8_t flags) {
    Bytes p(devicelib::kAvneraFWUpdateInfoBytes, 0);
    devicelib::StoreU32(p.data(), kChipPid);
    devicelib::StoreU32(p.data() + 4, kBootPid);
    p[8] = flags;
    std::copy(path.begin(), path.end(), p.begin() + 12);
    return p;
  }
  // An RMJ text image: the header bytes e and f, then `n - 2` more bytes, one per line.
  std::string RmjFile(const std::string& name, uint8_t e, uint8_t f, size_t n, Bytes* image) {
    image->clear();
    std::string text;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t b = i == 0 ? e : i == 1 ? f : static_cast<uint8_t>(i * 13 + 5);
      image->push_back(b);
      char line[16];
      // Every third line has no leading zero and a trailing remark, so the reader has to take both
      // forms. Byte 39 is 39 * 13 + 5 = 512, cut to 0, and is written as a single digit.
      std::snprintf(line, sizeof line, i % 3 ? "%02X\n" : "%X  ; byte\n", b);
      text += line;
    }
    const std::string path = dt::TempPath(name);
    std::ofstream(path) << text;
    return path;
  }
  // Returns a copy, so the caller can look through it without holding the lock.
  std::vector<std::pair<uint32_t, uint32_t>> Statuses() {
    std::lock_guard lock(eventMutex);
    return statuses;
  }
  size_t ProgressCount() {
    size_t n = 0;
    // Goes through Statuses, which locks eventMutex. That mutex is not recursive, so a test must
    // not call this while holding it.
    for (auto [s, v] : Statuses()) n += s == FW_PROGRESS;
    return n;
  }

  RmjChip chip_;
  dt::SimRoad road_;
  dt::IdleClock& clock_ = road_.clock;
  std::shared_ptr<platform::hid::SimBackend> sim_;
  devicelib::HIDLib* hid_ = nullptr;
  devicelib::DeviceLib frame_;
  std::unique_ptr<devicelib::AvneraLib> lib_;
};

// Expected reports are written without their trailing zeros; the fill brings them to the 64 bytes
// the library sends.
Bytes Report(std::initializer_list<uint8_t> head) {
  Bytes r(64, 0);
  std::copy(head.begin(), head.end(), r.begin());
  return r;
}

TEST(AvneraRmjFiles, TheKindComesFromTheTwoCharactersAfterTheLastDot) {
  // Two characters are compared, with case: .ffx counts as ff, while .EF is no kind. In a.ef.bin
  // the last dot counts, so the kind is 0, as it is when fewer than two characters follow.
  const std::pair<const char*, uint32_t> cases[] = {
      {"/fw/base.ef", 2}, {"/fw/base.ff", 1}, {"/fw/base.ffx", 1}, {"/fw/base.EF", 0},
      {"/fw/base.e", 0},  {"/fw/base", 0},    {"/fw/a.ef.bin", 0}, {"/fw/base.", 0},
  };
  for (auto [name, kind] : cases) EXPECT_EQ(devicelib::AvneraLib::getFileExt(name), kind) << name;
}

TEST_F(AvneraRmjTest, AFlashImageGoesThroughTheBootloaderSectorBySectorAndEndsWithTheReset) {
  const auto normal = HandleOf(kChipVid, kChipPid);
  ASSERT_TRUE(normal);
  Bytes image;
  // e = 0x21: P = 0x80, Q = 8; f = 0x16: R = 0x1000, M = 1.
  const std::string path = RmjFile("image.ff", 0x21, 0x16, 4096, &image);
  // Forgets the waits of the set-up, so the 5000 ms looked for below belong to this update.
  clock_.Clear();
  ASSERT_EQ(Send(*normal, 4, Info(path, 0x03)), 0u);

  // Entered, found and settled: 1 s and 5 s.
  const auto sleeps = clock_.SleepsMs();
  EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), 5000), sleeps.end());
  const auto& b = chip_.boot;
  // Guards the indexing below: an update that stops early then fails here instead of reading past
  // the end of the vector.
  ASSERT_GE(b.size(), 7u);
  // The two queries must come first, because their answers, variant 1 and chip 0x0C, choose the
  // addresses used by the reports that follow.
  EXPECT_EQ(b[0], Report({0xFF, 0x0A, 0x00, 0xFD, 0x04, 0x00, 0x00, 0x05, 0x81, 0x02, 0xF0, 0x01, 0x00, 0x03}));
  EXPECT_EQ(b[1], Report({0xFF, 0x0A, 0x00, 0xFD, 0x04, 0x00, 0x00, 0x05, 0x81, 0x04, 0xF0, 0x01, 0x00, 0x03}));
  // Chip 0x0C, variant 1: A = 0xC41B, B = 0xC756.
  EXPECT_EQ(b[2], Report({0xFF, 0x0A, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x05, 0x00, 0xE1, 0xF0, 0x50, 0x05}));
  // Addresses and values go out low byte first, so A = 0xC41B appears as 1B C4.
  EXPECT_EQ(b[3], Report({0xFF, 0x0A, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x05, 0x00, 0x1B, 0xC4, 0x00}));
  // R = 0x1000 travels as 00 10 00 00, and the next report carries P = 0x80 as 80 00 00 00 and Q
  // as 08.
  EXPECT_EQ(b[4], Report({0xFF, 0x0D, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x08, 0x00, 0x2F, 0xC4, 0x00, 0x10, 0x00, 0x00}));
  EXPECT_EQ(b[5], Report({0xFF, 0x10, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x0B, 0x00, 0x28, 0xC4, 0x80, 0x00, 0x00, 0x00,
                          0x01, 0x08, 0x00}));
  EXPECT_EQ(b[6], Report({0xFF, 0x0A, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x05, 0x00, 0x42, 0xC5, 0x03}));
  // One sector erased.
  ASSERT_GE(b.size(), 10u);
  // Erasing a sector takes three reports: the address, here 0, a second parameter and the command
  // itself. A refused address therefore stops the update before any data is sent.
  EXPECT_EQ(b[7], Report({0xFF, 0x0D, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x08, 0x00, 0x1C, 0xC4, 0, 0, 0, 0}));
  EXPECT_EQ(b[8], Report({0xFF, 0x0B, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x06, 0x00, 0x22, 0xC4, 0x01, 0, 0, 0}));
  EXPECT_EQ(b[9], Report({0xFF, 0x07, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x05, 0x0C}));
  // One block: the whole image in 16 data reports, then its trailer with the last-block mark.
  const auto data = chip_.Taken(0xE4);
  ASSERT_EQ(data.size(), 16u);
  Bytes written;
  for (size_t j = 0; j < data.size(); ++j) {
    // The third byte numbers the data reports of a block, here 0 to 15, and the image bytes start
    // at index 7.
    EXPECT_EQ(Head(data[j], 7), (Bytes{0xE4, 0x00, static_cast<uint8_t>(j), 0, 0, 0, 0x01}));
    written.insert(written.end(), data[j].begin() + 7, data[j].end());
  }
  EXPECT_EQ(written, image);
  // Ten reports up to the erase, 16 of data, 4 of trailer, 1 to leave and 7 resets: 38, so index
  // 37 is the last one read below.
  ASSERT_GE(b.size(), 10u + 16 + 4 + 1 + 7);
  EXPECT_EQ(b[26], Report({0xFF, 0x0D, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x08, 0x00, 0x1C, 0xC4, 0x00, 0x00, 0x01, 0x00}));
  // B = 0xC756, again low byte first.
  EXPECT_EQ(b[27], Report({0xFF, 0x0B, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x06, 0x00, 0x20, 0xC4, 0x56, 0xC7}));
  EXPECT_EQ(b[28], Report({0xFF, 0x0B, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x06, 0x00, 0x22, 0xC4, 0x00, 0x10}));
  EXPECT_EQ(b[29], Report({0xFF, 0x07, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x02, 0x03}));
  // Leave, then the reset sequence.
  EXPECT_EQ(b[30], Report({0xFF, 0x02, 0x00, 0x05}));
  const std::pair<uint16_t, uint8_t> resets[] = {{0xF002, 1}, {0xF000, 3}, {0xF004, 1}, {0xC0C5, 1},
                                                 {0xF002, 1}, {0xF000, 3}, {0xF004, 1}};
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(b[31 + i], Report({0xFF, 0x0A, 0x00, 0xFD, 0x04, 0x00, 0x00, 0x05, 0x81,
                                 static_cast<uint8_t>(resets[i].first), static_cast<uint8_t>(resets[i].first >> 8),
                                 resets[i].second, 0x00, 0x03, 0x03}))
        << i;
  }
  EXPECT_EQ(ProgressCount(), 52u);  // 16 erase, 20 block and 16 data ticks
  // The finished status has to come last, after the leave and reset reports have gone out.
  EXPECT_EQ(Statuses().back(), (std::pair<uint32_t, uint32_t>{FW_FINISHED, 0}));
}

TEST_F(AvneraRmjTest, AMemoryImageOfOneByteMoreThanABlockTakesTwoBlocks) {
  // Already in the bootloader: no report B, no waits for it; flag bit 1 re-plugs before FW_FINISHED.
  ASSERT_TRUE(sim_->Plug("rmjboot"));
  // The new interface must have been noticed before its handle can be looked up.
  hid_->WaitIdle();
  const auto boot = HandleOf(0x170D, kBootPid);
  ASSERT_TRUE(boot);
  Bytes image;
  const std::string path = RmjFile("image.ef", 0x21, 0x16, 4097, &image);
  clock_.Clear();
  ASSERT_EQ(Send(*boot, 4, Info(path, 0x03)), 0u);
  const auto sleeps = clock_.SleepsMs();
  // The 5 s wait belongs to entering the bootloader, which is skipped when the command is sent to
  // the bootloader itself.
  EXPECT_EQ(std::find(sleeps.begin(), sleeps.end(), 5000), sleeps.end());
  EXPECT_TRUE(chip_.Taken(0xFF, 0x07).size() == 2u);  // two block commits, no erase
  // Kind 2 with chip 0x0C: its own memory select, and S2 names kind - 1.
  EXPECT_EQ(chip_.boot[2], Report({0xFF, 0x0A, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x05, 0x00, 0xE2, 0xF0, 0x0A}));
  // The byte is the kind less one: 1 for this memory image, where the flash image in the test
  // above has 0.
  EXPECT_EQ(chip_.boot[3][11], 1);
  const auto data = chip_.Taken(0xE4);
  // 4097 bytes round up to two blocks of 16 reports. Report 16 carries the one byte left over and
  // 255 zeros, and the remaining 15 carry zeros alone.
  ASSERT_EQ(data.size(), 32u);
  EXPECT_EQ(data[16][7], image[4096]);
  EXPECT_TRUE(std::all_of(data[16].begin() + 8, data[16].end(), [](uint8_t x) { return x == 0; }));
  for (size_t j = 17; j < 32; ++j)
    EXPECT_TRUE(std::all_of(data[j].begin() + 7, data[j].end(), [](uint8_t x) { return x == 0; })) << j;
  const auto t1 = chip_.Taken(0xFF, 0x0D);
  std::vector<Bytes> trailers;
  for (const auto& r : t1)
    if (r[9] == 0x1C) trailers.push_back(Bytes(r.begin() + 11, r.begin() + 15));
  // The second block is at 0x1000, and the 1 in the third byte marks it as the last; the first
  // block has 0 there.
  EXPECT_EQ(trailers, (std::vector<Bytes>{{0, 0x00, 0, 0}, {0, 0x10, 1, 0}}));
  EXPECT_EQ(ProgressCount(), 40u);
  // Taken after ProgressCount, which locks the same mutex itself.
  std::lock_guard lock(eventMutex);
  EXPECT_EQ(events, (std::vector<std::string>{"replug 000100 64", "finished"}));
}

// Once the bootloader has been reached, each failure must still send the leave report and the
// resets, or the chip would stay in its bootloader.
TEST_F(AvneraRmjTest, FailuresAfterTheBootloaderWasReachedStillLeaveIt) {
  struct Case {
    const char* name;
    const char* file;
    uint8_t variant, chipCode;
    std::optional<Bytes> refuse;
    uint32_t raw, answer;
    size_t dataReports;
  };
  const Case cases[] = {
      {"unknown chip", "image.ff", 1, 0x0D, {}, 0xDEADBEEF, DLEC_FWFLASHFAILED, 0},
      {"name of no kind", "image.EF", 1, 0x0C, {}, 0x09E9FA11, DLEC_BADFILE, 0},
      {"erase address refused", "image.ff", 1, 0x0C, Bytes{0xFF, 0x0D, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x08, 0x00, 0x1C}, 0xF1A5FA11,
       DLEC_FWFLASHFAILED, 0},
      {"data refused", "image.ff", 1, 0x0C, Bytes{0xE4, 0x00, 0x03}, 0xF1A5FA11, DLEC_FWFLASHFAILED, 15},
  };
  ASSERT_TRUE(sim_->Plug("rmjboot"));
  hid_->WaitIdle();
  const auto boot = HandleOf(0x170D, kBootPid);
  ASSERT_TRUE(boot);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bootloader stays plugged in across the cases, so the handle remains valid and just the
    // model's state is renewed.
    chip_.boot.clear();
    chip_.variant = c.variant;
    chip_.chipCode = c.chipCode;
    chip_.refusePrefix = c.refuse;
    {
      // Released before Send, because the firmware callback takes this lock during the command and
      // would wait forever.
      std::lock_guard lock(eventMutex);
      statuses.clear();
      events.clear();
    }
    Bytes image;
    const std::string path = RmjFile(c.file, 0x21, 0x16, 8192, &image);
    EXPECT_EQ(Send(*boot, 4, Info(path, 0x03)), c.answer);
    EXPECT_EQ(Statuses().back(), (std::pair<uint32_t, uint32_t>{FW_FAILED, c.raw}));
    EXPECT_EQ(chip_.Taken(0xE4).size(), c.dataReports);
    // F, then the seven reset reports; no re-plug after a failure.
    const auto leave = chip_.Taken(0xFF, 0x02);
    ASSERT_EQ(leave.size(), 1u);
    EXPECT_EQ(leave[0], Report({0xFF, 0x02, 0x00, 0x05}));
    EXPECT_EQ(chip_.boot.back()[8], 0x81);
    std::lock_guard lock(eventMutex);
    // Flag bit 1 is set in the payload, yet neither the re-plug nor the finished mark may appear.
    EXPECT_TRUE(events.empty());
  }
}

// With no bootloader there is nothing to leave, so neither the leave report nor a reset may be
// sent.
TEST_F(AvneraRmjTest, ABootloaderThatNeverAppearsEndsTheUpdateWithoutLeaving) {
  sim_->SetResponder("rmj", [](const SimRequest&) { return SimAnswer{}; });  // no re-enumeration
  const auto normal = HandleOf(kChipVid, kChipPid);
  Bytes image;
  const auto start = clock_.Now();
  EXPECT_EQ(Send(*normal, 4, Info(RmjFile("image.ff", 0x21, 0x16, 16, &image), 1)), DLEC_FWFLASHFAILED);
  // Simulated time: the library keeps looking for the bootloader for at least 300 seconds before
  // it gives up.
  EXPECT_GE(clock_.Now() - start, std::chrono::seconds(300));
  EXPECT_TRUE(chip_.boot.empty());
  EXPECT_EQ(Statuses().back(), (std::pair<uint32_t, uint32_t>{FW_FAILED, 0xDEADBEEF}));
}

// ---- S19 files ----

// An S19 file made by srec_cat from `bytes` at `address`, in data records of `recordBytes`.
std::string S19(const std::string& name, const Bytes& bytes, uint32_t address, int recordBytes) {
  const std::string bin = dt::TempPath(name + ".bin");
  const std::string out = dt::TempPath(name);
  std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  char offset[16];
  std::snprintf(offset, sizeof offset, "0x%X", address);
  // A four-byte address length makes srec_cat write S3 data records, -obs sets how many data bytes
  // each carries, and the start address adds an S7 end record.
  auto cmd = base::Command("srec_cat", {bin, "-binary", "-offset", offset, "-o", out, "-motorola",
                                        "-address-length=4", "-obs=" + std::to_string(recordBytes),
                                        "-execution-start-address=" + std::string(offset)});
  cmd->Stderr = base::CmdStream::Capture;
  auto run = cmd->Run();
  // Does not stop the test, so the path is returned even when srec_cat failed and the caller's
  // checks fail next.
  EXPECT_TRUE(run) << (run ? "" : run.error().Text());
  return out;
}

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 11);
  return v;
}

// data holds the record contents, padded to 32 bytes a row, and sums the checksum byte of each
// record, in file order.
struct S19Read {
  bool ok;
  Bytes data, sums;
};
S19Read ReadS19(const std::string& path, uint32_t start, uint32_t length) {
  S19Read r;
  devicelib::AvneraFile f(std::fopen(path.c_str(), "rb"));
  EXPECT_TRUE(f);
  r.ok = devicelib::readS19file(&r.data, &r.sums, f.get(), start, length);
  return r;
}

TEST(AvneraS19, RecordsArePaddedToThirtyTwoBytesFromTheStartRecordOn) {
  const Bytes bytes = Pattern(100, 1);
  // srec_cat writes a header, three full records, a short S309 record, a count and the S705 end.
  const std::string path = S19("full.s19", bytes, 0x2400, 32);
  auto all = ReadS19(path, 0x2400, 0xD800);
  EXPECT_TRUE(all.ok);  // S705 before the length: success with what was gathered
  // 100 bytes are three full records and four bytes in the S309 record; those four are not part of
  // the result.
  EXPECT_EQ(all.data, Bytes(bytes.begin(), bytes.begin() + 96));
  EXPECT_EQ(all.sums.size(), 3u);
  auto first = ReadS19(path, 0x2400, 64);
  EXPECT_TRUE(first.ok);
  // The length ends the reading after two records, without going on to the end record.
  EXPECT_EQ(first.data.size(), 64u);
  auto later = ReadS19(path, 0x2420, 32);  // starts at the second record
  EXPECT_TRUE(later.ok);
  EXPECT_EQ(later.data, Bytes(bytes.begin() + 32, bytes.begin() + 64));
  EXPECT_FALSE(ReadS19(path, 0x2410, 32).ok);  // no record starts there

  // S311 records carry 12 bytes and 20 zeros each.
  const std::string small = S19("small.s19", Pattern(24, 7), 0x08004000, 12);
  auto s = ReadS19(small, 0x08004000, 0);
  EXPECT_FALSE(s.ok);  // the start key names an S325 record
  // The count after S3 covers address, data and checksum: 0x25 is 4 + 32 + 1, 0x11 is 4 + 12 + 1
  // and 0x15 is 4 + 16 + 1.
  const std::string text = "S0030000FC\nS32508004000" + platform::hid::ToHex(Pattern(32, 3)) + "AA\n" +
                           "S31108004020" + platform::hid::ToHex(Pattern(12, 5)) + "BB\nS9030000FC\n" +
                           "S31508004040" + platform::hid::ToHex(Pattern(16, 9)) + "CC\n";
  const std::string hand = dt::TempPath("hand.s19");
  std::ofstream(hand) << text;
  // The length counts padded bytes: three rows of 32 make 96, though the records carry just 60.
  auto h = ReadS19(hand, 0x08004000, 96);
  EXPECT_TRUE(h.ok);
  Bytes want = Pattern(32, 3);
  Bytes twelve = Pattern(12, 5);
  twelve.resize(32, 0);
  Bytes sixteen = Pattern(16, 9);
  sixteen.resize(32, 0);
  want.insert(want.end(), twelve.begin(), twelve.end());
  want.insert(want.end(), sixteen.begin(), sixteen.end());
  EXPECT_EQ(h.data, want);  // the S9 line in between brought nothing
  // The checksums are passed on as they stand and not verified; the true one for the first record
  // would be E2.
  EXPECT_EQ(h.sums, (Bytes{0xAA, 0xBB, 0xCC}));
  // Running out of file is a failure, whereas the S705 end record above counted as success.
  EXPECT_FALSE(ReadS19(hand, 0x08004000, 128).ok);  // the file ends first
  std::ofstream(hand) << "S32508004000" + platform::hid::ToHex(Pattern(10, 3)) + "\n";
  EXPECT_FALSE(ReadS19(hand, 0x08004000, 32).ok);  // a record shorter than its count
}

// ---- the companion microcontrollers ----

TEST_F(AvneraRmjTest, TheReceiverMicrocontrollerComparesSums) {
  const Bytes bytes = Pattern(100, 1);
  const std::string path = S19("rx.s19", bytes, 0x2400, 32);
  Bytes data(bytes.begin(), bytes.begin() + 96);
  // The expected sum is the XOR of the data read as 64-bit words, high byte first. The 96 padded
  // bytes give 12 words.
  uint64_t sum = 0;
  for (size_t at = 0; at < data.size(); at += 8) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | data[at + i];
    sum ^= v;
  }
  for (bool agree : {true, false}) {
    SCOPED_TRACE(agree);
    std::vector<Bytes> taken;
    sim_->SetResponder("mcu", [&](const SimRequest& q) {
      SimAnswer a;
      if (q.kind != SimRequest::Kind::Output) return a;
      a.handled = true;
      taken.emplace_back(q.report.begin(), q.report.end());
      Bytes reply(20, 0);
      reply[0] = 0x06;
      // The sum query differs from the opening report 06 BB 03 in its fourth byte, so four bytes
      // are compared here. The reply holds the sum from byte 3, high byte first.
      if (Head(q.report, 4) == Bytes{0x06, 0xBB, 0x03, 0x02}) {
        // A difference in the lowest bit is enough to make the update fail.
        const uint64_t s = agree ? sum : sum ^ 1;
        for (int i = 0; i < 8; ++i) reply[3 + i] = static_cast<uint8_t>(s >> (56 - 8 * i));
        a.reply = reply;
      } else if (Head(q.report, 3) == Bytes{0x06, 0xBB, 0x02}) {
        a.reply = reply;  // bytes 4 and 5 zero: ready
      }
      return a;
    });
    {
      std::lock_guard lock(eventMutex);
      statuses.clear();
    }
    Bytes p(devicelib::kAvneraFWUpdateInfoBytes, 0);
    std::copy(path.begin(), path.end(), p.begin() + 12);
    EXPECT_EQ(Send(*HandleOf(kMcuVid, kMcuPid), 6, p), agree ? 0u : DLEC_FWFLASHFAILED);
    // Two opening reports, 96 / 8 = 12 data packets, then the sum query and the verdict.
    ASSERT_EQ(taken.size(), 2u + 12u + 2u);
    EXPECT_EQ(Head(taken[0], 3), (Bytes{0x06, 0xBB, 0x03}));
    EXPECT_EQ(Head(taken[1], 3), (Bytes{0x06, 0xBB, 0x02}));
    for (size_t i = 0; i < 12; ++i) {
      EXPECT_EQ(Head(taken[2 + i], 3), (Bytes{0x06, 0xBB, 0x06}));
      EXPECT_TRUE(std::equal(data.begin() + 8 * i, data.begin() + 8 * i + 8, taken[2 + i].begin() + 3));
    }
    EXPECT_EQ(taken.back()[0], 0x06);
    // The verdict is sent in both runs, with 1 for equal sums and 0 otherwise, so the
    // microcontroller hears of a mismatch too.
    EXPECT_EQ(Head(taken.back(), 5), (Bytes{0x06, 0xBB, 0x03, 0x04, static_cast<uint8_t>(agree ? 1 : 0)}));
    EXPECT_EQ(taken.back().size(), 20u);
    EXPECT_EQ(Statuses().back(),
              (std::pair<uint32_t, uint32_t>{agree ? FW_FINISHED : FW_FAILED, agree ? 0 : 0xDEADBEEF}));
  }
}

TEST_F(AvneraRmjTest, AReceiverMicrocontrollerThatNeverGetsReadyIsTriedFiveTimes) {
  const std::string path = S19("rx.s19", Pattern(64, 1), 0x2400, 32);
  int prepares = 0;
  int packets = 0;
  sim_->SetResponder("mcu", [&](const SimRequest& q) {
    SimAnswer a;
    if (q.kind != SimRequest::Kind::Output) return a;
    a.handled = true;
    if (Head(q.report, 3) == Bytes{0x06, 0xBB, 0x02}) {
      ++prepares;
      Bytes busy(20, 0);
      busy[0] = 0x06;
      // Byte 5 not zero means not ready; the model above answers zeros there.
      busy[5] = 1;
      a.reply = busy;
    }
    if (Head(q.report, 3) == Bytes{0x06, 0xBB, 0x06}) ++packets;
    return a;
  });
  Bytes p(devicelib::kAvneraFWUpdateInfoBytes, 0);
  std::copy(path.begin(), path.end(), p.begin() + 12);
  EXPECT_EQ(Send(*HandleOf(kMcuVid, kMcuPid), 6, p), DLEC_FWFLASHFAILED);
  EXPECT_EQ(prepares, 5);
  // Data must not start before the microcontroller has said it is ready.
  EXPECT_EQ(packets, 0);
  EXPECT_EQ(Statuses().back(), (std::pair<uint32_t, uint32_t>{FW_FAILED, 0xDEADBEEF}));
}

TEST_F(AvneraRmjTest, TheXboxMicrocontrollerGetsFourRetriesPerPacket) {
  // An S325 and an S311 record give two 32-byte rows: four 16-byte packets, the last one zeros.
  const std::string text = "S32508004000" + platform::hid::ToHex(Pattern(32, 1)) + "00\n" + "S31108004020" +
                           platform::hid::ToHex(Pattern(12, 2)) + "00\nS70508004000B2\n";
  const std::string path = dt::TempPath("xbox.s19");
  std::ofstream(path) << text;
  // A packet gets five tries in all. Four refusals are overcome by the last try; a fifth uses them
  // up and ends the update.
  for (int busy : {4, 5}) {
    SCOPED_TRACE(busy);
    std::vector<Bytes> packets;
    int refusals = busy;
    sim_->SetResponder("mcu", [&](const SimRequest& q) {
      SimAnswer a;
      if (q.kind != SimRequest::Kind::Output) return a;
      a.handled = true;
      Bytes r(q.report.begin(), q.report.end());
      if (Head(r, 3) == Bytes{0x06, 0xAA, 0xCC}) {
        packets.push_back(r);
        Bytes answer(31, 0);
        answer[0] = 0x06;
        // The first packet is accepted at once. From then on answers carry 3 in byte 4, which asks
        // for the packet again, until the refusals run out.
        if (packets.size() > 1 && refusals > 0) {  // the second packet is asked for again
          --refusals;
          answer[4] = 3;
        }
        a.reply = answer;
      }
      return a;
    });
    Bytes p(devicelib::kAvneraFWUpdateInfoBytes, 0);
    std::copy(path.begin(), path.end(), p.begin() + 12);
    EXPECT_EQ(Send(*HandleOf(kMcuVid, kMcuPid), 7, p), busy == 4 ? 0u : DLEC_FWFLASHFAILED);
    ASSERT_GE(packets.size(), 6u);
    const Bytes first = Pattern(32, 1);
    uint8_t sum = 0;
    // The checksum is the plain sum of the 16 data bytes, cut to one byte. It follows the data,
    // which fill bytes 3 to 18.
    for (int i = 0; i < 16; ++i) sum = static_cast<uint8_t>(sum + first[i]);
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + 16, packets[0].begin() + 3));
    EXPECT_EQ(packets[0][19], sum);
    EXPECT_EQ(packets[0].size(), 31u);
    // A retry repeats the very same report, so the five tries for the second packet are equal.
    for (int i = 2; i < 6; ++i) EXPECT_EQ(packets[i], packets[1]);
    if (busy == 4) {
      ASSERT_EQ(packets.size(), 8u);  // 1 + 5 tries + 2
      EXPECT_TRUE(std::all_of(packets[7].begin() + 3, packets[7].begin() + 19, [](uint8_t x) { return x == 0; }));
      // Progress counts packets delivered, not tries: eight reports, four ticks.
      EXPECT_EQ(ProgressCount(), 4u);
    } else {
      EXPECT_EQ(packets.size(), 6u);
      EXPECT_EQ(Statuses().back(), (std::pair<uint32_t, uint32_t>{FW_FAILED, 0xF1A5FA11}));
    }
  }
  // No start record: the file is refused.
  std::ofstream(path) << "S0030000FC\n";
  Bytes p(devicelib::kAvneraFWUpdateInfoBytes, 0);
  std::copy(path.begin(), path.end(), p.begin() + 12);
  // A file without a data record is a bad file, not a failed flash.
  EXPECT_EQ(Send(*HandleOf(kMcuVid, kMcuPid), 7, p), DLEC_BADFILE);
}

// ---- pairing ----

TEST_F(AvneraRmjTest, PairingReportsExactlyOneCodeThroughTheReturnCallback) {
  // One pairing partner: the next answer, the reports it accepted and how often it was asked for
  // its state.
  struct Chip {
    Bytes answer = Bytes(64, 0);
    std::vector<Bytes> taken;
    int polls = 0;
  };
  Chip first, second;
  auto model = [](Chip& c, bool isSecond) {
    return [&c, isSecond](const SimRequest& q) {
      SimAnswer a;
      a.handled = true;
      if (q.kind == SimRequest::Kind::GetFeature) {
        a.reply = c.answer;
        return a;
      }
      c.taken.emplace_back(q.report.begin(), q.report.end());
      c.answer.assign(q.report.begin(), q.report.end());
      // 3 in byte 11 means not done yet; 1 there ends the polling.
      c.answer[11] = 3;
      // The second chip reports pairing done on its third poll.
      if (isSecond && c.answer[9] == 0xAA && ++c.polls == 4) c.answer[11] = 1;
      return a;
    };
  };
  // Pairing "rmj" with "peer".
  sim_->SetResponder("rmj", model(first, false));
  sim_->SetResponder("peer", model(second, true));
  Bytes p(8, 0);
  // Each chip is named by vendor and product in one number, 0x33440101 for the first, with the
  // second chip's at offset 4.
  devicelib::StoreU32(p.data(), kChipVid << 16 | kChipPid);
  devicelib::StoreU32(p.data() + 4, kChipVid << 16 | kPeerPid);
  EXPECT_EQ(Send(0, 5, p), 0u);  // no handle is needed
  {
    std::lock_guard lock(eventMutex);
    // Exactly one entry: the kind 5, the same as the command id, and 0 for success.
    EXPECT_EQ(returns, (std::vector<std::pair<uint32_t, uint32_t>>{{5, 0}}));
    returns.clear();
  }
  ASSERT_EQ(first.taken.size(), 4u);
  EXPECT_EQ(first.taken[0], Report({0xFF, 0x09, 0x00, 0xFD, 0x04, 0x00, 0x00, 0x05, 0x81, 0x02, 0xF0, 0x01}));
  EXPECT_EQ(first.taken[1], Report({0xFF, 0x02, 0x00, 0x17, 0x01}));
  EXPECT_EQ(first.taken[2], Report({0xFF, 0x09, 0x00, 0xFD, 0x04, 0x00, 0x00, 0x05, 0x81, 0x98, 0xB7, 0x01}));
  EXPECT_EQ(first.taken[3], Report({0xFF, 0x01, 0x00, 0x40}));
  // The second chip is asked for its state once before FF 01 00 40 and three times after it. The
  // model counts that first read too, so its fourth read is the one that ends the polling.
  ASSERT_EQ(second.taken.size(), 2u + 3u);
  EXPECT_EQ(second.taken[1], Report({0xFF, 0x01, 0x00, 0x40}));
  EXPECT_EQ(second.taken[4], second.taken[0]);

  // The second chip never found: after 30 s of looking, (5, 0x108); nothing was sent.
  first.taken.clear();
  devicelib::StoreU32(p.data() + 4, kChipVid << 16 | 0x0999);
  const auto start = clock_.Now();
  EXPECT_EQ(Send(0, 5, p), 0u);
  EXPECT_GE(clock_.Now() - start, std::chrono::seconds(30));
  EXPECT_LT(clock_.Now() - start, std::chrono::seconds(31));
  // Both chips must be found before either is sent anything, so the first is not left half paired.
  EXPECT_TRUE(first.taken.empty());
  std::lock_guard lock(eventMutex);
  EXPECT_EQ(returns, (std::vector<std::pair<uint32_t, uint32_t>>{{5, 0x108}}));
}

TEST_F(AvneraRmjTest, PairingFailuresNameTheirStepAndChip) {
  struct Case {
    Bytes refusedOnFirst, refusedOnSecond;
    uint32_t code;
  };
  // The high byte of the code names the step and the low byte the chip, 06 for the first and 0A
  // for the second. The same refused report thus gives 0x806 on one and 0x80A on the other.
  const Case cases[] = {
      {{0xFF, 0x09, 0x00, 0xFD, 0x04, 0x00, 0x00, 0x05, 0x81, 0x02}, {}, 0x106},
      {{0xFF, 0x02, 0x00, 0x17}, {}, 0x206},
      {{0xFF, 0x01, 0x00, 0x40}, {}, 0x806},
      {{}, {0xFF, 0x09, 0x00, 0xFD, 0x04, 0x00, 0x00, 0x05, 0x81, 0xAA}, 0x40A},
      {{}, {0xFF, 0x01, 0x00, 0x40}, 0x80A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto model = [](const Bytes& refused) {
      // Each responder owns its prefix and its answer by value; mutable lets the answer change
      // between calls.
      return [refused, answer = Bytes(64, 0)](const SimRequest& q) mutable {
        SimAnswer a;
        a.handled = true;
        if (q.kind == SimRequest::Kind::GetFeature) {
          a.reply = answer;
          return a;
        }
        // An empty prefix equals the head of any report, so without the first check a chip meant
        // to refuse nothing would refuse everything.
        if (!refused.empty() && Head(q.report, refused.size()) == refused) {
          a.fail = true;
          return a;
        }
        answer.assign(q.report.begin(), q.report.end());
        // Stays at 3, so pairing is not completed in these cases; the refusal is what ends them.
        answer[11] = 3;
        return a;
      };
    };
    sim_->SetResponder("rmj", model(c.refusedOnFirst));
    sim_->SetResponder("peer", model(c.refusedOnSecond));
    Bytes p(8, 0);
    devicelib::StoreU32(p.data(), kChipVid << 16 | kChipPid);
    devicelib::StoreU32(p.data() + 4, kChipVid << 16 | kPeerPid);
    EXPECT_EQ(Send(0, 5, p), 0u);
    std::lock_guard lock(eventMutex);
    EXPECT_EQ(returns, (std::vector<std::pair<uint32_t, uint32_t>>{{5, c.code}}));
    // The whole list is compared for each case, so the entry of this one has to go.
    returns.clear();
  }
  // Without a return callback the pairing still runs and answers 0.
  lib_->SetKVERetCallback(nullptr);
  Bytes p(8, 0);
  EXPECT_EQ(Send(0, 5, p), 0u);
  std::lock_guard lock(eventMutex);
  EXPECT_TRUE(returns.empty());
}

}  // namespace avnera_rmj_test
