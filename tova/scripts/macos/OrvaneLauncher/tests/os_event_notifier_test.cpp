// The notifier against a loopback HTTPS server standing in for the core, with simulated
// workspace and input sources.
#include "tova/scripts/macos/OrvaneLauncher/os_event_notifier.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/base/json.h"
#include "lib/web/testing/testing.h"
#include "platform/syslog/syslog.h"
#include "tova/scripts/macos/OrvaneLauncher/tests/loop_thread.h"
#include "platform/workspace/testing/x11_testing.h"

namespace tova::scripts::macos::launcher {
namespace os_event_notifier_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class OSEventNotifierTest : public ::testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/launcher-notifier-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    auto server = web::testing::TestServer::Start();
    ASSERT_TRUE(server);
    server_ = std::move(*server);
  }

  void TearDown() override {
    OnLoop([this] { notifier_.reset(); });
    fs::remove_all(dir_);
  }

  template <class F>
  auto OnLoop(F fn) -> decltype(fn()) {
    return loop_.OnLoop(std::move(fn));
  }

  std::string PropertiesFile() const { return (dir_ / "launcher-core.json").string(); }

  void WriteProperties(const std::string& address, const std::string& certificate) {
    nlohmann::json file{{"encryptedAddress", address}, {"coreApiKey", "key-for-core"}, {"coreCertificate", certificate}};
    std::ofstream(PropertiesFile()) << file.dump();
  }

  void StartNotifier(::platform::workspace::Workspace* workspace = nullptr,
                     ::platform::input_source::InputSources* inputSources = nullptr,
                     std::chrono::milliseconds retryDelay = 1000ms) {
    NotifierEnvironment env;
    env.loop = &loop_.loop();
    env.propertiesFile = PropertiesFile();
    env.registrationDelay = 20ms;
    env.retryDelay = retryDelay;
    env.workspace = workspace != nullptr ? workspace : &workspace_;
    env.inputSources = inputSources != nullptr ? inputSources : &inputSources_;
    OnLoop([&] {
      notifier_ = std::make_unique<OSEventNotifier>(std::move(env));
      notifier_->start();
    });
  }

  // Waits a moment for the registration (or its failure) to have happened.
  void AfterRegistration() {
    for (int i = 0; i < 200 && log_.Messages().empty(); ++i) std::this_thread::sleep_for(10ms);
  }

  std::vector<std::string> LogLinesStartingWith(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& m : log_.Messages()) {
      if (m.starts_with(prefix)) out.push_back(m);
    }
    return out;
  }

  fs::path dir_;
  std::unique_ptr<web::testing::TestServer> server_;
  testing::LoopThread loop_;
  ::platform::workspace::SimWorkspace workspace_;
  ::platform::input_source::SimInputSources inputSources_;
  ::platform::syslog::ScopedRecordingSink log_;
  std::unique_ptr<OSEventNotifier> notifier_;
};

TEST_F(OSEventNotifierTest, RegistrationPostsTheCurrentRegionOnceWithTheCoreKey) {
  WriteProperties(server_->Address(), server_->CertificatePem());
  StartNotifier();
  ASSERT_TRUE(server_->WaitForRequests(1));
  std::this_thread::sleep_for(200ms);
  const auto seen = server_->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/keyboardRegion/regionChanged");
  EXPECT_EQ(seen[0].body, R"({"region":"org.xkb.keylayout.US"})");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer key-for-core");
  EXPECT_EQ(log_.Messages(), (std::vector<std::string>{"Notifying core of input source change to....org.xkb.keylayout.US"}));
}

TEST_F(OSEventNotifierTest, EachActivationAndSelectionPostsItsOwnValueAsAJsonString) {
  WriteProperties(server_->Address(), server_->CertificatePem());
  StartNotifier();
  ASSERT_TRUE(server_->WaitForRequests(1));
  const std::vector<std::string> paths{"/usr/bin/first", "/opt/odd \"quoted\" \\ back\\slash/app"};
  for (const auto& p : paths) {
    OnLoop([&] { workspace_.Activate(::platform::workspace::Activation{p, 1, 1}); });
  }
  ASSERT_TRUE(server_->WaitForRequests(3));
  OnLoop([&] { inputSources_.Select("org.xkb.keylayout.German"); });
  ASSERT_TRUE(server_->WaitForRequests(4));

  std::vector<std::string> deployed;
  std::vector<std::string> regions;
  for (const auto& r : server_->Requests()) {
    auto body = base::JsonParse(r.body);
    ASSERT_TRUE(body) << r.body;
    ASSERT_EQ(body->size(), 1u) << r.body;
    if (r.path == "/application/deployConfigs") deployed.push_back(body->at("path").get<std::string>());
    if (r.path == "/keyboardRegion/regionChanged") regions.push_back(body->at("region").get<std::string>());
  }
  std::sort(deployed.begin(), deployed.end());
  auto expected = paths;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(deployed, expected);
  EXPECT_EQ(regions, (std::vector<std::string>{"org.xkb.keylayout.US", "org.xkb.keylayout.German"}));
}

// A flood of foreground changes while the core is busy: one post is under way at a time, and the
// core hears the first change and then the latest, not every one in between.
TEST_F(OSEventNotifierTest, AFloodOfActivationsReachesABusyCoreAsItsLatestOne) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  server_->SetHandler([&](const web::testing::RecordedRequest& r) {
    if (r.path == "/application/deployConfigs") {
      std::unique_lock lock(mu);
      cv.wait_for(lock, 20s, [&] { return release; });
    }
    return web::testing::ScriptedResponse{.status = 200, .body = "{}"};
  });
  WriteProperties(server_->Address(), server_->CertificatePem());
  StartNotifier();
  ASSERT_TRUE(server_->WaitForRequests(1));  // the region at registration
  for (int i = 0; i < 200; ++i) {
    OnLoop([&] { workspace_.Activate(::platform::workspace::Activation{"/usr/bin/app" + std::to_string(i), 1, 1}); });
  }
  ASSERT_TRUE(server_->WaitForRequests(2));
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(server_->WaitForRequests(3));
  OnLoop([&] { workspace_.Activate(::platform::workspace::Activation{"/usr/bin/after", 1, 1}); });
  ASSERT_TRUE(server_->WaitForRequests(4));
  std::this_thread::sleep_for(200ms);  // nothing more comes
  std::vector<std::string> deployed;
  for (const auto& r : server_->Requests()) {
    if (r.path == "/application/deployConfigs") deployed.push_back(base::JsonParse(r.body)->at("path").get<std::string>());
  }
  EXPECT_EQ(deployed, (std::vector<std::string>{"/usr/bin/app0", "/usr/bin/app199", "/usr/bin/after"}));
  server_->Stop();  // its handler uses this test's lock
}

TEST_F(OSEventNotifierTest, RegistrationIsTriedAgainUntilTheFileIsCompleteWithOneLineAtTheFirstMiss) {
  struct Case {
    std::function<void(OSEventNotifierTest&)> prepare;
    std::string logged;
  };
  const std::vector<Case> cases{
      {[](OSEventNotifierTest&) {}, "Error starting OS event notifier...open "},
      {[](OSEventNotifierTest& t) { std::ofstream(t.PropertiesFile()) << "{not json"; },
       "Error starting OS event notifier...invalid character"},
      {[](OSEventNotifierTest& t) { std::ofstream(t.PropertiesFile()) << R"({"coreApiKey":"k"})"; },
       "Error starting OS event notifier..."},
  };
  size_t posts = 0;
  for (const auto& c : cases) {
    fs::remove(PropertiesFile());
    c.prepare(*this);
    const auto before = log_.Messages().size();
    StartNotifier();
    // Several tries (every 20 ms here) find the file wanting; only the first is logged.
    std::this_thread::sleep_for(150ms);
    auto lines = log_.Messages();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_TRUE(lines.back().starts_with(c.logged)) << lines.back();
    EXPECT_EQ(server_->Requests().size(), posts);
    // The hub writes it once the core has registered: the next try reads it and posts begin.
    WriteProperties(server_->Address(), server_->CertificatePem());
    ASSERT_TRUE(server_->WaitForRequests(++posts));
    OnLoop([&] { workspace_.Activate(::platform::workspace::Activation{"/usr/bin/app", 1, 1}); });
    ASSERT_TRUE(server_->WaitForRequests(++posts));
    EXPECT_EQ(server_->Requests().back().body, R"({"path":"/usr/bin/app"})");
    lines = log_.Messages();
    EXPECT_EQ(std::count_if(lines.begin() + static_cast<long>(before), lines.end(),
                            [](const std::string& l) { return l.starts_with("Error starting OS event notifier"); }),
              1);
    OnLoop([&] { notifier_.reset(); });
  }
}

TEST_F(OSEventNotifierTest, WithoutADisplayNothingIsEverSent) {
  WriteProperties(server_->Address(), server_->CertificatePem());
  workspace_.noDisplay = true;
  StartNotifier();
  AfterRegistration();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(log_.Messages(), (std::vector<std::string>{"Error starting OS event notifier...no X display"}));
  OnLoop([&] {
    workspace_.Activate(::platform::workspace::Activation{"/usr/bin/app", 1, 1});
    inputSources_.Select("org.xkb.keylayout.French");
  });
  EXPECT_FALSE(server_->WaitForRequests(1, 200 * base::kMillisecond));
}

TEST_F(OSEventNotifierTest, AfterA401OrACoreThatIsGoneTheNextPostReadsTheFileAgain) {
  for (const bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "core gone" : "401");
    auto restarted = web::testing::TestServer::Start();
    ASSERT_TRUE(restarted);
    auto first = web::testing::TestServer::Start();
    ASSERT_TRUE(first);
    WriteProperties((*first)->Address(), (*first)->CertificatePem());
    StartNotifier();
    ASSERT_TRUE((*first)->WaitForRequests(1));  // the region at registration
    // The core restarts with another address and key; the hub rewrites the file.
    if (gone) {
      (*first)->Stop();
    } else {
      (*first)->Enqueue("/application/deployConfigs", {.status = 401});
    }
    const std::string failed = gone ? "NSURLConnection failed: " : "The core refused its key (401)";
    const size_t failuresBefore = LogLinesStartingWith(failed).size();
    OnLoop([&] { workspace_.Activate(::platform::workspace::Activation{"/usr/bin/first", 1, 1}); });
    for (int i = 0; i < 500 && LogLinesStartingWith(failed).size() == failuresBefore; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(LogLinesStartingWith(failed).size(), failuresBefore + 1);
    nlohmann::json file{{"encryptedAddress", (*restarted)->Address()},
                        {"coreApiKey", "key-after-restart"},
                        {"coreCertificate", (*restarted)->CertificatePem()}};
    std::ofstream(PropertiesFile()) << file.dump();

    OnLoop([&] { workspace_.Activate(::platform::workspace::Activation{"/usr/bin/second", 1, 1}); });
    ASSERT_TRUE((*restarted)->WaitForRequests(1));
    const auto seen = (*restarted)->Requests();
    EXPECT_EQ(seen[0].body, R"({"path":"/usr/bin/second"})");
    EXPECT_EQ(seen[0].Header("Authorization"), "Bearer key-after-restart");
    OnLoop([&] { notifier_.reset(); });
  }
}

TEST_F(OSEventNotifierTest, APostToACoreThatIsDownLogsOneFailure) {
  const std::string address = server_->Address();
  WriteProperties(address, server_->CertificatePem());
  server_->Stop();
  StartNotifier();
  for (int i = 0; i < 500 && LogLinesStartingWith("NSURLConnection failed: ").empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(LogLinesStartingWith("NSURLConnection failed: ").size(), 1u);
  EXPECT_EQ(log_.Messages().size(), 2u);  // the notice of the post, and its failure
}

// The hub names the core when it registers, a moment before the core's API listens: the region
// posted at registration is sent again until the core answers, and only the newest value of a
// route is, once another one replaced it.
TEST_F(OSEventNotifierTest, APostThatFoundNoCoreIsSentAgainOnceTheCoreListens) {
  auto cert = web::testing::MakeSelfSignedCertificate();
  ASSERT_TRUE(cert);
  const std::string address = server_->Address();
  const auto port = static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
  server_->Stop();
  WriteProperties(address, cert->certPem);
  StartNotifier(nullptr, nullptr, 50ms);
  for (int i = 0; i < 500 && LogLinesStartingWith("NSURLConnection failed: ").empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(LogLinesStartingWith("NSURLConnection failed: ").size(), 1u);
  // Two foreground changes while the core is not there: only the second is sent again.
  OnLoop([&] { workspace_.Activate(::platform::workspace::Activation{"/usr/bin/first", 1, 1}); });
  OnLoop([&] { workspace_.Activate(::platform::workspace::Activation{"/usr/bin/second", 1, 1}); });
  std::this_thread::sleep_for(200ms);  // a few attempts fail meanwhile

  auto core = web::testing::TestServer::Start({.certificate = *cert, .port = port});
  ASSERT_TRUE(core) << core.error().Text();
  ASSERT_TRUE((*core)->WaitForRequests(2, 5 * base::kSecond));
  std::this_thread::sleep_for(300ms);  // nothing more comes: each value went through once
  std::vector<std::string> bodies;
  for (const auto& r : (*core)->Requests()) bodies.push_back(r.target + " " + r.body);
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{R"(/application/deployConfigs {"path":"/usr/bin/second"})",
                                              R"(/keyboardRegion/regionChanged {"region":"org.xkb.keylayout.US"})"}));
  // The repeated attempts (a few each 50 ms) logged nothing more than each value's first failure:
  // the region's, the second change's, and the first change's if it was tried before the second
  // replaced it.
  const size_t failures = LogLinesStartingWith("NSURLConnection failed: ").size();
  EXPECT_GE(failures, 2u);
  EXPECT_LE(failures, 3u);
}

TEST_F(OSEventNotifierTest, AServerWithAnotherCertificateGetsNothing) {
  auto other = web::testing::MakeSelfSignedCertificate();
  ASSERT_TRUE(other);
  WriteProperties(server_->Address(), other->certPem);
  StartNotifier();
  for (int i = 0; i < 500 && LogLinesStartingWith("NSURLConnection failed: ").empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(LogLinesStartingWith("NSURLConnection failed: ").size(), 1u);
  EXPECT_EQ(server_->Requests().size(), 0u);
  for (const auto& line : log_.Messages()) EXPECT_EQ(line.find("key-for-core"), std::string::npos) << line;
}

TEST_F(OSEventNotifierTest, DetectionFailuresAreLogged) {
  WriteProperties(server_->Address(), server_->CertificatePem());
  StartNotifier();
  ASSERT_TRUE(server_->WaitForRequests(1));
  OnLoop([&] {
    workspace_.Activate(base::Fail("no such process"));
    inputSources_.Select("");
  });
  EXPECT_EQ(LogLinesStartingWith("Error in activeApp detection....no such process").size(), 1u);
  EXPECT_EQ(LogLinesStartingWith("Error in Input Source change detection....").size(), 1u);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server_->Requests().size(), 1u);
}

TEST_F(OSEventNotifierTest, UnderXTheActiveWindowAndTheKeyboardGroupArePosted) {
  auto x = ::platform::x11_testing::Xvfb::Start();
  if (!x) GTEST_SKIP() << x.error().Text();
  const std::string display = (*x)->Display();
  if (auto st = ::platform::x11_testing::SetKeyboardLayouts(display, "us"); !st) GTEST_SKIP() << st.error().Text();
  ::setenv("DISPLAY", display.c_str(), 1);
  auto workspace = ::platform::workspace::NewX11Workspace();
  auto inputSources = ::platform::input_source::NewXkbInputSources();
  WriteProperties(server_->Address(), server_->CertificatePem());
  StartNotifier(workspace.get(), inputSources.get());
  ASSERT_TRUE(server_->WaitForRequests(1));

  ASSERT_TRUE(::platform::x11_testing::ActivateWindowOfProcess(display, ::getpid()));
  ASSERT_TRUE(server_->WaitForRequests(2));
  ASSERT_TRUE(::platform::x11_testing::SetKeyboardLayouts(display, "us,de"));
  ASSERT_TRUE(::platform::x11_testing::LockKeyboardGroup(display, 1));
  ASSERT_TRUE(server_->WaitForRequests(3));

  const auto seen = server_->Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].body, R"({"region":"org.xkb.keylayout.US"})");
  EXPECT_EQ(seen[1].path, "/application/deployConfigs");
  EXPECT_EQ(base::JsonParse(seen[1].body)->at("path").get<std::string>(), fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(seen[2].body, R"({"region":"org.xkb.keylayout.German"})");
  OnLoop([this] { notifier_.reset(); });
  ::unsetenv("DISPLAY");
}

}  // namespace os_event_notifier_test
}  // namespace tova::scripts::macos::launcher
