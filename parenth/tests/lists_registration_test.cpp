// Every built-in of the list, type-predicate and relational families is bound in the global
// environment as an unrestricted built-in with its argument-count specification.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parenth/callable.h"
#include "parenth/parenth.h"

namespace parenth {
namespace lists_registration_test {

// One expected binding. The specification is compared as text with argsString(): "2" is an exact
// count, "1|2" either of two, ">=1" a minimum and "*" any number.
struct Registered {
  std::string name;
  std::string argSpec;
  bool special = false;
};

std::vector<Registered> Expected() {
  std::vector<Registered> all;
  // One call covers all names that share a specification and the special flag.
  auto add = [&](std::vector<std::string> names, std::string spec, bool special = false) {
    for (auto& n : names) all.push_back({n, spec, special});
  };
  // Type predicates.
  add({"atom?", "list?", "pair?", "alist?", "nil?", "null?", "notnil?", "notnull?", "symbol?", "string?", "integer?",
       "number?", "float?", "function?", "macro?", "frame?", "bytearray?", "port?", "boolean?"},
      "1");
  // Relational and logical.
  add({"<", ">", "==", "eqv?", "eq?", "equal?", "!=", "neq?", "<=", ">="}, "2");
  add({"!", "not"}, "1");
  add({"and", "or"}, "*", true);
  // List manipulation.
  add({"list"}, "*");
  add({"make-list"}, "1|2");
  add({"length", "reverse", "flatten", "flatten*", "copy"}, "1");
  add({"cons", "partition", "sort"}, "2");
  add({"cons*"}, ">=1");
  add({"append"}, "*");
  // append! may set the variable named by its first argument, so it needs the name as written and
  // not just its value.
  add({"append!"}, "2", true);
  add({"sublist"}, "3");
  // List access.
  add({"car", "head", "cdr", "rest", "tail", "caar", "cadr", "cdar", "cddr", "caaar", "caadr", "cadar", "caddr",
       "cdaar", "cdadr", "cddar", "cdddr", "caaaar", "caaadr", "caadar", "caaddr", "cadaar", "cadadr", "caddar",
       "cadddr", "cdaaar", "cdaadr", "cdadar", "cdaddr", "cddaar", "cddadr", "cdddar", "cddddr", "first", "second",
       "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth", "tenth", "last-pair"},
      "1");
  add({"general-car-cdr", "nth", "take", "drop", "list-ref", "list-head", "list-tail"}, "2");
  // List sets.
  add({"union", "intersection", "complement"}, "*");
  return all;
}

// The check goes from the table to the environment, so a new built-in is covered once Expected has
// an entry for it.
TEST(ListsRegistration, EveryBuiltInIsBoundUnrestrictedWithItsSpecification) {
  InitLisp();
  const auto expected = Expected();
  for (const Registered& r : expected) {
    SCOPED_TRACE(r.name);
    DataPtr value = GlobalEnvironment()->ValueOf(Intern(r.name));
    const PrimitiveFunction* p = PrimitiveValue(value);
    // Stops the whole test at a name that is unbound or bound to something else, before p is used;
    // the trace tells which name it was.
    ASSERT_NE(p, nullptr);
    // Aliases are separate built-ins: head must carry the name head, not car.
    EXPECT_EQ(p->Name, r.name);
    EXPECT_EQ(p->argsString(), r.argSpec);
    EXPECT_EQ(p->Special, r.special);
    EXPECT_FALSE(p->IsRestricted);
  }
}

}  // namespace lists_registration_test
}  // namespace parenth
