// Device declarations, the current-declaration markers, the registries and the lazy load.
#include "core/device/support/declaration.h"

#include <algorithm>

#include "core/device/device_connection_errors/device_init_error.h"
#include "core/device/support/services.h"
#include "core/device/support/structure.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "parenth/eval.h"

namespace core::device::support {

namespace {

// ---- Locks (order: registry, declaration, current device) ----------------------------------
base::RWMutex registryMu;
base::RWMutex declarationMu;  // used exclusively
base::RWMutex currentDeviceMu;

// What this task holds, so that code evaluated under a lock (a body, a bound code block) can
// look declarations up without waiting for a lock its own task holds.
enum class RegistryHold { kNone, kRead, kWrite };
thread_local RegistryHold tlsRegistry = RegistryHold::kNone;
thread_local bool tlsDeclaration = false;
// This task holds a binding made by BindCurrentDeviceDeclaration (not a loader's lock).
thread_local bool tlsBound = false;
// Nesting of BindingScope on this task, and whether a binding was held when the outermost began.
thread_local int tlsScopeDepth = 0;
thread_local bool tlsBoundAtScopeStart = false;

class RegistryReadGuard {
 public:
  RegistryReadGuard() : lock_(tlsRegistry == RegistryHold::kNone) {
    if (lock_) {
      registryMu.lock_shared();
      tlsRegistry = RegistryHold::kRead;
    }
  }
  ~RegistryReadGuard() {
    if (lock_) {
      tlsRegistry = RegistryHold::kNone;
      registryMu.unlock_shared();
    }
  }

 private:
  bool lock_;
};

// ---- Current declaration --------------------------------------------------------------------
std::shared_ptr<DeviceDeclaration> currentDevice;  // guarded by currentDeviceMu

std::mutex stateMu;  // guards the three below; a leaf lock
std::shared_ptr<IDeclaration> currentApp;
std::shared_ptr<IDeclaration> currentDecl;
std::shared_ptr<DeviceStructure> currentStructure;
std::atomic<Direction> currentDirection{Direction::kOutgoing};
// Set while a bound code block keeps the locks; guarded by stateMu.
bool boundByBind = false;

std::mutex starterMu;
std::function<void(std::shared_ptr<DeviceDeclaration>)> configSyncStarter;  // guarded by starterMu

void SetCurrentDevice(std::shared_ptr<DeviceDeclaration> decl) {
  std::lock_guard g(currentDeviceMu);
  currentDevice = std::move(decl);
}

void ClearMarkers() {
  SetCurrentDevice(nullptr);
  std::lock_guard g(stateMu);
  currentDecl.reset();
  currentStructure.reset();
}

// ---- Registries -----------------------------------------------------------------------------
parenth::Data* DevicesSymbol() { return parenth::Intern("__DEVICES__"); }
parenth::Data* UnloadedSymbol() { return parenth::Intern("__UNLOADED_DEVICES__"); }

parenth::DataPtr RegistryValue(parenth::Data* sym) {
  parenth::SymbolTableFrame* global = parenth::GlobalEnvironment();
  return global ? global->ValueOf(sym) : nullptr;
}

void SetRegistryValue(parenth::Data* sym, parenth::DataPtr value) {
  if (parenth::SymbolTableFrame* global = parenth::GlobalEnvironment()) global->BindToProtected(sym, std::move(value));
}

// Registry lock held by this task.
std::shared_ptr<DeviceDeclaration> FindLoadedLocked(std::uint32_t pid) {
  parenth::DataPtr devices = RegistryValue(DevicesSymbol());
  parenth::DataPtr key = parenth::IntegerWithValue(pid);
  auto pair = parenth::Assoc(key, devices);
  if (!pair || *pair == nullptr) return nullptr;
  return parenth::ObjectValueAs<DeviceDeclaration>(parenth::Cdr(*pair), kDeviceDeclarationTag);
}

std::shared_ptr<DeviceDeclaration> FindLoaded(std::uint32_t pid) {
  RegistryReadGuard g;
  return FindLoadedLocked(pid);
}

bool Contains(const std::vector<std::uint32_t>& pids, std::uint32_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

base::Result<std::shared_ptr<DeviceDeclaration>> Lookup(std::uint32_t pid, bool fromLazyLoad, std::source_location where) {
  // Only the task that builds (or has bound) a declaration can be re-entering it; other tasks
  // asking for its ids wait on the registry lock and then see it loaded.
  if (!fromLazyLoad && tlsDeclaration) {
    std::shared_lock g(currentDeviceMu);
    if (currentDevice && Contains(currentDevice->PIDs, pid)) {
      return base::Fail(base::Sprintf(
          "Recursive mutex lock detected in GetDeviceWithPID.  Parent function to blame is %s, in file %s line %d.  "
          "Ensure API definitions are not evaluating something intended to be inside a code block or API command.",
          where.function_name(), where.file_name(), where.line()));
    }
  }
  return FindLoaded(pid);
}

// Evaluates an unloaded model. Lock order: the registry lock (held for writing by the caller),
// then the declaration lock for the whole body, then the current-device lock briefly.
base::Status LateLoadDevice(const UnloadedDeviceDeclaration& unloaded) {
  if (unloaded.PIDs.empty()) return base::Fail("device declaration without product ids");
  declarationMu.lock();
  tlsDeclaration = true;
  struct Release {
    ~Release() {
      tlsDeclaration = false;
      declarationMu.unlock();
    }
  } release;

  auto decl = std::make_shared<DeviceDeclaration>();
  decl->PIDs = unloaded.PIDs;
  decl->deviceConnector = DeviceConnector();
  SetCurrentDevice(decl);
  {
    std::lock_guard g(stateMu);
    currentApp.reset();
    currentDecl = decl;
  }
  decl->Env = parenth::NewSymbolTableFrameBelow(parenth::GlobalEnvironment(), std::to_string(unloaded.PIDs.front()));

  std::vector<parenth::DataPtr> forms = parenth::ToArray(unloaded.Args);
  for (const auto& form : forms) {
    auto result = parenth::evalHelper(form, decl->Env.get(), false);
    if (!result) {
      // Markers left set would make every later declaration fill this one.
      ClearMarkers();
      return std::unexpected(result.error());
    }
    if (auto s = parenth::ObjectValueAs<DeviceStructure>(*result, kDeviceStructureTag)) {
      decl->AddStructure(std::move(s));
    } else if (auto api = parenth::ObjectValueAs<DeviceApi>(*result, kDeviceApiTag)) {
      decl->AddApi(std::move(api));
    }
  }
  SetCurrentStructure(nullptr);

  if (decl->SyncDeviceData) {
    decl->SyncHandleChannel = std::make_shared<base::Channel<std::uint32_t>>(0);
    std::function<void(std::shared_ptr<DeviceDeclaration>)> starter;
    {
      std::lock_guard g(starterMu);
      starter = configSyncStarter;
    }
    if (starter) starter(decl);
  }

  parenth::DataPtr devices = RegistryValue(DevicesSymbol());
  parenth::DataPtr boxed = parenth::ObjectWithTypeAndValue(std::string(kDeviceDeclarationTag), decl);
  for (std::uint32_t id : decl->PIDs) {
    devices = parenth::AlistCons(parenth::AlistCellCons(parenth::IntegerWithValue(id), boxed), std::move(devices));
  }
  SetCurrentDevice(nullptr);
  {
    std::lock_guard g(stateMu);
    currentDecl.reset();
  }
  SetRegistryValue(DevicesSymbol(), std::move(devices));
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// NamedTables.

void NamedTables::AddApi(std::shared_ptr<DeviceApi> api) {
  if (!api) return;
  std::unique_lock g(mu_);
  apis_[api->Name] = std::move(api);
}

void NamedTables::AddStructure(std::shared_ptr<DeviceStructure> s) {
  if (!s) return;
  std::unique_lock g(mu_);
  structures_[s->Name] = std::move(s);
}

std::shared_ptr<DeviceApi> NamedTables::GetApiNamed(std::string_view name) const {
  std::shared_lock g(mu_);
  auto it = apis_.find(name);
  return it == apis_.end() ? nullptr : it->second;
}

std::shared_ptr<DeviceStructure> NamedTables::GetStructureNamed(std::string_view name) const {
  std::shared_lock g(mu_);
  auto it = structures_.find(name);
  return it == structures_.end() ? nullptr : it->second;
}

std::vector<std::string> NamedTables::StructureNames() const {
  std::shared_lock g(mu_);
  std::vector<std::string> names;
  for (const auto& [n, s] : structures_) names.push_back(n);
  return names;
}

std::vector<std::string> NamedTables::ApiNames() const {
  std::shared_lock g(mu_);
  std::vector<std::string> names;
  for (const auto& [n, a] : apis_) names.push_back(n);
  return names;
}

// ---------------------------------------------------------------------------------------------
// DeviceDeclaration.

void DeviceDeclaration::AddApi(std::shared_ptr<DeviceApi> api) { tables_.AddApi(std::move(api)); }
void DeviceDeclaration::AddStructure(std::shared_ptr<DeviceStructure> s) { tables_.AddStructure(std::move(s)); }
std::shared_ptr<DeviceApi> DeviceDeclaration::GetApiNamed(std::string_view name) const { return tables_.GetApiNamed(name); }
std::shared_ptr<DeviceStructure> DeviceDeclaration::GetStructureNamed(std::string_view name) const {
  return tables_.GetStructureNamed(name);
}
std::vector<std::string> DeviceDeclaration::StructureNames() const { return tables_.StructureNames(); }
std::vector<std::string> DeviceDeclaration::ApiNames() const { return tables_.ApiNames(); }

base::Result<ExpandedDeviceStructure> DeviceDeclaration::GetExpandedStructureNamed(std::string_view name) {
  std::shared_ptr<DeviceStructure> s = GetStructureNamed(name);
  if (!s) return base::Fail(base::Sprintf("Structure \"%s\" in device \"%s\" doesn't exist", name, Name));
  return s->Expand(*this);
}

base::Status DeviceDeclaration::InitWithEnvironment(parenth::SymbolTableFrame* env) {
  for (const auto& form : parenth::ToArray(InitCode)) {
    auto r = parenth::evalHelper(form, env, false);
    if (!r) return base::Fail(device_connection_errors::NewDeviceInitError(Name, PIDs, r.error()));
  }
  return {};
}

base::Status DeviceDeclaration::Init() {
  IsCounterfeitFlag.store(0);
  IsFirmwareUpdatingAtomic.store(0);
  BlockCommandsAtomic.store(0);
  {
    std::lock_guard g(OnboardProfileIndexToConfigIdMutex);
    OnboardProfileIndexToConfigId = {};
  }
  if (auto st = InitWithEnvironment(Env.get()); !st) return st;
  SyncPausedAtomic.store(0);
  SyncDisabledAtomic.store(0);
  EvaluateIfCounterfeit();
  return {};
}

void DeviceDeclaration::EvaluateIfCounterfeit() {
  parenth::Data* fnSym = parenth::Intern("is-counterfeit");
  parenth::DataPtr fn = Env ? Env->ValueOfWithFunctionSlotCheck(fnSym, true) : nullptr;
  bool callable = fn && (parenth::FunctionValue(fn) || parenth::PrimitiveValue(fn));
  base::Result<parenth::DataPtr> result = base::Fail("device function is-counterfeit is not defined");
  if (callable) result = parenth::Eval(parenth::InternalMakeList(fnSym), Env.get());
  if (!result || *result == nullptr || (*result)->Type != parenth::BooleanType) {
    base::LogError("Error getting is-counterfeit for device %s", Name);
    return;
  }
  bool counterfeit = parenth::BooleanValue(*result);
  IsCounterfeitFlag.store(counterfeit ? 1 : 0);
  if (counterfeit) base::LogError("User plugged in a counterfeit device: %s", Name);
}

base::Status DeviceDeclaration::ShutdownWithEnvironment(parenth::SymbolTableFrame* env) {
  parenth::Ref<parenth::SymbolTableFrame> local = parenth::NewSymbolTableFrameBelow(env, "shutdown");
  if (auto b = local->BindLocallyTo(parenth::Intern("settings"), CachedSettings()); !b) {
    base::LogError("Error binding settings during shutdown API: %s", b.error().Text());
  }
  for (const auto& form : parenth::ToArray(ShutdownCode)) {
    auto r = parenth::evalHelper(form, local.get(), false);
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

base::Status DeviceDeclaration::Shutdown() { return ShutdownWithEnvironment(Env.get()); }

void DeviceDeclaration::AddHandle(std::uint32_t handle) {
  std::lock_guard g(HandleLock);
  if (!Contains(activeHandles_, handle)) activeHandles_.push_back(handle);
}

bool DeviceDeclaration::RemoveHandle(std::uint32_t handle) {
  std::lock_guard g(HandleLock);
  auto it = std::find(activeHandles_.begin(), activeHandles_.end(), handle);
  if (it == activeHandles_.end()) return false;
  activeHandles_.erase(it);
  return true;
}

void DeviceDeclaration::IterateHandles(const std::function<bool(std::size_t, std::uint32_t)>& fn) const {
  std::shared_lock g(HandleLock);
  for (std::size_t i = 0; i < activeHandles_.size(); ++i) {
    if (!fn(i, activeHandles_[i])) return;
  }
}

std::vector<std::uint32_t> DeviceDeclaration::Handles() const {
  std::shared_lock g(HandleLock);
  return activeHandles_;
}

parenth::DataPtr DeviceDeclaration::CachedSettings() const {
  std::lock_guard g(cacheMu_);
  return cachedSettings_;
}

void DeviceDeclaration::SetCachedSettings(parenth::DataPtr settings) {
  std::lock_guard g(cacheMu_);
  cachedSettings_ = std::move(settings);
}

// ---------------------------------------------------------------------------------------------
// Current declaration.

std::shared_ptr<DeviceDeclaration> CurrentDeviceDeclaration() {
  std::shared_lock g(currentDeviceMu);
  return currentDevice;
}

std::shared_ptr<IDeclaration> CurrentDeclaration() {
  std::lock_guard g(stateMu);
  return currentDecl;
}

std::shared_ptr<IDeclaration> CurrentApplicationDeclaration() {
  std::lock_guard g(stateMu);
  return currentApp;
}

void SetCurrentApplicationDeclaration(std::shared_ptr<IDeclaration> app) {
  std::lock_guard g(stateMu);
  currentApp = app;
  currentDecl = std::move(app);
}

std::shared_ptr<DeviceStructure> CurrentStructure() {
  std::lock_guard g(stateMu);
  return currentStructure;
}

void SetCurrentStructure(std::shared_ptr<DeviceStructure> s) {
  std::lock_guard g(stateMu);
  currentStructure = std::move(s);
}

Direction CurrentDirection() { return currentDirection.load(); }
void SetCurrentDirection(Direction d) { currentDirection.store(d); }

base::Status BindCurrentDeviceDeclaration(std::shared_ptr<DeviceDeclaration> decl) {
  if (!decl) return base::Fail("bind-current-device-declaration: no declaration");
  if (tlsDeclaration) return base::Fail("bind-current-device-declaration: a declaration is already current");
  bool lockRegistry = tlsRegistry == RegistryHold::kNone;
  if (lockRegistry) registryMu.lock_shared();
  declarationMu.lock();
  tlsDeclaration = true;
  if (lockRegistry) tlsRegistry = RegistryHold::kRead;
  SetCurrentDevice(decl);
  std::lock_guard g(stateMu);
  currentApp.reset();
  currentDecl = std::move(decl);
  boundByBind = lockRegistry;  // the registry lock is released by the unbind only if taken here
  tlsBound = true;
  return {};
}

base::Status UnbindCurrentDeclaration() {
  // Nothing bound by this task: nothing to do. A loader's lock (inside a device body) is not a
  // binding and must stay held.
  if (!tlsBound) return {};
  tlsBound = false;
  bool unlockRegistry;
  {
    std::lock_guard g(stateMu);
    unlockRegistry = boundByBind;
    boundByBind = false;
    currentDecl.reset();
    currentApp.reset();
  }
  SetCurrentDevice(nullptr);
  tlsDeclaration = false;
  declarationMu.unlock();
  if (unlockRegistry) {
    tlsRegistry = RegistryHold::kNone;
    registryMu.unlock_shared();
  }
  return {};
}

bool HoldsBinding() { return tlsBound; }

parenth::DataPtr DeviceDeclaration::CommandInterfaceEventFunction() const {
  std::lock_guard g(commandInterfaceMu_);
  return commandInterfaceEventFunc_;
}

void DeviceDeclaration::SetCommandInterfaceEventFunction(parenth::DataPtr fn) {
  std::lock_guard g(commandInterfaceMu_);
  commandInterfaceEventFunc_ = std::move(fn);
}

BindingScope::BindingScope() {
  if (tlsScopeDepth++ == 0) tlsBoundAtScopeStart = tlsBound;
}

BindingScope::~BindingScope() {
  if (--tlsScopeDepth != 0 || tlsBoundAtScopeStart || !tlsBound) return;
  // Left bound (the code failed, or never unbound): every later load would wait for the
  // declaration lock for ever.
  std::string name;
  if (auto d = CurrentDeviceDeclaration()) name = d->Name;
  base::LogError("device code ended with declaration %q still bound; unbinding it", name);
  (void)UnbindCurrentDeclaration();
}

DeclarationLock::DeclarationLock() {
  if (tlsDeclaration) return;
  registryTaken_ = tlsRegistry == RegistryHold::kNone;
  if (registryTaken_) {
    registryMu.lock_shared();
    tlsRegistry = RegistryHold::kRead;
  }
  declarationMu.lock();
  tlsDeclaration = true;
  held_ = true;
}

DeclarationLock::~DeclarationLock() {
  if (!held_) return;
  tlsDeclaration = false;
  declarationMu.unlock();
  if (registryTaken_) {
    tlsRegistry = RegistryHold::kNone;
    registryMu.unlock_shared();
  }
}

// ---------------------------------------------------------------------------------------------
// Registries and lookups.

base::Status AddUnloadedDeviceDeclaration(std::vector<std::uint32_t> pids, parenth::DataPtr args) {
  if (tlsRegistry == RegistryHold::kRead) return base::Fail("device: cannot declare a device while a declaration is bound");
  bool lock = tlsRegistry == RegistryHold::kNone;
  if (lock) registryMu.lock();
  auto unloaded = std::make_shared<UnloadedDeviceDeclaration>(UnloadedDeviceDeclaration{std::move(pids), std::move(args)});
  parenth::DataPtr cell = parenth::ObjectWithTypeAndValue(std::string(kUnloadedDeviceDeclarationTag), unloaded);
  SetRegistryValue(UnloadedSymbol(), parenth::Cons(cell, RegistryValue(UnloadedSymbol())));
  if (lock) registryMu.unlock();
  return {};
}

base::Result<std::shared_ptr<DeviceDeclaration>> GetDeviceWithPID(std::uint32_t pid, std::source_location where) {
  return Lookup(pid, false, where);
}

std::shared_ptr<DeviceDeclaration> GetDeviceWithPIDUnsafe(std::uint32_t pid) { return FindLoaded(pid); }

base::Result<std::shared_ptr<DeviceDeclaration>> GetDeviceWithPIDAllowLazyLoad(std::uint32_t pid,
                                                                               std::source_location where) {
  auto found = Lookup(pid, true, where);
  if (!found || *found) return found;

  // A task that holds the registry lock already is evaluating a body or a bound code block: it
  // cannot wait for the write lock, and the declaration lock it holds keeps a second body from
  // being built.
  if (tlsRegistry != RegistryHold::kNone || tlsDeclaration) {
    if (tlsRegistry == RegistryHold::kWrite) {
      // Inside a body: the model being built is not registered yet, and no other may load now.
      for (const auto& el : parenth::ToArray(RegistryValue(UnloadedSymbol()))) {
        auto u = parenth::ObjectValueAs<UnloadedDeviceDeclaration>(el, kUnloadedDeviceDeclarationTag);
        if (u && Contains(u->PIDs, pid)) {
          return base::Fail(base::Sprintf("device declaration for %d cannot be loaded while another is being built", pid));
        }
      }
      return std::shared_ptr<DeviceDeclaration>();
    }
    return base::Fail(base::Sprintf("device declaration for %d cannot be loaded while a declaration is bound", pid));
  }

  base::Status loaded;
  {
    std::lock_guard g(registryMu);
    tlsRegistry = RegistryHold::kWrite;
    struct Restore {
      ~Restore() { tlsRegistry = RegistryHold::kNone; }
    } restore;
    std::vector<parenth::DataPtr> elements = parenth::ToArray(RegistryValue(UnloadedSymbol()));
    for (std::size_t i = 0; i < elements.size(); ++i) {
      auto u = parenth::ObjectValueAs<UnloadedDeviceDeclaration>(elements[i], kUnloadedDeviceDeclarationTag);
      if (!u || !Contains(u->PIDs, pid)) continue;
      parenth::DataPtr entry = elements[i];
      elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(i));
      SetRegistryValue(UnloadedSymbol(), parenth::ArrayToList(elements));
      loaded = LateLoadDevice(*u);
      if (!loaded) {
        // Keep the model for a later lookup: put its entry back where it stood, counted from the
        // end, since a failing body may have declared models in front of it.
        std::size_t fromEnd = elements.size() - i;
        std::vector<parenth::DataPtr> now = parenth::ToArray(RegistryValue(UnloadedSymbol()));
        std::size_t at = now.size() >= fromEnd ? now.size() - fromEnd : 0;
        now.insert(now.begin() + static_cast<std::ptrdiff_t>(at), entry);
        SetRegistryValue(UnloadedSymbol(), parenth::ArrayToList(now));
      }
      break;
    }
  }
  if (!loaded) return std::unexpected(loaded.error());
  return Lookup(pid, true, where);
}

std::vector<std::shared_ptr<DeviceDeclaration>> LoadedDeviceDeclarations() {
  RegistryReadGuard g;
  std::vector<std::shared_ptr<DeviceDeclaration>> out;
  for (const auto& pair : parenth::ToArray(RegistryValue(DevicesSymbol()))) {
    auto d = parenth::ObjectValueAs<DeviceDeclaration>(parenth::Cdr(pair), kDeviceDeclarationTag);
    if (d && std::find(out.begin(), out.end(), d) == out.end()) out.push_back(std::move(d));
  }
  return out;
}

void WalkDeviceRegistry(const std::function<void(std::int64_t, const std::shared_ptr<DeviceDeclaration>&)>& fn) {
  RegistryReadGuard g;
  for (const auto& pair : parenth::ToArray(RegistryValue(DevicesSymbol()))) {
    fn(parenth::IntegerValue(parenth::Car(pair)),
       parenth::ObjectValueAs<DeviceDeclaration>(parenth::Cdr(pair), kDeviceDeclarationTag));
  }
}

void SetConfigSyncStarter(std::function<void(std::shared_ptr<DeviceDeclaration>)> starter) {
  std::lock_guard g(starterMu);
  configSyncStarter = std::move(starter);
}

}  // namespace core::device::support
