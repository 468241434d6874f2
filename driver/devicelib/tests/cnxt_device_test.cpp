// The Conexant audio HID family over chip models: interface lookup and reference counts, the
// memory operation's checks and report layouts (checked byte by byte in the trace), retries,
// bit fields, auto-configuration per variant, chip codes, the patch code end and the EEPROM
// strings and serial number.
#include <gtest/gtest.h>

#include "driver/devicelib/cnxt/cx2070x.h"
#include "driver/devicelib/tests/cnxt_chips.h"

namespace cnxt_device_test {

namespace dl = devicelib;
namespace dt = devicelib::testing;
using dt::CxPtr;

class CxFamily : public dt::CxChipTest {
 protected:
  CxPtr<dl::CxAudioHidDev2070x> New2070x(uint8_t revision) {
    chip_.regs[0x4B8] = revision;
    const dl::_HID_DEV_INFO record = Record(33, 37);
    return CxPtr<dl::CxAudioHidDev2070x>(new dl::CxAudioHidDev2070x(hid_.get(), handle_, dl::CXHID_DEVTYPE_CX2070X, 0, &record));
  }
};

TEST_F(CxFamily, QueryInterfaceTakesTheWholeNameInAnyCaseAndCountsEachInterface) {
  StartChip(33, 37);
  auto dev = New2077x();
  void* i2c = dev->QueryInterface("icxaudiohiddevi2c");
  ASSERT_NE(i2c, nullptr);
  EXPECT_EQ(i2c, static_cast<dl::ICxAudioHidDevI2C*>(dev.get()));
  EXPECT_EQ(dev->AddRef(), 3u);  // the constructor's, the lookup's and this one
  EXPECT_EQ(static_cast<dl::ICxAudioHidDevI2C*>(i2c)->Release(), 2u);
  EXPECT_EQ(dev->Release(), 1u);
  EXPECT_EQ(dev->QueryInterface("ICxAudioHidDevI2"), nullptr);
  EXPECT_EQ(dev->QueryInterface("ICxAudioHidDevSpimem"), nullptr);
  EXPECT_EQ(dev->AddRef(), 2u);
  dev->Release();
}

TEST_F(CxFamily, MemoryFillSendsTheValueRepeatedInOneReport) {
  StartChip(33, 37);
  auto dev = New2070x(4);
  const size_t before = Outputs().size();
  ASSERT_EQ(dev->MemoryFill(dl::CXHID_MEMTYPE_REGISTERS, 0x1234, 10, 0xAA), 0u);
  const auto sent = OutputsFrom(before);
  ASSERT_EQ(sent.size(), 1u);
  std::vector<uint8_t> want = {0x04, 0x40, 0x0A, 0x12, 0x34};
  want.insert(want.end(), 10, 0xAA);
  EXPECT_EQ(sent[0], Hex(want, 37));
  EXPECT_EQ(chip_.Reg(0x1234 + 9), 0xAA);
}

TEST_F(CxFamily, ReadsTakeTheBufferLengthAndWritesRepeatTheBuffer) {
  StartChip(33, 37);
  auto dev = New2077x();
  for (uint32_t i = 0; i < 100; ++i) chip_.eeprom[0x200 + i] = static_cast<uint8_t>(i + 1);
  uint8_t buffer[40] = {};
  dl::_MEMOP_FEEDBACK fb{};
  fb.size = sizeof fb;
  size_t before = Outputs().size();
  ASSERT_EQ(dev->EepromRead(0x200, 100, buffer, sizeof buffer, &fb), 0u);
  // Generation B with a confirmed size code: 32 bytes a report, so 32 then 8.
  auto sent = OutputsFrom(before);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], Hex({0x04, 0x20, 0x20, 0x02, 0x00}, 37));
  EXPECT_EQ(sent[1], Hex({0x04, 0x20, 0x08, 0x02, 0x20}, 37));
  EXPECT_EQ(buffer[39], 40);
  EXPECT_EQ(fb.done, 40u);
  EXPECT_EQ(fb.firstAddress, 0x200u);
  EXPECT_EQ(fb.lastAddress, 0x227u);

  uint8_t pattern[40];
  for (int i = 0; i < 40; ++i) pattern[i] = static_cast<uint8_t>(0xC0 + i);
  ASSERT_EQ(dev->EepromWrite(0x1000, 100, pattern, sizeof pattern, nullptr), 0u);
  for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(chip_.eeprom[0x1000 + i], pattern[i % 40]) << i;
  EXPECT_EQ(chip_.eeprom[0x1000 + 100], 0xFF);
}

TEST_F(CxFamily, MemoryOperationChecksComeInOrderAndSendNothing) {
  StartChip(3, 6);
  chip_.format0 = true;
  const dl::_HID_DEV_INFO record = Record(3, 6);
  // Constructed bare: the checks need no auto-configuration.
  CxPtr<dl::CxAudioHidDevice> dev(new dl::CxAudioHidDevice(hid_.get(), handle_));
  uint8_t b[2048] = {};
  EXPECT_EQ(dev->MemoryRead(0, 0, 0, 1, b, 1, nullptr), dl::kCxBadChipType);
  ASSERT_EQ(dev->Initialize(dl::CXHID_DEVTYPE_CX20562, 0, &record), 0u);
  const size_t before = Outputs().size();
  struct Case {
    uint32_t op, mem, address, length, bufferLength;
    uint8_t* buffer;
    uint32_t want;
  } cases[] = {
      {2, 1, 0, 1, 1, b, dl::kCxBadArgument},
      {0, 5, 0, 1, 1, b, dl::kCxBadMemoryType},
      {1, 0, 0, 1, 1, b, dl::kCxAccessDenied},        // the CX20562's EEPROM is read-only
      {0, 2, 0x1000, 1, 1, b, dl::kCxBadAddress},     // below the lowest start
      {0, 2, 0x1C00, 0, 1, b, dl::kCxAccessDenied},   // length 0
      {0, 2, 0x1C00, 1025, 2048, b, dl::kCxBadAddress},
      {0, 2, 0x1C00, 1, 1, nullptr, dl::kCxNoBuffer},
      {0, 2, 0x1C00, 1, 0, b, dl::kCxZeroLength},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dev->MemoryOperation(c.op, c.mem, 0, c.address, c.length, c.buffer, c.bufferLength, nullptr), c.want)
        << c.op << " " << c.mem << " " << c.address << " " << c.length;
  }
  EXPECT_EQ(Outputs().size(), before);
  // 0x1C00 + 1024 ends at the highest address.
  EXPECT_EQ(dev->MemoryRead(2, 0, 0x1C00, 1, b, 1, nullptr), 0u);
}

TEST_F(CxFamily, Cx20562ReportsCarryAFormatZeroAddressAChecksumAndAReadBack) {
  StartChip(3, 6);
  chip_.format0 = true;
  chip_.regs[0x1234] = 0x77;
  const dl::_HID_DEV_INFO record = Record(3, 6);
  CxPtr<dl::CxAudioHidDevice> dev(new dl::CxAudioHidDevice(hid_.get(), handle_));
  ASSERT_EQ(dev->Initialize(dl::CXHID_DEVTYPE_CX20562, 0, &record), 0u);
  uint8_t v = 0;
  ASSERT_EQ(dev->RegisterReadByte(0x1234, &v), 0u);
  EXPECT_EQ(v, 0x77);
  ASSERT_EQ(dev->RegisterWriteByte(0x0100, 0x55), 0u);
  EXPECT_EQ(chip_.Reg(0x0100), 0x55);
  EXPECT_EQ(Outputs(), (std::vector<std::string>{"0812340000b6", "088100005526"}));
  // The write waits for the chip's read-back: a chip that sends none fails it after five tries.
  chip_.answersWrites = false;
  clock_.Clear();
  EXPECT_EQ(dev->RegisterWriteByte(0x0100, 0x56), dl::kCxNoInputReport);
  EXPECT_EQ(clock_.SleepsOfMs(250), 5u);
}

TEST_F(CxFamily, FormatOneAddressesFrom64KiBSetTheHighBitAndSendTheLow16Bits) {
  StartChip(33, 37);
  auto dev = New2077x();
  chip_.eeprom[0x1ABCD] = 0x5A;
  const size_t before = Outputs().size();
  uint8_t v = 0;
  ASSERT_EQ(dev->EepromRead(0x1ABCD, 1, &v, 1, nullptr), 0u);
  EXPECT_EQ(v, 0x5A);
  EXPECT_EQ(OutputsFrom(before), std::vector<std::string>{Hex({0x04, 0x30, 0x01, 0xAB, 0xCD}, 37)});
}

TEST_F(CxFamily, ReportsAreTriedFiveTimesAQuarterSecondApart) {
  StartChip(33, 37);
  auto dev = New2077x();
  chip_.refuses = true;
  clock_.Clear();
  uint8_t v = 0;
  EXPECT_EQ(dev->RegisterReadByte(0x10, &v), dl::kCxSendFailed);
  EXPECT_EQ(clock_.SleepsOfMs(250), 5u);
  chip_.refuses = false;
  // A report without an id byte (a leading 0) is moved down by one; GetInputReport keeps it.
  sim_->SetResponder("cx", [](const platform::hid::SimRequest&) {
    platform::hid::SimAnswer a;
    a.handled = true;
    a.reply = {0x00, 0x11, 0x22, 0x33};
    return a;
  });
  uint8_t out[37] = {4};
  uint32_t n = 0;
  ASSERT_EQ(dev->WriteOutputReport(out, 37, &n), 0u);
  EXPECT_EQ(n, 37u);
  uint8_t in[4] = {};
  ASSERT_EQ(dev->ReadInputReport(5, in, 4, &n), 0u);
  EXPECT_EQ(std::vector<uint8_t>(in, in + 3), (std::vector<uint8_t>{0x11, 0x22, 0x33}));
  ASSERT_EQ(dev->WriteOutputReport(out, 37, &n), 0u);
  ASSERT_EQ(dev->GetInputReport(nullptr, in, 4), 0u);
  EXPECT_EQ(std::vector<uint8_t>(in, in + 4), (std::vector<uint8_t>{0x00, 0x11, 0x22, 0x33}));
}

TEST_F(CxFamily, BitFieldsReadShiftedAndRefuseValuesWiderThanTheField) {
  StartChip(33, 37);
  auto dev = New2077x();
  chip_.regs[0x2000] = 0xA5;
  uint8_t v = 0;
  ASSERT_EQ(dev->RegisterReadBitFieldInByte(0x2000, 4, 7, &v), 0u);
  EXPECT_EQ(v, 0xA);
  EXPECT_EQ(dev->RegisterWriteBitFieldInByte(0x2000, 4, 7, 0x10), dl::kCxValueTooWide);
  ASSERT_EQ(dev->RegisterWriteBitFieldInByte(0x2000, 4, 7, 0x3), 0u);
  EXPECT_EQ(chip_.Reg(0x2000), 0x35);
  ASSERT_EQ(dev->RegisterClearBit(0x2000, 0), 0u);
  EXPECT_EQ(chip_.Reg(0x2000), 0x34);
  uint32_t w = 0;
  EXPECT_EQ(dev->RegisterBitFieldOperation(0, 0x2000, 3, 0, 1, &w), dl::kCxBadBitField);
  EXPECT_EQ(dev->RegisterBitFieldOperation(0, 0x2000, 1, 5, 4, &w), dl::kCxBadBitField);
  EXPECT_EQ(dev->RegisterBitFieldOperation(0, 0x2000, 2, 0, 16, &w), dl::kCxBadBitField);
  EXPECT_EQ(dev->RegisterBitFieldOperation(2, 0x2000, 1, 0, 1, &w), dl::kCxBadArgument);
  EXPECT_EQ(dev->RegisterBitFieldOperation(0, 0x2000, 1, 0, 1, nullptr), dl::kCxNoBuffer);
  w = 0xFFFFFFFF;  // a 32-bit field takes any value
  ASSERT_EQ(dev->RegisterBitFieldOperation(1, 0x2100, 4, 0, 31, &w), 0u);
  EXPECT_EQ(chip_.Reg(0x2103), 0xFF);
}

TEST_F(CxFamily, ABlankEepromThatKeepsTheProbeIsPresentWithItsByteRestored) {
  StartChip(33, 37);
  chip_.SetFirmware(0x00, 0x15);
  auto dev = New2077x();
  // New2077x formats the EEPROM; this chip's is blank.
  chip_.eeprom.assign(chip_.eeprom.size(), 0xFF);
  chip_.eeprom[43] = 0x99;
  chip_.writes.clear();
  ASSERT_EQ(dev->AutoConfigure(), 0u);
  EXPECT_EQ(dev->PropertyGet(dl::PropEepromPresent), 1u);
  EXPECT_EQ(dev->PropertyGet(dl::PropEepromFormatted), 0u);
  EXPECT_EQ(dev->EepromGetSize(), dl::kCxUnknown);
  EXPECT_EQ(chip_.eeprom[43], 0x99);
  ASSERT_EQ(chip_.writes.size(), 2u);
  EXPECT_EQ(chip_.writes[0].data, std::vector<uint8_t>{'T'});
  EXPECT_EQ(chip_.writes[1].data, std::vector<uint8_t>{0x99});

  // One that loses writes is not present, and nothing is written back.
  chip_.eepromKeepsWrites = false;
  chip_.writes.clear();
  ASSERT_EQ(dev->AutoConfigure(), 0u);
  EXPECT_EQ(dev->PropertyGet(dl::PropEepromPresent), 0u);
  EXPECT_EQ(chip_.writes.size(), 1u);
}

TEST_F(CxFamily, TheSizeCodeGivesTheEepromSize) {
  EXPECT_EQ(dl::EepromSizeCode2Bytes(9), 131072u);
  EXPECT_EQ(dl::EepromSizeCode2Bytes(23), 256u << 23);
  EXPECT_EQ(dl::EepromSizeCode2Bytes(24), 0u);
  EXPECT_EQ(dl::EepromSizeBytes2Code(131072), 9u);
  EXPECT_EQ(dl::EepromSizeBytes2Code(511), 0u);
  StartChip(33, 37);
  auto dev = New2077x();
  EXPECT_EQ(dev->EepromGetSize(), 131072u);
  EXPECT_EQ(dev->PropertyGet(dl::PropEepromFormatted), 1u);
  chip_.eeprom[1] = 24;
  ASSERT_EQ(dev->AutoConfigure(), 0u);
  EXPECT_EQ(dev->EepromGetSize(), 0u);
  // The chip's size-code register disagrees: one byte a report.
  EXPECT_EQ(dev->PropertyGet(dl::PropEepromSizeCodeMatches), 0u);
  EXPECT_EQ(dev->MemoryRecord(0).bytesPerReport, 1u);
}

TEST_F(CxFamily, ChipCodesPerVariant) {
  StartChip(35, 39);
  chip_.Format(9);
  const dl::_HID_DEV_INFO record = Record(0, 0);
  CxPtr<dl::CxAudioHidDev2089x> dev(new dl::CxAudioHidDev2089x(hid_.get(), handle_, dl::CXHID_DEVTYPE_CX2089X, 0, &record));
  EXPECT_EQ(dev->IsSoftwareResetSupported(), 1u);
  struct Case {
    uint8_t reg;
    uint32_t code;
    const char* text;
  } cases[] = {{0x92, 20892, "CX20892"}, {20, 20614, "CX20614"}, {5, 20005, "CX20005"}, {153, 20899, "CX20899"}};
  for (const Case& c : cases) {
    chip_.regs[0x1005] = c.reg;
    uint32_t code = 0;
    char text[16];
    ASSERT_EQ(dev->DeviceGetChipCode(&code), 0u);
    EXPECT_EQ(code, c.code);
    ASSERT_EQ(dev->DeviceGetChipCodeString(text, sizeof text), 0u);
    EXPECT_STREQ(text, c.text);
  }
  char small[6];
  EXPECT_EQ(dev->DeviceGetChipCodeString(small, sizeof small), dl::kCxBufferTooSmall);
}

TEST_F(CxFamily, ACx2070xCodeCarriesTheSuffixUnlessItsSiliconIsEarly) {
  StartChip(33, 37);
  chip_.regs[0x1005] = 3;
  char text[16];
  uint8_t version = 0;
  {
    auto dev = New2070x(4);
    ASSERT_EQ(dev->DeviceGetChipCodeString(text, sizeof text), 0u);
    EXPECT_STREQ(text, "CX20703-21Z");
    ASSERT_EQ(dev->DeviceGetChipVersion(&version), 0u);
    EXPECT_EQ(version, 0xB1);
    EXPECT_EQ(dev->PropertyGet(dl::PropEarlyRevision), 0u);
  }
  auto dev = New2070x(2);
  ASSERT_EQ(dev->DeviceGetChipCodeString(text, sizeof text), 0u);
  EXPECT_STREQ(text, "CX20703");
  ASSERT_EQ(dev->DeviceGetChipVersionString(text, sizeof text), 0u);
  EXPECT_STREQ(text, "A1");
  EXPECT_EQ(dev->PropertyGet(dl::PropEarlyRevision), 1u);
  EXPECT_EQ(dev->PropertyGet(dl::PropEepromSizeCodeRegister), dl::kCxUnknown);
  EXPECT_EQ(dev->PropertyGet(dl::PropPatchVersionRegister), dl::kCxUnknown);
}

TEST_F(CxFamily, VersionsComeFromTheirRegisters) {
  StartChip(33, 37);
  chip_.regs[0x1001] = 0x15;
  chip_.regs[0x1002] = 0x00;
  chip_.regs[0x1003] = 0x02;
  chip_.regs[0x1004] = 0x01;
  chip_.regs[0x155F] = 1;
  chip_.regs[0x1560] = 2;
  chip_.regs[0x1561] = 3;
  chip_.Format(9);
  chip_.regs[0x123B] = 9;
  const dl::_HID_DEV_INFO record = Record(0, 0);
  CxPtr<dl::CxAudioHidDev2077x> dev(new dl::CxAudioHidDev2077x(hid_.get(), handle_, dl::CXHID_DEVTYPE_CX2077X, 0, &record));
  char text[28];
  ASSERT_EQ(dev->DeviceGetFirmwareVersionString(text, sizeof text), 0u);
  EXPECT_STREQ(text, "00.15.01.02");
  ASSERT_EQ(dev->DeviceGetPatchVersionString(text, sizeof text), 0u);
  EXPECT_STREQ(text, "01-02-03");
  EXPECT_EQ(dev->PropertyGet(dl::PropPatchPresent), 1u);
  uint8_t chip = 0;
  ASSERT_EQ(dev->DeviceGetChipVersion(&chip), 0u);
  EXPECT_EQ(chip, 0xB0);
  EXPECT_EQ(dev->DeviceGetFirmwareVersionString(text, 27), dl::kCxBufferTooSmall);
  EXPECT_EQ(dev->DeviceGetFirmwareVersionString(nullptr, 28), dl::kCxNoBuffer);
  wchar_t w[8];
  EXPECT_EQ(dev->DeviceGetProductString(w, sizeof w), dl::kCxNotAvailable);
  EXPECT_EQ(w[0], 0);
}

TEST_F(CxFamily, ThePatchCodeEndIsComputedOnceFromTheDescription) {
  StartChip(33, 37);
  chip_.regs[0x155F] = 1;  // a patch is present
  auto dev = New2077x();
  // The description pointer at 0x20 names "Headset" at 0x300, followed by "CX3".
  chip_.eeprom[0x20] = 0x00;
  chip_.eeprom[0x21] = 0x03;
  const char text[] = "Headset\0CX3";
  std::copy(text, text + sizeof text, chip_.eeprom.begin() + 0x300);
  ASSERT_EQ(dev->AutoConfigure(), 0u);
  const size_t before = Outputs().size();
  EXPECT_EQ(dev->PropertyGet(dl::PropEepromPatchCodeEndAddr), 0x300u + 8 + 2);
  const size_t after = Outputs().size();
  EXPECT_GT(after, before);
  EXPECT_EQ(dev->PropertyGet(dl::PropEepromPatchCodeEndAddr), 0x30Au);
  EXPECT_EQ(Outputs().size(), after);
  char description[16];
  ASSERT_EQ(dev->DeviceGetDescriptionString(description, sizeof description), 0u);
  EXPECT_STREQ(description, "Headset");
  EXPECT_EQ(dev->PropertySet(dl::PropEepromPatchCodeEndAddr, 0), 0x30Au);
  chip_.eeprom[0x309] = 'Y';
  EXPECT_EQ(dev->PropertyGet(dl::PropEepromPatchCodeEndAddr), dl::kCxUnknown);
  EXPECT_EQ(dev->PropertySet(36, 1), dl::kCxUnknown);
}

TEST_F(CxFamily, SerialNumbersFillExactlyTheStoredSpace) {
  StartChip(33, 37);
  auto dev = New2077x();
  // Tag "S", format 1, serial pointer 0x400: a descriptor of four characters.
  chip_.eeprom[41] = 'S';
  chip_.eeprom[42] = 1;
  chip_.eeprom[43] = 0x01;
  chip_.eeprom[56] = 0x00;
  chip_.eeprom[57] = 0x04;
  const std::vector<uint8_t> stored = {18, 3, 'A', 0, 0, 0, 'B', 0, 0, 0, 'C', 0, 0, 0, 'D', 0, 0, 0};
  std::copy(stored.begin(), stored.end(), chip_.eeprom.begin() + 0x400);
  ASSERT_EQ(dev->AutoConfigure(), 0u);
  wchar_t serial[8] = {};
  ASSERT_EQ(dev->EepromReadSerialNumber(serial, sizeof serial), 0u);
  EXPECT_EQ(std::wstring(serial), L"ABCD");

  EXPECT_EQ(dev->EepromWriteSerialNumber(L"AB,D", 5 * sizeof(wchar_t), nullptr), dl::kCxBadSerial);
  EXPECT_EQ(dev->EepromWriteSerialNumber(L"WXYZ1", 6 * sizeof(wchar_t), nullptr), dl::kCxSerialStoredShorter);
  EXPECT_EQ(dev->EepromWriteSerialNumber(L"WXY", 4 * sizeof(wchar_t), nullptr), dl::kCxSerialStoredLonger);
  ASSERT_EQ(dev->EepromWriteSerialNumber(L"WXYZ", 5 * sizeof(wchar_t), nullptr), 0u);
  ASSERT_EQ(dev->EepromReadSerialNumber(serial, sizeof serial), 0u);
  EXPECT_EQ(std::wstring(serial), L"WXYZ");
  EXPECT_EQ(chip_.eeprom[43], 0x01);
  EXPECT_EQ(chip_.eeprom[0x400], 18);  // the descriptor's head stays
  EXPECT_EQ(chip_.eeprom[0x400 + 18], 0xFF);

  // The characters and their terminator must fit the buffer; nothing is written past it.
  wchar_t tight[5] = {1, 1, 1, 1, 0x7777};
  EXPECT_EQ(dev->EepromReadUnicodeString(0x400, tight, 4 * sizeof(wchar_t)), dl::kCxBufferTooSmall);
  EXPECT_EQ(tight[0], 20);
  EXPECT_EQ(tight[4], 0x7777);
  chip_.eeprom[0x401] = 4;
  EXPECT_EQ(dev->EepromReadUnicodeString(0x400, serial, sizeof serial), dl::kCxNotAString);
  chip_.eeprom[0x401] = 3;
  chip_.eeprom[0x400] = 17;
  EXPECT_EQ(dev->EepromReadUnicodeString(0x400, serial, sizeof serial), dl::kCxBadStringLength);

  chip_.eeprom[41] = 'x';
  ASSERT_EQ(dev->AutoConfigure(), 0u);
  EXPECT_EQ(dev->EepromReadSerialNumber(serial, sizeof serial), dl::kCxSerialUnsupported);
}

TEST_F(CxFamily, UnicodeStringsViaPointersRoundTrip) {
  StartChip(33, 37);
  auto dev = New2077x();
  ASSERT_EQ(dev->EepromWriteUnicodeStringViaPointer(0x60, 0x500, L"Kelvara"), 0u);
  EXPECT_EQ(chip_.eeprom[0x500], 4 * 7 + 2);
  EXPECT_EQ(chip_.eeprom[0x60], 0x00);
  EXPECT_EQ(chip_.eeprom[0x61], 0x05);
  wchar_t back[16];
  ASSERT_EQ(dev->EepromReadUnicodeStringViaPointer(0x60, back, sizeof back), 0u);
  EXPECT_EQ(std::wstring(back), L"Kelvara");
  char ascii[4];
  chip_.eeprom[0x600] = 'a';
  chip_.eeprom[0x601] = 'b';
  chip_.eeprom[0x602] = 'c';
  chip_.eeprom[0x603] = 'd';
  ASSERT_EQ(dev->EepromReadAsciiString(0x600, ascii, sizeof ascii), 0u);
  EXPECT_STREQ(ascii, "abc");
}

TEST_F(CxFamily, DeviceRecordsKeepTheControlInterfaceFirst) {
  StartChip(33, 37);
  CxPtr<dl::CxAudioHidDevice> dev(new dl::CxAudioHidDevice(hid_.get(), handle_));
  dl::_HID_DEV_INFO other = Record(9, 9);
  other.usagePage = 0xFF00;
  std::string path = "/dev/hidraw7";
  other.devicePath = path.c_str();
  for (int i = 0; i < 4; ++i) ASSERT_EQ(dev->DeviceAddInfo(&other), 0u);
  EXPECT_EQ(dev->DeviceAddInfo(&other), dl::kCxNoMemory);
  dl::_HID_DEV_INFO control = Record(33, 37);
  ASSERT_EQ(dev->DeviceAddInfo(&control), 0u);
  dl::_HID_DEV_INFO got{};
  ASSERT_EQ(dev->DeviceGetInfo(&got), 0u);
  EXPECT_EQ(got.usagePage, 0x000C);
  path = "changed";  // the object keeps its own copy
  ASSERT_EQ(dev->DeviceGetInfo(3, &got), 0u);
  EXPECT_STREQ(got.devicePath, "/dev/hidraw7");
  EXPECT_EQ(dev->DeviceGetInfo(4, &got), dl::kCxBadArgument);
  EXPECT_EQ(dev->DeviceGetInfo(0, nullptr), dl::kCxNoOutput);
}

TEST(CxFamilyHelpers, SmallFunctions) {
  EXPECT_EQ(dl::IsValidSerialNumberUnicode(L"SN-0001", 8), 1);
  EXPECT_EQ(dl::IsValidSerialNumberUnicode(L"SN,0001", 8), 0);
  EXPECT_EQ(dl::IsValidSerialNumberUnicode(L"SN\x7F", 8), 1);
  EXPECT_EQ(dl::IsValidSerialNumberUnicode(L"SN\x80", 8), 0);
  EXPECT_EQ(dl::IsValidSerialNumberUnicode(std::wstring(64, L'A').c_str(), 65), 0);
  EXPECT_EQ(dl::IsValidSerialNumberUnicode(std::wstring(63, L'A').c_str(), 64), 1);
  EXPECT_EQ(dl::IsValidSerialNumberAscii("A\x1F", 3), 0);
  dl::_CXHID_PRECONDITION list[] = {{0, 5}, {1, 14}, {1, 15}};
  EXPECT_EQ(dl::CxUtilsCheckPreConditions(list, 3), 14u);
  EXPECT_EQ(dl::CxUtilsCheckPreConditions(nullptr, 0), dl::kCxBadArgument);
  char text[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(dl::DeviceCopyString(text, sizeof text, "abcdef", 0), 0u);
  EXPECT_STREQ(text, "abc");
  dl::_HID_DEV_VERSION v{{1, 2, 10, 255}};
  char version[28];
  ASSERT_EQ(dl::ConvertFirmwareVersionToString(version, sizeof version, &v, 0), 0u);
  EXPECT_STREQ(version, "1.2.10.255");
  EXPECT_EQ(dl::ConvertFirmwareVersionToString(version, sizeof version, nullptr, 0), dl::kCxNoOutput);
  EXPECT_EQ(dl::GetDeviceProperty(2, 19), 0x123Bu);
  EXPECT_EQ(dl::GetDeviceProperty(8, 0), dl::kCxUnknown);
  EXPECT_EQ(dl::SetInputReportCallbackRoutine(16, nullptr), 0);
  EXPECT_EQ(dl::SetInputReportCallbackRoutine(15, nullptr), 1);
  const std::string file = dt::TempPath("size.bin");
  dt::WriteFile(file, std::string(1234, 'z'));
  EXPECT_EQ(dl::CxUtilsFileSize(dt::CxWide(file).c_str()), 1234u);
  EXPECT_EQ(dl::CxUtilsFileSize(std::wstring(300, L'a').c_str()), 0u);
}

}  // namespace cnxt_device_test
