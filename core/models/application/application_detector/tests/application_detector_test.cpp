// Foreground detection: the debounce on a fake clock, the window title from Info.plist fixtures,
// the property-list search, the routines dispatched by executable name, and the device signals.
#include "core/models/application/application_detector/application_detector.h"

#include <gmock/gmock.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "core/models/user/user.h"
#include "core/utils/discord_devices/discord_devices.h"
#include "core/utils/game_integration_endpoints/game_integration_endpoints.h"
#include "lib/base/timer.h"

namespace core::models::application::application_detector {
namespace application_detector_test {

using std::chrono_literals::operator""ms;
using ::testing::ElementsAre;

// Runs a real applicationDetectorService against recording fakes and a fake clock. Make wires the
// fakes in, and each call the detector makes on them becomes one line in a Log, which the tests
// compare in order. A path handled for the fake user adds its routine line, if it has one, and
// then two signal lines, one per device, which is where counts such as 3, 6 and 13 come from.
// Tests of the debounce go through the queue and wait for the job, while the others call the
// detector directly and can read the results at once.
class Users final : public core::models::user::ServiceInterface {
 public:
  base::Result<core::models::user::User> GetCurrent() override {
    core::models::user::User u;
    u.Id = 2;
    return u;
  }
  base::Status RefreshCurrentUserToken() override { return {}; }
};

// Every routine and signal, in the order they came.
class Log {
 public:
  void Add(std::string what) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(what));
    cv_.notify_all();
  }
  // Returns as soon as n lines are there, or after ten real seconds with whatever came, so a lost
  // line shows up as a failed comparison rather than a hang.
  std::vector<std::string> WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return lines_.size() >= n; });
    return lines_;
  }
  // Does not wait, so it suits work done on the test's own task and checks that nothing more has
  // arrived.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// One object plays all four collaborators, so calls to different ones land in a single log and
// their relative order can be checked.
struct Routines final : core::utils::discord_devices::CertifiedDeviceData,
                        core::utils::game_integration_endpoints::GameStateEndpoints,
                        LeaguePoller,
                        DeviceSignal {
  explicit Routines(Log& l) : log(l) {}
  // Not owned: the log has to outlive every detector that holds this object.
  Log& log;
  void SendCertifiedDeviceData() override { log.Add("discord"); }
  base::Status setupCsGoEndpoint() override {
    // Logged before the throw, so the test can tell that the routine was reached.
    log.Add("csgo");
    throw std::runtime_error("the CS:GO folder is gone");  // caught by its guard
  }
  base::Status setupDota2Endpoint() override {
    log.Add("dota2");
    // The other way to fail, a returned error, which the detector discards.
    return base::Fail("no Dota 2 folder");
  }
  void Start() override { log.Add("league"); }
  void SignalDevice(std::uint32_t pid, bool value) override {
    // Ids are printed in decimal, so 0x11 and 0x22 appear as 17 and 34.
    log.Add("signal " + std::to_string(pid) + (value ? " true" : " false"));
  }
};

class Detection : public ::testing::Test {
 protected:
  std::unique_ptr<applicationDetectorService> Make(std::chrono::milliseconds debounce, bool withRoutines = true) {
    Services s;
    s.users = std::make_shared<Users>();
    s.userDevices = [](std::int64_t userId) -> base::Result<std::vector<domains::Device>> {
      // Ties the device lookup to the id that Users reports.
      EXPECT_EQ(userId, 2);
      domains::Device a, b;
      a.ConnectedProductId = 0x11;
      b.ConnectedProductId = 0x22;
      return std::vector<domains::Device>{a, b};
    };
    // Without routines these stay null, and the detector skips the matching steps.
    if (withRoutines) {
      s.discord = routines_;
      s.gameStateFiles = routines_;
      s.leaguePoller = routines_;
      s.signal = routines_;
    }
    s.clock = &clock_;
    auto d = std::make_unique<applicationDetectorService>(std::move(s));
    // Set before the job starts, because the job reads the delay without a lock.
    d->SetDebounce(debounce);
    d->StartAppNameChannelJob();
    d->SetDetectionEnabled(true);
    return d;
  }
  // The routines seen, without the device signals.
  std::vector<std::string> Routine(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
      // With start position 0, rfind can match only at the beginning, so this tests for a prefix.
      if (l.rfind("signal", 0) != 0) out.push_back(l);
    }
    return out;
  }

  // Declared before routines_, which keeps a reference to it.
  Log log_;
  std::shared_ptr<Routines> routines_ = std::make_shared<Routines>(log_);
  base::FakeClock clock_;
};

TEST_F(Detection, TheDebounceIgnoresAnEqualPathAndRestartsOnAnother) {
  {
    // No delay: two different paths back to back are both handled, in order.
    auto d = Make(0ms);
    ASSERT_TRUE(d->QueueApplicationPath("/Applications/Discord.app/Contents/MacOS/Discord"));
    // This send completes only once the job is back at the channel, after handling the first path,
    // so the two cannot merge.
    ASSERT_TRUE(d->QueueApplicationPath("/Games/LeagueofLegends"));
    // Two paths with one routine and two signals each make six lines.
    EXPECT_THAT(Routine(log_.WaitFor(6)), ElementsAre("discord", "league"));
  }
  {
    // The same path again within the delay: handled once.
    Log log;
    // A fresh log starts the counts at zero; the detector made next is destroyed before it, so the
    // job never writes to a dead log.
    routines_ = std::make_shared<Routines>(log);
    auto d = Make(100ms);
    ASSERT_TRUE(d->QueueApplicationPath("/Games/LeagueofLegends"));
    // Returns once the job has taken the equal path, which proves that it was received and
    // ignored, not left waiting.
    ASSERT_TRUE(d->QueueApplicationPath("/Games/LeagueofLegends"));
    ASSERT_TRUE(clock_.WaitForWaiters(1));
    clock_.Advance(100ms);
    EXPECT_THAT(log.WaitFor(3), ElementsAre("league", "signal 17 true", "signal 34 true"));
    // Another path within the delay replaces the first and starts the delay again. The second
    // path is sent twice: once the equal one is taken, the job has set its new deadline.
    ASSERT_TRUE(d->QueueApplicationPath("/Games/LeagueofLegends"));
    // The job must have read the clock for its deadline before time moves; otherwise the 60 ms
    // would be added to the deadline and the numbers below would shift.
    ASSERT_TRUE(clock_.WaitForWaiters(1));
    clock_.Advance(60ms);
    ASSERT_TRUE(d->QueueApplicationPath("/Applications/Discord.app/Contents/MacOS/Discord"));
    ASSERT_TRUE(d->QueueApplicationPath("/Applications/Discord.app/Contents/MacOS/Discord"));
    clock_.Advance(60ms);  // 120 ms after the first path, 60 ms after the second
    ASSERT_TRUE(clock_.WaitForWaiters(1));
    // Counted from the start of this block, the clock stands at 220 ms: past the first path's
    // deadline of 200, but short of the second's, 160 + 100 = 260.
    EXPECT_EQ(log.Lines().size(), 3u);
    // Reaches 260 exactly, and a deadline that has been reached counts as over.
    clock_.Advance(40ms);
    // Three lines from the earlier run and three new ones. A single "league" shows that the
    // replaced path never ran.
    EXPECT_THAT(Routine(log.WaitFor(6)), ElementsAre("league", "discord"));
  }
}

TEST_F(Detection, TheTitleComesFromTheBundleAndIsMacroBeforeAnyPath) {
  EXPECT_EQ(CurrentWindowTitle(), "Macro");
  // The environment variable must name the folder with the fixture bundles before the test runs.
  const std::string data = std::getenv("KV_TEST_DATA");
  // No routines are needed, as the test calls the title step directly.
  auto d = Make(0ms, false);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {data + "/Named.app/Contents/MacOS/named", "Named Game"},  // the display name before the name
      {data + "/Plain.app/Contents/MacOS/plain", "Plain Tool"},
      {data + "/Missing.app/Contents/MacOS/gone", "gone"},       // no property list
      {"/usr/local/bin/tool", "tool"},                           // no bundle
  };
  for (const auto& [path, want] : cases) {
    d->setCurrentWindowTitleFromPath(path);
    // Read straight after each call, because the next one overwrites the same process-wide title.
    EXPECT_EQ(CurrentWindowTitle(), want) << path;
  }
}

TEST(FindAppName, TakesTheDisplayNameThenTheNameGreedilyToTheLineEnd) {
  // In order: the display name wins although it comes second, with mixed white space before its
  // element; the plain name serves alone; the greedy match runs over an inner end tag but not past
  // the line end; the closing angle bracket may be missing; any other text between key and string
  // prevents a match; empty text gives the fallback.
  const std::vector<std::tuple<std::string, std::string>> cases = {
      {"<key>CFBundleName</key><string>B</string><key>CFBundleDisplayName</key>\n\t <string>D</string>", "D"},
      {"<key>CFBundleName</key>\r\n<string>Only</string>", "Only"},
      {"<key>CFBundleName</key><string>a</string><string>b</string>\n<string>c</string>", "a</string><string>b"},
      {"<key>CFBundleDisplayName</key><string>Open</string", "Open"},
      {"<key>CFBundleDisplayName</key>x<string>No</string>", "fallback"},
      {"", "fallback"},
  };
  for (const auto& [plist, want] : cases) EXPECT_EQ(findAppName(plist, "fallback"), want) << plist;
}

TEST_F(Detection, RoutinesGoByTheExactExecutableNameAndEveryDeviceIsSignalled) {
  auto d = Make(0ms);
  // The first routine throws and the second returns an error. "discord" and "Discord.exe" differ
  // from the known name in case and suffix, so they bring signals only.
  for (const char* path : {"/x/csgo_osx", "/x/dotdota_osx", "/x/discord", "/x/Discord.exe", "/x/LeagueofLegends"}) {
    d->executeAppPathChanged(path);
  }
  // A failing routine stops neither the others nor the signals.
  EXPECT_THAT(log_.Lines(),
              ElementsAre("csgo", "signal 17 true", "signal 34 true", "dota2", "signal 17 true", "signal 34 true",
                          "signal 17 true", "signal 34 true", "signal 17 true", "signal 34 true", "league",
                          "signal 17 true", "signal 34 true"));
  // Disabled: nothing is queued, and a path handled anyway changes nothing.
  d->SetDetectionEnabled(false);
  EXPECT_FALSE(d->QueueApplicationPath("/x/Discord"));
  // Calls past the queue to reach the second test of the enabled flag, inside the handler.
  d->executeAppPathChanged("/x/Discord");
  // Still 13: five paths with two signals each, plus three routines.
  EXPECT_EQ(log_.Lines().size(), 13u);
}

TEST_F(Detection, LinuxPathsOfKnownApplicationsStartTheirRoutines) {
  auto d = Make(0ms);
  struct Row {
    const char* path;
    const char* routine;  // "" for none
  };
  // None of these paths contains ".app", so no property list is read. Names are split at slashes
  // only, which keeps the spaces in "League of Legends.exe".
  const Row rows[] = {
      {"/home/u/.local/share/Steam/steamapps/common/Counter-Strike Global Offensive/game/bin/linuxsteamrt64/cs2",
       "csgo"},
      {"/home/u/.steam/steam/steamapps/common/Counter-Strike Global Offensive/csgo_linux64", "csgo"},
      {"/home/u/.steam/steam/steamapps/common/dota 2 beta/game/bin/linuxsteamrt64/dota2", "dota2"},
      {"/home/u/Games/league-of-legends/drive_c/Riot Games/League of Legends/Game/League of Legends.exe", "league"},
      {"/usr/share/discord/Discord", "discord"},
      {"/var/lib/flatpak/app/com.discordapp.Discord/x86_64/stable/active/files/discord/Discord", "discord"},
      {"/snap/discord/current/usr/share/discord/Discord", "discord"},
      // Compared exactly: near names start nothing.
      {"/opt/cs2.sh", ""},
      {"/usr/games/dota2_launcher", ""},
      {"/x/league of legends.exe", ""},
  };
  for (const auto& row : rows) {
    // The log grows over all rows, so each row looks only at the lines added after this point.
    const size_t before = log_.Lines().size();
    d->executeAppPathChanged(row.path);
    std::vector<std::string> routines;
    const auto lines = log_.Lines();
    for (size_t i = before; i < lines.size(); ++i) {
      if (!lines[i].starts_with("signal ")) routines.push_back(lines[i]);
    }
    // An empty routine marks a near name, for which only signals may appear.
    if (*row.routine == '\0') {
      EXPECT_THAT(routines, ::testing::IsEmpty()) << row.path;
    } else {
      EXPECT_THAT(routines, ElementsAre(row.routine)) << row.path;
    }
  }
}

}  // namespace application_detector_test
}  // namespace core::models::application::application_detector
