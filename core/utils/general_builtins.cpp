// Built-ins: general utilities of handler and device code (starting a program from the console,
// random integers, a mapping that turns failures into nil, and two forms that swallow failures
// while logging them).
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/utils/builtin_args.h"
#include "core/utils/builtins.h"
#include "lib/base/format.h"
#include "parenth/debug_hooks.h"
#include "parenth/parenth.h"
#include "parenth/repl.h"
#include "shared/executils/executils.h"
#include "shared/panicprotection/panicprotection.h"

namespace core::utils {
namespace {

using parenth::Data;
using parenth::DataPtr;
using parenth::SymbolTableFrame;
using builtin_args::Fail;
using builtin_args::IsText;
using builtin_args::IsListOrNil;

constexpr std::int64_t kMaxMappedItems = 30000;
// Lines of stack a devoured error is logged with.
constexpr int kDevouredStackLines = 21;

// Restricted (registered so): sandboxed code never reaches it. Outside the console it does nothing.
base::Result<DataPtr> Exec(Data* args, SymbolTableFrame* env) {
  if (!parenth::InteractiveMode()) return Fail("exec is only usable in interactive mode.", env);
  Data* program = parenth::Car(args);
  if (!IsText(program)) return Fail(base::Sprintf("exec expected a symbol or string, but was given %s", parenth::String(program)), env);
  Data* list = parenth::Cadr(args);
  if (!IsListOrNil(list)) return Fail(base::Sprintf("exec expected a list of arguments, but was given %s", parenth::String(list)), env);
  std::vector<std::string> words;
  for (Data* cell = list; parenth::NotNilP(cell); cell = parenth::Cdr(cell)) {
    auto word = parenth::Eval(parenth::Car(cell), env);
    if (!word) return word;
    if (!IsText(*word)) return Fail(base::Sprintf("exec args must be a symbol or string, but was given %s", parenth::String(*word)), env);
    words.push_back(parenth::StringValue(*word));
  }
  // An argument vector, never a shell line. Nobody waits: the command runner reaps the child.
  auto cmd = executils::Default().Command(parenth::StringValue(program), words);
  std::string description = cmd->Path;
  for (const auto& w : words) description += " " + w;
  description += "\n";
  std::fwrite(description.data(), 1, description.size(), stdout);
  std::fflush(stdout);
  (void)cmd->Start();
  return DataPtr();
}

// One generator for the process, seeded from the clock at start; calls from any task take turns.
std::mutex randomMu;
std::mt19937_64& Random() {
  static std::mt19937_64 generator(
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  return generator;
}

base::Result<DataPtr> RandIntn(parenth::PrimitiveArgs args, SymbolTableFrame* env) {
  if (args[0] == nullptr || args[0]->Type != parenth::IntegerType) {
    return Fail("rand-intn requires the range max argument to be an integer", env);
  }
  const std::int64_t n = parenth::IntegerValue(args[0]);
  if (n <= 0) return Fail("rand-intn requires the range max argument to be a positive integer", env);
  std::uniform_int_distribution<std::int64_t> pick(0, n - 1);
  std::lock_guard g(randomMu);
  return parenth::IntegerWithValue(pick(Random()));
}

base::Result<DataPtr> MapWithNilOnError(Data* args, SymbolTableFrame* env) {
  Data* fn = parenth::Car(args);
  if (fn == nullptr || fn->Type != parenth::FunctionType) {
    return Fail(base::Sprintf("map-with-nil-on-error needs a function as its first argument, but got %s.", parenth::String(fn)), env);
  }
  std::vector<Data*> lists;
  std::int64_t count = kMaxMappedItems;
  for (Data* cell = parenth::Cdr(args); parenth::NotNilP(cell); cell = parenth::Cdr(cell)) {
    Data* list = parenth::Car(cell);
    if (!IsListOrNil(list)) {
      return Fail(base::Sprintf("map-with-nil-on-error needs lists as its other arguments, but got %s.", parenth::String(list)), env);
    }
    // Counted no further than the bound, so a circular list ends at it too.
    std::int64_t length = 0;
    for (Data* c = list; parenth::NotNilP(c) && length < count; c = parenth::Cdr(c)) ++length;
    count = std::min(count, length);
    lists.push_back(list);
  }
  std::vector<DataPtr> out;
  out.reserve(static_cast<std::size_t>(count));
  std::vector<DataPtr> items(lists.size());
  for (std::int64_t j = 0; j < count; ++j) {
    for (std::size_t l = 0; l < lists.size(); ++l) {
      items[l] = parenth::Car(lists[l]);
      lists[l] = parenth::Cdr(lists[l]);
    }
    auto value = parenth::ApplyWithoutEval(fn, parenth::ArrayToList(items), env);
    if (value) {
      out.push_back(std::move(*value));
    } else {
      parenth::LogPrintf("Returning nil in map-with-nil-on-error because of error: %s\n", value.error().Text());
      out.push_back(DataPtr());
    }
  }
  return parenth::ArrayToList(out);
}

// The fallback as written, when the form has one; else nil.
DataPtr Fallback(Data* args) { return parenth::NotNilP(parenth::Cdr(args)) ? DataPtr(parenth::Cadr(args)) : DataPtr(); }

base::Result<DataPtr> DevourButLogError(Data* args, SymbolTableFrame* env) {
  auto value = parenth::Eval(parenth::Car(args), env);
  if (value) return value;
  panicprotection::LogStackWithParentStack(kDevouredStackLines, 1,
                                           base::Sprintf("Error devoured by devour-but-log-error: %s", value.error().Text()),
                                           false, {});
  return Fallback(args);
}

base::Result<DataPtr> DevourButLogPanic(Data* args, SymbolTableFrame* env) {
  try {
    auto value = parenth::Eval(parenth::Car(args), env);
    // An ordinary evaluation error is dropped without a word.
    return value ? value : DataPtr();
  } catch (...) {
    // The failure's own frames are unwound by now: the stack starts where it was caught.
    const std::string what = panicprotection::DescribePanicValue(std::current_exception());
    panicprotection::LogStackWithParentStack(kDevouredStackLines, 1,
                                             base::Sprintf("Run-time panic devoured by devour-but-log-panic: %s", what), false, {});
  }
  return Fallback(args);
}

}  // namespace

void RegisterGeneralBuiltins() {
  parenth::MakeRestrictedPrimitiveFunction("exec", "2", Exec);
  parenth::MakeArrayPrimitiveFunction("rand-intn", "1", RandIntn);
  parenth::MakePrimitiveFunction("map-with-nil-on-error", ">=1", MapWithNilOnError);
  parenth::MakeSpecialForm("devour-but-log-error", "1|2", DevourButLogError);
  parenth::MakeSpecialForm("devour-but-log-panic", "1|2", DevourButLogPanic);
}

void InitCoreBuiltins(const std::string& installFolder) {
  parenth::InitLisp();
  RegisterScreenBuiltins(installFolder);
  RegisterGeneralBuiltins();
}

}  // namespace core::utils
