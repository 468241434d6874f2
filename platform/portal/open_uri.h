// Addresses opened in the user's browser through the desktop portal
// (org.freedesktop.portal.Desktop, /org/freedesktop/portal/desktop, interface
// org.freedesktop.portal.OpenURI) on the session bus.
//
// An address that must be on no command line (a sign-in's consent address carries its state and
// PKCE challenge, and every local user can read the command lines of the programs we and the
// portal start) is never handed to an opener: OpenInBrowser writes a page into the user's runtime
// folder (0700) that sends the browser on to it, 0600 under a new random name, and opens that
// page, through the portal's OpenFile (which takes the page's descriptor), else through the
// caller's fallback (xdg-open through `open`) with the page's path, with one INFO line. Only the
// page's path is then on the opener's and the browser's command lines. The page lives as long as
// the handle OpenInBrowser returns, which its caller keeps until the browser is done with it.
//
// Back ends: the portal on the session bus (platform/dbus) is the Linux one; where no session bus
// or no portal runs, the fallback. Tests run a small portal peer on a private dbus-daemon.
//
// Threads: each call opens its own session connection, makes the one call on its bus thread and
// closes it; safe from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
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
// The portal's OpenFile(parent_window "", fd, options {}) of an open file, the same way.
base::Status OpenFile(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A page that sends the browser on to an address: a file of its folder, 0600, removed when the
// page goes.
class RedirectPage {
 public:
  // Written into `folder` (made 0700 when missing) under "signin-<random>.html", never
  // following a link or replacing a file.
  static base::Result<std::unique_ptr<RedirectPage>> Write(const std::string& folder, std::string_view uri);
  ~RedirectPage();
  RedirectPage(const RedirectPage&) = delete;
  RedirectPage& operator=(const RedirectPage&) = delete;
  const std::string& Path() const { return path_; }
  // Open for reading, close-on-exec, while the page lives.
  int Fd() const { return fd_; }

 private:
  RedirectPage(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

// Opens `uri` through its page in `folder`: the portal's OpenFile where a portal runs, else
// `fallback` with the page's path. The page on success; keep it until the browser has read it.
base::Result<std::unique_ptr<RedirectPage>> OpenInBrowser(const std::string& uri, const std::string& folder,
                                                          const std::function<base::Status(std::string_view path)>& fallback);

}  // namespace platform::portal
