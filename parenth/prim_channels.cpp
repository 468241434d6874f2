// Built-ins: channels, first-in first-out queues of cells between tasks (capacity 0: every
// write meets a reader).
#include <memory>
#include <string>

#include "parenth/builtins.h"
#include "parenth/primitives.h"
#include "parenth/task_bounds.h"
#include "parenth/process.h"
#include "parenth/systems_util.h"

namespace parenth {

namespace {

// Gives an empty pointer for anything that is not a channel object. The shared pointer also keeps
// the channel alive while a built-in waits on it, even if the last cell naming it goes away.
std::shared_ptr<LispChannel> ChannelArg(const Data* d) { return ObjectValueAs<LispChannel>(d, ChannelTag); }

DataPtr ChannelValueOrEmpty(DataPtr v) { return v ? v : EmptyCons(); }

base::Result<DataPtr> MakeChannelImpl(Data* args, SymbolTableFrame* env) {
  std::int64_t size = 0;
  if (NotNilP(args)) {
    Data* n = Car(args);
    if (n == nullptr || n->Type != IntegerType) {
      return BuiltinFail("make-channel expects an Integer as its second argument but received " + std::string(TypeName(n)) + ".", env);
    }
    size = IntegerValue(n);
    // Must come before the cast to std::size_t, which would turn -1 into an enormous capacity.
    // Zero passes and gives the same channel as leaving the argument out.
    if (size < 0) return BuiltinFail("channel size needs to be positive; got " + std::to_string(size) + ".", env);
  }
  return ObjectWithTypeAndValue(std::string(ChannelTag), std::make_shared<LispChannel>(static_cast<std::size_t>(size)));
}

base::Result<DataPtr> ChannelWriteImpl(Data* args, SymbolTableFrame* env) {
  auto ch = ChannelArg(Car(args));
  if (!ch) return BuiltinFail("channel<- expects an Channel object but received " + std::string(ObjectType(Car(args))) + ".", env);
  // `Send` reports a closed channel by returning false, which becomes a Lisp error here, whereas
  // reading from a closed channel is an ordinary result.
  if (!ch->Send(DataPtr(Cadr(args)))) return BuiltinFail("channel<- tried to write to a closed channel.", env);
  return EmptyCons();
}

base::Result<DataPtr> ChannelReadImpl(Data* args, SymbolTableFrame* env) {
  auto ch = ChannelArg(Car(args));
  if (!ch) return BuiltinFail("<-channel expects an Channel object but received " + std::string(ObjectType(Car(args))) + ".", env);
  std::optional<DataPtr> v;
  // Without bounds on the evaluation a plain receive is enough. Otherwise the wait goes through
  // `BoundedWait`, which can end it early, and its error is handed on unchanged.
  if (!EvaluationBounded()) {
    v = ch->Receive();
  } else {
    bool open = false;
    base::Select select;
    // The handler fills `v` only for a real value, so a closed channel leaves it empty, just as in
    // the branch above.
    select.Recv(*ch, [&](DataPtr value, bool ok) {
      open = ok;
      if (ok) v = std::move(value);
    });
    if (auto got = BoundedWait(select, std::chrono::nanoseconds(-1)); !got) return std::unexpected(got.error());
    if (!open) v.reset();
  }
  // The second element tells a closed channel from an empty list that was sent: closed gives (()
  // false), a sent empty list gives (() true).
  if (!v) return InternalMakeList(EmptyCons(), LispFalse());
  return InternalMakeList(ChannelValueOrEmpty(*v), LispTrue());
}

base::Result<DataPtr> ChannelTryWriteImpl(Data* args, SymbolTableFrame* env) {
  auto ch = ChannelArg(Car(args));
  if (!ch) {
    return BuiltinFail("channel-try-write expects an Channel object but received " + std::string(ObjectType(Car(args))) + ".", env);
  }
  base::Status sent = ch->TrySend(DataPtr(Cadr(args)));
  if (sent) return DataPtr(LispTrue());
  // Two failures are kept apart: a closed channel is an error, while any other refusal to take the
  // value at once answers false, and the caller may try again.
  if (sent.error().Is(base::ErrChannelClosed)) return BuiltinFail("channel-try-write tried to write to a closed channel.", env);
  return DataPtr(LispFalse());
}

base::Result<DataPtr> ChannelTryReadImpl(Data* args, SymbolTableFrame* env) {
  auto ch = ChannelArg(Car(args));
  if (!ch) return BuiltinFail("<-channel expects an Channel object but received " + std::string(ObjectType(Car(args))) + ".", env);
  base::RecvResult<DataPtr> r = ch->TryReceive();
  // The first element says whether the read was settled without waiting, the third whether the
  // channel still counts as open. A value gives (true value true), a closed channel (true ()
  // false), and nothing ready yet (false () true).
  switch (r.status) {
    case base::RecvStatus::kOk:
      return InternalMakeList(LispTrue(), ChannelValueOrEmpty(*r.value), LispTrue());
    case base::RecvStatus::kClosed:
      return InternalMakeList(LispTrue(), EmptyCons(), LispFalse());
    default:
      return InternalMakeList(LispFalse(), EmptyCons(), LispTrue());
  }
}

base::Result<DataPtr> CloseChannelImpl(Data* args, SymbolTableFrame* env) {
  auto ch = ChannelArg(Car(args));
  if (!ch) return BuiltinFail("<-channel expects an Channel object but received " + std::string(ObjectType(Car(args))) + ".", env);
  // `Close` returns false if the channel was closed already, so of several tasks closing it, one
  // succeeds and the others get this error.
  if (!ch->Close()) return BuiltinFail("channel-close tried to close a channel twice.", env);
  return EmptyCons();
}

}  // namespace

void RegisterChannelBuiltins() {
  MakePrimitiveFunction("make-channel", "0|1", MakeChannelImpl);
  MakePrimitiveFunction("channel-write", "2", ChannelWriteImpl);
  MakePrimitiveFunction("channel-read", "1", ChannelReadImpl);
  MakePrimitiveFunction("channel-try-write", "2", ChannelTryWriteImpl);
  MakePrimitiveFunction("channel-try-read", "1", ChannelTryReadImpl);
  MakePrimitiveFunction("close-channel", "1", CloseChannelImpl);
}

}  // namespace parenth
