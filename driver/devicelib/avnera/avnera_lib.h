// Library type 8, the Avnera back end of the maker's wireless headsets and bases: the command
// switch (HandleAvneraCmd), LightX chips through their register protocol (AvneraLightXMessage:
// diagnostics, authentication, register access, the application update and the recovery), RMJ
// chips through their bootloader, pairing of two RMJ chips, and the two companion
// microcontrollers flashed from S19 files (avnera_rmj.cpp).
//
// Threads: every command runs to its end on the caller's thread; firmware commands also run under
// the firmware frame's lock, which makes the progress fields below one procedure's at a time. The
// return callback (a pairing's result) is called on the caller's thread before the command
// returns. The callback slot is an atomic.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "driver/devicelib/device_lib.h"
#include "driver/devicelib/firmware_frame.h"

namespace devicelib {

// Payload layouts the switch insists on before reading a field.
inline constexpr uint32_t kAvneraLightXFWUpdateInfoBytes = 1034;
inline constexpr uint32_t kAvneraLightXRecoverInfoBytes = 1608;
inline constexpr uint32_t kAvneraLightXIOBytes = 276;
inline constexpr uint32_t kAvneraFWUpdateInfoBytes = 268;
inline constexpr uint32_t kAvneraPairingBytes = 8;

// Codes of the Avnera procedures.
inline constexpr uint32_t kAvneraFileFailed = 0x09E9FA11;   // firmware file not opened or not readable
inline constexpr uint32_t kAvneraBadImage = 0x0BADDA7A;     // a LightX image not opened or unusable
inline constexpr uint32_t kAvneraFlashFailed = 0xF1A5FA11;  // a transfer or register operation failed
inline constexpr uint32_t kAvneraRefused = 0xDEADBEEF;      // authentication, bootloader or interface
inline constexpr uint32_t kAvneraIOFailed = 0xA1111E1A;     // a LIGHTXIO message failed

// LightX register blocks (header byte 3).
inline constexpr uint8_t kLightXAppTarget = 0x41;
inline constexpr uint8_t kLightXDebugTarget = 0x06;
inline constexpr uint8_t kLightXBootTarget = 0x40;

// Kinds of the return callback's value.
enum DEVICELIB_AVNERATYPEID : uint32_t { AVNERA_FWUPDATE = 4, AVNERA_PAIR = 5 };

// The 16-byte answer a LightX chip expects for its 16-byte challenge and 64-byte text block: the
// first 16 bytes of SHA-256 over the challenge followed by the text.
std::array<uint8_t, 16> LightXAuthAnswer(std::span<const uint8_t, 16> challenge, std::span<const uint8_t, 64> text);

// CRC-32 of IEEE 802.3 (reflected, 0xEDB88320) over a 256-byte block, without initial or final
// inversion: the register's value is carried in and out as it is.
void updateCRC(const uint8_t* block, uint32_t* crc);

// A firmware file opened for binary reading (closed with the object).
struct AvneraFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using AvneraFile = std::unique_ptr<std::FILE, AvneraFileCloser>;
// The path is the field's bytes up to a NUL (at most 256).
bool openFile(std::span<const uint8_t> pathField, AvneraFile* file);
// The file's size; the position is at the start afterwards.
uint32_t GetFileSize(std::FILE* file);

// Reads S19 data records from the one whose key is "S325" and the start address (8 upper-case hex
// digits) on: each data record gives 32 bytes (its data, zero-filled) and its checksum byte; an
// "S705" line ends the reading with success; other lines are skipped. True once `length` bytes were
// gathered (in steps of 32); false without the start record, for a malformed data record, or when
// the file ends first.
bool readS19file(std::vector<uint8_t>* data, std::vector<uint8_t>* checksums, std::FILE* file, uint32_t start,
                 uint32_t length);

// One register operation on a LightX chip, over HID feature reports 0xF0 (the 14-byte header) and
// 0xF1 (the 256-byte data block), each with 5 retries. Results: 0 success, 1 failure.
class AvneraLightXMessage {
 public:
  AvneraLightXMessage(HIDLibBase* hid, uint32_t handle);

  void normal(uint32_t reg, uint8_t target, uint8_t operation);
  void extended(uint8_t reg, uint8_t target, uint32_t address, uint32_t length, uint8_t operation);

  uint32_t Read(uint32_t reg, uint8_t target, uint32_t* value);
  uint32_t Write(uint32_t reg, uint8_t target, uint32_t value);
  uint32_t LongRead(uint8_t reg, uint8_t target, uint32_t address, uint32_t length, uint8_t* destination);
  uint32_t LongWrite(uint8_t reg, uint8_t target, uint32_t address, uint32_t length, const uint8_t* source);
  // Polls the header until the chip is no longer busy (status 0x40): the status byte, or 0x100
  // when a read fails or the chip stays busy for 10 s.
  uint32_t wait();

 private:
  HIDLibBase* hid_;
  uint32_t handle_;
  std::array<uint8_t, 257> header_{};
  std::array<uint8_t, 257> long_{};
};

class AvneraLib final : public LibraryHandler {
 public:
  // The process's library over the process's frame, made on first use; null before that.
  static AvneraLib* Instance();
  static AvneraLib* Existing();

  // A library of its own over `frame` (tests); the frame outlives it.
  explicit AvneraLib(DeviceLib& frame);

  // The frame's handler of library type 8: HandleAvneraCmd.
  uint32_t HandleChunk(uint32_t handle, DeviceChunk& chunk) override;

  uint32_t DebugPrintDeviceLightX(uint32_t handle);
  bool Authenticate(uint32_t handle);
  uint32_t LightXIO(uint32_t handle, uint8_t* payload);
  uint32_t UpdateFirmwareLightX(uint32_t handle, const uint8_t* payload, const FirmwareProgress& progress);
  uint32_t RecoverFirmwareLightX(uint32_t handle, const uint8_t* payload, const FirmwareProgress& progress);
  uint32_t FlashFile(uint32_t handle, std::FILE* file, uint32_t address, uint8_t region, uint8_t attribute1,
                     uint8_t attribute2);
  uint32_t FlashApp(uint32_t handle, std::FILE* file, uint32_t address, uint8_t region, uint8_t attribute1,
                    uint8_t attribute2);
  uint32_t FlashDebug(uint32_t handle, std::FILE* file, uint32_t address);
  static uint32_t GetAppDefinedAddress(uint32_t region, uint32_t* address);
  uint32_t JumpToApp(uint32_t handle, uint32_t* newHandle, uint32_t bank);
  uint32_t PrepareDevice(uint32_t handle, uint16_t vendorId, uint16_t productId, uint32_t* newHandle);
  // One progress tick: reports done * 100 / total (when a callback is set and total is not 0),
  // then counts the tick.
  void NotifyFirmwareCallback();

  void SetKVERetCallback(DeviceLibKVERetCallback fn) { retCallback_ = fn; }
  void KVEReturnCallback(uint32_t kind, uint32_t value);

  // RMJ chips, the companion microcontrollers and pairing (avnera_rmj.cpp).
  uint32_t FlashFirmwareRMJ(uint32_t handle, const uint8_t* payload, const FirmwareProgress& progress);
  uint32_t PrepareRMJDevice(uint32_t handle, const uint8_t* payload, uint32_t* bootloader);
  // 2 for a name whose two characters after the last "." are "ef", 1 for "ff", else 0.
  static uint32_t getFileExt(const std::string& path);
  // The next byte of an RMJ text image (one hex byte per line); clears *more at the end.
  static uint8_t getRMJData(std::FILE* file, bool* more);
  uint32_t FlashFirmwareRMJRXMCU(uint32_t handle, const uint8_t* payload, const FirmwareProgress& progress);
  uint32_t PrepareRMJRXMCU(uint32_t handle, uint32_t* mcu);
  uint32_t FlashFirmwareXBOXMCU(uint32_t handle, const uint8_t* payload, const FirmwareProgress& progress);
  uint32_t PrepareXBOXMCU(uint32_t handle);
  // Reports its code through the return callback as (5, code).
  void PairRMJDevices(uint32_t first, uint32_t second);

  HIDLibBase* HID() const { return frame_.HID(); }
  DeviceLib& Frame() const { return frame_; }

 private:
  void StartProgress(const FirmwareProgress& progress, uint32_t total);
  // The interface's handle, polling every 100 ms at most `tries` times after a first look.
  bool FindWithin(uint16_t vendorId, uint16_t productId, uint32_t usage, uint16_t usagePage, uint32_t tries,
                  uint32_t* handle);
  uint32_t RMJSteps(uint32_t bootloader, const uint8_t* payload, std::FILE* file, uint32_t kind);

  DeviceLib& frame_;
  // The running procedure's progress; set at its start, used on its thread.
  FirmwareProgress progress_;
  uint32_t total_ = 0;
  uint32_t done_ = 0;
  std::atomic<DeviceLibKVERetCallback> retCallback_{nullptr};
};

// The command switch for one chunk of a library-type-8 packet.
uint32_t HandleAvneraCmd(AvneraLib& lib, uint32_t handle, DeviceChunk& chunk);

}  // namespace devicelib
