// Type predicates, run as Lisp text.
#include "parenth/tests/lists_test_util.h"

namespace parenth {
namespace predicates_test {

using lists_test::RunCases;

// Association lists are a kind of their own, not a shape: a quoted list of pairs is a plain list,
// and al isn't a list until cddr reaches its empty end. The empty list counts as list and pair but
// not as atom, and it alone is nil; #f and 0 are not. Special forms such as if count as functions
// along with primitives and lambdas, but the quoted symbol car doesn't, since predicates test the
// value they receive and look up no names.
TEST(Predicates, KindsOfValues) {
  RunCases({
      {"(atom? 1)", "#t"},
      {"(atom? 1.5)", "#t"},
      {"(atom? 'a)", "#t"},
      {"(atom? \"s\")", "#t"},
      {"(atom? #f)", "#t"},
      {"(atom? '())", "#f"},
      {"(atom? '(1))", "#f"},
      {"(atom? car)", "#f"},
      {"(list? '())", "#t"},
      {"(pair? '())", "#t"},
      {"(list? '(1 . 2))", "#t"},
      {"(list? al)", "#f"},
      {"(list? (car al))", "#f"},
      {"(list? 5)", "#f"},
      {"(list? (cdr al))", "#f"},
      {"(list? (cddr al))", "#t"},
      {"(alist? al)", "#t"},
      {"(alist? '())", "#f"},
      {"(alist? '((a . 1)))", "#f"},
      {"(nil? '())", "#t"},
      {"(null? (cdr '(1)))", "#t"},
      {"(nil? #f)", "#f"},
      {"(nil? 0)", "#f"},
      {"(notnil? '(1))", "#t"},
      {"(notnull? '())", "#f"},
      {"(symbol? 'a)", "#t"},
      {"(symbol? \"a\")", "#f"},
      {"(string? \"a\")", "#t"},
      {"(string? 'a)", "#f"},
      {"(integer? 1)", "#t"},
      {"(integer? 1.5)", "#f"},
      {"(number? 1.5)", "#t"},
      {"(number? 1)", "#t"},
      {"(number? \"1\")", "#f"},
      {"(float? 1.5)", "#t"},
      {"(float? 1)", "#f"},
      {"(function? car)", "#t"},
      {"(function? if)", "#t"},
      {"(function? (lambda (x) x))", "#t"},
      {"(function? 'car)", "#f"},
      {"(macro? car)", "#f"},
      {"(bytearray? b)", "#t"},
      {"(bytearray? '(1 2))", "#f"},
      {"(frame? b)", "#f"},
      {"(port? 1)", "#f"},
      {"(boolean? #t)", "#t"},
      {"(boolean? #f)", "#t"},
      {"(boolean? '())", "#f"},
  });
}

}  // namespace predicates_test
}  // namespace parenth
