// Device declarations: the `DeviceDeclaration` of one device model, the unloaded form a device
// file leaves for later, the `IDeclaration` through which structures and APIs reach their owner,
// the current-declaration markers the declaration forms fill, the two Lisp registries
// `__DEVICES__` and `__UNLOADED_DEVICES__`, and the lookups by combined product id (vendor id
// << 16 | product id), of which `GetDeviceWithPIDAllowLazyLoad` evaluates a model's body the
// first time one of its ids is asked for.
//
// Locks, in the order they are taken (never the other way round):
//   registry lock (read/write)     the contents of __DEVICES__ and __UNLOADED_DEVICES__
//   declaration lock (exclusive)   one declaration is built at a time: a body evaluation, or a
//                                  bound code block (BindCurrentDeviceDeclaration to Unbind)
//   current-device lock (r/w)      the current device declaration reference
// A declaration's own locks (`HandleLock`, then `NoPreemptLock`; its table and cache locks) are
// taken after these and never across an evaluation.
//
// Lifetime. Loaded declarations are held by `__DEVICES__` for the rest of the process and are
// never unloaded; the shared pointers handed out stay valid after that too.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/channel.h"
#include "lib/base/error.h"
#include "lib/base/sync.h"
#include "parenth/data.h"
#include "parenth/environment.h"

namespace core::device::support {

struct DeviceStructure;
struct DeviceApi;
struct ExpandedDeviceStructureDefinition;
class IDeviceConnector;

inline constexpr std::string_view kDeviceDeclarationTag = "DeviceDeclaration";
inline constexpr std::string_view kUnloadedDeviceDeclarationTag = "UnloadedDeviceDeclaration";
inline constexpr std::string_view kDeviceApiTag = "DeviceApi";

// The owner of structures and APIs: a device declaration or an application declaration.
class IDeclaration {
 public:
  virtual ~IDeclaration() = default;
  virtual void AddApi(std::shared_ptr<DeviceApi> api) = 0;
  virtual void AddStructure(std::shared_ptr<DeviceStructure> s) = 0;
  virtual std::shared_ptr<DeviceApi> GetApiNamed(std::string_view name) const = 0;
  virtual parenth::SymbolTableFrame* GetEnv() const = 0;
  virtual std::shared_ptr<DeviceStructure> GetStructureNamed(std::string_view name) const = 0;
};

// The record of a device API; its chunks and command packets belong to the API layer
// (api.h), which gives the operations on it.
struct ApiCommand;

struct ReadbackErrorByteDefinition {
  bool IsDefined = false;
  std::int64_t BytePosition = 0;
  std::uint8_t ByteValue = 0;
};

struct DeviceApi {
  std::string Name;
  parenth::Ref<parenth::SymbolTableFrame> Env;
  std::shared_ptr<ApiCommand> Read;
  std::vector<std::shared_ptr<ApiCommand>> Write;
  parenth::DataPtr Let;
  bool LetStar = false;
  parenth::DataPtr OnReadSuccess, OnWriteSuccess, OnReadFailure, OnWriteFailure, Finally;
  bool CacheExempt = false;
  bool MixesReadAndWriteChunks = false;
  bool IsFirmwareUpdate = false;
  bool Unblockable = false;
  bool NoPreempt = false;
  parenth::DataPtr ReadChunksByteSpecifierFunc;
  // Held while the API's environment is used to compute bytes (payload, lets, serialisation);
  // never held together with the handle, no-preempt or firmware locks.
  std::mutex CalcMutex;
  // The outgoing layout of the structure of the API's name, expanded once for that structure
  // and declaration and refilled for each write instead of being expanded again. Guarded by
  // CalcMutex.
  std::shared_ptr<ExpandedDeviceStructureDefinition> ExpandedOutgoing;
  std::weak_ptr<DeviceStructure> ExpandedStructure;
  const IDeclaration* ExpandedDeclaration = nullptr;
  ReadbackErrorByteDefinition ReadbackErrorByte;
};

struct ExpandedDeviceStructure;

// The structures and APIs a declaration defines, by name; safe to use from any task. A null entry
// is not added, and a name added again replaces the earlier one.
class NamedTables {
 public:
  void AddApi(std::shared_ptr<DeviceApi> api);
  void AddStructure(std::shared_ptr<DeviceStructure> s);
  std::shared_ptr<DeviceApi> GetApiNamed(std::string_view name) const;
  std::shared_ptr<DeviceStructure> GetStructureNamed(std::string_view name) const;
  std::vector<std::string> StructureNames() const;
  std::vector<std::string> ApiNames() const;

 private:
  mutable std::shared_mutex mu_;  // guards both maps; a leaf lock
  std::map<std::string, std::shared_ptr<DeviceStructure>, std::less<>> structures_;
  std::map<std::string, std::shared_ptr<DeviceApi>, std::less<>> apis_;
};

// Command-interface event types.
inline constexpr std::uint8_t CIETYPENONE = 0;
inline constexpr std::uint8_t CIETYPECPIONLY = 1;
inline constexpr std::uint8_t CIETYPEALWAYS = 2;

class DeviceDeclaration final : public IDeclaration {
 public:
  DeviceDeclaration() = default;

  // ---- IDeclaration
  void AddApi(std::shared_ptr<DeviceApi> api) override;
  void AddStructure(std::shared_ptr<DeviceStructure> s) override;
  std::shared_ptr<DeviceApi> GetApiNamed(std::string_view name) const override;
  parenth::SymbolTableFrame* GetEnv() const override { return Env.get(); }
  std::shared_ptr<DeviceStructure> GetStructureNamed(std::string_view name) const override;

  // The named structure expanded with this declaration as its parent. Fails with
  // "Structure \"%s\" in device \"%s\" doesn't exist" for a name not in the table.
  base::Result<ExpandedDeviceStructure> GetExpandedStructureNamed(std::string_view name);
  std::vector<std::string> StructureNames() const;
  std::vector<std::string> ApiNames() const;

  // Runs the init code in `env`; the first failing form gives a DeviceInitError.
  base::Status InitWithEnvironment(parenth::SymbolTableFrame* env);
  // Resets the per-connection state, runs the init code, then the counterfeit check.
  base::Status Init();
  void EvaluateIfCounterfeit();
  // Runs the shutdown code below `env` with `settings` bound to the cached settings.
  base::Status ShutdownWithEnvironment(parenth::SymbolTableFrame* env);
  base::Status Shutdown();

  void AddHandle(std::uint32_t handle);
  bool RemoveHandle(std::uint32_t handle);
  // fn(position from 0, handle) for each handle in order while it returns true; under the
  // read lock, so fn must not add or remove handles.
  void IterateHandles(const std::function<bool(std::size_t, std::uint32_t)>& fn) const;
  std::vector<std::uint32_t> Handles() const;
  // The handles for a caller that already holds HandleLock (for reading or writing).
  const std::vector<std::uint32_t>& HandlesLocked() const { return activeHandles_; }

  parenth::DataPtr CachedSettings() const;
  void SetCachedSettings(parenth::DataPtr settings);

  std::vector<std::uint32_t> PIDs;
  std::string Name;
  std::uint32_t UsagePage = 0;
  std::uint32_t Usage = 0;
  std::int64_t InterfaceNum = -1;
  // Fields that device code may change on a running device (under a binding) while other tasks
  // read them are atomics; the texts and the command-interface function are guarded below.
  std::atomic<bool> SyncDeviceData{false};
  std::atomic<std::uint32_t> SyncInterfaceUsagePage{0};
  std::atomic<std::uint32_t> SyncInterfaceUsage{0};
  std::atomic<std::int64_t> SyncInterfaceNum{0};
  std::uint32_t SyncInterfaceReportSize = 0;
  std::atomic<bool> OnboardProfiles{false};
  std::atomic<std::int32_t> SyncPausedAtomic{1};
  std::atomic<std::int32_t> SyncDisabledAtomic{0};
  std::atomic<std::int32_t> IsFirmwareUpdatingAtomic{0};
  std::atomic<std::int32_t> BlockCommandsAtomic{0};
  std::uint32_t VersionNumber = 0;
  // Made only for models with SyncDeviceData: hands a bound sync interface's handle to the
  // configuration-sync task.
  std::shared_ptr<base::Channel<std::uint32_t>> SyncHandleChannel;
  mutable base::RWMutex HandleLock;  // guards activeHandles_
  base::RWMutex NoPreemptLock;
  std::atomic<bool> Connected{false};
  std::atomic<bool> IsConnectionSimulated{false};
  parenth::Ref<parenth::SymbolTableFrame> Env;
  std::map<std::string, bool> ApiSequenceRunning;
  parenth::DataPtr InitCode;
  parenth::DataPtr ShutdownCode;
  std::atomic<std::uint32_t> MainDeviceProductId{0};
  std::atomic<bool> SupportsDirectWrite{false};
  std::atomic<bool> SupportsSingleKeyDirectWrite{false};
  std::atomic<bool> SupportsKeyBlink{false};
  std::atomic<bool> SupportsPlayVibration{false};
  std::atomic<bool> RequiresExternalSoftware{false};
  mutable std::mutex SoftwareMu;  // guards the six texts below
  std::string ExternalSoftwareRegistryKey;
  std::string ExternalSoftwareRegistryKeyPath;
  std::string ExternalSoftwareRegistryKeyPathExpectedValue;
  std::string ExternalSoftwareURL;
  std::string BackgroundSoftwareID;
  std::string BackgroundSoftwareVersion;
  std::atomic<bool> SupportsGlimSync{false};
  std::int64_t SequenceStepLengthMs = 0;
  std::atomic<bool> DefinitelyNotABootloader{false};
  std::atomic<std::int32_t> IsCounterfeitFlag{0};
  std::atomic<bool> HideInTaskbarContextMenu{false};
  std::atomic<std::uint8_t> CommandInterfaceEventType{CIETYPENONE};
  // The function that processes command-interface bytes (nil when none); guarded by a lock of
  // its own, as the binding task sets it while the listener's task reads it.
  parenth::DataPtr CommandInterfaceEventFunction() const;
  void SetCommandInterfaceEventFunction(parenth::DataPtr fn);
  std::atomic<bool> FirmwareVersionIsSupported{true};
  std::atomic<bool> PauseGlimSyncAndVyrelDuringDeploy{false};
  std::atomic<bool> GlimSyncV2Whitelisted{false};
  std::map<std::int64_t, std::string> OnboardProfileIndexToConfigId;  // guarded by the mutex below
  base::RWMutex OnboardProfileIndexToConfigIdMutex;
  std::atomic<std::int64_t> OutputOnboardProfileSchema{0};
  std::map<std::string, std::string> SimulatedReadData;
  std::shared_ptr<IDeviceConnector> deviceConnector;

 private:
  NamedTables tables_;
  std::vector<std::uint32_t> activeHandles_;  // guarded by HandleLock
  mutable std::mutex cacheMu_;
  mutable std::mutex commandInterfaceMu_;
  parenth::DataPtr commandInterfaceEventFunc_;  // guarded by commandInterfaceMu_
  parenth::DataPtr cachedSettings_;  // guarded by cacheMu_
};

struct UnloadedDeviceDeclaration {
  std::vector<std::uint32_t> PIDs;
  parenth::DataPtr Args;  // the unevaluated body forms
};

// ---------------------------------------------------------------------------------------------
// Current declaration.

enum class Direction { kOutgoing, kIncoming };

std::shared_ptr<DeviceDeclaration> CurrentDeviceDeclaration();
// The device or application declaration being filled, or null.
std::shared_ptr<IDeclaration> CurrentDeclaration();
// Application declarations set themselves current here (their loader holds the declaration
// lock); null clears.
void SetCurrentApplicationDeclaration(std::shared_ptr<IDeclaration> app);
// The application whose `app` form is being evaluated, or null.
std::shared_ptr<IDeclaration> CurrentApplicationDeclaration();
std::shared_ptr<DeviceStructure> CurrentStructure();
void SetCurrentStructure(std::shared_ptr<DeviceStructure> s);
Direction CurrentDirection();
void SetCurrentDirection(Direction d);

// Makes `decl` current while device code runs outside its body evaluation. Takes the registry
// lock for reading and then the declaration lock, and keeps both until the matching
// UnbindCurrentDeclaration on the same task, so that a lazy load elsewhere (registry, then
// declaration) cannot deadlock against it; lookups made by this task meanwhile are served
// without taking the registry lock again.
base::Status BindCurrentDeviceDeclaration(std::shared_ptr<DeviceDeclaration> decl);
// Ends this task's binding; does nothing when the task holds none.
base::Status UnbindCurrentDeclaration();
// True while this task holds a binding.
bool HoldsBinding();

// One outermost evaluation of device code (a device-function call, a handler dispatch, the load
// of one file): a binding made inside it and still held when the outermost scope on this task
// ends, with or without an error, is released and logged, so that no binding outlives its
// evaluation. Scopes nest; one opened while a binding is already held leaves that binding alone.
class BindingScope {
 public:
  BindingScope();
  ~BindingScope();
  BindingScope(const BindingScope&) = delete;
  BindingScope& operator=(const BindingScope&) = delete;
};

// The declaration lock for a declaration built outside a device body (an `app` form), held
// from construction to destruction on one task. Like a bound code block it takes the registry
// lock for reading first and then the declaration lock, so the order above holds and lookups
// made meanwhile by this task take no lock again. On a task that holds the declaration lock
// already (inside a device body or a bound code block) nothing is taken and Held() is false:
// taking it again would deadlock.
class DeclarationLock {
 public:
  DeclarationLock();
  ~DeclarationLock();
  DeclarationLock(const DeclarationLock&) = delete;
  DeclarationLock& operator=(const DeclarationLock&) = delete;
  bool Held() const { return held_; }

 private:
  bool held_ = false;
  bool registryTaken_ = false;
};

// ---------------------------------------------------------------------------------------------
// Registries and lookups.

// What `device` does with a model: keeps its evaluated ids and unevaluated body in front of
// __UNLOADED_DEVICES__. Fails inside a bound code block, whose task holds the registry lock for
// reading only.
base::Status AddUnloadedDeviceDeclaration(std::vector<std::uint32_t> pids, parenth::DataPtr args);

// The loaded declaration for `pid`, or null; never loads. Fails with the re-entrancy error when
// `pid` belongs to the declaration currently being built or bound.
base::Result<std::shared_ptr<DeviceDeclaration>> GetDeviceWithPID(
    std::uint32_t pid, std::source_location where = std::source_location::current());
// The same without the re-entrancy check.
std::shared_ptr<DeviceDeclaration> GetDeviceWithPIDUnsafe(std::uint32_t pid);
// The loaded declaration, evaluating it first from __UNLOADED_DEVICES__ when needed; null when
// no declaration names the id. A failing body is an error; the model stays unloaded and a
// later lookup evaluates it again.
base::Result<std::shared_ptr<DeviceDeclaration>> GetDeviceWithPIDAllowLazyLoad(
    std::uint32_t pid, std::source_location where = std::source_location::current());

// Every loaded declaration once, in the order of __DEVICES__ (for shutdown and the built-ins
// that walk the registry).
std::vector<std::shared_ptr<DeviceDeclaration>> LoadedDeviceDeclarations();
// fn(key, declaration or null) for every entry of __DEVICES__ in order, under the registry lock
// (read): fn must not load or declare devices.
void WalkDeviceRegistry(const std::function<void(std::int64_t key, const std::shared_ptr<DeviceDeclaration>& decl)>& fn);

// Called for each newly loaded model with SyncDeviceData, after its SyncHandleChannel is made
// (the configuration-sync service starts its task here). Unset: nothing is started.
void SetConfigSyncStarter(std::function<void(std::shared_ptr<DeviceDeclaration>)> starter);

}  // namespace core::device::support
