// The main road's suite, its game's posts and the suite's CPU time (see road.h).
#include "bench/road.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <filesystem>
#include <sstream>
#include <thread>

#include "lib/base/format.h"

namespace road {

namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock time, because Drive subtracts these stamps from the micros of trace lines, which have
// to count from the same epoch.
std::int64_t WallMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The WASD keys, in the order the demo's "wasd" zone lists them.
const std::vector<int> kWasd = {26, 4, 22, 7};

// The BENCH binding's colour is a gradient over the event's range 0-100, from black to (200, 0,
// 0): value v lights WASD with red 2v, so every value in 0-99 has a report of its own.
std::string ReportFor(int value) { return e2e::KeyColors(2 * value, 0, 0, kWasd); }

}  // namespace

// True only when each of the five reports is in the trace at least once, matched on its whole hex
// text; order and repeats make no difference.
bool Configured(const std::vector<e2e::TraceLine>& trace) {
  int seen = 0;
  for (const char* hex : {"002264", "0023e803", "002400", "00322003", "0031ffffff"}) {
    seen += std::any_of(trace.begin(), trace.end(), [&](const e2e::TraceLine& l) { return l.hex == hex; });
  }
  return seen == 5;
}

bool IsKeyReport(const e2e::TraceLine& l) { return l.device == "keyboard" && l.hex.rfind("0021", 0) == 0; }

bool Road::Post(const std::string& route, const std::string& body) {
  auto r = game->Post(url + route, body, {{"Content-Type", "application/json"}});
  return r && r->status == 200;
}

// Reads the whole trace again on each call, so the count runs from the start of the trace. Callers
// take a count first and look for growth beyond it.
size_t Road::KeyReports() const {
  size_t n = 0;
  for (const auto& l : e2e::ReadTrace(suite->trace())) n += IsKeyReport(l);
  return n;
}

base::Result<std::unique_ptr<Road>> StartRoad(const std::string& name,
                                              const std::function<base::Status(e2e::Suite&)>& prepare) {
  auto road = std::make_unique<Road>();
  auto suite = e2e::Suite::Install(std::filesystem::temp_directory_path() / ("main-road-bench-" + std::to_string(::getpid()) + name));
  if (!suite) return base::Fail(base::Errorf("the demo installation failed: %w", suite.error()));
  road->suite = std::move(*suite);
  if (prepare) {
    if (auto st = prepare(*road->suite); !st) return base::Fail(base::Errorf("preparing the installation: %w", st.error()));
  }
  auto client = web::HttpClient::New({.timeout = 20 * base::kSecond});
  if (!client) return base::Fail(client.error());
  road->game = *client;
  if (auto st = road->suite->StartHub(); !st) return base::Fail(base::Errorf("the hub did not start: %w", st.error()));
  // From the hub's start, not from the installation and the search for free ports before it.
  const auto start = road->suite->hubStarted();
  // Each try stores the URL as a side effect, so once the wait succeeds Post has its base address.
  // An empty address ends the try before any request is made.
  if (!e2e::WaitFor([&] {
        const std::string address = road->suite->PublicAddress();
        if (address.empty()) return false;
        road->url = "http://" + address;
        auto ping = road->game->Get(road->url + "/ping");
        return ping && ping->status == 200 && Configured(e2e::ReadTrace(road->suite->trace()));
      })) {
    return base::Fail("the public API did not answer with both demo devices configured within 60 s");
  }
  road->startupMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // Bound again until an event lights the keys: the hub forwards nothing before the core is ready.
  const std::string binding =
      R"({"game":"BENCH","event":"HIT","min_value":0,"max_value":100,"handlers":[{"device-type":"keyboard","zone":"wasd","mode":"color",)"
      R"("color":{"gradient":{"zero":{"red":0,"green":0,"blue":0},"hundred":{"red":200,"green":0,"blue":0}}}}]})";
  // Each try counts the reports afresh, so only growth after this point ends the loop. A refused
  // bind or event skips the one-second inner wait and goes straight to the next try.
  if (!e2e::WaitFor([&] {
        const size_t before = road->KeyReports();
        return road->Post("/bind_game_event", binding) &&
               road->Post("/game_event", R"({"game":"BENCH","event":"HIT","data":{"value":1}})") &&
               e2e::WaitFor([&] { return road->KeyReports() > before; }, std::chrono::seconds(1));
      })) {
    return base::Fail("no posted event lit the keyboard within 60 s");
  }
  return road;
}

// Sorts its own copy and takes index size * perMille / 1000, rounded down and held to the last
// element. With 200 values, 990 picks index 198, the second largest; 1000 would give 200 and is
// held to 199.
double Percentile(std::vector<double> values, size_t perMille) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * perMille / 1000)];
}

// Posts on schedule with a time stamp on either side of each post, waits for the reports, then
// walks posts and new reports together in order. perSecond must be above zero, because the
// interval is a division by it.
Run Drive(Road& road, int perSecond, int seconds, const std::function<void()>& posted) {
  const size_t before = road.KeyReports();
  const int count = perSecond * seconds;
  std::vector<std::int64_t> sent, answered;
  sent.reserve(count);
  answered.reserve(count);
  std::int64_t failed = 0;
  const auto start = Clock::now();
  const auto step = std::chrono::nanoseconds(1000000000LL / perSecond);
  for (int i = 0; i < count; ++i) {
    // Due times are counted from the start, not from the previous post, so one slow post does not
    // shift the schedule. At 1000 per second post 250 is due 250 ms after the start; if that has
    // passed, the sleep returns at once.
    std::this_thread::sleep_until(start + step * i);
    sent.push_back(WallMicros());
    failed += !road.Post("/game_event", R"({"game":"BENCH","event":"HIT","data":{"value":)" + std::to_string(i % 100) + "}}");
    answered.push_back(WallMicros());
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  // Called before the wait below, so that readings taken in it leave out the time spent waiting.
  if (posted) posted();
  // Reports still on their way are waited for; what never comes is lost.
  (void)e2e::WaitFor([&] { return road.KeyReports() >= before + sent.size(); }, std::chrono::seconds(5));
  std::vector<e2e::TraceLine> reports;
  size_t seen = 0;
  for (auto& l : e2e::ReadTrace(road.suite->trace())) {
    // seen advances only for key reports, because && stops at a false left side. The first ones,
    // up to the count in before, belong to earlier traffic and are skipped.
    if (IsKeyReport(l) && seen++ >= before) reports.push_back(std::move(l));
  }
  // Posts this far apart have different values, so a report matches at most one of them.
  constexpr int kWindow = 50;
  std::vector<std::string> expected(100);
  for (int v = 0; v < 100; ++v) expected[v] = ReportFor(v);
  std::vector<double> latencies, afterAnswer, answers;
  for (int i = 0; i < count; ++i) answers.push_back(static_cast<double>(answered[i] - sent[i]));
  size_t next = 0;
  for (int i = 0; i < count; ++i) {
    // Tells whether the report at the cursor belongs to one of the next 50 posts, in which case
    // the cursor must stay. Say posts 5, 6 and 7 have reports only for 5 and 7: at post 6 the
    // cursor shows 7's report, k = 1 finds it, post 6 goes without and post 7 takes it. Otherwise
    // post 6 would skip that report and 7 would be lost too.
    auto ownsLater = [&](const std::string& hex) {
      for (int k = 1; k <= kWindow && i + k < count; ++k) {
        if (hex == expected[(i + k) % 100]) return true;
      }
      return false;
    };
    while (next < reports.size() && reports[next].hex != expected[i % 100] && !ownsLater(reports[next].hex)) ++next;
    if (next < reports.size() && reports[next].hex == expected[i % 100]) {
      latencies.push_back(static_cast<double>(reports[next].micros - sent[i]));
      afterAnswer.push_back(static_cast<double>(reports[next].micros - answered[i]));
      ++next;
    }
  }
  Run run;
  run.posted = count;
  run.achievedPerSecond = count / took;
  run.held = run.achievedPerSecond >= 0.99 * perSecond;
  run.lost = static_cast<std::int64_t>(count) - static_cast<std::int64_t>(latencies.size());
  run.failedPosts = failed;
  run.p50us = Percentile(latencies, 500);
  run.p99us = Percentile(latencies, 990);
  run.p999us = Percentile(latencies, 999);
  run.maxUs = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
  run.answerP50us = Percentile(answers, 500);
  run.answerP99us = Percentile(answers, 990);
  run.reportAfterAnswerP50us = Percentile(afterAnswer, 500);
  return run;
}

// A program is taken only when it is the sole match among its parent's children; with none or
// several its id stays 0. Without a core the lighting service is not looked for.
Programs Find(e2e::Suite& suite) {
  Programs p;
  p.hub = suite.hub().Pid();
  auto cores = e2e::Children(p.hub, suite.coreProgram());
  if (cores.size() == 1) {
    p.core = cores[0];
    auto glims = e2e::Children(p.core, suite.glimProgram());
    if (glims.size() == 1) p.glim = glims[0];
  }
  return p;
}

// Members are initialised in declaration order, so the kernel counters are made before the CPU
// readings. The cpu array runs hub, core, glim, which Read relies on by index.
struct Watch::State {
  explicit State(const Programs& p)
      : programs(p), hub(p.hub), core(p.core), glim(p.glim),
        cpu{bench::ProcessCpuSeconds(p.hub), bench::ProcessCpuSeconds(p.core), bench::ProcessCpuSeconds(p.glim)} {}
  Programs programs;
  bench::KernelCounters hub, core, glim;
  double cpu[3];
};

Watch::Watch(const Programs& p) : state_(std::make_unique<State>(p)) {}
// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
Watch::~Watch() = default;

// CPU time has its baseline subtracted, while the kernel counters are used as they stand. Nothing
// is reset, so a later call again covers the whole time since construction.
SuiteCounts Watch::Read() const {
  const State& s = *state_;
  auto counts = [](int pid, double cpuBefore, const bench::KernelCounters& k) {
    return Counts{bench::ProcessCpuSeconds(pid) - cpuBefore, k.Syscalls(), k.ContextSwitches()};
  };
  return {counts(s.programs.hub, s.cpu[0], s.hub), counts(s.programs.core, s.cpu[1], s.core),
          counts(s.programs.glim, s.cpu[2], s.glim)};
}

void CountPerEvent(benchmark::State& state, const SuiteCounts& counts, double events) {
  if (events <= 0) return;
  auto per = [&](std::int64_t n) { return n < 0 ? -1.0 : static_cast<double>(n) / events; };
  const std::pair<const char*, const Counts*> programs[] = {{"hub", &counts.hub}, {"core", &counts.core}, {"glim", &counts.glim}};
  std::int64_t syscalls = 0, switches = 0;
  for (const auto& [name, c] : programs) {
    const std::string n = name;
    state.counters[n + "_us_per_event"] = 1e6 * c->cpuSeconds / events;
    state.counters[n + "_syscalls_per_event"] = per(c->syscalls);
    state.counters[n + "_switches_per_event"] = per(c->switches);
    // A -1 sticks: counts of 500, -1 and 300 run 500, -1, -1, so a partial sum is not shown as the
    // total.
    syscalls = syscalls < 0 || c->syscalls < 0 ? -1 : syscalls + c->syscalls;
    switches = switches < 0 || c->switches < 0 ? -1 : switches + c->switches;
  }
  state.counters["cpu_us_per_event"] = 1e6 * counts.cpuSeconds() / events;
  state.counters["syscalls_per_event"] = per(syscalls);
  state.counters["switches_per_event"] = per(switches);
}

ThreadSamples SampleThreads(const Programs& p) {
  return {bench::ReadThreadSamples(p.hub), bench::ReadThreadSamples(p.core), bench::ReadThreadSamples(p.glim)};
}

// An events value above 0 selects the per-event form, and seconds is then unused; otherwise
// seconds is the divisor and must not be 0.
void PrintThreads(const ThreadSamples& before, const ThreadSamples& after, double seconds, double events) {
  const std::tuple<const char*, const std::map<int, bench::ThreadSample>*, const std::map<int, bench::ThreadSample>*> programs[] = {
      {"hub", &before.hub, &after.hub}, {"core", &before.core, &after.core}, {"lighting", &before.glim, &after.glim}};
  for (const auto& [name, b, a] : programs) {
    std::string line;
    for (const bench::ThreadUse& u : bench::Between(*b, *a)) {
      if (u.runs == 0 && u.cpuNs == 0) continue;
      const std::string who = u.threads > 1 ? base::Sprintf("%s(x%d)", u.name, u.threads) : u.name;
      // cpuNs is scaled to the unit printed: 20,000,000 ns over 10,000 events is 2.0us, and
      // 30,000,000 ns over 30 s is 0.100% of a core.
      line += events > 0 ? base::Sprintf("  %s %.1fus %.2fw", who, 1e-3 * u.cpuNs / events, u.runs / events)
                         : base::Sprintf("  %s %.3f%% %.1fw/s", who, 100 * u.cpuNs * 1e-9 / seconds, u.runs / seconds);
    }
    std::fprintf(stderr, "%s threads (%s):%s\n", name, events > 0 ? "CPU and wake-ups per event" : "share of a core and wake-ups per second",
                 line.empty() ? " none woke" : line.c_str());
  }
}

}  // namespace road
