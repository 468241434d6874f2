// The keyboard driver: the interface-0 probe rule and the key sets of each report.
#include "driver/kext/kv_keyboard.h"

#include <algorithm>
#include <cstring>

#ifndef KVE_KEYBOARD_INTERFACE0_PRODUCT_IDS
// Decides which interfaces the driver takes, and turns each 8- or 32-byte report into one key-set
// form before the base class handles the report. A changed set goes through the macro triggers
// first and is then stored as the physical keys, so the events parsed from the same report meet
// up-to-date state.
#define KVE_KEYBOARD_INTERFACE0_PRODUCT_IDS 0xB101, 0xB102
#endif

namespace driver::kext {

const std::array<uint32_t, 2> kInterface0KeyboardProductIds = {KVE_KEYBOARD_INTERFACE0_PRODUCT_IDS};

bool KVKeyboard::probe(platform::hid_event::HIDInterface& provider, int32_t* score) {
  if (!KVEHIDEventDriver::probe(provider, score)) return false;
  const auto& props = provider.Properties();
  const auto productId = static_cast<uint16_t>(props.productId);
  const auto interfaceNumber = static_cast<uint8_t>(props.interfaceNumber);
  const bool listed = std::find(kInterface0KeyboardProductIds.begin(), kInterface0KeyboardProductIds.end(),
                                productId) != kInterface0KeyboardProductIds.end();
  // Product 0xB101 on interface 1 is refused and on interface 0 taken; an unlisted product passes
  // on any interface.
  return !(listed && interfaceNumber != 0);
}

void KVKeyboard::handleInterruptReport(AbsoluteTime timestamp, std::span<const uint8_t> report,
                                       platform::hid::ReportType type, uint32_t reportID) {
  if (isReady() && (report.size() == 8 || report.size() == 32)) {
    _HID_EXT_KEYBOARD_REPORT keys;
    if (report.size() == 8) {
      boot_keyboard_report_t boot;
      std::memcpy(&boot, report.data(), sizeof boot);
      ConvertKeyboardReportToExtKeyboardReport(keys, boot);
    } else {
      for (size_t w = 0; w < 8; ++w) {
        const uint8_t* p = report.data() + 4 * w;
        // Bytes are joined lowest first, whatever the host's byte order; widening before the shift
        // keeps p[3] << 24 out of the sign bit of an int.
        keys.words[w] = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
      }
    }
    if (updateKeySets(keys)) {
      // Trigger keys leave the physical keys, so the filter withholds their presses.
      checkForTriggeredMacros(nullptr, &keys, nullptr);
      // Stored after the trigger check, which gets keys by pointer and may take keys out.
      withState([&keys](InputState& s) { s.physicalKeys = keys; });
    }
  }
  KVEHIDEventDriver::handleInterruptReport(timestamp, report, type, reportID);
}

}  // namespace driver::kext
