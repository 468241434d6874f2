// Macros: the user's stored input-event lists, and the event lists of the two kinds of bound
// macros that have no record (transparent macros, a single action described in the binding, and
// OS macros, a named system shortcut), so that the device layer deploys all three alike.
//
// A change to a stored macro redeploys the macro bindings of every active configuration that
// binds it. Recording runs in the hub's input library: StartRecording registers the two event
// handlers and asks the hub to start; the hub reports events and its own stop on the event socket.
//
// The models keep no state: concurrent calls meet only in the store. Recording's state (the two
// handler ids) is guarded by one package mutex that StartRecording and StopRecording hold.
// Recorded events are the user's input and are never logged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/device/macros.h"
#include "core/domains/binding.h"
#include "core/domains/configuration.h"
#include "core/domains/macro.h"
#include "lib/base/error.h"
#include "lib/base/json.h"

namespace core::device {
class IDeviceHandler;
}

namespace core::models::macro {

using core::device::DeviceEvent;

// What the system gives the macros it makes.
inline constexpr std::string_view kDefaultRecordingOptions = R"({"delay":15,"delayState":0})";

struct MacroValidations {
  std::vector<std::string> NameValidations;  // "nameRequired", "nameTaken", or none ([])
  static base::JsonFields JsonDecl();
};

class IMacroModel {
 public:
  virtual ~IMacroModel() = default;
  virtual base::Status ClearNew() = 0;
  // The new macro's id.
  virtual base::Result<std::string> Create(std::int64_t userId, std::string_view name, std::string_view events,
                                           std::string_view recordingOptions) = 0;
  // Soft-deletes the macro, then redeploys the configurations that bound it.
  virtual base::Status Delete(std::string_view macroId) = 0;
  virtual base::Status DeleteAndRemoveFromDB(std::string_view macroId) = 0;
  virtual base::Result<domains::Macro> Find(std::string_view macroId) = 0;
  virtual base::Result<std::vector<domains::Macro>> FindAllByUser(std::int64_t userId) = 0;
  virtual base::Result<std::vector<domains::Macro>> FindNewMacros() = 0;
  virtual base::Status MarkAsNew(std::string_view macroId) = 0;
  // Stores name, events, recording options and the deleted flag, then redeploys.
  virtual base::Status Update(const domains::Macro& macro) = 0;
  virtual base::Result<MacroValidations> ValidateMacro(std::int64_t userId, const domains::Macro& macro) = 0;
};

class MacroModel final : public IMacroModel {
 public:
  // Macro deployment goes through `handler` (the process-wide device handler when null).
  explicit MacroModel(std::shared_ptr<core::device::IDeviceHandler> handler = nullptr);

  base::Status ClearNew() override;
  base::Result<std::string> Create(std::int64_t userId, std::string_view name, std::string_view events,
                                   std::string_view recordingOptions) override;
  base::Status Delete(std::string_view macroId) override;
  base::Status DeleteAndRemoveFromDB(std::string_view macroId) override;
  base::Result<domains::Macro> Find(std::string_view macroId) override;
  base::Result<std::vector<domains::Macro>> FindAllByUser(std::int64_t userId) override;
  base::Result<std::vector<domains::Macro>> FindNewMacros() override;
  base::Status MarkAsNew(std::string_view macroId) override;
  base::Status Update(const domains::Macro& macro) override;
  base::Result<MacroValidations> ValidateMacro(std::int64_t userId, const domains::Macro& macro) override;

 private:
  // For each configuration in order: its device, its macro bindings, the deployment; the first
  // error ends the redeploy.
  base::Status deployMacrosForConfigs(const std::vector<domains::Configuration>& configs);
  std::shared_ptr<core::device::IDeviceHandler> handler() const;

  std::shared_ptr<core::device::IDeviceHandler> handler_;
};

// OS shortcuts as key events.
class IOSMacros {
 public:
  virtual ~IOSMacros() = default;
  // No list for a name outside the table.
  virtual std::optional<std::vector<DeviceEvent>> GetEventsForMacro(std::string_view type) = 0;
};

// The other system's shortcuts (Command combinations), kept beside the Linux ones.
class darwinOSMacrosModel final : public IOSMacros {
 public:
  std::optional<std::vector<DeviceEvent>> GetEventsForMacro(std::string_view type) override;
};

// The Linux desktop's shortcuts (Control, Alt and Super combinations; GNOME's where desktops
// differ) and the consumer page's brightness keys. OSMacrosInstance serves this one.
class linuxOSMacrosModel final : public IOSMacros {
 public:
  std::optional<std::vector<DeviceEvent>> GetEventsForMacro(std::string_view type) override;
};

// The package's models.
std::shared_ptr<IMacroModel> MacroModelInstance();
IOSMacros& OSMacrosInstance();

// The active, non-deleted configurations that bind the macro.
base::Result<std::vector<domains::Configuration>> ConfigsToDeployMacros(std::string_view macroId);
// Stores the events as the user's first free "Onboard Macro %d" (names compared ignoring case).
base::Result<std::string> MakeMacroWithOnboardName(std::int64_t userId, std::string_view events);
// Stored, transparent and OS macro bindings of the configuration with their events. A failed
// read of the OS-macro bindings comes back with the list built so far.
std::pair<std::vector<domains::MacroBindingWithEvents>, base::Status> MacroBindingEventsForConfig(
    std::string_view configId);

// One event of a macro (timestamp 0).
DeviceEvent MakeEvent(std::uint8_t type, std::uint8_t page, std::uint16_t code, std::uint32_t data);

// One transparent or OS macro binding as a deployable binding; none when it is left out.
std::optional<domains::MacroBindingWithEvents> transformTransparentMacroBindingIntoEvents(
    const domains::TransparentMacroBinding& binding);
std::optional<domains::MacroBindingWithEvents> transformOSMacroBindingIntoEvents(const domains::OSMacroBinding& binding,
                                                                                 IOSMacros& table);

// Recording. The event callback gets each recorded event's data; the stop callback runs when the
// hub ends the recording and is expected to call StopRecording. Failures are logged, never
// returned.
using EventRecorderEventCallback = std::function<base::Status(const nlohmann::json& data)>;
using EventRecorderStopCallback = std::function<base::Status()>;
void StartRecording(std::int64_t timeout, EventRecorderEventCallback eventCallback,
                    EventRecorderStopCallback stopCallback);
void StopRecording();

}  // namespace core::models::macro
