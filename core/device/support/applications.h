// Application declarations: companion programs that the device-support runtime drives like
// devices. Device files declare them with `app`; they own structures, APIs and pipes, name the
// devices they require, and are started and stopped through their "running" setting.
//
// A companion is started from an absolute path inside the installation folder (its `Name` is a
// plain program name there, never a path), with the installation folder as the working folder
// of the child only. A companion that exits by itself is reaped and counts as stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/device/support/declaration.h"
#include "lib/base/error.h"
#include "lib/base/task.h"
#include "parenth/data.h"
#include "parenth/environment.h"
#include "shared/executils/executils.h"

namespace core::device::support {

inline constexpr std::string_view kAppDeclarationTag = "AppDeclaration";
inline constexpr std::string_view kAppPipeTag = "AppPipe";

struct AppPipe {
  std::string Name;
  std::string PipeName;
  parenth::Ref<parenth::SymbolTableFrame> Env;
};

struct AppStatus {
  bool Connected = false;
  std::string SoftwareURL;
  std::string DeviceCardApp;
  bool IsDisablingAllowed = false;
  std::string BackgroundSoftwareID;
  std::string BackgroundSoftwareVersion;
};

// Made by an `app` form and held by `__APPS__` for the rest of the process. The fields are
// written while the form runs (under the declaration lock) and only read afterwards, except
// `CachedSettings` and `IsOld`, which belong to the task that writes settings or asks for new
// installs.
class AppDeclaration final : public IDeclaration {
 public:
  AppDeclaration() = default;
  // Kills a companion still running.
  ~AppDeclaration() override;
  AppDeclaration(const AppDeclaration&) = delete;
  AppDeclaration& operator=(const AppDeclaration&) = delete;

  void AddApi(std::shared_ptr<DeviceApi> api) override;
  void AddStructure(std::shared_ptr<DeviceStructure> s) override;
  std::shared_ptr<DeviceApi> GetApiNamed(std::string_view name) const override;
  parenth::SymbolTableFrame* GetEnv() const override { return Env.get(); }
  std::shared_ptr<DeviceStructure> GetStructureNamed(std::string_view name) const override;

  // Starts (when connected and not running) or stops the companion. Starts and stops are
  // serialised; the StartDelay wait after a start holds up only the calling task.
  base::Status RunApplication(bool wantRunning);
  // True while the started companion has not ended.
  bool IsRunning();
  // The settings a write sends: those that differ from the cache (all without a cache).
  parenth::DataPtr SettingsDiff(parenth::Data* settings);
  // (pipe name, length-prefixed message) for a pipe setting.
  base::Result<std::pair<std::string, std::vector<std::uint8_t>>> SerializeToPipedBytes(const std::string& name,
                                                                                        parenth::Data* value);
  base::Result<parenth::DataPtr> EvalAppFunction(std::string_view name, parenth::Data* args);

  std::string Name;
  std::uint32_t ID = 0;
  std::vector<std::uint32_t> RequireDevicePIDs;
  parenth::Ref<parenth::SymbolTableFrame> Env;
  std::map<std::string, std::shared_ptr<AppPipe>, std::less<>> Pipes;
  std::uint32_t StartDelay = 0;
  std::string RequireRegistry, RequireRegistryValueKey, RequireRegistryValue;
  std::string SoftwareRegistry, SoftwareRegistryValueKey, SoftwareRegistryValue;
  std::string SoftwareURL;
  parenth::DataPtr DeviceCardApp;
  bool IsOld = false;
  bool AlwaysWriteAllSettings = false;
  parenth::DataPtr CachedSettings;
  std::string BackgroundSoftwareID, BackgroundSoftwareVersion;
  bool IsDisablingAllowed = false;

 private:
  NamedTables tables_;
  // Lock order: runMu_, then cmdMu_ (a leaf lock, also taken by the waiter task).
  std::mutex runMu_;
  std::mutex cmdMu_;
  std::shared_ptr<executils::Cmd> cmd_;  // guarded by cmdMu_; null while stopped
  base::Task waiter_;                    // waits for (and so reaps) the running companion
};

// app, pipe, require-registry, require-registry-value, software-registry,
// software-registry-value, software-url and device-card-app. (The other forms used inside an
// `app` form belong to the binding and platform families.)
void RegisterApplicationBuiltins();

// The runner companions are started with (executils::Default() unless set).
void SetApplicationExec(executils::IExec* exec);

// The application being declared, if the current declaration is one.
std::shared_ptr<AppDeclaration> CurrentApp();
std::shared_ptr<AppDeclaration> GetAppWithID(std::uint32_t id);
std::vector<std::uint32_t> GetAppsWithDevicePID(std::uint32_t pid);
std::vector<std::shared_ptr<AppDeclaration>> GetNewInstalledApps();
std::vector<std::shared_ptr<AppDeclaration>> AllApps();
AppStatus GetAppStatus(std::uint32_t id);
// Applies a settings document: "running" first, then every other setting through the API or
// pipe of its name.
base::Status WriteToApp(AppDeclaration& app, std::string_view settingsJson, bool force);
// One API setting through the device library (handle 0); also used to rewrite cached values.
base::Status WriteDataOnAppApi(AppDeclaration& app, const std::string& name, parenth::Data* value);
// One pipe setting; a stopped companion receives nothing. A name that is neither an API nor a
// pipe of the application is refused.
base::Status WriteDataOnPipe(AppDeclaration& app, const std::string& name, parenth::Data* value);

}  // namespace core::device::support
