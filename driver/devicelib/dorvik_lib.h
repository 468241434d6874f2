// Library type 9, the Dorvik back end: the firmware update of one part of a Dorvik wireless-audio
// chip (its USB controller, two DSPs or three microcontrollers, chosen by the chip mode). The part
// is put into its bootloader, erased, written in 512-byte blocks and rebooted, each step waiting
// for the device's acknowledgement (an input report 06 .. 5a).
//
// Threads: the command runs to its end on the caller's thread, under the firmware frame's lock.
// DorvikLib keeps no state besides the frame it works through.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/devicelib/device_lib.h"
#include "driver/devicelib/firmware_frame.h"

namespace devicelib {

enum DORVIKCMD_MODE : uint32_t {
  DORVIKUSB = 0,
  DORVIKDSP1 = 1,
  DORVIKDSP2 = 2,
  DORVIKMCU1 = 3,
  DORVIKMCU2 = 4,
  DORVIKMCU3 = 5,
};

// The payload of DORVIKFW: bootloader product id (u32 at 4), mode (8), failure code (9), path (10).
inline constexpr uint32_t kDorvikFWUpdateInfoBytes = 266;

class DorvikLib final : public LibraryHandler {
 public:
  // The process's library over the process's frame, made on first use.
  static DorvikLib* Instance();
  // A library of its own over `frame` (tests); the frame outlives it.
  explicit DorvikLib(DeviceLib& frame);

  // The frame's handler of library type 9: HandleDorvikCmd.
  uint32_t HandleChunk(uint32_t handle, DeviceChunk& chunk) override;

  uint32_t FlashFirmware(uint32_t handle, const uint8_t* payload, const FirmwareProgress& progress);
  uint32_t FlashFW(uint32_t mode, uint32_t handle, const std::vector<uint8_t>& bytes, const uint8_t* payload,
                   const FirmwareProgress& progress);
  uint32_t RunBootLoaderForMode(uint32_t mode, uint32_t handle, const uint8_t* payload, uint32_t* bootloader);
  uint32_t EraseFlashForMode(uint32_t mode, uint32_t handle);
  uint32_t SendFailureCmdForMode(uint32_t mode, uint32_t handle, uint8_t code);
  uint32_t RebootForMode(uint32_t mode, uint32_t handle);
  uint32_t FlashUSBFWForMode(uint32_t mode, uint32_t handle, const std::vector<uint8_t>& bytes,
                             const FirmwareProgress& progress, uint32_t base);
  uint32_t FlashDSPFWForMode(uint32_t mode, uint32_t handle, const std::vector<uint8_t>& bytes,
                             const FirmwareProgress& progress, uint32_t base);
  uint32_t FlashMCUFWForMode(uint32_t mode, uint32_t handle, const std::vector<uint8_t>& bytes,
                             const FirmwareProgress& progress, uint32_t base);
  // Reads input reports until one starts with 0x06 (at most 15): 0, the failed read's code, or
  // 0xDEADBEEF.
  uint32_t ReadHelper(uint32_t handle, uint8_t* buffer, uint32_t length);

  DeviceLib& Frame() const { return frame_; }

 private:
  // The acknowledgement wait: 0; 0xF1A5FA11 for one whose byte 2 is not 0x5A; 0xDEADBEEF when
  // a read fails or 15 reads bring none.
  uint32_t AwaitAck(uint32_t handle);
  uint32_t SendControl(uint32_t handle, uint8_t command, uint32_t mode);
  // Writes blocks of up to 512 bytes: whole blocks only, or every block (skipping those of only
  // 0xFF when asked), with a progress report after each block sent.
  uint32_t WriteBlocks(uint32_t mode, uint32_t handle, const std::vector<uint8_t>& bytes,
                       const FirmwareProgress& progress, uint32_t base, bool wholeOnly, bool skipErased);

  DeviceLib& frame_;
};

// The command switch for one chunk of a library-type-9 packet.
uint32_t HandleDorvikCmd(DorvikLib& lib, uint32_t handle, DeviceChunk& chunk);

}  // namespace devicelib
