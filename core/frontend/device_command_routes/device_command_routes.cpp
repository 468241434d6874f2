// The device command and device-function routes; ProcessServices binds them to the core's
// device layer.
#include "core/frontend/device_command_routes/device_command_routes.h"

#include <re2/re2.h>

#include <memory>
#include <optional>
#include <utility>

#include "core/db/devices.h"
#include "core/frontend/communication/wrappers.h"
#include "core/models/glim_sync/glim_sync_start_stop/glim_sync_start_stop.h"
#include "lib/base/log.h"

namespace core::frontend::device_command_routes {

namespace {

namespace comm = communication;
namespace loop = models::glim_sync::glim_sync_start_stop;

// The body of the command routes.
struct DeviceCommand {
  std::int64_t Id = 0;
  std::string Command;
  static base::JsonFields JsonDecl() {
    return {"DeviceCommand", {base::JsonField<&DeviceCommand::Id>("id"), base::JsonField<&DeviceCommand::Command>("command")}};
  }
};

// What the sub-application route answers when it refuses a call; `id` and `value` stay absent.
struct deviceFuncInfo {
  std::string FunctionName;
  std::string Status;
  static base::JsonFields JsonDecl() {
    return {"deviceFuncInfo",
            {base::JsonField<&deviceFuncInfo::FunctionName>("functionName"), base::JsonField<&deviceFuncInfo::Status>("status")}};
  }
};

comm::Outcome failed(const base::Error& e) { return {"", {}, e}; }

comm::Outcome commandData(const base::Result<std::string>& text) {
  if (!text) return {"command_data", {}, text.error()};
  return {"command_data", *text, {}};
}

comm::Outcome functionData(const device::JsonValueResult& r) {
  comm::Outcome o{"function_data", {}, r.second};
  if (!r.second && r.first) o.value = *r.first;
  return o;
}

// The pause event is sent on the way in; the resume on every way out, an exception included.
comm::Outcome writeWithLightingPause(const Services& s, const DeviceCommand& c) {
  (void)s.lightingSyncEvent(loop::eventStopAndPauseV2);
  struct Resume {
    const Services& s;
    ~Resume() { (void)s.lightingSyncEvent(loop::eventPlayIfEnabledAndUnpauseV2); }
  } resume{s};
  return commandData(s.executeWriteCommand(c.Id, c.Command));
}

// A connected record, or none (with no error) for one that is not connected.
base::Result<std::optional<domains::Device>> connectedRecord(const Services& s, std::int64_t id) {
  auto device = s.find(id);
  if (!device) return base::Fail(device.error());
  if (device->Connected != 1) return std::optional<domains::Device>{};
  return std::optional<domains::Device>{std::move(*device)};
}

comm::Outcome deviceFunction(const Services& s, const std::string& idText, const std::string& name,
                             const std::vector<nlohmann::json>& args, bool checkBootloader) {
  auto id = comm::parseId(idText);
  if (!id) return failed(id.error());
  auto device = connectedRecord(s, *id);
  if (!device) return failed(device.error());
  if (!*device) return {};
  std::int64_t pid = (*device)->ConnectedProductId;
  if (checkBootloader) {
    auto physical = s.findPhysicalDeviceByProductId(pid);
    if (!physical) return failed(physical.error());
    if (physical->BootloaderMode) pid = physical->BootloaderProductId;
  }
  return functionData(s.evalDeviceFunctionWithParams(static_cast<std::uint32_t>(pid), name, args));
}

comm::Outcome physicalDeviceFunction(const Services& s, std::int64_t id, std::int64_t physicalPid,
                                     const std::string& name, const std::vector<nlohmann::json>& args,
                                     bool checkBootloader) {
  auto device = connectedRecord(s, id);
  if (!device) return failed(device.error());
  if (!*device) return {};
  auto physical = s.findConnectedPhysicalDevice(physicalPid);
  if (physical.err) return failed(*physical.err);
  std::int64_t pid = physicalPid;
  if (physical.value.bootloaderMatched) {
    if (!checkBootloader) {
      return failed(base::Error::New(
          "executeDeviceFunctionForSpecificPhysicalDevice executed without checkBootloader, but device is in bootloader "
          "mode"));
    }
    pid = physical.value.device.BootloaderProductId;
  }
  return functionData(s.evalDeviceFunctionWithParams(static_cast<std::uint32_t>(pid), name, args));
}

// The command text that reads structure `name`: {"name": []}, one blank after the colon.
std::string readCommandFor(const std::string& name) { return "{\"" + name + "\": []}"; }

comm::Outcome errorResponse(const std::string& name, const std::string& status) {
  base::LogError("Error execute device function %v for sub apps: %v", name, status);
  return {"deviceFunction", deviceFuncInfo{name, status}, {}};
}

// Sub-applications' device functions always answer 200: {} on success, else what went wrong.
comm::Outcome deviceFunctionForSubApps(const Services& s, const std::string& idText, const std::string& name,
                                       const nlohmann::json& body) {
  auto id = comm::parseId(idText);
  if (!id) return failed(id.error());
  auto device = s.find(*id);
  if (!device) return errorResponse(name, "Invalid deviceId");
  if (device->Connected != 1) return errorResponse(name, "Device not connected");
  auto function = s.isValidDeviceFunctionForSubApps(name);
  if (!function) return errorResponse(name, function.error().Text());
  // A null "value" has no arguments to give; it is refused like a missing one.
  if (!body.is_object() || !body.contains("value") || body["value"].is_null()) return errorResponse(name, "Incorrect Syntax");
  const nlohmann::json& value = body["value"];
  std::vector<nlohmann::json> args;
  if (value.is_array()) {
    args.assign(value.begin(), value.end());
  } else {
    args.push_back(value);
  }
  auto [result, err] = s.evalDeviceFunctionWithParams(static_cast<std::uint32_t>(device->ConnectedProductId), *function, args);
  if (result && result->is_string() && result->get<std::string>() == "fail") return errorResponse(name, "Something bad happened.");
  if (!err) return {};
  static const re2::RE2 parameterCount("expected . parameters");
  if (re2::RE2::PartialMatch(err->Text(), parameterCount)) return errorResponse(name, "Invalid parameter(s)");
  return errorResponse(name, "Device Not Supported.");
}

}  // namespace

void RegisterRoutes(web::Server& server, Services services) {
  auto s = std::make_shared<const Services>(std::move(services));
  server.addRoute("/device/command", "POST", comm::domainHandler<DeviceCommand>([s](DeviceCommand& c) {
                    return commandData(s->executeCommand(c.Id, c.Command));
                  }));
  server.addRoute("/device/writeCommand", "POST", comm::domainHandler<DeviceCommand>([s](DeviceCommand& c) {
                    return commandData(s->executeWriteCommand(c.Id, c.Command));
                  }));
  server.addRoute("/device/writeCommandWithLightingPause", "POST",
                  comm::domainHandler<DeviceCommand>([s](DeviceCommand& c) { return writeWithLightingPause(*s, c); }));
  server.addRoute("/device/([0-9]+)/function/([a-zA-Z0-9_-]+)", "POST",
                  comm::deviceFunctionHandler([s](const std::string& id, const std::string& name,
                                                  const std::vector<nlohmann::json>& args) {
                    return deviceFunction(*s, id, name, args, false);
                  }));
  server.addRoute("/device/([0-9]+)/function/([a-zA-Z0-9_-]+)/checkBootloader", "POST",
                  comm::deviceFunctionHandler([s](const std::string& id, const std::string& name,
                                                  const std::vector<nlohmann::json>& args) {
                    return deviceFunction(*s, id, name, args, true);
                  }));
  server.addRoute("/device/([0-9]+)/readFromDevice/([a-zA-Z0-9_-]+)", "GET",
                  web::TextHandler(2, [s](const std::vector<std::string>& a) {
                    std::string command = readCommandFor(a[1]);
                    auto id = comm::parseId(a[0]);
                    if (!id) return comm::handleResponse("", {}, id.error());
                    auto text = s->executeReadFromDevice(*id, command);
                    if (!text) return comm::handleResponse("", {}, text.error());
                    return comm::handleResponse("read_data", *text, std::nullopt);
                  }));
  server.addRoute("/device/([0-9]+)/deviceFunction/([a-zA-Z0-9_-]+)", "POST",
                  comm::singleInterfaceDeviceFunctionHandler(
                      [s](const std::string& id, const std::string& name, const nlohmann::json& body) {
                        return deviceFunctionForSubApps(*s, id, name, body);
                      }));
  server.addRoute("/device/([0-9]+)/physicalDevice/([0-9]+)/function/([a-zA-Z0-9_-]+)", "POST",
                  comm::physicalDeviceFunctionHandler([s](std::int64_t id, std::int64_t physical, const std::string& name,
                                                          const std::vector<nlohmann::json>& args) {
                    return physicalDeviceFunction(*s, id, physical, name, args, false);
                  }));
  server.addRoute("/device/([0-9]+)/physicalDevice/([0-9]+)/function/([a-zA-Z0-9_-]+)/checkBootloader", "POST",
                  comm::physicalDeviceFunctionHandler([s](std::int64_t id, std::int64_t physical, const std::string& name,
                                                          const std::vector<nlohmann::json>& args) {
                    return physicalDeviceFunction(*s, id, physical, name, args, true);
                  }));
}

Services ProcessServices(std::shared_ptr<models::device::DeviceModel> devices,
                         std::shared_ptr<device::IDeviceHandler> handler) {
  Services s;
  s.find = [devices](std::int64_t id) { return devices->Find(id); };
  s.executeCommand = [devices](std::int64_t id, const std::string& c) { return devices->ExecuteCommand(id, c); };
  s.executeWriteCommand = [devices](std::int64_t id, const std::string& c) { return devices->ExecuteWriteCommand(id, c); };
  s.executeReadFromDevice = [devices](std::int64_t id, const std::string& c) {
    return devices->ExecuteReadFromDevice(id, c);
  };
  s.findConnectedPhysicalDevice = [devices](std::int64_t pid) { return devices->FindConnectedPhysicalDevice(pid); };
  s.findPhysicalDeviceByProductId = [](std::int64_t pid) { return db::FindPhysicalDeviceByProductId(pid); };
  s.evalDeviceFunctionWithParams = [handler](std::uint32_t pid, const std::string& name,
                                             const std::vector<nlohmann::json>& args) {
    return handler->EvalDeviceFunctionWithParams(pid, name, args);
  };
  s.isValidDeviceFunctionForSubApps = [handler](const std::string& name) {
    return handler->IsValidDeviceFunctionForSubApps(name);
  };
  s.lightingSyncEvent = [](int type) { return loop::SendEvent(loop::event{.eventType = type}); };
  return s;
}

}  // namespace core::frontend::device_command_routes
