// OpenURI against a small portal peer on a private dbus-daemon, and the fallback without one.
#include "platform/portal/open_uri.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dbus/testing/private_bus.h"

namespace platform::portal {
namespace open_uri_test {

using dbus::testing::Peer;
using dbus::testing::PrivateBus;
using dbus::testing::ScopedEnv;

struct Portal {
  std::mutex mu;
  std::vector<std::string> uris;
  std::vector<std::string> pages;  // what each file handed to OpenFile holds
  std::vector<std::string> Uris() {
    std::lock_guard lock(mu);
    return uris;
  }
  std::vector<std::string> Pages() {
    std::lock_guard lock(mu);
    return pages;
  }
};

int OnOpenURI(sd_bus_message* m, void* userdata, sd_bus_error*) {
  const char* parent = nullptr;
  const char* uri = nullptr;
  // A negative return from a handler makes sd-bus answer with an error, so a call with the wrong
  // arguments fails on the caller's side too.
  if (int r = sd_bus_message_read(m, "ss", &parent, &uri); r < 0) return r;
  if (int r = sd_bus_message_skip(m, "a{sv}"); r < 0) return r;
  auto* portal = static_cast<Portal*>(userdata);
  {
    std::lock_guard lock(portal->mu);
    portal->uris.emplace_back(uri);
  }
  // The method's signature promises an object path, so one has to be sent; CallPortal checks that
  // a reply came and does not read it.
  return sd_bus_reply_method_return(m, "o", "/org/freedesktop/portal/desktop/request/1_1/t1");
}

int OnOpenFile(sd_bus_message* m, void* userdata, sd_bus_error*) {
  const char* parent = nullptr;
  int fd = -1;
  // The descriptor belongs to the message and is gone with it, so the content is read here, inside
  // the handler, and the descriptor is not closed.
  if (int r = sd_bus_message_read(m, "sh", &parent, &fd); r < 0) return r;
  if (int r = sd_bus_message_skip(m, "a{sv}"); r < 0) return r;
  std::string text;
  char buf[4096];
  // A descriptor sent over the bus shares its file offset with the sender's. pread takes the
  // position from the text read so far and leaves that offset alone. The end of the file gives 0
  // and an error -1; both end the loop.
  for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()))) > 0;) text.append(buf, static_cast<size_t>(n));
  auto* portal = static_cast<Portal*>(userdata);
  {
    std::lock_guard lock(portal->mu);
    portal->pages.push_back(text);
  }
  return sd_bus_reply_method_return(m, "o", "/org/freedesktop/portal/desktop/request/1_1/t2");
}

// OpenURI is served as well, although the page goes through OpenFile, so that an address handed
// over directly would be recorded and seen by the test.
const sd_bus_vtable kOpenURI[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("OpenURI", "ssa{sv}", "o", OnOpenURI, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("OpenFile", "sha{sv}", "o", OnOpenFile, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Whether any process's command line holds `text`.
bool OnACommandLine(const std::string& text) {
  // Entries that are no process have no cmdline; their stream fails to open and reads as an empty
  // line. The arguments in a cmdline are separated by zero bytes, so `text` has to lie within one
  // argument to be found.
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(e.path() / "cmdline");
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Holds &, <, > and a quote, the characters that must be escaped in the attribute and in the
// script, and a state that is easy to search for.
const std::string kAddress = "https://consent.example/auth?state=" "4f1c0b9e-portal-state" "&code_challenge=x<y>\"z";

class PageFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two levels, neither of which exists when a test starts, so that writing the page has to make
    // them. The process id keeps runs side by side apart.
    folder_ = (std::filesystem::temp_directory_path() / ("kv-portal-" + std::to_string(::getpid())) / "run").string();
    std::filesystem::remove_all(std::filesystem::path(folder_).parent_path());
  }
  void TearDown() override { std::filesystem::remove_all(std::filesystem::path(folder_).parent_path()); }
  // The page sends the browser on to the address: its refresh and link, escaped, and its script.
  static void ExpectRedirectTo(const std::string& page) {
    // In the attributes & becomes &amp;, < and > become &lt; and &gt;, and the quote becomes
    // &#34;.
    EXPECT_NE(page.find("content=\"0;url=https://consent.example/auth?state=4f1c0b9e-portal-state&amp;code_challenge=x&lt;y&gt;&#34;z\""),
              std::string::npos) << page;
    EXPECT_NE(page.find("location.replace(\"https://consent.example/auth?state=4f1c0b9e-portal-state\\u0026code_challenge=x\\u003cy\\u003e\\\"z\")"),
              std::string::npos) << page;
  }
  std::string folder_;
};

TEST_F(PageFolder, ThePortalOpensAPageThatRedirectsAndNoCommandLineHoldsTheAddress) {
  auto daemon = PrivateBus::Start();
  ASSERT_TRUE(daemon) << daemon.error().Text();
  ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", (*daemon)->Address());
  auto peer = Peer::Start(**daemon);
  ASSERT_TRUE(peer) << peer.error().Text();
  Portal portal;
  // The object comes before the name: once the name is claimed a call can arrive, and it must find
  // the interface in place.
  ASSERT_TRUE((*peer)->AddObject(kPortalPath, kOpenURIInterface, kOpenURI, &portal));
  ASSERT_TRUE((*peer)->Claim(kPortalName));

  int fellBack = 0;
  auto page = OpenInBrowser(kAddress, folder_, [&](std::string_view) -> base::Status {
    ++fellBack;
    return {};
  });
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_EQ(fellBack, 0);
  EXPECT_TRUE(portal.Uris().empty()) << "the address itself never goes to the portal";
  ASSERT_EQ(portal.Pages().size(), 1u);
  ExpectRedirectTo(portal.Pages()[0]);
  // Checked while the page still exists, by the state alone, which would show up in an escaped
  // form of the address too.
  EXPECT_FALSE(OnACommandLine("4f1c0b9e-portal-state"));
  // The page is the user's alone, in the folder (made 0700), and goes with its handle.
  const std::string path = (*page)->Path();
  EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(folder_));
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::status(folder_).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  // Destroys the RedirectPage inside the result, and with it the file.
  page->reset();
  EXPECT_FALSE(std::filesystem::exists(path));
  // `portal` was declared after `peer` and would be destroyed before it; ending the peer here
  // keeps its handlers from outliving the object they write to.
  peer->reset();
}

TEST_F(PageFolder, WithoutAPortalOrABusTheFallbackOpensThePageByItsPath) {
  auto daemon = PrivateBus::Start();
  ASSERT_TRUE(daemon) << daemon.error().Text();
  // First a bus on which nobody owns the portal's name, then an address where no bus listens: two
  // different failures that have to lead to the same fallback.
  for (bool bus : {true, false}) {
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus ? (*daemon)->Address() : "unix:path=/nonexistent/kv-test/bus");
    EXPECT_FALSE(OpenURI(kAddress, std::chrono::seconds(2))) << bus;
    std::vector<std::string> fallback;
    auto page = OpenInBrowser(kAddress, folder_, [&](std::string_view path) -> base::Status {
      fallback.emplace_back(path);
      return {};
    });
    ASSERT_TRUE(page) << bus << ": " << page.error().Text();
    // One entry: the fallback ran exactly once, with the path of the page that was returned.
    EXPECT_EQ(fallback, std::vector<std::string>{(*page)->Path()}) << bus;
    ExpectRedirectTo(ReadAll((*page)->Path()));
    // A fallback that fails leaves no page.
    auto failed = OpenInBrowser(kAddress, folder_, [](std::string_view) -> base::Status { return base::Fail("no opener"); });
    EXPECT_FALSE(failed) << bus;
    page->reset();
    // Covers both pages: the one of the failed call, removed on its way out, and the returned one,
    // removed by the reset.
    EXPECT_TRUE(std::filesystem::is_empty(folder_)) << bus;
  }
}

}  // namespace open_uri_test
}  // namespace platform::portal
