// The suite's installation, its start and its traces, as outside programs reach them.
#include "e2e/support/suite.h"

#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "lib/base/format.h"
#include "lib/base/json.h"

// Lays out a suite in a folder of its own, starts the hub there as a process group, and reads back
// what it does from /proc, the address file, the core's database and the simulated devices' trace.
// Install comes first, the calls that write the base environment next, then StartHub, whose Cmd is
// what KillAll and the destructor later act on. The file readers go through Read, which gives an
// empty string for a missing file, so "not there yet" looks like "no data" and callers poll with
// WaitFor. The trace helpers build on ReadTrace, which skips lines it cannot parse.
extern "C" char** environ;

namespace e2e {

std::string Read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The condition is tested before the clock, so it runs at least once even with a zero limit, and
// one that came true during the last sleep still counts. A slow `done` is not interrupted, so the
// call can outlast the limit.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// `program` must be a resolved path, since the exe link in /proc names the real file; the Suite's
// program getters resolve theirs for this. A process that ends during the scan reads as an empty
// stat and is skipped.
std::vector<int> Children(int parentPid, const fs::path& program) {
  std::vector<int> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The parent is the fourth field, after the command name in parentheses.
    const std::string stat = Read(entry.path() / "stat");
    // The command name may itself hold spaces and parentheses, so the last ')' is the one that
    // ends it. In "412 (a) b) S 97 ..." the text from two characters past it is "S 97 ...", giving
    // state S and parent 97.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    if (parent != parentPid || state == "Z") continue;
    if (fs::read_symlink(entry.path() / "exe", ec) == program) pids.push_back(std::stoi(name));
  }
  return pids;
}

bool Running(int pid) {
  const std::string stat = pid > 0 ? Read(fs::path("/proc") / std::to_string(pid) / "stat") : "";
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

GroupReaper::~GroupReaper() {
  if (!c_.Exited()) {
    ::kill(-c_.Pid(), SIGKILL);
    (void)c_.Wait();
  }
}

std::int64_t ResidentKiB(int pid) {
  std::istringstream status(Read(fs::path("/proc") / std::to_string(pid) / "status"));
  for (std::string line; std::getline(status, line);) {
    // For "VmRSS:   5120 kB" the number parser skips the blanks and stops at the unit, giving
    // 5120. A zombie has no such line and yields 0.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  }
  return 0;
}

std::vector<TraceLine> ReadTrace(const fs::path& trace) {
  std::istringstream in(Read(trace));
  std::vector<TraceLine> out;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
    // A line has five tab-separated fields, the third of which is not used. A line still being
    // written usually has fewer and is dropped; so is one whose last field is empty, because
    // getline yields no field after a final tab.
    if (fields.size() != 5) continue;
    // 2026-12-16T08:08:33.650208Z
    std::tm tm{};
    long micros = 0;
    // The fraction is read as a whole number of microseconds, so it needs all six digits:
    // ".650208" gives 650208.
    if (std::sscanf(fields[0].c_str(), "%d-%d-%dT%d:%d:%d.%ldZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &micros) != 7) {
      continue;
    }
    // struct tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11. timegm
    // then reads the fields as UTC, whatever the machine's time zone.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    out.push_back({static_cast<std::int64_t>(::timegm(&tm)) * 1000000 + micros, fields[1], fields[3], fields[4]});
  }
  return out;
}

bool KeyboardFrame::All(const std::string& colour) const {
  // Also keeps Key within the string: 104 keys of six characters need 624. The comparison is by
  // text, so `colour` must use the same letter case as the trace.
  if (keys.size() < 104 * 6) return false;
  for (int k = 0; k < 104; ++k)
    if (Key(k) != colour) return false;
  return true;
}

// Each report is 57 bytes, or 114 hex characters. The first six characters are report id, command
// and part number, which leaves 108, the colours of 18 keys. Six parts give room for 108 keys, of
// which All looks at the first 104.
std::vector<KeyboardFrame> KeyboardFrames(const fs::path& trace) {
  constexpr int kParts = 6;
  constexpr size_t kPartHexLength = 2 * 57;
  std::vector<KeyboardFrame> out;
  int parts = 0;
  for (const auto& line : ReadTrace(trace)) {
    if (line.device != "keyboard" || line.kind != "output" || line.hex.rfind("0025", 0) != 0) continue;
    if (line.hex.size() != kPartHexLength) continue;
    // Part number 00 opens a new frame and restarts the count, so `parts` describes the last frame
    // in the list.
    if (line.hex.rfind("002500", 0) == 0) {
      out.push_back({"", line.micros});
      parts = 0;
    }
    // Parts seen before any opening part belong to a frame whose start is not in the trace.
    if (out.empty()) continue;
    out.back().keys += line.hex.substr(6);
    ++parts;
  }
  // The last frame may still be on its way to the trace, so it is left out until its six parts are
  // there.
  if (!out.empty() && parts < kParts) out.pop_back();
  return out;
}

// `from` counts parsed lines of every kind, not just those of `kind`, so take it from the size of
// an earlier ReadTrace. A value past the end gives an empty list.
std::vector<std::string> TraceLinesAfter(const fs::path& trace, size_t from, const std::string& kind) {
  const auto lines = ReadTrace(trace);
  std::vector<std::string> out;
  for (size_t i = from; i < lines.size(); ++i) {
    if (lines[i].kind == kind) out.push_back(lines[i].device + " " + lines[i].hex);
  }
  return out;
}

std::string KeyColors(int red, int green, int blue, const std::vector<int>& keys) {
  std::vector<int> bytes = {0, 0x21, static_cast<int>(keys.size()), red, green, blue};
  bytes.insert(bytes.end(), keys.begin(), keys.end());
  // Six header bytes and sixteen slots make 22 bytes, or 44 characters; pass at most sixteen keys.
  // Red on key 4 alone gives "002101ff000004" followed by fifteen "00".
  bytes.resize(6 + 16, 0);
  std::string hex;
  for (int b : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

namespace {

std::string AddressFileEntry(const fs::path& file, const std::string& key) {
  std::map<std::string, std::string> props;
  if (!base::JsonUnmarshal(Read(file), props)) return "";
  return props[key];
}

}  // namespace

// Empty read-only folders over the build and source folders, for the calling thread and the
// processes it starts from now on: a mount namespace of their own, whose mounts do not
// propagate to the rest of the system.
base::Status HideBuildAndSources() {
  if (::unshare(CLONE_NEWNS) != 0) return base::Fail(base::Sprintf("unshare(CLONE_NEWNS): %s", std::strerror(errno)));
  // A new namespace starts with the propagation settings of the old one, so on a system with
  // shared mounts the covers below would otherwise show up outside it. This has to come before the
  // first of them.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return base::Fail(base::Sprintf("making the mounts private: %s", std::strerror(errno)));
  }
  std::vector<fs::path> covered;
  for (const fs::path& folder : {fs::path(SOURCE_DIR), fs::path(BUILD_DIR)}) {
    bool inside = false;
    for (const fs::path& c : covered) {
      // With /src covered, /src/build is "build" relative to it and counts as inside, while /build
      // is "../build" and does not. A folder inside a covered one is already hidden, and its path
      // no longer exists to mount on.
      auto rel = folder.lexically_relative(c);
      inside = inside || (!rel.empty() && *rel.begin() != "..");
    }
    if (inside) continue;
    if (::mount("kv-hidden", folder.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "size=4k,mode=0555") != 0) {
      return base::Fail(base::Sprintf("covering %s: %s", folder.string(), std::strerror(errno)));
    }
    covered.push_back(folder);
  }
  return {};
}

base::Result<std::unique_ptr<Suite>> Suite::Install(const fs::path& dir, InstallOptions options) {
  std::unique_ptr<Suite> s(new Suite(dir));
  fs::remove_all(dir);
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all);
  executils::Cmd layout(DEMO_INSTALL, {DEMO_INSTALL, s->home().string(), BUILD_DIR});
  layout.Stderr = executils::Stream::Capture;
  // An error return from here on destroys the Suite, which removes the half-made folder.
  if (auto laid = layout.Run(); !laid) return base::Fail(base::Error("demo-install: " + layout.CapturedStderr()));
  // The desktop client where the hub looks for it: "<installation folder>/../Helpers/<client app>".
  const fs::path helpers = s->hubProgram().parent_path().parent_path() / "Helpers";
  std::error_code ec;
  fs::create_directories(helpers, ec);
  fs::copy_file(STANDIN_CLIENT, helpers / "Kelvara Tova Client.app", fs::copy_options::overwrite_existing, ec);
  // One check serves both calls: if the folder could not be made, the copy into it fails too.
  if (ec) return base::Fail(base::Errorf("the stand-in desktop client: %s", ec.message()));
  // Comes last because the layout above reads the build folder. A failure does not fail the
  // installation; it is kept for hidden().
  if (options.hideBuild) s->hidden_ = HideBuildAndSources();
  return s;
}

fs::path Suite::hubProgram() const { return fs::weakly_canonical(home() / "install" / "bin" / "tova"); }
fs::path Suite::coreProgram() const {
  return fs::weakly_canonical(home() / "apps" / "drevon" / "install" / "orvane");
}
fs::path Suite::glimProgram() const {
  return fs::weakly_canonical(home() / "apps" / "drevon" / "install" / "glim" / "glimSync");
}

Suite::~Suite() {
  // The processes go first, so that none still writes into the folder while it is removed.
  KillAll();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

base::Status Suite::StartHub(HubOptions options) {
  // A block of ports of the suite's own for as long as it lives, so that its hubs start beside
  // those of other tests and of a user's hub on the default range.
  if (!ports_) {
    auto block = web::testing::HubPorts::Acquire();
    if (!block) return base::Fail(base::Errorf("the hub's ports: %w", block.error()));
    ports_ = std::move(*block);
  }
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    // Inherited values that would lead the hub to the user's own folders, devices or ports are
    // dropped, since the suite sets its own below.
    if (kv.rfind("XDG_RUNTIME_DIR=", 0) == 0 || kv.rfind("XDG_CONFIG_HOME=", 0) == 0 ||
        kv.rfind("XDG_DATA_HOME=", 0) == 0 || kv.rfind("XDG_CACHE_HOME=", 0) == 0 || kv.rfind("KVE_HID_", 0) == 0 ||
        kv.rfind("TOVA_ENCRYPTED_WEB_SERVER_ADDRESS=", 0) == 0 || kv.rfind("TOVA_PORT_BASE=", 0) == 0) {
      continue;
    }
    env.push_back(kv);
  }
  env.push_back("XDG_RUNTIME_DIR=" + runtime().string());
  env.push_back("XDG_CONFIG_HOME=" + (dir_ / "config").string());
  env.push_back("XDG_DATA_HOME=" + (dir_ / "xdg").string());
  // The clip recorder's segments go to the user's cache folder: each suite keeps its own, since
  // suites of other tests run beside it.
  env.push_back("XDG_CACHE_HOME=" + (dir_ / "cache").string());
  // The demo's simulated keyboard and mouse, on the HID back end the core's device library uses.
  env.push_back("KVE_HID_SIM_FILE=" + (home() / "sim" / "devices.json").string());
  env.push_back(ports_->Env());
  // Inherited by the desktop client the hub opens.
  env.push_back("KV_E2E_CLIENT_FILE=" + clientFile().string());
  for (const auto& entry : options.extraEnv) {
    // The name keeps its '=', so "PATH=/x" replaces the entry starting "PATH=" and leaves
    // "PATHEXT=..." alone.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& kv) { return kv.rfind(name, 0) == 0; });
    env.push_back(entry);
  }
  std::error_code ec;
  // A file left by an earlier hub's client must not pass for this hub's.
  fs::remove(clientFile(), ec);
  // As scripts/run starts it: the installed hub on the demo's data folder, its installation
  // folder its own.
  const std::string program = (home() / "install" / "bin" / "tova").string();
  std::vector<std::string> args = {program, "-dataPath", home().string()};
  if (!options.openWelcomePage) args.push_back("-skipWelcomePage");
  args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
  // Kept rather than destroyed, since KillAll needs its pid to reach what is left of its group.
  if (tova_) earlierHubs_.push_back(std::move(tova_));
  if (!options.startedThrough.empty()) args.front() = options.startedThrough;
  tova_ = std::make_unique<executils::Cmd>(args.front(), std::move(args));
  tova_->Env = env;
  tova_->Dir = home().string();
  // Makes the group's id equal the hub's pid, which KillAll relies on when it signals the negative
  // pid.
  tova_->Setpgid = true;
  if (options.captureStderr) tova_->Stderr = executils::Stream::Capture;
  hubStarted_ = std::chrono::steady_clock::now();
  return tova_->Start();
}

namespace {

// The base environment file of the data folder's shared folder.
base::Status WriteBaseEnv(const fs::path& home, const nlohmann::json& env) {
  const fs::path shared = home / "shared" / "data";
  std::error_code ec;
  fs::create_directories(shared, ec);
  if (ec) return base::Fail(base::Errorf("%s: %s", shared.string(), ec.message()));
  std::ofstream out(shared / "baseEnv.json", std::ios::trunc);
  out << env.dump();
  // The flush brings out a failed open or write, which the stream would otherwise keep to itself.
  if (!out.flush()) return base::Fail(base::Errorf("writing %s", (shared / "baseEnv.json").string()));
  return {};
}

}  // namespace

base::Status Suite::UseAccounts(const std::string& url, const std::string& certificatePem) {
  return WriteBaseEnv(home(), {{"baseAccountsUrl", url}, {"trustedCertificate", certificatePem}});
}

base::Status Suite::UseAccountSync(const std::string& url, const std::string& certificatePem) {
  const fs::path shared = home() / "shared" / "data";
  // A missing or broken file parses to a discarded value instead of throwing, and the settings
  // then start from an empty object.
  auto env = nlohmann::json::parse(Read(shared / "baseEnv.json"), nullptr, false);
  if (!env.is_object()) env = nlohmann::json::object();
  env["baseUserInfoUrl"] = url;
  // Certificates in PEM form can follow one another in one text, so the one UseAccounts wrote
  // stays trusted.
  env["trustedCertificate"] = env.value("trustedCertificate", "") + certificatePem;
  if (auto st = WriteBaseEnv(home(), env); !st) return st;
  std::ofstream out(shared / "cloud.json", std::ios::trunc);
  out << nlohmann::json{{"baseUrl", url}}.dump();
  if (!out.flush()) return base::Fail(base::Errorf("writing %s", (shared / "cloud.json").string()));
  return {};
}

base::Status Suite::TrustMakerServicesBy(const std::string& certificatePem) {
  return WriteBaseEnv(home(), {{"trustedCertificate", certificatePem}});
}

base::Status Suite::UseAnalytics(const std::string& url, const std::string& certificatePem) {
  return WriteBaseEnv(home(), {{"analyticsEndpoint", url}, {"trustedCertificate", certificatePem}});
}

base::Status Suite::UseMakerSite(const std::string& url, const std::string& certificatePem) {
  return WriteBaseEnv(home(), {{"baseKVUrl", url}, {"trustedCertificate", certificatePem}});
}

std::string Suite::CoreText(const std::string& sql) const {
  try {
    // Opened anew for each call and read-only, so that asking early does not create an empty
    // database. A missing file, table or lock ends in the catch as an empty text.
    SQLite::Database db(coreDb().string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, sql);
    return q.executeStep() ? q.getColumn(0).getString() : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

void Suite::SetSimulatedConnected(const std::string& id, bool connected) const {
  const fs::path file = home() / "sim" / "devices.json";
  auto devices = nlohmann::json::parse(Read(file));
  for (auto& entry : devices["devices"]) {
    if (entry["id"] == id) entry["connected"] = connected;
  }
  const fs::path edited = file.string() + ".new";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the rename swaps it in.
  std::ofstream(edited) << devices.dump(2);
  fs::rename(edited, file);
}

std::string Suite::MainAddress() const { return AddressFileEntry(home() / "coreProps.json", "tovaEncryptedAddress"); }
std::string Suite::PublicAddress() const { return AddressFileEntry(home() / "coreProps.json", "address"); }
std::string Suite::CoreAddress() const { return AddressFileEntry(home() / "coreProps.json", "encryptedAddress"); }

void Suite::KillAll() {
  for (auto& hub : earlierHubs_) {
    // A pid of 0 must not reach kill, where it would mean the caller's own group. The group is
    // signalled even if the hub itself has ended, because its children can outlive it.
    if (hub->Pid() <= 0) continue;
    ::kill(-hub->Pid(), SIGKILL);
    if (!hub->Exited()) (void)hub->Wait();
  }
  if (!tova_ || tova_->Pid() <= 0) return;
  ::kill(-tova_->Pid(), SIGKILL);
  if (!tova_->Exited()) (void)tova_->Wait();
}

}  // namespace e2e
