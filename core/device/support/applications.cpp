// Application declarations: the app forms, the registry and the companion lifecycle.
#include "core/device/support/applications.h"
#include "core/device/support/builtin_args.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/device/support/api.h"
#include "core/device/support/raw.h"
#include "core/device/support/services.h"
#include "core/device/support/structure.h"
#include "core/utils/pipe_cmd.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "parenth/debug_hooks.h"
#include "parenth/json.h"
#include "parenth/parenth.h"

namespace core::device::support {

using parenth::Data;
using parenth::DataPtr;
using parenth::SymbolTableFrame;

namespace {

std::mutex hooksMu;  // guards the one below; a leaf lock
executils::IExec* appExec = nullptr;

Data* AppsSymbol() { return parenth::Intern("__APPS__"); }

DataPtr AppsList() {
  DataPtr v = parenth::GlobalEnvironment()->ValueOf(AppsSymbol());
  return v ? v : parenth::EmptyCons();
}

// Without a registry (this platform) nothing exists in it.
bool KeyExists(const std::string& key) {
  auto r = Registry();
  return r && r->CheckRegistryHKLM(key);
}

bool ValueHolds(const std::string& key, const std::string& name, const std::string& text) {
  auto r = Registry();
  if (!r) return false;
  auto v = r->GetStringValueHKLM(key, name);
  return v && *v == text;
}

executils::IExec& Exec() {
  std::lock_guard g(hooksMu);
  return appExec ? *appExec : executils::Default();
}

void SetCurrentApp(std::shared_ptr<AppDeclaration> app) {
  SetCurrentApplicationDeclaration(app);
}

bool PassesRequireRegistryCheck(const AppDeclaration& app) {
  if (app.RequireRegistry.empty()) return false;
  if (!app.RequireRegistryValueKey.empty() && !app.RequireRegistryValue.empty()) {
    return ValueHolds(app.RequireRegistry, app.RequireRegistryValueKey, app.RequireRegistryValue);
  }
  return KeyExists(app.RequireRegistry);
}

base::Result<DataPtr> DefApp(Data* args, SymbolTableFrame* env) {
  auto id = parenth::Eval(parenth::Car(args), env);
  if (!id) return std::unexpected(id.error());
  if (!IsNumberCell(*id)) return FormError(base::Sprintf("app ID must be an integer but was a %s", parenth::TypeName(*id)), env);
  auto name = parenth::Eval(parenth::Cadr(args), env);
  if (!name) return std::unexpected(name.error());
  if (*name == nullptr || (*name)->Type != parenth::StringType) {
    return FormError(base::Sprintf("app name must be a string but was a %s", parenth::TypeName(*name)), env);
  }
  Data* body = parenth::Cddr(args);
  if (parenth::NilP(body)) return FormError("app must have at least one structure/pipe", env);

  // Device and application declarations are made one at a time: the markers below are
  // process-wide. The current device declaration needs no clearing: it is only set while its
  // holder has this lock.
  DeclarationLock lock;
  if (!lock.Held()) return FormError("app cannot be declared inside a device declaration or a bound code block", env);
  auto app = std::make_shared<AppDeclaration>();
  app->ID = static_cast<std::uint32_t>(parenth::IntegerValue(*id));
  app->Name = parenth::StringValue(*name);
  app->Env = parenth::NewSymbolTableFrameBelow(env, app->Name);
  SetCurrentApp(app);
  for (const DataPtr& form : parenth::ToArray(body)) {
    auto r = parenth::Eval(form, app->Env.get());
    if (!r) {
      // Markers left set would make the next declaration's forms fill this one.
      SetCurrentApp(nullptr);
      SetCurrentStructure(nullptr);
      return std::unexpected(r.error());
    }
    std::string_view tag = parenth::ObjectType(*r);
    if (tag == kDeviceStructureTag) {
      app->AddStructure(parenth::ObjectValueAs<DeviceStructure>(*r, kDeviceStructureTag));
    } else if (tag == kDeviceApiTag) {
      app->AddApi(parenth::ObjectValueAs<DeviceApi>(*r, kDeviceApiTag));
    } else if (tag == kAppPipeTag) {
      auto pipe = parenth::ObjectValueAs<AppPipe>(*r, kAppPipeTag);
      app->Pipes[pipe->Name] = pipe;
    }
  }
  SetCurrentStructure(nullptr);
  DataPtr key = parenth::IntegerWithValue(app->ID);
  DataPtr apps = AppsList();
  if (auto rest = parenth::Dissoc(key, apps)) apps = *rest;
  apps = parenth::Acons(key, parenth::ObjectWithTypeAndValue(std::string(kAppDeclarationTag), app), apps);
  SetCurrentApp(nullptr);
  parenth::GlobalEnvironment()->BindToProtected(AppsSymbol(), apps);
  return apps;
}

base::Result<DataPtr> DefPipe(Data* args, SymbolTableFrame* env) {
  Data* name = parenth::Car(args);
  auto pipeName = parenth::Eval(parenth::Cadr(args), env);
  if (!pipeName) return std::unexpected(pipeName.error());
  auto pipe = std::make_shared<AppPipe>();
  pipe->Name = parenth::StringValue(name);
  pipe->PipeName = parenth::StringValue(*pipeName);
  pipe->Env = parenth::NewSymbolTableFrameBelow(env, pipe->PipeName);
  return parenth::ObjectWithTypeAndValue(std::string(kAppPipeTag), pipe);
}

template <class F>
parenth::PrimitiveBody OnApp(const char* form, F fn) {
  return [form, fn](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto app = CurrentApp();
    if (!app) return FormError(base::Sprintf("No application to which to apply %s", form), env);
    fn(*app, args);
    return parenth::EmptyCons();
  };
}

std::string Text(Data* d) { return parenth::StringValue(d); }


}  // namespace

// The current application is the declaration markers' own; applications only read it typed.
std::shared_ptr<AppDeclaration> CurrentApp() {
  return std::dynamic_pointer_cast<AppDeclaration>(CurrentApplicationDeclaration());
}

// ---------------------------------------------------------------------------------------------

void AppDeclaration::AddApi(std::shared_ptr<DeviceApi> api) { tables_.AddApi(std::move(api)); }
void AppDeclaration::AddStructure(std::shared_ptr<DeviceStructure> s) { tables_.AddStructure(std::move(s)); }
std::shared_ptr<DeviceApi> AppDeclaration::GetApiNamed(std::string_view name) const { return tables_.GetApiNamed(name); }
std::shared_ptr<DeviceStructure> AppDeclaration::GetStructureNamed(std::string_view name) const {
  return tables_.GetStructureNamed(name);
}

AppDeclaration::~AppDeclaration() {
  // The waiter task is joined when the members go; it returns once the companion has ended.
  std::shared_ptr<executils::Cmd> cmd;
  {
    std::lock_guard g(cmdMu_);
    cmd = std::move(cmd_);
  }
  if (cmd) (void)cmd->Kill();
}

bool AppDeclaration::IsRunning() {
  std::lock_guard g(cmdMu_);
  return cmd_ != nullptr;
}

base::Status AppDeclaration::RunApplication(bool wantRunning) {
  // The status evaluates device-card code, so it is asked before the start/stop lock is taken.
  const bool connected = wantRunning && GetAppStatus(ID).Connected;
  std::unique_lock run(runMu_);
  bool running = IsRunning();
  if (wantRunning && !running && connected) {
    auto config = Config();
    if (!config) return base::Fail(base::Errorf("starting %s: no core configuration", Name));
    std::string dir = config->InstallDirPath();
    // The name comes from a device file: it may only name a program inside the installation.
    auto program = base::path::JoinWithin(dir, Name, base::path::NameRule::kSingleElement);
    if (!program) return base::Fail(base::Errorf("starting %s: %w", Name, program.error()));
    std::shared_ptr<executils::Cmd> cmd = Exec().Command(*program, {});
    cmd->Dir = dir;  // the child's working folder only
    if (auto st = cmd->Start(); !st) return base::Fail(base::Errorf("starting %s: %w", Name, st.error()));
    {
      std::lock_guard g(cmdMu_);
      cmd_ = cmd;
    }
    // Waiting reaps the companion whenever it ends, also when it exits by itself; it then
    // counts as stopped and a later "running" write starts it again.
    waiter_ = base::StartTask("App " + Name, [this, cmd] {
      (void)cmd->Wait();
      std::lock_guard g(cmdMu_);
      if (cmd_ == cmd) {
        base::LogInfo("Application %s ended with exit code %d", Name, cmd->ExitCode());
        cmd_.reset();
      }
    });
    run.unlock();
    if (StartDelay != 0) std::this_thread::sleep_for(std::chrono::milliseconds(StartDelay));
    return {};
  }
  if (!wantRunning && running) {
    std::shared_ptr<executils::Cmd> cmd;
    {
      std::lock_guard g(cmdMu_);
      cmd = std::move(cmd_);
    }
    if (cmd) (void)cmd->Kill();
    if (waiter_.Joinable()) waiter_.Join();
  }
  return {};
}

DataPtr AppDeclaration::SettingsDiff(Data* settings) {
  if (parenth::NilP(CachedSettings)) return settings;
  DataPtr out = parenth::EmptyCons();
  auto lookup = [](Data* alist, Data* key) -> Data* {
    auto pair = parenth::Assoc(key, alist);
    return pair ? *pair : nullptr;
  };
  for (const DataPtr& cached : parenth::ToArray(CachedSettings)) {
    Data* key = parenth::Car(cached);
    Data* fresh = lookup(settings, key);
    auto api = GetApiNamed(Text(key));
    if (api && api->CacheExempt) {
      out = parenth::Acons(key, fresh ? DataPtr(parenth::Cdr(fresh)) : DataPtr(), out);
    } else if (fresh && parenth::Cdr(fresh) != nullptr && !parenth::IsEqual(parenth::Cdr(fresh), parenth::Cdr(cached))) {
      out = parenth::Acons(key, parenth::Cdr(fresh), out);
    }
  }
  for (const DataPtr& pair : parenth::ToArray(settings)) {
    Data* old = lookup(CachedSettings, parenth::Car(pair));
    if (old == nullptr || parenth::NilP(parenth::Cdr(old))) out = parenth::Acons(parenth::Car(pair), parenth::Cdr(pair), out);
  }
  return out;
}

namespace {

base::Result<ExpandedDeviceStructure> FilledLayout(AppDeclaration& app, const std::string& name, Data* value) {
  auto s = app.GetStructureNamed(name);
  if (!s) return base::Fail(base::Errorf("Can't find structure for %s", name));
  auto expanded = s->Expand(app);
  if (!expanded) return std::unexpected(expanded.error());
  expanded->Outgoing.PopulateFromJson(value);
  auto [ok, path] = expanded->Outgoing.Validate();
  if (!ok) return base::Fail(base::Errorf("Invalid Data for field: %s in api: %s", path, name));
  return expanded;
}

}  // namespace

base::Result<std::pair<std::string, std::vector<std::uint8_t>>> AppDeclaration::SerializeToPipedBytes(const std::string& name,
                                                                                                      Data* value) {
  auto pipeIt = Pipes.find(name);
  auto layout = FilledLayout(*this, name, value);
  if (!layout) return std::unexpected(layout.error());
  auto payload = layout->Outgoing.Bytes();
  if (!payload) return std::unexpected(payload.error());
  if (parenth::Debugger().DebugLogging()) base::LogDebug("WriteToDevice: bytearray len is %d\n", payload->size());
  std::vector<std::uint8_t> message;
  std::uint32_t n = static_cast<std::uint32_t>(payload->size());
  for (int i = 0; i < 4; ++i) message.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  message.insert(message.end(), payload->begin(), payload->end());
  return std::pair<std::string, std::vector<std::uint8_t>>{pipeIt == Pipes.end() ? std::string() : pipeIt->second->PipeName,
                                                           std::move(message)};
}

base::Result<DataPtr> AppDeclaration::EvalAppFunction(std::string_view name, Data* args) {
  DataPtr fn = Env ? Env->ValueOfWithFunctionSlotCheck(parenth::Intern(name), false) : nullptr;
  if (parenth::Function* f = parenth::FunctionValue(fn)) {
    auto r = f->ApplyOveriddingEnvironment(args, Env.get());
    if (!r) {
      return base::Fail(base::Error::WithCause(
          base::Sprintf("Error evaluating Function %s for Device %s: %s.", name, Name, r.error().Text()), r.error()));
    }
    return r;
  }
  return base::Fail(base::Errorf("Symbol %s is not a function, got %s.", name, parenth::TypeName(fn)));
}

// ---------------------------------------------------------------------------------------------

void SetApplicationExec(executils::IExec* exec) {
  std::lock_guard g(hooksMu);
  appExec = exec;
}

std::vector<std::shared_ptr<AppDeclaration>> AllApps() {
  std::vector<std::shared_ptr<AppDeclaration>> out;
  for (const DataPtr& pair : parenth::ToArray(AppsList())) {
    if (auto app = parenth::ObjectValueAs<AppDeclaration>(parenth::Cdr(pair), kAppDeclarationTag)) out.push_back(app);
  }
  return out;
}

std::shared_ptr<AppDeclaration> GetAppWithID(std::uint32_t id) {
  DataPtr key = parenth::IntegerWithValue(id);
  auto pair = parenth::Assoc(key, AppsList());
  if (!pair || *pair == nullptr) return nullptr;
  return parenth::ObjectValueAs<AppDeclaration>(parenth::Cdr(*pair), kAppDeclarationTag);
}

std::vector<std::uint32_t> GetAppsWithDevicePID(std::uint32_t pid) {
  std::vector<std::uint32_t> out;
  for (const auto& app : AllApps()) {
    for (std::uint32_t p : app->RequireDevicePIDs) {
      if (p == pid) out.push_back(app->ID);
    }
  }
  return out;
}

std::vector<std::shared_ptr<AppDeclaration>> GetNewInstalledApps() {
  std::vector<std::shared_ptr<AppDeclaration>> out;
  for (const auto& app : AllApps()) {
    if (PassesRequireRegistryCheck(*app)) {
      if (!app->IsOld) out.push_back(app);
      app->IsOld = true;
    } else {
      app->IsOld = false;
    }
  }
  return out;
}

AppStatus GetAppStatus(std::uint32_t id) {
  AppStatus status;
  auto app = GetAppWithID(id);
  if (!app) return status;
  bool registryOk = app->RequireRegistry.empty() || PassesRequireRegistryCheck(*app);
  bool devicesOk = app->RequireDevicePIDs.empty();
  for (std::uint32_t pid : app->RequireDevicePIDs) {
    auto decl = GetDeviceWithPIDUnsafe(pid);
    if (decl && decl->Connected.load()) devicesOk = true;
  }
  status.Connected = registryOk && devicesOk;
  bool missing = false;
  if (!app->SoftwareRegistry.empty()) {
    bool hasKey = !app->SoftwareRegistryValueKey.empty(), hasValue = !app->SoftwareRegistryValue.empty();
    if (!hasKey && !hasValue) {
      missing = !KeyExists(app->SoftwareRegistry);
    } else if (hasKey && hasValue) {
      missing = !ValueHolds(app->SoftwareRegistry, app->SoftwareRegistryValueKey, app->SoftwareRegistryValue);
    }
  }
  if (missing) {
    status.SoftwareURL = app->BackgroundSoftwareID.empty() ? app->SoftwareURL : "background/software/installs/do/not/use/a/real/url";
  }
  if (parenth::NotNilP(app->DeviceCardApp)) {
    if (!status.SoftwareURL.empty()) {
      status.DeviceCardApp = "null";
    } else {
      for (const DataPtr& expr : parenth::ToArray(app->DeviceCardApp)) {
        if (auto r = parenth::Eval(expr, app->Env.get())) status.DeviceCardApp += parenth::StringValue(*r);
      }
    }
  }
  status.IsDisablingAllowed = app->IsDisablingAllowed;
  status.BackgroundSoftwareID = app->BackgroundSoftwareID;
  status.BackgroundSoftwareVersion = app->BackgroundSoftwareVersion;
  return status;
}

base::Status WriteDataOnAppApi(AppDeclaration& app, const std::string& name, Data* value) {
  auto api = app.GetApiNamed(name);
  auto layout = FilledLayout(app, name, value);
  if (!layout) return std::unexpected(layout.error());
  if (!api) return base::Fail(base::Errorf("Can't find api for %s", name));
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> commands;
  {
    std::lock_guard g(api->CalcMutex);
    auto payload = layout->Outgoing.Bytes();
    if (!payload) return std::unexpected(payload.error());
    if (parenth::Debugger().DebugLogging()) base::LogDebug("SerializeToApiBytes: bytearray len is %d\n", payload->size());
    if (auto b = api->Env->BindLocallyTo(parenth::Intern("payload"), parenth::ByteArrayWithValue(*payload)); !b) {
      return std::unexpected(b.error());
    }
    auto lets = EvalLet(*api);
    if (!lets) return std::unexpected(lets.error());
    for (const auto& cmd : api->Write) {
      auto bytes = cmd->SerializePayload(*lets);
      if (!bytes) return std::unexpected(bytes.error());
      commands.emplace_back(cmd->Protocol, std::move(*bytes));
    }
  }
  auto drv = DeviceDriver();
  if (!drv) return base::Fail(base::Errorf("Error writing to %s(%s): no device driver.", app.Name, name));
  for (const auto& [protocol, bytes] : commands) {
    if (bytes.empty()) continue;
    if (api->MixesReadAndWriteChunks) {
      if (auto r = drv->SendCommand(0, protocol, bytes); r.Code != 0) {
        return base::Fail(base::Errorf("Error writing to %s(%s) via SendCommand: 0x%x.", app.Name, name, r.Code));
      }
    } else if (auto code = drv->Write(0, protocol, bytes); code != 0) {
      return base::Fail(base::Errorf("Error writing to %s(%s): 0x%x.", app.Name, name, code));
    }
  }
  return {};
}

base::Status WriteDataOnPipe(AppDeclaration& app, const std::string& name, Data* value) {
  if (!app.IsRunning()) return {};
  if (app.Pipes.find(name) == app.Pipes.end()) {
    return base::Fail(base::Errorf("Application %s has no API or pipe named %s", app.Name, name));
  }
  auto message = app.SerializeToPipedBytes(name, value);
  if (!message) return std::unexpected(message.error());
  if (auto st = core::utils::PipeCmd().Write(message->first, message->second); !st) {
    return base::Fail(base::Errorf("Error writing %s for %s: %s", name, parenth::String(app.DeviceCardApp), st.error().Text()));
  }
  return {};
}

base::Status WriteToApp(AppDeclaration& app, std::string_view settingsJson, bool force) {
  auto parsed = parenth::JsonStringToLisp(settingsJson);
  if (!parsed) return std::unexpected(parsed.error());
  DataPtr settings = *parsed;
  if (!app.AlwaysWriteAllSettings && !force) settings = app.SettingsDiff(settings);
  const bool trace = parenth::Debugger().DebugLogging();
  auto pairs = parenth::ToArray(settings);
  for (const DataPtr& pair : pairs) {
    std::string name = Text(parenth::Car(pair));
    if (name != "running") continue;
    if (trace) base::LogDebug("Running loop: Writing %s\n", name);
    if (auto st = app.RunApplication(parenth::IntegerValue(parenth::Cdr(pair)) != 0); !st) return st;
  }
  for (const DataPtr& pair : pairs) {
    std::string name = Text(parenth::Car(pair));
    if (name == "running") continue;
    if (trace) base::LogDebug("Non running loop: Writing %s\n", name);
    if (app.GetApiNamed(name)) {
      if (auto st = WriteDataOnAppApi(app, name, parenth::Cdr(pair)); !st) return st;
      app.CachedSettings = parenth::Acons(parenth::Car(pair), parenth::Cdr(pair), app.CachedSettings);
    } else if (auto st = WriteDataOnPipe(app, name, parenth::Cdr(pair)); !st) {
      return st;
    }
  }
  return {};
}

void RegisterApplicationBuiltins() {
  parenth::MakeSpecialForm("app", "*", DefApp);
  parenth::MakeSpecialForm("pipe", "*", DefPipe);
  parenth::MakePrimitiveFunction("require-registry", "1", OnApp("require-registry", [](AppDeclaration& a, Data* args) {
    a.RequireRegistry = Text(parenth::Car(args));
    a.RequireRegistryValueKey.clear();
    a.RequireRegistryValue.clear();
  }));
  parenth::MakePrimitiveFunction("require-registry-value", "3", OnApp("require-registry-value", [](AppDeclaration& a, Data* args) {
    a.RequireRegistry = Text(parenth::Car(args));
    a.RequireRegistryValueKey = Text(parenth::Cadr(args));
    a.RequireRegistryValue = Text(parenth::Caddr(args));
  }));
  parenth::MakePrimitiveFunction("software-registry", "1", OnApp("software-registry", [](AppDeclaration& a, Data* args) {
    a.SoftwareRegistry = Text(parenth::Car(args));
    a.SoftwareRegistryValueKey.clear();
    a.SoftwareRegistryValue.clear();
  }));
  parenth::MakePrimitiveFunction("software-registry-value", "3", OnApp("software-registry-value", [](AppDeclaration& a, Data* args) {
    a.SoftwareRegistry = Text(parenth::Car(args));
    a.SoftwareRegistryValueKey = Text(parenth::Cadr(args));
    a.SoftwareRegistryValue = Text(parenth::Caddr(args));
  }));
  parenth::MakePrimitiveFunction("software-url", "1", OnApp("software-url", [](AppDeclaration& a, Data* args) {
    a.SoftwareURL = Text(parenth::Car(args));
  }));
  parenth::MakeSpecialForm("device-card-app", "*", OnApp("device-card-app", [](AppDeclaration& a, Data* args) {
    a.DeviceCardApp = args;
  }));
}

}  // namespace core::device::support
