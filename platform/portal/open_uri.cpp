// The portal's OpenURI and OpenFile calls, the redirect page, and the fallback where no portal
// answers.
#include "platform/portal/open_uri.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "lib/base/encoding.h"
#include "lib/base/escape.h"
#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/ids.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/private_file.h"
#include "platform/dbus/dbus.h"

namespace platform::portal {

namespace {

// One call of the portal's OpenURI interface; `append` adds its arguments after the parent window.
base::Status CallPortal(const char* method, std::chrono::milliseconds timeout,
                        const std::function<int(sd_bus_message*)>& append) {
  // Held by this function alone: the connection goes when the call returns.
  auto bus = dbus::Bus::Open(dbus::Kind::kSession);
  if (!bus) return base::Fail(bus.error());
  // Stays a success unless the lambda below writes a failure into it. The lambda holds references
  // to this frame, so it has to be finished when Run returns.
  base::Status result;
  (*bus)->Run([&](sd_bus* b) {
    (void)sd_bus_set_method_call_timeout(b, static_cast<uint64_t>(timeout.count()) * 1000);
    // Both start as null, which sd-bus's unref accepts, so the clean-up at the end serves every
    // path, also one where the message was never made.
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // Each step runs only while r is not negative, so the first error is the one reported. The
    // appends must follow the method's signature: the parent window, then the caller's argument,
    // then the options.
    int r = sd_bus_message_new_method_call(b, &call, kPortalName, kPortalPath, kOpenURIInterface, method);
    if (r >= 0) r = sd_bus_message_append(call, "s", "");
    if (r >= 0) r = append(call);
    // The 0 is the number of entries: an empty dictionary.
    if (r >= 0) r = sd_bus_message_append(call, "a{sv}", 0);
    // A time-out of 0 here means the connection's own, set above in microseconds: the default 10 s
    // is 10'000 ms * 1000 = 10'000'000.
    if (r >= 0) r = sd_bus_call(b, call, 0, &error, &reply);
    if (r < 0) result = base::Fail(base::Sprintf("desktop portal %s: %s", method, dbus::ErrorText(r, &error)));
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
  });
  return result;
}

}  // namespace

base::Status OpenURI(const std::string& uri, std::chrono::milliseconds timeout) {
  return CallPortal("OpenURI", timeout, [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", uri.c_str()); });
}

// sd-bus puts a duplicate of the descriptor into the message, so the caller still owns `fd` and
// closes it.
base::Status OpenFile(int fd, std::chrono::milliseconds timeout) {
  return CallPortal("OpenFile", timeout, [&](sd_bus_message* m) { return sd_bus_message_append(m, "h", fd); });
}

base::Result<std::unique_ptr<RedirectPage>> RedirectPage::Write(const std::string& folder, std::string_view uri) {
  if (auto made = base::MakePrivateFolders(folder); !made) return base::Fail(made.error());
  // 16 bytes give 32 hex digits in the file name.
  auto random = base::NewRandomBytes(16);
  if (!random) return base::Fail(random.error());
  auto path = base::path::JoinWithin(folder, "signin-" + base::hex::Encode(*random) + ".html", base::path::NameRule::kSingleElement);
  if (!path) return base::Fail(path.error());
  const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, base::kPrivateFileMode);
  if (fd < 0) return base::Fail(base::PathError("open", *path, errno));
  // The browser follows the refresh, or the script where refreshes are off; neither sends this
  // page's address on.
  const std::string attribute = base::html::EscapeString(uri);
  const std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                           "<meta name=\"referrer\" content=\"no-referrer\">"
                           "<meta http-equiv=\"refresh\" content=\"0;url=" + attribute + "\">"
                           "<title>Signing in</title></head>\n<body><script>location.replace(" +
                           base::JsonQuote(uri) + ");</script>\n<a href=\"" + attribute +
                           "\">Continue to sign in</a></body></html>\n";
  const bool written = base::WriteAll(fd, page);
  // Kept before close and unlink, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (!written) {
    ::unlink(path->c_str());
    return base::Fail(base::PathError("write", *path, err));
  }
  // The handle gets a read-only descriptor of its own, at offset 0, where the writing one stood at
  // the end of the page.
  const int reader = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (reader < 0) {
    const int openErr = errno;
    ::unlink(path->c_str());
    return base::Fail(base::PathError("open", *path, openErr));
  }
  // The constructor is private, out of reach of make_unique. From here the handle owns descriptor
  // and file; the failures above had to remove the file themselves.
  return std::unique_ptr<RedirectPage>(new RedirectPage(*path, reader));
}

// A program that has the file open by now can still read it after the unlink; one that comes later
// by the path finds nothing.
RedirectPage::~RedirectPage() {
  ::close(fd_);
  ::unlink(path_.c_str());
}

base::Result<std::unique_ptr<RedirectPage>> OpenInBrowser(const std::string& uri, const std::string& folder,
                                                          const std::function<base::Status(std::string_view path)>& fallback) {
  auto page = RedirectPage::Write(folder, uri);
  if (!page) return base::Fail(page.error());
  // A successful answer ends the matter: the fallback runs only after a failure here.
  auto opened = OpenFile((*page)->Fd());
  if (opened) return page;
  base::LogInfo("The desktop portal did not open the sign-in page (%v): opening it with xdg-open", opened.error());
  // Each failing return from here on destroys `page`, and its destructor removes the file.
  if (!fallback) return base::Fail(opened.error());
  if (auto st = fallback((*page)->Path()); !st) return base::Fail(st.error());
  return page;
}

}  // namespace platform::portal
