// The mouse driver: the input-report table, the acceleration and deceleration curve, smoothing,
// the wheel override and the virtual keyboard.
//
// Input reports by length L (less the report id byte when reports are numbered). Bytes are read
// from the "from" byte of the report on, and count from there; bytes past the report's end read
// as 0.
//   L   from  b0 (buttons)  c (wheel)  p (pan)  d (secondary buttons)  e (wheel check)  path
//   6   0     0             5          -        -                      -                A
//   7   1     0             5          6        -                      -                A
//   8   0     0             5          -        6                      7                B
//   9   0     0             5          6        7                      8                B
//   12  0     0             5          6        7-10 (u32)             11               B
//   16  0     0             5          6        7                      8                B
//   any other length reads all of them as 0, path B.
// Motion (bytes 1-4) comes through the platform's parse and the pointer dispatch.
#include "driver/kext/kv_mouse.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "driver/kext/kv_hid_keyboard.h"

#ifndef KVE_MAKER_VENDOR_ID
// Turns a mouse's raw reports into button, wheel and pointer state, and reshapes its motion before
// the base class dispatches it. handleInterruptReport decodes the buttons and wheel first and then
// hands the report on; the resulting motion passes through hand speed, the acceleration curve and
// smoothing, and scroll events through the wheel override or the triggers. settingsLock guards the
// tuning values together with the running curve and smoothing state, while virtualKeyboardLock
// guards the pointer to the keyboard that macro key steps use. That keyboard is made in init,
// started in start and dropped in stop.
#define KVE_MAKER_VENDOR_ID 0x4B56
#endif

namespace driver::kext {

namespace hid_event = ::platform::hid_event;

// Newton's iteration from 15, ending when a step repeats the current or the previous value. For
// 100 it goes 15, 10, 10 and returns 10. Just below a square the steps can swing between two
// neighbours, so 8 goes 15, 7, 4, 3, 2, 3 and returns 3; testing only next == x would loop forever
// there. Zero returns early because x would shrink to 0 and then divide.
uint64_t intSqrt(unsigned __int128 n) {
  if (n == 0) return 0;
  unsigned __int128 before = 0, x = 15;
  for (;;) {
    const unsigned __int128 next = (n / x + x) / 2;
    if (next == x || next == before) return static_cast<uint64_t>(next);
    before = x;
    x = next;
  }
}

namespace {

constexpr char kVirtualKeyboardName[] = "KVE Virtual Keyboard";

int32_t SignOf(int64_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }
// A zero on either side is no reversal, so right, still, left does not count as one.
bool Reversed(int32_t sign, int32_t previous) { return sign != 0 && sign == -previous; }
// Saturates, so that a huge speed still lands in the top step rather than wrapping to a slow one.
uint32_t NarrowSpeed(unsigned __int128 v) {
  return v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(v);
}
int32_t NarrowMotion(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}
// The magnitude is taken in unsigned 128-bit arithmetic, so even the lowest int64_t has one and
// the product fits.
unsigned __int128 Square(int64_t v) {
  const auto m = static_cast<unsigned __int128>(v < 0 ? -static_cast<unsigned __int128>(v) : v);
  return m * m;
}

// One axis of the curve: scaled with the carried hundredths, then the first-count rule.
int32_t ScaleAxis(int32_t motion, int64_t factor, int32_t sign, int32_t& remainder, bool& moving) {
  const int64_t t = static_cast<int64_t>(motion) * factor + remainder;
  int64_t out = t / 100;
  // Division truncates toward zero, so the carry keeps the sign of t: -150 gives -1 and leaves
  // -50.
  remainder = static_cast<int32_t>(t - 100 * out);
  if (out != 0) {
    moving = true;
  } else if (moving) {
    moving = false;
    remainder = 0;
  } else if (sign != 0) {
    out = sign;  // one count in the motion's direction
    remainder = 0;
    moving = true;
  }
  return NarrowMotion(out);
}

}  // namespace

bool KVMouse::init() {
  if (!KVEHIDEventDriver::init()) return false;
  // The deleter makes the last reference go through the platform's release, also on the early
  // return below.
  std::shared_ptr<KVHIDKeyboard> keyboard(KVHIDKeyboard::Keyboard(), [](KVHIDKeyboard* k) {
    hid_event::ReleaseDevice(k);
  });
  if (!keyboard->init()) return false;
  keyboard->setVendorID(KVE_MAKER_VENDOR_ID);
  keyboard->setProductID(0);
  // Needed before start, as the keyboard refuses to hand out an empty descriptor.
  keyboard->setReportDescriptor(std::vector<uint8_t>(VHID_REPORT_DESCRIPTOR.begin(), VHID_REPORT_DESCRIPTOR.end()));
  keyboard->setName(kVirtualKeyboardName);
  // Published only once fully set up, so no other thread finds a half-configured keyboard.
  std::lock_guard lock(virtualKeyboardLock);
  virtualKeyboard = std::move(keyboard);
  return true;
}

bool KVMouse::start(hid_event::HIDInterface& provider) {
  if (!KVEHIDEventDriver::start(provider)) return false;
  std::lock_guard lock(virtualKeyboardLock);
  // A missing keyboard counts as a failed start. stop drops the one init made, so starting again
  // needs init first.
  if (!virtualKeyboard || !virtualKeyboard->start(provider.System())) {
    virtualKeyboard.reset();
    hid_event::HIDEventDriver::stop(provider);
    return false;
  }
  return true;
}

void KVMouse::stop(hid_event::HIDInterface& provider) {
  {
    // The scope ends before the base's stop, so a macro key step still under way can take the
    // lock, find no keyboard and return.
    std::lock_guard lock(virtualKeyboardLock);
    if (virtualKeyboard) virtualKeyboard->stop();
    virtualKeyboard.reset();
  }
  KVEHIDEventDriver::stop(provider);
}

void KVMouse::free() {
  {
    std::lock_guard lock(virtualKeyboardLock);
    virtualKeyboard.reset();
  }
  KVEHIDEventDriver::free();
}

IOReturn KVMouse::restoreDriverDefaults() {
  KVEHIDEventDriver::restoreDriverDefaults();
  std::lock_guard lock(settingsLock);
  smoothingHistory.fill(0);
  // A window of 0 turns smoothing off.
  smoothingWindow = 0;
  smoothingCount = 0;
  smoothingWriteIndex = 0;
  cpiLevel1 = 1500;
  cpiLevel2 = 3000;
  activeCPI = 1;
  cpiButtonMask = 0;
  xCPI = yCPI = 1500;
  useXYCPI = false;
  // 0 marks that no motion has been timed yet; the next one then takes its own time as the start.
  lastTick = 0;
  tickDelta = 10;
  accelEnabled = decelEnabled = false;
  accelAmount = decelAmount = 0;
  accelThresholds.fill(0);
  decelThresholds.fill(0);
  remainderX = remainderY = 0;
  movingX = movingY = false;
  signX = prevSignX = signY = prevSignY = 0;
  handSpeed = 0;
  smoothingThreshold = 3;
  return hid_event::kIOReturnSuccess;
}

void KVMouse::setMouseAccel(bool enable, uint32_t amount, const uint32_t (&thresholds)[10]) {
  std::lock_guard lock(settingsLock);
  accelEnabled = enable;
  accelAmount = amount;
  std::copy(std::begin(thresholds), std::end(thresholds), accelThresholds.begin());
  // The carried hundredths were produced by the old factor and must not leak into motion scaled by
  // the new one.
  remainderX = remainderY = 0;
}

void KVMouse::setMouseDecel(bool enable, uint32_t amount, const uint32_t (&thresholds)[10]) {
  std::lock_guard lock(settingsLock);
  decelEnabled = enable;
  decelAmount = amount;
  std::copy(std::begin(thresholds), std::end(thresholds), decelThresholds.begin());
  remainderX = remainderY = 0;
}

void KVMouse::setSmoothingFactor(uint32_t factor) {
  std::lock_guard lock(settingsLock);
  // Beyond 42 the window would not fit the history.
  smoothingWindow = static_cast<int32_t>(std::min<uint64_t>(3ull * factor, kHistoryPairs));
  // The write position and count belong to the old window size, and averaging reads the first
  // smoothingCount pairs.
  resetSmoothing();
}

// Call with settingsLock held. Old samples stay in the array but are not read, because averaging
// stops at smoothingCount.
void KVMouse::resetSmoothing() {
  smoothingCount = 0;
  smoothingWriteIndex = 0;
}

void KVMouse::setSmoothingThreshold(int32_t value) {
  std::lock_guard lock(settingsLock);
  smoothingThreshold = value;
}

void KVMouse::setMouseCPILevels(uint32_t levels) {
  std::lock_guard lock(settingsLock);
  // Level 1 is the high half and level 2 the low half: 0x05DC0BB8 sets 1500 and 3000.
  cpiLevel1 = levels >> 16;
  cpiLevel2 = levels & 0xFFFF;
}

void KVMouse::setMouseActiveCPI(uint32_t level) {
  std::lock_guard lock(settingsLock);
  // In the speed calculation 1 selects level 1 and any other value level 2.
  activeCPI = level;
}

void KVMouse::setMouseXYCPILevels(const KVEXYCPI& xy) {
  std::lock_guard lock(settingsLock);
  xCPI = xy.x;
  yCPI = xy.y;
  // From here on hand speed uses the per-axis values; setMouseCPILevels does not switch back,
  // restoreDriverDefaults does.
  useXYCPI = true;
}

void KVMouse::setCPIButtonMask(uint32_t mask) {
  std::lock_guard lock(settingsLock);
  // Only the low eight bits are kept, so 0x100 stores 0 and leaves the CPI toggle off.
  cpiButtonMask = static_cast<uint8_t>(mask);
}

KVMouse::Settings KVMouse::settings() {
  std::lock_guard lock(settingsLock);
  // Filled by position, so the order here must follow the declaration of Settings. One lock over
  // the whole copy keeps the values consistent with each other.
  return Settings{smoothingWindow, smoothingCount, smoothingWriteIndex, cpiLevel1,   cpiLevel2,
                  activeCPI,       cpiButtonMask,  xCPI,                yCPI,        useXYCPI,
                  accelEnabled,    decelEnabled,   accelAmount,         decelAmount, accelThresholds,
                  decelThresholds, remainderX,     remainderY,          movingX,     movingY,
                  handSpeed,       tickDelta,      smoothingThreshold};
}

void KVMouse::macroKeyboardEvent(AbsoluteTime /*timestamp*/, uint32_t usagePage, uint32_t usage, uint32_t value,
                                 uint32_t /*options*/) {
  std::lock_guard lock(virtualKeyboardLock);
  // Before init and after stop there is no keyboard, and the step is dropped.
  if (virtualKeyboard) virtualKeyboard->dispatchKeyboardEvent(usagePage, usage, value);
}

void KVMouse::dispatchMergedRelativePointerEvent(AbsoluteTime timestamp, uint32_t options) {
  KVEHIDEventDriver::dispatchMergedRelativePointerEvent(timestamp, options);
}

void KVMouse::buttonTransitionAndTriggers(ext_mouse_report_t& e) {
  // Triggers run only when the button sets changed. Callers store e afterwards, so whatever the
  // check alters in it reaches physicalMouse.
  if (updateButtonSets(e.buttons)) checkForTriggeredMacros(&e, nullptr, nullptr);
}

void KVMouse::handleInterruptReport(AbsoluteTime timestamp, std::span<const uint8_t> report,
                                    platform::hid::ReportType type, uint32_t reportID) {
  if (type == platform::hid::ReportType::Input) {
    // The empty test keeps size() - 1 from wrapping to a huge length.
    const size_t length = reportID != 0 && !report.empty() ? report.size() - 1 : report.size();
    size_t from = 0, count = 0;
    switch (length) {
      case 6: count = 6; break;
      case 7: from = 1; count = 7; break;
      case 8: case 9: case 12: case 16: count = length; break;
      default: break;
    }
    uint8_t b[16] = {};
    for (size_t i = 0; i < count; ++i) {
      // Missing bytes keep their 0: an unnumbered 7-byte report read from byte 1 leaves b[6] at 0.
      if (from + i < report.size()) b[i] = report[from + i];
    }
    const uint8_t b0 = b[0];
    const auto c = static_cast<int8_t>(b[5]);
    if (length == 6 || length == 7) {
      // These lengths carry no check byte, so an override left by an earlier report is cleared.
      wheelOverride = 0;
      ext_mouse_report_t e{b0, 0, 0, c, static_cast<int8_t>(length == 7 ? b[6] : 0)};
      buttonTransitionAndTriggers(e);
      withState([&e](InputState& s) { s.physicalMouse = e; });
    } else {
      uint32_t d = 0;
      uint8_t check = 0;
      int8_t pan = 0;
      switch (length) {
        case 8: d = b[6]; check = b[7]; break;
        case 9: case 16: pan = static_cast<int8_t>(b[6]); d = b[7]; check = b[8]; break;
        case 12:
          pan = static_cast<int8_t>(b[6]);
          d = uint32_t{b[7]} | uint32_t{b[8]} << 8 | uint32_t{b[9]} << 16 | uint32_t{b[10]} << 24;
          check = b[11];
          break;
        default: break;
      }
      // Buttons down in b0 but not confirmed by d: b0 = 0x05 with d = 0x04 gives 0x01.
      const uint32_t suppressed = b0 & ~d;
      suppressedButtons = suppressed;
      // The override holds the wheel byte only when it differs from its check byte. A wheel of 0
      // gives 0, which means no override, even when they differ.
      wheelOverride = b[5] == check ? 0 : c;
      // True when d reports one of the low eight buttons that b0 lacks, such as d = 0x08 with b0 =
      // 0x01. A non-zero cpiButtonMask then makes the report switch between the two CPI levels.
      if (((d & ~uint32_t{b0}) & 0xFF) != 0) {
        std::lock_guard lock(settingsLock);
        if (cpiButtonMask != 0) activeCPI = activeCPI == 1 ? 2 : 1;
      }
      if (isReady()) {
        // Buttons above the eighth come from d alone, while the low eight must be set in both: b0
        // = 0x05 and d = 0x104 give 0x104.
        ext_mouse_report_t e{(d & ~0xFFu) | (b0 & d & 0xFF), 0, 0, c, pan};
        buttonTransitionAndTriggers(e);
        withState([&](InputState& s) {
          s.physicalMouse = e;
          // With suppressed buttons the stored state is the raw b0, replacing the mask the
          // triggers have just seen.
          if (suppressed != 0) s.physicalMouse.buttons = b0;
        });
      }
    }
  }
  // Comes last, so that motion and wheel events parsed from this report find the override, CPI
  // level and button state it set.
  KVEHIDEventDriver::handleInterruptReport(timestamp, report, type, reportID);
}

void KVMouse::dispatchRelativePointerEvent(AbsoluteTime timestamp, int32_t dx, int32_t dy, uint32_t buttons,
                                           uint32_t options) {
  if (isReady()) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock().Now().time_since_epoch()).count();
    const uint64_t now = ns < 0 ? 0 : static_cast<uint64_t>(ns) / 100000;  // 100 µs ticks
    // Held until the block ends, so speed, curve and smoothing see one set of settings; it is
    // released before the base dispatches the event.
    std::lock_guard lock(settingsLock);
    if (lastTick == 0) lastTick = now;
    tickDelta = now - lastTick;
    // The first motion, and two within one tick, give a difference of 0, by which the speed would
    // be divided.
    if (tickDelta == 0) tickDelta = 1;
    lastTick = now;

    // Must precede the new signs, since the reversal tests compare the two.
    prevSignX = signX;
    prevSignY = signY;
    signX = SignOf(dx);
    signY = SignOf(dy);

    // Hand speed in thousandths of an inch per second. The intermediates are wide: a fast hand
    // at a low CPI overflows 32 (and, per axis, 64) bits.
    if (!useXYCPI) {
      const uint32_t cpi = activeCPI == 1 ? cpiLevel1 : cpiLevel2;
      // With a CPI of 0 the previous hand speed stays in force instead of a division by zero.
      if (cpi != 0) {
        // The factor 100 under the root keeps one decimal digit of the distance: dx = 3 and dy = 4
        // give 50, ten times 5 counts. At 1500 CPI and 10 ticks the speed is 666 * 50 / 10 = 3330,
        // or 3.33 inches per second.
        const uint64_t r = intSqrt(100 * (Square(dx) + Square(dy)));
        handSpeed = NarrowSpeed(static_cast<unsigned __int128>(1000000 / cpi) * r / tickDelta);
      }
    } else if (xCPI != 0 && yCPI != 0) {
      // Each axis becomes millionths of an inch before the distance is taken, since counts at
      // different CPIs cannot be summed directly.
      const int64_t a = static_cast<int64_t>(dx) * 1000000 / xCPI;
      const int64_t b = static_cast<int64_t>(dy) * 1000000 / yCPI;
      handSpeed = NarrowSpeed(static_cast<unsigned __int128>(10) * intSqrt(Square(a) + Square(b)) / tickDelta);
    }

    // A report without motion skips the curve and leaves its carries alone, but still enters the
    // smoothing history as a zero sample.
    if ((dx != 0 || dy != 0) && (accelEnabled || decelEnabled)) applyMouseAccelDecel(dx, dy);
    smooth(dx, dy);
  }
  KVEHIDEventDriver::dispatchRelativePointerEvent(timestamp, dx, dy, buttons, options);
}

// settingsLock held.
void KVMouse::applyMouseAccelDecel(int32_t& dx, int32_t& dy) {
  int64_t factor = 100;
  if (accelEnabled) {
    for (uint32_t k = 0; k < 10; ++k) {
      // Expects rising thresholds and picks the last one not above the speed; below the first, the
      // factor stays as it is. Testing k == 9 first keeps k + 1 inside the array. Step k = 3 with
      // an amount of 50 adds 4 * 50 / 10 = 20, for a factor of 120.
      if (accelThresholds[k] <= handSpeed && (k == 9 || handSpeed < accelThresholds[k + 1])) {
        factor += static_cast<int64_t>(k + 1) * accelAmount / 10;
        break;
      }
    }
  }
  if (decelEnabled) {
    for (uint32_t k = 0; k < 10; ++k) {
      // Expects falling thresholds, so a slower hand reaches a later step and loses more: k = 9
      // with an amount of 50 brings the factor from 100 down to 50.
      if (decelThresholds[k] >= handSpeed && (k == 9 || handSpeed > decelThresholds[k + 1])) {
        factor -= static_cast<int64_t>(k + 1) * decelAmount / 10;
        break;
      }
    }
  }
  // 1000 ticks are 100 ms. After such a pause, or a turn on either axis, both axes start afresh,
  // so old fractions do not pull against the new direction.
  if (tickDelta > 999 || Reversed(signX, prevSignX) || Reversed(signY, prevSignY)) {
    remainderX = remainderY = 0;
    movingX = movingY = false;
  }
  dx = ScaleAxis(dx, factor, signX, remainderX, movingX);
  dy = ScaleAxis(dy, factor, signY, remainderY, movingY);
}

// settingsLock held, so that setSmoothingFactor cannot change the window under a sample.
void KVMouse::smooth(int32_t& dx, int32_t& dy) {
  if (smoothingWindow == 0) return;
  // Only a turn on both axes at once empties the history; a turn on one axis is averaged in.
  if (Reversed(signX, prevSignX) && Reversed(signY, prevSignY)) resetSmoothing();
  // Adding before averaging lets the current sample count and keeps smoothingCount above 0.
  addToHistory(dx, dy);
  averageDeltas(dx, dy);
}

// A ring of x, y pairs that uses only the first smoothingWindow pairs. With a window of 3 the
// writes go to 0, 2 and 4; at 6 the index returns to 0 and the oldest pair is overwritten.
void KVMouse::addToHistory(int32_t dx, int32_t dy) {
  if (smoothingCount < smoothingWindow) {
    ++smoothingCount;
  } else if (smoothingWriteIndex >= 2 * static_cast<uint32_t>(smoothingWindow)) {
    smoothingWriteIndex = 0;
  }
  if (smoothingWriteIndex + 1 < smoothingHistory.size()) {
    smoothingHistory[smoothingWriteIndex] = dx;
    smoothingHistory[smoothingWriteIndex + 1] = dy;
    smoothingWriteIndex += 2;
  }
}

void KVMouse::averageDeltas(int32_t& dx, int32_t& dy) const {
  if (smoothingCount <= 0) {
    dx = dy = 0;
    return;
  }
  int64_t sum[2] = {0, 0};
  for (int32_t i = 0; i < smoothingCount; ++i) {
    sum[0] += smoothingHistory[2 * i];
    sum[1] += smoothingHistory[2 * i + 1];
  }
  // Rounds to the nearest count, with exact halves going toward zero. Over 3 samples a sum of 5
  // gives 2, 4 gives 1 and -5 gives -2; over 4 samples a sum of 2 gives 0.
  auto average = [count = int64_t{smoothingCount}](int64_t s) {
    int64_t q = s / count;
    const int64_t r = (s < 0 ? -s : s) % count;
    if (r > count / 2) q += SignOf(s);
    return NarrowMotion(q);
  };
  dx = average(sum[0]);
  dy = average(sum[1]);
}

void KVMouse::dispatchScrollWheelEvent(AbsoluteTime timestamp, int32_t axis1, int32_t axis2, int32_t axis3,
                                       uint32_t options) {
  // A forced wheel value goes straight out: no triggers are checked and physicalMouse keeps its
  // wheel.
  if (const int32_t forced = wheelOverride.load(); forced != 0) {
    axis1 = forced;
  } else {
    // The triggers work on a copy taken under the state lock; it is written back afterwards, and
    // its wheel value becomes the one dispatched.
    ext_mouse_report_t m = withState([axis1](InputState& s) {
      s.physicalMouse.wheel = static_cast<int8_t>(axis1);
      return s.physicalMouse;
    });
    if (isReady()) {
      checkForTriggeredMacros(&m, nullptr, nullptr);
      withState([&m](InputState& s) { s.physicalMouse = m; });
      axis1 = m.wheel;
    }
  }
  hid_event::HIDEventDriver::dispatchScrollWheelEvent(timestamp, axis1, axis2, axis3, options);
}

// Every scroll event of the device has been through dispatchScrollWheelEvent, which checked the
// wheel triggers and put the result into the event: a second check here would fire one notch's
// trigger twice (and flip a toggle macro back). Only the override is applied again.
void KVMouse::dispatchEvent(hid_event::Event& event, uint32_t options) {
  // Scrolls produced by a macro are exempt, so they keep their own amount while an override is
  // set.
  if (event.Type() == hid_event::kEventTypeScroll && !inMacroScrollEvent()) {
    if (const int32_t forced = wheelOverride.load(); forced != 0) event.SetIntegerValue(hid_event::kFieldScrollY, forced);
  }
  KVEHIDEventDriver::dispatchEvent(event, options);
}

}  // namespace driver::kext
