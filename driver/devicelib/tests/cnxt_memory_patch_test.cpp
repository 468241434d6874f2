// The Conexant memory patcher over a CX2077x model: the check's analysis and ignore ranges, a
// write that leaves the ranges alone byte by byte, a verify whose later records settle earlier
// mismatches, marker bytes, the feedback copies and the argument rules.
#include <gtest/gtest.h>

#include <cstdio>

#include "driver/devicelib/cnxt/cx2070x.h"
#include "driver/devicelib/tests/cnxt_chips.h"

namespace cnxt_memory_patch_test {

namespace dl = devicelib;
namespace dt = devicelib::testing;

// An EEPROM image of a recognised file: "(C) CONEXANT" at 2-13, custom format 1 with tag "s",
// identity word 0x1234, and a serial area of 12 bytes at 0x100.
std::vector<uint8_t> ConexantImage(size_t size = 512) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i * 13 + 7);
  v[0] = 'L';
  v[1] = 9;
  std::memcpy(&v[2], "(C) CONEXANT", 12);
  v[14] = 0;
  v[20] = 0;
  v[41] = 's';
  v[42] = 1;
  v[44] = 0x34;
  v[45] = 0x12;
  v[56] = 0x00;
  v[57] = 0x01;
  v[0x100] = 12;
  for (size_t i = 0; i < size; ++i)
    if (v[i] == 0x4C && i != 0) v[i] = 0x4D;  // no stray markers
  return v;
}

// One S3 record line for in-memory patches.
std::string S3(uint32_t address, const std::vector<uint8_t>& data) {
  std::string line = "S3";
  char hex[16];
  const auto count = static_cast<uint32_t>(data.size() + 5);
  uint32_t sum = count + (address >> 24) + (address >> 16 & 0xFF) + (address >> 8 & 0xFF) + (address & 0xFF);
  std::snprintf(hex, sizeof hex, "%02X%08X", count, address);
  line += hex;
  for (uint8_t b : data) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
    sum += b;
  }
  std::snprintf(hex, sizeof hex, "%02X", ~sum & 0xFF);
  return line + hex;
}

class CxPatch : public dt::CxChipTest {
 protected:
  void SetUp() override {
    StartChip(33, 37);
    dev_ = New2077x();
  }
  void TearDown() override {
    dev_.reset();
    CxChipTest::TearDown();
  }
  uint32_t Check(const std::string& file, dl::__S37_FILE* summary) {
    summary->size = sizeof *summary;
    return dev_->MemoryPatchCheckFile(dt::CxWide(file).c_str(), summary);
  }
  uint32_t Lines(uint32_t options, const std::vector<std::string>& lines, void* feedback) {
    std::vector<const char*> p;
    for (const auto& l : lines) p.push_back(l.c_str());
    return dev_->MemoryPatch(0, options, nullptr, p.data(), static_cast<uint32_t>(p.size()), feedback);
  }

  dt::CxOwned2077x dev_{nullptr, nullptr};
};

TEST_F(CxPatch, ACheckRecognisesTheFileAndDerivesTheIgnoreRanges) {
  const std::string file = dt::CxS37File("image.s37", {{0, ConexantImage()}});
  dl::__S37_FILE s{};
  chip_.writes.clear();
  const size_t before = Outputs().size();
  ASSERT_EQ(Check(file, &s), 0u);
  EXPECT_EQ(Outputs().size(), before);  // a check talks to no device
  EXPECT_EQ(s.s3Records, 32u);
  EXPECT_EQ(s.s7Records, 1u);
  EXPECT_EQ(s.dataBytes, 512u);
  EXPECT_EQ(s.highestAddress, 511u);
  EXPECT_EQ(s.layoutKind, 1);
  EXPECT_EQ(s.deviceKind, 1);
  EXPECT_EQ(s.customFormat, 1);
  EXPECT_EQ(s.customTag, 's');
  EXPECT_EQ(s.customWord, 0x1234);
  EXPECT_EQ(s.serialNumberPointer, 0x100);
  EXPECT_EQ(s.serialNumberLength, 12);
  EXPECT_EQ(s.markerCount, 0u);
  EXPECT_EQ(dl::CxIgnoreRanges(),
            (std::vector<std::pair<uint32_t, uint32_t>>{{43, 43}, {56, 57}, {0x100, 0x10B}, {0, 2}}));
  EXPECT_EQ(dl::CxEepromShadowByte(41), 's');

  // The "CX" family digit of the last record decides, whatever the image's head holds.
  std::vector<uint8_t> other(64, 0x11);
  const std::string cx3 = dt::CxS37File("cx3.s37", {{0, other}, {0x400, {'C', 'X', '3', 0}}});
  ASSERT_EQ(Check(cx3, &s), 0u);
  EXPECT_EQ(s.layoutKind, 2);
  EXPECT_EQ(s.deviceKind, 3);
  // ... or the record before it when the last one is not a "CX" record.
  const std::string cx7 = dt::CxS37File("cx7.s37", {{0, other}, {0x400, {'C', 'X', '7', 0}}, {0x500, {1, 2, 3}}});
  ASSERT_EQ(Check(cx7, &s), 0u);
  EXPECT_EQ(s.deviceKind, 5);
}

TEST_F(CxPatch, AWriteHonouringTheRangesGoesByteByByteAroundThem) {
  dl::__S37_FILE s{};
  ASSERT_EQ(Check(dt::CxS37File("image.s37", {{0, ConexantImage()}}), &s), 0u);
  chip_.writes.clear();
  const size_t before = Outputs().size();
  dl::_MEMOP_FEEDBACK fb{};
  fb.size = sizeof fb;
  const std::vector<uint8_t> data = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7};
  ASSERT_EQ(Lines(0x21, {S3(40, data), S3(0x200, {0xC0, 0xC1})}, &fb), 0u);
  const auto sent = OutputsFrom(before);
  std::vector<std::string> want;
  for (uint32_t a : {40, 41, 42, 44, 45, 46, 47})
    want.push_back(Hex({0x04, 0x60, 0x01, 0x00, static_cast<uint8_t>(a), data[a - 40]}, 37));
  want.push_back(Hex({0x04, 0x60, 0x02, 0x02, 0x00, 0xC0, 0xC1}, 37));  // outside the ranges: whole
  EXPECT_EQ(sent, want);
  EXPECT_EQ(chip_.eeprom[43], 0xFF);
  EXPECT_EQ(fb.total, 10u);
  EXPECT_EQ(fb.done, 9u);
  EXPECT_EQ(fb.skipped, 1u);
  EXPECT_EQ(fb.remaining, 1u);
}

TEST_F(CxPatch, AVerifyDropsAMismatchThatALaterRecordSettles) {
  chip_.eeprom[0x30] = 0x99;
  chip_.eeprom[0x31] = 0x01;
  dl::_MEMOP_FEEDBACK fb{};
  fb.size = sizeof fb;
  // The first record expects 0x55 at 0x30; the later one expects what the device holds.
  ASSERT_EQ(Lines(0x02, {S3(0x30, {0x55, 0x01}), S3(0x30, {0x99})}, &fb), 0u);
  EXPECT_EQ(fb.mismatches, 0u);
  EXPECT_EQ(fb.mismatchList[0].address, 0u);
  EXPECT_EQ(fb.verified, 1u);
  EXPECT_EQ(fb.done, 3u);
  EXPECT_TRUE(chip_.writes.empty());

  // A difference that stays fails the verification.
  fb = {};
  fb.size = sizeof fb;
  EXPECT_EQ(Lines(0x02, {S3(0x30, {0x55, 0x01})}, &fb), dl::kCxVerifyMismatch);
  EXPECT_EQ(fb.mismatches, 1u);
  EXPECT_EQ(fb.mismatchList[0].address, 0x30u);
  EXPECT_EQ(fb.mismatchList[0].fileByte, 0x55);
  EXPECT_EQ(fb.mismatchList[0].deviceByte, 0x99);
  EXPECT_EQ(fb.entries[1].address, 0x31u);
  EXPECT_EQ(fb.entries[1].differs, 0u);
}

TEST_F(CxPatch, AWriteWithVerifyUsesTheChipsWriteAndReadBack) {
  dl::_MEMOP_FEEDBACK fb{};
  fb.size = sizeof fb;
  ASSERT_EQ(Lines(0x03, {S3(0x80, {1, 2, 3})}, &fb), 0u);
  EXPECT_EQ(chip_.eeprom[0x82], 3);
  EXPECT_EQ(fb.verified, 1u);
  chip_.eepromKeepsWrites = false;  // the write does not take
  EXPECT_EQ(Lines(0x03, {S3(0x90, {1, 2, 3})}, &fb), dl::kCxVerifyMismatch);
}

TEST_F(CxPatch, MarkerBytesInAnUnrecognisedFileAreRefused) {
  std::vector<uint8_t> image(96, 0);
  image[33] = 0x4C;
  image[65] = 0x4C;
  image[34] = 0x4C;  // not a marker place
  dl::__S37_FILE s{};
  EXPECT_EQ(Check(dt::CxS37File("markers.s37", {{0, image}}), &s), dl::kCxMarkers);
  EXPECT_EQ(s.markerCount, 2u);
  EXPECT_EQ(s.deviceKind, 0);
  // In a recognised file the same bytes are no matter.
  std::vector<uint8_t> known = ConexantImage();
  known[33] = 0x4C;
  EXPECT_EQ(Check(dt::CxS37File("known.s37", {{0, known}}), &s), 0u);
  EXPECT_EQ(s.markerCount, 0u);
}

TEST_F(CxPatch, FeedbackCopiesStopAtTheirSizeWord) {
  const std::string file = dt::CxS37File("image.s37", {{0, ConexantImage()}});
  std::vector<uint8_t> record(52, 0xEE);
  std::fill(record.begin(), record.begin() + 4, 0);  // size word 0
  ASSERT_EQ(dev_->MemoryPatch(0, 0, dt::CxWide(file).c_str(), nullptr, 0, record.data()), 0u);
  EXPECT_EQ(record, [] {
    std::vector<uint8_t> v(52, 0xEE);
    std::fill(v.begin(), v.begin() + 4, 0);
    return v;
  }());
  EXPECT_EQ(dev_->MemoryPatchCheckFile(dt::CxWide(file).c_str(), nullptr), dl::kCxNoOutput);
}

TEST_F(CxPatch, SourcesAreCheckedBeforeAnythingHappens) {
  dl::__S37_FILE s{};
  s.size = sizeof s;
  EXPECT_EQ(dev_->MemoryPatch(0, 0, nullptr, nullptr, 0, &s), dl::kCxBadArgument);
  const char* none[] = {"S7050000000000FA"};
  EXPECT_EQ(dev_->MemoryPatch(0, 0, nullptr, none, 0, &s), dl::kCxBadArgument);
  const std::string longLine(525, 'A');
  const char* tooLong[] = {longLine.c_str()};
  EXPECT_EQ(dev_->MemoryPatch(0, 0, nullptr, tooLong, 1, &s), dl::kCxBadArgument);
  EXPECT_EQ(dev_->MemoryPatch(0, 0, L"/nonexistent/patch.s37", nullptr, 0, &s), dl::kCxFileOpenFailed);
  const char* bad[] = {"S0030000FC"};
  EXPECT_EQ(dev_->MemoryPatch(0, 0, nullptr, bad, 1, &s), dl::kCxBadRecord);
}

TEST_F(CxPatch, TheProgressCallbackSeesTheRunningCountAndMayStop) {
  struct Seen {
    std::vector<uint32_t> done;
    int stopAt = -1;
  } seen;
  dev_->SetPatchCallbackRoutine(&seen, [](void* context, uint32_t done, dl::_MEMOP_FEEDBACK*) {
    auto* s = static_cast<Seen*>(context);
    s->done.push_back(done);
    return static_cast<int>(s->done.size()) == s->stopAt ? 1 : 0;
  });
  ASSERT_EQ(Lines(0x01, {S3(0x80, {1, 2, 3}), S3(0x90, {4, 5})}, nullptr), 0u);
  EXPECT_EQ(seen.done, (std::vector<uint32_t>{3, 5}));
  seen = {{}, 1};
  EXPECT_EQ(Lines(0x01, {S3(0x80, {1, 2, 3}), S3(0x90, {4, 5})}, nullptr), dl::kCxStopped);
  EXPECT_EQ(seen.done.size(), 1u);
}

}  // namespace cnxt_memory_patch_test
