// Built-ins: ports on files, writing text, values and bytes, reading expressions back, listing a
// directory, and `format`, the tilde-directive formatter.
//
// Sandboxes. Besides the built-ins that open, close and write bytes to files, `read` and
// `list-directory` are restricted: handler code must not reach the file system.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/glob.h"
#include "lib/base/path.h"
#include "parenth/builtins.h"
#include "parenth/environment.h"
#include "parenth/port.h"
#include "parenth/primitives.h"
#include "parenth/reader.h"
#include "parenth/systems_util.h"

namespace parenth {

namespace {

// The error number comes in as an argument so that a caller can save errno before a later call
// overwrites it. Op "open", path "a.txt" and ENOENT give "open a.txt: No such file or directory".
std::string OsError(std::string_view op, std::string_view path, int err) {
  return std::string(op) + " " + std::string(path) + ": " + std::strerror(err);
}

// Writes the whole text and flushes it, so writes through several ports on one file keep their
// order.
base::Status WriteToPort(Port* port, std::string_view text) {
  // The stream is used only inside the callback; a null one means the port has no open file, and
  // that becomes an error before fwrite could touch it.
  return port->WithFile([&](std::FILE* f) -> base::Status {
    if (f == nullptr) return base::Fail("write " + port->Name() + ": file already closed");
    // Stdio buffers, so an error such as a full disk may show only at the flush; both steps are
    // checked. Empty text passes the first test, 0 against 0, and is still flushed.
    if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fflush(f) != 0) {
      return base::Fail(OsError("write", port->Name(), errno));
    }
    return {};
  });
}

// Turns the status of a write into the result of a built-in: the error is passed on, and success
// becomes the empty list.
base::Result<DataPtr> Written(base::Status st) {
  if (!st) return base::Fail(st.error());
  return EmptyCons();
}

base::Status WriteToStdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return {};
}

base::Result<DataPtr> OpenPort(const std::string& path, int flags, const char* mode) {
  // O_CLOEXEC keeps the descriptor out of programs started later by exec. The mode 0666 counts
  // only when O_CREAT creates the file, and the umask narrows it.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return base::Fail(OsError("open", path, errno));
  std::FILE* f = ::fdopen(fd, mode);
  if (f == nullptr) {
    // close may change errno, so the cause is saved first. Until fdopen succeeds no stream owns
    // the descriptor, and it has to be closed here.
    const int err = errno;
    ::close(fd);
    return base::Fail(OsError("open", path, err));
  }
  return PortWithValue(MakeRef<Port>(path, f));
}

base::Result<DataPtr> OpenInputFile(Data* args, SymbolTableFrame* env) {
  Data* path = Car(args);
  if (path == nullptr || path->Type != StringType) return BuiltinFail("open-input-port expects its argument to be a string", env);
  return OpenPort(StringValue(path), O_RDONLY, "r");
}

base::Result<DataPtr> OpenOutputFile(Data* args, SymbolTableFrame* env) {
  Data* path = Car(args);
  if (path == nullptr || path->Type != StringType) return BuiltinFail("open-output-port expects its argument to be a string", env);
  // The second argument is optional; leaving it out means the file is emptied rather than appended
  // to.
  const bool append = NotNilP(Cdr(args)) && BooleanValue(Cadr(args));
  // The flags and the mode must agree. fdopen with "w" does not truncate, so O_TRUNC is what
  // empties the file, while O_APPEND puts every write at the current end of the file.
  return OpenPort(StringValue(path), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), append ? "a" : "w");
}

base::Result<DataPtr> ClosePort(Data* args, SymbolTableFrame* env) {
  Port* p = PortValue(Car(args));
  if (p == nullptr) return BuiltinFail("close-port expects its argument be a port", env);
  p->Close();
  return EmptyCons();
}

base::Result<DataPtr> WriteBytes(Data* args, SymbolTableFrame* env) {
  ByteArray* bytes = ByteArrayValue(Car(args));
  if (bytes == nullptr) return BuiltinFail("write expects its first argument to be a bytearray", env);
  Port* p = PortValue(Cadr(args));
  if (p == nullptr) return BuiltinFail("write expects its second argument be a port", env);
  // The view passed on below points into this vector, so it has to stay alive until the write
  // returns. The length travels with the view, so zero bytes are written like any others.
  const std::vector<std::uint8_t> b = bytes->Bytes();
  return Written(WriteToPort(p, std::string_view(reinterpret_cast<const char*>(b.data()), b.size())));
}

base::Result<DataPtr> WriteString(Data* args, SymbolTableFrame* env) {
  Data* s = Car(args);
  if (s == nullptr || s->Type != StringType) return BuiltinFail("write-string expects its first argument to be a string", env);
  if (NilP(Cdr(args))) return Written(WriteToStdout(StringValue(s)));
  Port* p = PortValue(Cadr(args));
  if (p == nullptr) return BuiltinFail("write-string expects its second argument be a port", env);
  return Written(WriteToPort(p, StringValue(s)));
}

base::Result<DataPtr> Newline(Data* args, SymbolTableFrame* env) {
  if (NilP(args)) return Written(WriteToStdout("\n"));
  Port* p = PortValue(Car(args));
  if (p == nullptr) return BuiltinFail("newline expects its argument be a port", env);
  return Written(WriteToPort(p, "\n"));
}

base::Result<DataPtr> Write(Data* args, SymbolTableFrame* env) {
  // Takes a value of any type and writes its String form, the one "~s" gives in format;
  // write-string accepts strings only.
  const std::string text = String(Car(args));
  if (NilP(Cdr(args))) return Written(WriteToStdout(text));
  Port* p = PortValue(Cadr(args));
  if (p == nullptr) return BuiltinFail("write expects its second argument be a port", env);
  return Written(WriteToPort(p, text));
}

base::Result<DataPtr> Read(Data* args, SymbolTableFrame* env) {
  Port* p = PortValue(Car(args));
  if (p == nullptr) return BuiltinFail("read expects its argument be a port", env);
  return ParseObjectFromFileInEnv(p, env);
}

base::Result<DataPtr> EofObjectP(Data* args, SymbolTableFrame*) {
  // End of file is an ordinary symbol, recognised by equality, so the test needs no port.
  return DataPtr(BooleanWithValue(IsEqual(Car(args), EofSymbol())));
}

// Takes a string or a symbol as a name; anything else, null included, gives empty text instead of
// an error.
std::string NameText(const Data* d) {
  if (d != nullptr && (d->Type == StringType || d->Type == SymbolType)) return StringValue(d);
  return "";
}

base::Result<DataPtr> ListDirectory(Data* args, SymbolTableFrame*) {
  const std::string dir = NameText(Car(args));
  std::string pattern = "*";
  if (NotNilP(Cdr(args))) {
    Data* p = Cadr(args);
    if (p != nullptr && (p->Type == StringType || p->Type == SymbolType)) pattern = StringValue(p);
  }
  auto matches = base::path::Glob(base::path::Join(dir, pattern));
  if (!matches) return base::Fail(matches.error());
  // Sorting makes the result independent of the order in which Glob returns its matches.
  std::sort(matches->begin(), matches->end());
  std::vector<DataPtr> out;
  for (auto& m : *matches) out.push_back(StringWithValue(std::move(m)));
  return ArrayToList(out);
}

// ---------------------------------------------------------------------------------------------
// format

bool FormatSpace(unsigned char c) {
  // The parameter is an unsigned char because the last two values lie above 127; a signed char
  // would never equal them.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x85 || c == 0xA0;
}

// The formatted text, or the error the call reports.
base::Result<std::string> FormatText(const std::string& control, const std::vector<DataPtr>& values, SymbolTableFrame* env) {
  // When the debugger takes the error, the caller receives empty text as a success and Format goes
  // on to its output step.
  auto fail = [&](std::string text) -> base::Result<std::string> {
    auto r = BuiltinFail(std::move(text), env);
    if (!r) return base::Fail(r.error());
    return std::string();  // the debugger took the error
  };
  std::string out;
  // Advanced by "v" parameters and by "~a" and "~s"; it never passes values.size(), which the
  // subtraction for "#" relies on.
  std::size_t next = 0;  // the next argument
  const std::size_t n = control.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = control[i];
    if (c != '~') {
      out += c;
      i++;
      continue;
    }
    // After the tilde come an optional "@", an optional parameter, another optional "@" and the
    // directive letter. The string may end at any of these points, so every look at control[i] is
    // preceded by a check of i.
    i++;
    // "@" may stand before or after the parameter.
    bool at = false;
    if (i < n && control[i] == '@') {
      at = true;
      i++;
    }
    std::int64_t param = 0;
    if (i < n && control[i] >= '0' && control[i] <= '9') {
      const std::size_t start = i;
      while (i < n && control[i] >= '0' && control[i] <= '9') i++;
      // The scan let only digits through, so the one possible failure is overflow, as with
      // 9223372036854775808, one past the largest value.
      auto [ptr, ec] = std::from_chars(control.data() + start, control.data() + i, param);
      if (ec != std::errc()) {
        return base::Fail("strconv.ParseInt: parsing \"" + control.substr(start, i - start) + "\": value out of range");
      }
    } else if (i < n && control[i] == '#') {
      // "#" stands for the number of arguments not yet used: with three values and one consumed it
      // is 2.
      param = static_cast<std::int64_t>(values.size() - next);
      i++;
    } else if (i < n && (control[i] == 'V' || control[i] == 'v')) {
      // "v" takes the parameter from the arguments, ahead of the value the directive itself
      // prints: "~va" with 5 and "ab" pads "ab" to width 5.
      if (next >= values.size() || values[next] == nullptr || values[next]->Type != IntegerType) {
        return fail("format encountered a size argument mismatch at index " + std::to_string(i));
      }
      param = IntegerValue(values[next++]);
      i++;
    }
    // "@" belongs to the directive that carries it and to no later one.
    if (i < n && control[i] == '@') {
      at = true;
      i++;
    }
    // The control string ended inside a directive; "abc~" reports index 4.
    if (i >= n) return fail("format encountered an unsupported substitution at index " + std::to_string(i));
    const char d = control[i];
    switch (d) {
      case 'A':
      case 'a':
      case 'S':
      case 's': {
        // Running out of arguments is no error: "~a ~a" with the single value 1 gives "1 ()".
        std::string text = "()";
        if (next < values.size()) {
          text = (d == 'A' || d == 'a') ? PrintString(values[next]) : String(values[next]);
          next++;
        }
        // The width is a minimum counted in bytes, and longer text is never cut. "~5a" puts three
        // spaces after "ab", "~5@a" puts them before it. Zero or negative widths add nothing.
        if (param > 0 && text.size() < static_cast<std::uint64_t>(param)) {
          const std::string pad(static_cast<std::size_t>(param) - text.size(), ' ');
          text = at ? pad + text : text + pad;
        }
        out += text;
        i++;
        break;
      }
      case '%':
        // The parameter is a repeat count: "~3%" gives three newlines, and a missing, zero or
        // negative count gives one.
        out.append(static_cast<std::size_t>(param > 0 ? param : 1), '\n');
        i++;
        break;
      case '~':
        out.append(static_cast<std::size_t>(param > 0 ? param : 1), '~');
        i++;
        break;
      case '\n':
        // A tilde at the end of a line continues the control string: the newline and the white
        // space after it are dropped, and "@" keeps just the newline.
        i++;
        while (i < n && FormatSpace(static_cast<unsigned char>(control[i]))) i++;
        if (at) out += '\n';
        break;
      default:
        return fail("format encountered an unsupported substitution at index " + std::to_string(i));
    }
  }
  // Only leftover arguments are caught here: "~a" with two values stops with next at 1 and fails.
  if (next < values.size()) return fail("number of replacements in the control string and number of arguments must be equal");
  return out;
}

base::Result<DataPtr> Format(Data* args, SymbolTableFrame* env) {
  Data* dest = Car(args);
  Port* port = PortValue(dest);
  // The destination picks the output: a port is written to, #t means standard output, and #f
  // returns the text as a string.
  if (port == nullptr && (dest == nullptr || dest->Type != BooleanType)) {
    return BuiltinFail("format expects its second argument be a boolean or port, but was " + String(dest), env);
  }
  Data* control = Cadr(args);
  if (control == nullptr || control->Type != StringType) return BuiltinFail("format expects its second argument be a string", env);
  auto text = FormatText(StringValue(control), ToArray(Cddr(args)), env);
  // The whole text is built before anything is written, so a failing directive leaves no partial
  // output.
  if (!text) return base::Fail(text.error());
  if (port != nullptr) return Written(WriteToPort(port, *text));
  if (BooleanValue(dest)) {
    struct stat st {};
    // fstat fails when descriptor 1 is closed; the text is then dropped and the call still returns
    // the empty list.
    if (::fstat(STDOUT_FILENO, &st) == 0) WriteToStdout(*text);
    return EmptyCons();
  }
  return StringWithValue(std::move(*text));
}

}  // namespace

// The second argument gives the accepted argument counts. The handlers read Car and Cadr without
// counting, so a change to one needs a matching change to the other.
void RegisterPortBuiltins() {
  MakeRestrictedPrimitiveFunction("open-input-file", "1", OpenInputFile);
  MakeRestrictedPrimitiveFunction("open-output-file", "1|2", OpenOutputFile);
  MakeRestrictedPrimitiveFunction("close-port", "1", ClosePort);
  MakeRestrictedPrimitiveFunction("write-bytes", "2", WriteBytes);
  MakePrimitiveFunction("write-string", "1|2", WriteString);
  MakePrimitiveFunction("newline", "0|1", Newline);
  MakePrimitiveFunction("write", "1|2", Write);
  MakeRestrictedPrimitiveFunction("read", "1", Read);
  MakePrimitiveFunction("eof-object?", "1", EofObjectP);
  MakeRestrictedPrimitiveFunction("list-directory", "1|2", ListDirectory);
  MakePrimitiveFunction("format", ">=2", Format);
}

}  // namespace parenth
