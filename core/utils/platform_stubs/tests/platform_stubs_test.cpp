#include "core/utils/platform_stubs/platform_stubs.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "lib/base/log.h"
#include "lib/base/testing/scoped_env.h"
#include "platform/power/testing/fake_logind.h"
#include "platform/workspace/testing/x11_testing.h"

namespace core::utils::platform_stubs {
namespace platform_stubs_test {

TEST(CorePlatformStubs, EachAnswersAsAPlatformWithoutTheFeature) {
  auto uwp = OSXOsFeatures().SupportsUWPApo();
  ASSERT_TRUE(uwp);
  EXPECT_FALSE(*uwp);
  EXPECT_TRUE(ImageStateChecker()->IsImagingComplete());

  auto info = fileVersionInfoService().GetFileVersionInfo("/usr/bin/game");
  ASSERT_TRUE(info);
  for (const auto* field : {&info->ProductName, &info->FileDescription, &info->Copyright, &info->Version,
                            &info->FileVersion, &info->ProductVersion})
    EXPECT_EQ(*field, "");

  EXPECT_EQ(filePathSanitizer().SanitizeAbsoluteClipFilePaths("/home/u/clips/a b.mp4"), "/home/u/clips/a b.mp4");
  bool called = false;
  auto session = nullUserOsSession().RegisterSessionCallback([&](int) { called = true; });
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().Text(), "Cannot monitor the User Operating System Session");
  EXPECT_FALSE(called);
}

TEST(CorePlatformStubs, AProcessRunsWhileItExistsAndIsNoZombie) {
  // A child that has exited but is not reaped yet is a zombie; once reaped it is gone.
  const pid_t zombie = ::fork();
  ASSERT_GE(zombie, 0);
  if (zombie == 0) ::_exit(0);
  const pid_t reaped = ::fork();
  ASSERT_GE(reaped, 0);
  if (reaped == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(reaped, nullptr, 0), reaped);
  // Until the zombie's state shows (it has exited once waitid sees it, without reaping it).
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);

  struct Row {
    const char* what;
    std::uint32_t pid;
    bool running;
  };
  const Row rows[] = {
      {"self", static_cast<std::uint32_t>(::getpid()), true},
      {"reaped child", static_cast<std::uint32_t>(reaped), false},
      {"zombie", static_cast<std::uint32_t>(zombie), false},
      {"pid 0", 0, false},
  };
  for (const auto& row : rows) {
    auto [running, err] = processManager().IsProcessRunning(row.pid);
    EXPECT_EQ(running, row.running) << row.what;
    EXPECT_FALSE(err) << row.what << ": " << err->Text();
  }
  ::waitpid(zombie, nullptr, 0);
}

// The INFO lines GetWindowSize logs while `f` runs.
template <class F>
std::vector<std::string> InfoLines(F f) {
  auto logs = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("stubs", base::LogLevel::kFinest, logs);
  f();
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("stubs");
  std::vector<std::string> out;
  for (size_t i = 0; i < logs->Records().size(); ++i) {
    EXPECT_EQ(logs->Records()[i].level, base::LogLevel::kInfo) << logs->Messages()[i];
    out.push_back(logs->Messages()[i]);
  }
  return out;
}

using Size = std::pair<std::uint32_t, std::uint32_t>;

TEST(CorePlatformStubs, WindowSizesComeFromXAndAbsentOnesAreZeroWithOneLine) {
  auto x = ::platform::x11_testing::Xvfb::Start();
  if (!x) GTEST_SKIP() << x.error().Text();
  ::setenv("DISPLAY", (*x)->Display().c_str(), 1);
  auto helper = ::platform::x11_testing::WindowHelper::Start(WINDOW_HELPER, (*x)->Display());
  ASSERT_TRUE(helper) << helper.error().Text();
  const std::uint64_t window = (*helper)->Window();
  windowManager wm;
  EXPECT_EQ(wm.GetWindowSize(window), (Size{320, 200}));
  helper->reset();
  auto lines = InfoLines([&] {
    EXPECT_EQ(wm.GetWindowSize(window), (Size{0, 0}));
    EXPECT_EQ(wm.GetWindowSize(window), (Size{0, 0}));
  });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "GetWindowSize: no window " + std::to_string(window));
  ::unsetenv("DISPLAY");
}

TEST(CorePlatformStubs, WithoutADisplayWindowsAreZeroWithOneLine) {
  const char* saved = ::getenv("DISPLAY");
  const std::string keep = saved != nullptr ? saved : "";
  ::unsetenv("DISPLAY");
  windowManager wm;
  auto lines = InfoLines([&] {
    EXPECT_EQ(wm.GetWindowSize(42), (Size{0, 0}));
    EXPECT_EQ(wm.GetWindowSize(43), (Size{0, 0}));
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"GetWindowSize: no X display; windows count as 0x0"}));
  if (!keep.empty()) ::setenv("DISPLAY", keep.c_str(), 1);
}

TEST(CorePlatformStubs, ALockOfTheUsersSessionGivesOneZero) {
  auto logind = ::platform::power::testing::FakeLogind::Start();
  ASSERT_TRUE(logind) << logind.error().Text();
  base::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", (*logind)->Address());
  base::ScopedEnv id("XDG_SESSION_ID", std::nullopt);
  std::mutex mu;
  std::vector<int> events;
  logindUserOsSession session;
  ASSERT_TRUE(session.RegisterSessionCallback([&](int e) {
    std::lock_guard lock(mu);
    events.push_back(e);
  }));
  ASSERT_TRUE((*logind)->EmitLock("c1"));
  ASSERT_TRUE((*logind)->SetLocked("c1", true));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    std::lock_guard lock(mu);
    if (!events.empty()) break;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard lock(mu);
  EXPECT_EQ(events, (std::vector<int>{0}));
}

TEST(CorePlatformStubs, WithoutLogindTheSessionCostsOneInfoLine) {
  base::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  logindUserOsSession session;
  std::vector<std::string> lines;
  auto logs = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("session", base::LogLevel::kFinest, logs);
  EXPECT_TRUE(session.RegisterSessionCallback([](int) { ADD_FAILURE() << "no session to lock"; }));
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("session");
  ASSERT_EQ(logs->Records().size(), 1u);
  EXPECT_EQ(logs->Records()[0].level, base::LogLevel::kInfo);
  EXPECT_TRUE(logs->Messages()[0].starts_with("The user's session is not followed (no lock notices): system bus: "))
      << logs->Messages()[0];
}

}  // namespace platform_stubs_test
}  // namespace core::utils::platform_stubs
