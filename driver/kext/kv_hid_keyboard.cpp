// The virtual keyboard: its descriptor, identity and the input reports it sends.
#include "driver/kext/kv_hid_keyboard.h"

namespace driver::kext {

namespace hid_event = ::platform::hid_event;

// Keyboard (report 1): modifier bits, a reserved byte, five LED bits out with three of padding,
// six key slots of usages 0-0x65. Consumer control (report 2): two 16-bit usage slots, 0-0x108.
const std::array<uint8_t, kVHIDReportDescriptorSize> VHID_REPORT_DESCRIPTOR = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x01,                    // keyboard collection, report 1
    0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,        // modifiers
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02,                                //
    0x95, 0x01, 0x75, 0x08, 0x81, 0x01,                                // reserved byte
    0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02,  // LEDs
    0x95, 0x01, 0x75, 0x03, 0x91, 0x01,                                // LED padding
    0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65,                    // six key slots
    0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00,                    //
    0xC0,                                                              //
    0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x02,                    // consumer collection, report 2
    0x05, 0x0C, 0x19, 0x00, 0x2A, 0x08, 0x01, 0x15, 0x00, 0x26, 0x08, 0x01,  // usages 0-0x108
    0x75, 0x10, 0x95, 0x02, 0x81, 0x00,                                // two slots
    0xC0,
};

namespace {
constexpr uint32_t kPageKeyboard = 7;
constexpr uint32_t kPageConsumer = 12;
constexpr size_t kKeySlots = 6;
constexpr size_t kFirstKeySlot = 3;
}  // namespace

KVHIDKeyboard* KVHIDKeyboard::Keyboard() { return new KVHIDKeyboard(); }

bool KVHIDKeyboard::init() {
  if (!HIDDevice::init()) return false;
  setProperty("HIDDefaultBehavior", "Keyboard");
  setProperty("HIDVirtualDevice", "true");
  return true;
}

bool KVHIDKeyboard::start(std::shared_ptr<hid_event::SystemInput> system) {
  if (!HIDDevice::start(std::move(system))) return false;
  std::lock_guard lock(reportLock);
  keyboardReport.assign(9, 0);
  consumerReport.assign(5, 0);
  return true;
}

void KVHIDKeyboard::stop() { HIDDevice::stop(); }

void KVHIDKeyboard::free() {
  {
    std::lock_guard lock(reportLock);
    keyboardReport.clear();
    consumerReport.clear();
  }
  reportDescriptor_.clear();
  HIDDevice::free();
}

hid_event::IOReturn KVHIDKeyboard::newReportDescriptor(std::vector<uint8_t>& out) const {
  if (reportDescriptor_.empty()) return hid_event::kIOReturnNoMemory;
  out = reportDescriptor_;
  return hid_event::kIOReturnSuccess;
}

void KVHIDKeyboard::send(const std::vector<uint8_t>& report) {
  handleReport(report, platform::hid::ReportType::Input, 0);
}

void KVHIDKeyboard::dispatchKeyboardEvent(uint32_t usagePage, uint32_t usage, uint32_t value) {
  std::lock_guard lock(reportLock);
  if (keyboardReport.empty()) return;  // not started
  const auto code = static_cast<uint8_t>(usage);
  if (usagePage == kPageConsumer) {
    consumerReport[0] = 2;
    consumerReport[1] = value != 0 ? code : 0;
    send(consumerReport);
    return;
  }
  if (usagePage != kPageKeyboard) return;
  keyboardReport[0] = 1;
  if (usage >= 0xE0 && usage <= 0xE7) {
    const auto bit = static_cast<uint8_t>(1u << (usage - 0xE0));
    if (value != 0) keyboardReport[1] |= bit;
    else keyboardReport[1] &= static_cast<uint8_t>(~bit);
    send(keyboardReport);
    return;
  }
  uint8_t* slots = keyboardReport.data() + kFirstKeySlot;
  if (value != 0) {
    for (size_t i = 0; i < kKeySlots; ++i) {
      if (slots[i] == code) return;  // already down
      if (slots[i] == 0) {
        slots[i] = code;
        break;
      }
    }
    send(keyboardReport);  // unchanged when every slot held another key
    return;
  }
  for (size_t i = 0; i < kKeySlots; ++i) {
    if (slots[i] != code) continue;
    for (size_t j = i; j + 1 < kKeySlots; ++j) slots[j] = slots[j + 1];
    slots[kKeySlots - 1] = 0;
    break;
  }
  send(keyboardReport);
}

}  // namespace driver::kext
