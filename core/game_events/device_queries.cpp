// Game-integration device queries.
#include "core/game_events/device_queries.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/device/support/functions.h"
#include "core/device/support/service.h"
#include "core/game_events/device_hooks.h"
#include "core/game_events/sandbox.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "parenth/debug_hooks.h"
#include "parenth/environment.h"
#include "parenth/frame.h"
#include "parenth/lists_util.h"
#include "parenth/primitives.h"

namespace core::game_events {
namespace {

using parenth::Data;
using parenth::DataPtr;

std::mutex devicesMu;
// Guarded by devicesMu; never destroyed (queries may run while the process exits).
std::shared_ptr<core::device::support::LegacyServiceInterface>& devicesOverride =
    *new std::shared_ptr<core::device::support::LegacyServiceInterface>();

std::shared_ptr<core::device::support::LegacyServiceInterface> Devices() {
  {
    std::lock_guard g(devicesMu);
    if (devicesOverride) return devicesOverride;
  }
  return core::device::support::LegacyService();
}

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

bool IsTrue(const Data* d) { return d != nullptr && d->Type == parenth::BooleanType && parenth::BooleanValue(d); }
bool IsIntegerArg(const Data* d) { return d != nullptr && d->Type == parenth::IntegerType; }
bool IsListArg(const Data* d) { return d != nullptr && (d->Type == parenth::ConsCellType || d->Type == parenth::AlistType); }

std::string TrimNameColons(std::string s) {
  while (!s.empty() && s.back() == ':') s.pop_back();
  return s;
}

// The integer of a count or size: an integer, a float truncated, anything else 0.
std::int64_t Truncated(const Data* d) {
  if (d == nullptr) return 0;
  if (d->Type == parenth::IntegerType || d->Type == parenth::FloatType) return parenth::IntegerValue(d);
  return 0;
}

std::pair<std::int64_t, std::optional<base::Error>> ZoneCount(std::uint32_t id, const char* function) {
  auto r = EvalDeviceFunction(id, function);
  if (!r) {
    Print(base::Sprintf("error calling %s function: %#v\n", function, r.error()));
    return {0, r.error()};
  }
  if (IsIntegerArg(*r)) return {parenth::IntegerValue(*r), std::nullopt};
  Print("returning 0 because data was nil or not an integer");
  return {0, std::nullopt};
}

bool BooleanQuery(std::uint32_t id, const char* function) {
  auto r = EvalDeviceFunction(id, function);
  if (!r) {
    Print(base::Sprintf("error calling %s function: %#v\n", function, r.error()));
    return false;
  }
  if (*r != nullptr && (*r)->Type == parenth::BooleanType) return parenth::BooleanValue(*r);
  Print("returning false because data was nil or not a boolean");
  return false;
}

bool SpecifierIncludes(const std::string& specifier, const char* everyName, bool (*test)(std::uint32_t)) {
  if (specifier == everyName) return true;
  for (std::uint32_t id : GetConnectedGameIntegrationDeviceIds(false)) {
    if (!test(id)) continue;
    if (specifier == std::to_string(id)) return true;
    auto types = GetDeviceTypesForProductId(id);
    if (!types) return false;
    for (const auto& t : *types) {
      if (t == specifier) return true;
    }
  }
  return false;
}

using core::device::support::DeviceDeclaration;

// The value a call of `fn` with no arguments is known to give without running it: a function of
// no parameters whose body is one boolean, number or string (the usual
// `(define (is-rgb-device) #t)`) gives that very cell, as the evaluator returns a self-evaluating
// value as it stands. Null for every other value, and while the debugger or the profiler
// watches calls (they must see this one). The binding is looked up on every query, so a device
// function redefined later is seen at once; nothing is remembered between queries.
Data* KnownResultOfCall(Data* fn) {
  parenth::Function* f = parenth::FunctionValue(fn);
  if (f == nullptr || !parenth::NilP(f->Params.get()) || f->VarArgs || f->RequiredArgCount != 0) return nullptr;
  Data* body = f->Body.get();
  if (!parenth::IsConsKind(body) || parenth::NilP(body) || !parenth::NilP(parenth::Cdr(body))) return nullptr;
  Data* only = parenth::Car(body);
  if (only == nullptr) return nullptr;
  switch (only->Type) {
    case parenth::BooleanType:
    case parenth::IntegerType:
    case parenth::FloatType:
    case parenth::StringType:
      break;
    default:
      return nullptr;
  }
  if (parenth::Debugger().Engaged() || parenth::ProfilingOn()) return nullptr;
  return only;
}

// EvalDeviceFunction on a declaration already looked up (null: the same error), skipping the
// call when its result is known.
base::Result<DataPtr> EvalOnDeclaration(const DeviceDeclaration* decl, Data* symbol) {
  const std::string& name = parenth::SymbolName(symbol);
  if (decl == nullptr) return base::Fail(base::Sprintf("Error getting self environment when running function %s", name));
  if (decl->Env) {
    // As the device runtime finds a device function: the name's value seen from the declaration.
    DataPtr fn = decl->Env->ValueOfWithFunctionSlotCheck(symbol, false);
    if (Data* known = KnownResultOfCall(fn.get())) return DataPtr(known);
  }
  return core::device::support::EvalDeviceFunctionBase(decl, name, nullptr, true);
}

base::Result<bool> IsGameIntegrationDeclaration(const DeviceDeclaration* decl) {
  if (decl == nullptr || !decl->DefinitelyNotABootloader) return false;
  auto r = core::device::support::EvalDeviceFunctionBase(decl, "interface", nullptr, true);
  if (!r) return std::unexpected(r.error());
  parenth::FrameMap* frame = parenth::FrameValue(*r);
  return frame != nullptr && !frame->HasSlot("unsupported-device:");
}

struct ConnectedDevice {
  std::uint32_t id;
  std::shared_ptr<DeviceDeclaration> decl;
};

// What a device's declaration says of game integration, asked of its device functions once for
// as long as the device stays connected with that declaration and those functions (every
// dispatch asks): whether it takes part, and its initial event bits. A declaration loaded anew,
// one marked no bootloader since, or one whose "interface", "is-rgb-device",
// "is-tactile-device" or "is-screened-device" was defined anew, is asked again; failures are
// never kept. The functions are taken to answer alike while they stay the same.
struct DeviceFacts {
  std::weak_ptr<DeviceDeclaration> decl;
  const DeviceDeclaration* raw = nullptr;
  bool notBootloader = false;
  std::array<DataPtr, 4> functions;
  bool gameIntegration = false;
  std::optional<std::int64_t> bits;

  static std::array<DataPtr, 4> FunctionsOf(const DeviceDeclaration& d) {
    static Data* const names[] = {parenth::Intern("is-rgb-device"), parenth::Intern("is-tactile-device"),
                                  parenth::Intern("is-screened-device")};
    std::array<DataPtr, 4> out;
    out[0] = core::device::support::GetLocalOrInheritedFunctionNamed(d, "interface");
    for (int i = 0; i < 3 && d.Env; ++i) out[i + 1] = d.Env->ValueOfWithFunctionSlotCheck(names[i], false);
    return out;
  }
  bool Describes(const std::shared_ptr<DeviceDeclaration>& d) const {
    if (!d || raw != d.get() || decl.expired() || notBootloader != d->DefinitelyNotABootloader) return false;
    const std::array<DataPtr, 4> now = FunctionsOf(*d);
    for (size_t i = 0; i < now.size(); ++i) {
      if (now[i].get() != functions[i].get()) return false;
    }
    return true;
  }
};
std::mutex factsMu;
// Guarded by factsMu, by device id; never destroyed (queries may run while the process exits).
std::unordered_map<std::uint32_t, DeviceFacts>& facts = *new std::unordered_map<std::uint32_t, DeviceFacts>();

// The devices of GetConnectedGameIntegrationDeviceIds with the declaration each was judged by.
std::vector<ConnectedDevice> ConnectedGameIntegrationDevices(bool includeLocked) {
  std::vector<ConnectedDevice> out;
  auto devices = Devices();
  if (!devices) return out;
  const std::vector<std::uint32_t> connected = devices->ConnectedDeviceIds();
  for (std::uint32_t id : connected) {
    std::shared_ptr<DeviceDeclaration> decl;
    if (auto d = devices->GetDeviceWithPID(id)) decl = *d;
    std::optional<bool> known;
    {
      std::lock_guard g(factsMu);
      auto it = facts.find(id);
      if (it != facts.end() && it->second.Describes(decl)) known = it->second.gameIntegration;
    }
    if (!known) {
      auto yes = IsGameIntegrationDeclaration(decl.get());
      if (!yes) {
        base::LogError("error checking whether device %d takes part in game integration: %s", id, yes.error().Text());
        continue;
      }
      known = *yes;
      if (decl) {
        std::lock_guard g(factsMu);
        facts[id] = DeviceFacts{decl, decl.get(), decl->DefinitelyNotABootloader, DeviceFacts::FunctionsOf(*decl), *yes,
                                std::nullopt};
      }
    }
    if (*known && (includeLocked || !IsTemporarilyLocked(id))) out.push_back({id, std::move(decl)});
  }
  std::lock_guard g(factsMu);
  std::erase_if(facts, [&](const auto& entry) {
    return std::find(connected.begin(), connected.end(), entry.first) == connected.end();
  });
  return out;
}

std::int64_t InitialEventBitmask(const DeviceDeclaration* decl, bool* failed = nullptr);

// InitialEventBitmask of a device's declaration, asked once (see DeviceFacts).
std::int64_t KnownInitialEventBitmask(const ConnectedDevice& device) {
  {
    std::lock_guard g(factsMu);
    auto it = facts.find(device.id);
    if (it != facts.end() && it->second.Describes(device.decl) && it->second.bits) return *it->second.bits;
  }
  bool failed = false;
  const std::int64_t bits = InitialEventBitmask(device.decl.get(), &failed);
  if (failed) return bits;
  std::lock_guard g(factsMu);
  auto it = facts.find(device.id);
  if (it != facts.end() && it->second.Describes(device.decl)) it->second.bits = bits;
  return bits;
}

std::int64_t InitialEventBitmask(const DeviceDeclaration* decl, bool* failed) {
  static Data* const rgb = parenth::Intern("is-rgb-device");
  static Data* const tactile = parenth::Intern("is-tactile-device");
  static Data* const screened = parenth::Intern("is-screened-device");
  std::int64_t bits = 15;
  struct Kind {
    Data* function;
    std::int64_t bit;
  } kinds[] = {{rgb, LightingType}, {tactile, TactileType}, {screened, ScreenedType}};
  for (const Kind& k : kinds) {
    auto r = EvalOnDeclaration(decl, k.function);
    if (!r) {
      Print(base::Sprintf("error calling %s function: %s\n", parenth::SymbolName(k.function), r.error().Text()));
      if (failed) *failed = true;
      return bits;
    }
    if (IsTrue(*r)) bits &= ~k.bit;
  }
  return bits;
}

}  // namespace

void SetDeviceService(std::shared_ptr<core::device::support::LegacyServiceInterface> devices) {
  std::lock_guard g(devicesMu);
  devicesOverride = std::move(devices);
}

base::Result<DataPtr> EvalDeviceFunction(std::uint32_t id, std::string_view name) {
  auto devices = Devices();
  std::shared_ptr<core::device::support::DeviceDeclaration> decl;
  if (devices) {
    auto d = devices->GetDeviceWithPID(id);
    if (d) decl = *d;
  }
  if (!decl) return base::Fail(base::Sprintf("Error getting self environment when running function %s", name));
  return core::device::support::EvalDeviceFunctionBase(decl.get(), name, nullptr, true);
}

base::Result<bool> IsGameIntegrationDevice(std::uint32_t id) {
  auto devices = Devices();
  if (!devices) return false;
  auto d = devices->GetDeviceWithPID(id);
  return IsGameIntegrationDeclaration(d ? d->get() : nullptr);
}

std::vector<std::uint32_t> GetConnectedGameIntegrationDeviceIds(bool includeLocked) {
  std::vector<std::uint32_t> out;
  for (const auto& device : ConnectedGameIntegrationDevices(includeLocked)) out.push_back(device.id);
  return out;
}

base::Result<std::vector<std::string>> GetDeviceTypesForProductId(std::uint32_t id) {
  auto r = EvalDeviceFunction(id, "device-type");
  if (!r) return std::unexpected(r.error());
  std::vector<std::string> out;
  if (!IsListArg(*r)) return out;
  for (const DataPtr& el : parenth::lists::Elements(*r)) {
    if (el != nullptr && (el->Type == parenth::StringType || el->Type == parenth::SymbolType)) {
      out.push_back(parenth::StringValue(el));
    }
  }
  return out;
}

base::Result<std::string> GetMainLightingTypeForProductId(std::uint32_t id) {
  auto r = EvalDeviceFunction(id, "base-lighting-type");
  if (!r) return std::unexpected(r.error());
  if (*r != nullptr && ((*r)->Type == parenth::StringType || (*r)->Type == parenth::SymbolType)) {
    return parenth::StringValue(*r);
  }
  return std::string();
}

base::Result<std::int64_t> GetMainProductIdForDevice(std::uint32_t id) {
  auto r = EvalDeviceFunction(id, "get-main-product-id");
  if (!r) {
    base::LogInfo("error calling get-main-product-id function: %#v\n", r.error());
    return std::unexpected(r.error());
  }
  if (IsIntegerArg(*r)) return parenth::IntegerValue(*r);
  base::LogInfo("returning 0 because data was nil or not an integer");
  return 0;
}

std::pair<std::int64_t, std::optional<base::Error>> NumberOfLightingZonesForDevice(std::uint32_t id) {
  return ZoneCount(id, "number-of-lighting-zones");
}
std::pair<std::int64_t, std::optional<base::Error>> NumberOfTactileZonesForDevice(std::uint32_t id) {
  return ZoneCount(id, "number-of-tactile-zones");
}
std::pair<std::int64_t, std::optional<base::Error>> NumberOfScreenZonesForDevice(std::uint32_t id) {
  return ZoneCount(id, "number-of-screen-zones");
}

base::Result<std::vector<VyrelScreenDimensions>> ScreenDimensionsForDevice(std::uint32_t id) {
  auto r = EvalDeviceFunction(id, "screen-dimensions");
  if (!r) {
    Print(base::Sprintf("error calling screen-dimensions function: %#v\n", r.error()));
    return std::unexpected(r.error());
  }
  std::vector<VyrelScreenDimensions> out;
  parenth::FrameMap* frame = parenth::FrameValue(*r);
  if (frame == nullptr) return out;
  for (const auto& [name, value] : frame->SortedSlots()) {
    out.push_back({TrimNameColons(name), Truncated(parenth::Nth(value, 1)), Truncated(parenth::Nth(value, 2))});
  }
  return out;
}

base::Result<std::map<std::string, std::int64_t>> ScreenMaxLinesSupportedForDevice(std::uint32_t id) {
  auto r = EvalDeviceFunction(id, "max-lines-supported-per-screen-zone");
  if (!r) {
    base::LogError("error calling max-lines-supported-per-screen-zone: %#v\n", r.error());
    return std::unexpected(r.error());
  }
  std::map<std::string, std::int64_t> out;
  parenth::FrameMap* frame = parenth::FrameValue(*r);
  if (frame == nullptr) return out;
  for (const auto& [name, value] : frame->SortedSlots()) out[TrimNameColons(name)] = Truncated(value);
  return out;
}

bool isRgbPerZoneDevice(std::uint32_t id) { return BooleanQuery(id, "is-rgb-per-key-zone-device"); }
bool isRgbCompositeZoneDevice(std::uint32_t id) { return BooleanQuery(id, "is-rgb-composite-zone-device"); }

std::vector<std::uint32_t> getConnectedGameIntegrationRgbPerZoneDeviceIds() {
  std::vector<std::uint32_t> out;
  for (std::uint32_t id : GetConnectedGameIntegrationDeviceIds(false)) {
    if (isRgbPerZoneDevice(id)) out.push_back(id);
  }
  return out;
}

std::vector<std::uint32_t> getConnectedGameIntegrationRgbCompositeZoneDeviceIds() {
  std::vector<std::uint32_t> out;
  for (std::uint32_t id : GetConnectedGameIntegrationDeviceIds(false)) {
    if (isRgbCompositeZoneDevice(id)) out.push_back(id);
  }
  return out;
}

base::Result<std::map<std::string, std::vector<std::int64_t>>> getSpecifiedCustomZoneKeyArraysForDevice(
    std::uint32_t id, const std::string& functionName) {
  auto r = EvalDeviceFunction(id, functionName);
  if (!r) {
    Print(base::Sprintf("error calling %s function: %#v\n", functionName, r.error()));
    return std::unexpected(r.error());
  }
  std::map<std::string, std::vector<std::int64_t>> out;
  parenth::FrameMap* frame = parenth::FrameValue(*r);
  if (frame == nullptr) return out;
  for (const auto& [name, value] : frame->SortedSlots()) {
    std::string key;
    for (char c : name) {
      if (c != ':') key += c;
    }
    if (parenth::NilP(value)) {
      out[key] = {};
    } else if (IsIntegerArg(value)) {
      out[key] = {parenth::IntegerValue(value)};
    } else if (IsListArg(value)) {
      auto& keys = out[key];
      for (const DataPtr& el : parenth::lists::Elements(value)) {
        if (IsIntegerArg(el)) keys.push_back(parenth::IntegerValue(el));
      }
    }
  }
  return out;
}

bool doesSpecifierIncludeAnyPerKeyRgbDevices(const std::string& specifier) {
  return SpecifierIncludes(specifier, "rgb-per-key-zones", &isRgbPerZoneDevice);
}
bool doesSpecifierIncludeAnyCompositeRgbDevices(const std::string& specifier) {
  return SpecifierIncludes(specifier, "rgb-composite-zones", &isRgbCompositeZoneDevice);
}

std::int64_t getInitialEventBitmaskForProductId(std::uint32_t id) {
  auto devices = Devices();
  std::shared_ptr<DeviceDeclaration> decl;
  if (devices) {
    if (auto d = devices->GetDeviceWithPID(id)) decl = *d;
  }
  return InitialEventBitmask(decl.get());
}

std::vector<std::pair<std::uint32_t, std::int64_t>> GetInitialEventBitmasks() {
  // Every "interface" first, then the bit sets, as the two queries one after the other would.
  std::vector<ConnectedDevice> devices = ConnectedGameIntegrationDevices(false);
  std::vector<std::pair<std::uint32_t, std::int64_t>> out;
  out.reserve(devices.size());
  for (const ConnectedDevice& device : devices) out.emplace_back(device.id, KnownInitialEventBitmask(device));
  return out;
}

}  // namespace core::game_events
