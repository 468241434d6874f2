// Where HID input ends: the system's input sink below the event drivers and virtual HID devices.
// An event driver hands each event it dispatches to the sink of the interface it runs on; a
// virtual HID device hands it each input report it sends.
//
// The simulated sink appends both to the simulated HID back end's trace, one line each, beside
// the reports the devices received:
//   <time> <service> 0 event <type> <field>=<value> ...       (Event::Describe, then "options=N"
//                                                              when the options are not 0)
//   <time> <device name> 0 virtual-input <report in hex>
// Real devices' drivers deliver to a uinput device each (uinput_system_input.h).
//
// Threading: the sink is called from a driver's report path and from its own tasks at once; it
// must not block on a driver.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/hid_event/event.h"

namespace platform::hid {
class SimBackend;
}

namespace platform::hid_event {

class SystemInput {
 public:
  virtual ~SystemInput() = default;
  // An event that the driver of the interface named `service` handed to the system.
  virtual void DeliverEvent(std::string_view service, const Event& event, uint32_t options) = 0;
  // An input report of the virtual HID device named `device` (report id first when numbered).
  virtual void DeliverReport(std::string_view device, std::span<const uint8_t> report) = 0;
};

inline constexpr std::string_view kTraceKindEvent = "event";
inline constexpr std::string_view kTraceKindVirtualInput = "virtual-input";

class SimSystemInput final : public SystemInput {
 public:
  explicit SimSystemInput(std::shared_ptr<hid::SimBackend> backend) : backend_(std::move(backend)) {}
  void DeliverEvent(std::string_view service, const Event& event, uint32_t options) override;
  void DeliverReport(std::string_view device, std::span<const uint8_t> report) override;

 private:
  std::shared_ptr<hid::SimBackend> backend_;
};

}  // namespace platform::hid_event
