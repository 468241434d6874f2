// The printer: the text form of every kind of cell, as the console, logs and error messages
// show it, and the exact forms of 32-bit floats.
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <vector>

#include "lib/base/utf8.h"
#include "parenth/callable.h"
#include "parenth/data.h"
#include "parenth/eval.h"
#include "parenth/environment.h"
#include "parenth/frame.h"
#include "parenth/internal/cells.h"
#include "parenth/internal/cycle.h"
#include "parenth/port.h"

namespace parenth {

// Turns a cell into text by appending to the one string of a Printer that lives for a single
// String call. Print picks the form by the cell's type and hands containers to List, Alist and
// Frame, which call Print back for what they hold. Containers still being printed are remembered
// on the way down and forgotten on the way up, so one that reaches itself prints a marker, while
// one that is merely shared prints in full each time. FloatString needs no printer and chooses the
// layout from the decimal exponent of the shortest digits.
std::string FloatString(float f) {
  if (std::isnan(f)) return "nan";
  if (std::isinf(f)) return f > 0 ? "+inf" : "-inf";
  // Shortest digits that read back as the same 32-bit float. The decimal exponent decides the
  // layout: positional from -4 to 5, otherwise "d.ddde+XX".
  char sci[64];
  auto r = std::to_chars(sci, sci + sizeof sci, f, std::chars_format::scientific);
  std::string_view s(sci, static_cast<std::size_t>(r.ptr - sci));
  const std::size_t e = s.find('e');
  int exponent = 0;
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exponent);
  std::string out;
  if (exponent < -4 || exponent > 5) {
    out.assign(s);
  } else {
    char fixed[64];
    auto rf = std::to_chars(fixed, fixed + sizeof fixed, f, std::chars_format::fixed);
    out.assign(fixed, rf.ptr);
  }
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

namespace {

struct Printer {
  std::string out;
  // Frames being printed further up: a frame that reaches itself prints "{...}" there.
  std::vector<const FrameMap*> frames;
  // Lists being printed further up: a list that holds itself as an element prints "(...)"
  // there. A list whose `Cdr` chain loops prints each of its cells once, then "...".
  // The first few are scanned; deeper ones (data nested thousands deep) are also kept in a
  // set, so printing stays linear.
  static constexpr std::size_t kScanned = 32;
  std::vector<const Data*> lists;
  std::unordered_set<const Data*> deepLists;

  // True while d is on the stack of open lists. The first 32 entries are compared one by one, and
  // the set is asked only when more than 32 lists are open.
  bool Open(const Data* d) const {
    const std::size_t n = std::min(lists.size(), kScanned);
    for (std::size_t i = 0; i < n; ++i) {
      if (lists[i] == d) return true;
    }
    return lists.size() > kScanned && deepLists.count(d) != 0;
  }
  // The size is tested before the push, so the 33rd open list is the first to enter the set.
  // Callers ask Open first, so a list is never on the stack twice; the set could not record that,
  // and the first Pop would forget both.
  void Push(const Data* d) {
    if (lists.size() >= kScanned) deepLists.insert(d);
    lists.push_back(d);
  }
  // Mirrors Push: with 33 lists open the last one is also in the set and must leave it, with 32 it
  // never entered. The erase has to come before pop_back, which destroys the entry it reads.
  void Pop() {
    if (lists.size() > kScanned) deepLists.erase(lists.back());
    lists.pop_back();
  }

  void Quoted(std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
      const unsigned char b = static_cast<unsigned char>(text[i]);
      if (b < base::utf8::kRuneSelf) {
        if (b == '"') out += '\\';
        out += static_cast<char>(b);
        ++i;
        continue;
      }
      base::utf8::Decoded d = base::utf8::DecodeRune(text.substr(i));
      base::utf8::AppendRune(out, d.rune);  // an invalid byte comes out as U+FFFD
      // Advances by the bytes read, not by those written: U+FFFD takes three bytes in the output
      // whatever it stands for in the input.
      i += d.size;
    }
    out += '"';
  }

  // Walks the list twice: first to count its cells and find how it ends, then to print exactly
  // that many elements. Counting first is what lets the second walk stop inside a looping chain.
  void List(const Data* d) {
    if (NilP(d)) {
      out += "()";
      return;
    }
    if (Open(d)) [[unlikely]] {
      out += "(...)";
      return;
    }
    std::size_t count = 0;
    const Data* c = d;
    bool circular = false;
    internal::CdrCycleCheck cycle(d);
    while (c != nullptr && c->Type == ConsCellType && NotNilP(c)) {
      ++count;
      c = Cdr(c);
      if (cycle.Looped(c)) [[unlikely]] {
        circular = true;
        // The walk may have gone round the loop before it was noticed, so its own count is
        // replaced by the number of distinct cells. Clearing c keeps the loop from being taken for
        // a dotted tail.
        count = static_cast<std::size_t>(internal::CircularCellCount(d));
        c = nullptr;
        break;
      }
    }
    // Whatever stopped the walk and is not nil is the tail: for (1 2 . 3) count is 2 and c is the
    // cell 3.
    const bool dotted = NotNilP(c);
    // A proper list headed by the symbol quote prints in the short form, so (quote x) comes out as
    // 'x. With count 1 there is no second element to print, hence the fixed text.
    if (!dotted && !circular && SymbolName(Car(d)) == "quote" && Car(d)->Type == SymbolType) {
      if (count == 1) {
        out += "'()";
      } else {
        Push(d);
        out += '\'';
        Print(Cadr(d));
        Pop();
      }
      return;
    }
    Push(d);
    out += '(';
    const Data* e = d;
    for (std::size_t i = 0; i < count; ++i, e = Cdr(e)) {
      if (i > 0) out += ' ';
      Print(Car(e));
    }
    if (dotted) {
      out += " . ";
      Print(c);
    }
    if (circular) out += " ...";
    out += ')';
    Pop();
  }

  // Works like List, but walks over any cons kind and has neither the quote short form nor a
  // dotted tail. The pairs themselves are printed by the AlistCellType case, giving ((a . 1) (b .
  // 2)).
  void Alist(const Data* d) {
    if (Open(d)) [[unlikely]] {
      out += "(...)";
      return;
    }
    std::int64_t count = 0;
    bool circular = false;
    internal::CdrCycleCheck cycle(d);
    for (const Data* c = d; IsConsKind(c) && NotNilP(c);) {
      ++count;
      c = Cdr(c);
      if (cycle.Looped(c)) [[unlikely]] {
        circular = true;
        count = internal::CircularCellCount(d);
        break;
      }
    }
    Push(d);
    out += '(';
    const Data* c = d;
    for (std::int64_t i = 0; i < count; ++i, c = Cdr(c)) {
      if (i > 0) out += ' ';
      Print(Car(c));
    }
    if (circular) out += " ...";
    out += ')';
    Pop();
  }

  // Frames have a stack of their own, scanned in full. The frame must be pushed before its slots
  // are printed, since a slot value may lead back to it.
  void Frame(const FrameMap* f) {
    if (f == nullptr) {
      out += "{}";
      return;
    }
    for (const FrameMap* open : frames) {
      if (open == f) {
        out += "{...}";
        return;
      }
    }
    frames.push_back(f);
    out += '{';
    bool first = true;
    for (const auto& [name, value] : f->SortedSlots()) {
      if (!first) out += ' ';
      first = false;
      out += name;
      out += ' ';
      Print(value);
    }
    out += '}';
    frames.pop_back();
  }

  void Print(const Data* d) {
    if (d == nullptr) {
      out += "()";
      return;
    }
    // Data nested deeper than the task's stack allows is elided rather than crashing the
    // process (printing runs on the host stack, like evaluation).
    if (PrintStackLow()) {
      out += "...";
      return;
    }
    switch (d->Type) {
      case ConsCellType:
        List(d);
        break;
      case AlistType:
        Alist(d);
        break;
      case AlistCellType:
        if (Open(d)) [[unlikely]] {
          out += "(...)";
          break;
        }
        Push(d);
        out += '(';
        Print(Car(d));
        out += " . ";
        // The right side is printed as one value and not merged into the pair, so a paired with
        // the list (1 2) gives (a . (1 2)).
        Print(Cdr(d));
        out += ')';
        Pop();
        break;
      case IntegerType: {
        // The longest 64-bit integer text, that of the minimum, has 20 characters with its sign,
        // so the conversion cannot run out of room.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, internal::RefCountedAccess::IntOf(d));
        out.append(buf, r.ptr);
        break;
      }
      case FloatType:
        out += FloatString(internal::RefCountedAccess::FloatOf(d));
        break;
      case BooleanType:
        out += internal::RefCountedAccess::BoolOf(d) ? "#t" : "#f";
        break;
      case StringType:
        Quoted(StringValue(d));
        break;
      case SymbolType:
        out += SymbolName(d);
        break;
      case FunctionType:
        out += "<function: ";
        if (const Function* f = FunctionValue(d)) out += f->Name;
        out += '>';
        break;
      case MacroType:
        out += "<macro: ";
        if (const Macro* m = MacroValue(d)) out += m->Name;
        out += '>';
        break;
      case PrimitiveType:
        out += "<prim: ";
        if (const PrimitiveFunction* p = PrimitiveValue(d)) out += p->Name;
        out += '>';
        break;
      case BoxedObjectType:
        if (const ByteArray* bytes = ByteArrayValue(d)) {
          out += '[';
          bool first = true;
          for (std::uint8_t b : bytes->Bytes()) {
            if (!first) out += ' ';
            first = false;
            out += std::to_string(b);
          }
          out += ']';
        } else {
          const BoxedObject* box = BoxedObjectValue(d);
          char addr[32];
          // The address is that of the held object, not of the cell, so two cells that share an
          // object print alike.
          std::snprintf(addr, sizeof addr, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(box->Obj.get()));
          out += "<opaque Host object of type ";
          out += box->ObjType;
          out += " : ";
          out += addr;
          out += '>';
        }
        break;
      case FrameType:
        Frame(FrameValue(d));
        break;
      case EnvironmentType:
        out += "<environment: ";
        if (const SymbolTableFrame* e = EnvironmentValue(d)) out += e->Name;
        out += '>';
        break;
      case PortType:
        out += "<port: ";
        if (const Port* p = PortValue(d)) out += p->Name();
        out += '>';
        break;
      default:
        break;
    }
  }
};

}  // namespace

std::string String(const Data* d) {
  Printer p;
  p.Print(d);
  // A member of a local is not moved by a plain return, so without std::move the whole text would
  // be copied.
  return std::move(p.out);
}

// Only a string at the top is returned bare. A list holding the string a still prints as ("a"),
// because its elements go through Print.
std::string PrintString(const Data* d) {
  if (d != nullptr && d->Type == StringType) return StringValue(d);
  return String(d);
}

}  // namespace parenth
