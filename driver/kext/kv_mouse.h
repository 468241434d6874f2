// KVMouse: the event driver of the maker's mice. On top of the event-driver base it
//  - reads the device's own input reports for buttons, wheel and the CPI toggle button (the
//    report table by length in kv_mouse.cpp);
//  - reshapes pointer motion with an acceleration and deceleration curve driven by the hand's
//    speed, and with a moving-average smoothing;
//  - owns the virtual keyboard (KVHIDKeyboard, "KVE Virtual Keyboard") through which macro key
//    steps reach the system.
// Every setting comes through the user client. The CPI values only turn counts into hand speed;
// the device's own resolution is never changed.
//
// Locks: settingsLock (the base's) guards every setting and the curve's state (signs, hand speed,
// remainders, moving flags) and the smoothing history; the tick values belong to the report path.
// virtualKeyboardLock guards virtualKeyboard against stop while the playback task types through
// it (order: playQueueLock, then virtualKeyboardLock).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "driver/kext/kve_hid_event_driver.h"

namespace driver::kext {

// Newton's integer square root from 15: x' = (n / x + x) / 2 until x' repeats x or the value
// before x; 0 for 0.
uint64_t intSqrt(unsigned __int128 n);

class KVMouse : public KVEHIDEventDriver {
 public:
  static constexpr uint32_t kHistoryPairs = 128;

  using KVEHIDEventDriver::KVEHIDEventDriver;

  // The base's init, then the virtual keyboard's set-up; false when either fails.
  bool init() override;
  // The platform's start, then the virtual keyboard started on the provider's system input.
  bool start(platform::hid_event::HIDInterface& provider) override;
  void stop(platform::hid_event::HIDInterface& provider) override;
  void free() override;

  void handleInterruptReport(AbsoluteTime timestamp, std::span<const uint8_t> report, platform::hid::ReportType type,
                             uint32_t reportID) override;
  void dispatchRelativePointerEvent(AbsoluteTime timestamp, int32_t dx, int32_t dy, uint32_t buttons,
                                    uint32_t options) override;
  void dispatchScrollWheelEvent(AbsoluteTime timestamp, int32_t axis1, int32_t axis2, int32_t axis3,
                                uint32_t options) override;
  void dispatchEvent(platform::hid_event::Event& event, uint32_t options) override;
  bool ping() override { return true; }
  // The base's restore, then the mouse's defaults.
  IOReturn restoreDriverDefaults() override;
  // To the virtual keyboard while there is one; dropped otherwise.
  void macroKeyboardEvent(AbsoluteTime timestamp, uint32_t usagePage, uint32_t usage, uint32_t value,
                          uint32_t options) override;
  void dispatchMergedRelativePointerEvent(AbsoluteTime timestamp, uint32_t options) override;

  // Setters of the user client; each holds settingsLock.
  void setMouseAccel(bool enable, uint32_t amount, const uint32_t (&thresholds)[10]);
  void setMouseDecel(bool enable, uint32_t amount, const uint32_t (&thresholds)[10]);
  // The window is 3 samples per unit of factor, held to the history's 128 pairs.
  void setSmoothingFactor(uint32_t factor);
  void setSmoothingThreshold(int32_t value);
  // The high 16 bits are level 1, the low 16 bits level 2.
  void setMouseCPILevels(uint32_t levels);
  void setMouseActiveCPI(uint32_t level);
  void setMouseXYCPILevels(const KVEXYCPI& xy);
  void setCPIButtonMask(uint32_t mask);
  // Zeroes the history's count and write index (without the lock, as its callers hold it).
  void resetSmoothing();

  // A copy of the settings and the curve's state, for diagnostics and tests.
  struct Settings {
    int32_t smoothingWindow, smoothingCount;
    uint32_t smoothingWriteIndex;
    uint32_t cpiLevel1, cpiLevel2, activeCPI;
    uint8_t cpiButtonMask;
    uint32_t xCPI, yCPI;
    bool useXYCPI;
    bool accelEnabled, decelEnabled;
    uint32_t accelAmount, decelAmount;
    std::array<uint32_t, 10> accelThresholds, decelThresholds;
    int32_t remainderX, remainderY;
    bool movingX, movingY;
    uint32_t handSpeed;
    uint64_t tickDelta;
    int32_t smoothingThreshold;
  };
  Settings settings();
  uint32_t suppressed() const { return suppressedButtons.load(); }
  int32_t wheelOverrideValue() const { return wheelOverride.load(); }

 private:
  void applyMouseAccelDecel(int32_t& dx, int32_t& dy);
  void smooth(int32_t& dx, int32_t& dy);
  void addToHistory(int32_t dx, int32_t dy);
  void averageDeltas(int32_t& dx, int32_t& dy) const;
  void buttonTransitionAndTriggers(ext_mouse_report_t& e);

  // settingsLock
  std::array<int32_t, 2 * kHistoryPairs> smoothingHistory{};
  int32_t smoothingWindow = 0;
  int32_t smoothingCount = 0;
  uint32_t smoothingWriteIndex = 0;
  uint32_t cpiLevel1 = 1500, cpiLevel2 = 3000;
  uint32_t activeCPI = 1;
  uint8_t cpiButtonMask = 0;
  uint32_t xCPI = 1500, yCPI = 1500;
  bool useXYCPI = false;
  bool accelEnabled = false, decelEnabled = false;
  uint32_t accelAmount = 0, decelAmount = 0;
  std::array<uint32_t, 10> accelThresholds{}, decelThresholds{};
  int32_t remainderX = 0, remainderY = 0;
  bool movingX = false, movingY = false;
  int32_t signX = 0, prevSignX = 0, signY = 0, prevSignY = 0;
  uint32_t handSpeed = 0;
  // The report path's; tickDelta is read by the curve under settingsLock as well.
  uint64_t lastTick = 0;
  uint64_t tickDelta = 10;
  // Follow the reports (not reset by restoreDriverDefaults).
  std::atomic<uint32_t> suppressedButtons{0};
  std::atomic<int32_t> wheelOverride{0};
};

}  // namespace driver::kext
