// Reading and printing large Parenth lists, and the symbol lookups every evaluation makes.
#include <benchmark/benchmark.h>

#include <string>

#include "parenth/parenth.h"

namespace {

// A list of `n` elements mixing every atom the reader knows and some nesting.
std::string LargeListText(int n) {
  std::string text = "(";
  for (int i = 0; i < n; ++i) {
    // The kinds repeat every six elements: 6 gives 6, 7 gives 7.25, 8 gives sym-8, 9 gives a
    // string with escaped quotes. The remainder by 97 bounds the names, so a long list mostly
    // meets symbols that are already known.
    switch (i % 6) {
      case 0: text += std::to_string(i); break;
      case 1: text += std::to_string(i) + ".25"; break;
      case 2: text += "sym-" + std::to_string(i % 97); break;
      case 3: text += "\"text \\\"" + std::to_string(i) + "\\\"\""; break;
      case 4: text += "(a (b . c) 'q)"; break;
      case 5: text += "[1 2 255]"; break;
    }
    text += ' ';
  }
  text += ")";
  return text;
}

// The text is built once, outside the timed loop. The parsed value dies at the end of each pass,
// so releasing the list is timed along with reading it.
void BM_ReadLargeList(benchmark::State& state) {
  parenth::InitLisp();
  const std::string text = LargeListText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto v = parenth::Parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadLargeList)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_PrintLargeList(benchmark::State& state) {
  parenth::InitLisp();
  auto v = parenth::Parse(LargeListText(static_cast<int>(state.range(0))));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = parenth::String(*v);
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  // Counts the text produced, so this rate is per byte of output, while the reading benchmark's is
  // per byte of input.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_PrintLargeList)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A global binding looked up from a call environment: own table, then the global one.
void BM_LookupFromCallEnvironment(benchmark::State& state) {
  parenth::InitLisp();
  parenth::SymbolTableFrame* global = parenth::GlobalEnvironment();
  parenth::Data* sym = parenth::Intern("bench-global-value");
  // One thread binds the value for all of them. The library holds every thread at the start of the
  // loop until the others arrive, so the binding exists before the first lookup.
  if (state.thread_index() == 0) global->BindToProtected(sym, parenth::IntegerWithValue(1));
  // Each thread has its own call frame, so the global frame is the one they share.
  auto call = parenth::MakeRef<parenth::SymbolTableFrame>("call", parenth::Ref<parenth::SymbolTableFrame>(global),
                                                          nullptr, false, 0);
  (void)call->BindLocallyTo(parenth::Intern("arg"), parenth::IntegerWithValue(2));
  for (auto _ : state) {
    parenth::DataPtr v = call->ValueOf(sym);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_LookupFromCallEnvironment)->Threads(1)->Threads(8);

void BM_ConsAndFree(benchmark::State& state) {
  for (auto _ : state) {
    parenth::DataPtr list;
    // Moving the list in makes it the tail of the new cell, so it grows at the front and ends as
    // 999 down to 0.
    for (int i = 0; i < 1000; ++i) list = parenth::Cons(parenth::IntegerWithValue(i), std::move(list));
    benchmark::DoNotOptimize(list);
  }
  // 1000 cells and 1000 integers per pass.
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_ConsAndFree);

}  // namespace

BENCHMARK_MAIN();
