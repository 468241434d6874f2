// Frame built-ins, run as Lisp text through the evaluator: slots, inheritance, methods with
// `self`, super sends, clone, keys and values, and the JSON built-ins.
#include <gtest/gtest.h>

#include "parenth/testing.h"

namespace parenth {
namespace frames_test {

using testing::EvalCase;
using testing::RunEvalCases;

// The cases share f and follow its b: slot through its life: absent, set to 5, then 6, removed
// (#t), and removed again (#f). A key such as a: also works as a function: (a: f) reads the slot,
// (a:? f) tests for it and (b:! f 6) writes it.
TEST(FramesTest, MakeFrameAndSlotAccess) {
  // Presence decides whether get-slot fails, not the value: n: holds nil and reads as (), while
  // missing: is an error unless get-slot-or-nil is used. When make-frame gets a key twice, the
  // later value wins. Removing from nil counts as nothing to remove and gives #f, but removing
  // from 5 is an error.
  RunEvalCases({
      {"{}", "{}"},
      {"(equal? {a: 1 b: 2} (make-frame a: 1 b: 2))", "#t"},
      {"(make-frame a: 1 a: 2)", "{a: 2}"},
      {"(make-frame a: 1 b:)", "Frames must be initialized with an even number of arguments.", EvalCase::kErrorContains},
      {"(make-frame 'a 1)", "Frame keys must be naked symbols, but was given a.", EvalCase::kErrorContains},
      {"(define f {a: 1 n: nil})", "{a: 1 n: ()}"},
      {"(get-slot f a:)", "1"},
      {"(a: f)", "1"},
      {"(get-slot f n:)", "()"},
      {"(get-slot f missing:)", "get-slot requires an existing slot, but was given missing:.", EvalCase::kErrorContains},
      {"(get-slot-or-nil f missing:)", "()"},
      {"(has-slot? f a:)", "#t"},
      {"(a:? f)", "#t"},
      {"(has-slot? f b:)", "#f"},
      {"(set-slot! f b: 5)", "5"},
      {"(b:! f 6)", "6"},
      {"(get-slot f b:)", "6"},
      {"(remove-slot! f b:)", "#t"},
      {"(remove-slot! f b:)", "#f"},
      {"(remove-slot! '() a:)", "#f"},
      {"(remove-slot! 5 a:)", "remove-slot! requires a frame as it's first argument, but was given 5.",
       EvalCase::kErrorContains},
      {"(get-slot 5 a:)", "get-slot requires a frame as it's first argument, but was given 5.", EvalCase::kErrorContains},
      {"(get-slot f 'a)", "get-slot requires a naked symbol as it's second argument, but was given a.",
       EvalCase::kErrorContains},
      {"(has-slot? f \"a\")", R"(has-slot? requires a naked symbol as it's second argument, but was given "a".)",
       EvalCase::kErrorContains},
      {"(get-slot-or-nil '(1) a:)", "get-slot-or-nil requires a frame as it's first argument, but was given (1).",
       EvalCase::kErrorContains},
      {"(set-slot! f 5 1)", "set-slot! requires a naked symbol as it's second argument, but was given 5.",
       EvalCase::kErrorContains},
  });
}

// Reads fall through to the parent, but writes and removals stay on the receiver. Removing x: from
// obj therefore gives #f and leaves base at 1, and setting it to 2 gives obj a slot of its own
// while base still reads 1.
TEST(FramesTest, InheritanceThroughParentSlots) {
  // Expected texts list slots by name, not in the order they were written, so a new case has to do
  // the same. The last case climbs two levels: the literal frame has no deep:, nor has mid, and
  // top supplies 3.
  RunEvalCases({
      {"(define base {greet: (lambda () 'hi) x: 1})", "{greet: <function: unnamed> x: 1}"},
      {"(define obj {proto*: base})", "{proto*: {greet: <function: unnamed> x: 1}}"},
      {"(has-slot? obj greet:)", "#t"},
      {"(get-slot obj x:)", "1"},
      {"(send obj greet:)", "hi"},
      {"(greet:> obj)", "hi"},
      {"(frame-keys obj)", "(proto*:)"},
      {"(remove-slot! obj x:)", "#f"},
      {"(get-slot base x:)", "1"},
      {"(set-slot! obj x: 2)", "2"},
      {"(get-slot obj x:)", "2"},
      {"(get-slot base x:)", "1"},
      // An own slot holding nil hides the inherited one.
      {"(set-slot! obj greet: nil)", "()"},
      {"(get-slot obj greet:)", "()"},
      // A parent slot holding a number is an ordinary slot and adds no parent.
      {"(define p {p*: 5})", "{p*: 5}"},
      {"(get-slot p p*:)", "5"},
      {"(has-slot? p x:)", "#f"},
      // Parents of parents are searched too.
      {"(define top {deep: 3})", "{deep: 3}"},
      {"(define mid {up*: top})", "{up*: {deep: 3}}"},
      {"(get-slot {up*: mid} deep:)", "3"},
  });
}

// Wrapping set-slot! in a begin that ends in #t keeps the cyclic frame from being the result,
// which would have to be printed for the comparison. For the same reason b is defined, and its
// text compared, before the link from a back to b closes the cycle.
TEST(FramesTest, CyclicParentsTerminate) {
  // Frames that are each other's parents are never freed: the environment holding them is kept.
  RunEvalCases({
      {"(define me {a: 1})", "{a: 1}"},
      {"(begin (set-slot! me self*: me) #t)", "#t"},
      {"(has-slot? me missing:)", "#f"},
      {"(get-slot-or-nil me missing:)", "()"},
      {"(get-slot me a:)", "1"},
      {"(define a {x: 1})", "{x: 1}"},
      {"(define b {y: 2 up*: a})", "{up*: {x: 1} y: 2}"},
      {"(begin (set-slot! a up*: b) #t)", "#t"},
      {"(has-slot? a missing:)", "#f"},
      {"(get-slot a y:)", "2"},
      {"(get-slot b x:)", "1"},
      {"(lisp->json {me*: me})", R"("{\"me*\":{\"a\":1,\"self*\":null}}")"},
  }, testing::KeptTestEnvironment());
}

// Methods see the receiver's slots as plain names, so n and inc need no explicit self. The
// definitions end in 'ok so that the text of these frames need not be spelled out.
TEST(FramesTest, MethodsRunWithSelf) {
  // The cases add up on one obj. The first inc: reads the inherited 0 and stores 5 in obj; twice:
  // adds 1 two times and gives 7; apply-slot then adds 10 and 1, for 17 and 18. Meanwhile base
  // stays at 0. In the apply-slot cases the last argument is a list that is spread: 1 2 '(3 4)
  // arrives as a = 1 and r = (2 3 4). For adder, the own method gets a = 1 and r = (2) and passes
  // on 100, 1 and 2, which makes 103.
  RunEvalCases({
      {"(begin (define base {n: 0 inc: (lambda (by) (set! n (+ n by)) n) me: (lambda () self) "
       "twice: (lambda (by) (inc by) (inc by)) greet: (lambda () 'base-hi)}) 'ok)",
       "ok"},
      {"(begin (define obj {proto*: base}) 'ok)", "ok"},
      // set! of an inherited slot gives the receiver its own slot.
      {"(send obj inc: 5)", "5"},
      {"(get-slot obj n:)", "5"},
      {"(get-slot base n:)", "0"},
      {"(eq? (send obj me:) obj)", "#t"},
      {"(eq? (me:> obj) obj)", "#t"},
      // A method called by its plain name from another method runs on the same frame.
      {"(send obj twice: 1)", "7"},
      {"(get-slot obj n:)", "7"},
      {"(get-slot base n:)", "0"},
      {"(apply-slot obj inc: '(10))", "17"},
      {"(apply-slot obj inc: 1 '())", "18"},
      {"(apply-slot {m: (lambda (a . r) (cons a r))} m: 1 2 '(3 4))", "(1 2 3 4)"},
      {"(apply-slot {m: (lambda () 'none)} m: '())", "none"},
      // Super sends run the inherited method, skipping the receiver's own slot.
      {"(begin (define child {proto*: base greet: (lambda () (list 'child (send-super greet:)))}) 'ok)", "ok"},
      {"(send child greet:)", "(child base-hi)"},
      {"(begin (define child2 {proto*: base greet: (lambda () (list 'c2 (greet:^)))}) 'ok)", "ok"},
      {"(send child2 greet:)", "(c2 base-hi)"},
      {"(begin (define adder {proto*: {add: (lambda (a b c) (+ a b c))} "
       "add: (lambda (a . r) (apply-slot-super add: 100 a r))}) 'ok)",
       "ok"},
      {"(send adder add: 1 2)", "103"},
      {"(begin (define lonely {m: (lambda () (send-super m:))}) 'ok)", "ok"},
      {"(send lonely m:)", "Message sent must select a function slot but was Nil.", EvalCase::kErrorContains},
      {"(begin (define bad {up*: {m: 5} m: (lambda () (send-super m:))}) 'ok)", "ok"},
      {"(send bad m:)", "Message sent must select a function slot but was Integer.", EvalCase::kErrorContains},
      {"(begin (define sel {up*: base m: (lambda () (send-super 5))}) 'ok)", "ok"},
      {"(send sel m:)", "Selector must be a naked symbol but was Integer.", EvalCase::kErrorContains},
  });
}

// The super forms take no frame argument and find the receiver through the running method, so at
// top level, where there is none, they fail whatever the selector is.
TEST(FramesTest, SendErrors) {
  // Slots x: and n: exist, so sending x: gets as far as the check for a function, and the message
  // names the type found; y: and missing: stop earlier, at the check that the slot exists. An
  // error raised while evaluating an argument, like boom, is reported as it is and the method's
  // result does not replace it.
  RunEvalCases({
      {"(define f {x: 5 n: nil})", "{n: () x: 5}"},
      {"(send f x:)", "send requires a function slot, but was given a slot containing a Integer.", EvalCase::kErrorContains},
      {"(send f missing:)", "send requires an existing slot, but was given missing:.", EvalCase::kErrorContains},
      {"(send 5 x:)", "send requires a frame as it's first argument, but was given 5.", EvalCase::kErrorContains},
      {"(send f 'x)", "send requires a naked symbol as it's second argument, but was given x.", EvalCase::kErrorContains},
      {"(send-super greet:)", "send-super can only be used within the context of a frame.", EvalCase::kErrorContains},
      {"(apply-slot-super greet: '())", "apply-slot-super can only be used within the context of a frame.",
       EvalCase::kErrorContains},
      {"(apply-slot 5 x: '())", "apply-slot requires a frame as it's first argument, but was given 5.",
       EvalCase::kErrorContains},
      {"(apply-slot f 'x '())", "apply-slot requires a naked symbol as it's second argument, but was given x.",
       EvalCase::kErrorContains},
      {"(apply-slot f y: '())", "apply-slot requires an existing slot, but was given y:.", EvalCase::kErrorContains},
      {"(apply-slot f x: '())", "apply-slot requires a function slot, but was given a slot containing a Integer.",
       EvalCase::kErrorContains},
      {"(apply-slot {m: (lambda (a) a)} m: 1 2)", "The last argument to apply must be a list", EvalCase::kErrorContains},
      {"(apply-slot {m: (lambda (a) a)} m: (error 'boom) '())", "boom", EvalCase::kErrorContains},
  });
}

// Cloning copies the slots, not what they hold. Setting a: on c leaves f at 1, but the list in l:
// belongs to both, so changing its first element through c makes f read (7 2). The parent slot is
// carried over as well, which is how c still finds z: as 26.
TEST(FramesTest, CloneKeysAndValues) {
  // Key and value lists are compared as text for frames with at most one slot; for f only the
  // length is checked, so no order is assumed. The count is 3 for a:, l: and up*:, as the
  // inherited z: is not included.
  RunEvalCases({
      {"(define f {a: 1 l: (list 1 2) up*: {z: 26}})", "{a: 1 l: (1 2) up*: {z: 26}}"},
      {"(define c (clone f))", "{a: 1 l: (1 2) up*: {z: 26}}"},
      {"(set-slot! c a: 9)", "9"},
      {"(get-slot f a:)", "1"},
      // Slot values are shared: a list changed in place shows through both frames.
      {"(set-car! (get-slot c l:) 7)", "7"},
      {"(get-slot f l:)", "(7 2)"},
      {"(get-slot c z:)", "26"},
      {"(clone 5)", "clone requires a frame as it's argument, but was given 5.", EvalCase::kErrorContains},
      {"(frame-keys {})", "()"},
      {"(frame-keys {a: 1})", "(a:)"},
      {"(frame-values {a: 1})", "(1)"},
      {"(length (frame-keys f))", "3"},
      {"(frame-keys 5)", "frame-keys requires a frame as it's argument, but was given 5.", EvalCase::kErrorContains},
      {"(frame-values 5)", "frame-values requires a frame as it's argument, but was given 5.", EvalCase::kErrorContains},
  });
}

// The two directions are not exact inverses: JSON null and [] both become (), and () is written
// back as []. A function has no JSON form: as a slot value it is left out together with its key,
// and on its own it becomes an empty string.
TEST(FramesTest, JsonBuiltins) {
  RunEvalCases({
      {R"((json->lisp "{\"a\":1,\"b\":[true,2.5],\"n\":null}"))", "{a: 1 b: (#t 2.5) n: ()}"},
      {R"((get-slot (json->lisp "{\"n\":null}") n:))", "()"},
      {R"((json->lisp "[]"))", "()"},
      {R"((json->lisp "{}"))", "{}"},
      {R"((json->lisp "12345678901234567"))", "12345678901234567"},
      {R"((json->lisp "{\"a\":"))", R"(Badly formed json: '{"a":')", EvalCase::kErrorContains},
      {R"((json->lisp ""))", "Badly formed json: ''", EvalCase::kErrorContains},
      {"(json->lisp 5)", "json->lisp requires a string as it's argument, but was given 5.", EvalCase::kErrorContains},
      {"(lisp->json {b: 2 a: 1 f: (lambda () 1) s: \"<&>\"})", R"("{\"a\":1,\"b\":2,\"s\":\"\u003c\u0026\u003e\"}")"},
      {"(lisp->json (list 1 1.5 #t nil))", R"("[1,1.5,true,[]]")"},
      {"(lisp->json (lambda () 1))", R"("\"\"")"},
  });
}

}  // namespace frames_test
}  // namespace parenth
