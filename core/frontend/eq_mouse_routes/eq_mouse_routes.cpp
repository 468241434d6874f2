#include "core/frontend/eq_mouse_routes/eq_mouse_routes.h"

#include <utility>

#include "core/device/driver/driver.h"
#include "core/frontend/communication/wrappers.h"
#include "core/models/mouse_tracking/mouse_tracking.h"
#include "core/utils/auto_flatten_eq/auto_flatten_eq.h"
#include "lib/base/format.h"

namespace core::frontend::eq_mouse_routes {

namespace {

namespace comm = communication;
using comm::errorOf;

// The flattening routes answer their status with {"error", "reasonForError"}; the reason is
// never filled.
comm::ForwardOutcome flatten(const AutoFlattenEQHandler& h, const std::string& name) {
  if (!h.IsAutoFlattenDevice(name)) {
    return {"", {}, 404, "", base::Errorf("Auto-flatten not supported for device: %s", name)};
  }
  if (auto st = h.ManualFlattenForDevice(name); !st) return {"", {}, 500, "", st.error()};
  return {};
}

comm::ForwardOutcome shouldFlatten(const AutoFlattenEQHandler& h, const std::string& name) {
  auto should = h.ShouldAutoFlattenForDevice(name);
  if (!should) return {"", {}, 500, "", should.error()};
  return {"shouldAutoFlatten", *should, 200, "", {}};
}

// The key with 200, or with 500 and the call's error; 500 without an error when there is no
// tracking service.
comm::Outcome trackingAnswer(const char* key, const std::function<base::Status()>& call, bool available) {
  if (!available) return {key, 500, {}};
  auto st = call();
  if (!st) return {key, 500, st.error()};
  return {key, 200, {}};
}

}  // namespace

base::JsonFields MouseData::JsonDecl() {
  return {"MouseData",
          {base::JsonField<&MouseData::DeviceName>("deviceName"), base::JsonField<&MouseData::Pid>("pid"),
           base::JsonField<&MouseData::Dpi>("dpi"), base::JsonField<&MouseData::Increment>("increment")}};
}

AutoFlattenEQHandler AutoFlattenOver(std::shared_ptr<utils::auto_flatten_eq::autoFlattenEQService> service) {
  return {.IsAutoFlattenDevice = [service](const std::string& name) { return service->IsAutoFlattenDevice(name); },
          .ManualFlattenForDevice = [service](const std::string& name) { return service->ManualFlattenForDevice(name); },
          .ShouldAutoFlattenForDevice = [service](const std::string& name) {
            return service->ShouldAutoFlattenForDevice(name);
          }};
}

MouseTrackingHandler MouseTrackingOver(std::shared_ptr<models::mouse_tracking::mouseTrackingService> service) {
  if (!service) return {};
  return {.StartTracking = [service](const MouseData& d) {
            return service->StartTracking(d.DeviceName, d.Pid, static_cast<std::int32_t>(d.Dpi),
                                          static_cast<std::int32_t>(d.Increment));
          },
          .StopTracking = [service](std::uint32_t pid) { return service->StopTracking(pid); }};
}

SystemMouseHandler SystemMouseOver(std::shared_ptr<device::driver::Driver> driver) {
  namespace sds = models::system_device_settings;
  return {.SetMousSettings = [driver](const SystemMouseSettings& v) { return sds::SetMousSettings(*driver, v); },
          .GetMouseSettings = [driver] { return sds::GetMouseSettings(*driver); }};
}

void RegisterRoutes(web::Server& server, Handlers handlers) {
  auto h = std::make_shared<const Handlers>(std::move(handlers));
  server.addRoute("/v1/device/([a-zA-Z0-9_-]+)/flattenEQ", "POST",
                  comm::stringHandler([h](const std::string& name) { return flatten(h->autoFlatten, name); }));
  server.addRoute("/v1/device/([a-zA-Z0-9_-]+)/shouldFlattenEQ", "GET",
                  comm::stringHandler([h](const std::string& name) { return shouldFlatten(h->autoFlatten, name); }));

  server.addRoute("/mouseTracking/startMouseTracking", "POST", comm::domainHandler<MouseData>([h](MouseData& body) {
                    const auto& t = h->mouseTracking;
                    return trackingAnswer("startMouseTracking", [&] { return t.StartTracking(body); },
                                          static_cast<bool>(t.StartTracking));
                  }));
  server.addRoute("/mouseTracking/stopMouseTracking/([0-9]+)", "POST", comm::idHandler([h](std::int64_t pid) {
                    const auto& t = h->mouseTracking;
                    return trackingAnswer("stopMouseTracking",
                                          [&] { return t.StopTracking(static_cast<std::uint32_t>(pid)); },
                                          static_cast<bool>(t.StopTracking));
                  }));

  server.addRoute("/systemSettings/setMouse", "POST",
                  comm::domainHandler<SystemMouseSettings>([h](SystemMouseSettings& body) {
                    return comm::Outcome{"", {}, errorOf(h->systemMouse.SetMousSettings(body))};
                  }));
  server.addRoute("/systemSettings/mouse", "GET", comm::noParamsHandler([h] {
                    auto reading = h->systemMouse.GetMouseSettings();
                    if (!reading.Err) return comm::Outcome{"get_mouse_settings", {}, reading.Err.error()};
                    return comm::Outcome{"get_mouse_settings", SystemMouseSettings{reading.CPIvalue, reading.Acceleration}, {}};
                  }));
  server.addRoute("/systemSettings/setDefaultMouseSettings", "POST", comm::noParamsHandler([h] {
                    return comm::Outcome{"", {},
                                         errorOf(h->systemMouse.SetMousSettings(models::system_device_settings::kDefaultMouseSettings))};
                  }));
}

}  // namespace core::frontend::eq_mouse_routes
