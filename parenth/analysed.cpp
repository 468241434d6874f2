// Analysed bodies of user functions (see internal/analysed.h).
//
// A node stands for one expression of the body and evaluates as `evalHelper` would evaluate
// that expression in the call environment: the same order, the same lookups (and the marks
// they leave on functions), the same errors with the same context, the same values. Where
// that cannot be known when the body is analysed, the node finds out when it runs and hands
// the expression to the tree walk:
// - every node first asks `Fast`: a break, a step, the trace, a watch, an error that opens the
//   debugger, or the profiler need the tree walk's work at every step (the node in progress
//   when one is set hands its expression on), and a change in place to a cell the analysis
//   read makes its nodes stale; then it checks a bounded task's bound, once per expression as
//   evalHelper does, so a bound trips at the same expression on both paths;
// - in the console the nodes that may be seen in progress note themselves on a stack of this
//   task's, which the tree walk, a dump or the debugger writes to the environments' own stacks
//   when they need them (see `FlushConsoleListing`);
// - restricted built-ins are refused by the built-ins' own checks against the call
//   environment, which is the same on both paths;
// - a form node (if, cond, ...) checks that its head still names the interpreter's own form;
// - a call node looks its head up as the tree walk does, then calls a user function or a
//   built-in function directly (and a form that only evaluates its arguments first, with their
//   values) and leaves every other head to the tree walk's application;
// - inside a local form the nodes evaluate in the form's environment, where a parameter's
//   name may be bound again (by the form or by a define), so names are looked up in full there;
// - a call from an analysed body (or from a built-in) to a function whose analysis allows it
//   runs without its call environment and the environments of its let and let* forms: its
//   parameters and locals are slots resolved by the analysis, other names are looked up from
//   the function's own environment as from a child that binds nothing else, and built-ins that
//   use their environment only for the restriction check and error reports get the function's
//   own. The first thing that needs the environments (the tree walk, a closure, another
//   built-in, a callee that makes its own) makes them all as they stand at that point, the
//   caller's first, so that every `Previous` link is the one the tree walk makes.
// Nodes keep the cells of their expressions alive, so a stale node can still hand its own
// expression to the tree walk.
#include "parenth/internal/analysed.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "lib/base/format.h"
#include "parenth/callable.h"
#include "parenth/debug_hooks.h"
#include "parenth/environment.h"
#include "parenth/eval.h"
#include "parenth/internal/cells.h"
#include "parenth/num_util.h"
#include "parenth/primitives.h"
#include "parenth/systems_util.h"
#include "parenth/task_bounds.h"

namespace parenth::internal {

// Types that the file's classes hold as fields: named, so that those classes may keep them.
namespace analysed_nodes {


constexpr std::size_t kMaxParams = 8;   // parameters read from their binding directly
constexpr std::size_t kMaxSlots = 16;   // parameters and locals of a call run without its environment
constexpr std::size_t kMaxScopes = 6;   // local forms open at once in such a call
constexpr std::size_t kMaxLocals = 8;   // names of one local form run without its environment
constexpr std::size_t kMaxArgs = 8;     // arguments of a call node
constexpr std::size_t kArrayArgs = 4;   // as the built-ins' own array path
constexpr int kMaxDepth = 48;           // deeper code is left to the tree walk
constexpr std::size_t kMaxNodes = 2048;
constexpr std::size_t kMaxAnalysedNodes = 4 * kMaxNodes;  // a body with the lambdas inside it
constexpr int kMaxAnalyses = 4;         // a body that goes stale more often stays on the tree walk
// A closure made for one event and called a few times costs more to analyse than it saves.
constexpr std::uint32_t kCallsBeforeAnalysis = 16;

// The interpreter's own forms, as the global environment bound them at start-up.
enum Form { kIf, kCond, kAnd, kOr, kBegin, kQuote, kWhen, kUnless, kLet, kLetStar, kLetrec, kLambda, kForms };
constexpr const char* kFormNames[kForms] = {"if",   "cond", "and",    "or",     "begin", "quote",
                                            "when", "unless", "let", "let*", "letrec", "lambda"};
std::atomic<Data*> standardForms[kForms];

// Built-ins whose answer a call node computes itself, for the arguments it knows (any other
// arguments go to the built-in's body): arithmetic and comparisons of Integers (a quotient by a
// divisor other than 0), the extremes of a list of Integers, the type predicates, the car/cdr
// walks, and equality of two Integers. Each gives what the built-in's body gives for those
// arguments, and none of them can fail there.
enum Quick {
  kAdd, kSub, kMul, kLess, kGreater, kLessEqual, kGreaterEqual, kNot,
  kIntegerP, kStringP, kSymbolP, kNilP, kListP,
  kCar, kCdr, kCadr, kCddr, kCaddr,
  kEqual, kEqv, kEq, kSame,
  kQuotient, kDivide, kMin, kMax,
  kQuicks, kNoQuick = kQuicks
};
constexpr const char* kQuickNames[kQuicks] = {"+",        "-",       "*",       "<",    ">",     "<=",   ">=",
                                              "not",      "integer?", "string?", "symbol?", "nil?", "list?", "car",
                                              "cdr",      "cadr",    "cddr",    "caddr", "equal?", "eqv?", "eq?",
                                              "==",       "quotient", "/",      "min",   "max"};
std::atomic<Data*> standardQuicks[kQuicks];

inline bool IntegerCell(const Data* d) { return d != nullptr && d->Type == IntegerType; }
inline bool OfType(const Data* d, std::uint8_t type) { return d != nullptr && d->Type == type; }

constexpr std::size_t kMaxQuickList = 64;

// The car/cdr walks, as `WalkList` takes their paths: the steps from the argument, 'a' for car.
constexpr const char* kQuickWalks[] = {"a", "d", "da", "dd", "dda"};

// `out` = the value of the built-in `q` for these values, when it is one of the cases computed
// here; false otherwise.
inline bool QuickValue(int q, Data* const* v, std::size_t n, DataPtr& out) {
  if (q >= kNot && q <= kListP) {
    if (n != 1) return false;
    const Data* d = v[0];
    bool truth;
    switch (q) {
      case kNot:
        truth = !BooleanValue(d);
        break;
      case kIntegerP:
        truth = OfType(d, IntegerType);
        break;
      case kStringP:
        truth = OfType(d, StringType);
        break;
      case kSymbolP:
        truth = OfType(d, SymbolType);
        break;
      case kNilP:
        truth = NilP(d);
        break;
      default:  // kListP: the empty list, in whichever form, counts as a list
        truth = NilP(d) || d->Type == ConsCellType;
        break;
    }
    out = DataPtr(BooleanWithValue(truth));
    return true;
  }
  if (q >= kCar && q <= kCaddr) {
    if (n != 1) return false;
    const Data* c = v[0];
    for (const char* step = kQuickWalks[q - kCar]; *step != 0 && c != nullptr; ++step) {
      c = IsConsKind(c) ? (*step == 'a' ? Car(c) : Cdr(c)) : nullptr;
    }
    out = c != nullptr ? DataPtr(const_cast<Data*>(c)) : EmptyCons();
    return true;
  }
  if (q == kMin || q == kMax) {
    // A proper list of Integers, not too long to walk here; anything else goes to the body.
    if (n != 1 || v[0]->Type != ConsCellType || NilP(v[0])) return false;
    std::int64_t best = 0;
    std::size_t count = 0;
    const Data* c = v[0];
    for (; IsConsKind(c) && NotNilP(c); c = Cdr(c)) {
      const Data* d = Car(c);
      if (!IntegerCell(d) || ++count > kMaxQuickList) return false;
      const std::int64_t x = RefCountedAccess::IntOf(d);
      if (count == 1 || (q == kMax ? x > best : x < best)) best = x;
    }
    if (c != nullptr && NotNilP(c)) return false;
    out = IntegerWithValue(best);
    return true;
  }
  if (n != 2 || !IntegerCell(v[0]) || !IntegerCell(v[1])) return false;
  const std::int64_t a = RefCountedAccess::IntOf(v[0]), b = RefCountedAccess::IntOf(v[1]);
  switch (q) {
    case kAdd:
      out = IntegerWithValue(WrapAdd(a, b));
      return true;
    case kSub:
      out = IntegerWithValue(WrapSub(a, b));
      return true;
    case kMul:
      out = IntegerWithValue(WrapMul(a, b));
      return true;
    case kLess:
      out = DataPtr(BooleanWithValue(a < b));
      return true;
    case kGreater:
      out = DataPtr(BooleanWithValue(a > b));
      return true;
    case kLessEqual:
      out = DataPtr(BooleanWithValue(a <= b));
      return true;
    case kGreaterEqual:
      out = DataPtr(BooleanWithValue(a >= b));
      return true;
    case kQuotient:
    case kDivide:
      if (b == 0) return false;  // the body's error
      out = IntegerWithValue(WrapDiv(a, b));
      return true;
    case kEqual:
    case kEqv:
    case kEq:
    case kSame:
      // The comparison fails as too deep where the stack runs low, as the body's does.
      if (v[0] != v[1] && PrintStackLow()) return false;
      out = DataPtr(BooleanWithValue(a == b));
      return true;
    default:
      return false;
  }
}

// Analyses are shared by a function record, the analyses that replaced them, and the closures
// made from a lambda node together with that node: each holds one reference.
void RetainAnalysedBody(AnalysedBody* b) noexcept;
void ReleaseAnalysedBody(AnalysedBody* b) noexcept;

class LetNode;
struct Activation;

// `n` values, null at first, on the host stack. All N start null (a few wide stores, cheaper
// than a loop that stops at `n`); only the first `n` can be set, so only they are released.
template <std::size_t N>
class Values {
 public:
  explicit Values(std::size_t n) noexcept : n_(n) {
    for (std::size_t i = 0; i < N; ++i) ::new (static_cast<void*>(raw_ + i * sizeof(DataPtr))) DataPtr();
  }
  ~Values() {
    for (std::size_t i = 0; i < n_; ++i) (*this)[i].~DataPtr();
  }
  Values(const Values&) = delete;
  Values& operator=(const Values&) = delete;
  DataPtr& operator[](std::size_t i) noexcept { return data()[i]; }
  DataPtr* data() noexcept { return std::launder(reinterpret_cast<DataPtr*>(raw_)); }

 private:
  alignas(DataPtr) unsigned char raw_[N * sizeof(DataPtr)];
  const std::size_t n_;
};

// A call run from its analysis without its environment (see `CallWithoutEnvironment`): the
// parameters and the locals of its local forms are slots here, resolved when the body was
// analysed, until something needs the environments the tree walk would have made (anything
// handed to the tree walk, a closure, a built-in that uses its call environment, a callee that
// makes its own). `Materialise` then makes them all at once, as they would stand at this point,
// and the call goes on in them.
struct VirtualFrame {
  VirtualFrame(Function* f, const AnalysedBody* b, std::size_t slotCount, Activation* from, SymbolTableFrame* fromEnv)
      : fn(f), body(b), caller(from), callerEnv(fromEnv), slots(slotCount) {}
  Function* const fn;
  const AnalysedBody* const body;
  // The caller when it is itself such a call (made first, so that it is this call's `Previous`),
  // else the caller's environment.
  Activation* const caller;
  SymbolTableFrame* const callerEnv;
  Values<kMaxSlots> slots;
  // The local forms open now, innermost last, and how many of their names are bound yet.
  struct Open {
    const LetNode* let;
    std::size_t bound;
  };
  Open open[kMaxScopes];
  std::size_t depth = 0;
  // Once made: the call environment, then the environment of each open local form.
  std::optional<std::array<Ref<SymbolTableFrame>, kMaxScopes + 1>> made;
};

struct Activation {
  Activation(SymbolTableFrame* e, std::uint64_t ep, VirtualFrame* v) noexcept
      : env(e), epoch(ep), virt(v != nullptr), vf(v) {}
  SymbolTableFrame* env;
  const std::uint64_t epoch;
  // Read only for the parameters, once they are set.
  const Binding* params[kMaxParams];
  std::optional<base::Error> error;
  // Set while the call runs without its environment; `env` is then the function's own
  // environment, where the names that are no parameter or local are found.
  bool virt;
  VirtualFrame* const vf;
};

void Materialise(Activation& a);

// Nothing asks for the tree walk, and the analysis is not stale.
inline bool Fast(const Activation& a) { return analysisState.load(std::memory_order_acquire) == a.epoch; }

// A bounded task's allowance, deadline and stop signal, checked once per expression as the tree
// walk's evalHelper checks them; false, with the bound's error, once it has tripped.
inline bool WithinBound(Activation& a) {
  if (auto within = CheckBound(); !within) [[unlikely]] {
    a.error.emplace(std::move(within.error()));
    return false;
  }
  return true;
}

// The console's pending entries (see `FlushConsoleListing`): the nodes in progress on this task
// that the tree walk would have pushed onto their environment's stack, innermost last. An entry
// names its environment once it is known: at once in a call with its environment, when it is
// written in one without (`depth` local forms open then). The first `written` entries are on
// their environments' stacks, at `place`.
struct PendingEntry {
  Data* expr;
  Activation* a;
  SymbolTableFrame* env;
  std::size_t depth;
  std::size_t place;
};
struct PendingEntries {
  PendingEntry* items;
  std::size_t size, capacity, written;
};
constinit thread_local PendingEntries pending{nullptr, 0, 0, 0};

void GrowPending();
void WritePending();

inline bool Listing(const Activation& a) { return (a.epoch & kListForConsole) != 0; }

// One node's entry on the console's stack while it evaluates, for the nodes that the console
// may see in progress (anything that calls out or has parts that do) or failed. Pushed after the
// bound's check, as the tree walk pushes its entry; on success popped as the tree walk pops it,
// on failure kept, with the nodes around it written first so that the stack stays in order.
class ListedNode {
 public:
  ListedNode(Activation& a, Data* expr, bool push) : expr_(expr) {
    if (push) Push(a);
  }
  ~ListedNode() {
    if (!pushed_) return;
    const std::size_t top = --pending.size;
    if (pending.written > top) [[unlikely]] {
      const PendingEntry& e = pending.items[top];
      pending.written = top;
      if (ok_) {
        e.env->PopCurrentCode(e.place, e.expr);
      } else {
        e.env->KeepCurrentExpression(e.place, e.expr);
      }
    }
  }
  ListedNode(const ListedNode&) = delete;
  ListedNode& operator=(const ListedNode&) = delete;

  // The entry of a node pushed only once it is known to call out (a call that may compute its
  // built-in's answer itself): its arguments, evaluated before, could not be seen in progress.
  void Push(Activation& a) {
    if (pushed_) return;
    if (pending.size == pending.capacity) [[unlikely]] GrowPending();
    PendingEntry& e = pending.items[pending.size++];
    e.expr = expr_;
    e.a = &a;
    // The environment and depth are read only once the entry is written (`WritePending`), for
    // the entries that are: a call without its environments knows its depth then no more, so it
    // is kept now.
    if (a.virt) {
      e.env = nullptr;
      e.depth = a.vf->depth;
    } else {
      e.env = a.env;
    }
    pushed_ = true;
  }
  bool Done(Activation& a, bool ok) {
    ok_ = ok;
    if (ok) return true;
    Push(a);
    WritePending();
    return false;
  }

 private:
  Data* const expr_;
  bool pushed_ = false;
  bool ok_ = false;
};

inline bool Naked(const Data* sym) { return (RefCountedAccess::SymbolBits(sym) & kSymbolNaked) != 0; }
inline bool Shortcut(const Data* sym) { return (RefCountedAccess::SymbolBits(sym) & kSymbolShortcutHead) != 0; }

// Every task that runs a body reads its nodes at every step, so each node has cache lines of
// its own: a neighbouring heap object written by one task would otherwise slow every other
// task's reads of the node (four tasks running one function ran a quarter slower).
class alignas(64) Node {
 public:
  explicit Node(Data* expr) : expr_(expr) {}
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  // As `evalHelper(expr, env, false)`; on failure the error is in `a.error`.
  virtual bool Eval(Activation& a, DataPtr& out) const = 0;
  // Whether the node only hands its expression to the tree walk.
  virtual bool Walks() const { return false; }

 protected:
  bool Walk(Activation& a, DataPtr& out) const {
    if (a.virt) Materialise(a);
    auto v = evalHelper(expr_.get(), a.env, false);
    if (!v) return Failed(a, std::move(v.error()));
    out = std::move(*v);
    return true;
  }
  static bool Failed(Activation& a, base::Error e) {
    a.error.emplace(std::move(e));
    return false;
  }
  const DataPtr expr_;
};
using NodePtr = std::unique_ptr<Node>;

bool EvalSequence(const std::vector<NodePtr>& nodes, Activation& a, DataPtr& out) {
  DataPtr value;
  for (const NodePtr& n : nodes) {
    DataPtr v;
    if (!n->Eval(a, v)) return false;
    value = std::move(v);
  }
  out = std::move(value);
  return true;
}

// What the analysis does not know.
class WalkNode final : public Node {
 public:
  using Node::Node;
  bool Eval(Activation& a, DataPtr& out) const override { return Walk(a, out); }
  bool Walks() const override { return true; }
};

// An expression that evaluates to itself (null included).
class ConstNode final : public Node {
 public:
  using Node::Node;
  bool Eval(Activation& a, DataPtr& out) const override {
    if (!Fast(a)) [[unlikely]] return Walk(a, out);
    if (!WithinBound(a)) [[unlikely]] return false;
    out = expr_;
    return true;
  }
};

// A parameter or a local of a local form. Without the environments its slot holds it, and a
// lookup would find it in the innermost one (mark 1) or up the chain (mark 0). With them, a
// parameter outside every local form is read from its binding in the call environment, the
// first the lookup finds, for as long as that environment keeps its small table (nothing unbound
// there); any other is looked up in full.
class ParamNode final : public Node {
 public:
  ParamNode(Data* sym, int index, std::size_t slot, std::int32_t mark)
      : Node(sym), index_(index), slot_(slot), mark_(mark) {}
  // As `Eval`, for a caller that uses the value only until the built-in it is given to returns:
  // `*value` is the value, held by `hold` or by the slot. Without the environments the slot
  // holds the value until the call ends: a later argument cannot write it (its local forms use
  // slots of their own, and `set!` is evaluated once the environments are made, which copies
  // the slots and leaves them as they are), so the built-in can be given the slot's value itself.
  bool EvalBorrowed(Activation& a, DataPtr& hold, Data** value) const {
    if (!a.virt || !Fast(a)) [[unlikely]] {
      if (!Eval(a, hold)) return false;
      *value = hold.get();
      return true;
    }
    if (!WithinBound(a)) [[unlikely]] return false;
    Data* v = a.vf->slots[slot_].get();
    if (v != nullptr && v->Type == FunctionType) MarkSlotFunction(v, mark_, true);
    *value = v;
    return true;
  }
  bool Eval(Activation& a, DataPtr& out) const override {
    if (!Fast(a)) [[unlikely]] return Walk(a, out);
    if (!WithinBound(a)) [[unlikely]] return false;
    if (a.virt) {
      out = a.vf->slots[slot_];
      if (out != nullptr && out->Type == FunctionType) MarkSlotFunction(out, mark_, true);
      return true;
    }
    const Binding* b = index_ >= 0 ? a.params[index_] : nullptr;
    if (b == nullptr || !a.env->SmallTable()) [[unlikely]] {
      std::int32_t slot = 0;
      out = a.env->LookupSymbol(expr_.get(), false, &slot, true);
      return true;
    }
    out = b->Val();
    if (out != nullptr && out->Type == FunctionType) MarkSlotFunction(out, 1, true);
    return true;
  }

 private:
  const int index_;  // among the parameters, or -1 inside a local form
  const std::size_t slot_;
  const std::int32_t mark_;
};

// Any other symbol that is not naked: the full lookup.
class SymbolNode final : public Node {
 public:
  using Node::Node;
  bool Eval(Activation& a, DataPtr& out) const override {
    if (!Fast(a)) [[unlikely]] return Walk(a, out);
    if (!WithinBound(a)) [[unlikely]] return false;
    std::int32_t slot = 0;
    // Without its environment the call binds no such name, so what is found lies up the chain.
    out = a.env->LookupSymbol(expr_.get(), false, &slot, true, a.virt ? 0 : 1);
    return true;
  }
};

// A form of the interpreter's own, when its head still names it here. Its failures gain the
// form's context, and running out of memory inside it is its error, as for the built-in.
class FormNode : public Node {
 public:
  // `seen`: the form may be in progress where the console looks (it has parts).
  FormNode(Data* expr, Data* head, Data* form, bool seen = true)
      : Node(expr), head_(head), form_(form), seen_(seen) {}
  bool Eval(Activation& a, DataPtr& out) const final {
    if (!Fast(a) || !HeadIsForm(a)) [[unlikely]] return Walk(a, out);
    if (!WithinBound(a)) [[unlikely]] return false;
    if (Listing(a)) [[unlikely]] {
      ListedNode listed(a, expr_.get(), seen_);
      return listed.Done(a, Run(a, out));
    }
    return Run(a, out);
  }

 protected:
  virtual bool Body(Activation& a, DataPtr& out) const = 0;

 private:
  bool Run(Activation& a, DataPtr& out) const {
    if (StackLowHere()) [[unlikely]] return Failed(a, base::Error(std::string(kTooDeepText)));
    bool ok;
    try {
      ok = Body(a, out);
    } catch (const std::bad_alloc&) {
      ok = OutOfMemory(a, out);
    } catch (const std::length_error&) {
      ok = OutOfMemory(a, out);
    }
    if (!ok) a.error.emplace(WrapEvalingError(expr_.get(), *a.error));
    return ok;
  }
  bool HeadIsForm(const Activation& a) const {
    std::int32_t slot = 0;
    if (const Binding* b = a.env->HeadBinding(head_, &slot)) return b->PeekVal() == form_;
    // An environment on the way that the quick search passes by (a sandbox's large one): the
    // full lookup. The form is a built-in, which lives for the process.
    return a.env->LookupSymbol(head_, true, &slot, false).get() == form_;
  }
  bool OutOfMemory(Activation& a, DataPtr& out) const {
    auto r = ProcessError(base::Sprintf("%s: out of memory.", PrimitiveValue(form_)->Name), a.env);
    if (!r) return Failed(a, std::move(r.error()));
    out = std::move(*r);
    return true;
  }
  Data* const head_;
  Data* const form_;
  const bool seen_;
};

class IfNode final : public FormNode {
 public:
  IfNode(Data* expr, Data* head, Data* form, NodePtr test, NodePtr then, NodePtr otherwise)
      : FormNode(expr, head, form), test_(std::move(test)), then_(std::move(then)), else_(std::move(otherwise)) {}

 protected:
  bool Body(Activation& a, DataPtr& out) const override {
    DataPtr test;
    if (!test_->Eval(a, test)) return false;
    if (BooleanValue(test)) return then_->Eval(a, out);
    return else_->Eval(a, out);
  }

 private:
  NodePtr test_, then_, else_;
};

// when / unless.
class WhenNode final : public FormNode {
 public:
  WhenNode(Data* expr, Data* head, Data* form, bool expected, NodePtr test, std::vector<NodePtr> body)
      : FormNode(expr, head, form), expected_(expected), test_(std::move(test)), body_(std::move(body)) {}

 protected:
  bool Body(Activation& a, DataPtr& out) const override {
    DataPtr test;
    if (!test_->Eval(a, test)) return false;
    if (BooleanValue(test) == expected_) return EvalSequence(body_, a, out);
    out = nullptr;
    return true;
  }

 private:
  const bool expected_;
  NodePtr test_;
  std::vector<NodePtr> body_;
};

class CondNode final : public FormNode {
 public:
  struct Clause {
    NodePtr test;  // null for an else clause
    std::vector<NodePtr> body;
  };
  CondNode(Data* expr, Data* head, Data* form, std::vector<Clause> clauses)
      : FormNode(expr, head, form), clauses_(std::move(clauses)) {}

 protected:
  bool Body(Activation& a, DataPtr& out) const override {
    for (const Clause& c : clauses_) {
      if (c.test == nullptr) return EvalSequence(c.body, a, out);
      DataPtr test;
      if (!c.test->Eval(a, test)) return false;
      if (BooleanValue(test)) return EvalSequence(c.body, a, out);
    }
    out = nullptr;
    return true;
  }

 private:
  std::vector<Clause> clauses_;
};

// and / or: stop at the first value whose truth is `stopOn`.
class ConnectiveNode final : public FormNode {
 public:
  ConnectiveNode(Data* expr, Data* head, Data* form, bool stopOn, std::vector<NodePtr> parts)
      : FormNode(expr, head, form), stopOn_(stopOn), parts_(std::move(parts)) {}

 protected:
  bool Body(Activation& a, DataPtr& out) const override {
    DataPtr value;
    for (const NodePtr& n : parts_) {
      DataPtr v;
      if (!n->Eval(a, v)) return false;
      value = std::move(v);
      if (BooleanValue(value) == stopOn_) break;
    }
    out = std::move(value);
    return true;
  }

 private:
  const bool stopOn_;
  std::vector<NodePtr> parts_;
};

class BeginNode final : public FormNode {
 public:
  BeginNode(Data* expr, Data* head, Data* form, std::vector<NodePtr> body)
      : FormNode(expr, head, form), body_(std::move(body)) {}

 protected:
  bool Body(Activation& a, DataPtr& out) const override { return EvalSequence(body_, a, out); }

 private:
  std::vector<NodePtr> body_;
};

class QuoteNode final : public FormNode {
 public:
  QuoteNode(Data* expr, Data* head, Data* form, Data* quoted) : FormNode(expr, head, form, false), quoted_(quoted) {}

 protected:
  bool Body(Activation&, DataPtr& out) const override {
    out = quoted_;
    return true;
  }

 private:
  Data* const quoted_;  // held by the expression
};

std::optional<base::Result<DataPtr>> CallVirtually(Function* f, DataPtr* values, std::size_t n, Activation* caller,
                                                   SymbolTableFrame* callerEnv, bool checkCount);

// An application whose head is a symbol: looked up as the tree walk looks up heads.
class CallNode final : public Node {
 public:
  // `headSlot`: the slot of the parameter or local the head names, or -1; `headMark`: how a
  // lookup finds it (1 in the innermost environment, 0 up the chain).
  CallNode(Data* expr, Data* head, std::vector<NodePtr> args, int quick, int headSlot, std::int32_t headMark)
      : Node(expr), head_(head), args_(std::move(args)), quick_(quick), headSlot_(headSlot), headMark_(headMark) {
    bool leaves = true;
    for (std::size_t i = 0; i < args_.size(); ++i) {
      const Node* arg = args_[i].get();
      if (i < kMaxArgs && dynamic_cast<const ParamNode*>(arg) != nullptr) params_ |= 1u << i;
      leaves = leaves && (dynamic_cast<const ParamNode*>(arg) != nullptr ||
                          dynamic_cast<const ConstNode*>(arg) != nullptr ||
                          dynamic_cast<const SymbolNode*>(arg) != nullptr);
    }
    quickLeaves_ = quick_ != kNoQuick && leaves;
  }

  bool Eval(Activation& a, DataPtr& out) const override {
    if (!Fast(a)) [[unlikely]] return Walk(a, out);
    if (!WithinBound(a)) [[unlikely]] return false;
    if (Listing(a)) [[unlikely]] {
      // A call of a built-in whose answer may be computed here, on arguments that call
      // nothing, is listed only once it calls out.
      ListedNode listed(a, expr_.get(), !quickLeaves_);
      return listed.Done(a, Run(a, out, &listed));
    }
    return Run(a, out, nullptr);
  }

 private:
  // The call, after the bound's check; `listed` is its console entry while one is kept.
  bool Run(Activation& a, DataPtr& out, ListedNode* listed) const {
    if (StackLowHere()) [[unlikely]] return Failed(a, base::Error(std::string(kTooDeepText)));
    if (a.virt && headSlot_ >= 0) {
      // The head is a parameter or local.
      DataPtr local = a.vf->slots[headSlot_];
      Data* fn = local.get();
      if (fn != nullptr && fn->Type == FunctionType) MarkSlotFunction(fn, headMark_, false);
      if (NilP(fn)) return Failed(a, base::Error("Nil when function or macro expected for " + String(head_) + "."));
      if (listed != nullptr) listed->Push(a);
      if (Apply(fn, headMark_, a, out)) return true;
      return Wrapped(a);
    }
    const std::int32_t ownMark = a.virt ? 0 : 1;
    // A built-in named only in the global environment is found there as the lookup of a head
    // finds it, and lives for the process: no hold on it is needed.
    std::int32_t slot = 0;
    if (const Binding* b = a.env->GlobalOnlyBinding(head_, &slot, ownMark)) {
      bool immortal = false;
      Data* fn = b->PeekVal(&immortal);
      if (immortal && fn != nullptr && fn->Type == PrimitiveType) {
        if (listed != nullptr && !IsQuick(fn)) listed->Push(a);
        if (Apply(fn, slot, a, out)) return true;
        return Wrapped(a);
      }
    }
    HeadValue head(a.env, head_, ownMark);
    Data* fn = head.get();
    if (NilP(fn)) return Failed(a, base::Error("Nil when function or macro expected for " + String(head_) + "."));
    if (listed != nullptr && !IsQuick(fn)) listed->Push(a);
    if (Apply(fn, head.Slot(), a, out)) return true;
    return Wrapped(a);
  }

  bool IsQuick(const Data* fn) const {
    return quick_ != kNoQuick && standardQuicks[quick_].load(std::memory_order_relaxed) == fn;
  }

  // The value of argument `i` for a built-in: a parameter or local is lent from its slot (see
  // `ParamNode::EvalBorrowed`), any other value held by `hold`.
  bool Arg(std::size_t i, Activation& a, DataPtr& hold, Data** value) const {
    if ((params_ >> i & 1u) != 0) return static_cast<const ParamNode*>(args_[i].get())->EvalBorrowed(a, hold, value);
    if (!args_[i]->Eval(a, hold)) return false;
    *value = hold.get();
    return true;
  }

  // A failure of the application gains this expression's context.
  bool Wrapped(Activation& a) const {
    a.error.emplace(WrapEvalingError(expr_.get(), *a.error));
    return false;
  }
  static bool Deliver(Activation& a, base::Result<DataPtr>&& r, DataPtr& out) {
    if (!r) return Failed(a, std::move(r.error()));
    out = std::move(*r);
    return true;
  }

  // The application of the head's value; on failure the error (without this expression's
  // context) is in `a.error`.
  bool Apply(Data* fn, std::int32_t slot, Activation& a, DataPtr& out) const {
    if (fn->Type == FunctionType) return Deliver(a, CallFunction(FunctionValue(fn), slot, a), out);
    if (fn->Type == PrimitiveType) {
      PrimitiveFunction* p = PrimitiveValue(fn);
      // Without its environment this call passes its function's own to a built-in that uses it
      // only to check the restriction and report errors (which read the same there).
      if (!p->Special) {
        if (a.virt && p->UsesCallEnvironment.load(std::memory_order_relaxed)) Materialise(a);
        if (p->ArrayBody != nullptr && args_.size() <= kArrayArgs) return CallPrimitive(fn, p, a, out);
        return Deliver(a, CallListPrimitive(fn, p, a), out);
      }
      if (p->FormValuesBody != nullptr && !ProfilingOn()) {
        if (a.virt && p->UsesCallEnvironment.load(std::memory_order_relaxed)) Materialise(a);
        return Deliver(a, CallEvaluatingForm(p, a), out);
      }
    }
    if (a.virt) Materialise(a);
    return Deliver(a, ApplyFound(fn, Cdr(expr_.get()), a.env, slot), out);
  }

  base::Result<DataPtr> CallFunction(Function* f, std::int32_t slot, Activation& a) const {
    const std::size_t n = args_.size();
    if (auto counted = CheckCallCount(f, static_cast<std::int64_t>(n)); !counted) return base::Fail(counted.error());
    Values<kMaxArgs> held(n);
    DataPtr* values = held.data();
    for (std::size_t i = 0; i < n; ++i) {
      if (!args_[i]->Eval(a, values[i])) return base::Fail(std::move(*a.error));
    }
    if (a.virt) {
      // This call has no environment of its own: a callee that can run without one too is
      // entered here, any other one once this call's environments are made.
      if (f->ParentProcess.load(std::memory_order_acquire) == nullptr) {
        if (auto direct = CallVirtually(f, values, n, &a, nullptr, false)) return std::move(*direct);
      }
      Materialise(a);
    }
    return CallWithValues(f, values, n, a.env, slot);
  }

  // As the built-in's own array path: restriction, count, values (a null one as a fresh empty
  // list), profiling, the body.
  bool CallPrimitive(Data* fn, PrimitiveFunction* p, Activation& a, DataPtr& out) const {
    if (p->IsRestricted && a.env->IsRestricted.load(std::memory_order_relaxed)) {
      return Deliver(a, RestrictedFail(p->Name), out);
    }
    const std::size_t n = args_.size();
    if (!p->AcceptsCount(static_cast<std::int64_t>(n))) {
      return Deliver(a, p->WrongCount(static_cast<std::int64_t>(n), a.env), out);
    }
    Values<kArrayArgs> held(n);
    Data* values[kArrayArgs];
    for (std::size_t i = 0; i < n; ++i) {
      if (!Arg(i, a, held[i], &values[i])) return false;
      if (values[i] == nullptr) {
        held[i] = EmptyCons();
        values[i] = held[i].get();
      }
    }
    if (ProfilingOn()) [[unlikely]] {
      const std::int64_t number = NextCallNumber();
      ProfileEnter("prim", p->Name, number);
      auto result = p->CallArrayBody(values, n, a.env);
      ProfileExit("prim", p->Name, number);
      return Deliver(a, std::move(result), out);
    }
    if (quick_ != kNoQuick && standardQuicks[quick_].load(std::memory_order_relaxed) == fn) {
      if (QuickValue(quick_, values, n, out)) return true;
    }
    return Deliver(a, p->CallArrayBody(values, n, a.env), out);
  }

  // As the built-in's own list path: restriction, count, the list of values, profiling, the body.
  base::Result<DataPtr> CallListPrimitive(Data* fn, PrimitiveFunction* p, Activation& a) const {
    if (p->IsRestricted && a.env->IsRestricted.load(std::memory_order_relaxed)) {
      return RestrictedFail(p->Name);
    }
    const std::size_t n = args_.size();
    if (!p->AcceptsCount(static_cast<std::int64_t>(n))) return p->WrongCount(static_cast<std::int64_t>(n), a.env);
    ListBuilder values;
    if (quick_ != kNoQuick && n <= kMaxArgs && standardQuicks[quick_].load(std::memory_order_relaxed) == fn) {
      // The values first, for the cases computed here; the body's list is made from them
      // otherwise (it is seen by nothing before the body runs).
      Values<kMaxArgs> held(n);
      Data* raw[kMaxArgs];
      bool known = true;  // no null value, which the body's list would hold as it is
      for (std::size_t i = 0; i < n; ++i) {
        if (!args_[i]->Eval(a, held[i])) return base::Fail(std::move(*a.error));
        raw[i] = held[i].get();
        known = known && raw[i] != nullptr;
      }
      if (DataPtr v; known && !ProfilingOn() && QuickValue(quick_, raw, n, v)) return v;
      for (std::size_t i = 0; i < n; ++i) values.Add(std::move(held[i]));
    } else {
      for (const NodePtr& arg : args_) {
        DataPtr v;
        if (!arg->Eval(a, v)) return base::Fail(std::move(*a.error));
        values.Add(std::move(v));
      }
    }
    DataPtr list = values.Take();
    if (ProfilingOn()) [[unlikely]] {
      const std::int64_t number = NextCallNumber();
      ProfileEnter("prim", p->Name, number);
      auto result = p->CallListBody(list.get(), a.env);
      ProfileExit("prim", p->Name, number);
      return result;
    }
    return p->CallListBody(list.get(), a.env);
  }

  // As the form's own body runs, after the restriction and count checks: its arguments in
  // order, then their values handed on. Running out of memory on the way is the form's error.
  base::Result<DataPtr> CallEvaluatingForm(PrimitiveFunction* p, Activation& a) const {
    if (p->IsRestricted && a.env->IsRestricted.load(std::memory_order_relaxed)) {
      return RestrictedFail(p->Name);
    }
    const std::size_t n = args_.size();
    if (!p->AcceptsCount(static_cast<std::int64_t>(n))) return p->WrongCount(static_cast<std::int64_t>(n), a.env);
    Values<kMaxArgs> held(n);
    Data* values[kMaxArgs];
    try {
      for (std::size_t i = 0; i < n; ++i) {
        if (!Arg(i, a, held[i], &values[i])) return base::Fail(std::move(*a.error));
      }
    } catch (const std::bad_alloc&) {
      return ProcessError(base::Sprintf("%s: out of memory.", p->Name), a.env);
    } catch (const std::length_error&) {
      return ProcessError(base::Sprintf("%s: out of memory.", p->Name), a.env);
    }
    return p->CallFormValuesBody(values, n, a.env);
  }

  Data* const head_;
  std::vector<NodePtr> args_;
  const int quick_;
  const int headSlot_;
  const std::int32_t headMark_;
  std::uint32_t params_ = 0;  // bit i: argument i is a `ParamNode`
  bool quickLeaves_ = false;  // a built-in computed here, with arguments that call nothing
};

// Evaluation inside a local form's environment: `a.env` is that environment until the scope ends.
class InEnvironment {
 public:
  InEnvironment(Activation& a, SymbolTableFrame* env) : a_(a), outer_(a.env) { a.env = env; }
  ~InEnvironment() { a_.env = outer_; }
  InEnvironment(const InEnvironment&) = delete;
  InEnvironment& operator=(const InEnvironment&) = delete;

 private:
  Activation& a_;
  SymbolTableFrame* const outer_;
};

// let, let* and letrec with a list of (name) or (name init) pairs, as the built-in makes and
// fills their environment: below the current one, entered from it; letrec binds every name to
// nothing first; plain let evaluates its inits outside, the other two inside. In a call without
// its environment, let and let* keep their locals in the call's slots instead (letrec makes the
// environments first).
class LetNode final : public FormNode {
 public:
  struct Local {
    Data* name;
    NodePtr init;
  };
  LetNode(Data* expr, Data* head, Data* form, int kind, std::vector<Local> locals, std::vector<NodePtr> body,
          std::size_t firstSlot)
      : FormNode(expr, head, form),
        kind_(kind),
        locals_(std::move(locals)),
        body_(std::move(body)),
        firstSlot_(firstSlot) {}

  // The environment of this form as it stands with its first `bound` locals bound (from `slots`).
  Ref<SymbolTableFrame> Make(SymbolTableFrame* current, Values<kMaxSlots>& slots, std::size_t bound) const {
    Ref<SymbolTableFrame> local = NewLocal(current);
    for (std::size_t i = 0; i < bound; ++i) local->BindUnshared(locals_[i].name, slots[firstSlot_ + i]);
    return local;
  }

 protected:
  bool Body(Activation& a, DataPtr& out) const override {
    if (a.virt && kind_ != kLetrec && locals_.size() <= kMaxLocals) return BodyInSlots(a, out);
    if (a.virt) Materialise(a);
    // The environment the built-in makes (below the current one, with its frame object and its
    // restriction), which borrows its parent as a call environment does: the current
    // environment outlives the form, and `scope` takes the reference once the form's
    // environment outlives it. The current environment is never the global one here (bodies run
    // in call environments), so the form's environment is not registered.
    Ref<SymbolTableFrame> local = NewLocal(a.env);
    LocalEnvironmentScope scope(local);
    if (kind_ == kLetrec) {
      for (const Local& l : locals_) {
        if (auto r = local->BindLocallyTo(l.name, nullptr); !r) return Failed(a, std::move(r.error()));
      }
    }
    {
      InEnvironment inits(a, kind_ == kLet ? a.env : local.get());
      for (const Local& l : locals_) {
        DataPtr value;
        if (!l.init->Eval(a, value)) return false;
        if (kind_ == kLet) {
          // The inits of let run outside its environment, so nothing else can reach it yet.
          local->BindUnshared(l.name, std::move(value));
        } else if (auto r = local->BindLocallyTo(l.name, std::move(value)); !r) {
          return Failed(a, std::move(r.error()));
        }
      }
    }
    InEnvironment body(a, local.get());
    return EvalSequence(body_, a, out);
  }

 private:
  static Ref<SymbolTableFrame> NewLocal(SymbolTableFrame* current) {
    Ref<SymbolTableFrame> local =
        MakeRef<SymbolTableFrame>("let", current, SymbolTableFrame::ParentLink::Borrow{}, current->Frame,
                                  current->IsRestricted.load(std::memory_order_acquire), std::size_t{0});
    local->Previous = Ref<SymbolTableFrame>(current);
    return local;
  }

  // The form open in a call without its environment; closed on every way out, with its
  // environment finished when one was made meanwhile.
  class Opened {
   public:
    Opened(Activation& a, const LetNode* let, std::size_t bound) : a_(a), vf_(*a.vf), level_(a.vf->depth) {
      vf_.open[vf_.depth++] = {let, bound};
    }
    ~Opened() {
      const LetNode* let = vf_.open[level_].let;
      vf_.depth = level_;
      for (std::size_t i = 0; i < let->locals_.size(); ++i) vf_.slots[let->firstSlot_ + i] = nullptr;
      if (!vf_.made) return;
      if (Ref<SymbolTableFrame>& made = (*vf_.made)[level_ + 1]) {
        a_.env = (*vf_.made)[level_].get();
        FinishLocalEnvironment(made);
        made = nullptr;
      }
    }
    VirtualFrame::Open& open() { return vf_.open[level_]; }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;

   private:
    Activation& a_;
    VirtualFrame& vf_;
    const std::size_t level_;
  };

  bool BodyInSlots(Activation& a, DataPtr& out) const {
    const std::size_t n = locals_.size();
    if (kind_ == kLet) {
      Values<kMaxLocals> values(n);
      for (std::size_t i = 0; i < n; ++i) {
        if (!locals_[i].init->Eval(a, values[i])) return false;
      }
      if (!a.virt) {
        // The environments were made while the inits ran: this one is made now, as the built-in
        // makes it, and nothing could reach it before.
        Ref<SymbolTableFrame> local = NewLocal(a.env);
        LocalEnvironmentScope scope(local);
        for (std::size_t i = 0; i < n; ++i) local->BindUnshared(locals_[i].name, std::move(values[i]));
        InEnvironment body(a, local.get());
        return EvalSequence(body_, a, out);
      }
      for (std::size_t i = 0; i < n; ++i) a.vf->slots[firstSlot_ + i] = std::move(values[i]);
      Opened opened(a, this, n);
      return EvalSequence(body_, a, out);
    }
    // let*: each init sees the names bound before it.
    Opened opened(a, this, 0);
    for (std::size_t i = 0; i < n; ++i) {
      DataPtr value;
      if (!locals_[i].init->Eval(a, value)) return false;
      if (a.virt) {
        a.vf->slots[firstSlot_ + i] = std::move(value);
        opened.open().bound = i + 1;
      } else if (auto r = a.env->BindLocallyTo(locals_[i].name, std::move(value)); !r) {
        return Failed(a, std::move(r.error()));
      }
    }
    return EvalSequence(body_, a, out);
  }

  const int kind_;
  std::vector<Local> locals_;
  std::vector<NodePtr> body_;
  const std::size_t firstSlot_;  // of the call's slots, for the locals in order
};

// A lambda with a parameter list: the closure the built-in makes. Its body was analysed with
// this node, once for every closure made here, which starts with that analysis.
class LambdaNode final : public FormNode {
 public:
  LambdaNode(Data* expr, Data* head, Data* form, Data* params, Data* body, AnalysedBody* analysed)
      : FormNode(expr, head, form, false), params_(params), body_(body), analysed_(analysed) {}
  ~LambdaNode() override { ReleaseAnalysedBody(analysed_); }

 protected:
  bool Body(Activation& a, DataPtr& out) const override {
    // The closure holds the environment it is made in.
    if (a.virt) Materialise(a);
    Ref<Function> f = MakeFunction("unnamed", DataPtr(params_), DataPtr(body_), Ref<SymbolTableFrame>(a.env));
    if (analysed_ != nullptr) {
      RetainAnalysedBody(analysed_);
      f->Analysed.store(analysed_, std::memory_order_release);
    }
    out = FunctionWithValue(std::move(f));
    return true;
  }

 private:
  Data* const params_;  // held by the expression, as is the body
  Data* const body_;
  AnalysedBody* const analysed_;  // one reference, or null
};

}  // namespace analysed_nodes
using namespace analysed_nodes;

class AnalysedBody {
 public:
  std::uint64_t epoch = 0;
  std::vector<Data*> params;  // symbols, read from their bindings by `ParamNode`
  std::vector<NodePtr> body;
  // Whether a call may run without its environment (see `VirtualFrame`): every parameter is in
  // `params` (slots 0 on, in order, the rest parameter last), none and no local is named `self`,
  // and no local form binds a name twice; `slots` is the number of slots its calls use.
  bool virtualOK = false;
  std::size_t slots = 0;
  // What a call spends of a step budget: the body's expressions, as if the tree walk evaluated
  // each of them once.
  std::int64_t steps = 1;
  AnalysedBody* older = nullptr;  // one reference
  std::atomic<std::int32_t> refs{1};

  ~AnalysedBody() { ReleaseAnalysedBody(older); }

  // `state`: the analysis state the call began in (this analysis's epoch, with the list bit).
  base::Result<DataPtr> Run(SymbolTableFrame* env, std::uint64_t state) const {
    Activation a(env, state, nullptr);
    for (std::size_t i = 0; i < params.size(); ++i) a.params[i] = env->SmallBinding(params[i]);
    DataPtr value;
    if (!EvalSequence(body, a, value)) return base::Fail(std::move(*a.error));
    return value;
  }
};

namespace analysed_nodes {

void RetainAnalysedBody(AnalysedBody* b) noexcept { b->refs.fetch_add(1, std::memory_order_relaxed); }

void Materialise(Activation& a) {
  VirtualFrame& vf = *a.vf;
  // The caller's environments first: the current one is this call's `Previous`.
  if (vf.caller != nullptr && vf.caller->virt) Materialise(*vf.caller);
  SymbolTableFrame* previous = vf.caller != nullptr ? vf.caller->env : vf.callerEnv;
  Ref<SymbolTableFrame> env = MakeCallEnvironment(vf.fn, previous);
  const std::vector<Data*>& params = vf.body->params;
  for (std::size_t i = 0; i < params.size(); ++i) env->BindUnshared(params[i], vf.slots[i]);
  // No frame object, no `self`, no `parentProcess` here (see `CallWithoutEnvironment`), and
  // the function's environment is not the global one: nothing is registered.
  for (std::size_t i = 0; i < params.size(); ++i) a.params[i] = env->SmallBinding(params[i]);
  SymbolTableFrame* current = env.get();
  auto& made = vf.made.emplace();
  made[0] = std::move(env);
  for (std::size_t d = 0; d < vf.depth; ++d) {
    made[d + 1] = vf.open[d].let->Make(current, vf.slots, vf.open[d].bound);
    current = made[d + 1].get();
  }
  a.env = current;
  a.virt = false;
}

std::optional<base::Result<DataPtr>> CallVirtually(Function* f, DataPtr* values, std::size_t n, Activation* caller,
                                                   SymbolTableFrame* callerEnv, bool checkCount) {
  // What `RunBody` asks before it runs an analysis, and what the environment would hold: only
  // the parameters (the caller checked for `self` and `parentProcess`).
  SymbolTableFrame* own = f->Env.get();
  if (own == nullptr || own == GlobalEnvironment() || own->Frame != nullptr) return std::nullopt;
  const std::uint64_t state = analysisState.load(std::memory_order_acquire);
  if ((state & kWalkBits) != 0 || ProfilingOn()) return std::nullopt;
  const AnalysedBody* b = f->Analysed.load(std::memory_order_acquire);
  if (b == nullptr || b->epoch != (state & ~kListForConsole) || !b->virtualOK) return std::nullopt;
  // As a call does before it makes its environment.
  if (auto within = CheckBound(); !within) [[unlikely]] return base::Fail(within.error());
  if (checkCount) {
    if (auto counted = CheckCallCount(f, static_cast<std::int64_t>(n)); !counted) return base::Fail(counted.error());
  }
  VirtualFrame vf(f, b, b->slots, caller, callerEnv);
  // The parameters as the call binds them: in order, the rest parameter taking a list of the
  // values left (a null value being a fresh empty list there).
  std::size_t slot = 0;
  Data* p = f->Params;
  ListBuilder rest;
  for (std::size_t i = 0; i < n; ++i) {
    if (IsConsKind(p) && NotNilP(p)) {
      vf.slots[slot++] = std::move(values[i]);
      p = Cdr(p);
    } else if (p != nullptr && p->Type == SymbolType) {
      rest.Add(std::move(values[i]));
    }
  }
  if (p != nullptr && p->Type == SymbolType) vf.slots[slot] = rest.Take();
  base::Result<DataPtr> value;
  if (Debugger().AnyBudgetedTask() && !SpendEvaluationSteps(b->steps)) {
    value = base::Fail(std::string(kOutOfStepsText));
  } else {
    Activation a(own, state, &vf);
    DataPtr v;
    if (EvalSequence(b->body, a, v)) {
      value = std::move(v);
    } else {
      value = base::Fail(std::move(*a.error));
    }
  }
  if (!value) value = base::Fail(InFunctionError(f->Name, value.error()));
  // As the call's scope finishes its environment, when one was made.
  if (vf.made) FinishLocalEnvironment((*vf.made)[0]);
  return value;
}

// The entries' array lives as long as its task.
struct PendingReaper {
  ~PendingReaper() {
    delete[] pending.items;
    pending = {nullptr, 0, 0, 0};
  }
};

void GrowPending() {
  static thread_local PendingReaper reaper;
  (void)reaper;
  const std::size_t capacity = pending.capacity == 0 ? 64 : pending.capacity * 2;
  auto* items = new PendingEntry[capacity];
  std::copy(pending.items, pending.items + pending.size, items);
  delete[] pending.items;
  pending.items = items;
  pending.capacity = capacity;
}

void WritePending() {
  for (; pending.written < pending.size; ++pending.written) {
    PendingEntry& e = pending.items[pending.written];
    if (e.env == nullptr) {
      // Noted in a call without its environments: they are made now, as they stand.
      if (e.a->virt) Materialise(*e.a);
      e.env = (*e.a->vf->made)[e.depth].get();
    }
    e.place = e.env->PushCurrentExpression(e.expr);
  }
}

void ReleaseAnalysedBody(AnalysedBody* b) noexcept {
  // A chain of replaced analyses is short (kMaxAnalyses), so the recursion through `older` is too.
  if (b != nullptr && b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b;
}

}  // namespace analysed_nodes

namespace {

// A body the analysis does not know at all runs faster on the tree walk directly.
bool AllWalk(const AnalysedBody& b) {
  return std::all_of(b.body.begin(), b.body.end(), [](const NodePtr& n) { return n->Walks(); });
}

// What the analyses of one body and of the lambdas inside it share.
struct AnalysisRun {
  std::uint64_t epoch;
  std::size_t nodes = 0;  // of all of them, against kMaxAnalysedNodes
};

class Analyser {
 public:
  Analyser(AnalysedBody& out, AnalysisRun& run, int depth) : out_(out), run_(run), depth_(depth) {}
  std::int64_t Nodes() const { return static_cast<std::int64_t>(nodes_); }

  bool Params(Data* params) {
    Data* p = params;
    std::size_t written = 0;
    for (std::size_t i = 0; i < 64 && IsConsKind(p) && NotNilP(p); ++i, p = Cdr(p)) {
      Param(Car(p));
      ++written;
    }
    if (p != nullptr && p->Type == SymbolType) {
      Param(p);
      ++written;
    } else if (p != nullptr && NotNilP(p)) {
      virtualOK_ = false;  // a parameter list the binding reads otherwise
    }
    if (IsConsKind(p) && NotNilP(p)) virtualOK_ = false;
    if (out_.params.size() != written) virtualOK_ = false;
    for (std::size_t i = 0; i < out_.params.size(); ++i) vars_.push_back({out_.params[i], i, 0});
    nextSlot_ = out_.params.size();
    return true;
  }

  // Whether calls may run without their environment, and the slots they use.
  void Finish() {
    out_.virtualOK = virtualOK_ && maxSlots_ <= kMaxSlots && out_.params.size() <= kMaxParams;
    out_.slots = std::max(maxSlots_, out_.params.size());
  }

  // The body's expressions; false when the body list is not one the analysis can walk.
  bool Body(Data* body) {
    if (body == nullptr) return true;
    std::vector<Data*> items;
    if (!CodeList(body, kMaxNodes, items)) return false;
    for (Data* e : items) out_.body.push_back(Expr(e, depth_));
    return true;
  }

 private:
  void Param(Data* sym) {
    static Data* const selfSym = Intern("self");
    if (sym == selfSym) virtualOK_ = false;
    if (sym == nullptr || sym->Type != SymbolType || Naked(sym) || out_.params.size() >= kMaxParams) return;
    for (Data* known : out_.params) {
      if (known == sym) return;
    }
    out_.params.push_back(sym);
  }
  int ParamIndex(const Data* sym) const {
    for (std::size_t i = 0; i < out_.params.size(); ++i) {
      if (out_.params[i] == sym) return static_cast<int>(i);
    }
    return -1;
  }
  // The parameter or local `sym` names where it stands, if any: innermost first.
  struct Var {
    Data* sym;
    std::size_t slot;
    int scope;  // 0 for the parameters, else the local form's nesting
  };
  const Var* Resolve(const Data* sym) const {
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (it->sym == sym) return &*it;
    }
    return nullptr;
  }

  // A list as the built-ins' code path takes it as it is: plain pairs ending in null, no null
  // element, at most `max` of them. Its cells are marked as code.
  static bool CodeList(Data* list, std::size_t max, std::vector<Data*>& items) {
    if (list == nullptr || list->Type != ConsCellType || NilP(list)) return false;
    for (Data* c = list; c != nullptr; c = Cdr(c)) {
      if (c->Type != ConsCellType || Car(c) == nullptr || items.size() >= max) return false;
      Data* next = Cdr(c);
      if (next != nullptr && (next->Type != ConsCellType || NilP(next))) return false;
      items.push_back(Car(c));
    }
    for (Data* c = list; c != nullptr; c = Cdr(c)) RefCountedAccess::MarkCode(c);
    return true;
  }

  NodePtr Expr(Data* e, int depth) {
    ++run_.nodes;
    if (++nodes_ > kMaxNodes || run_.nodes > kMaxAnalysedNodes || depth > kMaxDepth) {
      return std::make_unique<WalkNode>(e);
    }
    if (e == nullptr) return std::make_unique<ConstNode>(e);
    switch (e->Type) {
      case SymbolType: {
        if (Naked(e)) return std::make_unique<ConstNode>(e);
        if (const Var* v = Resolve(e)) {
          // Inside a local form's environment a parameter's name may be bound again, so it is
          // read from its binding only outside them.
          const int i = locals_ == 0 && v->scope == 0 ? ParamIndex(e) : -1;
          return std::make_unique<ParamNode>(e, i, v->slot, v->scope == locals_ ? 1 : 0);
        }
        return std::make_unique<SymbolNode>(e);
      }
      case ConsCellType:
        return List(e, depth);
      default:
        return std::make_unique<ConstNode>(e);
    }
  }

  std::vector<NodePtr> Exprs(const std::vector<Data*>& items, std::size_t from, int depth) {
    std::vector<NodePtr> out;
    for (std::size_t i = from; i < items.size(); ++i) out.push_back(Expr(items[i], depth));
    return out;
  }

  NodePtr List(Data* e, int depth) {
    Data* head = Car(e);
    if (NilP(e) || head == nullptr || head->Type != SymbolType || Naked(head) || Shortcut(head)) {
      return std::make_unique<WalkNode>(e);
    }
    std::vector<Data*> args;
    Data* rest = Cdr(e);
    // Forms may have longer bodies than calls have arguments.
    if (rest != nullptr && !CodeList(rest, kMaxNodes, args)) return std::make_unique<WalkNode>(e);
    RefCountedAccess::MarkCode(e);
    int quick = kNoQuick;
    const Var* local = Resolve(head);
    if (local == nullptr) {
      // What the head names globally now; checked again whenever the node runs.
      std::int32_t slot = 0;
      const Binding* b = GlobalEnvironment()->HeadBinding(head, &slot);
      Data* v = b != nullptr ? b->PeekVal() : nullptr;
      if (NodePtr form = StandardForm(e, head, v, args, depth)) return form;
      if (args.size() > kMaxArgs) return std::make_unique<WalkNode>(e);
      // Forms are the tree walk's, except those that only evaluate their arguments first.
      if (v != nullptr && v->Type == PrimitiveType && PrimitiveValue(v)->Special &&
          PrimitiveValue(v)->FormValuesBody == nullptr) {
        return std::make_unique<WalkNode>(e);
      }
      if (v != nullptr && v->Type == MacroType) return std::make_unique<WalkNode>(e);
      for (int i = 0; i < kQuicks; ++i) {
        if (v != nullptr && standardQuicks[i].load(std::memory_order_acquire) == v) quick = i;
      }
    }
    return std::make_unique<CallNode>(e, head, Exprs(args, 0, depth + 1), quick,
                                      local != nullptr ? static_cast<int>(local->slot) : -1,
                                      local != nullptr && local->scope == locals_ ? 1 : 0);
  }

  NodePtr StandardForm(Data* e, Data* head, Data* v, const std::vector<Data*>& args, int depth) {
    // A form a restricted environment refuses is left to the built-in's own refusal.
    if (v == nullptr || v->Type != PrimitiveType || PrimitiveValue(v)->IsRestricted) return nullptr;
    int form = -1;
    for (int i = 0; i < kForms; ++i) {
      if (standardForms[i].load(std::memory_order_acquire) == v) form = i;
    }
    const std::size_t n = args.size();
    switch (form) {
      case kIf:
        if (n != 2 && n != 3) return nullptr;
        return std::make_unique<IfNode>(e, head, v, Expr(args[0], depth + 1), Expr(args[1], depth + 1),
                                        n == 3 ? Expr(args[2], depth + 1) : std::make_unique<ConstNode>(nullptr));
      case kWhen:
      case kUnless:
        if (n < 2) return nullptr;
        return std::make_unique<WhenNode>(e, head, v, form == kWhen, Expr(args[0], depth + 1),
                                          Exprs(args, 1, depth + 1));
      case kAnd:
      case kOr:
        if (n < 1) return nullptr;
        return std::make_unique<ConnectiveNode>(e, head, v, form == kOr, Exprs(args, 0, depth + 1));
      case kBegin:
        if (n < 1) return nullptr;
        return std::make_unique<BeginNode>(e, head, v, Exprs(args, 0, depth + 1));
      case kQuote:
        if (n != 1) return nullptr;
        return std::make_unique<QuoteNode>(e, head, v, args[0]);
      case kCond:
        return Cond(e, head, v, args, depth);
      case kLet:
      case kLetStar:
      case kLetrec:
        return Let(e, head, v, form, args, depth);
      case kLambda:
        return Lambda(e, head, v, args, depth);
      default:
        return nullptr;
    }
  }

  // Only binding lists of (name) and (name init) pairs: what the built-in would refuse, or
  // a named let, is left to it.
  NodePtr Let(Data* e, Data* head, Data* v, int kind, const std::vector<Data*>& args, int depth) {
    if (args.empty()) return nullptr;
    Data* bindings = args[0];
    std::vector<Data*> pairs;
    if (bindings->Type != ConsCellType) return nullptr;
    if (NotNilP(bindings) && !CodeList(bindings, kMaxNodes, pairs)) return nullptr;
    std::vector<std::vector<Data*>> parts(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      if (!CodeList(pairs[i], 2, parts[i]) || parts[i][0]->Type != SymbolType) return nullptr;
    }
    static Data* const selfSym = Intern("self");
    std::vector<LetNode::Local> locals;
    const std::size_t firstSlot = nextSlot_, varsBefore = vars_.size();
    for (std::size_t i = 0; i < parts.size(); ++i) {
      Data* name = parts[i][0];
      if (name == selfSym) virtualOK_ = false;
      for (std::size_t j = 0; j < i; ++j) {
        if (parts[j][0] == name) virtualOK_ = false;
      }
    }
    nextSlot_ += parts.size();
    maxSlots_ = std::max(maxSlots_, nextSlot_);
    auto bind = [&](std::size_t i) { vars_.push_back({parts[i][0], firstSlot + i, locals_}); };
    // The inits of let* and letrec run in the new environment, where the names bound so far
    // (all of them for letrec) are seen.
    if (kind != kLet) {
      ++locals_;
      if (static_cast<std::size_t>(locals_) > kMaxScopes) virtualOK_ = false;
      if (kind == kLetrec) {
        for (std::size_t i = 0; i < parts.size(); ++i) bind(i);
      }
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
      // A missing init evaluates nothing, which counts as an expression all the same.
      locals.push_back({parts[i][0], Expr(parts[i].size() == 2 ? parts[i][1] : nullptr, depth + 1)});
      if (kind == kLetStar) bind(i);
    }
    if (kind == kLet) {
      ++locals_;
      if (static_cast<std::size_t>(locals_) > kMaxScopes) virtualOK_ = false;
      for (std::size_t i = 0; i < parts.size(); ++i) bind(i);
    }
    std::vector<NodePtr> body = Exprs(args, 1, depth + 1);
    --locals_;
    vars_.resize(varsBefore);
    nextSlot_ = firstSlot;
    return std::make_unique<LetNode>(e, head, v, kind, std::move(locals), std::move(body), firstSlot);
  }

  // The body of a lambda is analysed here, as a function of its own.
  NodePtr Lambda(Data* e, Data* head, Data* v, const std::vector<Data*>& args, int depth) {
    if (args.empty()) return nullptr;
    Data* params = args[0];
    // A list the built-in refuses is left to it, for its error.
    if (params->Type != ConsCellType || ParameterListError(params)) return nullptr;
    Data* body = Cdr(Cdr(e));
    return std::make_unique<LambdaNode>(e, head, v, params, body, Inner(params, body, depth + 1));
  }

  AnalysedBody* Inner(Data* params, Data* body, int depth) {
    auto inner = std::make_unique<AnalysedBody>();
    inner->epoch = run_.epoch;
    Analyser analyser(*inner, run_, depth);
    if (!analyser.Params(params) || !analyser.Body(body) || AllWalk(*inner)) return nullptr;
    analyser.Finish();
    inner->steps = std::max<std::int64_t>(1, analyser.Nodes());
    return inner.release();
  }

  NodePtr Cond(Data* e, Data* head, Data* v, const std::vector<Data*>& clauses, int depth) {
    static Data* const elseSym = Intern("else");
    if (clauses.empty()) return nullptr;
    std::vector<CondNode::Clause> out;
    for (Data* clause : clauses) {
      std::vector<Data*> parts;
      if (!CodeList(clause, kMaxNodes, parts)) return std::make_unique<WalkNode>(e);
      Data* test = parts[0];
      // The else test is the symbol itself; a test that is neither a symbol nor a list could
      // compare equal to it.
      if (test->Type != SymbolType && test->Type != ConsCellType) return std::make_unique<WalkNode>(e);
      CondNode::Clause c;
      if (test != elseSym) c.test = Expr(test, depth + 1);
      c.body = Exprs(parts, 1, depth + 1);
      out.push_back(std::move(c));
    }
    return std::make_unique<CondNode>(e, head, v, std::move(out));
  }

  AnalysedBody& out_;
  AnalysisRun& run_;
  const int depth_;
  std::size_t nodes_ = 0;
  int locals_ = 0;  // local forms around the expression being analysed
  std::vector<Var> vars_;  // the parameters and locals seen here, innermost last
  std::size_t nextSlot_ = 0, maxSlots_ = 0;
  bool virtualOK_ = true;
};

AnalysedBody* Analyse(Function* f, std::uint64_t epoch) {
  if (EvalStackLow()) return nullptr;
  auto body = std::make_unique<AnalysedBody>();
  body->epoch = epoch;
  AnalysisRun run{epoch};
  Analyser analyser(*body, run, 0);
  if (!analyser.Params(f->Params) || !analyser.Body(f->Body) || AllWalk(*body)) return nullptr;
  analyser.Finish();
  body->steps = std::max<std::int64_t>(1, analyser.Nodes());
  return body.release();
}

std::size_t ChainLength(const AnalysedBody* b) {
  std::size_t n = 0;
  for (; b != nullptr; b = b->older) ++n;
  return n;
}

// A fresh analysis in place of `seen` (null or stale); null when the body stays on the tree walk.
AnalysedBody* Reanalyse(Function* f, AnalysedBody* seen, std::uint64_t epoch) {
  if (ChainLength(seen) >= kMaxAnalyses) {
    f->AnalysisGivenUp.store(true, std::memory_order_relaxed);
    return nullptr;
  }
  AnalysedBody* fresh = Analyse(f, epoch);
  if (fresh == nullptr) {
    f->AnalysisGivenUp.store(true, std::memory_order_relaxed);
    return nullptr;
  }
  fresh->older = seen;
  if (!f->Analysed.compare_exchange_strong(seen, fresh, std::memory_order_acq_rel)) {
    // Another task published first; `seen` is now what it published.
    fresh->older = nullptr;
    delete fresh;
    return seen != nullptr && seen->epoch == epoch ? seen : nullptr;
  }
  return fresh;
}

}  // namespace

std::atomic<std::uint64_t> analysisState{0};

void SetWalkBit(std::uint64_t bit, bool on) noexcept {
  if (on) {
    analysisState.fetch_or(bit, std::memory_order_acq_rel);
  } else {
    analysisState.fetch_and(~bit, std::memory_order_acq_rel);
  }
}

void CodeChanged() noexcept { analysisState.fetch_add(kCodeChange, std::memory_order_acq_rel); }

void FlushConsoleListing() {
  if (pending.written < pending.size) [[unlikely]] WritePending();
}

void RecordStandardForms() {
  for (int i = 0; i < kForms; ++i) {
    std::int32_t slot = 0;
    const Binding* b = GlobalEnvironment()->HeadBinding(Intern(kFormNames[i]), &slot);
    Data* v = b != nullptr ? b->PeekVal() : nullptr;
    standardForms[i].store(v != nullptr && v->Type == PrimitiveType ? v : nullptr, std::memory_order_release);
  }
  for (int i = 0; i < kQuicks; ++i) {
    std::int32_t slot = 0;
    const Binding* b = GlobalEnvironment()->HeadBinding(Intern(kQuickNames[i]), &slot);
    Data* v = b != nullptr ? b->PeekVal() : nullptr;
    standardQuicks[i].store(v != nullptr && v->Type == PrimitiveType ? v : nullptr, std::memory_order_release);
  }
  // Built-in functions whose bodies use their call environment only for the restriction check
  // and error reports. Any built-in that evaluates, applies a function, makes or reads an
  // environment, or reports where it runs is not among them.
  static constexpr const char* kEnvironmentBlind[] = {
      "car",   "cdr",     "cadr",   "caddr", "cddr",   "cons",   "list",           "length",    "list?",
      "nil?",  "string?", "integer?", "not", "+",      "-",      "*",              "quotient",  "<",
      ">",     "<=",      ">=",     "==",    "eq?",    "eqv?",   "equal?",         "min",       "max",
      "str",   "assoc",   "acons",  "member", "get-slot", "has-slot?", "get-slot-or-nil", "set-slot!", "error"};
  for (const char* name : kEnvironmentBlind) MarkCallEnvironmentUnused(name);
}

}  // namespace parenth::internal

namespace parenth {

void MarkCallEnvironmentUnused(std::string_view name) {
  std::int32_t slot = 0;
  const Binding* b = GlobalEnvironment()->HeadBinding(Intern(name), &slot);
  Data* v = b != nullptr ? b->PeekVal() : nullptr;
  if (v == nullptr || v->Type != PrimitiveType) return;
  PrimitiveFunction* p = PrimitiveValue(v);
  // Other forms evaluate their arguments in the call environment themselves.
  if (!p->Special || p->FormValuesBody != nullptr) p->UsesCallEnvironment.store(false, std::memory_order_relaxed);
}

}  // namespace parenth

namespace parenth::internal {

std::optional<base::Result<DataPtr>> RunAnalysedBody(Function* f, SymbolTableFrame* env) {
  const std::uint64_t state = analysisState.load(std::memory_order_acquire);
  if ((state & kWalkBits) != 0) return std::nullopt;
  const std::uint64_t epoch = state & ~kListForConsole;
  AnalysedBody* b = f->Analysed.load(std::memory_order_acquire);
  if (b == nullptr || b->epoch != epoch) [[unlikely]] {
    if (f->AnalysisGivenUp.load(std::memory_order_relaxed)) return std::nullopt;
    if (b == nullptr) {
      // A count, not an exact one: calls racing in other tasks may be missed, which only moves
      // the analysis a call or two later.
      const std::uint32_t calls = f->AnalysisCalls.load(std::memory_order_relaxed) + 1;
      if (calls < kCallsBeforeAnalysis) {
        f->AnalysisCalls.store(calls, std::memory_order_relaxed);
        return std::nullopt;
      }
    }
    b = Reanalyse(f, b, epoch);
    if (b == nullptr) return std::nullopt;
  }
  if (Debugger().AnyBudgetedTask() && !SpendEvaluationSteps(b->steps)) return base::Fail(std::string(kOutOfStepsText));
  return b->Run(env, state);
}

std::optional<base::Result<DataPtr>> CallWithoutEnvironment(Function* f, DataPtr* values, std::size_t n,
                                                            SymbolTableFrame* callerEnv, std::int32_t slot,
                                                            bool checkCount) {
  if (CallBindsMore(f, callerEnv, slot)) return std::nullopt;
  return CallVirtually(f, values, n, nullptr, callerEnv, checkCount);
}

void FreeAnalysedBodies(Function* f) noexcept {
  // The record is being destroyed: no other task can reach it.
  AnalysedBody* b = f->Analysed.load(std::memory_order_acquire);
  if (b == nullptr) return;
  f->Analysed.store(nullptr, std::memory_order_relaxed);
  // Closures made from the same lambda node may still share it, and its older analyses.
  ReleaseAnalysedBody(b);
}

}  // namespace parenth::internal
