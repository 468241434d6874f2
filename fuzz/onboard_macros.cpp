// Fuzz target: the reader of a device's onboard macro memory. The first two bytes give the
// record's offset (little-endian), the third the trigger's type, the rest is the macro data area
// as read back from the device; a record read whole is written back into an area of its own.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/device/support/functions.h"
#include "core/models/macro/convert/onboard.h"

namespace convert = core::models::macro::convert;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t offset = static_cast<size_t>(data[0] | (data[1] << 8));
  core::device::support::BindingTrigger trigger;
  trigger.HIDCode = 4;
  trigger.Page = 7;
  trigger.Type = data[2];
  const std::vector<uint8_t> area(data + 3, data + size);
  auto [record, st] = convert::deradorTranslateOnboardToMacro(area, offset, trigger);
  if (!st || record.events.empty()) return 0;
  convert::parsedMacroBinding macro;
  macro.Type = "macro";
  macro.Events = record.events;
  std::vector<uint8_t> out(area.size() + 64, 0);
  (void)convert::deradorTranslateMacroToOnboard(macro, out, 0, {}, convert::kPlayMacroFunction);
  return 0;
}
