// The onboard macro conversions over the store: a configuration's macro bindings written into
// a device's mapping records and macro data area, and the device's mappings and area read back
// into bindings and stored macros.
//
// Everything runs on the caller's task. The reading direction's removals and creations run in
// one database transaction; the current user comes from the hub before it opens, since the hub
// is never called inside one.
#include <algorithm>
#include <map>
#include <tuple>

#include <nlohmann/json.hpp>

#include "core/db/configurations.h"
#include "core/db/db.h"
#include "core/db/devices.h"
#include "core/device/support/functions.h"
#include "core/models/macro/convert/onboard.h"
#include "core/models/macro/macro.h"
#include "core/models/user/user.h"
#include "lib/base/json.h"
#include "lib/base/log.h"

namespace core::models::macro::convert {

namespace {

// Given as the configuration id, it skips the lookup and the loading of bindings, while the
// mappings are still parsed.
constexpr std::string_view kNoConfiguration = "NONE";

// Within these conversions a trigger is its code, page and type; never its direction.
using triggerKey = std::tuple<std::uint16_t, std::uint8_t, std::uint8_t>;
// Both overloads must use the same fields in the same order, since a binding is matched to a
// device button by comparing their results.
triggerKey keyOf(const types::Trigger& t) { return {t.HIDCode, t.Page, t.Type}; }
triggerKey keyOf(const BindingTrigger& t) { return {t.HIDCode, t.Page, t.Type}; }

// What both directions start from: `configId` is the id actually used (empty for "NONE"), and
// `mappings` keeps the order of the input so that index i still belongs to triggers[i].
struct resolvedConfiguration {
  std::string configId;
  std::vector<parsedMacroBinding> macros;
  std::vector<parsedSettingsMapping> mappings;
};

// Settles which configuration is meant, then decodes its macro bindings and the device's mappings.
// One undecodable binding or mapping fails the whole call, so callers have no partial result to
// deal with.
base::Result<resolvedConfiguration> resolveConfiguration(std::int64_t productId, const std::string& configId,
                                                         const nlohmann::json& mappings) {
  resolvedConfiguration out;
  const bool none = configId == kNoConfiguration;
  if (!none) out.configId = configId;
  // An empty id goes from the product id to the device, then with the current user to the last
  // active configuration. A failure at any step is returned; there is no fallback to "NONE".
  if (!none && configId.empty()) {
    auto device = db::FindDeviceByProductId(productId);
    if (!device) return base::Fail(device.error());
    auto users = user::Service();
    if (!users) return base::Fail("no current user service");
    auto current = users->GetCurrent();
    if (!current) return base::Fail(current.error());
    auto active = db::LastActiveConfigurationFor(device->Id, current->Id);
    if (!active) return base::Fail(active.error());
    out.configId = active->Id;
  }
  if (!none) {
    auto [bindings, st] = MacroBindingEventsForConfig(out.configId);
    if (!st) return base::Fail(st.error());
    for (const domains::MacroBindingWithEvents& b : bindings) {
      parsedMacroBinding m;
      m.Id = b.Id;
      m.Type = b.Type;
      m.IsPassthrough = b.IsPassthrough;
      if (auto d = base::JsonUnmarshal(b.TriggerData, m.Trigger); !d) return base::Fail(d.error());
      if (auto d = base::JsonUnmarshal(b.PlaybackOptionsData, m.PlaybackOptions); !d) return base::Fail(d.error());
      if (auto d = base::JsonUnmarshal(b.Events, m.Events); !d) return base::Fail(d.error());
      out.macros.push_back(std::move(m));
    }
  }
  // Null passes as an empty list, matching listSize, which counts it as 0.
  if (!mappings.is_array() && !mappings.is_null()) return base::Fail("mappings are not a list");
  if (mappings.is_array()) {
    for (const nlohmann::json& element : mappings) {
      auto m = ParseMapping(element);
      if (!m) return base::Fail(m.error());
      out.mappings.push_back(*m);
    }
  }
  return out;
}

// Anything but an array counts as 0, so an object given with no triggers gets past the length
// check and is then refused by resolveConfiguration.
std::size_t listSize(const nlohmann::json& list) { return list.is_array() ? list.size() : 0; }

// What a configuration's macros leave behind when they are cleared: for each trigger the name
// of a removed macro, or the macro binding still shared with other configurations.
struct clearedMacros {
  std::map<triggerKey, std::string> oldNames;
  std::map<triggerKey, parsedMacroBinding> current;
};

// Deletes the configuration's own macros and notes the ones it must keep. It stops at the first
// error with earlier deletions done, so it has to run inside the caller's transaction.
base::Status clearCurrentMacros(const resolvedConfiguration& config, clearedMacros& cleared,
                                std::vector<std::string>& removed) {
  auto model = MacroModelInstance();
  for (const parsedMacroBinding& binding : config.macros) {
    // Transparent and OS-macro bindings have no stored macro: nothing to remove.
    if (binding.Id.empty()) continue;
    auto users = ConfigsToDeployMacros(binding.Id);
    if (!users) return base::Fail(users.error());
    // A macro may go when no configuration is listed for it or just this one. With two listed, or
    // a different one, deleting it would break another configuration's binding.
    if (users->empty() || (users->size() == 1 && (*users)[0].Id == config.configId)) {
      // A binding may name a macro that is gone already: it is removed all the same, without a name.
      auto macro = model->Find(binding.Id);
      // Only "no rows" is tolerated. The lookup has to come before the deletion, because the name
      // cannot be read afterwards.
      if (!macro && !macro.error().Is(db::ErrNoRows())) return base::Fail(macro.error());
      if (auto st = model->DeleteAndRemoveFromDB(binding.Id); !st) return st;
      removed.push_back(binding.Id);
      // An empty name has the same effect as no entry: makeMacro then picks the next onboard name.
      cleared.oldNames[keyOf(binding.Trigger)] = macro ? macro->Name : std::string();
    } else {
      // The whole binding is kept, because makeMacro compares its events with those read from the
      // device.
      cleared.current[keyOf(binding.Trigger)] = binding;
    }
  }
  return {};
}

// A record waiting to become a stored macro. `oldName` and `currentMacro` are looked up by trigger
// in clearedMacros; either may be empty, and with both empty the macro is new in every respect.
struct macroToWrite {
  triggerKey trigger;
  std::string oldName;
  std::optional<parsedMacroBinding> currentMacro;
  std::vector<DeviceEvent> events;
};

// The macro's id: a shared macro with the same events, else a new one under the old name or the
// next free onboard name.
base::Result<std::string> makeMacro(std::int64_t userId, const macroToWrite& m, std::vector<std::string>& created) {
  // A reused macro is not added to `created`. If the events differ, a new macro is made and the
  // shared one stays as it is for its other configurations.
  if (m.currentMacro && eventsMatch(m.currentMacro->Events, m.events)) return m.currentMacro->Id;
  auto events = base::JsonMarshal(m.events);
  if (!events) return base::Fail(events.error());
  auto id = m.oldName.empty() ? MakeMacroWithOnboardName(userId, *events)
                              : MacroModelInstance()->Create(userId, m.oldName, *events, kDefaultRecordingOptions);
  if (id) created.push_back(*id);
  return id;
}

// Stores the macros in two passes and fills in the bindings that were left without a type and
// macro id. It changes `bindings` in place and matches them by trigger, not by position, since
// `macros` lacks the transparent ones.
base::Status writeMacros(std::int64_t userId, const std::vector<macroToWrite>& macros,
                         std::vector<ParsedBinding>& bindings, std::vector<std::string>& created) {
  std::map<triggerKey, std::size_t> byTrigger;
  // If two bindings have the same trigger, the later position wins and is the one that gets the
  // macro id.
  for (std::size_t i = 0; i < bindings.size(); ++i) byTrigger[keyOf(bindings[i].Trigger)] = i;
  // Macros that take over an old name are made before new ones are numbered.
  for (bool withOldName : {true, false}) {
    for (const macroToWrite& m : macros) {
      // The first pass skips macros with an empty old name, the second those with one, so each
      // macro is made exactly once.
      if (m.oldName.empty() == withOldName) continue;
      auto id = makeMacro(userId, m, created);
      if (!id) return base::Fail(id.error());
      if (auto it = byTrigger.find(m.trigger); it != byTrigger.end()) {
        bindings[it->second].Type = std::string(domains::kBindingMacro);
        bindings[it->second].MacroId = *id;
      }
    }
  }
  return {};
}

}  // namespace

// Goes through the buttons in order and packs their macros one after another into a zeroed area.
// The returned mappings line up with `triggers`.
std::pair<OnboardMacroMemory, base::Status> DeradorConvertToOnboardMacros(
    std::int64_t productId, const std::string& configId, const nlohmann::json& mappings,
    const std::vector<BindingTrigger>& triggers, std::int64_t size, std::uint8_t macroFunction) {
  OnboardMacroMemory out;
  // The loop below indexes `triggers` by mapping position, so unequal lengths must be refused
  // first.
  if (listSize(mappings) != triggers.size()) {
    return {std::move(out),
            base::Fail(base::Sprintf("DeradorConvertToOnboardMacros: mismatch between mappings and triggers lengths (%d : %d)",
                                     listSize(mappings), triggers.size()))};
  }
  auto config = resolveConfiguration(productId, configId, mappings);
  if (!config) return {std::move(out), base::Fail(config.error())};
  // A negative size gives an empty area instead of wrapping to a huge unsigned one.
  out.Data.assign(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)), 0);
  std::size_t position = 0;
  for (std::size_t i = 0; i < config->mappings.size(); ++i) {
    const parsedSettingsMapping& mapping = config->mappings[i];
    const parsedMacroBinding* macro = nullptr;
    // If several bindings share a trigger, the first one is written, whatever their directions.
    for (const parsedMacroBinding& m : config->macros) {
      if (keyOf(m.Trigger) == keyOf(triggers[i])) {
        macro = &m;
        break;
      }
    }
    if (!macro) {
      // A button without a macro binding keeps its mapping and takes up no room in the area.
      out.Mappings.push_back(mapping);
      continue;
    }
    auto written = deradorTranslateMacroToOnboard(*macro, out.Data, position, mapping, macroFunction);
    if (!written) return {std::move(out), base::Fail(written.error())};
    // The position comes back unchanged when nothing was written, so the next macro is tried at
    // the same place.
    position = written->position;
    out.Mappings.push_back(written->mapping);
  }
  return {std::move(out), {}};
}

base::Result<std::pair<nlohmann::json, std::vector<std::uint8_t>>> DeradorOnboardConversion(
    std::uint32_t productId, const std::string& configId, const nlohmann::json& mappings,
    const std::vector<BindingTrigger>& triggers, std::int64_t size, std::uint8_t macroFunction) {
  auto [memory, st] = DeradorConvertToOnboardMacros(productId, configId, mappings, triggers, size, macroFunction);
  if (!st) return base::Fail(st.error());
  return std::pair{MappingsJson(memory.Mappings), std::move(memory.Data)};
}

// Clears the configuration's own macros, decodes the records the mappings point to, and stores the
// macros last. The store is changed inside the transaction alone, and `work` collects the results
// until it is known whether that commits.
std::pair<OnboardBindings, base::Status> DeradorConvertToBindings(std::int64_t productId, const std::string& configId,
                                                                  const nlohmann::json& mappings,
                                                                  const std::vector<BindingTrigger>& triggers,
                                                                  const std::vector<std::uint8_t>& data,
                                                                  std::uint8_t macroFunction) {
  OnboardBindings out;
  if (listSize(mappings) != triggers.size()) {
    return {std::move(out),
            base::Fail(base::Sprintf("DeradorConvertToBindings: mismatch between mappings and triggers lengths (%d : %d)",
                                     listSize(mappings), triggers.size()))};
  }
  auto config = resolveConfiguration(productId, configId, mappings);
  if (!config) return {std::move(out), base::Fail(config.error())};
  auto users = user::Service();
  if (!users) return {std::move(out), base::Fail("no current user service")};
  // The user is needed here even with a given id or "NONE", because new macros are created for
  // that user.
  auto user = users->GetCurrent();
  if (!user) return {std::move(out), base::Fail(user.error())};

  // Built inside the transaction; kept only when it commits.
  OnboardBindings work;
  auto st = db::Transaction([&](dbconfig::Tx&) -> base::Status {
    clearedMacros cleared;
    // Clearing comes first because the loop looks up old names and shared macros in `cleared`.
    if (auto c = clearCurrentMacros(*config, cleared, work.RemovedMacroIds); !c) return c;
    std::vector<macroToWrite> toWrite;
    for (std::size_t i = 0; i < config->mappings.size(); ++i) {
      const parsedSettingsMapping& mapping = config->mappings[i];
      // A button with another function is passed on unchanged and gets no binding.
      if (mapping.Function != macroFunction) {
        work.Mappings.push_back(mapping);
        continue;
      }
      // The position is stored divided by 4, low byte first: key codes {0, 0, 0x10, 0x01} give
      // 0x0110 = 272, so the record starts at byte 1088. The shift binds tighter than the or, so
      // just the high byte is shifted.
      const std::size_t offset = static_cast<std::size_t>(mapping.KeyCodes[2] | mapping.KeyCodes[3] << 8) * 4;
      auto [record, read] = deradorTranslateOnboardToMacro(data, offset, triggers[i]);
      if (!read) return read;
      // A transparent action is described completely by its binding; the other records need a
      // stored macro.
      if (record.binding.Type != domains::kBindingTransparentMacro) {
        const triggerKey key = keyOf(triggers[i]);
        // Just the events are moved out here; `record.binding` is still intact and is moved below.
        macroToWrite m{key, {}, std::nullopt, std::move(record.events)};
        if (auto it = cleared.oldNames.find(key); it != cleared.oldNames.end()) m.oldName = it->second;
        if (auto it = cleared.current.find(key); it != cleared.current.end()) m.currentMacro = it->second;
        toWrite.push_back(std::move(m));
      }
      work.Bindings.push_back(std::move(record.binding));
      // The record's position is dropped, and the first key code becomes the low byte of the HID
      // code: 0x0104 gives 0x04.
      work.Mappings.push_back(
          {mapping.HIDCode, kPlayMacroFunction, {static_cast<std::uint8_t>(mapping.HIDCode & 0xFF), 0, 0, 0}});
    }
    // Runs after every record has been decoded, so an unreadable record ends the transaction
    // before a macro is made.
    return writeMacros(user->Id, toWrite, work.Bindings, work.CreatedMacroIds);
  });
  if (!st) {
    // Rolled back: nothing was removed or made.
    out.Mappings = std::move(work.Mappings);
    // The lists of removed and created ids are left empty in `out`, since neither change outlived
    // the rollback.
    out.Bindings = std::move(work.Bindings);
    return {std::move(out), std::move(st)};
  }
  return {std::move(work), {}};
}

}  // namespace core::models::macro::convert
