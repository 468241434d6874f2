// Command-line flags with the rules programs and their launchers already rely on:
//   -name  --name  -name=value  -name value (not for booleans: "-v false" leaves "false" as an
//   argument; write "-v=false")
// Parsing stops before the first argument that is not a flag ("-" alone counts as one) and after
// "--". An unknown flag prints "flag provided but not defined: -x" and the usage; a bad value
// prints `invalid value "x" for flag -n: parse error`. Unless the program defines them, -h and
// -help print the usage on standard output and -version prints "<program> <build version>"
// there: every program of the suite answers them alike, before it does anything else, and the
// programs without flags of their own answer them through FirstStandardRequest.
//
// What happens then depends on the set's error handling: kExitOnError exits the process (0 for
// help and version, 2 otherwise), kContinueOnError returns the error (ErrHelp, ErrVersion) so
// that callers and tests decide.
//
//   base::FlagSet fs("orvane", base::FlagErrorHandling::kContinueOnError);
//   bool* repl = fs.Bool("repl", false, "start the interactive interpreter");
//   base::Duration* wait = fs.DurationFlag("wait", 15 * base::kSecond, "`interval` between checks");
//   if (auto st = fs.Parse(args); !st) ...
//   fs.Visit([](const base::Flag& f) { ... });   // only the flags given on the command line
//
// Values live in the FlagSet; the returned pointers stay valid for its lifetime. A FlagSet is
// not safe for concurrent use: parse once at start-up, then read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/time.h"

namespace base {

// A flag's value: parses and prints its text form.
class FlagValue {
 public:
  virtual ~FlagValue() = default;
  virtual std::string String() const = 0;
  // The error's text follows "invalid value ... : " in the message ("parse error",
  // "value out of range").
  virtual Status Set(std::string_view text) = 0;
  // Booleans need no value after the name.
  virtual bool IsBoolFlag() const { return false; }
  // The placeholder shown in the usage when the usage text names none ("int", "string", ...).
  virtual std::string TypeName() const { return "value"; }
  // The value's text when unset, to decide whether the usage shows "(default ...)".
  virtual std::string ZeroString() const { return ""; }
  // Strings show their default quoted in the usage.
  virtual bool QuoteDefault() const { return false; }
};

struct Flag {
  std::string name;
  std::string usage;
  FlagValue* value = nullptr;  // owned by the FlagSet
  std::string defValue;        // the value's text when defined
};

enum class FlagErrorHandling { kContinueOnError, kExitOnError };

// Returned (kContinueOnError) when -h or -help was given and not defined.
const Error& ErrHelp();
// Returned (kContinueOnError) when -version was given and not defined.
const Error& ErrVersion();

// The two requests every program answers: "-h", "-help", "--help" and "-version", "--version".
enum class StandardRequest { kNone, kHelp, kVersion };
StandardRequest StandardRequestOf(std::string_view arg);
// The first request among `args` (the program's name excluded) before "--"; kNone when there
// is none. For programs that hand their arguments on to another, whose flags they do not know.
StandardRequest FirstStandardRequest(std::span<const std::string> args);
// "<program> <build version>\n" on `out`; `program` is the name the process was started by when
// empty, and loses its folder otherwise.
void PrintVersion(std::ostream& out, std::string_view program = {});
// For a program that hands its arguments on (no FlagSet of its own): answers
// FirstStandardRequest(args) on standard output, `usage` for the help, and returns true (the
// program then ends with 0); false when neither was asked.
bool AnswerStandardRequest(std::span<const std::string> args, std::string_view usage, std::string_view program = {});

// The placeholder name and usage text that PrintDefaults shows: a back-quoted word in the usage
// ("a `file` to read") is the name and loses its quotes; otherwise the value's type name.
std::pair<std::string, std::string> UnquoteUsage(const Flag& flag);

class FlagSet {
 public:
  explicit FlagSet(std::string name, FlagErrorHandling handling = FlagErrorHandling::kExitOnError);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Definition. Defining a name twice is a programming error: it prints
  // "<set> flag redefined: <name>" and throws std::logic_error.
  bool* Bool(std::string name, bool def, std::string usage);
  std::string* String(std::string name, std::string def, std::string usage);
  // Integers take decimal, 0x, 0o, 0b and leading-0 octal forms; a value that does not fit the
  // type is "value out of range" (Int is a C++ int, 32 bits).
  int* Int(std::string name, int def, std::string usage);
  int64_t* Int64(std::string name, int64_t def, std::string usage);
  uint64_t* Uint(std::string name, uint64_t def, std::string usage);
  double* Float64(std::string name, double def, std::string usage);
  Duration* DurationFlag(std::string name, Duration def, std::string usage);
  // A value of the caller's own kind; its current text becomes the default.
  void Var(std::unique_ptr<FlagValue> value, std::string name, std::string usage);

  // Parses the arguments after the program name.
  Status Parse(std::span<const std::string> args);
  Status Parse(const std::vector<std::string>& args) { return Parse(std::span<const std::string>(args)); }
  // argv[0] is the program name and is skipped.
  Status Parse(int argc, const char* const* argv);
  bool Parsed() const { return parsed_; }

  // What is left after the flags.
  const std::vector<std::string>& Args() const { return args_; }
  size_t NArg() const { return args_.size(); }
  // The i-th remaining argument, or "" when there is none.
  std::string Arg(size_t i) const { return i < args_.size() ? args_[i] : std::string(); }
  // How many flags were set.
  size_t NFlag() const { return actual_.size(); }

  // Sets a flag by name as if given on the command line (it then counts for Visit).
  Status Set(std::string_view name, std::string_view value);
  const Flag* Lookup(std::string_view name) const;
  // Only the flags that were set, in name order / every flag, in name order.
  void Visit(const std::function<void(const Flag&)>& fn) const;
  void VisitAll(const std::function<void(const Flag&)>& fn) const;
  bool IsSet(std::string_view name) const { return actual_.count(std::string(name)) != 0; }

  // Where usage and error messages go; standard error when not set (the answer to -help and
  // -version then goes to standard output).
  void SetOutput(std::ostream* out) { out_ = out; }
  std::ostream& Output() const;
  // "Usage of NAME:" (or "Usage:" for a set without a name) and PrintDefaults, unless replaced.
  std::function<void()> Usage;
  // One entry per flag in name order: "  -name type\n    \tusage (default x)".
  void PrintDefaults() const;

  const std::string& Name() const { return name_; }
  FlagErrorHandling ErrorHandling() const { return handling_; }

 private:
  template <class V, class T>
  T* Define(std::string name, T def, std::string usage);
  // Returns: 1 a flag was taken, 0 the flags ended, -1 an error (in *err).
  int ParseOne(Error* err);
  Error Failf(std::string text);
  void CallUsage();

  std::string name_;
  FlagErrorHandling handling_;
  bool parsed_ = false;
  std::map<std::string, Flag, std::less<>> formal_;
  std::map<std::string, Flag*, std::less<>> actual_;
  std::vector<std::unique_ptr<FlagValue>> values_;
  std::vector<std::string> args_;
  std::ostream* out_ = nullptr;
};

// The process's own command line, named after the program on first Parse(argc, argv), exiting
// on errors.
FlagSet& CommandLine();

}  // namespace base
