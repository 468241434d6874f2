// Conexant chip models for the family's tests: a HID chip (CX2077x/CX2089x/CX2070x layout, or the
// CX20562 layout with its checksum and read-back) behind the simulated back end's responder hook,
// a CX2070x reached through its register window, and a fixture that puts the HID chip on a
// simulated interface with a trace file and a clock whose waits pass at once.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/devicelib/cnxt/cx2070x.h"
#include "driver/devicelib/tests/flash_fixture.h"
#include "driver/devicelib/tests/test_support.h"

namespace devicelib::testing {

// A chip answering the memory reports of its type's table. Memory type 0 is its EEPROM (128 KiB,
// or 64 KiB that wraps), the others its registers. Every request is kept.
struct CxHidChip {
  bool format0 = false;           // CX20562 layout: ids 8/9, data at 4/2, a checksum, an answer to every report
  uint32_t inLength = 33;         // the input reports it sends, id included
  bool wraps64K = false;          // a 64 KiB part: addresses repeat above 0xFFFF
  bool refuses = false;           // refuses every report
  bool answersWrites = true;      // CX20562 layout: false sends no read-back after a write
  bool eepromKeepsWrites = true;  // false: writes to the EEPROM are lost
  std::vector<uint8_t> eeprom = std::vector<uint8_t>(131072, 0xFF);
  std::map<uint32_t, uint8_t> regs;
  std::vector<uint8_t> tunnelData;  // the I2C device's answer to a tunnel read
  struct Write {
    bool eeprom;
    uint32_t address;
    std::vector<uint8_t> data;
  };
  std::vector<Write> writes;  // in order

  uint8_t& Eeprom(uint32_t a) { return eeprom[wraps64K ? a & 0xFFFF : a % eeprom.size()]; }
  uint8_t Reg(uint32_t a) const {
    auto it = regs.find(a);
    return it == regs.end() ? 0 : it->second;
  }
  std::vector<uint8_t> Answer(uint8_t id, uint32_t at, const std::vector<uint8_t>& data) const {
    std::vector<uint8_t> r(inLength, 0);
    r[0] = id;
    for (size_t i = 0; i < data.size() && at + i < r.size(); ++i) r[at + i] = data[i];
    return r;
  }
  platform::hid::SimAnswer operator()(const platform::hid::SimRequest& q) {
    platform::hid::SimAnswer a;
    if (q.kind != platform::hid::SimRequest::Kind::Output) return a;
    a.handled = true;
    if (refuses) {
      a.fail = true;
      return a;
    }
    const auto& r = q.report;
    if (format0 && r[0] == 8) {
      const bool write = r[1] & 0x80, eepromMem = r[1] & 0x20;
      const uint32_t at = uint32_t{r[1] & 0x1Fu} << 8 | r[2];
      uint8_t& cell = eepromMem ? Eeprom(at) : regs[at];
      if (write) {
        writes.push_back({eepromMem, at, {r[4]}});
        cell = r[4];
      }
      if (!write || answersWrites) a.reply = Answer(9, 2, {cell});
      return a;
    }
    if (r[0] == 4) {
      const bool write = r[1] & 0x40, eepromMem = r[1] & 0x20, bank = r[1] & 0x80;
      const uint32_t n = r[2];
      const uint32_t at = (r[1] & 0x10 ? 0x10000u : 0u) | uint32_t{r[3]} << 8 | r[4];
      if (bank) return a;  // bank-addressed memories are not modelled
      if (write) {
        writes.push_back({eepromMem, at, std::vector<uint8_t>(r.begin() + 5, r.begin() + 5 + n)});
        for (uint32_t i = 0; i < n; ++i) {
          if (!eepromMem) regs[at + i] = r[5 + i];
          else if (eepromKeepsWrites) Eeprom(at + i) = r[5 + i];
        }
        return a;
      }
      std::vector<uint8_t> data(n);
      for (uint32_t i = 0; i < n; ++i) data[i] = eepromMem ? Eeprom(at + i) : Reg(at + i);
      a.reply = Answer(5, 1, data);
      return a;
    }
    if (r[0] == 6 && (r[2] & 1)) a.reply = Answer(7, 1, tunnelData);
    return a;
  }

  // A formatted EEPROM header ("L", size code) and the registers auto-configuration reads.
  void Format(uint8_t sizeCode) {
    eeprom[0] = 'L';
    eeprom[1] = sizeCode;
  }
  void SetFirmware(uint8_t major, uint8_t minor) {
    regs[0x1001] = minor;  // the parts are read as (byte 1, byte 0, ...)
    regs[0x1002] = major;
  }
};

// A CX2070x behind another chip, reached through its register window: a write of the command
// register 0x400 runs the transfer the window registers describe, after `busyPolls` busy reads.
struct CxWindowChip final : ICxDevRegIO {
  std::vector<uint8_t> eeprom = std::vector<uint8_t>(131072, 0xFF);
  std::map<uint32_t, uint8_t> regs;
  int busyPolls = 0;
  bool staysBusy = false;
  int busyLeft = 0;
  uint32_t nextAddress = 0;
  struct Command {
    uint8_t command;
    uint32_t address;
    uint32_t count;
  };
  std::vector<Command> commands;
  std::vector<uint32_t> registerWrites;  // register addresses, in order

  void* QueryInterface(const char*) override { return nullptr; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  uint32_t ReadRegister(uint32_t address, uint8_t* out) override {
    if (address == 0x400) {
      *out = regs[0x400];
      if (staysBusy || busyLeft > 0) {
        if (busyLeft > 0) --busyLeft;
        *out |= 0x80;
      } else {
        *out &= 0x7F;
      }
      return 0;
    }
    *out = regs[address];
    return 0;
  }
  uint32_t WriteRegister(uint32_t address, uint8_t value) override {
    registerWrites.push_back(address);
    regs[address] = value;
    if (address == 0x400) Run(value);
    return 0;
  }
  uint32_t ReadRegisters(uint32_t address, uint32_t count, uint8_t* out) override {
    for (uint32_t i = 0; i < count; ++i) ReadRegister(address + i, out + i);
    return 0;
  }
  uint32_t WriteRegisters(uint32_t address, uint32_t count, uint8_t* values) override {
    for (uint32_t i = 0; i < count; ++i) WriteRegister(address + i, values[i]);
    return 0;
  }
  void Run(uint8_t command) {
    const uint32_t address = command & 0x08 ? nextAddress
                                            : uint32_t{regs[0x2FC]} | uint32_t{regs[0x2FD]} << 8 | uint32_t{regs[0x2FE]} << 16;
    const uint32_t count = uint32_t{regs[0x2FF]} + 1;
    commands.push_back({command, address, count});
    const bool write = command & 1;
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t& cell = eeprom[(address + i) % eeprom.size()];
      if (write) cell = regs[0x300 + i];
      else regs[0x300 + i] = cell;
    }
    nextAddress = address + count;
    busyLeft = busyPolls;
  }
};

// A CX20805 answering CAPE commands over an in-memory SPI flash, with an I2C master through which
// a CX2070x (a CxWindowChip) may be reached. Output reports of id 1 carry a command; the next
// input report got is its reply. Flash writes only clear bits, as on the real part, so a block
// written without its erase shows.
struct CxCapeChip {
  std::vector<uint8_t> flash = std::vector<uint8_t>(512 * 1024, 0xFF);
  uint32_t flashId = 0x01441F;     // 512 KiB
  int16_t i2cProbe = 0;            // status answered to the I2C probe (0: accepted)
  int16_t flashProbe = 0;          // status answered to the flash probe
  uint32_t maxWindow = 4096;       // larger windows are refused as too big
  bool eraseRefusesErased = false; // an erase over an all-0xFF block fails with -62
  bool resetWord = true;           // the software-reset word 0x3F912 reads
  int notReadyPolls = 0;           // replies read before each is ready
  int stuckBlock = -1;             // a block whose writes are lost
  std::map<uint32_t, int16_t> statusFor;  // command codes answered with this status
  uint32_t firmware[4] = {2, 1, 0, 7};
  CxWindowChip* secondary = nullptr;      // the CX2070x behind the chip
  uint32_t secondaryAt = 0x14;
  std::map<uint32_t, uint8_t> secondaryIds = {{0x1000, 3}, {0x1001, 2}, {0x1002, 5}, {0x1005, 4}};
  bool protectedFlash = true;
  std::map<uint32_t, uint32_t> memory;

  struct Sent {
    uint32_t code;
    uint32_t app;
    std::vector<uint32_t> data;
  };
  std::vector<Sent> sent;

  uint32_t window = 0;
  uint32_t readAt = 0, readLeft = 0;
  std::vector<uint8_t> writeBuffer;
  uint32_t busAddress[2] = {0, 0};
  uint32_t queued[2] = {0, 0};
  uint8_t fetched = 0;
  std::vector<uint8_t> reply = std::vector<uint8_t>(62, 0);
  int pollsLeft = 0;
  size_t polls = 0;  // replies read

  size_t Count(uint32_t code) const {
    return static_cast<size_t>(std::count_if(sent.begin(), sent.end(), [&](const Sent& s) { return s.code == code; }));
  }
  uint8_t SecondaryRead(uint32_t reg) {
    if (auto it = secondaryIds.find(reg); it != secondaryIds.end()) return it->second;
    uint8_t v = 0;
    secondary->ReadRegister(reg, &v);
    return v;
  }
  static uint32_t Swap16(uint32_t w) { return (w & 0xFF) << 8 | (w >> 8 & 0xFF); }
  void Answer(uint32_t word0, const std::vector<uint32_t>& words = {}) {
    std::fill(reply.begin(), reply.end(), 0);
    reply[0] = 1;
    auto put = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) reply[2 + at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(0, word0);
    for (size_t i = 0; i < words.size() && i < 13; ++i) put(8 + 4 * i, words[i]);
    pollsLeft = notReadyPolls;
  }
  void Fail(int16_t status) { Answer(0x80000000u | static_cast<uint16_t>(status)); }
  void Ok(uint32_t code, const std::vector<uint32_t>& words = {}) {
    Answer(0x80000000u | code << 16 | static_cast<uint32_t>(words.size()), words);
  }

  void Run(uint32_t code, uint32_t count, uint32_t app, const std::vector<uint32_t>& d) {
    sent.push_back({code, app, std::vector<uint32_t>(d.begin(), d.begin() + std::min<size_t>(count, 13))});
    auto arg = [&](size_t i) { return i < d.size() ? d[i] : 0u; };
    if (auto it = statusFor.find(code); it != statusFor.end()) return Fail(it->second);
    switch (code) {
      case 0x0001: case 0x00AF: case 0x01AF: case 0x0024: return Ok(code);
      case 0x0006: memory[arg(1)] = (memory[arg(1)] & ~arg(3)) | (arg(2) & arg(3)); return Ok(code);
      case 0x0106:
        if (arg(1) == 0x3F912 && !resetWord) return Fail(-1);
        return Ok(code, {memory[arg(1)]});
      case 0x0103: return Ok(code, {firmware[0], firmware[1], firmware[2], firmware[3]});
      case 0x0008:
        if (count == 0) return i2cProbe ? Fail(i2cProbe) : Ok(code);
        if (i2cProbe) return Fail(-1);
        busAddress[arg(0) & 1] = arg(4);
        return Ok(code);
      case 0x0009: queued[arg(0) & 1] = arg(3); return Ok(code);
      case 0x000A: {
        const uint32_t bus = arg(0) & 1;
        if (!secondary || busAddress[bus] != secondaryAt) return Fail(-5);
        const uint32_t reg = Swap16(queued[bus] & 0xFFFF);
        if (bus == 0) fetched = SecondaryRead(reg);
        else secondary->WriteRegister(reg, static_cast<uint8_t>(queued[bus] >> 16));
        return Ok(code);
      }
      case 0x0109: return Ok(code, {fetched});
      case 0x000C:
        if (count == 0) return flashProbe ? Fail(flashProbe) : Ok(code);
        if (flashProbe && flashProbe != -1058) return Fail(-1);
        if (arg(2) > maxWindow) return Fail(-1049);
        window = arg(2);
        return Ok(code);
      case 0x010E: readAt = arg(1); readLeft = arg(2); return Ok(code);
      case 0x010D: {
        std::vector<uint32_t> words;
        while (readLeft >= 4 && words.size() < 13) {
          uint32_t w = 0;
          for (int i = 0; i < 4; ++i) w |= uint32_t{flash[(readAt + i) % flash.size()]} << (8 * i);
          words.push_back(w);
          readAt += 4;
          readLeft -= 4;
        }
        return Ok(code, words);
      }
      case 0x000D:
        for (uint32_t i = 1; i < count && i < d.size(); ++i)
          for (int k = 0; k < 4; ++k) writeBuffer.push_back(static_cast<uint8_t>(d[i] >> (8 * k)));
        return Ok(code);
      case 0x000E: {
        if (protectedFlash) return Fail(-7);
        if (stuckBlock >= 0 && arg(1) / 4096 == static_cast<uint32_t>(stuckBlock)) {
          writeBuffer.clear();
          return Ok(code);
        }
        for (size_t i = 0; i < writeBuffer.size() && i < arg(2); ++i) flash[(arg(1) + i) % flash.size()] &= writeBuffer[i];
        writeBuffer.clear();
        return Ok(code);
      }
      case 0x000F: {
        if (protectedFlash) return Fail(-7);
        const auto first = flash.begin() + (arg(1) % flash.size());
        if (eraseRefusesErased && std::all_of(first, first + 4096, [](uint8_t b) { return b == 0xFF; })) return Fail(-62);
        std::fill(first, first + 4096, 0xFF);
        return Ok(code);
      }
      case 0x0010: protectedFlash = arg(1) != 0; return Ok(code);
      case 0x010B: return Ok(code, {flashId});
      default: return Fail(-1);
    }
  }

  platform::hid::SimAnswer operator()(const platform::hid::SimRequest& q) {
    platform::hid::SimAnswer a;
    a.handled = true;
    if (q.kind == platform::hid::SimRequest::Kind::GetInput) {
      ++polls;
      a.reply = reply;
      if (pollsLeft > 0) {
        --pollsLeft;
        a.reply[5] &= 0x7F;  // not ready yet
      }
      return a;
    }
    if (q.kind != platform::hid::SimRequest::Kind::Output || q.report.size() < 62 || q.report[0] != 1) {
      a.fail = true;
      return a;
    }
    std::vector<uint32_t> w(15);
    for (size_t i = 0; i < 15; ++i)
      for (int k = 0; k < 4; ++k) w[i] |= uint32_t{q.report[2 + 4 * i + k]} << (8 * k);
    Run(w[0] >> 16 & 0x7FFF, w[0] & 0xFFFF, w[1], std::vector<uint32_t>(w.begin() + 2, w.end()));
    return a;
  }

  // An SFS header at block `at`: tag, declared count, banks word, and the first form's size.
  void Header(uint32_t at, uint16_t declared, uint32_t size, uint16_t banks = 0) {
    uint8_t* h = &flash[at * 4096];
    std::memcpy(h, "SFSE", 4);
    h[6] = static_cast<uint8_t>(declared);
    h[7] = static_cast<uint8_t>(declared >> 8);
    h[8] = static_cast<uint8_t>(banks);
    h[9] = 0;
    for (int i = 28; i < 36; ++i) h[i] = 0;
    h[28] = static_cast<uint8_t>(size);
    h[29] = static_cast<uint8_t>(size >> 8);
    h[30] = static_cast<uint8_t>(size >> 16);
  }
};

using CxOwned2077x = std::unique_ptr<CxAudioHidDev2077x, void (*)(CxAudioHidDev2077x*)>;

// A HID chip model on one simulated interface, with the trace of what it was sent.
class CxChipTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kVid = 0x0572;  // the chip maker's id: not the maker's own
  static constexpr uint32_t kPid = 0x1410;

  void StartChip(uint32_t inLength, uint32_t outLength) {
    trace_ = TempPath("trace.log");
    std::filesystem::remove(trace_);
    chip_.inLength = inLength;
    platform::hid::SimOptions o;
    o.tracePath = trace_;
    o.pollMs = 0;
    auto b = platform::hid::SimBackend::FromJson(nlohmann::json::parse(
        R"({"devices": [{"id": "cx", "vendorId": )" + std::to_string(kVid) + R"(, "productId": )" +
        std::to_string(kPid) + R"(, "usages": [["0x000C", 1]], "reportIds": true, "inputReportSize": )" +
        std::to_string(inLength) + R"(, "outputReportSize": )" + std::to_string(outLength) + "}]}"), o);
    ASSERT_TRUE(b) << b.error().Text();
    sim_ = *b;
    sim_->SetResponder("cx", [this](const platform::hid::SimRequest& q) { return chip_(q); });
    hid_ = std::make_unique<HIDLib>([s = sim_]() -> base::Result<std::shared_ptr<platform::hid::Backend>> { return s; });
    clock_.hid = hid_.get();
    SetClockForTesting(&clock_);
    ASSERT_EQ(hid_->Initialize(), 0u);
    hid_->WaitIdle();
    handle_ = hid_->FindDeviceHandle(kVid, kPid, 1, 0x000C).value_or(0);
    ASSERT_NE(handle_, 0u);
  }
  void TearDown() override {
    if (sim_) sim_->SetResponder("cx", nullptr);
    clock_.hid = nullptr;
    hid_.reset();
    sim_.reset();
    SetClockForTesting(nullptr);
  }
  // A generation-B CX2077x with a formatted 128 KiB EEPROM whose size code the chip confirms:
  // 32 bytes a report.
  CxOwned2077x New2077x() {
    chip_.Format(9);
    chip_.regs[0x123B] = 9;
    chip_.SetFirmware(0x00, 0x15);
    const _HID_DEV_INFO record = Record(0, 0);
    return {new CxAudioHidDev2077x(hid_.get(), handle_, CXHID_DEVTYPE_CX2077X, 0, &record),
            [](CxAudioHidDev2077x* d) { d->Release(); }};
  }
  // A device record with the interface's report lengths (the 2070x takes them from its caller).
  static _HID_DEV_INFO Record(uint16_t in, uint16_t out, uint16_t identity = 0) {
    _HID_DEV_INFO r{};
    r.tag = 0xFFFFFFFF;
    r.identity = identity;
    r.usagePage = 0x000C;
    r.usage = 1;
    r.inputReportLength = in;
    r.outputReportLength = out;
    return r;
  }
  // The output reports sent so far, as hex.
  std::vector<std::string> Outputs() {
    std::vector<std::string> out;
    for (const TraceLine& l : ReadTrace(trace_))
      if (l.device == "cx" && l.type == "output") out.push_back(l.hex);
    return out;
  }
  // Output reports sent after the first `from`.
  std::vector<std::string> OutputsFrom(size_t from) {
    auto all = Outputs();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }
  // A report as hex, zero-filled to `length` bytes.
  static std::string Hex(const std::vector<uint8_t>& bytes, size_t length) {
    std::vector<uint8_t> v(bytes);
    v.resize(length, 0);
    return platform::hid::ToHex(v);
  }

  CxHidChip chip_;
  SettlingClock clock_;
  std::string trace_;
  std::shared_ptr<platform::hid::SimBackend> sim_;
  std::unique_ptr<HIDLib> hid_;
  uint32_t handle_ = 0;
};

// Two CX20805 models on simulated interfaces: "cape" of the maker's vendor id and "foreign" of the
// chip maker's, over a HID layer with a clock whose waits pass at once.
class CxCapeTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kForeignVid = 0x0572;
  static constexpr uint32_t kCapePid = 0x0A10;
  static constexpr uint32_t kForeignPid = 0x0A11;

  void SetUp() override {
    auto device = [](const char* id, uint32_t vid, uint32_t pid) {
      return std::string(R"({"id": ")") + id + R"(", "vendorId": )" + std::to_string(vid) + R"(, "productId": )" +
             std::to_string(pid) +
             R"(, "usages": [["0x000C", 1]], "reportIds": true, "inputReportSize": 62, "outputReportSize": 62})";
    };
    platform::hid::SimOptions o;
    o.pollMs = 0;
    auto b = platform::hid::SimBackend::FromJson(
        nlohmann::json::parse("{\"devices\": [" + device("cape", kMakerVendorId, kCapePid) + ", " +
                              device("foreign", kForeignVid, kForeignPid) + "]}"),
        o);
    ASSERT_TRUE(b) << b.error().Text();
    sim_ = *b;
    sim_->SetResponder("cape", [this](const platform::hid::SimRequest& q) { return chip_(q); });
    sim_->SetResponder("foreign", [this](const platform::hid::SimRequest& q) { return foreign_(q); });
    hid_ = std::make_unique<HIDLib>([s = sim_]() -> base::Result<std::shared_ptr<platform::hid::Backend>> { return s; });
    clock_.hid = hid_.get();
    SetClockForTesting(&clock_);
    ASSERT_EQ(hid_->Initialize(), 0u);
    hid_->WaitIdle();
    handle_ = hid_->FindDeviceHandle(kMakerVendorId, kCapePid, 1, 0x000C).value_or(0);
    foreignHandle_ = hid_->FindDeviceHandle(kForeignVid, kForeignPid, 1, 0x000C).value_or(0);
    ASSERT_NE(handle_, 0u);
    ASSERT_NE(foreignHandle_, 0u);
  }
  void TearDown() override {
    if (sim_) {
      sim_->SetResponder("cape", nullptr);
      sim_->SetResponder("foreign", nullptr);
    }
    clock_.hid = nullptr;
    hid_.reset();
    sim_.reset();
    SetClockForTesting(nullptr);
  }

  CxCapeChip chip_, foreign_;
  SettlingClock clock_;
  std::shared_ptr<platform::hid::SimBackend> sim_;
  std::unique_ptr<HIDLib> hid_;
  uint32_t handle_ = 0, foreignHandle_ = 0;
};

// An SFS image file made of 4096-byte blocks: a header block per call of Header, typed blocks by
// Block; block n is filled with a pattern of n so that blocks can be told apart.
struct CxSfsImage {
  std::vector<uint8_t> bytes;

  explicit CxSfsImage(uint32_t blocks) : bytes(size_t{blocks} * 4096) {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / 4096 * 7 + i % 251);
  }
  uint8_t* At(uint32_t block) { return &bytes[size_t{block} * 4096]; }
  static void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
  static void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
  }
  // A header of the first form (size at 28) or, with `firstForm` false, of the second (size at
  // 16); the other form's words are absent. `first`/`last`: the banked area.
  void Header(uint32_t block, uint16_t declared, uint32_t size, bool firstForm = true, uint16_t first = 0,
              uint16_t last = 0) {
    uint8_t* h = At(block);
    std::memset(h, 0, 64);
    std::memcpy(h, "SFSE", 4);
    Put16(h + 6, declared);
    for (int at : {16, 20, 28, 32}) Put32(h + at, 0xFFFFFFFF);
    Put32(h + (firstForm ? 28 : 16), size);
    Put32(h + (firstForm ? 32 : 20), 0);
    Put16(h + 44, first);
    Put16(h + 46, last);
  }
  void Block(uint32_t block, char letter, uint32_t length) {
    uint8_t* b = At(block);
    std::memcpy(b, "SFS", 3);
    b[3] = static_cast<uint8_t>(letter);
    Put16(b + 4, length);
    Put16(b + 6, 0);
  }
  std::string Write(const std::string& name) const {
    const std::string path = TempPath(name);
    WriteFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return path;
  }
  // A small image on a small flash: two headers, M, F, K and the O block at 5.
  static CxSfsImage Small() {
    CxSfsImage image(6);
    image.Header(0, 6, 0x20000);
    image.Header(1, 6, 0x20000);
    image.Block(2, 'M', 1);
    image.Block(3, 'F', 1);
    image.Block(4, 'K', 1);
    image.Block(5, 'O', 1);
    return image;
  }
};

// Deletes a family object through its last reference.
struct CxRelease {
  void operator()(ICxAudioHidDev* d) const {
    if (d) d->Release();
  }
};
template <class T>
using CxPtr = std::unique_ptr<T, CxRelease>;

// An S37 file made by srec_cat from pieces {address, bytes}, in records of `recordBytes`.
inline std::string CxS37File(const std::string& name, const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& pieces,
                             int recordBytes = 16) {
  std::vector<std::string> args;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string bin = TempPath(name + "-" + std::to_string(i) + ".bin");
    WriteFile(bin, std::string_view(reinterpret_cast<const char*>(pieces[i].second.data()), pieces[i].second.size()));
    args.insert(args.end(), {bin, "-binary", "-offset", std::to_string(pieces[i].first)});
  }
  const std::string out = TempPath(name);
  args.insert(args.end(), {"-execution-start-address=0", "-o", out, "-motorola", "-address-length=4",
                           "-disable=header", "-disable=data-count", "-obs=" + std::to_string(recordBytes)});
  EXPECT_TRUE(RunTool("srec_cat", args));
  return out;
}

inline std::wstring CxWide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace devicelib::testing
