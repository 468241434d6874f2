#include "core/models/macro/macro.h"

#include <set>

#include <nlohmann/json.hpp>

#include "core/db/bindings.h"
#include "core/db/configurations.h"
#include "core/db/db.h"
#include "core/db/devices.h"
#include "core/db/macros.h"
#include "core/device/handler.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "shared/types/trigger.h"

namespace core::models::macro {

base::JsonFields MacroValidations::JsonDecl() {
  return {"MacroValidations", {base::JsonField<&MacroValidations::NameValidations>("nameValidations")}};
}

// ---- The macro model -------------------------------------------------------------------------

MacroModel::MacroModel(std::shared_ptr<core::device::IDeviceHandler> handler) : handler_(std::move(handler)) {}

std::shared_ptr<core::device::IDeviceHandler> MacroModel::handler() const {
  return handler_ ? handler_ : core::device::DeviceHandlerInstance();
}

base::Status MacroModel::ClearNew() { return db::ClearNewMacroFlags(); }

base::Result<std::string> MacroModel::Create(std::int64_t userId, std::string_view name, std::string_view events,
                                             std::string_view recordingOptions) {
  return db::InsertUID("insert into macros(user_id, name, events, recording_options) values (?, ?, ?, ?)",
                       db::Params(userId, std::string(name), std::string(events), std::string(recordingOptions)));
}

base::Status MacroModel::Delete(std::string_view macroId) {
  auto configs = ConfigsToDeployMacros(macroId);
  if (!configs) return std::unexpected(configs.error());
  if (auto st = db::DeleteMacro(macroId); !st) return st;
  return deployMacrosForConfigs(*configs);
}

base::Status MacroModel::DeleteAndRemoveFromDB(std::string_view macroId) { return db::DeleteMacroAndRemoveFromDB(macroId); }

// The store answers an unknown id with an empty record; the model's look-up fails for it, so
// that no caller takes an empty macro for a stored one.
base::Result<domains::Macro> MacroModel::Find(std::string_view macroId) {
  auto m = db::FindMacroById(macroId);
  if (m && m->Id.empty()) return base::Fail(db::ErrNoRows());
  return m;
}

base::Result<std::vector<domains::Macro>> MacroModel::FindAllByUser(std::int64_t userId) {
  return db::MacrosForUser(userId, false);
}

base::Result<std::vector<domains::Macro>> MacroModel::FindNewMacros() { return db::FindNewMacros(); }

base::Status MacroModel::MarkAsNew(std::string_view macroId) { return db::MarkMacroAsNew(macroId); }

base::Status MacroModel::Update(const domains::Macro& macro) {
  auto configs = ConfigsToDeployMacros(macro.Id);
  if (!configs) return std::unexpected(configs.error());
  if (auto st = db::UpdateMacro(macro); !st) return st;
  return deployMacrosForConfigs(*configs);
}

base::Result<MacroValidations> MacroModel::ValidateMacro(std::int64_t userId, const domains::Macro& macro) {
  MacroValidations v;
  if (base::strings::TrimSpace(macro.Name).empty()) {
    v.NameValidations.push_back("nameRequired");
    return v;
  }
  // The name as given, untrimmed, is what is compared.
  auto available = db::IsMacroNameAvailable(macro.Name, macro.Id, userId);
  if (!available) return std::unexpected(available.error());
  if (!*available) v.NameValidations.push_back("nameTaken");
  return v;
}

base::Status MacroModel::deployMacrosForConfigs(const std::vector<domains::Configuration>& configs) {
  for (const domains::Configuration& c : configs) {
    auto device = db::FindDeviceById(c.DeviceId);
    if (!device) return std::unexpected(device.error());
    auto [bindings, st] = MacroBindingEventsForConfig(c.Id);
    if (!st) return st;
    if (auto dst = handler()->DeployMacros(static_cast<std::uint32_t>(device->ConnectedProductId), bindings); !dst) {
      return dst;
    }
  }
  return {};
}

std::shared_ptr<IMacroModel> MacroModelInstance() {
  static const std::shared_ptr<IMacroModel> model = std::make_shared<MacroModel>();
  return model;
}

// ---- Package operations ----------------------------------------------------------------------

base::Result<std::vector<domains::Configuration>> ConfigsToDeployMacros(std::string_view macroId) {
  auto active = db::FindAllActiveConfigurations();
  if (!active) return active;
  std::vector<domains::Configuration> out;
  for (domains::Configuration& c : *active) {
    auto bindings = db::MacrosBindingsWithEventsForConfigAndMacro(c.Id, macroId);
    // A configuration whose bindings cannot be read is passed over.
    if (bindings && !bindings->empty()) out.push_back(std::move(c));
  }
  return out;
}

base::Result<std::string> MakeMacroWithOnboardName(std::int64_t userId, std::string_view events) {
  auto macros = MacroModelInstance()->FindAllByUser(userId);
  if (!macros) return std::unexpected(macros.error());
  std::set<std::string> taken;
  for (const domains::Macro& m : *macros) taken.insert(base::strings::ToLower(m.Name));
  std::string name;
  for (std::int64_t n = 1;; ++n) {
    name = base::Sprintf("Onboard Macro %d", n);
    if (!taken.contains(base::strings::ToLower(name))) break;
  }
  return MacroModelInstance()->Create(userId, name, events, kDefaultRecordingOptions);
}

std::pair<std::vector<domains::MacroBindingWithEvents>, base::Status> MacroBindingEventsForConfig(
    std::string_view configId) {
  auto stored = db::MacrosBindingsWithEventsForConfig(configId);
  if (!stored) return {{}, std::unexpected(stored.error())};
  std::vector<domains::MacroBindingWithEvents> out = std::move(*stored);

  // Transparent bindings that cannot be read are left out; the others still deploy.
  if (auto transparent = db::TransparentMacroBindingsForConfig(configId)) {
    for (const domains::TransparentMacroBinding& b : *transparent) {
      if (auto m = transformTransparentMacroBindingIntoEvents(b)) out.push_back(std::move(*m));
    }
  }

  auto os = db::OSMacroBindingsForConfig(configId);
  if (!os) return {std::move(out), std::unexpected(os.error())};
  for (const domains::OSMacroBinding& b : *os) {
    if (auto m = transformOSMacroBindingIntoEvents(b, OSMacrosInstance())) out.push_back(std::move(*m));
  }
  return {std::move(out), {}};
}

// ---- Transparent and OS macros ---------------------------------------------------------------

DeviceEvent MakeEvent(std::uint8_t type, std::uint8_t page, std::uint16_t code, std::uint32_t data) {
  DeviceEvent e;
  e.Function = type;
  e.Page = page;
  e.Code = code;
  e.Data = data;
  return e;
}

namespace {

constexpr std::uint8_t kMouseButton = 0, kWheel = 1, kKey = 2, kDelay = 4;
constexpr std::uint8_t kTransparentMouse = 7, kTransparentKey = 8;
constexpr std::uint32_t kWheelDown = 0xFFFFFFFF;  // -1 in the event's unsigned field

base::Result<std::string> marshalEventsIntoBinding(const std::vector<DeviceEvent>& events) {
  auto text = base::JsonMarshal(events);
  if (!text) {
    base::LogError("Error in marshalEventsIntoBinding: %#v", text.error());
    return text;
  }
  base::LogInfo("Marshal success, bytes: %#v", std::vector<std::uint8_t>(text->begin(), text->end()));
  base::LogInfo("and resulting string: %s", *text);
  return text;
}

std::vector<DeviceEvent> transparentEvents(const domains::TransparentMacroData& d, const domains::PlaybackOptions& p) {
  if (d.Type == 0 && d.HIDCode == 0 && d.Page == 0) return {};
  if (d.Type == kWheel) {
    DeviceEvent first = MakeEvent(kWheel, d.Page, d.HIDCode, 0);
    if (d.HIDCode == 49) first = MakeEvent(kWheel, d.Page, 0, 1);
    if (d.HIDCode == 50) first = MakeEvent(kWheel, d.Page, 0, kWheelDown);
    return {first, MakeEvent(kWheel, d.Page, 0, 0)};
  }
  if (p.Type >= 1 && p.Type <= 3) {
    std::uint8_t t = d.Type == kTransparentMouse ? kMouseButton : d.Type == kTransparentKey ? kKey : d.Type;
    return {MakeEvent(t, d.Page, d.HIDCode, 1), MakeEvent(kDelay, 0, 0, 1), MakeEvent(t, d.Page, d.HIDCode, 0)};
  }
  return {MakeEvent(d.Type, d.Page, d.HIDCode, 0)};
}

// The deployable form of a transparent or OS macro binding, logged as it is made: `what` names
// the kind, `prefix` and `source` the binding's own line beside its trigger.
template <class B>
std::optional<domains::MacroBindingWithEvents> withEvents(const B& binding, const std::vector<DeviceEvent>& list,
                                                          const char* type, const char* what, const char* prefix,
                                                          std::pair<const char*, std::string> source) {
  auto events = marshalEventsIntoBinding(list);
  if (!events) return std::nullopt;
  domains::MacroBindingWithEvents out;
  out.TriggerData = binding.TriggerData;
  out.PlaybackOptionsData = binding.PlaybackOptionsData;
  out.Events = *events;
  out.IsPassthrough = binding.IsPassthrough;
  out.Type = type;
  base::LogInfo("%s marshaled into Macro Binding", what);
  base::LogInfo("%s trigger data: %s", prefix, binding.TriggerData);
  base::LogInfo("%s %s: %s", prefix, source.first, source.second);
  base::LogInfo("Result trigger data: %s", out.TriggerData);
  base::LogInfo("Result event data: %s", out.Events);
  return out;
}

}  // namespace

std::optional<domains::MacroBindingWithEvents> transformTransparentMacroBindingIntoEvents(
    const domains::TransparentMacroBinding& binding) {
  // Texts that do not decode leave their fields zero.
  types::Trigger trigger;
  (void)base::JsonUnmarshal(binding.TriggerData, trigger);
  domains::PlaybackOptions playback;
  (void)base::JsonUnmarshal(binding.PlaybackOptionsData, playback);
  domains::TransparentMacroData data;
  (void)base::JsonUnmarshal(binding.TransparentMacroData, data);

  bool sameType = data.Type == trigger.Type || (trigger.Type == 0 && data.Type == kTransparentMouse) ||
                  (trigger.Type == kKey && data.Type == kTransparentKey);
  if (data.HIDCode == trigger.HIDCode && data.Page == trigger.Page && sameType && playback.Type == 0 &&
      trigger.Direction == 1) {
    base::LogInfo(
        "Transparent Macro Binding with trigger %#v ignored because the transparent macro data is the same as the "
        "trigger",
        trigger);
    return std::nullopt;
  }

  return withEvents(binding, transparentEvents(data, playback), "macro", "Transparent Macro Binding", "TMB",
                    {"macro data", binding.TransparentMacroData});
}

std::optional<domains::MacroBindingWithEvents> transformOSMacroBindingIntoEvents(const domains::OSMacroBinding& binding,
                                                                                 IOSMacros& table) {
  auto list = table.GetEventsForMacro(binding.OSMacroType);
  if (!list) return std::nullopt;
  return withEvents(binding, *list, "os_macro", "OS Macro Binding", "OSMB", {"macro type", binding.OSMacroType});
}

}  // namespace core::models::macro
