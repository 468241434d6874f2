// The Avnera command switch and LightX chips: the register protocol, authentication, the
// diagnostic read, register access, the application update into the idle bank and the recovery.
#include "driver/devicelib/avnera/avnera_lib.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "driver/devicelib/clock.h"
#include "driver/devicelib/kve_cmd_lib.h"
#include "lib/base/hash.h"

namespace devicelib {

namespace {

constexpr uint32_t kAvRetries = 5;
constexpr uint32_t kAvHeaderBytes = 14;
constexpr uint32_t kAvLongBytes = 257;
constexpr uint8_t kAvHeaderId = 0xF0;
constexpr uint8_t kAvLongId = 0xF1;
constexpr uint8_t kAvPending = 0x40;
constexpr uint8_t kAvOpRead = 4;
constexpr uint8_t kAvOpWrite = 3;
constexpr uint8_t kAvOpLongRead = 0x81;
constexpr uint8_t kAvOpLongWrite = 0x82;
constexpr uint32_t kAvBusyLimitMs = 10000;
constexpr uint32_t kAvPageBytes = 4096;
constexpr uint32_t kAvMaxPages = 255;
constexpr uint32_t kAvBlockBytes = 256;
constexpr uint32_t kAvPathBytes = 256;

// Application registers of a LightX chip.
constexpr uint32_t kAvRegAuthState = 114;
constexpr uint8_t kAvRegChallenge = 115;
constexpr uint8_t kAvRegAnswer = 116;
constexpr uint8_t kAvRegText = 22;
constexpr uint32_t kAvRegErase = 0x76;
constexpr uint8_t kAvRegData = 0x77;
constexpr uint8_t kAvRegPageCrc = 0x78;
constexpr uint8_t kAvRegRegion = 0x79;
constexpr uint32_t kAvRegBank = 0x7B;
constexpr uint32_t kAvRegJump1 = 0x7E;
constexpr uint32_t kAvRegJump2 = 0x7F;
// Debug-memory registers.
constexpr uint32_t kAvRegDebugAddress = 4;
constexpr uint32_t kAvRegDebugSize = 3;
constexpr uint8_t kAvRegDebugData = 0;
constexpr uint32_t kAvDebugSettleMs = 8000;
constexpr uint32_t kAvJumpSettleMs = 5000;
constexpr uint32_t kAvLookupTries = 3000;
constexpr uint16_t kAvUsagePage = 0xFF00;
constexpr uint32_t kAvUsage = 1;
constexpr uint32_t kAvReplugSettleMs = 1000;

void AvPutLE(uint8_t* p, uint32_t v, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// An application image covers whole 4 KiB pages, at most 255 of them (the region header counts
// its pages in one byte).
bool AvAppImageFits(uint32_t size) { return size % kAvPageBytes == 0 && size / kAvPageBytes <= kAvMaxPages; }

// Reads up to one block into `block`, zero-filling what the file does not give.
void AvReadBlock(std::FILE* file, uint8_t* block) {
  std::memset(block, 0, kAvBlockBytes);
  (void)std::fread(block, 1, kAvBlockBytes, file);
}

}  // namespace

// ---- free functions ----

std::array<uint8_t, 16> LightXAuthAnswer(std::span<const uint8_t, 16> challenge, std::span<const uint8_t, 64> text) {
  std::string input(reinterpret_cast<const char*>(challenge.data()), challenge.size());
  input.append(reinterpret_cast<const char*>(text.data()), text.size());
  const std::string digest = base::hash::SHA256(input);
  std::array<uint8_t, 16> answer{};
  std::memcpy(answer.data(), digest.data(), answer.size());
  return answer;
}

void updateCRC(const uint8_t* block, uint32_t* crc) {
  // The library's CRC-32 inverts on the way in and out; undoing both leaves the plain register.
  *crc = ~base::hash::CRC32Update(~*crc, std::string_view(reinterpret_cast<const char*>(block), kAvBlockBytes));
}

bool openFile(std::span<const uint8_t> pathField, AvneraFile* file) {
  const std::string path = ReadFirmwarePath(pathField.first(std::min<size_t>(pathField.size(), kAvPathBytes)));
  if (path.empty()) return false;
  file->reset(std::fopen(path.c_str(), "rbe"));
  return *file != nullptr;
}

uint32_t GetFileSize(std::FILE* file) {
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  return size < 0 ? 0 : static_cast<uint32_t>(size);
}

// ---- AvneraLightXMessage ----

AvneraLightXMessage::AvneraLightXMessage(HIDLibBase* hid, uint32_t handle) : hid_(hid), handle_(handle) {}

void AvneraLightXMessage::normal(uint32_t reg, uint8_t target, uint8_t operation) {
  header_.fill(0);
  header_[0] = kAvHeaderId;
  header_[3] = target;
  header_[4] = operation;
  header_[5] = kAvPending;
  AvPutLE(&header_[6], reg, 4);
}

void AvneraLightXMessage::extended(uint8_t reg, uint8_t target, uint32_t address, uint32_t length,
                                   uint8_t operation) {
  normal(0, target, operation);
  AvPutLE(&header_[6], address, 3);
  header_[9] = reg;
  AvPutLE(&header_[10], length, 4);
}

uint32_t AvneraLightXMessage::wait() {
  Clock& clock = GetClock();
  const auto start = clock.Now();
  std::array<uint8_t, kAvHeaderBytes> scratch{};
  for (;;) {
    scratch.fill(0);
    scratch[0] = kAvHeaderId;
    scratch[5] = kAvPending;
    if (hid_->Read(handle_, HRT_HIDFEATURE, scratch.data(), kAvHeaderBytes, kAvRetries) != 0) return 0x100;
    if (scratch[5] != kAvPending) return scratch[5];
    // A chip that never finishes fails the operation instead of holding the update for ever.
    if (clock.Now() - start >= std::chrono::milliseconds(kAvBusyLimitMs)) return 0x100;
    clock.SleepMs(1);
  }
}

uint32_t AvneraLightXMessage::Read(uint32_t reg, uint8_t target, uint32_t* value) {
  if (!hid_) return 1;
  normal(reg, target, kAvOpRead);
  if (hid_->Write(handle_, HRT_HIDFEATURE, header_.data(), kAvHeaderBytes, kAvRetries) != 0) return 1;
  if (wait() != 0) return 1;
  header_.fill(0);
  header_[0] = kAvHeaderId;
  if (hid_->Read(handle_, HRT_HIDFEATURE, header_.data(), kAvHeaderBytes, kAvRetries) != 0) return 1;
  if (value) *value = LoadU32(&header_[10]);
  return 0;
}

uint32_t AvneraLightXMessage::Write(uint32_t reg, uint8_t target, uint32_t value) {
  if (!hid_) return 1;
  normal(reg, target, kAvOpWrite);
  AvPutLE(&header_[10], value, 4);
  if (hid_->Write(handle_, HRT_HIDFEATURE, header_.data(), kAvHeaderBytes, kAvRetries) != 0) return 1;
  return wait() == 0 ? 0 : 1;
}

uint32_t AvneraLightXMessage::LongRead(uint8_t reg, uint8_t target, uint32_t address, uint32_t length,
                                       uint8_t* destination) {
  if (!hid_) return 1;
  extended(reg, target, address, length, kAvOpLongRead);
  long_.fill(0);
  long_[0] = kAvLongId;
  if (hid_->Write(handle_, HRT_HIDFEATURE, header_.data(), kAvHeaderBytes, kAvRetries) != 0) return 1;
  if (wait() != 0) return 1;
  if (hid_->Read(handle_, HRT_HIDFEATURE, long_.data(), kAvLongBytes, kAvRetries) != 0) return 1;
  // A long transfer always moves the whole block, whatever its length field says.
  if (destination) std::memcpy(destination, &long_[1], kAvBlockBytes);
  return 0;
}

uint32_t AvneraLightXMessage::LongWrite(uint8_t reg, uint8_t target, uint32_t address, uint32_t length,
                                        const uint8_t* source) {
  if (!hid_) return 1;
  long_.fill(0);
  long_[0] = kAvLongId;
  if (source) std::memcpy(&long_[1], source, kAvBlockBytes);
  extended(reg, target, address, length, kAvOpLongWrite);
  // The data go first; the header tells the chip what to do with them.
  if (hid_->Write(handle_, HRT_HIDFEATURE, long_.data(), kAvLongBytes, kAvRetries) != 0) return 1;
  if (hid_->Write(handle_, HRT_HIDFEATURE, header_.data(), kAvHeaderBytes, kAvRetries) != 0) return 1;
  return wait() == 0 ? 0 : 1;
}

// ---- AvneraLib ----

namespace {
std::atomic<AvneraLib*> avneraProcessLib{nullptr};
}  // namespace

AvneraLib* AvneraLib::Instance() {
  static AvneraLib lib(DeviceLib::Instance());
  avneraProcessLib = &lib;
  return &lib;
}

AvneraLib* AvneraLib::Existing() { return avneraProcessLib.load(); }

AvneraLib::AvneraLib(DeviceLib& frame) : frame_(frame) {}

uint32_t AvneraLib::HandleChunk(uint32_t handle, DeviceChunk& chunk) { return HandleAvneraCmd(*this, handle, chunk); }

void AvneraLib::StartProgress(const FirmwareProgress& progress, uint32_t total) {
  progress_ = progress;
  total_ = total;
  done_ = 0;
}

void AvneraLib::NotifyFirmwareCallback() {
  if (progress_ && total_ != 0) progress_(static_cast<uint32_t>(uint64_t{done_} * 100 / total_));
  ++done_;
}

void AvneraLib::KVEReturnCallback(uint32_t kind, uint32_t value) {
  if (DeviceLibKVERetCallback fn = retCallback_.load()) {
    try {
      fn(kind, value);
    } catch (...) {
      // The receiver's failure goes no further than this library.
    }
  }
}

bool AvneraLib::FindWithin(uint16_t vendorId, uint16_t productId, uint32_t usage, uint16_t usagePage,
                           uint32_t tries, uint32_t* handle) {
  HIDLibBase* hid = HID();
  if (!hid) return false;
  if (hid->FindDeviceHandle(vendorId, productId, usage, usagePage, handle)) return true;
  for (uint32_t i = 0; i < tries; ++i) {
    GetClock().SleepMs(100);
    if (hid->FindDeviceHandle(vendorId, productId, usage, usagePage, handle)) return true;
  }
  return false;
}

bool AvneraLib::Authenticate(uint32_t handle) {
  AvneraLightXMessage m(HID(), handle);
  uint32_t state = 0;
  if (m.Read(kAvRegAuthState, kLightXAppTarget, &state) != 0) return false;
  if (state != 0) return true;
  std::array<uint8_t, kAvBlockBytes> challenge{};
  std::array<uint8_t, kAvBlockBytes> text{};
  if (m.LongRead(kAvRegChallenge, kLightXAppTarget, 0, 16, challenge.data()) != 0) return false;
  if (m.LongRead(kAvRegText, kLightXAppTarget, 0, 64, text.data()) != 0) return false;
  std::array<uint8_t, kAvBlockBytes> answer{};
  const auto a = LightXAuthAnswer(std::span<const uint8_t, 16>(challenge.data(), 16),
                                  std::span<const uint8_t, 64>(text.data(), 64));
  std::copy(a.begin(), a.end(), answer.begin());
  if (m.LongWrite(kAvRegAnswer, kLightXAppTarget, 0, 16, answer.data()) != 0) return false;
  if (m.Read(kAvRegAuthState, kLightXAppTarget, &state) != 0) return false;
  return state != 0;
}

uint32_t AvneraLib::DebugPrintDeviceLightX(uint32_t handle) {
  AvneraLightXMessage m(HID(), handle);
  uint32_t value = 0;
  std::array<uint8_t, kAvBlockBytes> block{};
  (void)m.Read(1, kLightXAppTarget, &value);
  (void)m.Read(2, kLightXAppTarget, &value);
  for (uint8_t reg : {3, 4}) (void)m.LongRead(reg, kLightXAppTarget, 0, 64, block.data());
  (void)m.Read(17, kLightXAppTarget, &value);
  (void)m.Read(18, kLightXAppTarget, &value);
  for (uint8_t reg : {19, 20, 21, 22}) (void)m.LongRead(reg, kLightXAppTarget, 0, 64, block.data());
  (void)Authenticate(handle);
  return 0;
}

uint32_t AvneraLib::LightXIO(uint32_t handle, uint8_t* p) {
  const uint32_t op = LoadU32(p);
  const uint32_t reg = LoadU32(p + 4);
  const uint32_t address = LoadU32(p + 8);
  const uint32_t length = LoadU32(p + 12);
  const uint8_t target = p[16];
  if (op > 3) return DLEC_INVALIDARG;
  if (op >= 2 && length > kAvBlockBytes) return DLEC_INVALIDARG;
  AvneraLightXMessage m(HID(), handle);
  uint32_t r = 1;
  switch (op) {
    case 0: {
      uint32_t value = 0;
      r = m.Read(reg, target, &value);
      if (r == 0) StoreU32(p + 20, value);
      break;
    }
    case 1: r = m.Write(reg, target, LoadU32(p + 20)); break;
    case 2: r = m.LongRead(static_cast<uint8_t>(reg), target, address, length, p + 20); break;
    default: r = m.LongWrite(static_cast<uint8_t>(reg), target, address, length, p + 20); break;
  }
  return r == 0 ? 0 : kAvneraIOFailed;
}

uint32_t AvneraLib::GetAppDefinedAddress(uint32_t region, uint32_t* address) {
  uint32_t a = 0;
  switch (region) {
    case 1: a = 0x38000; break;
    case 2: a = 0x48000; break;
    case 3: a = 0x11C000; break;
    case 16: a = 0x28000; break;
    case 17: a = 0x21C000; break;
    case 18: a = 0x22C000; break;
    case 19: a = 0x300000; break;
    default: return kAvneraFlashFailed;
  }
  if (address) *address = a;
  return 0;
}

uint32_t AvneraLib::FlashFile(uint32_t handle, std::FILE* file, uint32_t address, uint8_t region,
                              uint8_t attribute1, uint8_t attribute2) {
  if ((region & 0xFE) == 4) return FlashDebug(handle, file, address);
  return FlashApp(handle, file, address, region, attribute1, attribute2);
}

uint32_t AvneraLib::FlashApp(uint32_t handle, std::FILE* file, uint32_t address, uint8_t region,
                             uint8_t attribute1, uint8_t attribute2) {
  const uint32_t size = GetFileSize(file);
  // The erase, the page CRCs and the page count would not cover a partial last page.
  if (!AvAppImageFits(size)) return kAvneraBadImage;
  if (!Authenticate(handle)) return kAvneraRefused;
  AvneraLightXMessage m(HID(), handle);
  std::array<uint8_t, kAvBlockBytes> block{};
  block[0] = region;
  if (m.LongWrite(kAvRegRegion, kLightXAppTarget, address, 5, block.data()) != 0) return kAvneraFlashFailed;
  for (uint32_t i = 0; i < size / kAvPageBytes; ++i) {
    if (m.Write(kAvRegErase, kLightXAppTarget, (address + i * kAvPageBytes) / kAvPageBytes) != 0)
      return kAvneraFlashFailed;
  }
  uint32_t crc = 0xFFFFFFFF;
  for (uint32_t offset = 0; offset < size;) {
    AvReadBlock(file, block.data());
    updateCRC(block.data(), &crc);
    if (m.LongWrite(kAvRegData, kLightXAppTarget, address + offset, kAvBlockBytes, block.data()) != 0)
      return kAvneraFlashFailed;
    NotifyFirmwareCallback();
    offset += kAvBlockBytes;
    if (offset % kAvPageBytes == 0) {
      std::array<uint8_t, kAvBlockBytes> crcBlock{};
      AvPutLE(crcBlock.data(), crc, 4);
      if (m.LongWrite(kAvRegPageCrc, kLightXAppTarget, address + offset - kAvPageBytes, 4, crcBlock.data()) != 0)
        return kAvneraFlashFailed;
      crc = 0xFFFFFFFF;
    }
  }
  block.fill(0);
  block[0] = region;
  block[1] = static_cast<uint8_t>(size / kAvPageBytes);
  block[2] = attribute1;
  block[3] = attribute2;
  if (m.LongWrite(kAvRegRegion, kLightXAppTarget, address, 5, block.data()) != 0) return kAvneraFlashFailed;
  return 0;
}

uint32_t AvneraLib::FlashDebug(uint32_t handle, std::FILE* file, uint32_t address) {
  const uint32_t size = GetFileSize(file);
  AvneraLightXMessage m(HID(), handle);
  if (m.Write(kAvRegDebugAddress, kLightXDebugTarget, address) != 0) return kAvneraFlashFailed;
  if (m.Write(kAvRegDebugSize, kLightXDebugTarget, size) != 0) return kAvneraFlashFailed;
  GetClock().SleepMs(kAvDebugSettleMs);
  std::array<uint8_t, kAvBlockBytes> block{};
  for (uint32_t offset = 0; offset < size; offset += kAvBlockBytes) {
    AvReadBlock(file, block.data());
    if (m.LongWrite(kAvRegDebugData, kLightXDebugTarget, address + offset, kAvBlockBytes, block.data()) != 0)
      return kAvneraFlashFailed;
    NotifyFirmwareCallback();
  }
  return 0;
}

uint32_t AvneraLib::JumpToApp(uint32_t handle, uint32_t* newHandle, uint32_t bank) {
  if (!Authenticate(handle)) return kAvneraRefused;
  DeviceInfo* device = frame_.FindDeviceByHandle(handle);
  const uint16_t vid = device ? static_cast<uint16_t>(device->vid) : 0;
  const uint16_t pid = device ? static_cast<uint16_t>(device->pid) : 0;
  FreeDeviceInfoList(device);
  AvneraLightXMessage m(HID(), handle);
  if (m.Write(kAvRegBank, kLightXAppTarget, bank) != 0) return kAvneraFlashFailed;
  (void)m.Write(kAvRegJump1, kLightXAppTarget, 1);
  (void)m.Write(kAvRegJump2, kLightXAppTarget, 1);
  GetClock().SleepMs(kAvJumpSettleMs);
  uint32_t found = 0;
  if (!FindWithin(vid, pid, kAvUsage, kAvUsagePage, kAvLookupTries, &found)) return kAvneraRefused;
  if (newHandle) *newHandle = found;
  return 0;
}

uint32_t AvneraLib::PrepareDevice(uint32_t handle, uint16_t vendorId, uint16_t productId, uint32_t* newHandle) {
  AvneraLightXMessage m(HID(), handle);
  std::array<uint8_t, kAvBlockBytes> block{};
  if (m.LongRead(32, kLightXAppTarget, 0, 2, block.data()) == 0 && block[0] == 16) {
    if (newHandle) *newHandle = handle;
    return 0;
  }
  if (!Authenticate(handle)) return kAvneraRefused;
  block.fill(0);
  (void)m.LongWrite(37, kLightXBootTarget, 0, 0, block.data());
  GetClock().SleepMs(kAvJumpSettleMs);
  uint32_t found = 0;
  if (!FindWithin(vendorId, productId, kAvUsage, kAvUsagePage, kAvLookupTries, &found)) return kAvneraRefused;
  if (newHandle) *newHandle = found;
  return 0;
}

uint32_t AvneraLib::UpdateFirmwareLightX(uint32_t handle, const uint8_t* p, const FirmwareProgress& progress) {
  // Opened in this order: the first region's image, the third's, the second's.
  AvneraFile first, third, second;
  if (!openFile({p + 778, kAvPathBytes}, &first)) return kAvneraBadImage;
  if (!openFile({p + 522, kAvPathBytes}, &third)) return kAvneraBadImage;
  if (!openFile({p + 10, kAvPathBytes}, &second)) return kAvneraBadImage;
  const uint32_t sizes[] = {GetFileSize(first.get()), GetFileSize(second.get()), GetFileSize(third.get())};
  for (uint32_t s : sizes) {
    if (!AvAppImageFits(s)) return kAvneraBadImage;
  }
  StartProgress(progress, (sizes[0] + sizes[1] + sizes[2]) / kAvBlockBytes);
  AvneraLightXMessage m(HID(), handle);
  uint32_t bankRegister = 0;
  if (m.Read(kAvRegBank, kLightXAppTarget, &bankRegister) != 0) return kAvneraFlashFailed;
  // The chip runs from the bank whose bit is set; the other one takes the new images.
  const uint32_t bank = (bankRegister & 2) == 0 ? 1 : 0;
  const std::pair<std::FILE*, uint32_t> steps[] = {{first.get(), 1}, {second.get(), 2}, {third.get(), 3}};
  for (auto [file, n] : steps) {
    const uint32_t region = bank * 16 + n;
    uint32_t address = 0;
    if (GetAppDefinedAddress(region, &address) != 0) return kAvneraFlashFailed;
    const uint32_t r = FlashFile(handle, file, address, static_cast<uint8_t>(region), p[8], p[9]);
    // A refused authentication keeps its own code: the chip was not written.
    if (r == kAvneraRefused || r == kAvneraBadImage) return r;
    if (r != 0) return kAvneraFlashFailed;
  }
  uint32_t newHandle = 0;
  if (JumpToApp(handle, &newHandle, bank) != 0) return kAvneraRefused;
  return 0;
}

uint32_t AvneraLib::RecoverFirmwareLightX(uint32_t handle, const uint8_t* p, const FirmwareProgress& progress) {
  constexpr uint32_t kEntry = 268;
  auto entry = [&](uint32_t i) { return p + i * kEntry; };
  uint64_t total = uint64_t{LoadU32(entry(0) + 8)} + LoadU32(entry(1) + 8);
  for (uint32_t i = 2; i < 6; ++i) total += 2 * uint64_t{LoadU32(entry(i) + 8)};
  StartProgress(progress, static_cast<uint32_t>(total / kAvBlockBytes));
  // (entry, region): the debug-memory images, the recovery regions, then the first bank again.
  const std::pair<uint32_t, int> steps[] = {{0, -1}, {1, -1}, {2, 16}, {3, 17}, {4, 18}, {5, 19}, {3, 1}, {4, 2}, {5, 3}};
  for (auto [i, region] : steps) {
    const uint8_t* e = entry(i);
    AvneraFile file;
    if (!openFile({e + 12, kAvPathBytes}, &file)) return kAvneraBadImage;
    const uint32_t address = LoadU32(e + 4);
    const uint32_t r = region < 0 ? FlashDebug(handle, file.get(), address)
                                  : FlashApp(handle, file.get(), address, static_cast<uint8_t>(region), e[0], e[1]);
    if (r == kAvneraRefused || r == kAvneraBadImage) return r;
    if (r != 0) return kAvneraFlashFailed;
  }
  return 0;
}

// ---- the command switch ----

namespace {

// The re-plug report: as long as the handle's input reports, zero but byte 1.
void AvSendReplug(AvneraLib& lib, uint32_t handle) {
  DeviceInfo* device = lib.Frame().FindDeviceByHandle(handle);
  const uint32_t size = device ? device->inputReportSize : 0;
  FreeDeviceInfoList(device);
  std::vector<uint8_t> report(std::max<uint32_t>(size, 2), 0);
  report[1] = 1;
  if (HIDLibBase* hid = lib.HID(); hid && size > 0) (void)hid->Write(handle, HRT_HIDIO, report.data(), size);
  GetClock().SleepMs(kAvReplugSettleMs);
}

uint32_t AvMapLightXResult(uint32_t code) { return code == kAvneraBadImage ? DLEC_BADFILE : DLEC_FWFLASHFAILED; }

}  // namespace

uint32_t HandleAvneraCmd(AvneraLib& lib, uint32_t handle, DeviceChunk& chunk) {
  const uint32_t id = chunk.commandId & 0x7FFFFFFF;
  if (id > 7) return 0;
  static constexpr uint32_t kLayout[8] = {0,
                                          kAvneraLightXFWUpdateInfoBytes,
                                          kAvneraLightXRecoverInfoBytes,
                                          kAvneraLightXIOBytes,
                                          kAvneraFWUpdateInfoBytes,
                                          kAvneraPairingBytes,
                                          kAvneraFWUpdateInfoBytes,
                                          kAvneraFWUpdateInfoBytes};
  // Fields are read at fixed offsets: a shorter payload would be read past its end.
  if (chunk.payloadLength < kLayout[id]) return DLEC_INVALIDARG;
  uint8_t* p = chunk.payload;
  if (id == 5) {
    lib.PairRMJDevices(LoadU32(p), LoadU32(p + 4));
    return 0;
  }
  if (id == 0 || id == 3) {
    DeviceInfo* device = lib.Frame().FindDeviceByHandle(handle);
    if (!device) return DLEC_DEVICENOTFOUND;
    FreeDeviceInfoList(device);
    return id == 0 ? lib.DebugPrintDeviceLightX(handle) : lib.LightXIO(handle, p);
  }
  using Procedure = uint32_t (AvneraLib::*)(uint32_t, const uint8_t*, const FirmwareProgress&);
  Procedure procedure = nullptr;
  switch (id) {
    case 1: procedure = &AvneraLib::UpdateFirmwareLightX; break;
    case 2: procedure = &AvneraLib::RecoverFirmwareLightX; break;
    case 4: procedure = &AvneraLib::FlashFirmwareRMJ; break;
    case 6: procedure = &AvneraLib::FlashFirmwareRMJRXMCU; break;
    default: procedure = &AvneraLib::FlashFirmwareXBOXMCU; break;
  }
  const bool replug = id == 4 && (p[8] & 2) != 0;
  return RunFirmwareFrame(
      lib.Frame(), handle,
      [&](const FirmwareProgress& progress) {
        const uint32_t r = (lib.*procedure)(handle, p, progress);
        // Before FW_FINISHED, which the frame reports once the procedure is over.
        if (r == 0 && replug) AvSendReplug(lib, handle);
        return r;
      },
      id <= 2 ? AvMapLightXResult : MapKVEFirmwareResult);
}

}  // namespace devicelib
