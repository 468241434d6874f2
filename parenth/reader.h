// Reading Parenth source: the host entry points that load device description files, Lisp
// support files, handler and migration files, and evaluate snippets given as text.
//
// Read errors are returned, never raised. Input that ends inside a list, a byte array, a frame
// constructor, a string or a quote form is a read error; only the end of input between two
// expressions is a quiet end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "parenth/data.h"

namespace parenth {

class Port;
class SymbolTableFrame;

// The whole file; the operating system's error when it cannot be read.
base::Result<std::string> ReadFile(const std::string& path);

// The first expression of the text; null for a text without one.
base::Result<DataPtr> Parse(std::string_view text);
// Every expression of the text in order.
base::Result<std::vector<DataPtr>> ParseAll(std::string_view text);
// As above, keeping in `out` the expressions read before a read error.
base::Status ParseAll(std::string_view text, std::vector<DataPtr>& out);

// The next expression of an open file; the symbol `__EOF__` at its end. Consecutive calls for
// the same port continue where the previous one stopped. The environment is not used.
base::Result<DataPtr> ParseObjectFromFileInEnv(Port* port, SymbolTableFrame* env);

// Reads and evaluates the expressions of the text one after the other and gives the value of
// the last one. Stops without an error at the end, or at an expression that reads as nil (so a
// () at top level ends the text); stops with the error at a read or evaluation error.
base::Result<DataPtr> ParseAndEvalAllInEnvironment(std::string_view text, SymbolTableFrame* env);
// Evaluates the first expression of the text when it is read without error and is not nil.
base::Result<DataPtr> ParseAndEvalInEnvironment(std::string_view text, SymbolTableFrame* env);
// `ReadFile`, then `ParseAndEvalAllInEnvironment` of its text.
base::Result<DataPtr> ProcessFileInEnvironment(const std::string& path, SymbolTableFrame* env);
// The same in the global environment.
base::Result<DataPtr> ProcessFile(const std::string& path);
base::Result<DataPtr> ParseAndEvalAll(std::string_view text);

}  // namespace parenth
