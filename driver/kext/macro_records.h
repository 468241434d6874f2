// The fixed-size records that cross the user-client boundary: the macro record KVEMacro with its
// trigger and steps (MacroEvent), the per-axis CPI record KVEXYCPI, and the asynchronous
// reference that carries command-binding notices back. On the wire they are packed and
// little-endian; ReadKVEMacro / WriteKVEMacro convert between those bytes and the records.
//
// KVEMacro, 2060 bytes: trigger (8) at 0, count (u32) at 8, 256 steps of 8 bytes at 12.
// MacroEvent, 8 bytes: op at 0, arg at 1, code (u16) at 2, value (u32) at 4. In a trigger, op is
// the trigger kind, byte 6 (value bits 16-23) the repeat mode and byte 7 (bits 24-31) the press
// state; bytes 4 and 5 only count for the trigger's identity. Two triggers are the same trigger
// when all 8 bytes are equal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace driver::kext {

struct MacroEvent {
  uint8_t op = 0;
  uint8_t arg = 0;
  uint16_t code = 0;
  uint32_t value = 0;

  uint8_t repeatMode() const { return static_cast<uint8_t>(value >> 16); }
  uint8_t pressState() const { return static_cast<uint8_t>(value >> 24); }
  bool operator==(const MacroEvent&) const = default;
};
static_assert(sizeof(MacroEvent) == 8 && offsetof(MacroEvent, code) == 2 && offsetof(MacroEvent, value) == 4);

// Step operations (a step's op).
enum MacroOp : uint8_t {
  kOpButton = 0,
  kOpWheel = 1,
  kOpKey = 2,
  kOpDelay = 4,
  kOpRepeat = 5,
  kOpCommand = 6,
  kOpHoldButton = 7,
  kOpHoldKey = 8,
  kOpWait = 13,
  // Every other op (3, 9-12, 14-255) ends the macro.
};

// Trigger kinds (a trigger's op).
enum TriggerKind : uint8_t {
  kTriggerButton = 0,      // a button of code, buttons 1-16
  kTriggerWheel = 1,       // a wheel report whose wheel byte equals the press state
  kTriggerKey = 2,         // the key whose usage is code's low byte; never with arg 12
  kTriggerHighButton = 13, // a button of code among buttons 9 and up (the state shifted right 8)
};

// Repeat modes (trigger byte 6); any other value plays the macro once.
inline constexpr uint8_t kRepeatCount = 5;        // the repeat step's value passes
inline constexpr uint8_t kRepeatWhileHeld = 9;    // while the trigger is held
inline constexpr uint8_t kRepeatToggle = 10;      // until the trigger fires again
inline constexpr uint8_t kRepeatPassThrough = 11; // the trigger still reaches the system

inline constexpr uint8_t kUsagePageKeyboard = 7;
inline constexpr uint8_t kUsagePageConsumer = 12;

inline constexpr size_t kMacroStepCapacity = 256;
inline constexpr size_t kKVEMacroSize = 2060;

struct KVEMacro {
  MacroEvent trigger;
  uint32_t count = 0;  // steps in use
  std::array<MacroEvent, kMacroStepCapacity> steps{};

  // The steps that are read: count, taken as 256 when larger (the record holds no more).
  uint32_t usedSteps() const { return count < kMacroStepCapacity ? count : kMacroStepCapacity; }
};
static_assert(sizeof(KVEMacro) == kKVEMacroSize && offsetof(KVEMacro, count) == 8 && offsetof(KVEMacro, steps) == 12);

// The record in exactly 2060 bytes; nullopt for any other length.
std::optional<KVEMacro> ReadKVEMacro(std::span<const uint8_t> bytes);
std::array<uint8_t, kKVEMacroSize> WriteKVEMacro(const KVEMacro& macro);

struct KVEXYCPI {
  uint32_t x = 0;  // CPI of the X axis
  uint32_t y = 0;  // CPI of the Y axis
  bool operator==(const KVEXYCPI&) const = default;
};
inline constexpr size_t kKVEXYCPISize = 8;
// The record in exactly 8 bytes; nullopt for any other length.
std::optional<KVEXYCPI> ReadKVEXYCPI(std::span<const uint8_t> bytes);

// The asynchronous reference of a command-binding registration: the caller's 8 words, kept whole.
using AsyncReference = std::array<uint64_t, 8>;

}  // namespace driver::kext
