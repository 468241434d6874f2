// The device-support service: opening the runtime and binding HID interfaces to declarations.
#include "core/device/support/service.h"

#include "core/device/support/applications.h"
#include "core/device/support/functions.h"
#include "core/device/support/raw.h"
#include "core/device/support/write.h"
#include "core/device/support/loading.h"
#include "core/device/support/services.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "parenth/debug_hooks.h"
#include "parenth/parenth.h"
#include "shared/panicprotection/panicprotection.h"

namespace core::device::support {

using parenth::Data;
using parenth::DataPtr;
using parenth::SymbolTableFrame;

namespace {

std::mutex serviceMu;
std::shared_ptr<DeviceSupportService> theService;

bool InterfaceMatches(std::int64_t wanted, std::uint32_t actual) { return wanted < 0 || wanted == actual; }

}  // namespace

void SetService(std::shared_ptr<DeviceSupportService> s) {
  std::lock_guard g(serviceMu);
  theService = std::move(s);
}

std::shared_ptr<DeviceSupportService> Service() {
  std::lock_guard g(serviceMu);
  return theService;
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

DeviceSupportService::DeviceSupportService(std::shared_ptr<IDeviceConnector> connector,
                                           std::shared_ptr<driver::Driver> drv)
    : connector_(std::move(connector)), driver_(std::move(drv)) {}

DeviceSupportService::~DeviceSupportService() {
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
  RegisterServiceBuiltins();
  auto config = Config();
  if (!config) return base::Fail(base::Errorf("device support: no core configuration"));
  parenth::GlobalEnvironment()->BindToProtected(parenth::Intern("APP_INSTALL_PATH"),
                                                parenth::StringWithValue(config->InstallDirPath()));
  if (connector_ && !DeviceConnector()) SetDeviceConnector(connector_);
  if (driver_ && !DeviceDriver()) SetDeviceDriver(driver_);
  SetConfigSyncStarter([this](std::shared_ptr<DeviceDeclaration> decl) {
    if (!driver_) return;
    StartTaskOwned("Config Sync", [this, decl](std::stop_token stop) { RunConfigSync(decl, *driver_, stop); });
  });
  if (auto st = LoadDeviceDeclarations(config->DeviceSpecificationsPath()); !st) return st;
  if (auto st = LoadLispSupportCode(config->SupportLispPath()); !st) return st;
  driverInitialised_ = driver_ != nullptr;
  return {};
}

base::Status DeviceSupportService::OpenDriverOnly() {
  driverInitialised_ = driver_ != nullptr;
  return {};
}

base::Result<std::pair<bool, std::uint32_t>> DeviceSupportService::UpdateDeviceHandler(const driver::DeviceInfo& info) {
  const std::uint32_t id = CombinedId(info);
  auto found = GetDeviceWithPIDAllowLazyLoad(id);
  if (!found) return std::unexpected(found.error());
  std::shared_ptr<DeviceDeclaration> decl = *found;
  if (!decl) {
    base::LogDebug("updateDeviceHandler: No device found for id 0x%x\n", id);
    return std::pair<bool, std::uint32_t>{false, 0};
  }
  if (info.UsagePage == decl->UsagePage && info.Usage == decl->Usage && InterfaceMatches(decl->InterfaceNum, info.InterfaceNumber)) {
    decl->AddHandle(info.DeviceHandle);
    decl->Name = info.ProductName;
    decl->VersionNumber = info.VersionNumber;
    if (auto st = decl->Init(); !st) return std::unexpected(st.error());
    decl->Connected.store(true);
    decl->IsConnectionSimulated.store(false);

    std::uint32_t connected = id;
    auto main = EvalDeviceFunctionBase(decl.get(), "get-main-product-id", nullptr, true);
    if (!main) {
      base::LogDebug("Error executing get-main-product-id: %s", main.error().Text());
    } else if (parenth::NotNilP(*main)) {
      Data* v = *main;
      bool number = v->Type == parenth::IntegerType || v->Type == parenth::FloatType;
      decl->MainDeviceProductId.store(number ? static_cast<std::uint32_t>(parenth::IntegerValue(v)) : 0);
      connected = decl->MainDeviceProductId.load();
    }
    std::function<void(std::uint32_t, std::uint32_t)> cache;
    {
      std::lock_guard g(mu_);
      cache = productIdCache_;
    }
    if (cache) cache(id, decl->MainDeviceProductId.load());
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
  std::shared_ptr<DeviceDeclaration> decl = GetDeviceWithPIDUnsafe(id);
  if (!decl) return {0, false};
  bool removed = decl->RemoveHandle(handle);
  if (!decl->Handles().empty()) return {0, false};
  decl->SetCachedSettings(nullptr);
  std::uint32_t main = decl->MainDeviceProductId.exchange(0);
  decl->Connected.store(false);
  decl->IsConnectionSimulated.store(false);
  decl->SyncPausedAtomic.store(1);
  std::function<void(std::optional<std::uint32_t>)> stopper;
  {
    std::lock_guard g(mu_);
    stopper = appStopper_;
  }
  if (stopper) {
    stopper(id);
  } else {
    for (std::uint32_t appId : GetAppsWithDevicePID(id)) {
      if (auto app = GetAppWithID(appId)) {
        if (auto st = app->RunApplication(false); !st) base::LogError("stopping %s: %s", app->Name, st.error().Text());
      }
    }
  }
  return {main, removed};
}

base::Status DeviceSupportService::SendCommandInterfaceEvents(const std::vector<std::uint8_t>& bytes,
                                                              const driver::DeviceInfo& info) {
  std::shared_ptr<DeviceDeclaration> decl = GetDeviceWithPIDUnsafe(CombinedId(info));
  if (!decl || decl->CommandInterfaceEventType == CIETYPENONE || parenth::NilP(decl->CommandInterfaceEventFunc)) return {};
  DataPtr args = parenth::InternalMakeList(parenth::ByteArrayWithValue(bytes));
  auto r = parenth::ApplyWithoutEval(decl->CommandInterfaceEventFunc, args, decl->Env.get());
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
// Service built-ins.

namespace {

base::Result<DataPtr> FormError(std::string message, SymbolTableFrame* env) {
  return parenth::ProcessError(std::move(message), env);
}

std::uint32_t IdArg(Data* args) { return static_cast<std::uint32_t>(parenth::IntegerValue(parenth::Car(args))); }
std::uint32_t IdArg(const DataPtr& v) { return static_cast<std::uint32_t>(parenth::IntegerValue(v)); }

base::Result<std::vector<DataPtr>> EvalArgs(Data* args, SymbolTableFrame* env) {
  std::vector<DataPtr> out;
  for (const DataPtr& a : parenth::ToArray(args)) {
    auto r = parenth::Eval(a, env);
    if (!r) return std::unexpected(r.error());
    out.push_back(*r);
  }
  return out;
}

std::string NameArg(Data* d) {
  if (d != nullptr && d->Type == parenth::SymbolType) return parenth::SymbolName(d);
  return parenth::StringValue(d);
}

base::Result<DataPtr> StatusResult(const base::Status& st, SymbolTableFrame* env) {
  if (!st) return FormError(st.error().Text(), env);
  return DataPtr();
}

base::Result<DataPtr> CallDeviceFunction(Data* args, SymbolTableFrame* env, bool errorIsNil) {
  auto decl = GetDeviceWithPIDUnsafe(IdArg(args));
  if (!decl) {
    if (errorIsNil) return DataPtr();
    return FormError(base::Sprintf("Can't find device with PID '0x%x'.", IdArg(args)), env);
  }
  auto r = EvalDeviceFunctionBase(decl.get(), NameArg(parenth::Cadr(args)), nullptr, true);
  if (!r) return errorIsNil ? base::Result<DataPtr>(DataPtr()) : FormError(r.error().Text(), env);
  return r;
}

std::shared_ptr<DeviceDeclaration> LoadedDecl(Data* args) { return GetDeviceWithPIDUnsafe(IdArg(args)); }

}  // namespace

void DeviceSupportService::RegisterServiceBuiltins() {
  RegisterApplicationBuiltins();
  parenth::MakePrimitiveFunction("device-is-connected", "1", [](Data* args, SymbolTableFrame*) -> base::Result<DataPtr> {
    return DataPtr(parenth::BooleanWithValue(DeviceIsConnected(IdArg(args))));
  });
  parenth::MakePrimitiveFunction("get-devices", "0", [this](Data*, SymbolTableFrame*) -> base::Result<DataPtr> {
    GetDevices();
    return DataPtr();
  });
  parenth::MakePrimitiveFunction("call-device-function", "2",
                                 [](Data* a, SymbolTableFrame* e) { return CallDeviceFunction(a, e, false); });
  parenth::MakePrimitiveFunction("call-device-function-call-error-is-nil", "2",
                                 [](Data* a, SymbolTableFrame* e) { return CallDeviceFunction(a, e, true); });
  parenth::MakePrimitiveFunction("firmware-version-of", "1", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto decl = LoadedDecl(args);
    if (!decl) return FormError(base::Sprintf("Can't find device with PID '0x%x'.", IdArg(args)), env);
    return parenth::IntegerWithValue(decl->VersionNumber);
  });
  parenth::MakeRestrictedPrimitiveFunction("set-onboard-profile-config", "3", [](Data* args, SymbolTableFrame* env) {
    return StatusResult(SetOnboardProfileConfig(IdArg(args), parenth::IntegerValue(parenth::Cadr(args)),
                                                NameArg(parenth::Caddr(args))),
                        env);
  });
  parenth::MakeRestrictedPrimitiveFunction("get-onboard-profile-config", "2", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto r = GetOnboardProfileConfigId(IdArg(args), parenth::IntegerValue(parenth::Cadr(args)));
    if (!r) return FormError(r.error().Text(), env);
    return parenth::StringWithValue(*r);
  });
  auto idOp = [](const char* name, base::Status (*op)(std::uint32_t)) {
    parenth::MakePrimitiveFunction(name, "1", [op](Data* args, SymbolTableFrame* env) {
      return StatusResult(op(IdArg(args)), env);
    });
  };
  idOp("bust-cache", &BustCache);
  idOp("block-commands", &BlockCommands);
  idOp("unblock-commands", &UnblockCommands);
  parenth::MakePrimitiveFunction("are-commands-blocked", "1", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto r = AreCommandsBlocked(IdArg(args));
    if (!r) return FormError(r.error().Text(), env);
    return DataPtr(parenth::BooleanWithValue(*r));
  });
  // The special forms below evaluate their own arguments, in order.
  parenth::MakeRestrictedSpecialForm("raw-write-to-device", "3", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto v = EvalArgs(args, env);
    if (!v) return std::unexpected(v.error());
    auto* bytes = parenth::ByteArrayValue((*v)[2]);
    if (!bytes) return FormError("raw-write-to-device needs a byte array", env);
    if (auto st = RawWriteToDevice(IdArg((*v)[0]), static_cast<std::uint32_t>(parenth::IntegerValue((*v)[1])), bytes->Bytes(), false); !st) {
      return FormError(st.error().Text(), env);
    }
    return parenth::StringWithValue("OK");
  });
  parenth::MakeRestrictedSpecialForm("raw-read-from-device", "3", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto v = EvalArgs(args, env);
    if (!v) return std::unexpected(v.error());
    auto* bytes = parenth::ByteArrayValue((*v)[2]);
    if (!bytes) return FormError("raw-read-from-device needs a byte array", env);
    auto r = RawReadFromDevice(IdArg((*v)[0]), static_cast<std::uint32_t>(parenth::IntegerValue((*v)[1])), bytes->Bytes(), false);
    if (!r) return FormError(r.error().Text(), env);
    return parenth::ByteArrayWithValue(std::move(*r));
  });
  parenth::MakeRestrictedSpecialForm("write-to-device", "2|3", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto v = EvalArgs(args, env);
    if (!v) return std::unexpected(v.error());
    bool all = v->size() > 2 && parenth::BooleanValue((*v)[2]);
    if (auto st = WriteToDevice(IdArg((*v)[0]), parenth::StringValue((*v)[1]), all); !st) return FormError(st.error().Text(), env);
    return parenth::StringWithValue("OK");
  });
  parenth::MakeSpecialForm("rewrite-cached-values", "2", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto v = EvalArgs(args, env);
    if (!v) return std::unexpected(v.error());
    return StatusResult(RewriteCachedDataOnApi(IdArg((*v)[0]), NameArg((*v)[1])), env);
  });
  parenth::MakePrimitiveFunction("set-config-sync-disabled-state", "2", [](Data* args, SymbolTableFrame*) -> base::Result<DataPtr> {
    if (parenth::BooleanValue(parenth::Cadr(args))) {
      DisableConfigSync(IdArg(args));
    } else {
      EnableConfigSync(IdArg(args));
    }
    return DataPtr();
  });
  parenth::MakePrimitiveFunction("set-firmware-supported", "2", [](Data* args, SymbolTableFrame* env) {
    return StatusResult(SetFirmwareVersionIsSupported(IdArg(args), parenth::BooleanValue(parenth::Cadr(args))), env);
  });
  parenth::MakePrimitiveFunction("get-firmware-supported", "1", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto r = GetFirmwareVersionIsSupported(IdArg(args));
    if (!r) return FormError(r.error().Text(), env);
    return DataPtr(parenth::BooleanWithValue(*r));
  });
  parenth::MakePrimitiveFunction("set-output-onboard-profile-schema", "2", [](Data* args, SymbolTableFrame* env) {
    return StatusResult(SetOutputOnboardProfileSchema(IdArg(args), parenth::IntegerValue(parenth::Cadr(args))), env);
  });
  parenth::MakePrimitiveFunction("get-output-onboard-profile-schema", "1", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto r = GetOutputOnboardProfileSchema(IdArg(args));
    if (!r) return FormError(r.error().Text(), env);
    return parenth::IntegerWithValue(*r);
  });
}

}  // namespace core::device::support
