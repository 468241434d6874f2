// LightX chips over a chip model in front of a simulated device: the register protocol, the
// authentication, the application update into the idle bank with its pages, blocks and page
// CRCs, the jump that re-enumerates the chip, the recovery, register access and the command
// switch's answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "driver/devicelib/avnera/avnera_lib.h"
#include "driver/devicelib/tests/test_support.h"
#include "lib/base/hash.h"

namespace avnera_lightx_test {

namespace dt = devicelib::testing;
using platform::hid::SimAnswer;
using platform::hid::SimRequest;

constexpr uint32_t kVid = 0x1A2B;
constexpr uint32_t kPid = 0x0C01;

// Reads n bytes, lowest first: 00 C0 21 gives 0x21C000. n may be at most 4, the width of the
// result.
uint32_t LE(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

// A LightX chip: registers by (target, number), the challenge and text it authenticates with,
// memory written through the data registers, and every operation it was asked for.
struct LightXChip {
  // One accepted command. Register reads and writes (ops 4 and 3) fill reg and value; long
  // transfers fill address, reg and length and leave value 0.
  struct Op {
    uint8_t target, op;
    uint32_t reg, address, length, value;
    std::vector<uint8_t> data;  // long writes: the 256-byte block
  };
  std::map<uint32_t, uint32_t> regs;
  // Set by the answer written to register 116 and reported back through register 114, both of
  // target 0x41.
  bool authenticated = false;
  bool acceptsOurRule = true;
  std::array<uint8_t, 16> challenge{};
  std::array<uint8_t, 64> text{};
  int challengeReads = 0;
  // Copied to busyLeft by each accepted command, so 2 means two busy polls and a clear third one.
  int busyPolls = 0;  // busy answers before each operation is done
  bool staysBusy = false;
  // A command for this register fails before it is recorded, so it leaves no trace in ops, regs or
  // memory.
  std::optional<uint32_t> refuseReg;
  std::vector<Op> ops;
  std::map<uint32_t, std::vector<uint8_t>> memory;  // block address -> 256 bytes

  // The last data report: the id 0xF1 and 256 bytes. It waits here until a 0x82 command says where
  // the block goes.
  std::vector<uint8_t> held = std::vector<uint8_t>(257, 0);
  // Echo of the last accepted command, returned by status reads: byte 5 holds the busy flag and
  // bytes 10 to 13 the value of a register read.
  std::vector<uint8_t> header = std::vector<uint8_t>(14, 0);
  std::vector<uint8_t> longAnswer = std::vector<uint8_t>(257, 0);
  int busyLeft = 0;

  // Challenge and text get different, position-dependent bytes, so an answer computed from swapped
  // or shifted input would not match.
  LightXChip() {
    for (int i = 0; i < 16; ++i) challenge[i] = static_cast<uint8_t>(0xC0 + i);
    for (int i = 0; i < 64; ++i) text[i] = static_cast<uint8_t>('a' + i % 26);
  }
  // The target sits above bit 16, so register 123 of target 0x41 becomes 0x41007B. The register
  // has to stay below 0x10000, or it would run into the target.
  static uint32_t Key(uint8_t target, uint32_t reg) { return uint32_t{target} << 16 | reg; }

  // Plays the chip's side of the exchange. A feature report with id 0xF1 carries data and other
  // feature reports carry a command; reading a feature report returns long data for 0xF1 and the
  // status header otherwise. A long write therefore takes the data report first and the command
  // second.
  SimAnswer operator()(const SimRequest& q) {
    SimAnswer a;
    a.handled = true;
    const auto& r = q.report;
    if (q.kind == SimRequest::Kind::GetFeature) {
      if (r[0] == 0xF1) {
        a.reply = longAnswer;
        return a;
      }
      a.reply = header;
      // Busy is marked in the reply, not in the stored header, so the register value is still
      // intact once the countdown ends.
      if (staysBusy || busyLeft > 0) {
        if (busyLeft > 0) --busyLeft;
        a.reply[5] = 0x40;
      }
      return a;
    }
    if (q.kind != SimRequest::Kind::Feature) return {};
    if (r[0] == 0xF1) {
      std::copy(r.begin(), r.end(), held.begin());
      return a;
    }
    Op op{r[3], r[4], 0, 0, 0, 0, {}};
    // The two layouts share bytes 6 to 9: a 32-bit register number for ops 3 and 4, or a 24-bit
    // address followed by a one-byte register for long transfers. Reading one as the other would
    // mix address and register.
    if (op.op == 3 || op.op == 4) {
      op.reg = LE(&r[6], 4);
      op.value = LE(&r[10], 4);
    } else {
      op.address = LE(&r[6], 3);
      op.reg = r[9];
      op.length = LE(&r[10], 4);
    }
    if (refuseReg && *refuseReg == op.reg) {
      a.fail = true;
      return a;
    }
    header.assign(r.begin(), r.begin() + 14);
    header[5] = 0;
    busyLeft = busyPolls;
    const uint32_t key = Key(op.target, op.reg);
    switch (op.op) {
      case 4: {
        // Register 114 answers from the authentication state instead of the stored registers.
        // Reading a register nobody set gives 0, because the map creates the entry.
        const uint32_t v = key == Key(0x41, 114) ? (authenticated ? 1 : 0) : regs[key];
        for (int i = 0; i < 4; ++i) header[10 + i] = static_cast<uint8_t>(v >> (8 * i));
        break;
      }
      case 3:
        regs[key] = op.value;
        // Unplugging and plugging the same id gives the device a new handle, so code that kept the
        // old one has to look it up again.
        if (key == Key(0x41, 127)) {  // the jump: the chip comes back as a new interface
          a.unplug = {"lightx"};
          a.plug = {"lightx"};
        }
        break;
      case 0x81:
        // The fill is the register number, which lets a test tell bytes the chip model left alone
        // from real content: reading register 22 ends in bytes of value 22.
        std::fill(longAnswer.begin(), longAnswer.end(), static_cast<uint8_t>(op.reg));
        longAnswer[0] = 0xF1;
        if (key == Key(0x41, 115)) {
          ++challengeReads;
          std::copy(challenge.begin(), challenge.end(), longAnswer.begin() + 1);
        }
        if (key == Key(0x41, 22)) std::copy(text.begin(), text.end(), longAnswer.begin() + 1);
        break;
      case 0x82:
        op.data.assign(held.begin() + 1, held.end());
        // The expected answer comes from the library's own LightXAuthAnswer, so what is checked is
        // the exchange around the rule. Bytes of the block after the answer are not compared.
        if (key == Key(0x41, 116)) {
          auto want = devicelib::LightXAuthAnswer(challenge, text);
          authenticated = acceptsOurRule && std::equal(want.begin(), want.end(), op.data.begin());
        }
        // Only register 0x77 of target 0x41 and register 0 of target 0x06 reach memory. Region
        // headers and page CRCs are long writes too, but they are kept just in ops.
        if (key == Key(0x41, 0x77) || key == Key(0x06, 0)) memory[op.address] = op.data;
        break;
    }
    ops.push_back(std::move(op));
    return a;
  }

  std::vector<Op> Of(uint8_t target, uint32_t reg) const {
    std::vector<Op> out;
    for (const Op& o : ops)
      if (o.target == target && o.reg == reg) out.push_back(o);
    return out;
  }
};

// Puts the chip model behind a simulated device and drives the library through SendCommand, as a
// client would. Assertions read what the model recorded, the global firmware status log and the
// simulated clock.
class AvneraLightXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    road_.Start(R"({"devices": [
      {"id": "lightx", "vendorId": )" + std::to_string(kVid) + R"(, "productId": )" + std::to_string(kPid) + R"(,
       "usages": [["0xFF00", 1]], "reportIds": true, "inputReportSize": 64, "outputReportSize": 64,
       "featureReportSize": 257}]})");
    sim_ = road_.sim;
    hid_ = road_.hid.get();
    // Installed before InitializeWith, so whatever the library sends while starting already meets
    // the chip model.
    sim_->SetResponder("lightx", [this](const SimRequest& q) { return chip_(q); });
    frame_.InitializeWith(hid_);
    hid_->WaitIdle();
    lib_ = std::make_unique<devicelib::AvneraLib>(frame_);
    frame_.SetLibraryHandler(DEVICELIB_TYPE_AVNERA, lib_.get());
    frame_.SetCallback(DEVICELIB_CB_FIRMWARE, &dt::FirmwareStatusLog::Callback);
    // The log is shared by the tests in this process, so entries left by an earlier one have to
    // go.
    dt::FirmwareStatusLog::Get().Clear();
  }
  // The handler is taken out of the frame while the library object still exists, and the
  // responder, which captures this fixture, goes before the simulation stops.
  void TearDown() override {
    frame_.SetCallback(DEVICELIB_CB_FIRMWARE, nullptr);
    frame_.SetLibraryHandler(DEVICELIB_TYPE_AVNERA, nullptr);
    sim_->SetResponder("lightx", nullptr);
    road_.Stop();
  }
  // Gives 0 when no interface matches, which the tests treat as no device.
  uint32_t Handle() { return hid_->FindDeviceHandle(kVid, kPid, 1, 0xFF00).value_or(0); }
  // The 8 bytes skipped are the packet's header. Copying the rest back is what lets a test read
  // register values from the payload it sent.
  uint32_t Send(uint32_t handle, uint32_t id, std::vector<uint8_t>& payload) {
    auto packet = dt::Packet({{id, payload}});
    const uint32_t r = frame_.SendCommand(handle, DEVICELIB_TYPE_AVNERA, packet.data(), static_cast<uint32_t>(packet.size()));
    std::copy_n(packet.begin() + 8, payload.size(), payload.begin());  // replies are written in place
    return r;
  }
  std::string File(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dt::TempPath(name);
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the path is handed out.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  static std::vector<uint8_t> Image(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    // i * 7 repeats every 256 bytes, so by itself it would make all blocks equal. Adding i / 256
    // shifts each block by one more, and swapped blocks are noticed.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + i / 256);
    return v;
  }
  // Writes no terminator; the payload is zero-filled beforehand and that ends the path.
  static void PutPath(std::vector<uint8_t>& p, size_t at, const std::string& path) {
    std::copy(path.begin(), path.end(), p.begin() + at);
  }
  static std::vector<std::pair<uint32_t, uint32_t>> Statuses() { return dt::FirmwareStatusLog::Get().All(); }
  static std::vector<uint32_t> Progress() { return dt::FirmwareStatusLog::Get().Progress(); }

  LightXChip chip_;
  dt::SimRoad road_;
  // Refers into road_, so it has to be declared after it.
  dt::IdleClock& clock_ = road_.clock;
  std::shared_ptr<platform::hid::SimBackend> sim_;
  devicelib::HIDLib* hid_ = nullptr;
  devicelib::DeviceLib frame_;
  std::unique_ptr<devicelib::AvneraLib> lib_;
};

// The raw page CRC the chip checks: the CRC register from 0xFFFFFFFF, no final inversion.
uint32_t PageCrc(const std::vector<uint8_t>& page) {
  return ~base::hash::CRC32(std::string_view(reinterpret_cast<const char*>(page.data()), page.size()));
}

TEST_F(AvneraLightXTest, AnUpdateWritesTheIdleBankPageByPageAndStartsIt) {
  struct Case {
    uint32_t bankRegister;
    bool alreadyAuthenticated;
    uint32_t bank;
    uint32_t addresses[3];
  };
  // The value of register 123 decides the idle bank: 0x00 leads to bank 1 and 0x02 to bank 0, each
  // with its own three region addresses.
  const Case cases[] = {
      {0x00, false, 1, {0x21C000, 0x22C000, 0x300000}},
      {0x02, true, 0, {0x38000, 0x48000, 0x11C000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bankRegister);
    chip_ = LightXChip();
    chip_.regs[LightXChip::Key(0x41, 123)] = c.bankRegister;
    chip_.authenticated = c.alreadyAuthenticated;
    chip_.busyPolls = 2;
    const uint32_t before = Handle();
    ASSERT_NE(before, 0u);
    const auto first = Image(8192, 1), second = Image(4096, 2), third = Image(4096, 3);
    std::vector<uint8_t> p(devicelib::kAvneraLightXFWUpdateInfoBytes, 0);
    p[8] = 0xA1;
    p[9] = 0xA2;
    // The order of the paths in the payload is not the order of the regions: the first region's
    // path sits last, at 778. Bytes 8 and 9 come back in the final headers.
    PutPath(p, 778, File("first.bin", first));
    PutPath(p, 10, File("second.bin", second));
    PutPath(p, 522, File("third.bin", third));
    dt::FirmwareStatusLog::Get().Clear();
    ASSERT_EQ(Send(before, 1, p), 0u);

    // Each region: its header, its pages erased, every block, a CRC per page, the final header.
    const std::vector<uint8_t>* images[] = {&first, &second, &third};
    for (int i = 0; i < 3; ++i) {
      const uint32_t address = c.addresses[i];
      // The bank is the upper half of the region number: bank 1 gives 17, 18 and 19, bank 0 gives
      // 1, 2 and 3.
      const uint8_t region = static_cast<uint8_t>(c.bank * 16 + 1 + i);
      const auto& image = *images[i];
      const uint32_t pages = static_cast<uint32_t>(image.size() / 4096);
      std::vector<std::vector<uint8_t>> headers;
      for (const auto& o : chip_.Of(0x41, 121))
        if (o.address == address) headers.emplace_back(o.data.begin(), o.data.begin() + 5);
      ASSERT_EQ(headers.size(), 2u) << i;
      EXPECT_EQ(headers[0], (std::vector<uint8_t>{region, 0, 0, 0, 0}));
      // The page count tells the two headers apart: the opening one has 0, the final one the real
      // count, so 8192 bytes in bank 1 end with 17, 2, A1, A2, 0.
      EXPECT_EQ(headers[1], (std::vector<uint8_t>{region, static_cast<uint8_t>(pages), 0xA1, 0xA2, 0}));
      std::vector<uint32_t> erased, wanted;
      // Erases are register writes whose value is a page number, not an address: 0x21C000 is page
      // 0x21C. Of returns every region's erases, hence the range check.
      for (const auto& o : chip_.Of(0x41, 118))
        if (o.value >= address / 4096 && o.value < address / 4096 + pages) erased.push_back(o.value);
      for (uint32_t k = 0; k < pages; ++k) wanted.push_back(address / 4096 + k);
      EXPECT_EQ(erased, wanted);
      std::vector<uint8_t> written;
      for (uint32_t at = 0; at < image.size(); at += 256) {
        // Checked first because operator[] below would quietly add an empty block for an address
        // that was never written.
        ASSERT_TRUE(chip_.memory.count(address + at)) << std::hex << address + at;
        const auto& block = chip_.memory[address + at];
        written.insert(written.end(), block.begin(), block.end());
      }
      EXPECT_EQ(written, image);
      std::vector<std::pair<uint32_t, uint32_t>> crcs, wantCrcs;
      for (const auto& o : chip_.Of(0x41, 120))
        if (o.address >= address && o.address < address + image.size()) crcs.emplace_back(o.address, LE(o.data.data(), 4));
      for (uint32_t k = 0; k < pages; ++k)
        wantCrcs.emplace_back(address + k * 4096,
                              PageCrc(std::vector<uint8_t>(image.begin() + k * 4096, image.begin() + (k + 1) * 4096)));
      EXPECT_EQ(crcs, wantCrcs);
    }
    // Blocks are written in order, and the CRC of a page follows its sixteenth block.
    std::vector<uint32_t> order;
    for (const auto& o : chip_.ops)
      if (o.reg == 0x77 || o.reg == 0x78) order.push_back(o.reg);
    // 8192 + 4096 + 4096 bytes are 64 blocks and 4 pages. With a CRC after every 16 blocks, the
    // first two stand at index 16 and at 16 + 1 + 16 = 33.
    ASSERT_EQ(order.size(), 64u + 4u);
    EXPECT_EQ(order[16], 0x78u);
    EXPECT_EQ(order[33], 0x78u);
    // The chip authenticates once per region and the jump; a chip already in that state is not challenged.
    EXPECT_EQ(chip_.challengeReads, c.alreadyAuthenticated ? 0 : 1);
    // Started on the new bank; it came back as a new interface.
    EXPECT_EQ(chip_.regs[LightXChip::Key(0x41, 123)], c.bank);
    EXPECT_EQ(chip_.regs[LightXChip::Key(0x41, 126)], 1u);
    EXPECT_EQ(chip_.regs[LightXChip::Key(0x41, 127)], 1u);
    const uint32_t after = Handle();
    EXPECT_NE(after, 0u);
    EXPECT_NE(after, before);
    // 64 ticks of 256 bytes, each reporting before it counts.
    const auto progress = Progress();
    ASSERT_EQ(progress.size(), 64u);
    EXPECT_EQ(progress.front(), 0u);
    // Tick n reports n * 100 / 64 rounded down: 32 gives 50, and the last one, 63, gives 98. The
    // finished status, not a progress of 100, marks the end.
    EXPECT_EQ(progress[32], 50u);
    EXPECT_EQ(progress.back(), 98u);
    const auto s = Statuses();
    EXPECT_EQ(s.front(), (std::pair<uint32_t, uint32_t>{FW_STARTED, 0}));
    EXPECT_EQ(s.back(), (std::pair<uint32_t, uint32_t>{FW_FINISHED, 0}));
  }
}

// A failure shows twice: the raw code goes to the status callback and the mapped DLEC code is what
// SendCommand returns. The three file errors are found before the chip gets a single command.
TEST_F(AvneraLightXTest, UpdateFailuresAnswerTheirCodes) {
  struct Case {
    const char* name;
    size_t firstSize;
    bool missingSecond;
    bool acceptsOurRule;
    bool staysBusy;
    std::optional<uint32_t> refuseReg;
    uint32_t raw;
    uint32_t answer;
    bool touchesChip;
  };
  // 4097 bytes leave one byte on a second page, and 256 * 4096 bytes are 256 pages, one more than
  // the header's one-byte count can hold. Register 118 is the page erase.
  const Case cases[] = {
      {"second image missing", 4096, true, true, false, {}, 0x0BADDA7A, DLEC_BADFILE, false},
      {"partial last page", 4097, false, true, false, {}, 0x0BADDA7A, DLEC_BADFILE, false},
      {"more than 255 pages", 256 * 4096, false, true, false, {}, 0x0BADDA7A, DLEC_BADFILE, false},
      {"another authentication rule", 4096, false, false, false, {}, 0xDEADBEEF, DLEC_FWFLASHFAILED, true},
      {"status stays busy", 4096, false, true, true, {}, 0xF1A5FA11, DLEC_FWFLASHFAILED, true},
      {"erase refused", 4096, false, true, false, 118, 0xF1A5FA11, DLEC_FWFLASHFAILED, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chip_ = LightXChip();
    chip_.acceptsOurRule = c.acceptsOurRule;
    chip_.staysBusy = c.staysBusy;
    chip_.refuseReg = c.refuseReg;
    std::vector<uint8_t> p(devicelib::kAvneraLightXFWUpdateInfoBytes, 0);
    PutPath(p, 778, File("first.bin", Image(c.firstSize, 1)));
    PutPath(p, 522, File("third.bin", Image(4096, 3)));
    const std::string second = dt::TempPath("second.bin");
    // Other runs leave a file of this name behind, so it has to be removed for the missing case to
    // be real.
    std::filesystem::remove(second);
    if (!c.missingSecond) File("second.bin", Image(4096, 2));
    PutPath(p, 10, second);
    dt::FirmwareStatusLog::Get().Clear();
    const auto start = clock_.Now();
    EXPECT_EQ(Send(Handle(), 1, p), c.answer);
    EXPECT_EQ(Statuses().back(), (std::pair<uint32_t, uint32_t>{FW_FAILED, c.raw}));
    EXPECT_EQ(!chip_.ops.empty(), c.touchesChip);
    EXPECT_TRUE(chip_.memory.empty());  // nothing reached the flash
    if (c.staysBusy) {
      // Measured on the simulated clock: a chip that stays busy is given up after at least 10 and
      // less than 12 seconds.
      EXPECT_GE(clock_.Now() - start, std::chrono::seconds(10));
      EXPECT_LT(clock_.Now() - start, std::chrono::seconds(12));
    }
  }
}

TEST_F(AvneraLightXTest, RecoveryWritesDebugMemoryThenTheRecoveryAndFirstRegionsWithoutAJump) {
  std::vector<uint8_t> p(devicelib::kAvneraLightXRecoverInfoBytes, 0);
  const auto debugImage = Image(300, 9);
  const uint32_t appAddresses[] = {0, 0, 0x28000, 0x21C000, 0x22C000, 0x300000};
  // Six entries of 268 bytes each: two single bytes, the address at 4, the size at 8 and the path
  // from 12. The first two describe debug memory, the other four application images.
  for (uint32_t i = 0; i < 6; ++i) {
    uint8_t* e = p.data() + i * 268;
    e[0] = static_cast<uint8_t>(0x10 + i);
    e[1] = static_cast<uint8_t>(0x20 + i);
    const bool debug = i < 2;
    devicelib::StoreU32(e + 4, debug ? 0x1000 * (i + 1) : appAddresses[i]);
    devicelib::StoreU32(e + 8, debug ? 300 : 4096);
    const std::string path = File("entry" + std::to_string(i) + ".bin", debug ? debugImage : Image(4096, static_cast<uint8_t>(i)));
    std::copy(path.begin(), path.end(), e + 12);
  }
  chip_.authenticated = true;
  const uint32_t handle = Handle();
  ASSERT_EQ(Send(handle, 2, p), 0u);
  // Debug memory: address, size, then 256-byte blocks; the short last one zero-filled.
  const auto addressWrites = chip_.Of(0x06, 4);
  ASSERT_EQ(addressWrites.size(), 2u);
  EXPECT_EQ(addressWrites[0].value, 0x1000u);
  EXPECT_EQ(addressWrites[1].value, 0x2000u);
  EXPECT_EQ(chip_.Of(0x06, 3)[0].value, 300u);
  std::vector<uint8_t> tail(debugImage.begin() + 256, debugImage.end());
  tail.resize(256, 0);
  // 300 bytes are one full block and 44 bytes more, so the block at 0x1000 + 256 ends in 212
  // zeros.
  EXPECT_EQ(chip_.memory[0x1100], tail);
  // The final headers name the regions in this order, each at its entry's address.
  std::vector<std::pair<uint32_t, uint32_t>> regions;
  for (const auto& o : chip_.Of(0x41, 121))
    if (o.data[1] != 0) regions.emplace_back(o.data[0], o.address);
  // Four application entries make seven regions: the third entry becomes region 16, and the last
  // three are written as 17 to 19 and then again, at the same addresses, as 1 to 3.
  EXPECT_EQ(regions, (std::vector<std::pair<uint32_t, uint32_t>>{{16, 0x28000},
                                                                 {17, 0x21C000},
                                                                 {18, 0x22C000},
                                                                 {19, 0x300000},
                                                                 {1, 0x21C000},
                                                                 {2, 0x22C000},
                                                                 {3, 0x300000}}));
  EXPECT_EQ(chip_.Of(0x41, 127).size(), 0u);  // no jump
  EXPECT_EQ(Handle(), handle);
  // (300 + 300 + 2 * 4 * 4096) / 256 = 130 units; 2 + 2 debug blocks and 7 * 16 app blocks tick.
  EXPECT_EQ(Progress().size(), 116u);
  // Ticks and units differ, so the last report is 115 * 100 / 130 = 88.
  EXPECT_EQ(Progress().back(), 115u * 100 / 130);
}

TEST_F(AvneraLightXTest, RegisterAccessReadsAndWritesInThePayload) {
  // Op at 0, register at 4, address at 8, length at 12, target at 16. Register values and long
  // data both start at 20, so 256 data bytes make 276 in all.
  auto io = [](uint32_t op, uint32_t reg, uint32_t address, uint32_t length, uint8_t target, uint32_t value) {
    std::vector<uint8_t> p(devicelib::kAvneraLightXIOBytes, 0);
    devicelib::StoreU32(p.data(), op);
    devicelib::StoreU32(p.data() + 4, reg);
    devicelib::StoreU32(p.data() + 8, address);
    devicelib::StoreU32(p.data() + 12, length);
    p[16] = target;
    devicelib::StoreU32(p.data() + 20, value);
    return p;
  };
  const uint32_t h = Handle();
  chip_.regs[LightXChip::Key(0x41, 9)] = 0xCAFE1234;
  auto read = io(0, 9, 0, 0, 0x41, 0);
  EXPECT_EQ(Send(h, 3, read), 0u);
  EXPECT_EQ(devicelib::LoadU32(read.data() + 20), 0xCAFE1234u);

  auto write = io(1, 10, 0, 0, 0x06, 77);
  EXPECT_EQ(Send(h, 3, write), 0u);
  EXPECT_EQ(chip_.regs[LightXChip::Key(0x06, 10)], 77u);

  auto longRead = io(2, 22, 0, 256, 0x41, 0);
  EXPECT_EQ(Send(h, 3, longRead), 0u);
  EXPECT_TRUE(std::equal(chip_.text.begin(), chip_.text.end(), longRead.begin() + 20));
  EXPECT_EQ(longRead[20 + 255], 22);  // the whole block, whatever the length says

  struct Refused {
    std::vector<uint8_t> payload;
    uint32_t answer;
  };
  // Set after the successful accesses, so that register 11 now fails at the device while the other
  // refusals come from the arguments.
  chip_.refuseReg = 11;
  // In order: an op above 3, lengths over 256 for a long read and a long write, a write the device
  // refuses, which has its own code, and a payload one byte short.
  std::vector<Refused> refused = {
      {io(4, 9, 0, 0, 0x41, 0), DLEC_INVALIDARG},
      {io(2, 22, 0, 257, 0x41, 0), DLEC_INVALIDARG},
      {io(3, 5, 0x100, 300, 0x41, 0), DLEC_INVALIDARG},
      {io(1, 11, 0, 0, 0x41, 5), 0xA1111E1A},
      {std::vector<uint8_t>(275, 0), DLEC_INVALIDARG},
  };
  for (auto& r : refused) {
    const size_t opsBefore = chip_.ops.size();
    EXPECT_EQ(Send(h, 3, r.payload), r.answer);
    EXPECT_EQ(chip_.ops.size(), opsBefore);
  }
}

TEST_F(AvneraLightXTest, TheSwitchAnswersUnknownIdsHandlesAndShortPayloads) {
  const uint32_t h = Handle();
  std::vector<uint8_t> none;
  // An unknown id is no error: it answers 0 and sends nothing to the chip.
  EXPECT_EQ(Send(h, 8, none), 0u);
  EXPECT_EQ(Send(h, 0x7FFFFFFF, none), 0u);
  EXPECT_TRUE(chip_.ops.empty());
  // Bit 31 set: the same command.
  chip_.regs[LightXChip::Key(0x41, 1)] = 5;
  std::vector<uint8_t> read(devicelib::kAvneraLightXIOBytes, 0);
  devicelib::StoreU32(read.data() + 4, 1);
  read[16] = 0x41;
  EXPECT_EQ(Send(h, 0x80000003, read), 0u);
  EXPECT_EQ(devicelib::LoadU32(read.data() + 20), 5u);

  // The handle is checked before an update starts, so not even a started status is reported for
  // it.
  EXPECT_EQ(Send(h + 100, 0, none), DLEC_DEVICENOTFOUND);
  std::vector<uint8_t> fw(devicelib::kAvneraLightXFWUpdateInfoBytes, 0);
  EXPECT_EQ(Send(h + 100, 1, fw), DLEC_DEVICENOTFOUND);
  EXPECT_TRUE(Statuses().empty());

  // Payloads shorter than their command's layout touch nothing.
  const std::pair<uint32_t, size_t> shortOnes[] = {{1, 1033}, {2, 1607}, {4, 267}, {5, 7}, {6, 267}, {7, 267}};
  for (auto [id, size] : shortOnes) {
    std::vector<uint8_t> p(size, 0);
    EXPECT_EQ(Send(h, id, p), DLEC_INVALIDARG) << id;
  }
  EXPECT_TRUE(Statuses().empty());

  // The diagnostic read: the identity registers and the authentication; it always answers 0.
  chip_.ops.clear();
  EXPECT_EQ(Send(h, 0, none), 0u);
  std::vector<uint32_t> regs;
  for (const auto& o : chip_.ops) regs.push_back(o.reg);
  // After the ten identity registers the authentication shows as 114 (not yet), 115 for the
  // challenge, 22 for the text, 116 for the answer and 114 again, now set.
  EXPECT_EQ(regs, (std::vector<uint32_t>{1, 2, 3, 4, 17, 18, 19, 20, 21, 22, 114, 115, 22, 116, 114}));
  EXPECT_TRUE(chip_.authenticated);
}

}  // namespace avnera_lightx_test
