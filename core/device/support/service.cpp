// The device-support service: opening the runtime and binding HID interfaces to declarations.
#include "core/device/support/service.h"

#include <algorithm>

#include "core/device/support/applications.h"
#include "core/device/support/builtin_args.h"
#include "core/device/support/builtins.h"
#include "core/device/support/functions.h"
#include "core/device/support/raw.h"
#include "core/device/support/read.h"
#include "core/device/support/loading.h"
#include "core/device/support/sequences.h"
#include "core/device/support/services.h"
#include "core/device/support/write.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "parenth/debug_hooks.h"
#include "parenth/json.h"
#include "parenth/parenth.h"
#include "shared/panicprotection/panicprotection.h"

namespace core::device::support {

using parenth::Data;
using parenth::DataPtr;
using parenth::SymbolTableFrame;

namespace {

std::mutex serviceMu;
std::shared_ptr<DeviceSupportService> theService;

// The runtime the service built-ins act for; the raw pointer tells its destructor it is the one.
// Never destroyed: a service kept by a static (SetService) is destroyed at exit after it.
struct OpenedSlot {
  std::mutex mu;
  std::weak_ptr<DeviceSupportService> service;
  const DeviceSupportService* raw = nullptr;
};
OpenedSlot& Opened() {
  static OpenedSlot* slot = new OpenedSlot;
  return *slot;
}

// Once per process: the bodies reach the opened runtime at each call.
void RegisterServiceBuiltins();
void RegisterServiceBuiltinsOnce();

bool InterfaceMatches(std::int64_t wanted, std::uint32_t actual) { return wanted < 0 || wanted == actual; }

// Binding an interface to its declaration and unbinding the last one run on tasks of their own,
// and a device back from its bootloader is bound again while its old interface is still being
// unbound. Under this lock the unbinding decides from the handles whether the declaration is
// left without any, and tears its connection down, in one step; the binding adds its handle and
// marks the declaration connected only while that handle is still there. Only short steps with
// no evaluation run under it (the declaration's own locks are taken inside it).
std::mutex bindingMu;

}  // namespace

void SetService(std::shared_ptr<DeviceSupportService> s) {
  std::lock_guard g(serviceMu);
  theService = std::move(s);
}

std::shared_ptr<DeviceSupportService> Service() {
  std::lock_guard g(serviceMu);
  return theService;
}

std::shared_ptr<LegacyServiceInterface> LegacyService() { return Service(); }

std::shared_ptr<DeviceSupportService> OpenedService() {
  std::lock_guard g(Opened().mu);
  return Opened().service.lock();
}

void SetOpenedService(const std::shared_ptr<DeviceSupportService>& service) {
  std::lock_guard g(Opened().mu);
  Opened().service = service;
  Opened().raw = service.get();
}

base::Result<DataPtr> NoOpenRuntime(std::string_view name, SymbolTableFrame* env) {
  return FormError(base::Sprintf("%s: no device runtime is open", name), env);
}

void ShutdownDevices() {
  if (auto s = Service()) s->ShutdownDevices();
}

std::string InterfaceDump(const driver::DeviceInfo& info) {
  return "------------------------\n" + base::Sprintf("Name:          %s\n", info.ProductName) +
         base::Sprintf("Vendor ID:     0x%x\n", info.VendorId) + base::Sprintf("Product ID:    0x%x\n", info.ProductId) +
         base::Sprintf("Handle:        0x%x\n", info.DeviceHandle) + base::Sprintf("Usage:         0x%x\n", info.Usage) +
         base::Sprintf("UsagePage:     0x%x\n", info.UsagePage) +
         base::Sprintf("VersionNumber: 0x%x\n", info.VersionNumber);
}

DeviceSupportService::DeviceSupportService(ServiceFields fields)
    : fields_(std::move(fields)), connector_(fields_.deviceConnector), driver_(fields_.driver) {}

DeviceSupportService::DeviceSupportService(std::shared_ptr<IDeviceConnector> connector,
                                           std::shared_ptr<driver::Driver> drv)
    : DeviceSupportService([&] {
        ServiceFields f;
        f.deviceConnector = std::move(connector);
        f.driver = std::move(drv);
        return f;
      }()) {}

// ---------------------------------------------------------------------------------------------
// Slots that forward to the operations of the other files.

base::Status DeviceSupportService::ActionIfPostDeployDisabled(std::uint32_t id) { return support::ActionIfPostDeployDisabled(id); }

std::vector<std::uint32_t> DeviceSupportService::ConnectedDeviceIds() { return ConnectedDeclarationIds(true); }

base::Status DeviceSupportService::DeploySequencesOnly(std::uint32_t id, std::string_view json) {
  return support::DeploySequencesOnly(id, json);
}
bool DeviceSupportService::DeviceIsConnected(std::uint32_t id) { return support::DeviceIsConnected(id); }
base::Result<bool> DeviceSupportService::DeviceSupportsDirectWrite(std::uint32_t id) {
  return DeviceSupports(id, Capability::kDirectWrite);
}
base::Result<bool> DeviceSupportService::DeviceSupportsKeyBlink(std::uint32_t id) {
  return DeviceSupports(id, Capability::kKeyBlink);
}
base::Result<bool> DeviceSupportService::DeviceSupportsPlayVibration(std::uint32_t id) {
  return DeviceSupports(id, Capability::kPlayVibration);
}
base::Result<bool> DeviceSupportService::DeviceSupportsSingleKeyDirectWrite(std::uint32_t id) {
  return DeviceSupports(id, Capability::kSingleKeyDirectWrite);
}
JsonResult DeviceSupportService::EvalDeviceFunctionToJson(std::uint32_t id, std::string_view name) {
  return support::EvalDeviceFunctionToJson(id, name);
}
JsonResult DeviceSupportService::EvalDeviceFunctionToJsonWithParams(std::uint32_t id, std::string_view name,
                                                                    const std::vector<nlohmann::json>& params) {
  return support::EvalDeviceFunctionToJsonWithParams(id, name, params);
}
AppStatus DeviceSupportService::GetAppStatus(std::uint32_t appId, std::int64_t) { return support::GetAppStatus(appId); }
std::shared_ptr<AppDeclaration> DeviceSupportService::GetAppWithID(std::uint32_t appId) { return support::GetAppWithID(appId); }
std::vector<std::uint32_t> DeviceSupportService::GetAppsWithDevicePID(std::uint32_t id) { return support::GetAppsWithDevicePID(id); }
base::Result<std::uint8_t> DeviceSupportService::GetCachedTypeId(std::uint32_t id) { return support::GetCachedTypeId(id); }
std::pair<std::vector<BindingTrigger>, std::optional<base::Error>> DeviceSupportService::GetDeviceBindingTriggers(std::uint32_t id) {
  return support::GetDeviceBindingTriggers(id);
}
base::Result<std::shared_ptr<DeviceDeclaration>> DeviceSupportService::GetDeviceWithPID(std::uint32_t id) {
  return support::GetDeviceWithPID(id);
}
base::Result<std::shared_ptr<DeviceDeclaration>> DeviceSupportService::GetDeviceWithPIDAllowLazyLoad(std::uint32_t id) {
  return support::GetDeviceWithPIDAllowLazyLoad(id);
}
std::shared_ptr<DeviceDeclaration> DeviceSupportService::GetDeviceWithPIDUnsafe(std::uint32_t id) {
  return support::GetDeviceWithPIDUnsafe(id);
}
base::Result<bool> DeviceSupportService::GetFirmwareVersionIsSupported(std::uint32_t id) {
  return support::GetFirmwareVersionIsSupported(id);
}
std::vector<std::shared_ptr<AppDeclaration>> DeviceSupportService::GetNewInstalledApps() { return support::GetNewInstalledApps(); }
base::Result<std::int64_t> DeviceSupportService::GetOnboardProfileSlot(std::uint32_t id, const std::string& configId) {
  return support::GetOnboardProfileSlot(id, configId);
}
bool DeviceSupportService::OnboardProfileEnabled(std::uint32_t id) { return support::OnboardProfileEnabled(id); }
void DeviceSupportService::PauseConfigSync(std::uint32_t id) { support::PauseConfigSync(id); }
base::Result<bool> DeviceSupportService::PauseGlimSyncAndVyrelDuringDeploy(std::uint32_t id) {
  return support::PauseGlimSyncAndVyrelDuringDeploy(id);
}
base::Status DeviceSupportService::PostDeploy(std::uint32_t id) { return support::PostDeploy(id); }
base::Result<std::vector<std::uint8_t>> DeviceSupportService::RawSendCommandToDevice(std::uint32_t id, std::uint32_t type,
                                                                                     const std::vector<std::uint8_t>& bytes,
                                                                                     bool noPreempt) {
  return support::RawSendCommandToDevice(id, type, bytes, noPreempt);
}
base::Status DeviceSupportService::RawWriteToDevice(std::uint32_t id, std::uint32_t type, const std::vector<std::uint8_t>& bytes,
                                                    bool noPreempt) {
  return support::RawWriteToDevice(id, type, bytes, noPreempt);
}
base::Result<std::pair<std::string, bool>> DeviceSupportService::ReadDeviceFirmwareVersion(std::uint32_t id) {
  return support::ReadDeviceFirmwareVersion(id);
}
base::Result<std::string> DeviceSupportService::ReadFromDevice(std::uint32_t id, std::string_view api) {
  return support::ReadFromDevice(id, api);
}
base::Status DeviceSupportService::RestartGlimSync() { return support::RestartGlimSync(); }
void DeviceSupportService::ResumeConfigSync(std::uint32_t id) { support::ResumeConfigSync(id); }
void DeviceSupportService::RunPostInit(std::uint32_t id) { support::RunPostInit(id); }
bool DeviceSupportService::SyncDeviceDataEnabled(std::uint32_t id) { return support::SyncDeviceDataEnabled(id); }
base::Status DeviceSupportService::UpdateDeviceCachedSettings(std::uint32_t id, std::string_view json) {
  return support::UpdateDeviceCachedSettings(id, json);
}
base::Status DeviceSupportService::WriteToDevice(std::uint32_t id, std::string_view json, bool writeAll) {
  return support::WriteToDevice(id, json, writeAll);
}

DeviceSupportService::~DeviceSupportService() {
  {
    std::lock_guard g(Opened().mu);
    if (Opened().raw == this) {
      Opened().service.reset();
      Opened().raw = nullptr;
    }
  }
  std::vector<base::Task> tasks;
  {
    std::lock_guard g(mu_);
    tasks.swap(tasks_);
  }
  SetConfigSyncStarter(nullptr);
  for (auto& t : tasks) t.RequestStop();
  // The destructors join.
}

void DeviceSupportService::SetProductIdCache(std::function<void(std::uint32_t, std::uint32_t)> cache) {
  std::lock_guard g(mu_);
  productIdCache_ = std::move(cache);
}

void DeviceSupportService::SetApplicationStopper(std::function<void(std::optional<std::uint32_t>)> stopper) {
  std::lock_guard g(mu_);
  appStopper_ = std::move(stopper);
}

void DeviceSupportService::StartTaskOwned(std::string name, std::function<void(std::stop_token)> fn) {
  std::string guardName = name;
  auto task = base::StartTask(std::move(name), [fn = std::move(fn), guardName](std::stop_token stop) {
    panicprotection::CallWithPanicProtection([&] { fn(stop); }, guardName, false);
  });
  std::lock_guard g(mu_);
  tasks_.push_back(std::move(task));
}

base::Status DeviceSupportService::Open() {
  auto self = weak_from_this().lock();
  if (!self) return base::Fail(base::Errorf("device support: the service is not owned by a shared_ptr"));
  RegisterServiceBuiltins();
  SetOpenedService(self);
  auto config = Config();
  if (!config) return base::Fail(base::Errorf("device support: no core configuration"));
  parenth::GlobalEnvironment()->BindToProtected(parenth::Intern("APP_INSTALL_PATH"),
                                                parenth::StringWithValue(config->InstallDirPath()));
  if (connector_ && !DeviceConnector()) SetDeviceConnector(connector_);
  if (driver_ && !DeviceDriver()) SetDeviceDriver(driver_);
  if (fields_.deviceRecords && !DeviceRecords()) SetDeviceRecords(fields_.deviceRecords);
  SetConfigSyncStarter([this](std::shared_ptr<DeviceDeclaration> decl) {
    if (!driver_) return;
    StartTaskOwned("Config Sync", [this, decl](std::stop_token stop) { RunConfigSync(decl, *driver_, stop); });
  });
  if (auto st = LoadDeviceDeclarations(config->DeviceSpecificationsPath()); !st) return st;
  if (auto st = LoadLispSupportCode(config->SupportLispPath()); !st) return st;
  if (auto st = StartDriverBridge(*this, connector_, fields_.preConnectFinishedCb); !st) return st;
  driverInitialised_ = driver_ != nullptr;
  return {};
}

base::Status DeviceSupportService::OpenDriverOnly() {
  if (auto st = StartDriverOnly(*this, connector_); !st) return st;
  driverInitialised_ = driver_ != nullptr;
  return {};
}

base::Result<std::pair<bool, std::uint32_t>> DeviceSupportService::UpdateDeviceHandler(const driver::DeviceInfo& info) {
  const std::uint32_t id = CombinedId(info);
  auto found = support::GetDeviceWithPIDAllowLazyLoad(id);
  if (!found) return std::unexpected(found.error());
  std::shared_ptr<DeviceDeclaration> decl = *found;
  if (!decl) {
    base::LogDebug("updateDeviceHandler: No device found for id 0x%x\n", id);
    return std::pair<bool, std::uint32_t>{false, 0};
  }
  if (info.UsagePage == decl->UsagePage && info.Usage == decl->Usage && InterfaceMatches(decl->InterfaceNum, info.InterfaceNumber)) {
    {
      std::lock_guard g(bindingMu);
      decl->AddHandle(info.DeviceHandle);
    }
    decl->Name = info.ProductName;
    decl->VersionNumber = info.VersionNumber;
    if (auto st = decl->Init(); !st) return std::unexpected(st.error());
    auto stillThere = [&] {
      const auto handles = decl->Handles();
      return std::find(handles.begin(), handles.end(), info.DeviceHandle) != handles.end();
    };
    {
      // Removed meanwhile: its unbinding has torn the connection down already.
      std::lock_guard g(bindingMu);
      if (!stillThere()) return std::pair<bool, std::uint32_t>{false, 0};
      decl->Connected.store(true);
      decl->IsConnectionSimulated.store(false);
    }

    std::uint32_t connected = id;
    auto main = EvalDeviceFunctionBase(decl.get(), "get-main-product-id", nullptr, true);
    if (!main) {
      base::LogDebug("Error executing get-main-product-id: %s", main.error().Text());
    } else if (parenth::NotNilP(*main)) {
      Data* v = *main;
      bool number = v->Type == parenth::IntegerType || v->Type == parenth::FloatType;
      const std::uint32_t mainPid = number ? static_cast<std::uint32_t>(parenth::IntegerValue(v)) : 0;
      std::lock_guard g(bindingMu);
      if (!stillThere()) return std::pair<bool, std::uint32_t>{false, 0};
      decl->MainDeviceProductId.store(mainPid);
      connected = mainPid;
    }
    std::function<void(std::uint32_t, std::uint32_t)> cache;
    {
      std::lock_guard g(mu_);
      cache = productIdCache_;
    }
    if (cache) {
      cache(id, decl->MainDeviceProductId.load());
    } else if (fields_.productIdCache) {
      fields_.productIdCache->Cache(id, decl->MainDeviceProductId.load());
    }
    if (decl->CommandInterfaceEventType != CIETYPENONE && driver_) {
      driver_->SetCommandInterfaceListener();
      if (decl->CommandInterfaceEventType == CIETYPEALWAYS) driver_->ActivateCommandInterfaceListener();
    }
    if (parenth::Debugger().EvalTrace()) base::LogDebug("%s", InterfaceDump(info));
    return std::pair<bool, std::uint32_t>{true, connected};
  }
  if (decl->SyncDeviceData && info.UsagePage == decl->SyncInterfaceUsagePage && info.Usage == decl->SyncInterfaceUsage &&
      InterfaceMatches(decl->SyncInterfaceNum, info.InterfaceNumber)) {
    decl->SyncInterfaceReportSize = info.InputReportSize;
    if (auto channel = decl->SyncHandleChannel) {
      std::uint32_t handle = info.DeviceHandle;
      StartTaskOwned("Sync Handle Channel", [channel, handle](std::stop_token stop) { (void)channel->Send(handle, stop); });
    }
  }
  return std::pair<bool, std::uint32_t>{false, 0};
}

std::pair<std::uint32_t, bool> DeviceSupportService::DisconnectDevice(std::uint32_t id, std::uint32_t handle) {
  std::shared_ptr<DeviceDeclaration> decl = support::GetDeviceWithPIDUnsafe(id);
  if (!decl) return {0, false};
  bool removed = false;
  std::uint32_t main = 0;
  {
    std::lock_guard g(bindingMu);
    removed = decl->RemoveHandle(handle);
    if (!decl->Handles().empty()) return {0, false};
    decl->SetCachedSettings(nullptr);
    main = decl->MainDeviceProductId.exchange(0);
    decl->Connected.store(false);
    decl->IsConnectionSimulated.store(false);
    decl->SyncPausedAtomic.store(1);
  }
  std::function<void(std::optional<std::uint32_t>)> stopper;
  {
    std::lock_guard g(mu_);
    stopper = appStopper_;
  }
  if (stopper) {
    stopper(id);
  } else {
    for (std::uint32_t appId : support::GetAppsWithDevicePID(id)) {
      if (auto app = support::GetAppWithID(appId)) {
        if (auto st = app->RunApplication(false); !st) base::LogError("stopping %s: %s", app->Name, st.error().Text());
      }
    }
  }
  return {main, removed};
}

base::Status DeviceSupportService::SendCommandInterfaceEvents(const std::vector<std::uint8_t>& bytes,
                                                              const driver::DeviceInfo& info) {
  std::shared_ptr<DeviceDeclaration> decl = support::GetDeviceWithPIDUnsafe(CombinedId(info));
  if (!decl || decl->CommandInterfaceEventType == CIETYPENONE) return {};
  DataPtr fn = decl->CommandInterfaceEventFunction();
  if (parenth::NilP(fn)) return {};
  DataPtr args = parenth::InternalMakeList(parenth::ByteArrayWithValue(bytes));
  auto r = parenth::ApplyWithoutEval(fn, args, decl->Env.get());
  if (!r) return std::unexpected(r.error());
  return {};
}

void DeviceSupportService::GetDevices() {
  if (!driver_) return;
  for (const auto& info : driver_->GetDevices().Devices) {
    if (parenth::Debugger().EvalTrace()) base::LogDebug("%s", InterfaceDump(info));
    if (auto r = UpdateDeviceHandler(info); !r) base::LogError("binding device 0x%x: %s", CombinedId(info), r.error().Text());
  }
}

void DeviceSupportService::ShutdownDevices() {
  if (driverInitialised_ && driver_) driver_->RestoreDriverDefaults();
  for (const auto& decl : LoadedDeviceDeclarations()) {
    if (!decl->Connected.load()) continue;
    {
      // Each declaration's shutdown code runs once: a declaration with several ids, or a second
      // shutdown request, must not send its shutdown commands again.
      std::lock_guard g(mu_);
      if (!shutDown_.insert(decl.get()).second) continue;
    }
    panicprotection::CallWithPanicProtection(
        [&] {
          if (auto st = decl->Shutdown(); !st) base::LogError("%s: Shutdown() %s", decl->Name, st.error().Text());
        },
        base::Sprintf("%s: Shutdown() ", decl->Name), false);
  }
  std::function<void(std::optional<std::uint32_t>)> stopper;
  {
    std::lock_guard g(mu_);
    stopper = appStopper_;
  }
  if (stopper) {
    stopper(std::nullopt);
    return;
  }
  for (const auto& app : AllApps()) {
    if (auto st = app->RunApplication(false); !st) base::LogError("stopping %s: %s", app->Name, st.error().Text());
  }
}

// ---------------------------------------------------------------------------------------------
// Service built-ins: the service-bound families, then the settings-cache and onboard profile
// built-ins of their own. Registered once per process; each registration keeps its cells for
// good, so opening the runtime again makes none.

namespace {

std::uint32_t IdArg(Data* args) { return CoercedId(parenth::Car(args)); }

void RegisterServiceBuiltins() {
  static std::once_flag once;
  std::call_once(once, RegisterServiceBuiltinsOnce);
}

void RegisterServiceBuiltinsOnce() {
  RegisterApplicationBuiltins();
  RegisterServiceIoBuiltins();
  RegisterServiceBufferBuiltins();
  RegisterServiceBindingBuiltins();
  RegisterServiceCapabilityBuiltins();
  RegisterServicePlatformBuiltins();
  RegisterServiceSettingsBuiltins();
  parenth::MakeSpecialForm("get-cached-values", "2", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto id = parenth::Eval(parenth::Car(args), env);
    if (!id) return std::unexpected(id.error());
    Data* name = parenth::Cadr(args);
    std::string api = name != nullptr && (name->Type == parenth::SymbolType || name->Type == parenth::StringType) ? TextArg(name) : "";
    auto r = GetCachedDataForApiAsFrame(CoercedId(*id), api);
    if (!r) return FormError(r.error().Text(), env);
    return r;
  });
  parenth::MakeRestrictedPrimitiveFunction("set-onboard-profile-config", "3", [](Data* args, SymbolTableFrame* env) {
    if (!IsIntegerCell(parenth::Cadr(args))) {
      return FormError(base::Sprintf("set-onboard-profile-config: expected integer for profile, got %s", parenth::TypeName(parenth::Cadr(args))), env);
    }
    Data* config = parenth::Caddr(args);
    if (config == nullptr || config->Type != parenth::StringType) {
      return FormError(base::Sprintf("set-onboard-profile-config: expected string for configId, got %s", parenth::TypeName(config)), env);
    }
    return StatusResult(support::SetOnboardProfileConfig(IdArg(args), parenth::IntegerValue(parenth::Cadr(args)),
                                                TextArg(parenth::Caddr(args))),
                        env);
  });
  parenth::MakeRestrictedPrimitiveFunction("get-onboard-profile-config", "2", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    if (!IsIntegerCell(parenth::Cadr(args))) {
      return FormError(base::Sprintf("get-onboard-profile-config: expected integer for profile, got %s", parenth::TypeName(parenth::Cadr(args))), env);
    }
    auto r = support::GetOnboardProfileConfigId(IdArg(args), parenth::IntegerValue(parenth::Cadr(args)));
    if (!r) return FormError(r.error().Text(), env);
    return parenth::StringWithValue(*r);
  });
  parenth::MakeSpecialForm("rewrite-cached-values", "2", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto v = EvalArgs(args, env);
    if (!v) return std::unexpected(v.error());
    return StatusResult(support::RewriteCachedDataOnApi(CoercedId((*v)[0]), TextArg((*v)[1])), env);
  });
}

}  // namespace

}  // namespace core::device::support
