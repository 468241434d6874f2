// The reader's tokenizer (one token of lookahead) and its recursive-descent parser.
//
// A tokenizer is used by one task at a time. `NewTokenizerFromFile` keeps one process-wide
// slot for the port read most recently, so consecutive reads of a port continue where the last
// one stopped; the slot is guarded by a lock, held while a read through it runs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "lib/base/error.h"
#include "parenth/data.h"
#include "parenth/internal/runereader.h"

namespace parenth {

class Port;

// Token kinds, as stored in `LookaheadToken`.
enum TokenKind : int {
  ILLEGAL = 0,
  SYMBOL = 1,
  NUMBER = 2,
  HEXNUMBER = 3,
  BINARYNUMBER = 4,
  FLOAT = 5,
  STRING = 6,
  QUOTE = 7,
  BACKQUOTE = 8,
  COMMA = 9,
  COMMAAT = 10,
  LPAREN = 11,
  RPAREN = 12,
  LBRACKET = 13,
  RBRACKET = 14,
  LBRACE = 15,
  RBRACE = 16,
  PERIOD = 17,
  TRUE = 18,
  FALSE = 19,
  COMMENT = 20,
  EOF_TOKEN = 21,
  // A string that the input ended inside of. Kept in hand like an illegal token.
  UNTERMINATED_STRING = 22,
};

// Deepest nesting the reader accepts; far beyond any real source, well inside a task's stack.
inline constexpr int kMaxReadDepth = 10000;

class Tokenizer {
 public:
  // Already advanced to the first character and holding the first token.
  explicit Tokenizer(std::unique_ptr<runereader::Reader> source);

  int LookaheadToken = EOF_TOKEN;
  std::string LookaheadLit;
  std::unique_ptr<runereader::Reader> Source;
  std::int32_t CurrentCh = 0;
  std::int32_t NextCh = 0;
  bool Eof = false;
  bool AlmostEof = false;
  // The line of `CurrentCh`, counted from 1, for error texts.
  std::int64_t Line = 1;

  void Advance();
  // Reads the next token into `LookaheadToken` and `LookaheadLit`, skipping comments.
  void ConsumeToken();

  // One expression. At the end of input: null with `*eof` set and no error.
  base::Result<DataPtr> ParseExpression(bool* eof);

 private:
  struct Token {
    int kind;
    std::string lit;
  };
  Token NextToken();
  std::string ReadSymbol();
  std::string ReadDigits(bool hex);
  Token ReadNumber();
  Token ReadString();

  // The nesting of the expression being read: lists, byte arrays, frame constructors and
  // quote forms each recurse once, so input nested deeper than `kMaxReadDepth` is a read error
  // instead of a stack overflow. Where the task's stack runs low first, the read goes on on a
  // larger stack, so the limit is the same on every task and in every build.
  int depth_ = 0;
  base::Result<DataPtr> ParseNested(bool* eof);
  base::Result<DataPtr> ParseNestedHere(bool* eof);
  base::Result<DataPtr> ParseList(bool* eof);
  base::Result<DataPtr> ParseByteArray(bool* eof);
  base::Result<DataPtr> ParseFrame(bool* eof);
};

std::unique_ptr<Tokenizer> NewTokenizer(std::unique_ptr<runereader::Reader> source);
std::unique_ptr<Tokenizer> NewTokenizerFromString(std::string text);

// The tokenizer of `port`: the one made for it by the previous call when that call was for the
// same port, else a new one. The caller holds `FileTokenizerLock()` while it uses the result.
Tokenizer* NewTokenizerFromFile(Port* port);
std::mutex& FileTokenizerLock();

}  // namespace parenth
