// Command-line flags: the value kinds, the parser and the usage text.
#include "lib/base/flags.h"

#include <errno.h>  // program_invocation_short_name

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "lib/base/build_version.h"
#include "lib/base/format.h"

namespace base {
namespace {

// Parses command lines into typed values and prints usage, version and error texts. Each
// definition goes through Var, which registers a FlagValue under its name and records its current
// text as the default. Parse copies the arguments and calls ParseOne until the flags end or one
// fails; ParseOne looks up the name, has the FlagValue convert the text and then marks the flag as
// set. The values start with small converters that return a Status, and the flag set adds the
// flag's name to their error text. What remains in args_ after parsing is the program's own
// arguments.
Error ParseErr() { return Error("parse error"); }
Error RangeErr() { return Error("value out of range"); }

// Integer text as the program's users write it: decimal, or with a 0x, 0o, 0b or leading-0
// (octal) prefix; underscores between digits only with a prefix.
enum class IntStatus { kOk, kSyntax, kRange };

// Writes `out` only on kOk. The prefix picks the base: "0x1F" gives 31, "010" gives 8, and "08" is
// a syntax error because 8 is not an octal digit.
IntStatus ParseUnsignedText(std::string_view s, uint64_t& out) {
  if (s.empty()) return IntStatus::kSyntax;
  int base = 10;
  bool prevDigit = false;  // an underscore must follow a digit or a base prefix
  if (s[0] == '0' && s.size() > 1) {
    // Setting bit 0x20 turns an ASCII upper-case letter into lower case, so 0X, 0O and 0B work
    // too.
    const char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x' || p == 'o' || p == 'b') {
      base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      s.remove_prefix(2);
      prevDigit = true;
      if (s.empty()) return IntStatus::kSyntax;
    } else {
      base = 8;  // the leading 0 is itself an octal digit
    }
  }
  uint64_t v = 0;
  bool range = false;
  bool lastUnderscore = false;
  for (char c : s) {
    if (c == '_') {
      if (!prevDigit) return IntStatus::kSyntax;
      prevDigit = false;
      lastUnderscore = true;
      continue;
    }
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') d = (c | 0x20) - 'a' + 10;
    else return IntStatus::kSyntax;
    // Letters map to 10 and up, so this one test refuses both letters in a decimal number and
    // digits too large for the base.
    if (d >= base) return IntStatus::kSyntax;
    if (!range) {
      // Tests before multiplying, as the product could wrap around. In base 10 with v at
      // 1844674407370955161, a next digit of 5 gives exactly the 64-bit maximum, while 6 lowers
      // the quotient by one and sets range.
      if (v > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
        // The scan goes on after an overflow so that a bad character further on is still reported
        // as a syntax error, which takes precedence over the range error.
        range = true;
      } else {
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
      }
    }
    prevDigit = true;
    lastUnderscore = false;
  }
  if (lastUnderscore) return IntStatus::kSyntax;
  if (range) return IntStatus::kRange;
  out = v;
  return IntStatus::kOk;
}

// ParseUnsignedText with its outcome as the flag error every integer kind reports.
Status UnsignedFromText(std::string_view s, uint64_t& out) {
  switch (ParseUnsignedText(s, out)) {
    case IntStatus::kSyntax:
      return Fail(ParseErr());
    case IntStatus::kRange:
      return Fail(RangeErr());
    case IntStatus::kOk:
      break;
  }
  return {};
}

// Takes one optional sign and leaves the magnitude to UnsignedFromText, which refuses a second
// sign. `min` must be negative and `max` not negative for the casts below to hold.
Status SignedFromText(std::string_view s, int64_t min, int64_t max, int64_t& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t u = 0;
  if (auto st = UnsignedFromText(s, u); !st) return st;
  if (neg) {
    // -min itself would overflow for the lowest int64_t, so one is added before negating and again
    // after the cast. For a 32-bit int the limit comes out as 2147483648.
    if (u > static_cast<uint64_t>(-(min + 1)) + 1) return Fail(RangeErr());
    // Negates without passing through a positive value that int64_t cannot hold: for a magnitude
    // of 2^63, u - 1 fits, and its negation minus one is the minimum.
    out = u == 0 ? 0 : -static_cast<int64_t>(u - 1) - 1;
  } else {
    if (u > static_cast<uint64_t>(max)) return Fail(RangeErr());
    out = static_cast<int64_t>(u);
  }
  return {};
}

class BoolValue final : public FlagValue {
 public:
  explicit BoolValue(bool* p) : p_(p) {}
  std::string String() const override { return *p_ ? "true" : "false"; }
  // Only these spellings count; "yes" or "tRUE" is a parse error and leaves the value as it was.
  Status Set(std::string_view s) override {
    if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") *p_ = true;
    else if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") *p_ = false;
    else return Fail(ParseErr());
    return {};
  }
  bool IsBoolFlag() const override { return true; }
  // An empty type name keeps the usage from showing a placeholder, since a boolean takes no
  // separate argument.
  std::string TypeName() const override { return ""; }
  std::string ZeroString() const override { return "false"; }

 private:
  bool* p_;
};

class StringValue final : public FlagValue {
 public:
  explicit StringValue(std::string* p) : p_(p) {}
  std::string String() const override { return *p_; }
  Status Set(std::string_view s) override {
    *p_ = std::string(s);
    return {};
  }
  std::string TypeName() const override { return "string"; }
  bool QuoteDefault() const override { return true; }

 private:
  std::string* p_;
};

template <class T>
class SignedValue final : public FlagValue {
 public:
  explicit SignedValue(T* p) : p_(p) {}
  std::string String() const override { return std::to_string(*p_); }
  Status Set(std::string_view s) override {
    int64_t v = 0;
    // The limits of T are applied during conversion, so the narrowing cast that follows cannot
    // lose anything: for an int, "2147483648" ends here with a range error.
    if (auto st = SignedFromText(s, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), v); !st) {
      return st;
    }
    *p_ = static_cast<T>(v);
    return {};
  }
  std::string TypeName() const override { return "int"; }
  std::string ZeroString() const override { return "0"; }

 private:
  T* p_;
};

class UintValue final : public FlagValue {
 public:
  explicit UintValue(uint64_t* p) : p_(p) {}
  std::string String() const override { return std::to_string(*p_); }
  Status Set(std::string_view s) override {
    uint64_t v = 0;
    if (auto st = UnsignedFromText(s, v); !st) return st;
    *p_ = v;
    return {};
  }
  std::string TypeName() const override { return "uint"; }
  std::string ZeroString() const override { return "0"; }

 private:
  uint64_t* p_;
};

class Float64Value final : public FlagValue {
 public:
  explicit Float64Value(double* p) : p_(p) {}
  std::string String() const override { return Sprintf("%v", *p_); }
  Status Set(std::string_view s) override {
    std::string_view body = s;
    bool neg = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
      neg = body[0] == '-';
      body.remove_prefix(1);
    }
    // A second sign, blanks and suffixes are refused, as from_chars alone would accept some.
    if (body.empty() || body[0] == '+' || body[0] == '-') return Fail(ParseErr());
    auto format = std::chars_format::general;
    if (body.size() > 2 && body[0] == '0' && (body[1] | 0x20) == 'x') {
      body.remove_prefix(2);
      format = std::chars_format::hex;
      // A hexadecimal number must carry a binary exponent: "0x1p4" reads as 16, while "0x10" is
      // refused.
      if (body.find_first_of("pP") == std::string_view::npos) return Fail(ParseErr());
    }
    double v = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v, format);
    // from_chars stops at the first character it cannot use, so the end pointer must reach the end
    // of the text; "1.5s" fails here. This also covers results out of range, which are sorted out
    // only after it.
    if (ptr != body.data() + body.size() || ec == std::errc::invalid_argument) return Fail(ParseErr());
    if (ec == std::errc::result_out_of_range) {
      // Overflow is an error; underflow reads as the nearest representable value.
      const std::string copy(s);
      // strtod reads the whole text with its sign, so `neg` is not applied on this path. "1e400"
      // becomes infinite and is refused, while "1e-400" becomes zero and is accepted.
      v = std::strtod(copy.c_str(), nullptr);
      if (std::isinf(v)) return Fail(RangeErr());
      *p_ = v;
      return {};
    }
    *p_ = neg ? -v : v;
    return {};
  }
  std::string TypeName() const override { return "float"; }
  std::string ZeroString() const override { return "0"; }

 private:
  double* p_;
};

class DurationValue final : public FlagValue {
 public:
  explicit DurationValue(Duration* p) : p_(p) {}
  std::string String() const override { return DurationString(*p_); }
  Status Set(std::string_view s) override {
    auto d = ParseDuration(s);
    // The reason given by ParseDuration is dropped, so a bad duration reads "parse error" like the
    // other kinds.
    if (!d) return Fail(ParseErr());
    *p_ = *d;
    return {};
  }
  std::string TypeName() const override { return "duration"; }
  std::string ZeroString() const override { return "0s"; }

 private:
  Duration* p_;
};

// Owns a value of type T together with the FlagValue that reads and writes it.
template <class V, class T>
class Owned final : public FlagValue {
 public:
  // inner_ keeps the address of storage_, so an Owned object must stay where it was built. FlagSet
  // holds it through a unique_ptr, which keeps that address and the pointer from Ptr valid while
  // values_ grows.
  explicit Owned(T def) : storage_(std::move(def)), inner_(&storage_) {}
  T* Ptr() { return &storage_; }
  std::string String() const override { return inner_.String(); }
  Status Set(std::string_view s) override { return inner_.Set(s); }
  bool IsBoolFlag() const override { return inner_.IsBoolFlag(); }
  std::string TypeName() const override { return inner_.TypeName(); }
  std::string ZeroString() const override { return inner_.ZeroString(); }
  bool QuoteDefault() const override { return inner_.QuoteDefault(); }

 private:
  T storage_;
  V inner_;
};

}  // namespace

const Error& ErrHelp() {
  // A single static object gives every caller the same error, which Parse relies on when it
  // compares identities to choose the exit status.
  static const Error err("flag: help requested");
  return err;
}

const Error& ErrVersion() {
  static const Error err("flag: version requested");
  return err;
}

// Compares the whole argument, so "--h" or "-help=x" gives kNone here.
StandardRequest StandardRequestOf(std::string_view arg) {
  if (arg == "-h" || arg == "-help" || arg == "--help") return StandardRequest::kHelp;
  if (arg == "-version" || arg == "--version") return StandardRequest::kVersion;
  return StandardRequest::kNone;
}

// Looks at every argument before "--", including those after a plain word, and cannot tell a
// flag's value from a flag: in "run -o -h" the last argument counts as a help request.
StandardRequest FirstStandardRequest(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (StandardRequest r = StandardRequestOf(arg); r != StandardRequest::kNone) return r;
  }
  return StandardRequest::kNone;
}

bool AnswerStandardRequest(std::span<const std::string> args, std::string_view usage, std::string_view program) {
  switch (FirstStandardRequest(args)) {
    case StandardRequest::kHelp:
      std::cout << usage;
      std::cout.flush();
      return true;
    case StandardRequest::kVersion:
      PrintVersion(std::cout, program);
      return true;
    case StandardRequest::kNone:
      break;
  }
  return false;
}

void PrintVersion(std::ostream& out, std::string_view program) {
  if (program.empty()) program = program_invocation_short_name;
  // Leaves the part after the last slash: "/usr/bin/orvane" prints as "orvane".
  if (const size_t slash = program.rfind('/'); slash != std::string_view::npos) program.remove_prefix(slash + 1);
  out << program << " " << BuildVersion() << "\n";
  out.flush();
}

// For "`interval` between checks" the result is "interval" and "interval between checks". Only the
// first pair of back-quotes counts; a single one leaves the usage unchanged and the type name is
// used.
std::pair<std::string, std::string> UnquoteUsage(const Flag& flag) {
  const std::string& usage = flag.usage;
  const size_t open = usage.find('`');
  if (open != std::string::npos) {
    const size_t close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      std::string name = usage.substr(open + 1, close - open - 1);
      std::string text = usage.substr(0, open) + name + usage.substr(close + 1);
      return {std::move(name), std::move(text)};
    }
  }
  return {flag.value->TypeName(), usage};
}

FlagSet::FlagSet(std::string name, FlagErrorHandling handling) : name_(std::move(name)), handling_(handling) {}

std::ostream& FlagSet::Output() const { return out_ != nullptr ? *out_ : std::cerr; }

template <class V, class T>
T* FlagSet::Define(std::string name, T def, std::string usage) {
  auto owned = std::make_unique<Owned<V, T>>(std::move(def));
  // Taken before ownership moves into Var. The object itself does not move, so the pointer handed
  // to the caller stays good.
  T* p = owned->Ptr();
  Var(std::move(owned), std::move(name), std::move(usage));
  return p;
}

bool* FlagSet::Bool(std::string name, bool def, std::string usage) {
  return Define<BoolValue>(std::move(name), def, std::move(usage));
}
std::string* FlagSet::String(std::string name, std::string def, std::string usage) {
  return Define<StringValue>(std::move(name), std::move(def), std::move(usage));
}
int* FlagSet::Int(std::string name, int def, std::string usage) {
  return Define<SignedValue<int>>(std::move(name), def, std::move(usage));
}
int64_t* FlagSet::Int64(std::string name, int64_t def, std::string usage) {
  return Define<SignedValue<int64_t>>(std::move(name), def, std::move(usage));
}
uint64_t* FlagSet::Uint(std::string name, uint64_t def, std::string usage) {
  return Define<UintValue>(std::move(name), def, std::move(usage));
}
double* FlagSet::Float64(std::string name, double def, std::string usage) {
  return Define<Float64Value>(std::move(name), def, std::move(usage));
}
Duration* FlagSet::DurationFlag(std::string name, Duration def, std::string usage) {
  return Define<DurationValue>(std::move(name), def, std::move(usage));
}

void FlagSet::Var(std::unique_ptr<FlagValue> value, std::string name, std::string usage) {
  // Checked before anything is stored, so a refused definition leaves the set unchanged; the
  // rejected value is destroyed as the exception leaves.
  if (formal_.count(name) != 0) {
    const std::string msg = name_.empty() ? "flag redefined: " + name : name_ + " flag redefined: " + name;
    Output() << msg << "\n";
    throw std::logic_error(msg);
  }
  Flag f;
  f.name = name;
  f.usage = std::move(usage);
  // The raw pointer and the default text must be read before the unique_ptr is moved into values_,
  // which keeps the object alive for the entry in formal_.
  f.value = value.get();
  f.defValue = value->String();
  values_.push_back(std::move(value));
  formal_.emplace(std::move(name), std::move(f));
}

const Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = formal_.find(name);
  return it == formal_.end() ? nullptr : &it->second;
}

Status FlagSet::Set(std::string_view name, std::string_view value) {
  auto it = formal_.find(name);
  if (it == formal_.end()) return Fail("no such flag -" + std::string(name));
  if (auto st = it->second.value->Set(value); !st) return st;
  // Reached only when the value accepted the text. Entries of a std::map keep their address when
  // others are added, so the pointer into formal_ stays valid.
  actual_[it->first] = &it->second;
  return {};
}

void FlagSet::Visit(const std::function<void(const Flag&)>& fn) const {
  for (const auto& [name, flag] : actual_) fn(*flag);
}

void FlagSet::VisitAll(const std::function<void(const Flag&)>& fn) const {
  for (const auto& [name, flag] : formal_) fn(flag);
}

void FlagSet::PrintDefaults() const {
  std::ostream& out = Output();
  VisitAll([&](const Flag& flag) {
    std::string b = "  -" + flag.name;
    auto [name, usage] = UnquoteUsage(flag);
    if (!name.empty()) b += " " + name;
    // One-letter booleans keep their usage on the same line.
    if (b.size() <= 4) {
      b += "\t";
    } else {
      b += "\n    \t";
    }
    for (char c : usage) {
      b += c;
      // Continuation lines of a usage text get the same indent as the first.
      if (c == '\n') b += "    \t";
    }
    // A default equal to the kind's zero text is not shown: an int defined with 0 has no "(default
    // 0)", one defined with 5 does.
    if (flag.defValue != flag.value->ZeroString()) {
      if (flag.value->QuoteDefault()) b += Sprintf(" (default %q)", flag.defValue);
      else b += " (default " + flag.defValue + ")";
    }
    out << b << "\n";
  });
}

void FlagSet::CallUsage() {
  if (Usage) {
    Usage();
    return;
  }
  if (name_.empty()) Output() << "Usage:\n";
  else Output() << "Usage of " << name_ << ":\n";
  PrintDefaults();
}

// Prints the message and then the usage before returning, so the caller only has to pass the error
// on. This happens under both kinds of error handling.
Error FlagSet::Failf(std::string text) {
  Error err(std::move(text));
  Output() << err.Text() << "\n";
  CallUsage();
  return err;
}

int FlagSet::ParseOne(Error* err) {
  if (args_.empty()) return 0;
  const std::string s = args_.front();
  // A lone "-" and anything without a leading dash end the flags and stay in args_ as the first
  // remaining argument.
  if (s.size() < 2 || s[0] != '-') return 0;
  size_t minuses = 1;
  if (s[1] == '-') {
    ++minuses;
    if (s.size() == 2) {  // "--" ends the flags and is consumed
      args_.erase(args_.begin());
      return 0;
    }
  }
  std::string name = s.substr(minuses);
  // Refuses "---x", "-=x" and "--=x". The argument is not yet removed at this point, so it is
  // still in args_ after the error.
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    *err = Failf("bad flag syntax: " + s);
    return -1;
  }
  args_.erase(args_.begin());
  bool hasValue = false;
  std::string value;
  // Splits at the first '=' only: "-name=a=b" gives name "name" and value "a=b". "-s=" gives an
  // empty value but still sets hasValue, so the next argument is not taken.
  if (const size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    hasValue = true;
    name.resize(eq);
  }
  auto it = formal_.find(name);
  // Help and version are looked at only after this lookup fails, so a program that defines a flag
  // named "h" or "version" gets its own flag.
  if (it == formal_.end()) {
    if (name == "help" || name == "h" || name == "version") {
      // The answer is what the user asked for, so it goes to standard output.
      std::ostream* const saved = out_;
      // out_ is switched for the duration of the answer because CallUsage and PrintVersion both
      // write through Output(). A stream chosen with SetOutput is kept, and the old setting is
      // restored before returning.
      if (out_ == nullptr) out_ = &std::cout;
      if (name == "version") {
        PrintVersion(Output(), name_);
        *err = ErrVersion();
      } else {
        CallUsage();
        *err = ErrHelp();
      }
      Output().flush();
      out_ = saved;
      return -1;
    }
    *err = Failf("flag provided but not defined: -" + name);
    return -1;
  }
  Flag& flag = it->second;
  if (flag.value->IsBoolFlag()) {
    if (hasValue) {
      if (auto st = flag.value->Set(value); !st) {
        *err = Failf(Sprintf("invalid boolean value %q for -%s: %v", value, name, st.error()));
        return -1;
      }
    } else if (auto st = flag.value->Set("true"); !st) {
      *err = Failf(Sprintf("invalid boolean flag %s: %v", name, st.error()));
      return -1;
    }
  } else {
    // The next argument is taken whatever it looks like, so "-n -5" sets n to -5 and even "--" can
    // be a value. It is copied before being erased from args_.
    if (!hasValue && !args_.empty()) {
      hasValue = true;
      value = args_.front();
      args_.erase(args_.begin());
    }
    if (!hasValue) {
      *err = Failf("flag needs an argument: -" + name);
      return -1;
    }
    if (auto st = flag.value->Set(value); !st) {
      *err = Failf(Sprintf("invalid value %q for flag -%s: %v", value, name, st.error()));
      return -1;
    }
  }
  // Only a flag whose value was accepted is recorded, so Visit, IsSet and NFlag do not count one
  // that failed.
  actual_[it->first] = &flag;
  return 1;
}

Status FlagSet::Parse(std::span<const std::string> args) {
  parsed_ = true;
  // The arguments are replaced, but actual_ is not cleared: flags set by an earlier Parse or Set
  // still count as set.
  args_.assign(args.begin(), args.end());
  for (;;) {
    Error err("");
    const int r = ParseOne(&err);
    if (r == 1) continue;
    if (r == 0) break;
    if (handling_ == FlagErrorHandling::kExitOnError) {
      Output().flush();
      // Help and version were asked for and end with 0; bad usage ends with 2.
      std::exit(err.SameIdentity(ErrHelp()) || err.SameIdentity(ErrVersion()) ? 0 : 2);
    }
    // Flags taken before the failing one keep their new values, and args_ holds whatever was not
    // yet consumed.
    return Fail(std::move(err));
  }
  return {};
}

Status FlagSet::Parse(int argc, const char* const* argv) {
  // A name given at construction wins over argv[0]. The stored text may include a folder, which
  // the usage heading shows and PrintVersion strips.
  if (name_.empty() && argc > 0 && argv[0] != nullptr) name_ = argv[0];
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return Parse(std::span<const std::string>(args));
}

FlagSet& CommandLine() {
  // Built on the first call and shared by the whole process. Its empty name lets Parse(argc, argv)
  // fill in the program's.
  static FlagSet set("", FlagErrorHandling::kExitOnError);
  return set;
}

}  // namespace base
