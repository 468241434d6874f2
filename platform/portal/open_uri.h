// Addresses opened in the user's browser through the desktop portal: OpenURI of
// org.freedesktop.portal.Desktop (/org/freedesktop/portal/desktop, interface
// org.freedesktop.portal.OpenURI) on the session bus. The address travels in a bus message, so it
// is on no command line the suite starts; the browser the portal starts for it may still show it
// on its own.
//
// Back ends: the portal on the session bus (platform/dbus) is the Linux one; where no session bus
// or no portal runs, OpenInBrowser uses the caller's fallback (xdg-open through `open`), with one
// INFO line. Tests run a small portal peer on a private dbus-daemon.
//
// Threads: each call opens its own session connection, makes the one call on its bus thread and
// closes it; safe from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace platform::portal {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kOpenURIInterface = "org.freedesktop.portal.OpenURI";

// The portal's OpenURI(parent_window "", uri, options {}) within `timeout`. Fails when there is
// no session bus, nobody owns the portal's name, or the portal refuses.
base::Status OpenURI(const std::string& uri, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// OpenURI where a portal runs, else `fallback`.
base::Status OpenInBrowser(const std::string& uri, const std::function<base::Status(std::string_view)>& fallback);

}  // namespace platform::portal
