// Holtek in-application programming: the bootloader protocol (ISP), the code file and chip
// description reader (MemRecord) and the chip tables they share.
//
// The bootloader speaks 8-byte feature reports whose first byte is the command number (also the
// report number); data follow a start-write or start-verify command as output reports. The
// device information is the 8-byte feature report 0: version, status, "iap-" in its bootloader,
// and the current word address. Addresses and sizes are in 16-bit words unless named bytes.
//
// The chip description file EFORMAT.ini: its path is the build setting KVE_HOLTEK_EFORMAT,
// overridden by the environment variable of the same name.
//
// State: ISP keeps process-wide state for the one device it programs (ids, the open device, the
// images, the chip's geometry and tables). It is used only by one update at a time, under the
// firmware frame's lock. Results are the kit's: 0 success, -1 failure, other values as named.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace devicelib::isp {

inline constexpr size_t kISPCodeImageBytes = 128 * 1024;
inline constexpr size_t kISPOptionImageBytes = 2048;
inline constexpr size_t kISPPartialLockItems = 100;
inline constexpr size_t kISPCheckRomValues = 16;

struct _stPARTIALLOCK {
  std::array<uint32_t, kISPPartialLockItems> first{};
  std::array<uint32_t, kISPPartialLockItems> second{};
  uint32_t count = 0;
  uint8_t reserved[32] = {};
};

struct _stCHECKROM {
  uint32_t count = 0;
  std::array<uint32_t, kISPCheckRomValues> values{};
};

// The chip description the loader hands back.
struct _stBODYINFO {
  uint16_t vendorId = 0;
  uint16_t chipId = 0;
  uint16_t pageSize = 0;        // words
  uint32_t codeSize = 0;        // words
  uint32_t value4 = 0;
  uint32_t optionAddress = 0;
  uint32_t value7 = 0;
  uint32_t lockProtectAddress = 0;
  uint32_t lockProtectMask = 0;
  uint32_t partialLockCount = 0;
  uint32_t codeLength = 0;      // bytes
  uint32_t optionLength = 0;    // bytes
  uint32_t bootloaderSize = 0;  // words
  _stPARTIALLOCK partialLock;
  std::string name;
};

// The path EFORMAT.ini is read from.
std::string EFormatPath();

// Field readers of the code file and the chip description lookups.
class MemRecord {
 public:
  explicit MemRecord(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  // The record length L at pos + 1 (least significant byte first); 0 past the end.
  uint32_t GetRecLength(size_t pos) const;
  uint32_t GetStartAddress(size_t pos) const;
  // Position of the first 0x65 byte, or -1.
  long GetOptionPos() const;
  // 16-bit byte sums.
  uint16_t GetChecksum(size_t pos, size_t len) const;
  uint16_t GetChecksum(size_t len) const { return GetChecksum(0, len); }
  // The bootloader size in words of the last bootloader record (0: none), and whether a kind-20
  // record was among them.
  uint32_t GetBootloadSize() const;
  bool HasKind20() const;
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  // Calls fn(pos, kind, length) for each record in order (a byte that starts no record is
  // skipped); stops and answers false as soon as fn does.
  bool ForEachRecord(const std::function<bool(size_t pos, uint8_t kind, uint32_t length)>& fn) const;

  // The "[Body]" entry of a vendor and chip id; false when there is none or the file is unreadable.
  static bool LookUpBody(const std::string& iniText, uint16_t vendorId, uint16_t chipId, _stBODYINFO* body);
  // The chip's "[PARTIALLOCK]" items (empty when its line is missing) and the "[CheckRom]" values.
  static _stPARTIALLOCK LookUpPartialLock(const std::string& iniText, const std::string& chip);
  static _stCHECKROM LookUpCheckRom(const std::string& iniText);

 private:
  std::vector<uint8_t> bytes_;
};

class ISP {
 public:
  static void SetHwId(uint16_t productId, uint16_t vendorId);
  static int ConnectToBootloader();
  static void Disconnect();
  // 0, or 254 when the file, its chip entry or its bootloader record is missing or a record lies
  // outside the images. The buffers hold kISPCodeImageBytes and kISPOptionImageBytes.
  static int LoadFile(const std::string& path, uint8_t* programBuf, uint32_t* programSize, uint8_t* optionBuf,
                      uint32_t* optionSize, _stBODYINFO* body);
  static int EraseByPage(uint32_t page, uint32_t count, uint32_t type);
  static int EraseByAddr(uint32_t address, uint32_t length, uint32_t type);
  static int PartialBlankCheck(uint32_t sizeWords);
  static int Program(uint32_t what);
  static int VerifyByPage(uint32_t page, uint32_t count, uint32_t type);
  static int VerifyByAddr(uint32_t address, uint32_t length, uint32_t type);
  static int ExecuteProgramFrom(uint32_t where);
  static int SwitchToUserProgram();
  static int BootloaderVersion();

  // The steps the operations above are made of.
  static int GetDeviceInfoCmdWithoutOpen(uint8_t info[8]);
  static int EnterDownloadMode();
  static int ErasePage(uint32_t page, uint32_t type);
  static int WriteCode(uint32_t address, uint32_t byteCount, const uint8_t* data, bool notify);
  static int WriteOption(uint32_t byteCount, const uint8_t* data);
  static int VerifyPro(uint32_t address, uint32_t byteCount, const uint8_t* data);
  static int OptVerify(uint32_t byteCount, const uint8_t* data);
  static int SetBCTL(uint8_t value);
  static int SetBCTLS(uint8_t value);
  static int SetBCTL(uint8_t bits, uint8_t mask);
  static int SetBCTL_HSBS(uint8_t bootSelect);
  static int EnableHWSTP(uint8_t value);
  static void SetLockInfo(const _stPARTIALLOCK& lock);
  static void SetPageSize(uint16_t pageSize, uint32_t codeLength, uint32_t optionLength, const uint8_t* code,
                          const uint8_t* option, uint32_t bootSize);
  static _stCHECKROM GetCheckRomInfo();
  // The code and option images rebuilt from the last code file read: 0, or -1 when a record lies
  // outside them.
  static int MakeCodeBuffer();
  // Erases and rewrites the pages that cover a word range of the code image (cut to the code
  // area): 40 when an erase fails, -1 when a write fails.
  static int PartialProgram(uint32_t address, uint32_t length);
  // 0: blank check of the whole code area; 1: option verify with the lock page set.
  static int BlankCheck(uint32_t what);
  // Lock the code area against reading out: the option image as Program: 1 writes it, with the
  // chip's lock-protect mask set in the option word at its lock-protect address (option words
  // counted from the option image's start), written with WriteOption. Only the whole code area
  // can be locked (page 0 with at least every page of it, or word 0 with at least its length);
  // a part of it is refused (-1), as the per-page lock bits of option words 0 and 1 are not
  // documented for these chips. -1 as well when the lock word lies outside the option image.
  static int LockByAddr(uint32_t address, uint32_t length);
  static int LockByPage(uint32_t page, uint32_t count);
  // In the option word the first partial-lock item names, the bit its second number names (the
  // buffer grows to hold that word); LockPageZero writes 64 option bytes so marked.
  static void SetLockPageZero(std::vector<uint8_t>& option);
  static int LockPageZero();
  static uint8_t GetLOByte(uint16_t word) { return static_cast<uint8_t>(word); }
  static uint8_t GetHIByte(uint16_t word) { return static_cast<uint8_t>(word >> 8); }
  // Posts the percentage on the distributed notification centre.
  static void PostPositionChangeNotification(int percent);

  // The option image as Program: 1 writes it: each check-ROM value's low six bits in the high
  // byte of the option word of the same index.
  static std::vector<uint8_t> OptionImageWithCheckRom();
  // The stored chip geometry, for tests.
  static uint16_t PageSize();
  static uint32_t CodeSize();
  static uint32_t BootloaderSize();
};

}  // namespace devicelib::isp
