// Writing settings to a device: a settings document becomes an ordered list of API writes
// (only what differs from the declaration's cache unless forced, dependencies pulled in,
// priorities applied, `commit_settings` last), and each API write turns its value into command
// packets and sends them to every active handle.
//
// Lock order of one API write: the API's CalcMutex while its bytes are computed, released before
// anything else; then, for a firmware-update API only, the process-wide firmware-update lock and
// the lighting-sync stop request; then the declaration's HandleLock (read) while handles are
// visited; then its NoPreemptLock around each single driver call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/device/support/api.h"
#include "core/device/support/declaration.h"
#include "lib/base/error.h"
#include "parenth/data.h"

namespace core::device::support {

// Requests to the lighting-sync control.
inline constexpr int kLightingSyncRestart = 10;
inline constexpr int kLightingSyncStopForFirmwareUpdate = 11;

// Hooks to the services this path drives; each is unset (a no-op success) until the core sets
// it. The lighting-sync control answers one request and waits for nothing else.
void SetLightingSyncControl(std::function<base::Status(int request)> control);
// Pushes the client event "firmwareUpdateProgress" with status and progress.
void SetFirmwareProgressNotifier(std::function<void(const std::string& status, int progress)> notify);
// Starts or stops the timed sequence named by a "_sequence" key.
void SetSequenceWriter(std::function<base::Status(DeviceDeclaration&, const std::string& name, parenth::Data* value)> w);

// The process-wide `optimize` switch: when off, every pair of a document is written.
void SetOptimize(bool on);
bool Optimize();

struct SerializedApi {
  std::shared_ptr<DeviceApi> Api;
  std::vector<std::shared_ptr<ApiCommand>> Commands;  // those with a non-empty packet
  std::vector<std::vector<std::uint8_t>> Payloads;
  LetBindings Lets;
};

// The command packets of `value` written through the API `name`. On an error what was gathered
// is lost; the API is still reported through the error's absence of a result.
base::Result<SerializedApi> SerializeToBytes(DeviceDeclaration& decl, std::string_view name, parenth::Data* value);

enum class WriteOutcome { kWritten, kDropped };
// One API write. kDropped: a guard kept it from the device (counterfeit hardware, firmware
// update under way, commands blocked), so the caller must not cache the value as written.
base::Result<WriteOutcome> WriteDataOnApi(DeviceDeclaration& decl, std::string_view name, parenth::Data* value);

// The pairs of `settings` that differ from the cache (or are cache-exempt).
parenth::DataPtr SettingsDiff(DeviceDeclaration& decl, parenth::Data* settings);
parenth::DataPtr PullApiDependencies(DeviceDeclaration& decl, parenth::DataPtr changes, parenth::Data* settings);
base::Result<parenth::DataPtr> PrioritizeApis(DeviceDeclaration& decl, parenth::DataPtr writeList);

// Service operations, by combined product id.
base::Status WriteToDevice(std::uint32_t pid, std::string_view settingsJson, bool writeAll);
// Writes an already converted document to `decl`.
base::Status WriteSettings(DeviceDeclaration& decl, parenth::Data* settings, bool writeAll);
base::Status UpdateDeviceCachedSettings(std::uint32_t pid, std::string_view settingsJson);
base::Status BustCache(std::uint32_t pid);
base::Status BlockCommands(std::uint32_t pid);
base::Status UnblockCommands(std::uint32_t pid);
base::Result<bool> AreCommandsBlocked(std::uint32_t pid);
base::Status PostDeploy(std::uint32_t pid);
base::Status ActionIfPostDeployDisabled(std::uint32_t pid);
base::Status RewriteCachedDataOnApi(std::uint32_t pid, std::string_view api);
base::Result<parenth::DataPtr> GetCachedDataForApiAsFrame(std::uint32_t pid, std::string_view api);
// A frame of the association list (nil gives an empty frame).
base::Result<parenth::DataPtr> FrameFromAlist(parenth::Data* value);

}  // namespace core::device::support
