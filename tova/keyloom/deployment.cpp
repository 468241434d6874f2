// Universal-trigger and keyboard-shortcut command buffers and their delivery through the bridge.
#include "tova/keyloom/deployment.h"

#include <nlohmann/json.hpp>

#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"

namespace tova::keyloom {

namespace {

constexpr std::uint32_t kAddTrigger = 0, kRemoveTrigger = 1, kClearTriggers = 2, kSetShortcut = 3;
constexpr std::size_t kChunkSize = 24;

void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The integer under `key`, or 0 when it is absent or no number; wider values keep their low bits.
// A number outside the 64-bit range (only a float can be) counts as absent: it has no integer
// to convert to.
std::int64_t Field(const nlohmann::json& data, const char* key) {
  auto it = data.find(key);
  if (it == data.end() || !it->is_number()) return 0;
  if (it->is_number_float()) {
    const double d = it->get<double>();
    constexpr double kTwo63 = 9223372036854775808.0;
    if (!(d >= -kTwo63 && d < kTwo63)) return 0;  // NaN too
    return static_cast<std::int64_t>(d);
  }
  return it->is_number_unsigned() ? static_cast<std::int64_t>(it->get<std::uint64_t>()) : it->get<std::int64_t>();
}

// The 24-byte chunk: the header, kind and tie, the trigger data's fields at 10 to 16 (the
// modifier comparison only when `withSupportsModifiers`), and the target at 20.
std::vector<std::uint8_t> Chunk(std::uint32_t command, std::uint8_t kind, std::uint8_t tie, const std::string& triggerData,
                                bool withSupportsModifiers, std::uint32_t target) {
  std::vector<std::uint8_t> out(kChunkSize, 0);
  Put32(out, 0, command);
  Put32(out, 4, 16);
  out[8] = kind;
  out[9] = tie;
  const auto data = base::NlohmannParseOrDiscarded(triggerData);
  if (data.is_object()) {
    out[10] = static_cast<std::uint8_t>(Field(data, "type"));
    out[11] = static_cast<std::uint8_t>(Field(data, "page"));
    const auto hidCode = static_cast<std::uint16_t>(Field(data, "hidCode"));
    out[12] = static_cast<std::uint8_t>(hidCode);
    out[13] = static_cast<std::uint8_t>(hidCode >> 8);
    out[14] = static_cast<std::uint8_t>(Field(data, "modifiers"));
    out[15] = static_cast<std::uint8_t>(Field(data, "direction"));
    if (withSupportsModifiers) out[16] = static_cast<std::uint8_t>(Field(data, "supports_modifiers"));
  }
  Put32(out, 20, target);
  return out;
}

}  // namespace

std::vector<std::uint8_t> TriggerChunk(std::uint32_t command, const ::keyloom::UniversalTrigger& trigger) {
  return Chunk(command, static_cast<std::uint8_t>(trigger.Kind), static_cast<std::uint8_t>(trigger.TiedTo),
               trigger.TriggerData, true, static_cast<std::uint32_t>(trigger.ResolvedTargetRef));
}

std::vector<std::uint8_t> ShortcutChunk(const ::keyloom::KeyboardShortcut& shortcut) {
  return Chunk(kSetShortcut, 1, 0, shortcut.TriggerData, false, static_cast<std::uint32_t>(shortcut.Id));
}

base::Status keyloomDeployment::ClearUniversalTriggers() {
  std::vector<std::uint8_t> buffer(8, 0);
  Put32(buffer, 0, kClearTriggers);
  return send(buffer);
}

base::Status keyloomDeployment::AddUniversalTriggers(const std::vector<::keyloom::UniversalTrigger>& triggers) {
  return write(kAddTrigger, triggers);
}

base::Status keyloomDeployment::RemoveUniversalTriggers(const std::vector<::keyloom::UniversalTrigger>& triggers) {
  return write(kRemoveTrigger, triggers);
}

base::Status keyloomDeployment::SetKeyboardShortcut(const ::keyloom::KeyboardShortcut& shortcut) {
  return write(ShortcutChunk(shortcut));
}

base::Status keyloomDeployment::write(std::uint32_t command, const std::vector<::keyloom::UniversalTrigger>& triggers) {
  std::vector<std::uint8_t> buffer;
  buffer.reserve(triggers.size() * kChunkSize);
  for (const auto& t : triggers) {
    auto chunk = TriggerChunk(command, t);
    buffer.insert(buffer.end(), chunk.begin(), chunk.end());
  }
  return write(buffer);
}

base::Status keyloomDeployment::write(const std::vector<std::uint8_t>& buffer) {
  if (buffer.empty()) return {};
  base::LogDebug("Deploying UniversalTriggers: %v\n", buffer);
  return send(buffer);
}

base::Status keyloomDeployment::send(const std::vector<std::uint8_t>& buffer) {
  const std::uint32_t code = bridge_->SendCommand(0, buffer);
  if (code != 0) return base::Fail(base::Sprintf("Error writing UniversalTriggers: %d", code));
  return {};
}

}  // namespace tova::keyloom
