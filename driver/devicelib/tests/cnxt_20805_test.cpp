// The CX20805 over its CAPE model: the command exchange and its statuses, the probes and the
// interfaces they open, the flash window, word-wise transfers, flash sizes, the erase of an erased
// block, the search for a CX2070x behind the chip and its patch, and the SFS flash patch; and the
// SFS image reader and upgrade planner on their own.
#include <gtest/gtest.h>

#include <tuple>

#include "driver/devicelib/cnxt/cx20805.h"
#include "driver/devicelib/cnxt/sfs.h"
#include "driver/devicelib/tests/cnxt_chips.h"

namespace cnxt_20805_test {

namespace dl = devicelib;
namespace dt = devicelib::testing;
using dt::CxPtr;

// The CxCapeTest base supplies the chip model, the HID layer and the clock; this adds only the
// object under test. The settings in chip_ that an object reads while it is being built, such as
// the probe statuses, have to be in place before New() is called. Later changes to them need a new
// object.
class Cx20805 : public dt::CxCapeTest {
 protected:
  // The returned pointer gives up its reference through Release() instead of deleting, because the
  // object is reference counted.
  CxPtr<dl::CxAudioHidDev20805> New() {
    const dl::_HID_DEV_INFO record{0xFFFFFFFF, nullptr, 0, 0, 0, 0, 0, {}};
    return CxPtr<dl::CxAudioHidDev20805>(
        new dl::CxAudioHidDev20805(hid_.get(), handle_, dl::CXHID_DEVTYPE_CX20805, 0, &record));
  }
  // The flash holds two headers of a small image (so that a plan may retire either).
  void SmallFlash() {
    // 128 blocks of 4096 bytes are 512 KiB, exactly the model's flash, so the declared size agrees
    // with the one its default flash id stands for.
    chip_.Header(0, 128, 0x20000);
    chip_.Header(1, 128, 0x20000);
  }
  std::vector<uint8_t> FlashBlock(uint32_t block) {
    // Returns a copy, so a later write to the model does not change what was taken. The block must
    // be below 128, the end of the model's flash.
    return {chip_.flash.begin() + block * 4096, chip_.flash.begin() + (block + 1) * 4096};
  }
};

TEST_F(Cx20805, CommandsWaitForTheReadyBitAndReportTheChipsStatus) {
  auto dev = New();
  // The 5 is there to be overwritten: even a call refused for its null command has to set the
  // status to 0.
  dl::ModuleReturnCodeTag status = 5;
  EXPECT_EQ(dev->SendCommand(nullptr, nullptr, &status), dl::kCxNoCapeCommand);
  EXPECT_EQ(status, 0);

  // The model clears the top bit of the reply's first word for three reads and leaves it set on
  // the fourth, hence the four polls expected below.
  chip_.notReadyPolls = 3;
  chip_.polls = 0;
  dl::CAPE_FW_FULL_COMMAND c{};
  // Word 0 holds the command code in its upper half and the number of data words in the lower,
  // here 0x01030004; word 1 names the application. Data starts at word 2, so the four firmware
  // numbers 2, 1, 0, 7 come back in words 2 to 5.
  c.word[0] = 0x0103u << 16 | 4;
  c.word[1] = dl::kCapeControlApp;
  ASSERT_EQ(dev->SendCommand(&c, &c, &status), 0u);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(c.word[2], 2u);
  EXPECT_EQ(c.word[5], 7u);
  EXPECT_EQ(chip_.polls, 4u);

  // A failing reply carries its status in the low 16 bits of word 0: -1058 is 65536 - 1058 =
  // 64478, or 0xFBDE. It has to be sign-extended to come out as -1058 again.
  chip_.statusFor[0x0103] = -1058;
  // The same buffer served as command and reply, so it now holds the last answer and must be
  // rebuilt before it is sent again.
  c = {};
  c.word[0] = 0x0103u << 16;
  EXPECT_EQ(dev->SendCommand(&c, &c, &status), dl::kCxCapeError);
  EXPECT_EQ(c.word[0], 0x8000FBDEu);
  EXPECT_EQ(status, -1058);

  // A reply that never becomes ready: a thousand reads, then 24.
  chip_.notReadyPolls = 2000;
  // Restarts the count so that it covers this exchange alone. With 2000 unready reads set up, the
  // limit of 1000 is what ends the wait.
  chip_.polls = 0;
  EXPECT_EQ(dev->SendCommand(&c, nullptr, nullptr), dl::kCxNoInputReport);
  EXPECT_EQ(chip_.polls, 1000u);
}

TEST_F(Cx20805, TheProbesDecideWhichInterfacesTheObjectAnswers) {
  struct Case {
    int16_t i2c, flash;
    bool hasI2C, hasFlash;
  };
  // A probe status of -1058 opens the interface just as 0 does, while -1 closes it. The three rows
  // show both statuses on either probe, and that the two probes are judged independently: flash
  // without I2C and I2C without flash are both possible.
  for (const Case& c : {Case{0, -1058, true, true}, Case{-1058, -1, true, false}, Case{-1, 0, false, true}}) {
    chip_.i2cProbe = c.i2c;
    chip_.flashProbe = c.flash;
    auto dev = New();
    // Names match regardless of case, but only in full: further down, a name one letter short of
    // the Spimem one gets null.
    for (const char* name : {"ICxAudioHidDev", "icxaudiohiddevio", "ICxAudioHidDevSendCmd"}) {
      void* p = dev->QueryInterface(name);
      EXPECT_NE(p, nullptr) << name;
      // A successful query adds a reference, which must be given back or the object outlives its
      // CxPtr.
      if (p) dev->Release();
    }
    void* i2c = dev->QueryInterface("icxaudiohiddevi2c");
    void* spi = dev->QueryInterface("ICxAudioHidDevSpimem");
    void* sfs = dev->QueryInterface("ICxAudioHidDevSfs");
    EXPECT_EQ(i2c != nullptr, c.hasI2C) << c.i2c;
    EXPECT_EQ(spi != nullptr, c.hasFlash) << c.flash;
    EXPECT_EQ(sfs != nullptr, c.hasFlash) << c.flash;
    EXPECT_EQ(dev->QueryInterface("ICxAudioHidDevSpime"), nullptr);
    for (void* p : {i2c, spi, sfs}) {
      if (p) {
        // The count stays above zero because dev still holds the reference it was created with. A
        // zero here would mean that a query handed out an interface without counting it, and the
        // object would be gone while the test still uses it.
        EXPECT_GT(dev->Release(), 0u);
      }
    }
    EXPECT_EQ(dev->IsMemoryWritable(dl::CXHID_MEMTYPE_EEPROM), c.hasFlash ? 1u : 0u);
    if (!c.hasFlash) {
      uint8_t b[8];
      // The arguments are well formed; it is the closed flash interface that makes the read fail.
      // The open, in contrast, reports the chip's own refusal.
      EXPECT_EQ(dev->SpimemRead(0, 8, b, 8, nullptr), dl::kCxBadArgument);
      uint32_t w = 64;
      EXPECT_EQ(dev->SpimemOpen(&w, 0), dl::kCxCapeError);
    }
  }
}

TEST_F(Cx20805, TheFlashWindowShrinksWhileTheChipRefusesIt) {
  auto dev = New();
  chip_.maxWindow = 1024;
  // Construction has already sent commands such as the probes; dropping them leaves just the
  // attempts to open the window.
  chip_.sent.clear();
  uint32_t window = 4096;
  // The second argument is the step by which a refused window shrinks: 4096, 3072 and 2048 exceed
  // the model's limit of 1024, so the fourth attempt is the first to be accepted. The size reached
  // is handed back through the first argument, and callers must use that one from then on.
  ASSERT_EQ(dev->SpimemOpen(&window, 1024), 0u);
  EXPECT_EQ(window, 1024u);
  ASSERT_EQ(chip_.sent.size(), 4u);
  std::vector<uint32_t> tried;
  // Data word 2 of the open command is the window size asked for.
  for (const auto& s : chip_.sent) tried.push_back(s.data[2]);
  EXPECT_EQ(tried, (std::vector<uint32_t>{4096, 3072, 2048, 1024}));

  // A chip that takes no window at all: the window shrinks to nothing and the open fails.
  chip_.maxWindow = 0;
  // With a step of 0 the window must still come down, or the attempts would have no end. The model
  // refuses only sizes above its limit and would accept 0, so the failure has to come from the
  // device object itself.
  window = 256;
  EXPECT_EQ(dev->SpimemOpen(&window, 0), dl::kCxCapeError);
  EXPECT_EQ(window, 0u);
}

TEST_F(Cx20805, OnlyWholeWordsMoveAndTheFlashIdGivesItsSize) {
  for (uint32_t i = 0; i < 16; ++i) chip_.flash[i] = static_cast<uint8_t>(0xA0 + i);
  auto dev = New();
  EXPECT_EQ(dev->EepromGetSize(), 512u * 1024);
  uint8_t buffer[12];
  // The 0xEE filler shows which bytes the read leaves alone. Of the 10 bytes asked for, two whole
  // words (8 bytes) arrive and bytes 8 and 9 keep the filler, yet the call succeeds.
  std::memset(buffer, 0xEE, sizeof buffer);
  ASSERT_EQ(dev->SpimemRead(0, 10, buffer, sizeof buffer, nullptr), 0u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(buffer[i], 0xA0 + i);
  EXPECT_EQ(buffer[8], 0xEE);
  EXPECT_EQ(buffer[9], 0xEE);

  // Reads larger than a window come in windows of 64 bytes, 13 words a fetch.
  std::vector<uint8_t> big(200);
  // 200 bytes make three full windows and one of 8 bytes; a full window is 16 words and so takes a
  // fetch of 13 and one of 3. Multiples of 3 do not repeat modulo 256 within 200 bytes, so a piece
  // stored at the wrong place is noticed.
  for (size_t i = 0; i < big.size(); ++i) chip_.flash[0x1000 + i] = static_cast<uint8_t>(i * 3);
  ASSERT_EQ(dev->SpimemRead(0x1000, 200, big.data(), 200, nullptr), 0u);
  for (size_t i = 0; i < big.size(); ++i) ASSERT_EQ(big[i], static_cast<uint8_t>(i * 3)) << i;

  const std::pair<uint32_t, uint32_t> sizes[] = {
      {0x1640C8, 4u << 20}, {0x123456, 0xFFFFFFFF}, {0x00481F, 8u << 20}, {0x4125BF, 2u << 20},
      {0x1320C2, 512u << 10}, {0x1440C8, 1u << 20}};
  // One object serves all the ids, so the size has to be asked from the chip on every call and not
  // remembered. An unknown id yields 0xFFFFFFFF, not 0.
  for (auto [id, size] : sizes) {
    chip_.flashId = id;
    EXPECT_EQ(dev->SpimemSize(), size) << std::hex << id;
  }
  // No known id: the size stands in the flash's header.
  chip_.flashId = 0x123456;
  // Only block 1 gets a header here, block 0 having none, so the search for a size must go on to
  // the second header place. It gives 40 blocks, 163840 bytes.
  chip_.Header(1, 40, 0x20000);
  EXPECT_EQ(New()->EepromGetSize(), 40u * 4096);
}

TEST_F(Cx20805, AnEraseRefusedOverAnErasedBlockCountsAsDone) {
  auto dev = New();
  chip_.eraseRefusesErased = true;
  // An argument of 0 lifts the protection. Without this the model refuses erases with -7 and the
  // cases below would fail for another reason.
  ASSERT_EQ(dev->SpimemProtect(0), 0u);
  EXPECT_EQ(dev->SpimemEraseBlock(3), 0u);
  // From here the refusal no longer depends on the block's contents, so it is the device's own
  // look at the block that decides between success and error.
  chip_.statusFor[0x000F] = -62;
  EXPECT_EQ(dev->SpimemEraseBlock(3), 0u);
  // Clears the very last byte of block 3. The block must be read to its end before the refusal may
  // be taken as success.
  chip_.flash[3 * 4096 + 4095] = 0x00;
  EXPECT_EQ(dev->SpimemEraseBlock(3), dl::kCxCapeError);
  // Only -62 is forgiven: with any difference in contents removed again by the fill below, -61
  // remains an error.
  chip_.statusFor[0x000F] = -61;
  std::fill(chip_.flash.begin() + 3 * 4096, chip_.flash.begin() + 4 * 4096, 0xFF);
  EXPECT_EQ(dev->SpimemEraseBlock(3), dl::kCxCapeError);
}

TEST_F(Cx20805, TheSecondaryIsSoughtAt0x14ThenAt0x54) {
  dt::CxWindowChip secondary;
  // The model answers for this chip at 0x14 only, which is its default address.
  chip_.secondary = &secondary;
  {
    auto dev = New();
    EXPECT_EQ(dev->IsSecondaryCx2070xDeviceConnected(), 1u);
    EXPECT_EQ(dev->SecondaryAddress(), 0x14u);
    // Found once, kept: no further search.
    const size_t sent = chip_.sent.size();
    EXPECT_EQ(dev->IsSecondaryCx2070xDeviceConnected(), 1u);
    EXPECT_EQ(chip_.sent.size(), sent);
    char version[32];
    ASSERT_EQ(dev->DeviceGetFirmwareVersionString(version, sizeof version), 0u);
    // With a CX2070x behind it, the object reports that chip's version: 5 and 2 are what the model
    // holds in registers 0x1002 and 0x1001.
    EXPECT_STREQ(version, "5.2.0.0");
  }
  // Lists the addresses tried, in order. A configuration of the I2C master has eight data words,
  // which sets it apart from the empty probe of the same code; word 0 picks the bus and word 4 is
  // the address. Keeping bus 0, the one used for reading, avoids counting an address again for the
  // write bus.
  auto configured = [&] {
    std::vector<uint32_t> out;
    for (const auto& s : chip_.sent)
      if (s.code == 0x0008 && s.data.size() == 8 && s.data[0] == 0) out.push_back(s.data[4]);
    return out;
  };
  chip_.sent.clear();
  // The chip still answers at 0x14 but no longer identifies itself as expected. That sends the
  // search on to 0x54, where nothing answers, and the version falls back to the CX20805's own
  // firmware.
  chip_.secondaryIds[0x1001] = 3;
  {
    auto dev = New();
    EXPECT_EQ(dev->IsSecondaryCx2070xDeviceConnected(), 0u);
    EXPECT_EQ(configured(), (std::vector<uint32_t>{0x14, 0x54}));
    char version[32];
    ASSERT_EQ(dev->DeviceGetFirmwareVersionString(version, sizeof version), 0u);
    EXPECT_STREQ(version, "2.1.0.7");
  }
  // A failed read at 0x14 ends the search there.
  chip_.sent.clear();
  chip_.secondaryAt = 0x54;
  // Puts the right identity back, so that the chip's place at 0x54 is the only reason it is not
  // found.
  chip_.secondaryIds[0x1001] = 2;
  EXPECT_EQ(New()->IsSecondaryCx2070xDeviceConnected(), 0u);
  EXPECT_EQ(configured(), std::vector<uint32_t>{0x14});
}

TEST_F(Cx20805, VersionsAndCodes) {
  auto dev = New();
  char text[16];
  // The limit is 13 bytes although the text needs just 8 with its terminator, so callers cannot
  // size the buffer from the string.
  EXPECT_EQ(dev->DeviceGetChipCodeString(text, 12), dl::kCxBufferTooSmall);
  ASSERT_EQ(dev->DeviceGetChipCodeString(text, 13), 0u);
  EXPECT_STREQ(text, "CX208xx");
  ASSERT_EQ(dev->DeviceGetRomVersionString(text, sizeof text), 0u);
  EXPECT_STREQ(text, "2.0.0.0");
  uint8_t chipVersion = 0;
  ASSERT_EQ(dev->DeviceGetChipVersion(&chipVersion), 0u);
  EXPECT_EQ(chipVersion, 0xB0);
  ASSERT_EQ(dev->DeviceGetPatchVersionString(text, sizeof text), 0u);
  EXPECT_STREQ(text, "00-00-00");
  EXPECT_EQ(dev->EepromWriteSerialNumber(L"AB", 6, nullptr), dl::kCxSerialUnsupported);
  // The software-reset word answered at construction.
  EXPECT_EQ(dev->DeviceReset(), 0u);
  // Makes the model refuse the read of the reset word. A new object is needed to notice it.
  chip_.resetWord = false;
  EXPECT_EQ(New()->DeviceReset(), dl::kCxNotSupported);
}

TEST_F(Cx20805, TheCx2070xBehindTheChipIsPatchedThroughItsWindow) {
  dt::CxWindowChip secondary;
  chip_.secondary = &secondary;
  const std::vector<uint8_t> data = {0x11, 0x22, 0x33, 0x44, 0x55};
  // Five bytes at 0x40 are neither a full record nor a full page, so the patch must place a short
  // piece exactly.
  const std::string file = dt::CxS37File("behind.s37", {{0x40, data}});
  auto dev = New();
  const std::wstring wide = dt::CxWide(file);
  EXPECT_EQ(dev->Cx2070xEepromPatch(0, wide.c_str(), nullptr), dl::kCxBadArgument);
  EXPECT_EQ(dev->Cx2070xEepromPatch(1, nullptr, nullptr), dl::kCxBadRecord);
  dl::_MEMOP_FEEDBACK feedback{};
  feedback.size = dl::kCxFeedbackSize;
  // The bytes go from the file into I2C commands to the CX20805, which the model turns into
  // register writes on the chip behind it. Those fill the window at 0x300, and the write to
  // register 0x400 then copies it into the EEPROM.
  ASSERT_EQ(dev->Cx2070xEepromPatch(3, wide.c_str(), &feedback), 0u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), secondary.eeprom.begin() + 0x40));
  EXPECT_EQ(chip_.Count(0x0001), 1u);  // the streamer was reset first

  // The first object keeps the chip it found, so the absence can only be seen by a new one.
  chip_.secondary = nullptr;
  EXPECT_EQ(New()->Cx2070xEepromPatch(1, wide.c_str(), nullptr), dl::kCxNoSecondary);
}

TEST_F(Cx20805, APatchWritesTheImageByItsPlan) {
  SmallFlash();
  const dt::CxSfsImage image = dt::CxSfsImage::Small();
  const std::wstring path = dt::CxWide(image.Write("small.sfs"));
  auto dev = New();
  std::vector<uint32_t> progress;
  struct Ctx {
    std::vector<uint32_t>* progress;
  } ctx{&progress};
  // The lambda captures nothing and reaches the vector through the context pointer, so ctx must
  // live until the patch is over. Both done and total count bytes: after the first of six blocks
  // 4096 * 100 / 24576 gives 16, the fraction being dropped.
  dev->SetPatchCallbackRoutine(&ctx, [](void* c, uint32_t done, dl::_MEMOP_FEEDBACK* fb) {
    static_cast<Ctx*>(c)->progress->push_back(fb ? done * 100 / fb->total : 0);
    return 0;
  });
  dl::_MEMOP_FEEDBACK feedback{};
  feedback.size = dl::kCxFeedbackSize;
  // Forgets the waits of construction, so that the 3000 ms counted below belong to the patch.
  clock_.Clear();
  ASSERT_EQ(dev->EepromPatch(1, path.c_str(), &feedback), 0u);
  EXPECT_EQ(clock_.SleepsOfMs(3000), 1u);
  EXPECT_EQ(feedback.total, 6u * 4096);
  EXPECT_EQ(progress, (std::vector<uint32_t>{16, 33, 50, 66, 83, 100}));
  // Header 0 goes back whole at the end; header 1 keeps the tag that retires it.
  std::vector<uint8_t> header1(image.bytes.begin() + 4096, image.bytes.begin() + 8192);
  // 'E' is 0x45 and 'A' is 0x41: the tag changes by clearing one bit, which flash allows without
  // an erase.
  header1[3] = 'A';
  EXPECT_EQ(FlashBlock(0), std::vector<uint8_t>(image.bytes.begin(), image.bytes.begin() + 4096));
  EXPECT_EQ(FlashBlock(1), header1);
  for (uint32_t b = 2; b < 6; ++b)
    EXPECT_EQ(FlashBlock(b), std::vector<uint8_t>(image.bytes.begin() + b * 4096, image.bytes.begin() + (b + 1) * 4096))
        << b;
  // Protection has to be back on once the patch returns; the failing runs in the tests below check
  // the same.
  EXPECT_TRUE(chip_.protectedFlash);
  EXPECT_EQ(chip_.window, 0u);  // closed
}

TEST_F(Cx20805, AVerifyCountsADifferingBlockWhileAProgrammingRunStopsAtIt) {
  const dt::CxSfsImage image = dt::CxSfsImage::Small();
  std::copy(image.bytes.begin(), image.bytes.end(), chip_.flash.begin());
  // One flipped byte inside block 3 is enough to make that block differ; the other five match.
  chip_.flash[3 * 4096 + 100] ^= 0xFF;
  const std::wstring path = dt::CxWide(image.Write("verify.sfs"));
  auto dev = New();
  dl::_MEMOP_FEEDBACK feedback{};
  feedback.size = dl::kCxFeedbackSize;
  chip_.sent.clear();
  // Verifying alone reports differences through the feedback and not through its return code: the
  // call gives 0 and goes on to the last block, so a caller must look at mismatches.
  ASSERT_EQ(dev->EepromPatch(2, path.c_str(), &feedback), 0u);
  EXPECT_EQ(feedback.mismatches, 1u);
  EXPECT_EQ(feedback.verified, 1u);
  EXPECT_EQ(feedback.done, 6u * 4096);
  EXPECT_EQ(chip_.Count(0x000F) + chip_.Count(0x000E), 0u);  // nothing written

  // Programming with verification: the block whose writes are lost ends the run.
  chip_.stuckBlock = 3;
  EXPECT_EQ(dev->EepromPatch(3, path.c_str(), &feedback), dl::kCxVerifyMismatch);
  EXPECT_TRUE(chip_.protectedFlash);
}

TEST_F(Cx20805, APatchRefusesAnImageThatDoesNotFitOrAFlashWithoutHeader) {
  const std::wstring path = dt::CxWide(dt::CxSfsImage::Small().Write("big.sfs"));
  // With an id that is not known, the size comes from the headers, which is how the flash can be
  // made to look five blocks long.
  chip_.flashId = 0x123456;
  chip_.Header(0, 5, 0x20000);  // five blocks: block 5 is past the end
  chip_.Header(1, 5, 0x20000);
  EXPECT_EQ(New()->EepromPatch(1, path.c_str(), nullptr), dl::kCxImageTooBig);
  EXPECT_EQ(chip_.Count(0x000E), 0u);
  std::fill(chip_.flash.begin(), chip_.flash.begin() + 8192, 0xFF);
  // A known id again, so the size is settled and the missing header is the one thing left to
  // refuse.
  chip_.flashId = 0x01441F;
  EXPECT_EQ(New()->EepromPatch(1, path.c_str(), nullptr), dl::kSfsNoFlashHeader);
  EXPECT_TRUE(chip_.protectedFlash);
}

TEST_F(Cx20805, TheSfsFileTableWritesOnlyInsideAFilesRegion) {
  chip_.Header(0, 128, 0x20000);
  // Writes a block's tag, length in blocks and file id straight into the model's memory, past the
  // protection and the clear-only rule of flash writes.
  auto put = [&](uint32_t block, char letter, uint16_t length, uint32_t id) {
    uint8_t* b = &chip_.flash[block * 4096];
    std::memcpy(b, "SFS", 3);
    b[3] = static_cast<uint8_t>(letter);
    dt::CxSfsImage::Put16(b + 4, length);
    dt::CxSfsImage::Put16(b + 6, 0);
    dt::CxSfsImage::Put32(b + 8, id);
  };
  // The F region at block 2 spans two blocks and so leads to block 4, where the K block stands for
  // 100 blocks of room.
  put(2, 'F', 2, 7);
  put(4, 'K', 100, 0);
  auto dev = New();
  // 99 lies outside the valid indexes 0 to 7, so an index that was not set would be caught.
  uint32_t index = 99;
  const std::tuple<uint32_t, uint32_t, uint32_t, uint32_t*, uint32_t> refused[] = {
      {0, 9, 3, &index, dl::kSfsBadBank}, {3, 9, 3, &index, dl::kSfsBadBank}, {1, 0, 3, &index, dl::kSfsZeroFileId},
      {1, 9, 0, &index, dl::kSfsZeroSize}, {1, 9, 3, nullptr, dl::kSfsBadIndex}, {2, 9, 3, &index, dl::kSfsBadBank},
      {1, 9, 200, &index, dl::kSfsNoRoom}};
  for (const auto& [flags, id, size, out, code] : refused)
    EXPECT_EQ(dev->SfsFileCreate(flags, id, size, out), code) << flags << " " << id << " " << size;

  // Takes three blocks from the front of the room: the new file's header goes to block 4, its data
  // to blocks 5 and 6, and the K block moves to 7 with 100 - 3 = 97 left. The size therefore
  // includes the header block.
  ASSERT_EQ(dev->SfsFileCreate(1, 9, 3, &index), 0u);
  ASSERT_LT(index, 8u);
  EXPECT_EQ(std::memcmp(&chip_.flash[4 * 4096], "SFSN", 4), 0);
  EXPECT_EQ(std::memcmp(&chip_.flash[7 * 4096], "SFSK", 4), 0);
  EXPECT_EQ(chip_.flash[7 * 4096 + 4], 97);
  EXPECT_EQ(dev->SfsFileCreate(1, 9, 1, &index), dl::kSfsAlreadyOpen);

  std::vector<uint8_t> data(5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 5 + 1);
  uint32_t written = 0;
  // 5000 bytes run over the border between blocks 5 and 6, and the file's position stays at 5000
  // for the next write.
  ASSERT_EQ(dev->SfsFileWrite(index, data.data(), 5000, &written), 0u);
  EXPECT_EQ(written, 5000u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), chip_.flash.begin() + 5 * 4096));
  // The region holds two blocks of data: the second write stores what is left of them.
  ASSERT_EQ(dev->SfsFileWrite(index, data.data(), 5000, &written), 0u);
  // A write that meets the end of the region is cut short and still returns 0: 8192 - 5000 = 3192
  // bytes are stored. Callers have to compare the written count with what they asked for. The K
  // block after the region must stay intact.
  EXPECT_EQ(written, 2u * 4096 - 5000);
  EXPECT_EQ(std::memcmp(&chip_.flash[7 * 4096], "SFSK", 4), 0);
  EXPECT_TRUE(chip_.protectedFlash);

  EXPECT_EQ(dev->SfsFileWrite(8, data.data(), 1, &written), dl::kSfsBadIndex);
  EXPECT_EQ(dev->SfsFileWrite(index, nullptr, 1, &written), dl::kCxNoBuffer);
  EXPECT_EQ(dev->SfsFileWrite(index, data.data(), 0, &written), dl::kCxZeroLength);
  EXPECT_EQ(dev->SfsFileWrite(index, data.data(), 1, nullptr), dl::kCxNoCapeCommand);
  uint32_t read = 5;
  EXPECT_EQ(dev->SfsFileRead(index, data.data(), 10, &read), 0u);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(dev->SfsFileSeek(index, 0), dl::kCxNotSupported);
  ASSERT_EQ(dev->SfsFileClose(index), 0u);
  // Closing frees the slot, so a second close with the same index is refused.
  EXPECT_EQ(dev->SfsFileClose(index), dl::kSfsBadIndex);

  // Open finds the first data block, and only when it is the file's own.
  uint32_t opened = 99;
  EXPECT_EQ(dev->SfsFileOpen(1, 8, &opened), dl::kSfsOpenFailed);
  // A failed open leaves the caller's index as it was.
  EXPECT_EQ(opened, 99u);
  ASSERT_EQ(dev->SfsFileOpen(1, 7, &opened), 0u);
  EXPECT_EQ(dev->SfsFileOpen(1, 7, &index), dl::kSfsOpenFailed);
  EXPECT_EQ(dev->SfsFileClose(opened), 0u);

  // A free region seen before the end marker is noted but not used.
  put(2, 'N', 3, 0);
  EXPECT_EQ(dev->SfsFileCreate(1, 11, 2, &index), dl::kSfsNoRoom);
}

// ---- SFS images and plans ----

class SfsImage : public ::testing::Test {
 protected:
  static uint32_t Read(const dt::CxSfsImage& image, dl::sfs_info_s& info, const std::string& name = "image.sfs") {
    const std::wstring path = dt::CxWide(image.Write(name));
    return dl::HandleImageFile(path.c_str(), &info);
  }
  // A banked image of two headers whose banked area is blocks 2-9 (four blocks a bank), of fewer
  // blocks than it declares: M at 2, an F, K at 4 and O at 5.
  static dt::CxSfsImage Banked() {
    dt::CxSfsImage image(6);
    image.Header(0, 64, 0x30000, true, 2, 9);
    image.Header(1, 64, 0x30000, true, 2, 9);
    image.Block(2, 'M', 1);
    image.Block(3, 'F', 1);
    image.Block(4, 'K', 1);
    image.Block(5, 'O', 1);
    return image;
  }
};

TEST_F(SfsImage, TheReaderChecksSizeAndHeader) {
  dl::sfs_info_s info{};
  // A single block is too little even with a proper header in it.
  dt::CxSfsImage one(1);
  one.Header(0, 1, 0x20000);
  EXPECT_EQ(Read(one, info), dl::kCxFileReadFailed);
  EXPECT_EQ(info.headerCount, 1u);  // filled also on failure

  dt::CxSfsImage two(2);
  two.Header(0, 2, 0x20000);
  two.Block(1, 'M', 1);
  ASSERT_EQ(Read(two, info), 0u);
  EXPECT_EQ(info.flags, dl::kSfsLayoutExact | dl::kSfsFirstForm);
  EXPECT_EQ(info.headerCount, 1u);
  EXPECT_EQ(info.bank[0].m.block, 0u);  // no walk below three blocks

  dt::CxSfsImage none(3);
  EXPECT_EQ(Read(none, info), dl::kSfsBadImage);
  dt::CxSfsImage noForm(3);
  noForm.Header(0, 3, 0x20000);
  // The helper has already blanked the second form; blanking the first as well leaves a header
  // without any size, which is refused despite its valid tag.
  for (int at : {28, 32}) dt::CxSfsImage::Put32(noForm.At(0) + at, 0xFFFFFFFF);
  EXPECT_EQ(Read(noForm, info), dl::kSfsBadImage);

  const std::string odd = dt::TempPath("odd.sfs");
  // 5000 is not a multiple of 4096. A file that cannot be opened gets the same code, so the code
  // alone does not tell the two apart.
  dt::WriteFile(odd, std::string(5000, 'x'));
  EXPECT_EQ(dl::HandleImageFile(dt::CxWide(odd).c_str(), &info), dl::kCxImageTooBig);
  EXPECT_EQ(dl::HandleImageFile(L"/nonexistent/image.sfs", &info), dl::kCxImageTooBig);
}

TEST_F(SfsImage, TheFirstHeaderFormWinsAndTheSecondGivesItsOwnValues) {
  dt::CxSfsImage both(3);
  both.Header(0, 3, 0x20000);
  // Adds the second form's words beside the first's, with a different size, so that the value read
  // shows which form was used.
  dt::CxSfsImage::Put32(both.At(0) + 16, 0x10000);
  dt::CxSfsImage::Put32(both.At(0) + 20, 0);
  dl::sfs_info_s info{};
  ASSERT_EQ(Read(both, info), 0u);
  EXPECT_TRUE(info.flags & dl::kSfsFirstForm);
  EXPECT_FALSE(info.flags & dl::kSfsSecondForm);
  EXPECT_EQ(info.sizeValue, 0x20000u);
  EXPECT_EQ(info.combined.firstForm, 1u);

  dt::CxSfsImage second(8);
  second.Header(0, 3, 0x10000, false);
  // The two words arrive in swapped order: the one at 12 becomes blocks[0] and the one at 10
  // becomes blocks[1].
  dt::CxSfsImage::Put16(second.At(0) + 10, 0x0A0A);
  dt::CxSfsImage::Put16(second.At(0) + 12, 0x0C0C);
  dt::CxSfsImage::Put16(second.At(0) + 24, 3);  // the L places of the second form
  dt::CxSfsImage::Put16(second.At(0) + 26, 5);
  // The header's places 3 and 5 decide the roles: the L block at 3 is l1, the one at 5 is l2, and
  // the one at 4, named by neither, is l3.
  second.Block(3, 'L', 1);
  second.Block(4, 'L', 1);
  second.Block(5, 'L', 1);
  second.Block(6, 'H', 1);
  ASSERT_EQ(Read(second, info), 0u);
  EXPECT_EQ(info.flags, dl::kSfsLayoutSmallUneven | dl::kSfsSecondForm);
  EXPECT_EQ(info.sizeValue, 0x10000u);
  EXPECT_EQ(info.blocksPerBank, 3u);
  EXPECT_EQ(info.bankCount, 0u);
  EXPECT_EQ(info.combined.blocks[0], 0x0C0Cu);
  EXPECT_EQ(info.combined.blocks[1], 0x0A0Au);
  EXPECT_EQ(info.combined.blocks[2], 3u);
  EXPECT_EQ(info.bank[0].l1.block, 3u);
  EXPECT_EQ(info.bank[0].l3.block, 4u);
  EXPECT_EQ(info.bank[0].l2.block, 5u);
  EXPECT_EQ(info.bank[0].h.block, 6u);
}

TEST_F(SfsImage, TheWalkOfABankedImageDerivesBankOne) {
  dl::sfs_info_s info{};
  ASSERT_EQ(Read(Banked(), info), 0u);
  EXPECT_EQ(info.flags, dl::kSfsLayoutBankedUneven | dl::kSfsFirstForm);
  EXPECT_EQ(info.headerCount, 2u);
  EXPECT_EQ(info.bankCount, 2u);
  EXPECT_EQ(info.blocksPerBank, 4u);
  EXPECT_EQ(info.bank[0].m.block, 2u);
  EXPECT_EQ(info.bank[0].k.block, 4u);
  EXPECT_EQ(info.bank[0].o.block, 5u);
  EXPECT_EQ(info.bank[0].fCount, 1u);
  // The file ends after block 5, so bank 1 cannot have been read: its places are those of bank 0
  // plus the four blocks of a bank, 2 + 4 = 6 and 5 + 4 = 9.
  EXPECT_EQ(info.bank[1].m.block, 6u);
  EXPECT_EQ(info.bank[1].o.block, 9u);
  EXPECT_EQ(info.bank[1].fCount, 1u);

  // An F block after K, in a banked image, is one of the extra ones; a length of 0 still moves on.
  dt::CxSfsImage extra(8);
  extra.Header(0, 8, 0x30000, true, 2, 5);
  extra.Block(2, 'K', 1);
  // The walk goes from 3 by length 2 to 5, then by one block to 6. The two F regions add up to 2 +
  // 1 = 3 blocks, counted from the first at 3.
  extra.Block(3, 'F', 2);
  extra.Block(5, 'A', 0);
  extra.Block(6, 'F', 1);
  ASSERT_EQ(Read(extra, info, "extra.sfs"), 0u);
  EXPECT_EQ(info.extraFCount, 2u);
  EXPECT_EQ(info.extraFFirst, 3u);
  EXPECT_EQ(info.extraFLength, 3u);
}

TEST_F(SfsImage, ThePlanFollowsTheKindsOfImageAndFlash) {
  dl::sfs_info_s small{};
  ASSERT_EQ(Read(dt::CxSfsImage::Small(), small), 0u);
  dl::sfs_flash_info_s smallFlash{};
  smallFlash.sizeValue = 0x20000;

  dl::sfs_upgrade_info_s plan{};
  ASSERT_EQ(dl::GenerateUpgradeInfo(dl::kSfsWrite, &small, &smallFlash, &plan), 0u);
  EXPECT_EQ(plan.caseNumber, 1u);
  EXPECT_EQ(std::vector<uint32_t>(plan.steps, plan.steps + plan.stepCount),
            (std::vector<uint32_t>{0x400, 0x220, 0, 0x300}));
  ASSERT_EQ(plan.rangeCount, 1u);
  EXPECT_EQ(plan.ranges[0].source, 0u);
  EXPECT_EQ(plan.ranges[0].sourceCount, 6u);
  EXPECT_EQ(plan.ranges[0].firstCount, 6u);
  EXPECT_EQ(plan.ranges[0].secondCount, 0u);
  EXPECT_EQ(plan.total, 6u);
  EXPECT_EQ(plan.flags, 0u);

  // One banked header on a small flash, writing and verifying: case 2, the total doubled.
  dt::CxSfsImage oneBank(6);
  // With a single header, blocks 2 to 9 form one bank of eight; two headers would split the same
  // area into two banks of four.
  oneBank.Header(0, 64, 0x30000, true, 2, 9);
  oneBank.Block(2, 'M', 1);
  oneBank.Block(3, 'K', 1);
  oneBank.Block(4, 'O', 1);
  dl::sfs_info_s banked1{};
  ASSERT_EQ(Read(oneBank, banked1, "one.sfs"), 0u);
  plan = {};
  ASSERT_EQ(dl::GenerateUpgradeInfo(dl::kSfsWrite | dl::kSfsVerify, &banked1, &smallFlash, &plan), 0u);
  EXPECT_EQ(plan.caseNumber, 2u);
  EXPECT_EQ(std::vector<uint32_t>(plan.steps, plan.steps + 4), (std::vector<uint32_t>{0x400, 0x200, 0x100, 0x300}));
  EXPECT_EQ(plan.total, 2u * (3 + 2));
  ASSERT_EQ(plan.rangeCount, 2u);
  EXPECT_EQ(plan.ranges[1].source, 4u);
  EXPECT_EQ(plan.ranges[1].first, 8u * 1 + 0 + 2);  // P: blocks per bank × headers + extra F + 2

  EXPECT_EQ(dl::GenerateUpgradeInfo(1, nullptr, &smallFlash, &plan), dl::kSfsBadPlan);
  dl::sfs_flash_info_s odd = smallFlash;
  odd.sizeValue = 0x30000;
  odd.bankCount = 3;
  EXPECT_EQ(dl::GenerateUpgradeInfo(1, &small, &odd, nullptr), dl::kSfsBadPlan);
  // The plan pointer may be null, which lets a caller ask only whether the image and the flash go
  // together.
  EXPECT_EQ(dl::GenerateUpgradeInfo(1, &small, &smallFlash, nullptr), 0u);
}

TEST_F(SfsImage, TwoBanksOnBothSidesUpdateTheInactiveBank) {
  dl::sfs_info_s image{};
  ASSERT_EQ(Read(Banked(), image), 0u);
  dl::sfs_flash_info_s flash{};
  flash.sizeValue = 0x30000;
  flash.bankCount = 2;
  flash.blocksPerBank = 4;
  // Bank 0 is the one in use, so a writing plan leaves it alone and sends M to K to bank 1, while
  // a verifying plan compares against bank 0 itself.
  flash.activeBank = 0;

  dl::sfs_upgrade_info_s plan{};
  ASSERT_EQ(dl::GenerateUpgradeInfo(dl::kSfsWrite, &image, &flash, &plan), 0u);
  EXPECT_EQ(plan.caseNumber, 9u);
  EXPECT_EQ(std::vector<uint32_t>(plan.steps, plan.steps + plan.stepCount),
            (std::vector<uint32_t>{0x410, 0x210, 0, 0x310, 0x400}));
  ASSERT_EQ(plan.rangeCount, 2u);
  EXPECT_EQ(plan.ranges[1].source, 2u);
  EXPECT_EQ(plan.ranges[1].sourceCount, 3u);  // M to K
  EXPECT_EQ(plan.ranges[1].second, 6u);       // bank 1's M
  EXPECT_EQ(plan.ranges[1].firstCount, 0u);
  EXPECT_EQ(plan.total, 4u);
  EXPECT_EQ(plan.flags, 1u);

  plan = {};
  ASSERT_EQ(dl::GenerateUpgradeInfo(dl::kSfsVerify, &image, &flash, &plan), 0u);
  EXPECT_EQ(std::vector<uint32_t>(plan.steps, plan.steps + plan.stepCount),
            (std::vector<uint32_t>{0, 0, 0x100, 0, 0}));
  ASSERT_EQ(plan.rangeCount, 2u);
  EXPECT_EQ(plan.ranges[1].first, 2u);
  EXPECT_EQ(plan.ranges[1].secondCount, 0u);

  // Unequal bank sizes: case 10, both banks rewritten.
  flash.blocksPerBank = 5;
  plan = {};
  ASSERT_EQ(dl::GenerateUpgradeInfo(dl::kSfsWrite, &image, &flash, &plan), 0u);
  EXPECT_EQ(plan.caseNumber, 10u);
  EXPECT_EQ(plan.stepCount, 8u);
  EXPECT_EQ(plan.rangeCount, 5u);
  EXPECT_EQ(plan.total, 2u * 3 + 3);
}

TEST(SfsBlocks, MarkingStopsAtTheTableEndAndReadsStayInTheFile) {
  std::vector<uint32_t> table(4096, 0);
  // The last argument is an end and not a count: 5000 is cut at the table's 4096 entries, and the
  // later call from 5 to 4 is an empty range that marks nothing.
  dl::MarkBlocksAsValid(table.data(), 4094, 5000);
  EXPECT_EQ(table[4094] & 1, 1u);
  EXPECT_EQ(table[4095] & 1, 1u);
  dl::MarkBlocksAsValid(table.data(), 5, 4);
  EXPECT_EQ(table[5], 0u);
  uint8_t block[4096];
  EXPECT_EQ(dl::ReadImageFileBlock(nullptr, 0, block, sizeof block), dl::kCxNoCapeCommand);
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> data(4096, 0x5A);
  std::fwrite(data.data(), 1, data.size(), f);
  // Block numbers end at 4095, so 4096 is refused as an argument, before the file's length
  // matters. Block 1 further down is a valid number, and there it is the read past the one-block
  // file that fails.
  EXPECT_EQ(dl::ReadImageFileBlock(f, 4096, block, sizeof block), dl::kCxNoCapeCommand);
  EXPECT_EQ(dl::ReadImageFileBlock(f, 0, block, 4095), dl::kCxNoCapeCommand);
  EXPECT_EQ(dl::ReadImageFileBlock(f, 0, block, sizeof block), 0u);
  EXPECT_EQ(dl::ReadImageFileBlock(f, 1, block, sizeof block), dl::kCxFileReadFailed);
  std::fclose(f);
  EXPECT_TRUE(dl::IsPadding(std::vector<uint8_t>(8, 0xFF).data(), 0, 8));
}

}  // namespace cnxt_20805_test
