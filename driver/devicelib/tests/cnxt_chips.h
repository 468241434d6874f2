// Conexant chip models for the family's tests: a HID chip (CX2077x/CX2089x/CX2070x layout, or the
// CX20562 layout with its checksum and read-back) behind the simulated back end's responder hook,
// a CX2070x reached through its register window, and a fixture that puts the HID chip on a
// simulated interface with a trace file and a clock whose waits pass at once.
#pragma once

#include <gtest/gtest.h>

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
