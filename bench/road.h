// The main road with the real programs, shared by the benchmarks that drive it: the hub started
// on a fresh demo installation, a game binding a colour to its event, and events posted over one
// keep-alive connection to the public game-event API; and the CPU time the suite's three
// programs (the hub, the core it starts, the lighting service the core starts) spend meanwhile:
// their CPU time, system calls, context switches and each thread's wake-ups.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/proc_stats.h"
#include "e2e/support/suite.h"
#include "lib/base/error.h"
#include "lib/web/http_client/http_client.h"

namespace road {

// The settings reports both demo devices get when a core binds them.
bool Configured(const std::vector<e2e::TraceLine>& trace);

bool IsKeyReport(const e2e::TraceLine& l);

// A running suite with the game BENCH bound: its event lights the keyboard's WASD keys in a red
// that follows the event's value.
struct Road {
  std::unique_ptr<e2e::Suite> suite;
  std::shared_ptr<web::HttpClient> game;
  std::string url;
  double startupMs = 0;

  bool Post(const std::string& route, const std::string& body);
  size_t KeyReports() const;
};

// The suite installed in a fresh folder named after `name`; `prepare` runs on the installation
// before the hub starts (nullptr: nothing). Then started, answering with both demo devices
// configured, and BENCH bound.
base::Result<std::unique_ptr<Road>> StartRoad(const std::string& name,
                                              const std::function<base::Status(e2e::Suite&)>& prepare = nullptr);

// The value below which `perMille` of the values lie (0 for none).
double Percentile(std::vector<double> values, size_t perMille);

struct Run {
  // Post to report (the goal's latency), and its tail.
  double achievedPerSecond = 0, p50us = 0, p99us = 0, p999us = 0, maxUs = 0;
  // Post to the hub's answer: what bounds the rate over one connection.
  double answerP50us = 0, answerP99us = 0;
  // Answer to report: negative when the report was written before the answer came back.
  double reportAfterAnswerP50us = 0;
  std::int64_t lost = 0;
  // Posts not answered 200 (their reports, if any, still count).
  std::int64_t failedPosts = 0;
  // The sender kept to the offered rate: at least 99% of it over the whole run.
  bool held = false;
  std::int64_t posted = 0;
};

// Posts the values 0, 1, ... 99, 0, ... at `perSecond` for `seconds` over the one connection (a
// post due while the previous one is still out goes as soon as it returns), then finds each
// post's own report in the trace by its colour. `posted` runs once the last post is answered,
// before the wait for late reports (nullptr: nothing).
Run Drive(Road& road, int perSecond, int seconds, const std::function<void()>& posted = nullptr);

// The suite's three programs (the hub, the core it starts, the lighting service the core starts).
struct Programs {
  int hub = 0, core = 0, glim = 0;
};
// The hub of `suite`, its core and the core's lighting service (0 for one not running).
Programs Find(e2e::Suite& suite);

// What the kernel counted for one program since a watch began: CPU time (every thread, those
// that ended included), system calls and context switches (-1 when the kernel would not count
// them; see bench/proc_stats.h).
struct Counts {
  double cpuSeconds = 0;
  std::int64_t syscalls = -1, switches = -1;
};
struct SuiteCounts {
  Counts hub, core, glim;
  double cpuSeconds() const { return hub.cpuSeconds + core.cpuSeconds + glim.cpuSeconds; }
};

// Counts the three programs from its making on.
class Watch {
 public:
  explicit Watch(const Programs& p);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  SuiteCounts Read() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Each program's figures per event, and the three together, as benchmark counters:
// {hub,core,glim}_us_per_event, _syscalls_per_event, _switches_per_event, and cpu_us_per_event,
// syscalls_per_event, switches_per_event for the sum (the counts -1 when not counted).
void CountPerEvent(benchmark::State& state, const SuiteCounts& counts, double events);

// The live threads of the three programs, sampled at one moment.
struct ThreadSamples {
  std::map<int, bench::ThreadSample> hub, core, glim;
};
ThreadSamples SampleThreads(const Programs& p);
// One line per program to standard error: its threads (by name) that spent most between the two
// samples, with their CPU and their wake-ups, over `seconds` as a share of a core and per
// second, or with `events` per event (CPU microseconds and wake-ups per event).
void PrintThreads(const ThreadSamples& before, const ThreadSamples& after, double seconds, double events = 0);

}  // namespace road
