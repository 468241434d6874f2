// The console: its read-evaluate-print loop, line reading (libedit on a terminal, plain lines on
// a pipe) and the history wrappers.
#include "parenth/repl.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

// libedit's readline header needs FILE declared first.
#include <editline/readline.h>

#include "parenth/callable.h"
#include "parenth/debugger.h"
#include "parenth/environment.h"
#include "parenth/eval.h"
#include "parenth/reader.h"

namespace parenth {
namespace {

void Out(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

std::atomic<bool> interactiveMode{false};

std::mutex historyMu;  // guards historyFile
std::string historyFile = kHistoryFileName;

// The line editor only makes sense when both ends are a terminal; a pipe on either side gets
// plain lines, so that scripted sessions see exactly the prompts and results.
bool OnTerminal() { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1; }

std::optional<std::string> ReadPlainLine(const char* prompt) {
  if (prompt != nullptr) std::fputs(prompt, stdout);
  std::fflush(stdout);
  char* buf = nullptr;
  std::size_t cap = 0;
  ssize_t n = ::getline(&buf, &cap, stdin);
  if (n < 0) {
    std::free(buf);
    return std::nullopt;
  }
  std::string line(buf, static_cast<std::size_t>(n));
  std::free(buf);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

}  // namespace

std::optional<std::string> ReadLine(const char* prompt) {
  if (!OnTerminal()) return ReadPlainLine(prompt);
  // Output written with stdio so far must be on the screen before the editor draws its prompt.
  std::fflush(stdout);
  char* raw = ::readline(prompt);
  // The editor also gives up on an interrupt (Ctrl-C); the console then ends as at the end of
  // input, with its history written, while the interrupt asks the service to shut down.
  if (raw == nullptr) return std::nullopt;
  std::string line(raw);
  std::free(raw);
  return line;
}

bool InteractiveMode() { return interactiveMode.load(std::memory_order_relaxed); }
void SetInteractiveMode(bool on) { interactiveMode.store(on, std::memory_order_relaxed); }

std::string HistoryFile() {
  std::lock_guard g(historyMu);
  return historyFile;
}

void AddHistory(const std::string& line) { (void)::add_history(line.c_str()); }
void LoadHistoryFromFile(const std::string& fileName) { (void)::read_history(fileName.c_str()); }
void WriteHistoryToFile(const std::string& fileName) { (void)::write_history(fileName.c_str()); }

void CallQuit() {
  SymbolTableFrame* global = GlobalEnvironment();
  DataPtr quit = global != nullptr ? global->ValueOf(Intern("quit")) : DataPtr();
  if (PrimitiveFunction* prim = PrimitiveValue(quit); prim != nullptr && prim->Body) {
    (void)prim->Body(nullptr, global);
    return;
  }
  // Without the system built-ins there is no `quit` to end the console; ending here keeps the
  // end of input from spinning on an empty prompt.
  if (Debugger().ConsoleActive() || Debugger().InDebuggerEval()) {
    WriteHistoryToFile(HistoryFile());
    std::fflush(stdout);
    std::exit(0);
  }
}

void Repl(const std::string& history) {
  {
    std::lock_guard g(historyMu);
    historyFile = history;
  }
  DebuggerState& state = Debugger();
  InstallDebugger();
  state.SetConsoleActive(true);
  SetInteractiveMode(true);
  Out("Welcome to Parenth 1.0\n");
  Out("Evaluate '(quit)' to exit.\n\n");

  LoadHistoryFromFile(history);
  Ref<SymbolTableFrame> env = NewSymbolTableFrameBelow(GlobalEnvironment(), "Repl");

  std::string lastAdded;
  bool haveLast = false;
  try {
    for (;;) {
      ClearDebuggerStepping();
      env->ResetCurrentCode();

      std::optional<std::string> line = ReadLine("> ");
      if (!line) {
        CallQuit();
        // `quit` returned: the process goes on, but there is nothing more to read.
        return;
      }
      if (line->empty()) continue;

      base::Result<DataPtr> expr = Parse(*line);
      if (!expr) {
        Out("Error: " + expr.error().Text() + "\n");
        continue;
      }
      // A line of blanks or a comment holds no expression: nothing to evaluate or remember.
      if (*expr == nullptr) continue;

      if (!haveLast || *line != lastAdded) {
        AddHistory(*line);
        lastAdded = *line;
        haveLast = true;
      }

      base::Result<DataPtr> value = Eval(*expr, env.get());
      if (value) {
        Out("==> " + String(*value) + "\n");
      } else {
        Out("Error in evaluation: " + value.error().Text() + "\n");
        if (state.BreakOnError()) DebugRepl(env.get());
      }
    }
  } catch (...) {
    Out("Don't Panic! " + DescribeFault(std::current_exception()) + "\n");
    std::fflush(stdout);
  }
}

}  // namespace parenth
