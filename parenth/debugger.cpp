// The debugger: the "D> " prompt and its commands, and the helpers the console and the debugging
// built-ins share with it.
#include "parenth/debugger.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "parenth/callable.h"
#include "parenth/environment.h"
#include "parenth/eval.h"
#include "parenth/reader.h"
#include "parenth/repl.h"

namespace parenth {

// ---------------------------------------------------------------------------------------------
// State.

void InstallDebugger() { Debugger().DebugReplHook.store(&DebugRepl); }

void ClearDebuggerStepping() {
  DebuggerState& state = Debugger();
  state.SetWatchEnvironment(nullptr);
  state.SetStepPending(false);
  state.SetInDebuggerEval(false);
}

DataPtr EntryBreakNameList() {
  std::vector<DataPtr> items;
  for (std::string& name : Debugger().EntryBreakNames()) items.push_back(StringWithValue(std::move(name)));
  return ArrayToList(items);
}

// ---------------------------------------------------------------------------------------------
// Faults.

std::string DescribeFault(std::exception_ptr fault) {
  if (!fault) return "<nil>";
  try {
    std::rethrow_exception(fault);
  } catch (const base::Error& e) {
    return e.Text();
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s != nullptr ? s : "<nil>";
  } catch (std::int64_t v) {
    return std::to_string(v);
  } catch (int v) {
    return std::to_string(v);
  } catch (...) {
    return "unknown fault";
  }
}

// ---------------------------------------------------------------------------------------------
// The debugger's prompt.

namespace {

void Out(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

constexpr const char* kHelpLines[] = {
    ":(+ func  - debug on entry to func",
    ":(- func  - don't debug on entry to func",
    ":(        - show functions marked as debug on entry",
    ":?        - show this command summary",
    ":b        - show the environment stack",
    ":c        - continue, exiting the debugger",
    ":d        - do a full dump of the environment stack",
    ":e on/off - Enable/disable debug on error",
    ":f frame# - do a full dump of a single environment frame",
    ":q        - quit Parenth",
    ":r sexpr  - return from the current evaluation with the specified value",
    ":s        - single step (run to the next evaluation)",
    ":t on/off - Enable/disable tracing",
    ":u        - continue until the enclosing environment frame is returned to",
};

// Cut at every single space, as the command syntax has it: two spaces make an empty word.
std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (;;) {
    std::size_t sp = text.find(' ', start);
    if (sp == std::string_view::npos) {
      words.emplace_back(text.substr(start));
      return words;
    }
    words.emplace_back(text.substr(start, sp - start));
    start = sp + 1;
  }
}

// The on/off word of :e and :t; nothing (after saying why) when it is missing or wrong.
std::optional<bool> processState(const std::vector<std::string>& words) {
  if (words.size() != 2) {
    Out("Missing on/off.\n");
    return std::nullopt;
  }
  if (words[1] == "on") return true;
  if (words[1] == "off") return false;
  Out("on/off expected.\n");
  return std::nullopt;
}

// The user function bound to `name`, or nothing after "No such function".
Ref<Function> funcOrNil(const std::string& name, SymbolTableFrame* env) {
  DataPtr value = env->ValueOf(Intern(name));
  if (Function* fn = FunctionValue(value); fn != nullptr) return Ref<Function>(fn);
  Out("No such function\n");
  return nullptr;
}

// A decimal frame number, or the reader's complaint in the wording of a number parser.
base::Result<std::int64_t> ParseFrameNumber(const std::string& word) {
  std::string_view digits = word;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec == std::errc::result_out_of_range) return base::Fail("parsing \"" + word + "\": value out of range");
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
      (digits.size() != word.size() && digits.front() == '-')) {
    return base::Fail("parsing \"" + word + "\": invalid syntax");
  }
  return n;
}

// Evaluates with the debugger flag set, so that the evaluation leaves no trace entries.
base::Result<DataPtr> EvalInDebugger(Data* expr, SymbolTableFrame* env) {
  DebuggerState& state = Debugger();
  state.SetInDebuggerEval(true);
  base::Result<DataPtr> value = Eval(expr, env);
  state.SetInDebuggerEval(false);
  return value;
}

void WriteValueOrError(const base::Result<DataPtr>& value) {
  if (value) {
    Out("==> " + String(*value) + "\n");
  } else {
    Out("Error in evaluation: " + value.error().Text() + "\n");
  }
}

// One command line without its ':'. True when the debugger is to be left.
bool RunCommand(const std::string& text, SymbolTableFrame* env) {
  DebuggerState& state = Debugger();
  std::vector<std::string> words = SplitWords(text);
  const std::string& cmd = words[0];

  if (cmd == "(+" || cmd == "(-") {
    if (words.size() < 2 || words[1].empty()) {
      Out("Missing function name.\n");
      return false;
    }
    if (Ref<Function> fn = funcOrNil(words[1], env)) {
      if (cmd == "(+") {
        state.AddEntryBreak(fn->Name);
      } else {
        state.RemoveEntryBreak(fn->Name);
      }
    }
  } else if (cmd == "(") {
    for (const std::string& name : state.EntryBreakNames()) Out(name + "\n");
  } else if (cmd == "?") {
    Out("Kelvara/Parenth Debugger\n");
    Out(std::string(27, '-') + "\n");
    for (const char* line : kHelpLines) Out(std::string(line) + "\n");
    Out("\n");
  } else if (cmd == "b") {
    std::fflush(stdout);
    std::fputs("\n", stderr);
    env->DumpHeaders();
    Out("\n");
  } else if (cmd == "c") {
    ClearDebuggerStepping();
    return true;
  } else if (cmd == "d") {
    std::fflush(stdout);
    env->Dump();
  } else if (cmd == "e" || cmd == "t") {
    if (std::optional<bool> on = processState(words)) {
      if (cmd == "e") {
        state.SetBreakOnError(*on);
      } else {
        state.SetEvalTrace(*on);
      }
    }
  } else if (cmd == "f") {
    if (words.size() != 2) {
      Out("Missing frame number.\n");
      return false;
    }
    base::Result<std::int64_t> n = ParseFrameNumber(words[1]);
    if (!n) {
      Out("Bad frame number: '" + words[1] + "'. " + n.error().Text() + "\n");
    } else if (*n < 0) {
      Out("Invalid frame selected.\n");
    } else {
      env->DumpSingleFrame(*n);
    }
  } else if (cmd == "q") {
    CallQuit();
  } else if (cmd == "r") {
    std::string exprText;
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (i > 1) exprText += ' ';
      exprText += words[i];
    }
    base::Result<DataPtr> expr = Parse(exprText);
    if (!expr) {
      Out("Error: " + expr.error().Text() + "\n");
      return false;
    }
    if (*expr == nullptr) {
      Out("Missing return value.\n");
      return false;
    }
    base::Result<DataPtr> value = EvalInDebugger(*expr, env);
    if (!value) {
      WriteValueOrError(value);
      return false;
    }
    // The evaluator tells "no forced value" by an absent reference, so an evaluation that
    // yields nothing is forced as an empty list.
    state.SetForcedReturnValue(*value != nullptr ? *value : EmptyCons());
    ClearDebuggerStepping();
    return true;
  } else if (cmd == "s") {
    state.SetStepPending(true);
    return true;
  } else if (cmd == "u") {
    if (env->Parent == nullptr) {
      Out("Already at top frame.\n");
      return false;
    }
    state.SetWatchEnvironment(env);
    return true;
  }
  return false;
}

}  // namespace

void DebugRepl(SymbolTableFrame* env) {
  try {
    env->DumpHeader();
    std::string previous;
    for (;;) {
      std::optional<std::string> line = ReadLine("D> ");
      if (!line) {
        // Nothing more to read: carry on with the evaluation as :c would, so that the console
        // sees the end of input next and quits.
        ClearDebuggerStepping();
        return;
      }
      if (line->empty()) continue;
      if (*line != previous) AddHistory(*line);
      previous = *line;

      if ((*line)[0] == ':') {
        if (RunCommand(line->substr(1), env)) return;
        continue;
      }
      base::Result<DataPtr> expr = Parse(*line);
      if (!expr) {
        Out("Error: " + expr.error().Text() + "\n");
        continue;
      }
      WriteValueOrError(EvalInDebugger(*expr, env));
    }
  } catch (...) {
    std::fflush(stdout);
    std::fputs("Don't Panic!\n", stderr);
  }
}

}  // namespace parenth
