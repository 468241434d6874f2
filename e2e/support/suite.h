// The running suite as outside programs see it, shared by the end-to-end test and the main-road
// benchmark: the demo laid out by `scripts/demo-install` (the same script as `scripts/run`),
// that is the suite installed by `cmake --install` and a data folder beside it, the installed
// hub started on it in a process group of its own (which the cores and lighting services it
// starts join, even when a killed parent leaves them behind), the address file, and the
// simulated devices' trace.
//
// The hub opens the stand-in desktop client (desktop_client.h) as its desktop client, from the
// Helpers folder beside its installation folder, and the desktop client joins the hub's group.
// The maker's accounts service can be the log-in stand-in (lib/web/testing/accounts_fake.h):
// UseAccounts points the data folder's base environment at it and makes its certificate the one
// the hub trusts for the maker's services.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/web/testing/machine_lock.h"
#include "shared/executils/executils.h"

namespace e2e {

namespace fs = std::filesystem;

std::string Read(const fs::path& p);

// Polls `done` every 50 ms until it holds; false when `limit` passes first.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));

// Live (not zombie) children of `parentPid` that run `program`.
std::vector<int> Children(int parentPid, const fs::path& program);

// Whether process `pid` runs: not ended, nor an ended orphan left a zombie until whoever adopted
// it reaps it.
bool Running(int pid);

// The resident size of process `pid` in KiB (0 when it cannot be read).
std::int64_t ResidentKiB(int pid);

// Kills the process group of a started command (started with Setpgid) that has not exited when
// the guard goes, and reaps it: a failed assertion leaves no suite running.
class GroupReaper {
 public:
  explicit GroupReaper(executils::Cmd& c) : c_(c) {}
  GroupReaper(const GroupReaper&) = delete;
  GroupReaper& operator=(const GroupReaper&) = delete;
  ~GroupReaper();

 private:
  executils::Cmd& c_;
};

// One line of the simulated devices' trace: time (microseconds since the epoch), device id,
// report kind ("output", "feature" ...) and the report's bytes in hex.
struct TraceLine {
  std::int64_t micros = 0;
  std::string device, kind, hex;
};
std::vector<TraceLine> ReadTrace(const fs::path& trace);
// The trace's lines of `kind` after its first `from` lines, each as "<device> <data>".
std::vector<std::string> TraceLinesAfter(const fs::path& trace, size_t from, const std::string& kind);

// One whole frame of the demo keyboard's lighting in the trace (its six frame reports, command
// 0x25): the 104 keys' colours as hex, six characters a key, and when its first report was written.
struct KeyboardFrame {
  std::string keys;
  std::int64_t micros = 0;
  std::string Key(int k) const { return keys.substr(size_t(k) * 6, 6); }
  // Every key shows `colour` ("rrggbb").
  bool All(const std::string& colour) const;
};
std::vector<KeyboardFrame> KeyboardFrames(const fs::path& trace);

// The keyboard's "key-colors" report: report id 0, command 0x21, the key count, the colour, and
// sixteen key slots (HID usages; unused slots 0).
std::string KeyColors(int red, int green, int blue, const std::vector<int>& keys);

struct InstallOptions {
  // Covers the build and source folders with empty folders for the calling thread and every
  // process it starts from then on (in a mount namespace of its own), so that the suite can
  // only run from what was installed. Needs the right to make mount namespaces (root); without
  // it the folders stay visible and `hidden()` says why.
  bool hideBuild = false;
};

struct HubOptions {
  // Collects what the hub writes on the standard error it was started with, read after
  // hub().Wait() as hub().CapturedStderr() (an installed hub sends its own standard error to
  // its log folder early; what stays is for whoever started it).
  bool captureStderr = false;
  // Arguments after the hub's own ("-enableDebugLog" ...).
  std::vector<std::string> extraArgs{};
  // The hub is started with -skipWelcomePage, so that no test opens a browser, unless this is
  // set.
  bool openWelcomePage = false;
  // Environment entries ("NAME=value") on top of the hub's, each replacing one of its name.
  std::vector<std::string> extraEnv{};
  // A program started in the hub's place, with the hub's arguments after its own path, in the
  // hub's environment, folder and process group: one that starts the hub itself (the launcher
  // app, told where the hub is through extraEnv). hub() is then this program.
  std::string startedThrough{};
};

class Suite {
 public:
  // Lays out the installation in `dir` (made fresh; "run", "config" and "xdg" beside "home";
  // the installation in "home/install").
  static base::Result<std::unique_ptr<Suite>> Install(const fs::path& dir, InstallOptions options = {});
  // Ends every process of the hub's group and removes the folder.
  ~Suite();

  fs::path home() const { return dir_ / "home"; }
  // The hub's XDG_RUNTIME_DIR: its lock files and message ports.
  fs::path runtime() const { return dir_ / "run"; }
  fs::path trace() const { return home() / "sim" / "trace.log"; }
  // The installed programs (their real files, as /proc shows a running program).
  fs::path hubProgram() const;
  fs::path coreProgram() const;
  fs::path glimProgram() const;
  // Whether the build and source folders are hidden; the reason why not otherwise.
  base::Status hidden() const { return hidden_; }
  // Where the stand-in desktop client writes what the hub handed it (0600, in the runtime folder).
  fs::path clientFile() const { return runtime() / "desktop-client.json"; }

  // Before StartHub: the hub's accounts service is the one at `url`, trusted by `certificatePem`
  // alone (the base environment file of the data folder's shared folder).
  base::Status UseAccounts(const std::string& url, const std::string& certificatePem);
  // Before StartHub: the maker's services (the release host among them) are trusted by
  // `certificatePem` alone; the accounts service stays the installation's.
  base::Status TrustMakerServicesBy(const std::string& certificatePem);
  // Before StartHub: the maker's site (the main web service, the known-games list among it) is
  // the one at `url`, and the maker's services are trusted by `certificatePem` alone.
  base::Status UseMakerSite(const std::string& url, const std::string& certificatePem);
  // Before StartHub, after UseAccounts: the core's account sync uploads to the account-sync
  // stand-in at `url` (the shared data folder's `cloud.json`), which the base environment's test
  // trust then trusts by `certificatePem` as well; the sync's network probe dials it too.
  base::Status UseAccountSync(const std::string& url, const std::string& certificatePem);
  // Before StartHub: both of the hub's analytics destinations send to `url`, trusted by
  // `certificatePem` alone.
  base::Status UseAnalytics(const std::string& url, const std::string& certificatePem);

  // Starts the hub with the demo's simulated devices and a TLS port of its own. It first waits
  // for the machine-wide hub-ports lock, which the Suite keeps until it is destroyed: the hub
  // binds ports of a fixed range, so no other real hub (of another test run, a benchmark or a
  // hand run under `flock`) may run meanwhile. Called again, it starts another hub (the earlier
  // one should have ended, or been killed); what the earlier one's group left is still ended
  // with the Suite.
  base::Status StartHub(HubOptions options = {});
  // When the hub was started, after the wait for the lock.
  std::chrono::steady_clock::time_point hubStarted() const { return hubStarted_; }
  executils::Cmd& hub() { return *tova_; }
  // The hubs started before the current one, oldest first (0), while the Suite lives: a test
  // that starts a second hub beside a running one still ends and waits for the first.
  executils::Cmd& earlierHub(size_t index) { return *earlierHubs_.at(index); }
  // The public game-event API's host:port from the address file; empty until it is written.
  std::string PublicAddress() const;
  // The core's API address the address file names once the core registered; empty before.
  std::string CoreAddress() const;
  // The main API's host:port the address file names; empty until it is written.
  std::string MainAddress() const;
  // The core's database file, and the first column of the first row `sql` gives there now
  // (empty while the file cannot be read or without a row).
  fs::path coreDb() const { return home() / "apps" / "drevon" / "data" / "db" / "orvane.db"; }
  std::string CoreText(const std::string& sql) const;
  // Plugs the simulated device `id` of sim/devices.json in or out: the back end watches the
  // file, which is replaced whole.
  void SetSimulatedConnected(const std::string& id, bool connected) const;
  // Kills every process of the hub's group and reaps the hub.
  void KillAll();

 private:
  explicit Suite(fs::path dir) : dir_(std::move(dir)) {}
  fs::path dir_;
  base::Status hidden_ = base::Fail("not asked to hide the build folder");
  // Declared before the hub, so that it is let go only after the hub's group is killed.
  std::unique_ptr<web::testing::HubPorts> ports_;
  std::unique_ptr<executils::Cmd> tova_;
  std::vector<std::unique_ptr<executils::Cmd>> earlierHubs_;  // their groups are killed too
  std::chrono::steady_clock::time_point hubStarted_;
};

}  // namespace e2e
