// The Conexant audio HID family's shared vocabulary: result codes, the records handed across the
// family's interfaces, the interfaces themselves (reference-counted and looked up by name, in the
// manner of COM), the constant tables of chip types, memories and properties, and the family's
// small free functions.
//
// Interfaces are abstract classes whose operations keep their slot order. ICxAudioBase has no
// virtual destructor: an object is deleted by its last Release (or, by its owner, through
// ICxAudioHidDev's virtual destructor), never through a bare ICxAudioBase pointer.
//
// No operation throws; every one answers a result code (kCx... below, 0 success).
#pragma once

#include <cstddef>
#include <cstdint>

namespace devicelib {

// Result codes of the family.
inline constexpr uint32_t kCxOk = 0;
inline constexpr uint32_t kCxStopped = 1;           // a progress callback asked to stop
inline constexpr uint32_t kCxNotAvailable = 2;      // USB string descriptors; a text that did not format
inline constexpr uint32_t kCxWindowTimeout = 4;     // a register-window transfer did not finish
inline constexpr uint32_t kCxNoMemory = 5;          // also: all four device-info places taken
inline constexpr uint32_t kCxNotSupported = 6;
inline constexpr uint32_t kCxNoOutput = 7;
inline constexpr uint32_t kCxNoRegisterInterface = 9;
inline constexpr uint32_t kCxBadChipType = 10;
inline constexpr uint32_t kCxBadArgument = 11;
inline constexpr uint32_t kCxNoCapeCommand = 12;
inline constexpr uint32_t kCxBadMemoryType = 14;
inline constexpr uint32_t kCxAccessDenied = 15;     // also: zero length
inline constexpr uint32_t kCxBadAddress = 16;
inline constexpr uint32_t kCxNoBuffer = 17;
inline constexpr uint32_t kCxZeroLength = 18;
inline constexpr uint32_t kCxBufferTooSmall = 19;
inline constexpr uint32_t kCxBadBitField = 20;
inline constexpr uint32_t kCxValueTooWide = 21;
inline constexpr uint32_t kCxBadStringLength = 22;
inline constexpr uint32_t kCxNotAString = 23;
inline constexpr uint32_t kCxNoInputReport = 24;
inline constexpr uint32_t kCxSendFailed = 25;
inline constexpr uint32_t kCxFileOpenFailed = 26;
inline constexpr uint32_t kCxFileReadFailed = 27;
inline constexpr uint32_t kCxFileCloseFailed = 29;
inline constexpr uint32_t kCxBadRecord = 30;        // a malformed record, or no patch source
inline constexpr uint32_t kCxImageTooBig = 31;
inline constexpr uint32_t kCxWrongChip = 32;
inline constexpr uint32_t kCxNotPrepared = 33;
inline constexpr uint32_t kCxMarkers = 34;          // marker bytes in an EEPROM file not recognised
inline constexpr uint32_t kCxVerifyMismatch = 35;
inline constexpr uint32_t kCxSerialUnsupported = 37;
inline constexpr uint32_t kCxNoSerialPointer = 38;
inline constexpr uint32_t kCxSerialStoredShorter = 40;  // the stored serial number has fewer characters
inline constexpr uint32_t kCxSerialStoredLonger = 41;   // the stored serial number has more characters
inline constexpr uint32_t kCxNoSerialPointerWrite = 42;
inline constexpr uint32_t kCxBadSerial = 43;
inline constexpr uint32_t kCxNotFormatted = 44;
inline constexpr uint32_t kCxSizeUnknown = 45;
inline constexpr uint32_t kCxNoSecondary = 3;   // no CX2070x behind the chip
inline constexpr uint32_t kCxBadI2CSettings = 13;
inline constexpr uint32_t kCxCapeError = 48;

inline constexpr uint32_t kCxUnknown = 0xFFFFFFFF;

enum _CXHID_OPERATION : uint32_t { CXHID_OP_READ = 0, CXHID_OP_WRITE = 1 };

enum _CXHID_AUDIO_DEVTYPE : uint32_t {
  CXHID_DEVTYPE_CX20562 = 0,
  CXHID_DEVTYPE_CX2070X = 1,
  CXHID_DEVTYPE_CX2077X = 2,
  CXHID_DEVTYPE_TIKI = 3,
  CXHID_DEVTYPE_SHERMAN = 4,
  CXHID_DEVTYPE_CX2089X = 5,
  CXHID_DEVTYPE_FREEMAN = 6,
  CXHID_DEVTYPE_CX20805 = 7,
};
inline constexpr uint32_t kCxChipTypes = 8;

enum _CXHID_AUDIO_MEMTYPE : uint32_t {
  CXHID_MEMTYPE_EEPROM = 0,
  CXHID_MEMTYPE_REGISTERS = 1,
  CXHID_MEMTYPE_2 = 2,
  CXHID_MEMTYPE_3 = 3,
  CXHID_MEMTYPE_4 = 4,
};
inline constexpr uint32_t kCxMemoryTypes = 5;

// The properties the library reads or sets; the others (1-17, 23-30) are table data.
enum __CXHID_PROPERTY_TYPE : uint32_t {
  PropEepromDescriptionPointer = 0,
  PropLateEepromAddress = 12,  // 0xFFFFFFFF on early-revision CX2070x silicon
  PropEepromPatchCodeEndAddr = 18,
  PropEepromSizeCodeRegister = 19,
  PropPatchVersionRegister = 20,
  PropFirmwareVersionRegister = 21,
  PropConfigurationVersionRegister = 22,
  PropEarlyRevision = 31,
  PropEepromPresent = 32,
  PropEepromFormatted = 33,
  PropEepromSizeCodeMatches = 34,
  PropPatchPresent = 35,
};
inline constexpr uint32_t kCxProperties = 36;

// Access bits of a memory record.
inline constexpr uint32_t kCxMemRead = 0x1;
inline constexpr uint32_t kCxMemWrite = 0x2;
inline constexpr uint32_t kCxMemBank = 0x4;  // addressed by bank bits instead of an address

// Protocol flags of a chip type.
inline constexpr uint32_t kCxFlagAddressFormat = 0x0F;
inline constexpr uint32_t kCxFlagReadBack = 0x10;  // an input report follows every write
inline constexpr uint32_t kCxFlagChecksum = 0x20;
inline constexpr uint32_t kCxFlag20562Mode = 0x40;

// Options bit of a memory write: write, then read back and compare.
inline constexpr uint32_t kCxOptVerify = 0x10;

// One memory of a chip type.
struct CxMemoryInfo {
  uint32_t memoryType;
  uint32_t access;
  uint32_t lowestStart;
  uint32_t highestStart;
  uint32_t size;
  uint32_t highestAddress;  // the highest address an operation may touch
  uint8_t outReportId;
  uint8_t inReportId;
  uint8_t unit;  // carried, not read
  uint8_t bytesPerReport;
  uint8_t outDataAt;
  uint8_t inDataAt;
  uint8_t reserved[2];
};

// One row of DeviceInfos. The prefix, its length, the family flag and the nominal lengths are
// carried and not read.
struct CxDeviceInfo {
  uint32_t type;
  uint32_t flags;
  const CxMemoryInfo* memory;  // five records; null for type 7
  uint8_t writeBit;
  uint8_t type3Bit;
  uint8_t type0Bit;
  uint8_t pad;
  uint16_t usagePage;
  uint16_t usage;
  uint16_t zero;
  uint16_t nominalIn;
  uint16_t nominalOut;
  uint16_t pad2;
  const wchar_t* prefix;
  uint32_t prefixLength;
  uint32_t familyFlag;
};

extern const CxMemoryInfo CX20562MemoryInfo[kCxMemoryTypes];
extern const CxMemoryInfo CX2070xMemoryInfo[kCxMemoryTypes];
extern const CxMemoryInfo CX2077xMemoryInfo[kCxMemoryTypes];
extern const CxDeviceInfo DeviceInfos[kCxChipTypes];
extern const uint32_t AllHidDevProperties[kCxChipTypes][kCxProperties];

// One HID interface of a chip. The object keeps its own copy of the path (the caller keeps its
// string); the other fields past the report lengths are carried unread.
struct _HID_DEV_INFO {
  uint32_t tag;  // carried unread; 0xFFFFFFFF in the controller library's requests
  const char* devicePath;
  uint16_t identity;  // compared with a patch file's customWord
  uint16_t usagePage;
  uint16_t usage;
  uint16_t inputReportLength;
  uint16_t outputReportLength;
  uint16_t reserved[3];
};

struct _HID_DEV_VERSION {
  uint32_t part[4];
};

struct _CXHID_PRECONDITION {
  uint32_t failed;  // non-zero: the condition failed
  uint32_t code;
};

// EEPROM bytes 32-57, handed out as three u64 and a u16.
#pragma pack(push, 1)
struct __CXHID_EEPROM_CUSTOM_INFO {
  uint64_t part[3];
  uint16_t last;
};
#pragma pack(pop)
static_assert(sizeof(__CXHID_EEPROM_CUSTOM_INFO) == 26);

// The first 60 bytes of a verified report, one entry per byte.
struct CxCompareEntry {
  uint32_t differs;
  uint32_t address;
  uint8_t written;
  uint8_t read;
  uint8_t pad[2];
};
// A verify's mismatch, kept by the memory patcher in the space of comparison entries 60-99.
struct CxMismatchEntry {
  uint32_t address;
  uint8_t fileByte;
  uint8_t deviceByte;
  uint8_t pad[2];
};

// The progress and result record of memory operations.
struct _MEMOP_FEEDBACK {
  uint32_t size;  // set by the caller: at most this many bytes are copied back
  uint32_t operation;
  uint32_t memoryType;
  uint32_t total;
  uint32_t done;
  uint32_t remaining;
  uint32_t mismatches;
  uint32_t skipped;  // the memory patcher: bytes skipped in ignore ranges
  uint32_t lastCount;
  uint32_t mismatches2;
  uint32_t skipped2;
  uint32_t firstAddress;
  uint32_t lastAddress;
  uint32_t verified;
  uint8_t data[60];
  CxCompareEntry entries[60];
  CxMismatchEntry mismatchList[60];  // the comparison entries 60-99 of the memory operations
};
static_assert(sizeof(_MEMOP_FEEDBACK) == 1316);
inline constexpr uint32_t kCxFeedbackSize = sizeof(_MEMOP_FEEDBACK);

// The summary of a Conexant patch file, made by a check.
struct __S37_FILE {
  uint32_t size;  // set by the caller (52): at most this many bytes are copied back
  uint32_t s3Records;
  uint32_t s7Records;
  uint32_t dataBytes;
  uint32_t highestAddress;
  uint32_t reserved[2];
  int32_t layoutKind;
  uint8_t customFormat;
  uint8_t customTag;
  uint16_t customWord;
  uint32_t customLong;
  uint16_t serialNumberPointer;
  uint8_t serialNumberLength;
  uint8_t pad;
  int32_t deviceKind;
  uint32_t markerCount;
};
static_assert(sizeof(__S37_FILE) == 52);

// A progress callback of the patcher or the memory operations: non-zero stops the operation.
using CxProgressCallback = int (*)(void* context, uint32_t done, _MEMOP_FEEDBACK* feedback);

class ICxAudioBase {
 public:
  // Another interface of the same object by its whole name, compared without regard to case,
  // after one AddRef; null when the object has none of that name.
  virtual void* QueryInterface(const char* name) = 0;
  virtual uint32_t AddRef() = 0;
  // The last Release deletes the object.
  virtual uint32_t Release() = 0;

 protected:
  ~ICxAudioBase() = default;
};

class ICxAudioHidDev : public ICxAudioBase {
 public:
  virtual ~ICxAudioHidDev() = default;
  virtual uint32_t DeviceGetInfo(int index, _HID_DEV_INFO* out) = 0;
  virtual uint32_t DeviceGetInfo(_HID_DEV_INFO* out) = 0;
  virtual uint32_t DeviceAddInfo(const _HID_DEV_INFO* info) = 0;
  virtual uint32_t DeviceGetEepromCustomInfo(__CXHID_EEPROM_CUSTOM_INFO* out) = 0;
  virtual const char* DeviceGetDevicePath() = 0;
  virtual uint32_t DeviceReset() = 0;
  virtual uint32_t SetPatchCallbackRoutine(void* context, CxProgressCallback callback) = 0;
  virtual uint32_t SetIOCallbackRoutine(void* context, CxProgressCallback callback) = 0;
  virtual uint32_t EepromRead(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferLength,
                              _MEMOP_FEEDBACK* feedback) = 0;
  virtual uint32_t EepromWrite(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferLength,
                               _MEMOP_FEEDBACK* feedback) = 0;
  virtual uint32_t EepromGetSize() = 0;
  virtual uint32_t EepromPrepareForPatch() = 0;
  virtual uint32_t EepromReadPointer(uint32_t address, uint16_t* out) = 0;
  // sizeBytes: the buffer's size in bytes.
  virtual uint32_t EepromReadUnicodeString(uint32_t address, wchar_t* buffer, uint32_t sizeBytes) = 0;
  virtual uint32_t EepromReadAsciiString(uint32_t address, char* buffer, uint32_t size) = 0;
  virtual uint32_t EepromReadUnicodeStringViaPointer(uint32_t pointerAddress, wchar_t* buffer, uint32_t sizeBytes) = 0;
  virtual uint32_t EepromWriteUnicodeStringViaPointer(uint32_t pointerAddress, uint16_t stringAddress,
                                                      const wchar_t* text) = 0;
  virtual uint32_t EepromReadSerialNumber(wchar_t* buffer, uint32_t sizeBytes) = 0;
  // sizeBytes: the string's bytes with its terminator; summary: a patch file's, or null.
  virtual uint32_t EepromWriteSerialNumber(const wchar_t* text, uint32_t sizeBytes, const __S37_FILE* summary) = 0;
  virtual uint32_t RegistersRead(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferLength,
                                 _MEMOP_FEEDBACK* feedback) = 0;
  virtual uint32_t RegistersWrite(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferLength,
                                  _MEMOP_FEEDBACK* feedback) = 0;
  virtual uint32_t RegisterReadByte(uint32_t address, uint8_t* out) = 0;
  virtual uint32_t RegisterWriteByte(uint32_t address, uint8_t value) = 0;
  virtual uint32_t RegisterReadWord(uint32_t address, uint16_t* out) = 0;
  virtual uint32_t RegisterWriteWord(uint32_t address, uint16_t value) = 0;
  virtual uint32_t RegisterBitFieldOperation(uint32_t operation, uint32_t address, uint32_t size, uint32_t low,
                                             uint32_t high, uint32_t* value) = 0;
  virtual uint32_t RegisterReadBitFieldInByte(uint32_t address, uint32_t low, uint32_t high, uint8_t* out) = 0;
  virtual uint32_t RegisterWriteBitFieldInByte(uint32_t address, uint32_t low, uint32_t high, uint8_t value) = 0;
  virtual uint32_t RegisterReadBit(uint32_t address, uint32_t bit, uint8_t* out) = 0;
  virtual uint32_t RegisterWriteBit(uint32_t address, uint32_t bit, uint8_t value) = 0;
  virtual uint32_t RegisterSetBit(uint32_t address, uint32_t bit) = 0;
  virtual uint32_t RegisterClearBit(uint32_t address, uint32_t bit) = 0;
  virtual uint32_t MemoryRead(uint32_t memoryType, uint32_t options, uint32_t address, uint32_t length,
                              uint8_t* buffer, uint32_t bufferLength, _MEMOP_FEEDBACK* feedback) = 0;
  virtual uint32_t MemoryWrite(uint32_t memoryType, uint32_t options, uint32_t address, uint32_t length,
                               uint8_t* buffer, uint32_t bufferLength, _MEMOP_FEEDBACK* feedback) = 0;
  virtual uint32_t MemoryFill(uint32_t memoryType, uint32_t address, uint32_t length, uint8_t value) = 0;
  virtual uint32_t MemoryOperation(uint32_t operation, uint32_t memoryType, uint32_t options, uint32_t address,
                                   uint32_t length, uint8_t* buffer, uint32_t bufferLength,
                                   _MEMOP_FEEDBACK* feedback) = 0;
  // feedback: a _MEMOP_FEEDBACK when writing or verifying, a __S37_FILE when only checking.
  virtual uint32_t MemoryPatch(uint32_t memoryType, uint32_t options, const wchar_t* file, const char* const* lines,
                               uint32_t lineCount, void* feedback) = 0;
  virtual uint32_t EepromPatch(uint32_t mode, const wchar_t* file, void* feedback) = 0;
  virtual uint32_t Cx2070xEepromPatch(uint32_t mode, const wchar_t* file, void* feedback) = 0;
  virtual uint32_t MemoryPatchCheckFile(const wchar_t* file, __S37_FILE* summary) = 0;
  virtual uint32_t DeviceGetManufacturerString(wchar_t* buffer, uint32_t size) = 0;
  virtual uint32_t DeviceGetProductString(wchar_t* buffer, uint32_t size) = 0;
  virtual uint32_t DeviceGetSerialNumberString(wchar_t* buffer, uint32_t size) = 0;
  virtual uint32_t DeviceGetIndexedString(uint32_t index, wchar_t* buffer, uint32_t size) = 0;
  virtual uint32_t DeviceGetRomVersionString(char* buffer, uint32_t size) = 0;
  virtual uint32_t DeviceGetFirmwareVersionString(char* buffer, uint32_t size) = 0;
  virtual uint32_t DeviceGetPatchVersionString(char* buffer, uint32_t size) = 0;
  virtual uint32_t DeviceGetChipVersionString(char* buffer, uint32_t size) = 0;
  virtual uint32_t DeviceGetChipCodeString(char* buffer, uint32_t size) = 0;
  virtual uint32_t DeviceGetDescriptionString(char* buffer, uint32_t size) = 0;
  virtual uint32_t DeviceGetFirmwareVersion(_HID_DEV_VERSION* out) = 0;
  virtual uint32_t DeviceGetPatchVersion(_HID_DEV_VERSION* out) = 0;
  virtual uint32_t DeviceGetChipVersion(uint8_t* out) = 0;
  virtual uint32_t DeviceGetChipCode(uint32_t* out) = 0;
  virtual uint32_t DeviceGetConfigurationVersion(uint8_t* out) = 0;
  virtual uint32_t IsMemoryWritable(uint32_t memoryType) = 0;
  virtual uint32_t IsSecondaryCx2070xDeviceConnected() = 0;
  virtual uint32_t IsSoftwareResetSupported() = 0;
  virtual uint32_t PropertyGet(uint32_t property) = 0;
  virtual uint32_t WriteOutputReport(uint8_t* report, uint16_t length, uint32_t* written) = 0;
  virtual uint32_t ReadInputReport(uint8_t reportId, uint8_t* buffer, uint16_t length, uint32_t* read) = 0;
  virtual uint32_t ReadInputReport(int unused, uint8_t reportId, uint8_t* buffer, uint16_t length,
                                   uint32_t* read) = 0;
  virtual uint32_t GetInputReport(void* unused, uint8_t* buffer, uint16_t length) = 0;
};

class ICxAudioHidDevIO : public ICxAudioBase {
 public:
  virtual uint32_t Write(uint8_t* data, uint32_t length) = 0;
  virtual uint32_t Read(uint8_t* data, uint32_t length) = 0;

 protected:
  ~ICxAudioHidDevIO() = default;
};

class ICxAudioHidDevI2C : public ICxAudioBase {
 public:
  virtual uint32_t I2CTunnelConfigure(int a, int b) = 0;
  virtual uint32_t I2CTunnelWrite(uint8_t deviceAddress, uint32_t reg, uint8_t* buffer, uint32_t length) = 0;
  virtual uint32_t I2CTunnelRead(uint8_t deviceAddress, uint32_t reg, uint8_t* buffer, uint32_t length) = 0;
  virtual uint32_t I2CTunnelRegisterReadByte(uint8_t deviceAddress, uint32_t reg, uint8_t* out) = 0;
  virtual uint32_t I2CTunnelRegisterWriteByte(uint8_t deviceAddress, uint32_t reg, uint8_t value) = 0;

 protected:
  ~ICxAudioHidDevI2C() = default;
};

// One CAPE command or reply of the CX20805: fifteen little-endian words. Word 0: bits 0-15 the
// data word count of a request, or of a reply the words returned or a negative status (bit 15
// set); bits 16-30 the command code; bit 31 set by the chip once the reply is ready. Word 1: the
// application id. Words 2-14: data.
struct CAPE_FW_FULL_COMMAND {
  uint32_t word[15];
};
static_assert(sizeof(CAPE_FW_FULL_COMMAND) == 60);
// The status of a reply: 0, or the chip's negative status.
using ModuleReturnCodeTag = int16_t;

class ICxAudioHidDevSendCmd : public ICxAudioBase {
 public:
  // request and reply may be the same record.
  virtual uint32_t SendCommand(const CAPE_FW_FULL_COMMAND* request, CAPE_FW_FULL_COMMAND* reply,
                               ModuleReturnCodeTag* status) = 0;

 protected:
  ~ICxAudioHidDevSendCmd() = default;
};

struct sfs_flash_info_s;

class ICxAudioHidDevSpimem : public ICxAudioBase {
 public:
  virtual uint32_t SpimemOpen(uint32_t* window, uint32_t step) = 0;
  virtual uint32_t SpimemClose() = 0;
  virtual uint32_t SpimemRead(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferLength,
                              _MEMOP_FEEDBACK* feedback) = 0;
  virtual uint32_t SpimemWrite(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferLength,
                               _MEMOP_FEEDBACK* feedback) = 0;
  virtual uint32_t SpimemWriteBlock(uint32_t block, uint8_t* data, uint32_t length, _MEMOP_FEEDBACK* feedback) = 0;
  virtual uint32_t SpimemEraseBlock(uint32_t block) = 0;
  virtual uint32_t SpimemProtect(int on) = 0;
  virtual uint32_t SpimemSize() = 0;
  virtual uint32_t SpimemInfo(sfs_flash_info_s* out) = 0;

 protected:
  ~ICxAudioHidDevSpimem() = default;
};

class ICxAudioHidDevSfs : public ICxAudioBase {
 public:
  virtual uint32_t SfsFileCreate(uint32_t flags, uint32_t fileId, uint32_t blocks, uint32_t* index) = 0;
  virtual uint32_t SfsFileOpen(uint32_t flags, uint32_t fileId, uint32_t* index) = 0;
  virtual uint32_t SfsFileWrite(uint32_t index, uint8_t* data, uint32_t length, uint32_t* written) = 0;
  virtual uint32_t SfsFileRead(uint32_t index, uint8_t* buffer, uint32_t length, uint32_t* read) = 0;
  virtual uint32_t SfsFileSeek(uint32_t index, uint32_t offset) = 0;
  virtual uint32_t SfsFileClose(uint32_t index) = 0;
  virtual uint32_t SfsFileDelete(uint32_t flags, uint32_t fileId) = 0;
  virtual uint32_t SfsInfo(uint32_t what) = 0;

 protected:
  ~ICxAudioHidDevSfs() = default;
};

// The register interface a CX2070x behind another chip is reached through.
class ICxDevRegIO : public ICxAudioBase {
 public:
  virtual uint32_t ReadRegister(uint32_t address, uint8_t* out) = 0;
  virtual uint32_t WriteRegister(uint32_t address, uint8_t value) = 0;
  virtual uint32_t ReadRegisters(uint32_t address, uint32_t count, uint8_t* out) = 0;
  virtual uint32_t WriteRegisters(uint32_t address, uint32_t count, uint8_t* values) = 0;

 protected:
  ~ICxDevRegIO() = default;
};

// ---- small functions of the family ----

// 0xFFFFFFFF for a type above 7 or a property above 35.
uint32_t GetDeviceProperty(uint32_t type, uint32_t property);
// The code of the first failed entry, 0 when none; 11 for a null list.
uint32_t CxUtilsCheckPreConditions(const _CXHID_PRECONDITION* list, uint32_t count);
// 17 null, 18 zero length, 19 shorter than minimum; else clears the buffer and answers 0.
uint32_t CheckAndZeroBuffer(void* buffer, uint32_t length, uint32_t minimum);
// 256 << code for codes below 24, else 0; and the inverse (0 below 512).
uint32_t EepromSizeCode2Bytes(uint32_t code);
uint32_t EepromSizeBytes2Code(uint32_t bytes);
// At most `count` characters are looked at; see the rule in the source.
int IsValidSerialNumberUnicode(const wchar_t* text, uint32_t count);
int IsValidSerialNumberAscii(const char* text, uint32_t length);
int IsWcharAsciiCode(wchar_t c);
uint32_t ConvertFirmwareVersionToString(char* buffer, uint32_t size, const _HID_DEV_VERSION* version, int hex);
uint32_t ConvertPatchVersionToString(char* buffer, uint32_t size, const _HID_DEV_VERSION* version);
uint32_t ConvertChipVersionToString(char* buffer, uint32_t size, uint8_t version);
uint32_t ConvertChipCodeToString(char* buffer, uint32_t size, uint32_t code, const char* suffix);
// The size of the file, 0 when it cannot be opened (or its name has 256 bytes or more in UTF-8).
uint32_t CxUtilsFileSize(const wchar_t* path);
// Clears the destination, copies at most size - 1 bytes of the source and always ends with 0.
uint32_t DeviceCopyString(char* destination, uint32_t size, const char* source, uint32_t unused);

// The input-report callback table (16 slots; nothing reads it): 1 stored, 0 for an index above 15.
using CxInputReportCallback = void (*)(uint8_t id, uint8_t* data, uint32_t length);
int SetInputReportCallbackRoutine(uint8_t index, CxInputReportCallback callback);

}  // namespace devicelib
