// The hub's bridge to the input library: one process-wide object behind `IKeyloom`. Built so
// far: the lighting-sync input switch (`SetEventState`), which the lighting services call
// through the main API while they need key presses and idle resets, and the command buffers of
// universal triggers (`SendCommand`, see deployment.h).
//
// The bridge reaches the library through `NativeKeyloom`. This platform has no input library
// yet, so the process-wide bridge runs on `AbsentKeyloom`, which registers nothing. Its lighting-
// sync switch reports success: without a library no input arrives, and there is nothing to
// switch on or off. A command buffer is refused (kNoInputLibrary): the triggers in it would
// never fire, and the caller must not take them as deployed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

namespace tova::keyloom {

// Event-state names: the two generations of lighting sync that consume lighting-sync input.
inline constexpr std::string_view kGlimSyncV1 = "glimSyncV1";
inline constexpr std::string_view kGlimSyncV2 = "glimSyncV2";

// What the absent library answers a command buffer with.
inline constexpr std::uint32_t kNoInputLibrary = 0xC0DE0001;

// The library's lighting-sync registrations. Each returns the OR of the library's result
// codes for its two slots (3, the trigger callback, then 4, the idle-reset callback); 0 is
// success.
class NativeKeyloom {
 public:
  virtual ~NativeKeyloom() = default;
  virtual std::uint32_t EnableGlimSyncEvents() = 0;
  virtual std::uint32_t DisableGlimSyncEvents() = 0;
  // Runs the chunks of a command buffer (never empty) with `flag`; the library's result code.
  virtual std::uint32_t SendCommand(std::uint32_t flag, std::span<const std::uint8_t> buffer) = 0;
};

class AbsentKeyloom final : public NativeKeyloom {
 public:
  std::uint32_t EnableGlimSyncEvents() override { return 0; }
  std::uint32_t DisableGlimSyncEvents() override { return 0; }
  std::uint32_t SendCommand(std::uint32_t, std::span<const std::uint8_t>) override { return kNoInputLibrary; }
};

class IKeyloom {
 public:
  virtual ~IKeyloom() = default;
  // "glimSyncV1" and "glimSyncV2" set their flag; then the lighting-sync slots are registered
  // while either flag is on and cleared otherwise, on every call. Any other name changes
  // nothing and returns 0.
  virtual std::uint32_t SetEventState(std::string_view name, bool enabled) = 0;
  // The library's code for the buffer (never empty), run with `flag` (the hub passes 0).
  virtual std::uint32_t SendCommand(std::uint32_t flag, std::span<const std::uint8_t> buffer) = 0;
};

class RealKeyloom final : public IKeyloom {
 public:
  explicit RealKeyloom(std::shared_ptr<NativeKeyloom> native) : native_(std::move(native)) {}
  std::uint32_t SetEventState(std::string_view name, bool enabled) override;
  std::uint32_t SendCommand(std::uint32_t flag, std::span<const std::uint8_t> buffer) override {
    return native_->SendCommand(flag, buffer);
  }

 private:
  std::shared_ptr<NativeKeyloom> native_;
  // Held across the registration, so the flags and the slots change together.
  std::mutex mu_;
  bool glimSyncV1EventsEnabled_ = false;
  bool glimSyncV2EventsEnabled_ = false;
};

// The process-wide bridge, made on first use over the library this platform has.
std::shared_ptr<IKeyloom> Instance();

}  // namespace tova::keyloom
