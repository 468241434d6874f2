// Settings and service-bridge built-ins: configuration settings from the core database, device
// records, sub-application action values, the audio mixer, audio-endpoint features and the
// onboard macro conversion. Each built-in names itself in its messages with its own prefix.
#include "core/device/support/builtin_args.h"
#include "core/device/support/builtins.h"
#include "core/device/support/functions.h"
#include "core/device/support/service.h"
#include "core/device/support/services.h"
#include "lib/base/format.h"
#include "parenth/json.h"
#include "parenth/parenth.h"

namespace core::device::support {

using parenth::Data;
using parenth::DataPtr;
using parenth::SymbolTableFrame;

namespace {

bool ListOrNil(const Data* d) { return parenth::NilP(d) || parenth::IsConsKind(d); }

// An unset service reads as a failure of the operation that needed it.
template <class T>
base::Result<std::shared_ptr<T>> Need(std::shared_ptr<T> service, std::string_view what) {
  if (service) return service;
  return base::Fail(base::Errorf("no %s", what));
}

base::Result<std::string> RecordId(std::uint32_t pid) {
  auto records = Need(DeviceRecords(), "device records");
  if (!records) return std::unexpected(records.error());
  return (*records)->FindDeviceByProductId(pid);
}

// (get-active-config-settings id) and (get-active-config-undeployed-settings id).
parenth::PrimitiveBody ActiveConfig(std::string prefix, bool undeployed) {
  return [prefix = std::move(prefix), undeployed](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    if (!IsIntegerCell(parenth::Car(args))) return FormError(prefix + " expects a integer for its first argument", env);
    auto device = RecordId(CoercedId(parenth::Car(args)));
    if (!device) return FormError(base::Sprintf("%s: Error FindDeviceByProductId: %s", prefix, device.error().Text()), env);
    auto users = Need(CurrentUser(), "current user service");
    auto user = users ? (*users)->GetCurrent() : base::Result<std::string>(std::unexpected(users.error()));
    if (!user) return FormError(base::Sprintf("%s: Error get current user: %s", prefix, user.error().Text()), env);
    auto store = Need(Configurations(), "configuration records");
    if (!undeployed) {
      auto s = store ? (*store)->GetActiveConfigSettingsForDevice(*user, *device) : base::Result<std::string>(std::unexpected(store.error()));
      if (!s) return FormError(base::Sprintf("%s: Error GetActiveConfigSettingsForDevice: %s", prefix, s.error().Text()), env);
      return parenth::StringWithValue(*s);
    }
    auto c = store ? (*store)->LastDeployedConfigurationFor(*device, *user)
                   : base::Result<ConfigurationRecord>(std::unexpected(store.error()));
    if (!c) return FormError(base::Sprintf("%s: Error get lastDeployedConfig: %s", prefix, c.error().Text()), env);
    return parenth::StringWithValue(c->UndeployedSettings);
  };
}

// The open runtime's own device records, else the process-wide ones, looked up at each call.
std::shared_ptr<DeviceRecordStore> RecordsOf(const DeviceSupportService& service) {
  auto own = service.Fields().deviceRecords;
  return own ? own : DeviceRecords();
}

// (get-global-settings id) and (get-factory-settings id): the id is coerced.
parenth::PrimitiveBody RecordText(std::string name, std::string prefix,
                                  base::Result<std::string> (DeviceRecordStore::*op)(const std::string&), std::string opName) {
  return [=](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto service = OpenedService();
    if (!service) return NoOpenRuntime(name, env);
    auto records = Need(RecordsOf(*service), "device records");
    auto device = records ? (*records)->FindDeviceByProductId(CoercedId(parenth::Car(args)))
                          : base::Result<std::string>(std::unexpected(records.error()));
    if (!device) return FormError(base::Sprintf("%s: Error FindDeviceByProductId: %s", prefix, device.error().Text()), env);
    auto text = ((**records).*op)(*device);
    if (!text) return FormError(base::Sprintf("%s: Error %s: %s", prefix, opName, text.error().Text()), env);
    return parenth::StringWithValue(*text);
  };
}

base::Result<DataPtr> OptimizedChildDeviceByName(Data* args, SymbolTableFrame* env) {
  constexpr std::string_view kName = "optimized-child-device-by-name";
  if (!IsIntegerCell(parenth::Car(args))) return FormError("optimized-child-device-by-name expects an integer for its first argument", env);
  auto service = OpenedService();
  if (!service) return NoOpenRuntime(kName, env);
  auto records = Need(RecordsOf(*service), "device records");
  auto device = records ? (*records)->FindDeviceByProductId(CoercedId(parenth::Car(args)))
                        : base::Result<std::string>(std::unexpected(records.error()));
  if (!device) {
    return FormError(base::Sprintf("defOptimizeChildDeviceByChildName: Error FindDeviceByProductId: %s", device.error().Text()), env);
  }
  if (!IsStringCell(parenth::Cadr(args))) return FormError("optimized-child-device-by-name expects string for its second argument", env);
  auto changed = (*records)->OptimizeForChildDeviceFromNameWithStatusReturn(*device, parenth::StringValue(parenth::Cadr(args)));
  if (!changed) return FormError(changed.error().Text(), env);
  return DataPtr(parenth::BooleanWithValue(*changed));
}

parenth::PrimitiveBody RegisterMMDeviceInfo(std::string name, bool send) {
  return [=](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    Data* id = parenth::Car(args);
    Data* endpoint = parenth::Cadr(args);
    Data* list = parenth::Caddr(args);
    if (!IsIntegerCell(id)) return FormError(base::Sprintf("%s expects an integer for the first argument, got %s", name, parenth::TypeName(id)), env);
    if (!IsIntegerCell(endpoint)) {
      return FormError(base::Sprintf("%s expects an integer for the second argument, got %s", name, parenth::TypeName(endpoint)), env);
    }
    if (!ListOrNil(list)) return FormError(base::Sprintf("%s expects a list for the third argument, got %s", name, parenth::TypeName(list)), env);
    std::vector<std::string> features;
    for (const DataPtr& f : parenth::ToArray(list)) {
      if (!IsStringCell(f.get())) {
        return FormError(base::Sprintf("registerMMDeviceInfo feature list expects strings, got %s", parenth::TypeName(f.get())), env);
      }
      features.push_back(parenth::StringValue(f.get()));
    }
    auto service = OpenedService();
    if (!service) return NoOpenRuntime(name, env);
    const auto& mm = service->Fields().mmDeviceInfoService;
    if (!mm) return FormError(base::Sprintf("%s: no multimedia device info service", name), env);
    mm->RegisterDeviceFeatures(CoercedId(id), CoercedId(endpoint), features);
    if (send) mm->SendFeaturesToTova();
    return DataPtr();
  };
}

base::Result<DataPtr> ConvertOnboardMacroBindings(Data* args, SymbolTableFrame* env) {
  constexpr std::string_view kName = "convert-onboard-macro-bindings";
  std::vector<DataPtr> a = parenth::ToArray(args);
  a.resize(6);
  if (!IsIntegerCell(a[0].get())) return FormError(base::Sprintf("%s expects an integer for its first argument", kName), env);
  if (!IsStringCell(a[1].get())) return FormError(base::Sprintf("%s expects a string for its second argument", kName), env);
  if (!ListOrNil(a[2].get())) return FormError(base::Sprintf("%s expects a list for its third argument", kName), env);
  nlohmann::json mappings = parenth::LispWithFramesToJson(a[2].get());
  if (parenth::NilP(a[2].get())) mappings = nlohmann::json::array();
  if (!mappings.is_array()) return FormError(base::Sprintf("%s: error converting parsed mapping to list", kName), env);
  if (!ListOrNil(a[3].get())) return FormError(base::Sprintf("%s expects a list for its fourth argument", kName), env);
  nlohmann::json triggerJson = parenth::NilP(a[3].get()) ? nlohmann::json::array() : parenth::LispWithFramesToJson(a[3].get());
  auto [triggers, err] = ParseDeviceBindingTriggers(triggerJson);
  if (err) return FormError(err->Text(), env);
  if (!IsIntegerCell(a[4].get())) return FormError(base::Sprintf("%s expects an integer for its fifth argument", kName), env);
  if (!IsIntegerCell(a[5].get())) return FormError(base::Sprintf("%s expects an integer for its sixth argument", kName), env);
  const std::int64_t size = parenth::IntegerValue(a[4].get());
  // Refused before the hook: a negative size would turn into a huge allocation there.
  if (size < 0) return FormError(base::Sprintf("%s: memory size must not be negative, got %d", kName, size), env);
  auto hook = OnboardConversion();
  if (!hook) return FormError(base::Sprintf("%s: no onboard macro converter", kName), env);
  auto r = hook(CoercedId(a[0].get()), parenth::StringValue(a[1].get()), mappings, triggers, size,
                static_cast<std::uint8_t>(parenth::IntegerValue(a[5].get()) & 0xFF));
  if (!r) return FormError(r.error().Text(), env);
  return parenth::InternalMakeList(parenth::JsonToLispWithFrames(r->first), parenth::ByteArrayWithValue(std::move(r->second)));
}

}  // namespace

void RegisterSettingsBuiltins() {
  parenth::MakePrimitiveFunction("get-config-undeployed-settings", "1", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    constexpr std::string_view kPrefix = "defGetConfigUndeployedSettings";
    if (!IsStringCell(parenth::Car(args))) return FormError(base::Sprintf("%s expects a string for its first argument", kPrefix), env);
    auto store = Need(Configurations(), "configuration records");
    auto s = store ? (*store)->GetConfigUndeployedSettingsByConfigId(parenth::StringValue(parenth::Car(args)))
                   : base::Result<std::string>(std::unexpected(store.error()));
    if (!s) return FormError(base::Sprintf("%s: Error GetConfigUndeployedSettingsByConfigId: %s", kPrefix, s.error().Text()), env);
    return parenth::StringWithValue(*s);
  });
  parenth::MakePrimitiveFunction("get-active-config-settings", "1", ActiveConfig("defGetActiveConfigSettings", false));
  parenth::MakePrimitiveFunction("get-active-config-undeployed-settings", "1",
                                 ActiveConfig("defGetActiveConfigUndeployedSettings", true));
  parenth::MakePrimitiveFunction("convert-onboard-macro-bindings", "6", ConvertOnboardMacroBindings);
}

void RegisterServiceSettingsBuiltins() {
  parenth::MakePrimitiveFunction("get-global-settings", "1",
                                 RecordText("get-global-settings", "defGetGlobalSettings",
                                            &DeviceRecordStore::GetGlobalDeviceSettingsForDevice,
                                            "GetGlobalDeviceSettingsForDevice"));
  // Registered twice in the original list; the second registration is the same function.
  parenth::MakePrimitiveFunction("optimized-child-device-by-name", "2", OptimizedChildDeviceByName);
  parenth::MakePrimitiveFunction("get-factory-settings", "1",
                                 RecordText("get-factory-settings", "defGetFactorySettings",
                                            &DeviceRecordStore::FactorySettingsForDevice, "defGetFactorySettingsForDevice"));
  parenth::MakePrimitiveFunction("optimized-child-device-by-name", "2", OptimizedChildDeviceByName);
  parenth::MakePrimitiveFunction("get-sub-app-action-v2-value", "1", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    if (!IsStringCell(parenth::Car(args))) return FormError("get-sub-app-value requires string for first arguement", env);
    auto service = OpenedService();
    if (!service) return NoOpenRuntime("get-sub-app-action-v2-value", env);
    const auto& saa = service->Fields().subAppActionsV2Service;
    if (!saa) return DataPtr();
    auto action = saa->GetActionValue(parenth::StringValue(parenth::Car(args)));
    if (!action) return DataPtr();
    if (action->Kind == "list") return parenth::StringWithValue(action->Text);
    if (action->Kind == "toggle") return DataPtr(parenth::BooleanWithValue(action->Toggle));
    if (action->Kind == "finite-range" || action->Kind == "infinite-range") {
      return parenth::FloatWithValue(static_cast<float>(action->Number));
    }
    return DataPtr();
  });
  parenth::MakePrimitiveFunction("get-murmel-status-via-saa", "0", [](Data*, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto service = OpenedService();
    if (!service) return NoOpenRuntime("get-murmel-status-via-saa", env);
    const auto& saa = service->Fields().subAppActionsV2Service;
    SubAppActionsV2Service::MurmelStatus status = saa ? saa->GetMurmelStatusViaSAAService() : SubAppActionsV2Service::MurmelStatus{};
    nlohmann::json j = {{"is-murmel-enabled", status.Ready}, {"mode", status.Mode}};
    return parenth::JsonToLisp(j);
  });
  parenth::MakePrimitiveFunction("request-murmel-status-refresh", "0", [](Data*, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto service = OpenedService();
    if (!service) return NoOpenRuntime("request-murmel-status-refresh", env);
    if (const auto& murmel = service->Fields().murmelStatusService) murmel->RequestMurmelStatusRefresh();
    return DataPtr();
  });
  parenth::MakePrimitiveFunction("register-mm-device-info", "3", RegisterMMDeviceInfo("register-mm-device-info", false));
  parenth::MakePrimitiveFunction("register-mm-device-info-and-send", "3",
                                 RegisterMMDeviceInfo("register-mm-device-info-and-send", true));
}

}  // namespace core::device::support
