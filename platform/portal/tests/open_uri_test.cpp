// OpenURI against a small portal peer on a private dbus-daemon, and the fallback without one.
#include "platform/portal/open_uri.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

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
  std::vector<std::string> Uris() {
    std::lock_guard lock(mu);
    return uris;
  }
};

int OnOpenURI(sd_bus_message* m, void* userdata, sd_bus_error*) {
  const char* parent = nullptr;
  const char* uri = nullptr;
  if (int r = sd_bus_message_read(m, "ss", &parent, &uri); r < 0) return r;
  if (int r = sd_bus_message_skip(m, "a{sv}"); r < 0) return r;
  auto* portal = static_cast<Portal*>(userdata);
  {
    std::lock_guard lock(portal->mu);
    portal->uris.emplace_back(uri);
  }
  return sd_bus_reply_method_return(m, "o", "/org/freedesktop/portal/desktop/request/1_1/t1");
}

const sd_bus_vtable kOpenURI[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("OpenURI", "ssa{sv}", "o", OnOpenURI, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Whether any process's command line holds `text`.
bool OnACommandLine(const std::string& text) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(e.path() / "cmdline");
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

const std::string kAddress = "https://consent.example/auth?state=" "4f1c0b9e-portal-state" "&code_challenge=x";

TEST(OpenURI, ThePortalGetsTheAddressAndNoCommandLineHoldsIt) {
  auto daemon = PrivateBus::Start();
  ASSERT_TRUE(daemon) << daemon.error().Text();
  ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", (*daemon)->Address());
  auto peer = Peer::Start(**daemon);
  ASSERT_TRUE(peer) << peer.error().Text();
  Portal portal;
  ASSERT_TRUE((*peer)->AddObject(kPortalPath, kOpenURIInterface, kOpenURI, &portal));
  ASSERT_TRUE((*peer)->Claim(kPortalName));

  int fellBack = 0;
  auto opened = OpenInBrowser(kAddress, [&](std::string_view) -> base::Status {
    ++fellBack;
    return {};
  });
  ASSERT_TRUE(opened) << opened.error().Text();
  EXPECT_EQ(portal.Uris(), std::vector<std::string>{kAddress});
  EXPECT_EQ(fellBack, 0);
  EXPECT_FALSE(OnACommandLine("4f1c0b9e-portal-state"));
  peer->reset();
}

TEST(OpenURI, WithoutAPortalOrABusTheFallbackOpensIt) {
  auto daemon = PrivateBus::Start();
  ASSERT_TRUE(daemon) << daemon.error().Text();
  for (bool bus : {true, false}) {
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus ? (*daemon)->Address() : "unix:path=/nonexistent/kv-test/bus");
    EXPECT_FALSE(OpenURI(kAddress, std::chrono::seconds(2))) << bus;
    std::vector<std::string> fallback;
    auto opened = OpenInBrowser(kAddress, [&](std::string_view u) -> base::Status {
      fallback.emplace_back(u);
      return {};
    });
    EXPECT_TRUE(opened) << bus;
    EXPECT_EQ(fallback, std::vector<std::string>{kAddress}) << bus;
  }
}

}  // namespace open_uri_test
}  // namespace platform::portal
