// The reader: tokenizer, recursive-descent parser and the host entry points built on them.
#include "parenth/reader.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>

#include <pthread.h>

#include "lib/base/utf8.h"
#include "parenth/environment.h"
#include "parenth/eval.h"
#include "parenth/internal/chars.h"
#include "parenth/internal/tokenizer.h"
#include "parenth/port.h"

namespace parenth {

namespace {

// Reads program text into cells and, through the entry points at the end, evaluates it. The
// tokenizer looks ahead by one character and one token, and a successful parse leaves the token
// after its expression waiting there. ParseExpression converts atoms itself and sends quote marks
// and opening brackets through ParseNested, which watches depth and stack, to the list, byte array
// and frame parsers, which call ParseExpression again. The eof flag with no error means that the
// text ended between expressions; inside a construct the end is an error. Reads from a port share
// one kept tokenizer, used under a lock.
bool Space(std::int32_t c) { return c >= 0 && internal::IsSpace(static_cast<char32_t>(c)); }
// The test for a negative code turns away the -1 that marks the end of input; the cast would make
// it a huge char32_t.
bool NumberChar(std::int32_t c) { return c >= 0 && internal::IsNumberChar(static_cast<char32_t>(c)); }
bool SymbolChar(std::int32_t c) { return c >= 0 && internal::IsSymbolChar(static_cast<char32_t>(c)); }
bool HexDigit(std::int32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool BinaryDigit(std::int32_t c) { return c == '0' || c == '1'; }

// The stack a deep read moves to once its task's stack runs low: the depth limit, not the size
// of a task's stack or of the parser's frames, decides how deep input may nest.
constexpr std::size_t kDeepReadStackBytes = 64 * 1024 * 1024;

// Runs `body` to its end on a thread with a stack of `kDeepReadStackBytes`, this task waiting
// for it; false when no such thread could be made.
template <class F>
bool RunOnFreshStack(F& body) {
  // Lives on the waiting task's stack, which is sound because pthread_join returns only after the
  // thread has finished with it.
  struct Job {
    F* body;
    std::exception_ptr thrown;
  } job{&body, nullptr};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attr, kDeepReadStackBytes) == 0 &&
                 pthread_create(
                     &thread, &attr,
                     [](void* p) -> void* {
                       auto* j = static_cast<Job*>(p);
                       try {
                         (*j->body)();
                       } catch (...) {
                         // An exception that left a thread's start function would end the process,
                         // so it is carried over and thrown again on the waiting task after the
                         // join.
                         j->thrown = std::current_exception();
                       }
                       return nullptr;
                     },
                     &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return false;
  pthread_join(thread, nullptr);
  if (job.thrown) std::rethrow_exception(job.thrown);
  return true;
}

void Append(std::string& s, std::int32_t c) {
  if (c >= 0 && c < 0x80) {
    s += static_cast<char>(c);
  } else {
    base::utf8::AppendRune(s, static_cast<char32_t>(c));
  }
}

// Succeeds only if the whole literal was used up and fits a signed 64-bit integer: "ff" in base 16
// gives 255, while sixteen f digits are out of range. An empty literal, as from 0x with no digits
// after it, is invalid.
base::Result<DataPtr> ConvertInteger(const std::string& lit, int base, std::string_view what) {
  std::int64_t v = 0;
  const char* end = lit.data() + lit.size();
  auto [ptr, ec] = std::from_chars(lit.data(), end, v, base);
  if (ec == std::errc::result_out_of_range) {
    return base::Fail(std::string(what) + " literal out of range: " + lit);
  }
  if (ec != std::errc() || ptr != end || lit.empty()) {
    return base::Fail("Invalid " + std::string(what) + " literal: " + lit);
  }
  return IntegerWithValue(v);
}

// Converts straight to 32 bits, without rounding through a double first. The fixed format takes no
// exponent, so one would be left over and fail the test against end.
base::Result<DataPtr> ConvertFloat(const std::string& lit) {
  float v = 0;
  const char* end = lit.data() + lit.size();
  auto [ptr, ec] = std::from_chars(lit.data(), end, v, std::chars_format::fixed);
  if (ec == std::errc::result_out_of_range) return base::Fail("Float literal out of range: " + lit);
  if (ec != std::errc() || ptr != end) return base::Fail("Invalid float literal: " + lit);
  return FloatWithValue(v);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tokenizer.

Tokenizer::Tokenizer(std::unique_ptr<runereader::Reader> source) : Source(std::move(source)) {
  // Advance must come first, as ConsumeToken expects a current character. Construction therefore
  // already takes input from the source, up to the end of the first token.
  Advance();
  ConsumeToken();
}

// Loads the next character and peeks at the one after it. The line is counted when a newline is
// left behind, so Line belongs to CurrentCh. Only a real character is put back after the peek. On
// the last character AlmostEof is set while CurrentCh is still valid; Eof follows with the next
// call.
void Tokenizer::Advance() {
  if (CurrentCh == '\n') ++Line;
  runereader::Rune r = Source->ReadRune();
  CurrentCh = r.ch;
  if (r.ch == -1) {
    Eof = true;
    NextCh = 0;
    return;
  }
  runereader::Rune next = Source->ReadRune();
  NextCh = next.ch;
  if (next.ch == -1) {
    AlmostEof = true;
  } else {
    Source->UnreadRune();
  }
}

std::string Tokenizer::ReadSymbol() {
  std::string lit;
  while (!Eof && SymbolChar(CurrentCh)) {
    Append(lit, CurrentCh);
    Advance();
  }
  return lit;
}

// May return an empty string, which the integer conversion then rejects. The first character that
// is no digit of the base ends the literal and begins the next token.
std::string Tokenizer::ReadDigits(bool hex) {
  std::string lit;
  while (!Eof && (hex ? HexDigit(CurrentCh) : BinaryDigit(CurrentCh))) {
    lit += static_cast<char>(CurrentCh);
    Advance();
  }
  return lit;
}

// A minus is taken specially only as the first character. The first dot makes the token a FLOAT,
// so 12 is an integer and -1.5 a float; the text itself is checked later, by the conversion.
Tokenizer::Token Tokenizer::ReadNumber() {
  std::string lit;
  bool sawDot = false;
  bool first = true;
  while (!Eof) {
    const std::int32_t c = CurrentCh;
    if (c == '.' && !sawDot) {
      sawDot = true;
    } else if (!(c == '-' && first) && !NumberChar(c)) {
      break;
    }
    Append(lit, c);
    Advance();
    first = false;
  }
  return {sawDot ? FLOAT : NUMBER, std::move(lit)};
}

Tokenizer::Token Tokenizer::ReadString() {
  Advance();  // the opening quote
  std::string lit;
  while (!Eof && CurrentCh != '"') {
    if (CurrentCh == '\\') {
      Advance();
      // A backslash at the very end leaves no character to append, only the end marker, so the
      // string counts as unterminated.
      if (Eof) break;
      Append(lit, CurrentCh == 'n' ? '\n' : CurrentCh);
    } else {
      Append(lit, CurrentCh);
    }
    Advance();
  }
  if (Eof) return {UNTERMINATED_STRING, std::move(lit)};
  Advance();  // the closing quote
  return {STRING, std::move(lit)};
}

Tokenizer::Token Tokenizer::NextToken() {
  while (!Eof && Space(CurrentCh)) Advance();
  if (Eof) return {EOF_TOKEN, ""};
  const std::int32_t c = CurrentCh;
  // Must be tested before the plain number, which would take the 0 and leave the x to start
  // another token.
  if (c == '0' && NextCh == 'x') {
    Advance();
    Advance();
    return {HEXNUMBER, ReadDigits(true)};
  }
  if (NumberChar(c) || (c == '-' && NumberChar(NextCh))) return ReadNumber();
  switch (c) {
    case '"':
      return ReadString();
    case '\'':
      Advance();
      return {QUOTE, "'"};
    case '`':
      Advance();
      return {BACKQUOTE, "`"};
    case ',':
      if (NextCh == '@') {
        Advance();
        Advance();
        return {COMMAAT, ",@"};
      }
      Advance();
      return {COMMA, ","};
    case '(': Advance(); return {LPAREN, "("};
    case ')': Advance(); return {RPAREN, ")"};
    case '[': Advance(); return {LBRACKET, "["};
    case ']': Advance(); return {RBRACKET, "]"};
    case '{': Advance(); return {LBRACE, "{"};
    case '}': Advance(); return {RBRACE, "}"};
    default:
      break;
  }
  // Only a dot with a space right after it is the dotted-pair mark; any other dot goes on to the
  // symbol test.
  if (c == '.' && NextCh == ' ') {
    Advance();
    return {PERIOD, "."};
  }
  if (SymbolChar(c)) return {SYMBOL, ReadSymbol()};
  if (c == '#') {
    Advance();
    if (Eof) return {ILLEGAL, "#"};
    const std::int32_t d = CurrentCh;
    switch (d) {
      case 't': Advance(); return {TRUE, "#t"};
      case 'f': Advance(); return {FALSE, "#f"};
      case 'x': Advance(); return {HEXNUMBER, ReadDigits(true)};
      case 'b': Advance(); return {BINARYNUMBER, ReadDigits(false)};
      default: {
        std::string lit = "#";
        Append(lit, d);
        Advance();
        return {ILLEGAL, std::move(lit)};
      }
    }
  }
  if (c == ';') {
    std::string lit;
    while (!Eof && CurrentCh != '\n') {
      Append(lit, CurrentCh);
      Advance();
    }
    return {COMMENT, std::move(lit)};
  }
  Advance();
  // Here the literal is the character's code in decimal, whereas an unknown # form keeps the
  // character itself. In both cases the character has been passed, so the scan moves on.
  return {ILLEGAL, std::to_string(c)};
}

// Comments are dropped here, so the parser never meets a COMMENT token.
void Tokenizer::ConsumeToken() {
  Token t = NextToken();
  while (t.kind == COMMENT) t = NextToken();
  LookaheadToken = t.kind;
  LookaheadLit = std::move(t.lit);
}

// ---------------------------------------------------------------------------------------------
// Parser.

base::Result<DataPtr> Tokenizer::ParseExpression(bool* eof) {
  // Only the constructs that recurse pay for the depth check.
  switch (LookaheadToken) {
    case QUOTE:
    case BACKQUOTE:
    case COMMA:
    case COMMAAT:
    case LPAREN:
    case LBRACKET:
    case LBRACE:
      return ParseNested(eof);
    default:
      break;
  }
  *eof = false;
  // None of these three tokens is consumed, so a further call gives the same outcome.
  switch (LookaheadToken) {
    case ILLEGAL:
      return base::Fail("Illegal character: " + LookaheadLit);
    case UNTERMINATED_STRING:
      return base::Fail(std::string("Unexpected EOF (unterminated string)"));
    case EOF_TOKEN:
      // The source marks a failed read and a true end with the same token, so its error is looked
      // at before a quiet end is reported.
      if (Source->Error()) return base::Fail(*Source->Error());
      *eof = true;
      return DataPtr();
    default:
      break;
  }
  const int kind = LookaheadToken;
  // Kind and literal are saved first because ConsumeToken overwrites both. As the token is
  // consumed before its conversion, a number that fails to convert is already behind the next
  // call.
  std::string lit = std::move(LookaheadLit);
  ConsumeToken();
  switch (kind) {
    case NUMBER:
      return ConvertInteger(lit, 10, "Integer");
    case HEXNUMBER:
      return ConvertInteger(lit, 16, "Hexadecimal");
    case BINARYNUMBER:
      return ConvertInteger(lit, 2, "Binary");
    case FLOAT:
      return ConvertFloat(lit);
    case STRING:
      return StringWithValue(std::move(lit));
    case TRUE:
      return DataPtr(LispTrue());
    case FALSE:
      return DataPtr(LispFalse());
    default:
      // Symbols, and the closing and period tokens met outside their construct.
      return DataPtr(Intern(lit));
  }
}

base::Result<DataPtr> Tokenizer::ParseNested(bool* eof) {
  *eof = false;
  if (depth_ >= kMaxReadDepth) [[unlikely]] {
    return base::Fail("Expression nested too deeply at line " + std::to_string(Line));
  }
  if (EvalStackLow()) [[unlikely]] {
    // The rest of this expression is read on a fresh stack, which moves on again if it too
    // runs low; the reader's state is this tokenizer's, and this task waits meanwhile.
    base::Result<DataPtr> result;
    // Calls ParseNestedHere rather than ParseNested, so the move itself does not repeat the
    // checks. The depth is a member and goes on counting across stacks, which keeps kMaxReadDepth
    // a limit for the whole expression.
    auto body = [&] { result = ParseNestedHere(eof); };
    if (!RunOnFreshStack(body)) return base::Fail("Expression nested too deeply at line " + std::to_string(Line));
    return result;
  }
  return ParseNestedHere(eof);
}

// Leaves through a single return so that the depth is lowered after errors too. An early return
// would leave the count raised, and the port tokenizer keeps it from one read to the next.
base::Result<DataPtr> Tokenizer::ParseNestedHere(bool* eof) {
  ++depth_;
  const int kind = LookaheadToken;
  std::string lit = std::move(LookaheadLit);
  ConsumeToken();
  base::Result<DataPtr> result;
  switch (kind) {
    case LPAREN:
      result = ParseList(eof);
      break;
    case LBRACKET:
      result = ParseByteArray(eof);
      break;
    case LBRACE:
      result = ParseFrame(eof);
      break;
    default: {
      // A separate flag lets the end of input after a quote mark become an error before the caller
      // sees it.
      bool innerEof = false;
      auto inner = ParseExpression(&innerEof);
      if (!inner) {
        result = std::move(inner);
      } else if (innerEof) {
        // A quote with nothing after it is a truncated text, not a quiet end.
        *eof = true;
        result = base::Fail("Unexpected EOF (expected an expression after " + lit + ")");
      } else {
        // The mark is rewritten as a two-element list: 'x reads as (quote x) and ,@x as
        // (unquote-splicing x).
        const char* head = kind == QUOTE       ? "quote"
                           : kind == BACKQUOTE ? "quasiquote"
                           : kind == COMMA     ? "unquote"
                                               : "unquote-splicing";
        result = InternalMakeList(Intern(head), std::move(*inner));
      }
      break;
    }
  }
  --depth_;
  return result;
}

// Runs with the opening parenthesis already consumed. When the text ends inside the list, the flag
// set by the element's read stays true beside the error, so a caller can tell a truncated list
// from a malformed one.
base::Result<DataPtr> Tokenizer::ParseList(bool* eof) {
  std::vector<DataPtr> items;
  for (;;) {
    if (LookaheadToken == RPAREN) {
      ConsumeToken();
      return ArrayToList(items);
    }
    if (LookaheadToken == PERIOD) {
      ConsumeToken();
      // Exactly one expression may follow the dot, and then the list must close: (a b . c) gives
      // the items a and b with the tail c.
      auto tail = ParseExpression(eof);
      if (!tail) return tail;
      if (*eof) return base::Fail(std::string("Unexpected EOF (expected closing parenthesis)"));
      if (LookaheadToken != RPAREN) return base::Fail(std::string("Expected ')'"));
      ConsumeToken();
      return ArrayToListWithTail(items, std::move(*tail));
    }
    auto item = ParseExpression(eof);
    if (!item) return item;
    if (*eof) return base::Fail(std::string("Unexpected EOF (expected closing parenthesis)"));
    items.push_back(std::move(*item));
  }
}

// Plain integers are packed into a byte array at once. If any element has to be computed, the
// result is code instead: [1 x] reads as (list->bytearray (list 1 x)).
base::Result<DataPtr> Tokenizer::ParseByteArray(bool* eof) {
  if (LookaheadToken == RBRACKET) {
    ConsumeToken();
    return ByteArrayWithValue({});
  }
  std::vector<DataPtr> items;
  bool allIntegers = true;
  while (LookaheadToken != RBRACKET) {
    auto item = ParseExpression(eof);
    if (!item) return item;
    if (*eof) return base::Fail(std::string("Unexpected EOF (expected closing bracket)"));
    const Data* v = *item;
    if (v != nullptr && v->Type == IntegerType) {
      if (IntegerValue(v) > 255) {
        return base::Fail("Numeric literals in a bytearray must be bytes. Encountered " + String(v) + ".");
      }
    } else {
      allIntegers = false;
      // Nil, symbols and lists pass because evaluation may turn them into numbers. Strings,
      // floats, booleans and finished byte arrays are refused while reading.
      const bool allowed = v == nullptr || v->Type == SymbolType || v->Type == ConsCellType || v->Type == AlistType;
      if (!allowed) {
        return base::Fail("Bytearray elements must be numbers, symbols, or lists (function calls). Encountered " +
                          String(v) + ".");
      }
    }
    items.push_back(std::move(*item));
  }
  ConsumeToken();
  if (allIntegers) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(items.size());
    for (const DataPtr& v : items) bytes.push_back(static_cast<std::uint8_t>(IntegerValue(v) & 0xFF));
    return ByteArrayWithValue(std::move(bytes));
  }
  // Elements that are computed: build the byte array when the expression is evaluated.
  items.insert(items.begin(), DataPtr(Intern("list")));
  return InternalMakeList(Intern("list->bytearray"), ArrayToList(items));
}

// Builds a call, not a frame: {a: 1} reads as (make-frame a: 1). The values are thus evaluated
// later, and names are not matched with values here.
base::Result<DataPtr> Tokenizer::ParseFrame(bool* eof) {
  std::vector<DataPtr> items{DataPtr(Intern("make-frame"))};
  while (LookaheadToken != RBRACE) {
    auto item = ParseExpression(eof);
    if (!item) return item;
    if (*eof) return base::Fail(std::string("Unexpected EOF (expected closing brace)"));
    items.push_back(std::move(*item));
  }
  ConsumeToken();
  return ArrayToList(items);
}

std::unique_ptr<Tokenizer> NewTokenizer(std::unique_ptr<runereader::Reader> source) {
  return std::make_unique<Tokenizer>(std::move(source));
}

std::unique_ptr<Tokenizer> NewTokenizerFromString(std::string text) {
  return NewTokenizer(std::make_unique<runereader::Reader>(std::move(text)));
}

namespace {
struct FileSlot {
  Ref<Port> port;  // held so that the address cannot be reused by another port meanwhile
  std::unique_ptr<Tokenizer> tokenizer;
};
// Allocated once and never destroyed, so no destructor runs at exit while another thread might
// still be reading.
FileSlot& TheFileSlot() {
  static FileSlot* const slot = new FileSlot;
  return *slot;
}
}  // namespace

// NewTokenizerFromFile does not take this lock itself. The caller must hold it for as long as it
// uses the returned tokenizer, because a call with another port destroys that one.
std::mutex& FileTokenizerLock() {
  static std::mutex* const mu = new std::mutex;
  return *mu;
}

Tokenizer* NewTokenizerFromFile(Port* port) {
  FileSlot& slot = TheFileSlot();
  // The same port must get the same tokenizer back, as the characters and the token read ahead
  // live there and a new one would lose them.
  if (slot.tokenizer && slot.port.get() == port) return slot.tokenizer.get();
  slot.tokenizer = std::make_unique<Tokenizer>(std::make_unique<runereader::Reader>(port->File()));
  // Set after the tokenizer is replaced, so the old port is held until the tokenizer that read
  // from it is gone.
  slot.port = Ref<Port>(port);
  return slot.tokenizer.get();
}

// ---------------------------------------------------------------------------------------------
// Host entry points.

namespace {
// The system's reason in the lower-case form error texts use ("no such file or directory").
std::string Reason(int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}
}  // namespace

base::Result<std::string> ReadFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return base::Fail("open " + path + ": " + Reason(errno));
  std::string text;
  char buf[64 * 1024];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  // Saved before fclose, which may change errno.
  const int err = errno;
  std::fclose(f);
  if (failed) return base::Fail("read " + path + ": " + Reason(err));
  return text;
}

// Returns the first expression only. Text without one gives a null value and no error, since the
// eof flag is not passed on.
base::Result<DataPtr> Parse(std::string_view text) {
  auto t = NewTokenizerFromString(std::string(text));
  bool eof = false;
  return t->ParseExpression(&eof);
}

// Appends to out as it goes, so the expressions before a syntax error remain there. The overload
// that returns a vector drops them and gives just the error.
base::Status ParseAll(std::string_view text, std::vector<DataPtr>& out) {
  auto t = NewTokenizerFromString(std::string(text));
  for (;;) {
    bool eof = false;
    auto v = t->ParseExpression(&eof);
    if (!v) return base::Fail(v.error());
    if (eof) return {};
    out.push_back(std::move(*v));
  }
}

base::Result<std::vector<DataPtr>> ParseAll(std::string_view text) {
  std::vector<DataPtr> out;
  if (auto st = ParseAll(text, out); !st) return base::Fail(st.error());
  return out;
}

base::Result<DataPtr> ParseObjectFromFileInEnv(Port* port, SymbolTableFrame*) {
  std::lock_guard g(FileTokenizerLock());
  Tokenizer* t = NewTokenizerFromFile(port);
  bool eof = false;
  auto v = t->ParseExpression(&eof);
  if (!v) return v;
  // The end is reported as a symbol of its own because a null value is also what an expression may
  // read as.
  if (eof) return DataPtr(EofSymbol());
  return v;
}

base::Result<DataPtr> ParseAndEvalAllInEnvironment(std::string_view text, SymbolTableFrame* env) {
  auto t = NewTokenizerFromString(std::string(text));
  DataPtr result;
  for (;;) {
    bool eof = false;
    auto expr = t->ParseExpression(&eof);
    if (!expr) return expr;
    // An expression that reads as nil ends the run just as the end of the text does, and the value
    // of the one before it is returned, or null if there was none.
    if (eof || NilP(*expr)) return result;
    auto value = evalHelper(*expr, env, false);
    if (!value) return value;
    result = std::move(*value);
  }
}

// Evaluates just the first expression; text that is empty or reads as nil gives null without
// calling the evaluator.
base::Result<DataPtr> ParseAndEvalInEnvironment(std::string_view text, SymbolTableFrame* env) {
  auto expr = Parse(text);
  if (!expr) return expr;
  if (NilP(*expr)) return DataPtr();
  return evalHelper(*expr, env, false);
}

// The file is read whole before anything runs, so an unreadable file evaluates nothing. Parsing
// and evaluation then alternate, so a syntax error halfway comes after the earlier expressions
// have taken effect.
base::Result<DataPtr> ProcessFileInEnvironment(const std::string& path, SymbolTableFrame* env) {
  auto text = ReadFile(path);
  if (!text) return base::Fail(text.error());
  return ParseAndEvalAllInEnvironment(*text, env);
}

base::Result<DataPtr> ProcessFile(const std::string& path) {
  return ProcessFileInEnvironment(path, GlobalEnvironment());
}

base::Result<DataPtr> ParseAndEvalAll(std::string_view text) {
  return ParseAndEvalAllInEnvironment(text, GlobalEnvironment());
}

}  // namespace parenth
