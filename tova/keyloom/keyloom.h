// The hub's bridge to the input library libKeyloom: the one process-wide `RealKeyloom` behind
// `IKeyloom`, the five entry points it registers with the library, and the process-wide listener
// slot through which every callback reaches the hub (`InputEventListener`, listener.h).
//
// The library is reached through `NativeKeyloom`, one call per exported C function; the process
// runs on `LibKeyloom`, the library linked into the hub, and tests put a fake in its place.
//
// Threading. The library calls slots 0, 1, 3 and 4 on its listener thread (the run loop that
// reads keyboards and mice) and slot 2 on its recording thread. Each entry point ignores a null
// record and copies the one it is given, which lives only for the call; then:
//  - slots 0 and 1 (a trigger or shortcut fired) start a task and wait for it, so the library
//    matches no further input meanwhile and the listener sees triggers one at a time, in input
//    order (the library holds its trigger-table lock during the call, so the listener must not
//    wait for a command to the library);
//  - slot 2 (raw input of a macro recording) calls the listener on the recording thread itself;
//  - slots 3 and 4 (lighting-sync press and idle reset) start a task and return at once, so two
//    of them may reach the listener in either order.
// Every call of the listener runs under panic protection: a failure is logged and reported, ends
// that one call, and releases the library's thread; no exception leaves an entry point.
//
// The bridge logs nothing itself; its three messages go to standard output.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "shared/types/keyloom/device_event.h"

namespace tova::keyloom {

// Event-state names: the two generations of lighting sync that consume lighting-sync input.
inline constexpr std::string_view kGlimSyncV1 = "glimSyncV1";
inline constexpr std::string_view kGlimSyncV2 = "glimSyncV2";

// The library's callback slots.
inline constexpr std::uint32_t kTriggerSlot = 0;
inline constexpr std::uint32_t kShortcutSlot = 1;
inline constexpr std::uint32_t kRawInputSlot = 2;
inline constexpr std::uint32_t kGlimSyncTriggerSlot = 3;
inline constexpr std::uint32_t kGlimSyncResetIdleSlot = 4;

// A function the library calls with a pointer to one record (or null), on its own thread.
using EntryPoint = void (*)(void* record);

// The library's three exported functions; each returns the library's 32-bit result code (0
// success).
class NativeKeyloom {
 public:
  virtual ~NativeKeyloom() = default;
  virtual std::uint32_t Initialize() = 0;
  // Installs `fn` in `slot`, or clears it with null. Slot 2: a function starts the library's
  // recording thread, null stops and joins it before returning.
  virtual std::uint32_t SetCallback(std::uint32_t slot, EntryPoint fn) = 0;
  // Runs the chunks of a command buffer (never empty) with `flag`.
  virtual std::uint32_t SendCommand(std::uint32_t flag, std::span<const std::uint8_t> buffer) = 0;
};

// libKeyloom.so, linked into the hub through its C header.
class LibKeyloom final : public NativeKeyloom {
 public:
  std::uint32_t Initialize() override;
  std::uint32_t SetCallback(std::uint32_t slot, EntryPoint fn) override;
  std::uint32_t SendCommand(std::uint32_t flag, std::span<const std::uint8_t> buffer) override;
};

// What the bridge calls when input arrives. Implementations must not throw for ordinary input;
// a failure is caught by the entry point's guard.
class InputEventListener {
 public:
  virtual ~InputEventListener() = default;
  virtual void OnKVECommandBinding(std::int64_t targetId) = 0;
  virtual void OnKeyboardShortcut(std::int64_t shortcutId) = 0;
  // On the library's recording thread; may wait while the recording's queue is full.
  virtual void OnHIDEvent(const ::keyloom::DeviceEvent& event) = 0;
  virtual void OnGlimSyncTrigger(std::uint8_t source, std::uint16_t code) = 0;
  virtual void OnGlimSyncResetIdleTimer() = 0;
};

class IKeyloom {
 public:
  virtual ~IKeyloom() = default;
  // Initialises the library and registers the trigger and shortcut entry points (slots 0 and 1);
  // all three calls are always made; the OR of their codes.
  virtual std::uint32_t Initialize() = 0;
  // The library's code for the buffer (never empty), run with `flag` (the hub passes 0).
  virtual std::uint32_t SendCommand(std::uint32_t flag, std::span<const std::uint8_t> buffer) = 0;
  // Stores `listener` in the process-wide slot, replacing any earlier one.
  virtual void SetEventListener(std::shared_ptr<InputEventListener> listener) = 0;
  // "glimSyncV1" and "glimSyncV2" set their flag; then the lighting-sync slots are registered
  // while either flag is on and cleared otherwise, on every call; the OR of the two codes. Any
  // other name changes nothing and returns 0.
  virtual std::uint32_t SetEventState(std::string_view name, bool enabled) = 0;
  // Registers the raw-input entry point (slot 2): the library starts its recording thread.
  virtual std::uint32_t StartRecordingHIDEvents() = 0;
  // Clears slot 2: the library stops and joins its recording thread before this returns.
  virtual std::uint32_t StopRecordingHIDEvents() = 0;
};

class RealKeyloom final : public IKeyloom {
 public:
  explicit RealKeyloom(std::shared_ptr<NativeKeyloom> native) : native_(std::move(native)) {}
  std::uint32_t Initialize() override;
  std::uint32_t SendCommand(std::uint32_t flag, std::span<const std::uint8_t> buffer) override {
    return native_->SendCommand(flag, buffer);
  }
  void SetEventListener(std::shared_ptr<InputEventListener> listener) override;
  std::uint32_t SetEventState(std::string_view name, bool enabled) override;
  std::uint32_t StartRecordingHIDEvents() override;
  std::uint32_t StopRecordingHIDEvents() override;

 private:
  std::uint32_t InitKeyloom();
  std::uint32_t EnableGlimSyncEvents();
  std::uint32_t DisableGlimSyncEvents();

  std::shared_ptr<NativeKeyloom> native_;
  // Held across the registration, so the flags and the slots change together.
  std::mutex mu_;
  bool glimSyncV1EventsEnabled_ = false;  // guarded by mu_
  bool glimSyncV2EventsEnabled_ = false;  // guarded by mu_
};

// The process-wide bridge over libKeyloom.so, made on first use; it lives as long as the process.
std::shared_ptr<IKeyloom> Instance();

// Start-up: Initialize on the process-wide bridge (its code is not checked), then
// SetEventListener with `listener`.
void InitializeKeyloom(std::shared_ptr<InputEventListener> listener);

// The five entry points as the library calls them (exposed for tests and benchmarks).
void UniversalTriggerCallback(void* record) noexcept;          // slot 0, a `UnivTrigger`
void UniversalTriggerShortcutCallback(void* record) noexcept;  // slot 1, a `UnivTrigger`
void HIDInputCallback(void* record) noexcept;                  // slot 2, a `DeviceEvent`
void GlimSyncTriggerCallback(void* record) noexcept;           // slot 3, a `GlimSyncTriggerData`
void GlimSyncResetIdleTimerCallback(void* record) noexcept;    // slot 4, no record

// Lighting-sync tasks (slots 3 and 4) still running; tests wait for them.
std::int64_t RunningGlimSyncTasks();

}  // namespace tova::keyloom
