// Evaluator speed: recursive calls (fib, tak), and a loop that builds and walks a 10 000-element
// association list, all in Parenth. Game events run handler code through this path.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "parenth/debug_hooks.h"
#include "parenth/parenth.h"

namespace {

parenth::SymbolTableFrame* BenchEnvironment() {
  static parenth::SymbolTableFrame* env = [] {
    parenth::InitLisp();
    auto e = parenth::NewSymbolTableFrameBelow(parenth::GlobalEnvironment(), "bench");
    e->Retain();  // lives for the program
    auto defs = parenth::ParseAndEvalAllInEnvironment(R"lisp(
      (define (fib n) (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2)))))
      (define (tak x y z)
        (if (not (< y x)) z
            (tak (tak (- x 1) y z) (tak (- y 1) z x) (tak (- z 1) x y))))
      (define (build-alist n)
        (do ((i 0 (+ i 1)) (al '() (acons i (* i 2) al))) ((== i n) al)))
      (define (walk-alist al)
        (do ((c al (cdr c)) (sum 0 (+ sum (cdr (car c))))) ((nil? c) sum)))
      (define big-alist (build-alist 10000))
      (define hash-keys (map (lambda (i) (intern (str "k" i ":"))) (interval 1000)))
      (define (fill-slots f ks i)
        (if (nil? ks) f (begin (set-slot! f (car ks) i) (fill-slots f (cdr ks) (+ i 1)))))
      (define (sum-slots f ks acc)
        (if (nil? ks) acc (sum-slots f (cdr ks) (+ acc (get-slot f (car ks))))))
      (define (hash-work n)
        (do ((r 0 (+ r 1)) (total 0 (+ total (sum-slots (fill-slots (make-frame) hash-keys 0) hash-keys 0))))
            ((== r n) total)))
      (define (make-cb ev) (lambda () ev))
      (define (handler ev)
        (define cb (lambda () ev))
        (define cb2 (make-cb ev))
        (let loop ((i 0)) (if (< i 3) (loop (+ i 1)) i))
        (letrec ((again (lambda (n) (if (< n 1) n (again (- n 1)))))) (again 2))
        (cb))
    )lisp",
                                                      e.get());
    if (!defs) {
      std::fprintf(stderr, "benchmark definitions failed: %s\n", defs.error().Text().c_str());
      std::exit(1);
    }
    return e.get();
  }();
  return env;
}

void Run(benchmark::State& state, const char* text, const char* want) {
  parenth::SymbolTableFrame* env = BenchEnvironment();
  auto expr = parenth::Parse(text);
  if (!expr) {
    state.SkipWithError(expr.error().Text().c_str());
    return;
  }
  for (auto _ : state) {
    auto v = parenth::Eval(*expr, env);
    if (!v) {
      state.SkipWithError(v.error().Text().c_str());
      return;
    }
    if (parenth::String(*v) != want) {
      state.SkipWithError(("unexpected result " + parenth::String(*v)).c_str());
      return;
    }
    benchmark::DoNotOptimize(v);
  }
}

void BM_Fib25(benchmark::State& state) { Run(state, "(fib 25)", "75025"); }
BENCHMARK(BM_Fib25)->Unit(benchmark::kMillisecond);

// The same code as the console runs it (`orvane -repl`): the console is active, which keeps
// what each environment evaluates for the debugger's stops and dumps.
class ConsoleActive {
 public:
  ConsoleActive() { parenth::Debugger().SetConsoleActive(true); }
  ~ConsoleActive() { parenth::Debugger().SetConsoleActive(false); }
};

void RunInConsole(benchmark::State& state, const char* text, const char* want) {
  BenchEnvironment();
  ConsoleActive console;
  Run(state, text, want);
}

void BM_Fib27(benchmark::State& state) { Run(state, "(fib 27)", "196418"); }
BENCHMARK(BM_Fib27)->Unit(benchmark::kMillisecond);
void BM_ConsoleFib27(benchmark::State& state) { RunInConsole(state, "(fib 27)", "196418"); }
BENCHMARK(BM_ConsoleFib27)->Unit(benchmark::kMillisecond);
void BM_ConsoleTak18_12_6(benchmark::State& state) { RunInConsole(state, "(tak 18 12 6)", "7"); }
BENCHMARK(BM_ConsoleTak18_12_6)->Unit(benchmark::kMillisecond);
void BM_ConsoleAlist10000(benchmark::State& state) {
  RunInConsole(state, "(walk-alist (build-alist 10000))", "99990000");
}
BENCHMARK(BM_ConsoleAlist10000)->Unit(benchmark::kMillisecond);

// A hash table: a frame's slots (1 000 keys) filled and read back 100 times.
void BM_Frame1000x100(benchmark::State& state) { Run(state, "(hash-work 100)", "49950000"); }
BENCHMARK(BM_Frame1000x100)->Unit(benchmark::kMillisecond);
void BM_ConsoleFrame1000x100(benchmark::State& state) { RunInConsole(state, "(hash-work 100)", "49950000"); }
BENCHMARK(BM_ConsoleFrame1000x100)->Unit(benchmark::kMillisecond);

void BM_Tak18_12_6(benchmark::State& state) { Run(state, "(tak 18 12 6)", "7"); }
BENCHMARK(BM_Tak18_12_6)->Unit(benchmark::kMillisecond);

void BM_Alist10000(benchmark::State& state) {
  Run(state, "(walk-alist (build-alist 10000))", "99990000");
}
BENCHMARK(BM_Alist10000)->Unit(benchmark::kMillisecond);

// Building is dominated by acons's search for an existing key (each acons compares the new key
// with every pair already there); the walk alone is the evaluator's part.
void BM_Alist10000Walk(benchmark::State& state) { Run(state, "(walk-alist big-alist)", "99990000"); }
BENCHMARK(BM_Alist10000Walk)->Unit(benchmark::kMillisecond);

long ResidentKilobytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  long pages = 0, resident = 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * 4;
}

// Game events: a handler that makes closures and loops, run over and over. Memory must stay
// flat; the counter shows the growth of the resident set over the whole run.
void BM_HandlerEvents(benchmark::State& state) {
  parenth::SymbolTableFrame* env = BenchEnvironment();
  auto expr = parenth::Parse("(handler (list 1 2 3))");
  for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(parenth::Eval(*expr, env));  // warm up
  const long before = ResidentKilobytes();
  for (auto _ : state) {
    auto v = parenth::Eval(*expr, env);
    if (!v) {
      state.SkipWithError(v.error().Text().c_str());
      return;
    }
    benchmark::DoNotOptimize(v);
  }
  state.counters["rss_growth_kb"] = static_cast<double>(ResidentKilobytes() - before);
}
BENCHMARK(BM_HandlerEvents)->Iterations(200000)->Unit(benchmark::kMicrosecond);

// A game-event handler of typical size: a cond over the event's fields, a few set! on an
// association list of state, and a device write through a built-in that stands for the
// device layer. Reports the 99th percentile of single events and the resident set's growth.
void BM_GameEventHandler(benchmark::State& state) {
  parenth::SymbolTableFrame* env = BenchEnvironment();
  static std::int64_t written = 0;
  static const bool defined = [env] {
    parenth::MakePrimitiveFunction("bench-write-device", "3", [](parenth::Data* args, parenth::SymbolTableFrame*)
                                                                    -> base::Result<parenth::DataPtr> {
      written += parenth::Length(parenth::Caddr(args));
      return parenth::DataPtr(parenth::LispTrue());
    });
    return static_cast<bool>(parenth::ParseAndEvalAllInEnvironment(R"lisp(
      (define game-state (list (acons 'health 100) (acons 'ammo 30) (acons 'kills 0)))
      (define (colour-for health)
        (cond ((< health 20) '(255 0 0)) ((< health 60) '(255 160 0)) (else '(0 255 0))))
      (define (on-game-event ev)
        (let ((kind (car ev)) (value (cadr ev)))
          (cond ((== kind 'health) (set-cdr! (assoc 'health (car game-state)) value))
                ((== kind 'ammo) (set-cdr! (assoc 'ammo (cadr game-state)) value))
                ((== kind 'kill) (set-cdr! (assoc 'kills (caddr game-state)) (+ 1 (cdr (assoc 'kills (caddr game-state))))))
                (else nil))
          (bench-write-device 4660 'lighting
                              (append (colour-for (cdr (assoc 'health (car game-state))))
                                      (list (cdr (assoc 'ammo (cadr game-state))))))))
    )lisp",
                                                                   env));
  }();
  if (!defined) {
    state.SkipWithError("handler definitions failed");
    return;
  }
  const char* events[] = {"(on-game-event '(health 15))", "(on-game-event '(ammo 12))", "(on-game-event '(kill 1))",
                          "(on-game-event '(health 80))"};
  std::vector<parenth::DataPtr> exprs;
  for (const char* e : events) exprs.push_back(*parenth::Parse(e));
  for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(parenth::Eval(exprs[i % 4], env));  // warm up
  // Filled in before the first reading, so that the samples' own pages do not count as growth.
  std::vector<double> micros(static_cast<std::size_t>(state.max_iterations), 0.0);
  const long before = ResidentKilobytes();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto v = parenth::Eval(exprs[i++ % 4], env);
    micros[i - 1] = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    if (!v) {
      state.SkipWithError(v.error().Text().c_str());
      return;
    }
  }
  micros.resize(i);
  std::sort(micros.begin(), micros.end());
  state.counters["p99_us"] = micros.empty() ? 0 : micros[micros.size() * 99 / 100];
  state.counters["rss_growth_kb"] = static_cast<double>(ResidentKilobytes() - before);
}
BENCHMARK(BM_GameEventHandler)->Iterations(1000000)->Unit(benchmark::kMicrosecond);

// The same recursive calls from several tasks at once in one shared environment: lookups of
// the shared bindings must not serialise the tasks.
void BM_Fib20Parallel(benchmark::State& state) {
  Run(state, "(fib 20)", "6765");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Fib20Parallel)->Threads(1)->Threads(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// Four tasks evaluating in the shared global environment, with the function defined there (so
// every call environment also enters the top-level registry). Scaling is the ratio of the
// items_per_second of threads:4 over threads:1; run it on four free cores, not under one.
void BM_Fib20GlobalParallel(benchmark::State& state) {
  static const bool defined = [] {
    parenth::InitLisp();
    return static_cast<bool>(parenth::ParseAndEvalAllInEnvironment(
        "(define (fib-global n) (if (< n 2) n (+ (fib-global (- n 1)) (fib-global (- n 2)))))",
        parenth::GlobalEnvironment()));
  }();
  if (!defined) {
    state.SkipWithError("fib-global definition failed");
    return;
  }
  auto expr = parenth::Parse("(fib-global 20)");
  for (auto _ : state) {
    auto v = parenth::Eval(*expr, parenth::GlobalEnvironment());
    if (!v || parenth::String(*v) != "6765") {
      state.SkipWithError("fib-global failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Fib20GlobalParallel)->Threads(1)->Threads(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
