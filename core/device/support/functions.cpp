// Device functions and the services built on them.
#include "core/device/support/functions.h"

#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/device/driver/driver.h"
#include "core/device/support/applications.h"
#include "core/device/support/device_connector.h"
#include "core/device/support/services.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "parenth/json.h"
#include "parenth/parenth.h"

namespace core::device::support {

using parenth::Data;
using parenth::DataPtr;

namespace {

base::Error NoDevice(std::uint32_t id) { return base::Errorf("Can't find device with PID '0x%x'.", id); }

std::shared_ptr<DeviceDeclaration> Loaded(std::uint32_t id) {
  auto r = GetDeviceWithPID(id);
  return r ? *r : nullptr;
}

std::shared_ptr<DeviceDeclaration> LoadedOrLazy(std::uint32_t id) {
  auto r = GetDeviceWithPIDAllowLazyLoad(id);
  if (!r) {
    base::LogError("loading device 0x%x: %s", id, r.error().Text());
    return nullptr;
  }
  return *r;
}

bool IsEmpty(const Data* d) { return parenth::NilP(d); }

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

std::optional<std::int64_t> ParseDecimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

}  // namespace

const base::Error& ErrNoDeviceFunction() {
  static const base::Error err = base::Error::New("no such device function");
  return err;
}

DataPtr GetLocalOrInheritedFunctionNamed(const DeviceDeclaration& decl, std::string_view name) {
  DataPtr v = decl.Env ? decl.Env->ValueOfWithFunctionSlotCheck(parenth::Intern(name), false) : nullptr;
  if (v == nullptr) return parenth::EmptyCons();
  return v;
}

base::Result<DataPtr> EvalDeviceFunctionBase(const DeviceDeclaration* decl, std::string_view name, Data* args,
                                             bool required) {
  if (decl == nullptr) return base::Fail(base::Errorf("Error getting self environment when running function %s", name));
  BindingScope scope;
  DataPtr fn = GetLocalOrInheritedFunctionNamed(*decl, name);
  if (parenth::Function* f = parenth::FunctionValue(fn)) {
    auto r = f->ApplyOveriddingEnvironment(args, decl->Env.get());
    if (!r) {
      return base::Fail(base::Error::WithCause(
          base::Sprintf("Error evaluating Function %s for Device %s: %s.", name, decl->Name, r.error().Text()), r.error()));
    }
    return r;
  }
  if (!IsEmpty(fn)) return base::Fail(base::Errorf("Symbol %s is not a function, got %s.", name, parenth::TypeName(fn)));
  if (required) {
    return base::Fail(base::Error::WithCause(base::Sprintf("No function found named %s for device 0x%x.", name,
                                                           decl->PIDs.empty() ? 0u : decl->PIDs.front()),
                                             ErrNoDeviceFunction()));
  }
  return DataPtr();
}

JsonResult EvalDeviceFunctionToJsonWithParams(std::uint32_t id, std::string_view name,
                                              const std::vector<nlohmann::json>& params) {
  DataPtr args;
  if (!params.empty()) {
    DataPtr list = parenth::JsonToLispWithFrames(nlohmann::json(params));
    args = parenth::QuoteAll(list);
  }
  auto decl = Loaded(id);
  base::Result<DataPtr> r = DataPtr();
  if (decl) {
    r = EvalDeviceFunctionBase(decl.get(), name, args, true);
  } else if (auto app = GetAppWithID(id)) {
    r = app->EvalAppFunction(name, args);
  } else {
    return base::Fail(base::Errorf("EvalDeviceFunctionToJsonWithParams: No device or app found for id 0x%x", id));
  }
  if (!r) return std::unexpected(r.error());
  if (IsEmpty(*r)) return std::optional<nlohmann::json>();
  return std::optional<nlohmann::json>(parenth::LispWithFramesToJson(*r));
}

JsonResult EvalDeviceFunctionToJson(std::uint32_t id, std::string_view name) {
  return EvalDeviceFunctionToJsonWithParams(id, name, {});
}

void RunPostInit(std::uint32_t id) {
  auto decl = Loaded(id);
  if (!decl) {
    base::LogError("Error getting device %d for post init\n", id);
    return;
  }
  if (auto r = EvalDeviceFunctionBase(decl.get(), "post-init", nullptr, true); !r) {
    base::LogError("Error running post init on %s: %s\n", decl->Name, r.error().Text());
  }
}

base::Result<std::uint8_t> GetCachedTypeId(std::uint32_t id) {
  auto decl = Loaded(id);
  if (!decl) return base::Fail(base::Errorf("GetCachedTypeId: No device found for id 0x%x", id));
  DataPtr v = decl->Env ? decl->Env->ValueOf(parenth::Intern("cached-type-id")) : nullptr;
  if (v && v->Type == parenth::IntegerType) return static_cast<std::uint8_t>(parenth::IntegerValue(v));
  if (v && v->Type == parenth::FloatType) {
    return static_cast<std::uint8_t>(static_cast<std::int64_t>(parenth::FloatValue(v)));
  }
  return std::uint8_t{0};
}

// ---------------------------------------------------------------------------------------------
// Firmware.

bool IsCompatibleVersion(std::string_view s, std::string_view t, bool downgrade) {
  if (s == "x") return false;
  auto supported = ParseDecimal(s);
  auto device = ParseDecimal(t);
  if (!supported || !device) return false;
  return downgrade ? *supported != *device : *device < *supported;
}

bool IsFirmwareCompatible(std::string_view version, std::string_view supported, bool downgrade) {
  auto v = Split(version.substr(0, version.find('/')), '.');
  auto s = Split(supported, '.');
  if (v.size() < 2 || s.size() < 2) return false;
  if (v[0] == s[0] && v[1] == s[1]) return true;
  if (IsCompatibleVersion(s[0], v[0], downgrade)) return true;
  if (v[0] == s[0]) return IsCompatibleVersion(s[1], v[1], downgrade);
  return false;
}

base::Result<std::pair<std::string, bool>> ReadDeviceFirmwareVersion(std::uint32_t id) {
  auto decl = Loaded(id);
  if (!decl) return base::Fail(NoDevice(id));
  if (decl->IsFirmwareUpdatingAtomic.load() == 1) {
    base::LogDebug("Trying to read firmware version while updating firmware");
    return std::pair<std::string, bool>{"", false};
  }
  auto text = [&](std::string_view fn) {
    auto r = EvalDeviceFunctionBase(decl.get(), fn, nullptr, true);
    return r ? parenth::StringValue(*r) : std::string();
  };
  std::string version = text("get_fw_version");
  if (decl->Handles().size() > 1) return std::pair<std::string, bool>{version, false};
  std::string supported = text("fw_version_supported");
  auto down = EvalDeviceFunctionBase(decl.get(), "fw_allow_downgrade", nullptr, true);
  bool downgrade = down && parenth::BooleanValue(*down);
  return std::pair<std::string, bool>{version, IsFirmwareCompatible(version, supported, downgrade)};
}

base::Status SetFirmwareVersionIsSupported(std::uint32_t id, bool supported) {
  auto decl = LoadedOrLazy(id);
  if (!decl) return base::Fail(base::Errorf("could not find device %d", id));
  decl->FirmwareVersionIsSupported = supported;
  return {};
}

base::Result<bool> GetFirmwareVersionIsSupported(std::uint32_t id) {
  auto decl = LoadedOrLazy(id);
  if (!decl) return base::Fail(base::Errorf("could not find device %d", id));
  return decl->FirmwareVersionIsSupported;
}

base::Result<bool> DeviceSupports(std::uint32_t id, Capability c) {
  auto decl = Loaded(id);
  if (!decl) return base::Fail(NoDevice(id));
  switch (c) {
    case Capability::kDirectWrite: return decl->SupportsDirectWrite;
    case Capability::kSingleKeyDirectWrite: return decl->SupportsSingleKeyDirectWrite;
    case Capability::kKeyBlink: return decl->SupportsKeyBlink;
    case Capability::kPlayVibration: return decl->SupportsPlayVibration;
  }
  return false;
}

bool DeviceIsConnected(std::uint32_t id) {
  auto decl = Loaded(id);
  return decl && decl->Connected.load();
}

// ---------------------------------------------------------------------------------------------
// Onboard profiles.

base::Status SetOnboardProfileConfig(std::uint32_t id, std::int64_t slot, const std::string& configId) {
  auto decl = Loaded(id);
  if (!decl) return base::Fail(NoDevice(id));
  if (!decl->OnboardProfiles) return base::Fail(base::Errorf("device %s does not have onboard profile support", decl->Name));
  std::lock_guard g(decl->OnboardProfileIndexToConfigIdMutex);
  decl->OnboardProfileIndexToConfigId[slot] = configId;
  return {};
}

base::Result<std::string> GetOnboardProfileConfigId(std::uint32_t id, std::int64_t slot) {
  auto decl = Loaded(id);
  if (!decl) return base::Fail(NoDevice(id));
  if (!decl->OnboardProfiles) return base::Fail(base::Errorf("device %s does not have onboard profile support", decl->Name));
  std::shared_lock g(decl->OnboardProfileIndexToConfigIdMutex);
  auto it = decl->OnboardProfileIndexToConfigId.find(slot);
  if (it == decl->OnboardProfileIndexToConfigId.end()) {
    return base::Fail(base::Errorf("could not find config id for device %d profile index %d", id, slot));
  }
  return it->second;
}

base::Result<std::int64_t> GetOnboardProfileSlot(std::uint32_t id, const std::string& configId) {
  auto decl = Loaded(id);
  if (!decl) return base::Fail(NoDevice(id));
  if (!decl->OnboardProfiles) return base::Fail(base::Errorf("device %s does not have onboard profile support", decl->Name));
  std::shared_lock g(decl->OnboardProfileIndexToConfigIdMutex);
  for (const auto& [slot, config] : decl->OnboardProfileIndexToConfigId) {
    if (config == configId) return slot;
  }
  return base::Fail(base::Errorf("could not find slot on device %d for config %s", id, configId));
}

base::Status SetOutputOnboardProfileSchema(std::uint32_t id, std::int64_t schema) {
  auto decl = LoadedOrLazy(id);
  if (!decl) return base::Fail(base::Errorf("could not find device %d", id));
  decl->OutputOnboardProfileSchema = schema;
  return {};
}

base::Result<std::int64_t> GetOutputOnboardProfileSchema(std::uint32_t id) {
  auto decl = LoadedOrLazy(id);
  if (!decl) return base::Fail(base::Errorf("could not find device %d", id));
  return decl->OutputOnboardProfileSchema;
}

bool OnboardProfileEnabled(std::uint32_t id) {
  auto decl = LoadedOrLazy(id);
  return decl && decl->OnboardProfiles;
}

bool SyncDeviceDataEnabled(std::uint32_t id) {
  auto decl = LoadedOrLazy(id);
  return decl && decl->SyncDeviceData && !decl->OnboardProfiles;
}

// ---------------------------------------------------------------------------------------------
// Configuration sync.

namespace {
void Switch(std::uint32_t id, std::atomic<std::int32_t> DeviceDeclaration::*flag, int value, const char* what) {
  auto decl = LoadedOrLazy(id);
  if (!decl) {
    base::LogError("Can't find device with PID '%x' to %s config sync", id, what);
    return;
  }
  ((*decl).*flag).store(value);
}
}  // namespace

void PauseConfigSync(std::uint32_t id) { Switch(id, &DeviceDeclaration::SyncPausedAtomic, 1, "pause"); }
void ResumeConfigSync(std::uint32_t id) { Switch(id, &DeviceDeclaration::SyncPausedAtomic, 0, "resume"); }
void DisableConfigSync(std::uint32_t id) { Switch(id, &DeviceDeclaration::SyncDisabledAtomic, 1, "disable"); }
void EnableConfigSync(std::uint32_t id) { Switch(id, &DeviceDeclaration::SyncDisabledAtomic, 0, "enable"); }

base::Result<bool> PauseGlimSyncAndVyrelDuringDeploy(std::uint32_t id) {
  auto decl = GetDeviceWithPIDAllowLazyLoad(id);
  if (!decl) return std::unexpected(decl.error());
  if (*decl) return (*decl)->PauseGlimSyncAndVyrelDuringDeploy;
  if (GetAppWithID(id)) return false;
  return std::unexpected(base::Errorf("could not find device or app with ID %d", id));
}

namespace {
std::mutex glimSyncMu;
std::function<base::Status(const GlimSyncControlEvent&)> glimSyncLoop;  // guarded by glimSyncMu
}  // namespace

void SetGlimSyncControlLoop(std::function<base::Status(const GlimSyncControlEvent&)> loop) {
  std::lock_guard g(glimSyncMu);
  glimSyncLoop = std::move(loop);
}

base::Status SendGlimSyncControlEvent(const GlimSyncControlEvent& e) {
  std::function<base::Status(const GlimSyncControlEvent&)> loop;
  {
    std::lock_guard g(glimSyncMu);
    loop = glimSyncLoop;
  }
  if (!loop) return {};
  return loop(e);
}

base::Status RestartGlimSync() {
  for (int request : {kGlimSyncStop, kGlimSyncStartIfEnabled}) {
    if (auto st = SendGlimSyncControlEvent({request, 0, 0}); !st) return st;
  }
  return {};
}

std::pair<std::vector<BindingTrigger>, std::optional<base::Error>> ParseDeviceBindingTriggers(const nlohmann::json& value) {
  std::vector<BindingTrigger> out;
  if (!value.is_array()) return {out, base::Errorf("parseDeviceBindingTriggers: argument not a slice")};
  auto number = [](const nlohmann::json& obj, const char* key, std::uint64_t max) -> base::Result<std::uint64_t> {
    if (!obj.contains(key)) return std::uint64_t{0};
    const auto& v = obj.at(key);
    if (!v.is_number()) return base::Fail(base::Errorf("'%s' expected a number, got %s", key, base::NlohmannDump(v)));
    double d = v.get<double>();
    if (d < 0 || d > static_cast<double>(max) || d != static_cast<double>(static_cast<std::uint64_t>(d))) {
      return base::Fail(base::Errorf("'%s' cannot hold %s", key, base::NlohmannDump(v)));
    }
    return static_cast<std::uint64_t>(d);
  };
  for (const auto& el : value) {
    if (!el.is_object()) return {out, base::Errorf("expected a map, got %s", base::NlohmannDump(el))};
    auto h = number(el, "hidCode", 0xFFFF);
    if (!h) return {out, h.error()};
    auto p = number(el, "page", 0xFF);
    if (!p) return {out, p.error()};
    auto t = number(el, "type", 0xFF);
    if (!t) return {out, t.error()};
    out.push_back({static_cast<std::uint16_t>(*h), static_cast<std::uint8_t>(*p), static_cast<std::uint8_t>(*t)});
  }
  return {out, std::nullopt};
}

std::pair<std::vector<BindingTrigger>, std::optional<base::Error>> GetDeviceBindingTriggers(std::uint32_t id) {
  auto r = EvalDeviceFunctionToJsonWithParams(id, "get-binding-triggers", {});
  if (!r) return {{}, r.error()};
  return ParseDeviceBindingTriggers(r->value_or(nlohmann::json()));
}

base::Result<std::string> SyncSettings(DeviceDeclaration& decl) {
  auto config = Config();
  if (config && config->AdminApisEnabled()) return std::string("{}");
  auto r = EvalDeviceFunctionBase(&decl, "sync_settings_function", nullptr, true);
  if (!r) {
    std::printf("%s\n", base::Sprintf("Error calling sync_settings_function for device %s: %v", decl.Name, r.error().Text()).c_str());
    return std::string();
  }
  if (*r == nullptr || (*r)->Type != parenth::StringType) {
    return base::Fail(base::Errorf("\"sync_settings_function\" did not return a String value for device: %s", decl.Name));
  }
  return parenth::StringValue(*r);
}

namespace {

constexpr std::uint32_t kHidConfig = 5;
constexpr std::uint32_t kHidReadOnly = 3;
constexpr std::uint32_t kOpenFailed = 0x09E9FA11;
constexpr std::uint32_t kBadBufSize = 0x0BAD512E;
constexpr std::uint32_t kError = 0xBEEFBEEF;
constexpr std::uint32_t kReadTimedOut = 0xFEAD7007;

void PutWord(std::vector<std::uint8_t>& out, std::uint32_t w) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
}

// Sleeps, waking early when stop is requested; false once stopped.
bool SleepFor(std::chrono::milliseconds d, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

void RunConfigSync(std::shared_ptr<DeviceDeclaration> decl, driver::Driver& drv, std::stop_token stop) {
  if (!decl->SyncHandleChannel) return;
  while (!stop.stop_requested()) {
    auto got = decl->SyncHandleChannel->Receive(stop);
    if (!got) return;
    std::uint32_t handle = *got.value;
    std::vector<std::uint8_t> read;
    PutWord(read, kHidReadOnly);
    PutWord(read, decl->SyncInterfaceReportSize);
    read.resize(8 + decl->SyncInterfaceReportSize);
    std::vector<std::uint8_t> configure;
    PutWord(configure, kHidConfig);
    PutWord(configure, 12);
    PutWord(configure, 0);
    PutWord(configure, 3);
    PutWord(configure, 0xFFFFFFFFu);
    if (auto r = drv.Read(handle, 0, configure); r.Code != 0) {
      base::LogError("Error setting sync interface config on %s: 0x%08x", decl->Name, r.Code);
    }
    bool serving = true;
    while (serving && !stop.stop_requested()) {
      while (decl->IsCounterfeitFlag.load() != 0 || decl->SyncDisabledAtomic.load() == 1) {
        if (!SleepFor(std::chrono::seconds(5), stop)) return;
      }
      auto r = drv.Read(handle, 0, read);
      switch (r.Code) {
        case 0: {
          if (decl->SyncPausedAtomic.load() != 0) break;
          std::vector<std::uint8_t> report(r.Data.begin() + std::min<std::size_t>(8, r.Data.size()), r.Data.end());
          DataPtr bytes = parenth::ByteArrayWithValue(std::move(report));
          auto t = EvalDeviceFunctionBase(decl.get(), "translate_sync_data", parenth::InternalMakeList(bytes), true);
          if (!t) {
            base::LogError("Error calling translate_sync_Data for device %s: %v\n", decl->Name, t.error().Text());
            serving = false;
            break;
          }
          if (*t == nullptr || (*t)->Type != parenth::StringType) {
            base::LogError("\"translate_sync_data\" did not return a String value for PID: %s\n", decl->Name);
            serving = false;
            break;
          }
          std::string json = parenth::StringValue(*t);
          if (json.empty()) break;
          auto connector = decl->deviceConnector ? decl->deviceConnector : DeviceConnector();
          if (connector) connector->DeviceEvent(decl->MainDeviceProductId.load(), kSyncData, json);
          if (auto p = EvalDeviceFunctionBase(decl.get(), "post_config_sync", nullptr, true); !p) {
            base::LogError("Error calling post_config_sync for device %s: %v\n", decl->Name, p.error().Text());
            serving = false;
          }
          break;
        }
        case kOpenFailed:
        case kBadBufSize:
        case kError:
          serving = false;
          break;
        case kReadTimedOut:
          break;
        default:
          if (!SleepFor(std::chrono::seconds(5), stop)) return;
      }
    }
  }
}

}  // namespace core::device::support
