// The interactive console: the read-evaluate-print loop of the core's console start mode, and
// the line reading and history wrappers it shares with the debugger.
//
// On a terminal (standard input and output both terminals) lines are read with libedit's line
// editor and history. Otherwise, so that the console can be scripted through a pipe, the prompt
// is written to standard output and a plain line is read from standard input; the history is
// kept and written the same way.
#pragma once

#include <optional>
#include <string>

namespace parenth {

// The history file's name; relative to the working folder unless the host names a path.
inline constexpr const char* kHistoryFileName = ".parenth_history";

// Runs the console until the process exits (`quit`, or the end of input) or a fault ends it
// ("Don't Panic! ..."). Runs at most once per process, on the calling task. The history is
// read from and written to `historyFile` (the core keeps it in its data folder).
void Repl(const std::string& historyFile = kHistoryFileName);

// Interactive mode: whether the console runs in this process. `Repl` sets it when it starts and
// nothing clears it; built-ins meant only for a person at the console (the core's `exec`) test
// it. Safe from any task.
bool InteractiveMode();
void SetInteractiveMode(bool on);

// The history file of the running console (kHistoryFileName before one runs).
std::string HistoryFile();

// One line without its line feed, shown after `prompt` (none when null); nothing at the end of
// input.
std::optional<std::string> ReadLine(const char* prompt);

// libedit's history calls; their results are ignored and a missing file is no error.
void AddHistory(const std::string& line);
void LoadHistoryFromFile(const std::string& fileName);
void WriteHistoryToFile(const std::string& fileName);

// Calls the `quit` built-in, which ends the process while the console is active. Returns when
// it did not end the process.
void CallQuit();

}  // namespace parenth
