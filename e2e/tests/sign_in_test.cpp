// The video account's sign-in through the installed hub, as another local user watches it: no
// command line of the programs that open the browser holds the consent address, its state or
// its challenge, which only a page of the user's runtime folder carries.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/client_road.h"
#include "e2e/support/suite.h"
#include "lib/base/escape.h"
#include "lib/web/testing/accounts_fake.h"

namespace sign_in_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Every process's command line, its arguments joined by blanks.
std::vector<std::pair<int, std::string>> CommandLines() {
  std::vector<std::pair<int, std::string>> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "cmdline");
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char& c : line)
      if (c == '\0') c = ' ';
    out.emplace_back(std::stoi(name), line);
  }
  return out;
}

class SignIn : public e2e::ClientRoadTest {
 protected:
  SignIn() : ClientRoadTest("e2e_sign_in") {}

  void BeforeHubStarts() override {
    auto accounts = web::testing::AccountsFake::Start();
    ASSERT_TRUE(accounts) << accounts.error().Text();
    accounts_ = std::move(*accounts);
    ASSERT_TRUE(suite_->UseAccounts(accounts_->Url(), accounts_->CertificatePem()));
    // The browser: an xdg-open that notes what it was given and stays a while, as a browser's
    // opener does, so its command line can be read.
    bin_ = suite_->home() / "fake-bin";
    fs::create_directories(bin_);
    const fs::path opener = bin_ / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (bin_ / "opened.part").string() << "'\nmv '"
                          << (bin_ / "opened.part").string() << "' '" << (bin_ / "opened").string()
                          << "'\nsleep 20\n";
    fs::permissions(opener, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    hubOptions_.extraEnv = {"PATH=" + bin_.string() + ":" + (path ? path : "/usr/bin:/bin"),
                            // No desktop portal: the opener is the one that starts the browser.
                            "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/kv-e2e/bus",
                            "YOUTUBE_CLIENT_ID=e2e-client",
                            "YOUTUBE_AUTH_URI=https://consent.invalid/o/oauth2/auth",
                            "YOUTUBE_TOKEN_URI=https://127.0.0.1:9/token",
                            "YOUTUBE_UPLOAD_SCOPE=https://consent.invalid/upload"};
  }

  std::unique_ptr<web::testing::AccountsFake> accounts_;
  fs::path bin_;
};

TEST_F(SignIn, NoCommandLineHoldsTheConsentAddress) {
  const auto account = accounts_->Account();
  auto login = client_->Post("/login", json({{"email", account.email}, {"password", account.password}}).dump());
  ASSERT_TRUE(login) << login.error().Text();
  ASSERT_EQ(login->status, 200) << login->body;

  // The sign-in waits for the browser; its request is left to run.
  std::thread signingIn([this] { (void)client_->Post("/user/linkedAccount/authenticate", R"({"key":"youtube"})"); });
  std::string opened;
  const bool browserStarted = e2e::WaitFor([&] {
    opened = e2e::Read(bin_ / "opened");
    return !opened.empty();
  }, 30s);
  std::vector<std::pair<int, std::string>> lines;
  const fs::path page = opened.substr(0, opened.find('\n'));
  std::string text;
  struct stat st {};
  const bool pageThere = browserStarted && ::stat(page.c_str(), &st) == 0;
  if (browserStarted) {
    lines = CommandLines();
    text = e2e::Read(page);
  }
  suite_->KillAll();
  signingIn.join();
  ASSERT_TRUE(browserStarted) << "the browser was never opened";

  // The opener got a page of the runtime folder, the user's alone, that sends the browser on to
  // the consent address with its state and challenge.
  EXPECT_EQ(page.parent_path(), suite_->runtime()) << opened;
  ASSERT_TRUE(pageThere) << opened;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto at = text.find("url=https://consent.invalid/o/oauth2/auth?");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string address = base::html::UnescapeString(text.substr(at + 4, text.find('"', at) - at - 4));
  const auto stateAt = address.find("state=");
  const auto challengeAt = address.find("code_challenge=");
  ASSERT_NE(stateAt, std::string::npos) << address;
  ASSERT_NE(challengeAt, std::string::npos) << address;
  const std::string state = address.substr(stateAt + 6, address.find('&', stateAt) - stateAt - 6);
  const std::string challenge = address.substr(challengeAt + 15, address.find('&', challengeAt) - challengeAt - 15);
  ASSERT_GE(state.size(), 16u) << address;
  ASSERT_GE(challenge.size(), 16u) << address;

  // No process's command line, the opener's among them, holds any of it.
  bool sawOpener = false;
  for (const auto& [pid, line] : lines) {
    sawOpener = sawOpener || line.find(page.string()) != std::string::npos;
    EXPECT_EQ(line.find("consent.invalid/o/oauth2"), std::string::npos) << pid << ": " << line;
    EXPECT_EQ(line.find(state), std::string::npos) << pid << ": " << line;
    EXPECT_EQ(line.find(challenge), std::string::npos) << pid << ": " << line;
  }
  EXPECT_TRUE(sawOpener) << "the opener's command line was not seen";
}

}  // namespace sign_in_test
