// The simulated system-input sink: delivered events and virtual-device reports into the trace.
#include "platform/hid_event/system_input.h"

#include "platform/hid/sim_backend.h"

namespace platform::hid_event {

void SimSystemInput::DeliverEvent(std::string_view service, const Event& event, uint32_t options) {
  std::string text = event.Describe();
  if (options != 0) text += " options=" + std::to_string(options);
  backend_->TraceLine(service, 0, kTraceKindEvent, text);
}

void SimSystemInput::DeliverReport(std::string_view device, std::span<const uint8_t> report) {
  backend_->TraceLine(device, 0, kTraceKindVirtualInput, hid::ToHex(report));
}

}  // namespace platform::hid_event
