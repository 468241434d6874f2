// Macro and CPI records: their little-endian wire form.
#include "driver/kext/macro_records.h"

namespace driver::kext {

namespace {

uint32_t Le32(std::span<const uint8_t> b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

void PutLe32(std::span<uint8_t> b, size_t at, uint32_t v) {
  for (size_t k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

MacroEvent ReadEvent(std::span<const uint8_t> b, size_t at) {
  MacroEvent e;
  e.op = b[at];
  e.arg = b[at + 1];
  e.code = static_cast<uint16_t>(b[at + 2] | b[at + 3] << 8);
  e.value = Le32(b, at + 4);
  return e;
}

void WriteEvent(std::span<uint8_t> b, size_t at, const MacroEvent& e) {
  b[at] = e.op;
  b[at + 1] = e.arg;
  b[at + 2] = static_cast<uint8_t>(e.code);
  b[at + 3] = static_cast<uint8_t>(e.code >> 8);
  PutLe32(b, at + 4, e.value);
}

}  // namespace

std::optional<KVEMacro> ReadKVEMacro(std::span<const uint8_t> bytes) {
  if (bytes.size() != kKVEMacroSize) return std::nullopt;
  KVEMacro m;
  m.trigger = ReadEvent(bytes, 0);
  m.count = Le32(bytes, 8);
  for (size_t i = 0; i < kMacroStepCapacity; ++i) m.steps[i] = ReadEvent(bytes, 12 + 8 * i);
  return m;
}

std::array<uint8_t, kKVEMacroSize> WriteKVEMacro(const KVEMacro& macro) {
  std::array<uint8_t, kKVEMacroSize> out{};
  WriteEvent(out, 0, macro.trigger);
  PutLe32(out, 8, macro.count);
  for (size_t i = 0; i < kMacroStepCapacity; ++i) WriteEvent(out, 12 + 8 * i, macro.steps[i]);
  return out;
}

std::optional<KVEXYCPI> ReadKVEXYCPI(std::span<const uint8_t> bytes) {
  if (bytes.size() != kKVEXYCPISize) return std::nullopt;
  return KVEXYCPI{Le32(bytes, 0), Le32(bytes, 4)};
}

}  // namespace driver::kext
