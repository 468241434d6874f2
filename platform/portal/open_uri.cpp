// The portal's OpenURI call, and the fallback where no portal answers.
#include "platform/portal/open_uri.h"

#include <systemd/sd-bus.h>

#include <cstdint>

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "platform/dbus/dbus.h"

namespace platform::portal {

base::Status OpenURI(const std::string& uri, std::chrono::milliseconds timeout) {
  auto bus = dbus::Bus::Open(dbus::Kind::kSession);
  if (!bus) return base::Fail(bus.error());
  base::Status result;
  (*bus)->Run([&](sd_bus* b) {
    (void)sd_bus_set_method_call_timeout(b, static_cast<uint64_t>(timeout.count()) * 1000);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(b, kPortalName, kPortalPath, kOpenURIInterface, "OpenURI", &error, &reply,
                                     "ssa{sv}", "", uri.c_str(), 0);
    if (r < 0) result = base::Fail(base::Sprintf("desktop portal OpenURI: %s", dbus::ErrorText(r, &error)));
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
  });
  return result;
}

base::Status OpenInBrowser(const std::string& uri, const std::function<base::Status(std::string_view)>& fallback) {
  auto opened = OpenURI(uri);
  if (opened) return {};
  // Never the address itself: it may carry a sign-in's state.
  base::LogInfo("The desktop portal did not open the address (%v): opening it with xdg-open", opened.error());
  if (!fallback) return opened;
  return fallback(uri);
}

}  // namespace platform::portal
