// Loading the installation's device description files and Lisp support files: the ordered
// folder walks, the decryption of enciphered `*.edevice` files, and the forms that pull parts
// of another device file into the current declaration (`include`, `includable`).
//
// Also the start of the driver bridge that follows the loading in `Open` (and is all of
// `OpenDriverOnly`), and the process-wide objects it leaves behind.
//
// The device-file pass phrase is a setting: `DeviceFilePassphrase` of the core configuration
// (services.h), unless SetDeviceFilePassphrase gave one; it is kept in memory only and never
// logged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/device/driver/bridge.h"
#include "core/device/driver/driver.h"
#include "core/device/listener/listener.h"
#include "lib/base/error.h"

namespace core::device::support {

class IDeviceConnector;
class ListenerDeviceSupportService;

// Overrides the configuration's pass phrase; std::nullopt goes back to it.
void SetDeviceFilePassphrase(std::optional<std::string> passphrase);

// The literal data of an ASCII-armoured, pass-phrase-enciphered OpenPGP message. A message
// without integrity protection (no MDC or AEAD), or one whose check fails, is refused.
base::Result<std::string> DecryptDeviceFile(const std::string& path);
base::Result<std::string> DecryptDeviceText(std::string_view armoured);

// One visit of a walk: the path, whether it is a folder, and the error met while examining it
// (then `isDir` is unknown and false). A non-empty result ends the walk.
using WalkFn = std::function<base::Status(const std::filesystem::path& path, bool isDir,
                                          const std::optional<base::Error>& walkErr)>;
// Visits `root` and every entry below it; the entries of each folder in lexical order of their
// names, descending into each subfolder when it is met.
base::Status WalkTree(const std::filesystem::path& root, const WalkFn& fn);

// The two walks of the device-specification folder: every `*.edevice` file, then every
// `*.device` file, evaluated in the global environment. The first failing file ends loading.
base::Status LoadDeviceDeclarations(const std::string& specificationsDir);
// Every `*.lsp` file of the tree, evaluated in the global environment.
base::Status LoadLispSupportCode(const std::string& supportDir);

// `include`, `includable` and `device-event`. `include` reads from the device-specification
// folder of the core configuration (services.h), or the folder set here (tests).
void RegisterLoadingBuiltins();
void SetIncludeFolderForTesting(std::optional<std::string> dir);

// The driver bridge's constructors and process-wide parts, set by the core's start-up before
// `Open`.
struct DriverBridge {
  std::shared_ptr<listener::ListenerFactoryI> Listeners;
  std::shared_ptr<driver::SequencerI> Sequencer;
  std::shared_ptr<driver::GlimSyncerI> Syncer;
  std::shared_ptr<driver::DriverStartI> Driver;
};
void SetDriverBridge(DriverBridge bridge);

// What `Open` does once the files are loaded: makes and initialises the connection filter, makes
// the device listener (`connector`, the filter, `service`), makes `connector`'s DeviceEvent the
// device-event function, makes the bridge's sequencer and syncer process-wide and initialises
// them, then starts the driver with `preConnectFinished`. `service` must outlive the listener
// (both live as long as the process). Stops at the first failing step.
base::Status StartDriverBridge(ListenerDeviceSupportService& service, std::shared_ptr<IDeviceConnector> connector,
                               std::function<void()> preConnectFinished);
// `OpenDriverOnly`: the filter, the listener and the driver start without a callback.
base::Status StartDriverOnly(ListenerDeviceSupportService& service, std::shared_ptr<IDeviceConnector> connector);

// The process-wide connection filter (null before either start); the connection-filter
// built-ins change it.
std::shared_ptr<listener::ConnectionFilterI> ConnectionFilter();
std::shared_ptr<driver::GlimSyncerI> LightingSyncer();

// What `device-event` calls: (id, flags, JSON text). Absent until `StartDriverBridge`; then
// `device-event` does nothing.
using DeviceEventFn = std::function<void(std::int64_t id, std::uint32_t flags, const std::string& json)>;
void SetDeviceEventFunction(DeviceEventFn fn);
DeviceEventFn DeviceEventFunction();

}  // namespace core::device::support
