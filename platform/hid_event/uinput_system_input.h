// The system-input sink's Linux form: one uinput device (platform/evdev) per attached driver,
// carrying everything the driver hands to the system — its pointer, its keys and the reports of
// its virtual keyboard — under the physical device's bus, vendor and product id, so that the
// desktop and the suite's own readers take it for the device it stands in for.
//
// What each delivery becomes, one frame (ending in SYN_REPORT) per delivery, nothing for a
// delivery that changes nothing:
//  - keyboard event: page 7 through the usage table, page 12 through the consumer table
//    (platform/hid/usage_table.h), EV_KEY 1 or 0; a usage without a key code is dropped.
//  - pointer event: REL_X and REL_Y when not 0, then EV_KEY for each button whose state changed
//    since the previous pointer event (bit n is BTN_LEFT + n, n < 16).
//  - scroll event: axis 1 (vertical) as REL_WHEEL, axis 2 (horizontal) as REL_HWHEEL.
//  - virtual keyboard report 1 (id, modifiers, reserved, six key slots): the modifier bits and
//    key slots against the previous report 1, releases before presses; report 2 (id, consumer
//    usage u16 ...): a release of the previous usage and a press of the new one.
//
// The desktop's lights (EV_LED written to the device's node) come back through ReadLeds, for the
// owner to pass to the physical keyboard.
//
// A failed write marks the sink failed and calls the failure handler once, on the delivering
// thread; nothing is written afterwards. Writes never wait (the descriptor is non-blocking).
//
// Threading: deliveries come from the driver's report path and its playback task at once; one
// leaf mutex keeps each frame and the state it compares with together. ReadLeds from one thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "platform/evdev/uinput.h"
#include "platform/hid_event/system_input.h"

namespace platform::hid_event {

class UinputSystemInput final : public SystemInput {
 public:
  // What every such device declares: the keys of both tables, 16 buttons, the four relative
  // axes and the keyboard lights.
  static evdev::UinputSetup SetupFor(const evdev::NodeId& id, const std::string& name);
  static base::Result<std::shared_ptr<UinputSystemInput>> Create(
      const evdev::NodeId& id, const std::string& name, const evdev::UinputSystem& system = evdev::LinuxUinputSystem());

  // Called at most once, on the delivering thread, when a write fails; must not block.
  void SetFailureHandler(std::function<void()> handler);
  bool Failed() const { return failed_.load(); }
  int Fd() const { return device_->Fd(); }
  std::vector<input_event> ReadLeds(bool* gone = nullptr) { return device_->ReadLeds(gone); }

  void DeliverEvent(std::string_view service, const Event& event, uint32_t options) override;
  void DeliverReport(std::string_view device, std::span<const uint8_t> report) override;

 private:
  explicit UinputSystemInput(std::unique_ptr<evdev::UinputDevice> device) : device_(std::move(device)) {}
  // Writes one frame under mu_ (held by the caller); nothing for an empty frame.
  void Write(const std::vector<input_event>& records);

  std::unique_ptr<evdev::UinputDevice> device_;
  std::atomic<bool> failed_{false};
  std::mutex mu_;  // leaf: guards everything below and each write
  std::function<void()> onFailure_;
  uint32_t buttons_ = 0;
  std::array<uint8_t, 8> keyboard_{};  // the previous report 1 without its id
  uint16_t consumer_ = 0;              // the previous report 2's usage
};

}  // namespace platform::hid_event
