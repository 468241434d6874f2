// KVKeyboard: the event driver of the maker's keyboards. From each 8-byte boot report or 32-byte
// key-set report it keeps the base's key sets, so that key triggers fire and are withheld; every
// report then goes on to the platform's parse, whose key events meet the base's key filter.
// Macro key steps come out as events of the keyboard's own interface.
//
// Probe: on the keyboard models of the build setting KVE_KEYBOARD_INTERFACE0_PRODUCT_IDS only
// interface 0 gets the driver; every interface of other products is taken. Both numbers come
// from the interface's properties.
#pragma once

#include <array>
#include <cstdint>

#include "driver/kext/kve_hid_event_driver.h"

namespace driver::kext {

// The keyboard models whose driver attaches to interface 0 only.
extern const std::array<uint32_t, 2> kInterface0KeyboardProductIds;

class KVKeyboard : public KVEHIDEventDriver {
 public:
  using KVEHIDEventDriver::KVEHIDEventDriver;

  bool probe(platform::hid_event::HIDInterface& provider, int32_t* score) override;
  // While ready, reports of exactly 8 or 32 bytes (whatever their type and id) update the key
  // sets; triggers are checked when a key went down or up.
  void handleInterruptReport(AbsoluteTime timestamp, std::span<const uint8_t> report, platform::hid::ReportType type,
                             uint32_t reportID) override;
  bool ping() override { return true; }
};

}  // namespace driver::kext
