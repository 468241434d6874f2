// The hub's bridge to the input library: one process-wide object behind `IKeyloom`. Built so
// far: the lighting-sync input switch (`SetEventState`), which the lighting services call
// through the main API while they need key presses and idle resets.
//
// The bridge reaches the library through `NativeKeyloom`. This platform has no input library
// yet, so the process-wide bridge runs on `AbsentKeyloom`, which registers nothing and reports
// success: without a library no input arrives, and there is nothing to switch on or off.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

namespace tova::keyloom {

// Event-state names: the two generations of lighting sync that consume lighting-sync input.
inline constexpr std::string_view kGlimSyncV1 = "glimSyncV1";
inline constexpr std::string_view kGlimSyncV2 = "glimSyncV2";

// The library's lighting-sync registrations. Each returns the OR of the library's result
// codes for its two slots (3, the trigger callback, then 4, the idle-reset callback); 0 is
// success.
class NativeKeyloom {
 public:
  virtual ~NativeKeyloom() = default;
  virtual std::uint32_t EnableGlimSyncEvents() = 0;
  virtual std::uint32_t DisableGlimSyncEvents() = 0;
};

class AbsentKeyloom final : public NativeKeyloom {
 public:
  std::uint32_t EnableGlimSyncEvents() override { return 0; }
  std::uint32_t DisableGlimSyncEvents() override { return 0; }
};

class IKeyloom {
 public:
  virtual ~IKeyloom() = default;
  // "glimSyncV1" and "glimSyncV2" set their flag; then the lighting-sync slots are registered
  // while either flag is on and cleared otherwise, on every call. Any other name changes
  // nothing and returns 0.
  virtual std::uint32_t SetEventState(std::string_view name, bool enabled) = 0;
};

class RealKeyloom final : public IKeyloom {
 public:
  explicit RealKeyloom(std::shared_ptr<NativeKeyloom> native) : native_(std::move(native)) {}
  std::uint32_t SetEventState(std::string_view name, bool enabled) override;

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
