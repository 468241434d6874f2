// The onboard record format both ways, the mapping records, and the helpers both onboard
// importers share.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include <nlohmann/json.hpp>

#include "core/device/support/functions.h"
#include "core/models/macro/convert/onboard.h"
#include "core/models/macro/macro.h"
#include "lib/base/log.h"

namespace core::models::macro::convert {

namespace {

constexpr std::uint8_t kMagic = 0x77;
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kEntrySize = 4;

// Event types.
constexpr std::uint8_t kMouseEvent = 0, kWheelEvent = 1, kKeyEvent = 2, kDelayEvent = 4, kTransparentMouseEvent = 7,
                       kTransparentKeyEvent = 8, kPanEvent = 12;
// Entry kinds.
constexpr std::uint8_t kMouseEntry = 0x00, kWheelEntry = 0x01, kKeyEntry = 0x02, kDelayEntry = 0x04, kPanEntry = 0x0C;
constexpr std::uint32_t kMinusOne = 0xFFFFFFFF;  // -1 in an event's unsigned field
constexpr std::uint32_t kMaxDelayEntry = 0xFFFF;

using Entry = std::array<std::uint8_t, 4>;

// A mapping field from a number of either kind, within the field's width.
template <class T>
base::Status mappingNumber(const nlohmann::json& object, const char* key, T& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  const auto fail = [&] {
    return base::Fail(base::Sprintf("json: cannot unmarshal %s into Go struct field parsedSettingsMapping.%s of type %s",
                                    it->is_number() ? "number " + it->dump() : std::string(it->type_name()), key,
                                    sizeof(T) == 1 ? "uint8" : "uint16"));
  };
  if (!it->is_number()) return fail();
  const double v = it->is_number_float() ? std::trunc(it->get<double>()) : 0;
  if (it->is_number_float()) {
    if (!std::isfinite(v) || v < 0 || v > static_cast<double>(std::numeric_limits<T>::max())) return fail();
    out = static_cast<T>(v);
    return {};
  }
  if (it->is_number_unsigned() ? it->get<std::uint64_t>() > std::numeric_limits<T>::max()
                               : it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > std::numeric_limits<T>::max()) {
    return fail();
  }
  out = static_cast<T>(it->get<std::int64_t>());
  return {};
}

std::uint32_t signedOne(std::uint8_t b) { return b == 0x01 ? 1u : kMinusOne; }

// The single actions a binding describes inline, in rule order; none for an ordinary macro.
std::optional<domains::TransparentMacroData> transparentAction(const std::vector<DeviceEvent>& ev,
                                                               const domains::PlaybackOptions& options) {
  const bool repeating = options.Type >= 1 && options.Type <= 3;
  const auto keyPage = [](const DeviceEvent& e) { return e.Page == 1 || e.Page == 12; };
  const auto shortDelay = [](const DeviceEvent& e) { return e.Function == kDelayEvent && e.Data == 1 && e.Page == 0; };
  if (ev.size() == 1 && ev[0].Function == kKeyEvent && ev[0].Data == 1 && keyPage(ev[0])) {
    return domains::TransparentMacroData{ev[0].Code, ev[0].Page, kTransparentKeyEvent};
  }
  if (ev.size() == 3 && repeating && ev[0].Function == kKeyEvent && ev[0].Data == 1 && keyPage(ev[0]) &&
      shortDelay(ev[1]) && ev[2].Function == kKeyEvent && ev[2].Data == 0 && ev[2].Code == ev[0].Code &&
      ev[2].Page == ev[0].Page) {
    return domains::TransparentMacroData{ev[0].Code, ev[0].Page, kTransparentKeyEvent};
  }
  if (ev.size() == 1 && ev[0].Function == kMouseEvent && ev[0].Data == 1) {
    return domains::TransparentMacroData{ev[0].Code, 1, kTransparentMouseEvent};
  }
  if (ev.size() == 3 && repeating && ev[0].Function == kMouseEvent && ev[0].Data == 1 && shortDelay(ev[1]) &&
      ev[2].Function == kMouseEvent && ev[2].Data == 0 && ev[2].Code == ev[0].Code) {
    return domains::TransparentMacroData{ev[0].Code, 1, kTransparentMouseEvent};
  }
  if (ev.size() == 1 && ev[0].Function == kWheelEvent && (ev[0].Data == 1 || ev[0].Data == kMinusOne)) {
    return domains::TransparentMacroData{static_cast<std::uint16_t>(ev[0].Data == 1 ? 49 : 50), 1, kWheelEvent};
  }
  if (ev.size() == 1 && ev[0].Function == kPanEvent && (ev[0].Data == 1 || ev[0].Data == kMinusOne)) {
    return domains::TransparentMacroData{static_cast<std::uint16_t>(ev[0].Data == 1 ? 51 : 52), 1, kPanEvent};
  }
  return std::nullopt;
}

}  // namespace

// ---- Mapping records -------------------------------------------------------------------------

nlohmann::json MappingJson(const parsedSettingsMapping& m) {
  return {{"hid_code", m.HIDCode},
          {"function", m.Function},
          {"key_codes", {m.KeyCodes[0], m.KeyCodes[1], m.KeyCodes[2], m.KeyCodes[3]}}};
}

nlohmann::json MappingsJson(const std::vector<parsedSettingsMapping>& list) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& m : list) out.push_back(MappingJson(m));
  return out;
}

base::Result<parsedSettingsMapping> ParseMapping(const nlohmann::json& value) {
  parsedSettingsMapping m;
  if (value.is_null()) return m;
  if (!value.is_object()) {
    return base::Fail(base::Sprintf("json: cannot unmarshal %s into Go value of type convert.parsedSettingsMapping",
                                    std::string(value.type_name())));
  }
  if (auto st = mappingNumber(value, "hid_code", m.HIDCode); !st) return base::Fail(st.error());
  if (auto st = mappingNumber(value, "function", m.Function); !st) return base::Fail(st.error());
  auto codes = value.find("key_codes");
  if (codes != value.end() && !codes->is_null()) {
    if (!codes->is_array() || codes->size() > m.KeyCodes.size()) {
      return base::Fail(base::Sprintf(
          "json: cannot unmarshal %s into Go struct field parsedSettingsMapping.key_codes of type [4]uint8",
          codes->is_array() ? std::string("array") : std::string(codes->type_name())));
    }
    for (std::size_t i = 0; i < codes->size(); ++i) {
      nlohmann::json holder = {{"key_codes", (*codes)[i]}};
      if (auto st = mappingNumber(holder, "key_codes", m.KeyCodes[i]); !st) return base::Fail(st.error());
    }
  }
  return m;
}

void FormatValue(base::FormatState& st, const deradorMacroMetadata& m) {
  base::FormatRecord(st, "convert.deradorMacroMetadata", "magic", static_cast<unsigned>(m.magic), "playbackType",
                     static_cast<unsigned>(m.playbackType), "length", static_cast<unsigned>(m.length), "direction",
                     static_cast<unsigned>(m.direction), "numRepeats", static_cast<unsigned>(m.numRepeats),
                     "repeatDelay", static_cast<unsigned>(m.repeatDelay));
}

// ---- Towards the device ----------------------------------------------------------------------

base::Result<translatedMacro> deradorTranslateMacroToOnboard(const parsedMacroBinding& macro,
                                                            std::vector<std::uint8_t>& area, std::size_t position,
                                                            const parsedSettingsMapping& mapping,
                                                            std::uint8_t macroFunction) {
  if (macro.PlaybackOptions.Type > 4) {
    return base::Fail(base::Sprintf("unknown playback type: %d", static_cast<unsigned>(macro.PlaybackOptions.Type)));
  }
  const std::uint8_t playbackType = static_cast<std::uint8_t>(macro.PlaybackOptions.Type + 1);

  std::vector<Entry> entries;
  for (const DeviceEvent& e : macro.Events) {
    switch (e.Function) {
      case kMouseEvent:
        if (e.Data > 1 || e.Code < 1 || e.Code > 8) {
          return base::Fail(base::Sprintf("unsupported mouse button press %d direction %d", e.Code, e.Data));
        }
        entries.push_back({kMouseEntry, static_cast<std::uint8_t>(1u << (e.Code - 1)), 0x00,
                           static_cast<std::uint8_t>(e.Data)});
        break;
      case kWheelEvent:
      case kPanEvent:
        if (e.Data == 0) break;  // no movement: no entry
        if (e.Data != 1 && e.Data != kMinusOne) {
          return base::Fail(e.Function == kWheelEvent ? base::Sprintf("unsupported mouse scroll action %d", e.Data)
                                                      : base::Sprintf("unsupported ac pan direction %d", e.Data));
        }
        entries.push_back({e.Function == kWheelEvent ? kWheelEntry : kPanEntry, 0x00, 0x00,
                           static_cast<std::uint8_t>(e.Data == 1 ? 0x01 : 0xFF)});
        break;
      case kKeyEvent:
        if (e.Code == 0 || e.Data > 1 || (e.Page != 7 && e.Page != 1 && e.Page != 12)) {
          return base::Fail(base::Sprintf("unsupported keypress %d page %d direction %d", e.Code, e.Page, e.Data));
        }
        // The device knows the keyboard page as 1.
        entries.push_back({kKeyEntry, static_cast<std::uint8_t>(e.Code & 0xFF),
                           static_cast<std::uint8_t>(e.Page == 7 ? 1 : e.Page), static_cast<std::uint8_t>(e.Data)});
        break;
      case kDelayEvent: {
        std::uint32_t rest = e.Data;
        for (; rest > kMaxDelayEntry; rest -= kMaxDelayEntry) entries.push_back({kDelayEntry, 0x00, 0xFF, 0xFF});
        entries.push_back({kDelayEntry, 0x00, static_cast<std::uint8_t>(rest & 0xFF), static_cast<std::uint8_t>(rest >> 8)});
        break;
      }
      case kTransparentMouseEvent:
        // The code is the button's bit mask already.
        entries.push_back({kMouseEntry, static_cast<std::uint8_t>(e.Code & 0xFF), 0x00, 0x01});
        break;
      case kTransparentKeyEvent:
        entries.push_back({kKeyEntry, static_cast<std::uint8_t>(e.Code & 0xFF), e.Page, 0x01});
        break;
      default:
        return base::Fail(base::Sprintf("onboard mapping does not support event type %d", static_cast<unsigned>(e.Function)));
    }
  }
  if (entries.empty()) return translatedMacro{position, parsedSettingsMapping{}};

  const std::size_t end = position + kHeaderSize + kEntrySize * entries.size();
  // A record may never end exactly at the area's end. A count or an offset beyond its 16 bits
  // cannot be written either.
  if (end >= area.size() || entries.size() > 0xFFFF || position / 4 > 0xFFFF) {
    base::LogError("macro data limit reached, cannot create this macro");
    return translatedMacro{position, mapping};
  }
  std::uint8_t* out = area.data() + position;
  const auto u16 = [](std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v & 0xFF);
    at[1] = static_cast<std::uint8_t>(v >> 8);
  };
  out[0] = kMagic;
  out[1] = playbackType;
  u16(out + 2, static_cast<std::uint16_t>(entries.size()));
  out[4] = static_cast<std::uint8_t>(macro.Trigger.Direction);
  out[5] = macro.PlaybackOptions.NumRepeats;
  u16(out + 6, macro.PlaybackOptions.RepeatDelay);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::copy(entries[i].begin(), entries[i].end(), out + kHeaderSize + kEntrySize * i);
  }
  const std::size_t slot = position / 4;
  parsedSettingsMapping next{mapping.HIDCode, macroFunction,
                             {0, 0, static_cast<std::uint8_t>(slot & 0xFF), static_cast<std::uint8_t>(slot >> 8)}};
  return translatedMacro{end, next};
}

// ---- From the device -------------------------------------------------------------------------

std::pair<onboardRecord, base::Status> deradorTranslateOnboardToMacro(const std::vector<std::uint8_t>& area,
                                                                     std::size_t offset, const BindingTrigger& trigger) {
  onboardRecord out;
  if (offset > area.size() || area.size() - offset < kHeaderSize) {
    return {std::move(out), base::Fail(base::Sprintf(
                                "metadata failed sanity checks: header at offset %d lies outside the macro data area of %d bytes",
                                offset, area.size()))};
  }
  const std::uint8_t* in = area.data() + offset;
  deradorMacroMetadata header{in[0],
                              in[1],
                              static_cast<std::uint16_t>(in[2] | in[3] << 8),
                              in[4],
                              in[5],
                              static_cast<std::uint16_t>(in[6] | in[7] << 8)};
  if (header.magic != kMagic || offset + kHeaderSize + kEntrySize * header.length >= area.size() ||
      header.playbackType < 1 || header.playbackType > 5) {
    return {std::move(out), base::Fail(base::Sprintf("metadata failed sanity checks: %+v", header))};
  }
  ParsedBinding& binding = out.binding;
  binding.Trigger = {trigger.HIDCode, trigger.Page, trigger.Type, static_cast<std::int8_t>(header.direction)};
  binding.PlaybackOptions = {static_cast<std::uint8_t>(header.playbackType - 1), header.numRepeats, header.repeatDelay};

  std::vector<DeviceEvent>& events = out.events;
  base::Status remembered;
  for (std::size_t i = 0; i < header.length; ++i) {
    const std::uint8_t* entry = in + kHeaderSize + kEntrySize * i;
    switch (entry[0]) {
      case kMouseEntry: {
        const std::uint8_t mask = entry[1];
        if (mask == 0 || (mask & (mask - 1)) != 0) {
          return {std::move(out), base::Fail(base::Sprintf("invalid mouse code %d", static_cast<unsigned>(mask)))};
        }
        std::uint16_t button = 1;
        while ((mask >> (button - 1)) != 1) ++button;
        events.push_back(macro::MakeEvent(kMouseEvent, 0, button, entry[3]));
        break;
      }
      case kWheelEntry:
      case kPanEntry:
        if (entry[3] != 0x01 && entry[3] != 0xFF) {
          return {std::move(out), base::Fail(entry[0] == kWheelEntry
                                                 ? base::Sprintf("invalid mouse wheel %d", static_cast<unsigned>(entry[3]))
                                                 : base::Sprintf("invalid ac pan %d", static_cast<unsigned>(entry[3])))};
        }
        events.push_back(macro::MakeEvent(entry[0] == kWheelEntry ? kWheelEvent : kPanEvent, 0, 0, signedOne(entry[3])));
        break;
      case kKeyEntry:
        events.push_back(macro::MakeEvent(kKeyEvent, entry[2], entry[1], entry[3]));
        break;
      case kDelayEntry: {
        const std::uint32_t delay = static_cast<std::uint32_t>(entry[2] | entry[3] << 8);
        // Delays the writer split are one again.
        if (!events.empty() && events.back().Function == kDelayEvent) {
          events.back().Data += delay;
        } else {
          events.push_back(macro::MakeEvent(kDelayEvent, 0, 0, delay));
        }
        break;
      }
      default:
        if (remembered) remembered = base::Fail(base::Sprintf("unknown macro event type %d", static_cast<unsigned>(entry[0])));
        break;
    }
  }
  if (!remembered) return {std::move(out), std::move(remembered)};
  if (auto action = transparentAction(events, binding.PlaybackOptions)) {
    binding.Type = std::string(domains::kBindingTransparentMacro);
    binding.TransparentMacro = *action;
  }
  return {std::move(out), {}};
}

bool eventsMatch(const std::vector<DeviceEvent>& a, const std::vector<DeviceEvent>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const DeviceEvent &x = a[i], &y = b[i];
    if (x.Function != y.Function) return false;
    switch (x.Function) {
      case kMouseEvent:
        if (x.Code != y.Code || x.Data != y.Data) return false;
        break;
      case kWheelEvent:
      case kDelayEvent:
      case kPanEvent:
        if (x.Data != y.Data) return false;
        break;
      case kKeyEvent:
        if (x.Page != y.Page || x.Code != y.Code || x.Data != y.Data) return false;
        break;
      default:
        return false;
    }
  }
  return true;
}

// ---- Shared by the importers -----------------------------------------------------------------

base::Result<std::uint8_t> macroByte(const nlohmann::json& element) {
  if (element.is_number_unsigned()) return static_cast<std::uint8_t>(element.get<std::uint64_t>() & 0xFF);
  if (element.is_number_integer()) return static_cast<std::uint8_t>(static_cast<std::uint64_t>(element.get<std::int64_t>()) & 0xFF);
  if (element.is_number_float()) {
    const double v = std::trunc(element.get<double>());
    // Only what converts to a 64-bit integer: beyond that the conversion is undefined.
    if (std::isfinite(v) && v >= -9223372036854775808.0 && v < 9223372036854775808.0) {
      return static_cast<std::uint8_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)) & 0xFF);
    }
  }
  return base::Fail("could not convert macroData element to a number");
}

base::Result<std::vector<domains::Binding>> MergeBindingsByHIDCode(const std::vector<domains::Binding>& existing,
                                                                   const std::vector<ParsedBinding>& onboard) {
  std::map<std::uint16_t, ParsedBinding> byCode;
  for (const auto& b : existing) {
    auto parsed = ParseBinding(b);
    if (!parsed) return base::Fail(parsed.error());
    byCode[parsed->Trigger.HIDCode] = std::move(*parsed);
  }
  for (const auto& b : onboard) byCode[b.Trigger.HIDCode] = b;
  std::vector<domains::Binding> out;
  out.reserve(byCode.size());
  for (const auto& [code, parsed] : byCode) {
    auto stored = MarshallParsedBinding(parsed);
    if (!stored) return base::Fail(stored.error());
    out.push_back(std::move(*stored));
  }
  return out;
}

}  // namespace core::models::macro::convert
