// Channel costs: uncontended buffered send/receive, a rendezvous hand-off between two tasks, and
// a two-channel select.
#include <benchmark/benchmark.h>

#include "lib/base/channel.h"
#include "lib/base/task.h"

namespace {

void BM_BufferedSendReceive(benchmark::State& state) {
  // The buffer never holds more than one value, because each pass takes out what it put in.
  base::Channel<int> ch(64);
  for (auto _ : state) {
    (void)ch.TrySend(1);
    benchmark::DoNotOptimize(ch.TryReceive());
  }
}
BENCHMARK(BM_BufferedSendReceive);

void BM_RendezvousPingPong(benchmark::State& state) {
  base::Channel<int> ping, pong;
  // The echo loop ends when Receive yields a false result, which closing ping after the timed loop
  // brings about.
  base::Task echo = base::StartTask("echo", [&] {
    while (auto v = ping.Receive()) (void)pong.Send(*v);
  });
  for (auto _ : state) {
    (void)ping.Send(1);
    benchmark::DoNotOptimize(pong.Receive());
  }
  (void)ping.Close();
}
BENCHMARK(BM_RendezvousPingPong)->UseRealTime();

void BM_SelectTwoReady(benchmark::State& state) {
  // Select takes one value per pass, so the other channel stays full and its next TrySend is
  // refused; both are still ready each time.
  base::Channel<int> a(1), b(1);
  int sum = 0;
  for (auto _ : state) {
    (void)a.TrySend(1);
    (void)b.TrySend(2);
    base::Select().Recv(a, [&](int v, bool) { sum += v; }).Recv(b, [&](int v, bool) { sum += v; }).Run();
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_SelectTwoReady);

}  // namespace

BENCHMARK_MAIN();
