// The CX2070x family's own mechanisms: the I2C tunnel's reports and read loop, transfers and
// patches through the register window of a CX2070x model, and the EEPROM patch (the chip-kind
// rule, the summary copy, a programming run that keeps the serial number and clears the marker).
#include <gtest/gtest.h>

#include "driver/devicelib/cnxt/cx2070x.h"
#include "driver/devicelib/tests/cnxt_chips.h"

namespace cnxt_2070x_test {

namespace dl = devicelib;
namespace dt = devicelib::testing;
using dt::CxPtr;

class Cx2070x : public dt::CxChipTest {
 protected:
  // An early-revision CX2070x with a formatted 64 KiB-coded EEPROM that carries its own serial
  // number ("S", format 2, pointer 0x100: a descriptor of two characters).
  CxPtr<dl::CxAudioHidDev2070x> NewEarly2070x(uint16_t identity) {
    chip_.regs[0x4B8] = 2;
    chip_.Format(8);
    chip_.eeprom[41] = 'S';
    chip_.eeprom[42] = 2;
    chip_.eeprom[56] = 0x00;
    chip_.eeprom[57] = 0x01;
    const std::vector<uint8_t> serial = {10, 3, 'Q', 0, 0, 0, 'R', 0, 0, 0};
    std::copy(serial.begin(), serial.end(), chip_.eeprom.begin() + 0x100);
    const dl::_HID_DEV_INFO record = Record(33, 37, identity);
    return CxPtr<dl::CxAudioHidDev2070x>(
        new dl::CxAudioHidDev2070x(hid_.get(), handle_, dl::CXHID_DEVTYPE_CX2070X, 0, &record));
  }
};

TEST_F(Cx2070x, TheTunnelSendsItsReportAndKeepsTheLastReportRead) {
  StartChip(33, 37);
  chip_.regs[0x4B8] = 4;
  const dl::_HID_DEV_INFO record = Record(33, 37);
  CxPtr<dl::CxAudioHidDev2070x> dev(new dl::CxAudioHidDev2070x(hid_.get(), handle_, dl::CXHID_DEVTYPE_CX2070X, 0, &record));
  auto* i2c = static_cast<dl::ICxAudioHidDevI2C*>(dev->QueryInterface("ICxAudioHidDevI2C"));
  ASSERT_NE(i2c, nullptr);
  ASSERT_EQ(i2c->I2CTunnelConfigure(1, 0), 0u);
  size_t before = Outputs().size();
  uint8_t data[3] = {0xD1, 0xD2, 0xD3};
  ASSERT_EQ(i2c->I2CTunnelWrite(0x1A, 0x1234, data, 3), 0u);
  EXPECT_EQ(OutputsFrom(before), std::vector<std::string>{Hex({0x06, 0x83, 0x34, 0x12, 0x34, 0xD1, 0xD2, 0xD3}, 37)});

  i2c->I2CTunnelConfigure(0, 1);
  chip_.tunnelData = {0x61, 0x62};
  before = Outputs().size();
  clock_.Clear();
  uint8_t got[2] = {};
  ASSERT_EQ(i2c->I2CTunnelRead(0x1A, 0x0010, got, 2), 0u);
  EXPECT_EQ(OutputsFrom(before), std::vector<std::string>{Hex({0x06, 0x42, 0x35, 0x00, 0x10}, 37)});
  EXPECT_EQ(got[0], 0x61);
  EXPECT_EQ(got[1], 0x62);
  // Reports are taken until one does not come: that one is tried five times.
  EXPECT_EQ(clock_.SleepsOfMs(250), 5u);

  EXPECT_EQ(i2c->I2CTunnelWrite(0x1A, 0, data, 33), dl::kCxZeroLength);
  EXPECT_EQ(i2c->I2CTunnelWrite(0x1A, 0, nullptr, 1), dl::kCxNoBuffer);
  EXPECT_EQ(dev->I2CTunnelOperation(2, 0x1A, 0, data, 1), dl::kCxBadArgument);
  chip_.refuses = true;
  EXPECT_EQ(i2c->I2CTunnelRegisterReadByte(0x1A, 0, got), dl::kCxSendFailed);
  i2c->Release();
}

TEST_F(Cx2070x, TheRegisterWindowMovesUpTo256BytesACommand) {
  StartChip(33, 37);
  dl::CxAudioHidDev2070x carrier(hid_.get());  // never configured: it only drives the window
  dt::CxWindowChip window;
  window.busyPolls = 3;
  std::vector<uint8_t> data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  clock_.Clear();
  ASSERT_EQ(carrier.MemoryOperationThruRegisters(&window, 1, 0, 0, 0x1F80, 300, data.data(), 300), 0u);
  ASSERT_EQ(window.commands.size(), 2u);
  EXPECT_EQ(window.commands[0].command, 0x83);
  EXPECT_EQ(window.commands[0].address, 0x1F80u);
  EXPECT_EQ(window.commands[0].count, 256u);
  EXPECT_EQ(window.commands[1].address, 0x2080u);
  EXPECT_EQ(window.commands[1].count, 44u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), window.eeprom.begin() + 0x1F80));
  EXPECT_EQ(clock_.SleepsOfMs(1), 6u);  // three busy polls, 1 ms apart, per command

  std::vector<uint8_t> back(300);
  ASSERT_EQ(carrier.ReadMemoryThruRegisters(&window, 0x1F80, back.data(), 300), 0u);
  EXPECT_EQ(back, data);
  EXPECT_EQ(window.commands[2].command, 0x82);

  // Memory type 3 gives its address once and continues.
  window.commands.clear();
  ASSERT_EQ(carrier.MemoryOperationThruRegisters(&window, 0, 3, 0, 0x40, 300, back.data(), 300), 0u);
  ASSERT_EQ(window.commands.size(), 2u);
  EXPECT_EQ(window.commands[0].command, 0x84);
  EXPECT_EQ(window.commands[1].command, 0x8C);
  EXPECT_EQ(window.commands[1].address, 0x140u);

  window.staysBusy = true;
  EXPECT_EQ(carrier.MemoryOperationThruRegisters(&window, 0, 0, 0, 0, 4, back.data(), 4), dl::kCxWindowTimeout);
  EXPECT_EQ(carrier.MemoryOperationThruRegisters(nullptr, 0, 0, 0, 0, 4, back.data(), 4), dl::kCxNoRegisterInterface);
  EXPECT_EQ(carrier.MemoryOperationThruRegisters(&window, 0, 2, 0, 0, 4, back.data(), 4), dl::kCxBadMemoryType);
  EXPECT_EQ(carrier.MemoryOperationThruRegisters(&window, 0, 0, 0, 0, 0, back.data(), 4), dl::kCxBadAddress);
}

TEST_F(Cx2070x, APatchThroughTheWindowWritesEveryBlockAndAnyDifferenceFailsAVerify) {
  StartChip(33, 37);
  dl::CxAudioHidDev2070x carrier(hid_.get());
  dt::CxWindowChip window;
  std::vector<uint8_t> big(600, 0x5A), small = {1, 2, 3, 4};
  const std::wstring file = dt::CxWide(dt::CxS37File("window.s37", {{0x1000, big}, {0x3000, small}}));
  dl::_MEMOP_FEEDBACK fb{};
  fb.size = sizeof fb;
  ASSERT_EQ(carrier.MemoryPatchThruRegisters(&window, 0, 3, file.c_str(), nullptr, 0, &fb), 0u);
  EXPECT_EQ(fb.verified, 1u);
  EXPECT_EQ(window.eeprom[0x1000 + 599], 0x5A);
  EXPECT_EQ(window.eeprom[0x3003], 4);
  ASSERT_EQ(carrier.MemoryPatchThruRegisters(&window, 0, 2, file.c_str(), nullptr, 0, nullptr), 0u);
  // Only the small block differs: the verification still fails.
  window.eeprom[0x3001] = 0;
  EXPECT_EQ(carrier.MemoryPatchThruRegisters(&window, 0, 2, file.c_str(), nullptr, 0, nullptr), dl::kCxVerifyMismatch);
  EXPECT_EQ(carrier.MemoryPatchThruRegisters(&window, 0, 0, file.c_str(), nullptr, 0, nullptr), dl::kCxBadArgument);
  EXPECT_EQ(carrier.MemoryPatchThruRegisters(&window, 0, 1, nullptr, nullptr, 0, nullptr), dl::kCxBadRecord);
  EXPECT_EQ(carrier.MemoryPatchThruRegisters(&window, 2, 1, file.c_str(), nullptr, 0, nullptr), dl::kCxBadMemoryType);
}

TEST_F(Cx2070x, AnEepromPatchForAnotherChipWritesNothing) {
  StartChip(33, 37);
  auto dev = New2077x();
  std::vector<uint8_t> image(64, 0x22);
  const std::wstring cx5 = dt::CxWide(dt::CxS37File("cx5.s37", {{0, image}, {0x200, {'C', 'X', '5', 0}}}));
  chip_.writes.clear();
  EXPECT_EQ(dev->EepromPatch(1, cx5.c_str(), nullptr), dl::kCxWrongChip);
  EXPECT_TRUE(chip_.writes.empty());

  // Mode 0 hands back as much of the summary as the record's size word asks for.
  const std::wstring cx3 = dt::CxWide(dt::CxS37File("cx3.s37", {{0, image}, {0x200, {'C', 'X', '3', 0}}}));
  std::vector<uint8_t> record(52, 0xEE);
  record[0] = 20;
  record[1] = record[2] = record[3] = 0;
  ASSERT_EQ(dev->EepromPatch(0, cx3.c_str(), record.data()), 0u);
  dl::__S37_FILE s{};
  std::memcpy(&s, record.data(), 20);
  EXPECT_EQ(s.size, 52u);
  EXPECT_EQ(s.s3Records, 5u);
  EXPECT_EQ(s.dataBytes, 68u);
  EXPECT_EQ(s.highestAddress, 0x203u);
  EXPECT_TRUE(std::all_of(record.begin() + 20, record.end(), [](uint8_t b) { return b == 0xEE; }));

  // The right chip, but more than its EEPROM holds.
  const std::wstring huge = dt::CxWide(dt::CxS37File("huge.s37", {{0x20000, {1}}, {0x20010, {'C', 'X', '3'}}}));
  EXPECT_EQ(dev->EepromPatch(1, huge.c_str(), nullptr), dl::kCxImageTooBig);
}

TEST_F(Cx2070x, ProgrammingKeepsTheSerialNumberAndClearsTheMarker) {
  StartChip(33, 37);
  auto dev = NewEarly2070x(0x1234);
  ASSERT_EQ(dev->EepromGetSize(), 131072u);  // early silicon: 64 KiB codes mean 128 KiB
  EXPECT_EQ(dev->IsSoftwareResetSupported(), 1u);
  // A first-generation image with its own serial area at the same place and the "P" marker.
  std::vector<uint8_t> image(0x200);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(0x80 + i % 64);
  image[0] = 'L';
  image[1] = 8;
  std::memcpy(&image[2], "(C) CONEXANT", 12);
  image[14] = 0;
  image[20] = 'P';
  image[21] = 1;
  image[41] = 's';
  image[42] = 1;
  image[43] = 0x00;
  image[44] = 0x34;
  image[45] = 0x12;
  image[56] = 0x00;
  image[57] = 0x01;
  const std::vector<uint8_t> fileSerial = {10, 3, 'X', 0, 0, 0, 'Y', 0, 0, 0};
  std::copy(fileSerial.begin(), fileSerial.end(), image.begin() + 0x100);
  const std::vector<uint8_t> before(chip_.eeprom.begin(), chip_.eeprom.begin() + 0x200);
  const std::wstring file = dt::CxWide(dt::CxS37File("early.s37", {{0, image}}, 32));
  chip_.writes.clear();
  ASSERT_EQ(dev->EepromPatch(1, file.c_str(), nullptr), 0u);

  for (uint32_t a = 0; a < 0x200; ++a) {
    const bool kept = a <= 2 || a == 43 || a == 56 || a == 57 || (a >= 0x100 && a < 0x10A);
    if (a >= 20 && a <= 22) {
      EXPECT_EQ(chip_.eeprom[a], 0) << a;  // the marker is gone
    } else if (kept) {
      EXPECT_EQ(chip_.eeprom[a], before[a]) << a;
    } else {
      EXPECT_EQ(chip_.eeprom[a], image[a]) << a;
    }
  }
  // Bit 7 of 0x1000 was set before the patch and cleared after it.
  std::vector<uint8_t> control;
  for (const auto& w : chip_.writes)
    if (!w.eeprom && w.address == 0x1000) control.push_back(w.data[0]);
  ASSERT_EQ(control.size(), 2u);
  EXPECT_EQ(control[0] & 0x80, 0x80);
  EXPECT_EQ(control[1] & 0x80, 0);
  // Verifying the same file passes over the kept bytes; the cleared marker differs from it.
  EXPECT_EQ(dev->EepromPatch(2, file.c_str(), nullptr), dl::kCxVerifyMismatch);

  // Another identity word: the file's serial number is written.
  auto other = NewEarly2070x(0x9999);
  ASSERT_EQ(other->EepromPatch(1, file.c_str(), nullptr), 0u);
  EXPECT_EQ(chip_.eeprom[0x102], 'X');
}

}  // namespace cnxt_2070x_test
