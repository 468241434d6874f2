// Macro and command-binding records, their byte form and their deployment.
#include "core/device/macros.h"

#include <cstdio>
#include <optional>

#include "core/device/support/functions.h"
#include "core/device/support/raw.h"
#include "core/device/support/service.h"
#include "core/device/support/services.h"
#include "lib/base/log.h"
#include "shared/serializer/serializer.h"

namespace core::device {

namespace {

struct EventsWrapper {
  std::vector<DeviceEvent> events;
  static base::JsonFields JsonDecl() { return {"macroEvents", {base::JsonField<&EventsWrapper::events>("events")}}; }
};

struct OptionsWrapper {
  PlaybackOptions playbackOptions;
  static base::JsonFields JsonDecl() {
    return {"playbackOptions", {base::JsonField<&OptionsWrapper::playbackOptions>("playbackOptions")}};
  }
};

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint8_t MacroPlaybackMode(const PlaybackOptions& o, bool passthrough) {
  if (passthrough) return 11;
  switch (o.Type) {
    case 1: return 5;
    case 2: return 9;
    case 3:
    case 4: return 10;
    default: return 0;
  }
}

std::uint8_t CommandPlaybackMode(const PlaybackOptions& o, bool passthrough) {
  if (passthrough) return 11;
  switch (o.Type) {
    case 2: return 9;
    case 3:
    case 4: return 10;
    default: return 0;
  }
}

// The trigger's 8-byte head: kind, page, code, 0, mode, direction.
void PutTrigger(std::vector<std::uint8_t>& out, const Trigger& t, std::uint8_t mode, std::uint8_t direction) {
  out.push_back(t.Type);
  out.push_back(t.Page);
  Put16(out, ConvertCode(t.Type, t.HIDCode));
  Put16(out, 0);
  out.push_back(mode);
  out.push_back(direction);
}

std::vector<DeviceEvent> UnmarshalMacroEvents(const std::string& text) {
  EventsWrapper w;
  if (auto st = base::JsonUnmarshal("{\"events\": " + text + "}", w); !st) {
    throw base::Errorf("Error in Unmarshalling of Macro Events, Error: %s", st.error().Text());
  }
  return w.events;
}

PlaybackOptions UnmarshalPlaybackOptions(const std::string& text, const char* what) {
  OptionsWrapper w;
  if (auto st = base::JsonUnmarshal("{\"playbackOptions\": " + text + "}", w); !st) {
    throw base::Errorf("Error in Unmarshalling of %s Playback Options, Error: %s", what, st.error().Text());
  }
  return w.playbackOptions;
}

Trigger UnmarshalTrigger(const std::string& text) {
  Trigger t;
  (void)base::JsonUnmarshal(text, t);  // what does not decode stays 0
  return t;
}

std::vector<DeviceEvent> AdjustDeviceEventsForPlaybackOptionsData(std::vector<DeviceEvent> events,
                                                                   const PlaybackOptions& o) {
  switch (o.Type) {
    case 1:
    case 2:
    case 3:
      events.push_back({4, 0, 0, o.RepeatDelay, 0});
      events.push_back({5, 0, 0, o.NumRepeats, 0});
      break;
    case 0:
    case 4: break;
    default:
      std::fputs(
          "Playback options data is of an unknown type.  Returning default events but you should probably add a case "
          "for this.\n",
          stdout);
      break;
  }
  return events;
}

std::shared_ptr<support::DeviceDeclaration> Declaration(std::uint32_t pid) {
  auto service = support::LegacyService();
  if (!service) throw base::Errorf("no device support service");
  auto decl = service->GetDeviceWithPID(pid);
  if (!decl) throw decl.error();
  if (!*decl) throw base::Errorf("could not find device %d", pid);
  return *decl;
}

bool BooleanFunction(const support::DeviceDeclaration& decl, std::uint32_t pid, const char* name) {
  auto r = support::EvalDeviceFunctionBase(&decl, name, nullptr, true);
  if (!r) throw base::Errorf("Error eval-ing \"%s\" for PID: %d, Error: %s", name, pid, r.error().Text());
  if (!*r || (*r)->Type != parenth::BooleanType) {
    throw base::Errorf("\"%s\" did not return a boolean value for PID: %d", name, pid);
  }
  return parenth::BooleanValue(r->get());
}

bool IsGuiKey(std::uint16_t code) { return code == 227 || code == 231; }
std::uint16_t GuiTwin(std::uint16_t code) { return code == 227 ? 231 : 227; }

// Every active handle gets the packet; the last failure is raised after the last handle.
void WriteToEveryHandle(const support::DeviceDeclaration& decl, std::uint32_t pid,
                        const std::vector<std::uint8_t>& packet, const char* what) {
  auto driver = support::DeviceDriver();
  if (!driver) throw base::Errorf("no device driver");
  std::optional<base::Error> failure;
  decl.IterateHandles([&](std::size_t, std::uint32_t handle) {
    if (std::uint32_t r = driver->Write(handle, 2, packet); r != 0) {
      failure = base::Errorf("Error writing %s for PID: %d, Error: %d", what, pid, r);
    }
    return true;
  });
  if (failure) throw *failure;
}

}  // namespace

std::uint16_t ConvertCode(std::uint8_t kind, std::uint16_t code) {
  if (kind != 0 && kind != 1) return code;
  if (code < 1 || code > 32) return 0;
  return static_cast<std::uint16_t>(std::uint32_t{1} << (code - 1));
}

std::vector<std::uint8_t> SerializableMacroBinding::Serialize() const {
  std::vector<std::uint8_t> out;
  out.reserve(20 + 8 * events.size());
  const std::uint8_t mode = MacroPlaybackMode(playbackOptions, isPassthrough);
  std::uint8_t direction = static_cast<std::uint8_t>(MacroTrigger.Direction);
  if (MacroTrigger.Type == 1 && MacroTrigger.HIDCode == 50) direction = 255;
  else if (mode == 9) direction = 1;
  Put32(out, macroType);
  Put32(out, static_cast<std::uint32_t>(12 + 8 * events.size()));
  PutTrigger(out, MacroTrigger, mode, direction);
  Put32(out, static_cast<std::uint32_t>(events.size()));
  for (const DeviceEvent& e : events) {
    out.push_back(e.Function);
    out.push_back(e.Page);
    Put16(out, (e.Function == 0 || e.Function == 7) ? ConvertCode(0, e.Code) : e.Code);
    Put32(out, e.Data);
  }
  return out;
}

std::vector<std::uint8_t> SerializableKveCommandBinding::Serialize() const {
  std::vector<std::uint8_t> out;
  out.reserve(20);
  std::uint8_t direction = static_cast<std::uint8_t>(MacroTrigger.Direction);
  if ((MacroTrigger.Type == 1 && MacroTrigger.HIDCode == 50) || (MacroTrigger.Type == 5 && MacroTrigger.HIDCode == 51)) {
    direction = 255;
  }
  Put32(out, kAddKveCommand);
  Put32(out, 12);
  PutTrigger(out, MacroTrigger, CommandPlaybackMode(playbackOptions, isPassthrough), direction);
  Put32(out, static_cast<std::uint32_t>(static_cast<std::uint64_t>(kveCommandId)));
  return out;
}

std::vector<SerializableMacroBinding> createSerializableMacros(const std::vector<MacroBindingWithEvents>& bindings,
                                                               std::uint32_t commandId, bool deployStoredMacros,
                                                               bool bothGuiKeys) {
  std::vector<SerializableMacroBinding> out;
  for (const auto& b : bindings) {
    if (commandId != kPlayMacroCommand && !deployStoredMacros && b.Type == "macro") continue;
    std::vector<DeviceEvent> events = UnmarshalMacroEvents(b.Events);
    PlaybackOptions options = UnmarshalPlaybackOptions(b.PlaybackOptionsData, "Macro");
    events = AdjustDeviceEventsForPlaybackOptionsData(std::move(events), options);
    SerializableMacroBinding rec{UnmarshalTrigger(b.TriggerData), options, std::move(events), commandId, b.IsPassthrough};
    const bool twin = bothGuiKeys && IsGuiKey(rec.MacroTrigger.HIDCode);
    out.push_back(rec);
    if (twin) {
      rec.MacroTrigger.HIDCode = GuiTwin(rec.MacroTrigger.HIDCode);
      out.push_back(std::move(rec));
    }
  }
  return out;
}

std::vector<SerializableKveCommandBinding> createSerializableKveCommands(const std::vector<KveCommandBinding>& bindings,
                                                                         bool bothGuiKeys) {
  std::vector<SerializableKveCommandBinding> out;
  for (const auto& b : bindings) {
    PlaybackOptions options = UnmarshalPlaybackOptions(b.PlaybackOptionsData, "KVE Command");
    SerializableKveCommandBinding rec{UnmarshalTrigger(b.TriggerData), options, b.KveCommandId, b.IsPassthrough};
    out.push_back(rec);
    if (bothGuiKeys && IsGuiKey(rec.MacroTrigger.HIDCode)) {
      rec.MacroTrigger.HIDCode = GuiTwin(rec.MacroTrigger.HIDCode);
      out.push_back(rec);
    }
  }
  return out;
}

void deployMacros(std::uint32_t pid, const std::vector<MacroBindingWithEvents>& bindings, std::uint32_t commandId) {
  auto decl = Declaration(pid);
  if (decl->IsCounterfeitFlag.load() != 0) return;
  const bool deployStored = BooleanFunction(*decl, pid, "do-deploy-macros");
  const bool bothGui = BooleanFunction(*decl, pid, "duo-windows-hid-deploy");
  const std::vector<std::uint8_t> packet =
      serializer::Serialize(createSerializableMacros(bindings, commandId, deployStored, bothGui));
  if (packet.empty()) return;
  // The steps stay out of the log: a key step may type a secret.
  base::LogDebug("Deploying Macros: %d bytes\n", packet.size());
  WriteToEveryHandle(*decl, pid, packet, "Macros");
}

void deployKveCommands(std::uint32_t pid, const std::vector<KveCommandBinding>& bindings) {
  auto decl = Declaration(pid);
  if (decl->IsCounterfeitFlag.load() != 0) return;
  const bool bothGui = BooleanFunction(*decl, pid, "duo-windows-hid-deploy");
  const std::vector<std::uint8_t> packet = serializer::Serialize(createSerializableKveCommands(bindings, bothGui));
  if (packet.empty()) return;
  if (support::DebugLoggingEnabled()) {
    std::fputs(base::Sprintf("Deploying KVE Command Bindings: %v\n", packet).c_str(), stdout);
  }
  WriteToEveryHandle(*decl, pid, packet, "KVE Command Bindings");
}

void clearMacrosAndKveCommandBindings(std::uint32_t pid) {
  auto decl = Declaration(pid);
  (void)support::EvalDeviceFunctionBase(decl.get(), "clear-macros", nullptr, true);
}

}  // namespace core::device
