// The interactive debugger: `DebugRepl`, the "D> " prompt that opens in the middle of an
// evaluation and can inspect environments, step, return a value or quit.
//
// The process-wide debugging state it changes, the hook through which the evaluator opens it
// and `ProcessError` live in debug_hooks.h, shared with the evaluator. The debugger runs on the
// task that opened it and reads the terminal synchronously (see repl.h for how lines are read).
#pragma once

#include <exception>
#include <string>

#include "parenth/data.h"
#include "parenth/debug_hooks.h"

namespace parenth {

class SymbolTableFrame;

// Runs the debugger on `env` until a command leaves it, then returns to the evaluation that
// opened it. A fault escaping it is caught ("Don't Panic!" on standard error) and ends only this
// debugger instance.
void DebugRepl(SymbolTableFrame* env);

// Makes `DebugRepl` the debugger the evaluator and `ProcessError` open. Done when the debugging
// built-ins are registered and again by the console.
void InstallDebugger();

// What ":c", ":r" and the console before each line clear: the watched environment, a pending
// step and the debugger-evaluation flag.
void ClearDebuggerStepping();

// "%v" of a fault caught by the console or the debugger: the text of an exception or of a thrown
// error, text or number.
std::string DescribeFault(std::exception_ptr fault);

// The names of the entry breakpoints as a list of Strings, in no particular order.
DataPtr EntryBreakNameList();

}  // namespace parenth
