// Printf-style formatting with the verbs, flags and texts of Go's fmt package.
//
// Our messages, log lines and error texts are written as Go-style format strings, so this is a
// faithful implementation of those rules: %v %+v %#v %s %q %d %x %X %o %b %c %U %f %e %g %t %T
// %p %w %%, the flags '-' '+' ' ' '0' '#', widths, precisions, '*' and explicit argument indexes
// ("%[2]d"). Mistakes print Go's marks instead of failing: "%!d(string=hi)", "%!d(MISSING)",
// "%!(EXTRA int=3)", "%!z(int=1)".
//
//   base::Sprintf("%05d|%-4s|%.2f", -42, "ab", 3.14159)   -> "-0042|ab  |3.14"
//   base::Sprintf("%v %q", std::vector<int>{1, 2}, "a\n")  -> "[1 2] \"a\\n\""
//   base::Errorf("opening %s: %w", path, err)               -> Error with `err` as its cause
//
// Argument types: bool; every integer type; float (printed as a 32-bit float: shortest form that
// reads back as the same float) and double; char and char32_t (characters: %v prints the
// character, %d its code); const char*, std::string, std::string_view; base::Error (%v %s %w print
// its text); nullptr ("<nil>"); nlohmann::json (printed like the value Go's decoder makes:
// float64, string, bool, []interface {}, map[string]interface {}, nil); std::chrono durations
// (as Go's time.Duration, "1h30m0s"); pointers; and, composed of these, ranges such as std::vector
// and std::span ("[a b c]"; ranges of uint8_t are byte strings for %s %q %x %X), maps such as
// std::map and std::unordered_map ("map[a:1 b:2]", keys always sorted) and std::optional (its
// value, or "<nil>"); Result<T> and Status (the value, or the error; "<nil>" for a Status
// without error); path-like values with string() (their text).
//
// Type names for %T are Go's: int is "int", int64_t "int64", uint8_t "uint8", float "float32",
// double "float64", std::string "string", std::vector<int> "[]int", std::map<std::string, int>
// "map[string]int". (int32_t is int, so it prints "int".)
//
// Extension point for our own types, found by argument-dependent lookup in the type's namespace:
//
//   void FormatValue(base::FormatState& st, const Person& p) {
//     base::FormatRecord(st, "main.Person", "Name", p.name, "Age", p.age);
//   }
//   std::string FormatTypeName(const Person*) { return "main.Person"; }   // optional, for %T
//
// FormatValue writes the value for the verb in st.Verb(); FormatRecord prints "{Ann 7}",
// "{Name:Ann Age:7}" for %+v and "main.Person{Name:\"Ann\", Age:7}" for %#v. A type without
// FormatValue but with a member `std::string String() const` prints that text (as Go's Stringer).
// FormatTypeName receives a null pointer when only the type is known (an element type of a
// container); without it %T prints the C++ type name. Declare both beside the type.
//
// Pointers (raw, shared_ptr, unique_ptr) to such records and to containers follow Go: "&{Ann 7}"
// as an operand of its own, an address inside a container or record, "<nil>" when null; other
// pointers print their address.
//
// Arguments are type-erased into small records that point at the caller's values; the work is
// done out of line in format.cpp, so including this header stays cheap.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/base/error.h"

namespace base {

class FormatState;

namespace format_internal {

enum class Kind : std::uint8_t {
  kNil,       // nullptr, an empty optional
  kBool,      // b
  kInt,       // i
  kUint,      // u
  kRune,      // i: a character (char, char32_t)
  kFloat32,   // f holds the float's exact value
  kFloat64,   // f
  kString,    // p, n: UTF-8 text (not necessarily valid)
  kBytes,     // p, n: a byte slice
  kPointer,   // p
  kDuration,  // i: nanoseconds
  kError,     // p: const Error*
  kCustom,    // p: the object, printed by print()
};

// One argument, pointing at the caller's value (which outlives the formatting call).
struct Arg {
  Kind kind = Kind::kNil;
  bool isStringKind = false;  // for Sprint's spacing rule
  bool isPointer = false;     // a kCustom pointer to a record or container; it prints %p too
  union {
    bool b;
    std::int64_t i;
    std::uint64_t u;
    double f;
    const void* p;
  };
  std::size_t n = 0;
  // Go's name of the type for %T; when empty, typeFn writes it.
  std::string_view type;
  void (*typeFn)(std::string& out, const void* obj) = nullptr;
  void (*print)(FormatState& st, const void* obj) = nullptr;

  Arg() : p(nullptr) {}
};

// A record field as handed to FormatState::WriteRecord.
struct Field {
  std::string_view name;
  Arg value;
};

std::string Sprintf(std::string_view format, const Arg* args, std::size_t n);
void Appendf(std::string& out, std::string_view format, const Arg* args, std::size_t n);
Error Errorf(std::string_view format, const Arg* args, std::size_t n);
std::string Sprint(const Arg* args, std::size_t n, bool line);
void AppendDemangled(std::string& out, const std::type_info& type);
Arg JsonArg(const nlohmann::json& j);

// The Go type name of T, written without a value.
template <class T>
void AppendTypeName(std::string& out);

template <class T>
Arg MakeArg(const T& v);

template <class T>
concept HasFormatValue = requires(FormatState& st, const T& v) { FormatValue(st, v); };
template <class T>
concept HasFormatTypeName = requires(const T* v) {
  { FormatTypeName(v) } -> std::convertible_to<std::string_view>;
};
template <class T>
concept HasStringMethod = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string_view>;
};
template <class T>
concept IsDuration = requires(const T& d) {
  typename T::rep;
  typename T::period;
  T::period::num;
  T::period::den;
  { d.count() } -> std::convertible_to<typename T::rep>;
};
template <class T>
concept IsExpected = requires(const T& e) {
  typename T::value_type;
  typename T::error_type;
  { e.has_value() } -> std::convertible_to<bool>;
  e.error();
};
// Path-like values that convert to text (std::filesystem::path) print as that text.
template <class T>
concept HasStringConversion = requires(const T& v) {
  { v.string() } -> std::convertible_to<std::string>;
  v.c_str();
};
template <class T>
concept IsSmartPointer = requires(const T& p) {
  typename T::element_type;
  { p.get() } -> std::convertible_to<const typename T::element_type*>;
};
template <class T>
concept IsOptional = requires(const T& o) {
  typename T::value_type;
  { o.has_value() } -> std::convertible_to<bool>;
  *o;
} && !requires(const T& o) { o.begin(); };
template <class T>
concept IsMap = requires(const T& m) {
  typename T::key_type;
  typename T::mapped_type;
  m.begin()->first;
  m.begin()->second;
  m.end();
};
template <class T>
concept IsRange = requires(const T& r) {
  std::begin(r);
  std::end(r);
};
template <class T>
concept IsByteRange = requires(const T& r) {
  std::data(r);
  std::size(r);
} && (std::is_same_v<std::remove_cv_t<std::remove_pointer_t<decltype(std::data(std::declval<const T&>()))>>, std::uint8_t> ||
      std::is_same_v<std::remove_cv_t<std::remove_pointer_t<decltype(std::data(std::declval<const T&>()))>>, std::byte>);

}  // namespace format_internal

// Formatting state handed to a type's FormatValue: the verb, the flags, and the output.
class FormatState {
 public:
  // The verb being printed ('v', 'd', 's', ...; 'w' arrives as 'v').
  char Verb() const { return verb_ < 0x80 ? static_cast<char>(verb_) : '?'; }
  // %+v (or the '+' flag with another verb) and %#v (or '#').
  bool Plus() const { return plus_ || plusV_; }
  bool Sharp() const { return sharp_ || sharpV_; }
  bool PlusV() const { return plusV_; }
  bool SharpV() const { return sharpV_; }

  // Appends text as it is, without padding.
  void Write(std::string_view text) { out_->append(text); }
  // Appends text padded to the verb's width ('-' pads on the right).
  void WritePadded(std::string_view text);
  // Prints a value with the current verb and flags (as Go prints a field of a record).
  template <class T>
  void Print(const T& v) {
    PrintArg(format_internal::MakeArg(v), verb_);
  }
  template <class T>
  void Print(const T& v, char verb) {
    PrintArg(format_internal::MakeArg(v), verb);
  }

  // Writes "{a b}", "{Name:a Age:b}" (%+v) or "pkg.T{Name:a, Age:b}" (%#v).
  void WriteRecord(std::string_view typeName, const format_internal::Field* fields, std::size_t n);

  // Out-of-line machinery, used by the type-erased printers of containers.
  void PrintArg(const format_internal::Arg& arg, char32_t verb);
  void BeginList(const format_internal::Arg& self);
  void ListItem(const format_internal::Arg& item);
  void EndList();
  void BeginMap(const format_internal::Arg& self);
  void MapEntry(const format_internal::Arg& key, const format_internal::Arg& value);
  void EndMap();
  void PrintNilOf(const format_internal::Arg& self);
  void PrintPointerTo(const format_internal::Arg& self, const format_internal::Arg* target, bool viaMethod);

 private:
  friend struct FormatEngine;
  explicit FormatState(std::string* out) : out_(out) {}

  std::string* out_;
  char32_t verb_ = 'v';
  bool plus_ = false, plusV_ = false, sharp_ = false, sharpV_ = false;
  bool minus_ = false, space_ = false, zero_ = false;
  bool widPresent_ = false, precPresent_ = false;
  bool erroring_ = false;
  int wid_ = 0, prec_ = 0;
  const format_internal::Arg* current_ = nullptr;
  // Collected map entries, sorted before printing; one level per nested map.
  std::vector<std::vector<std::pair<format_internal::Arg, format_internal::Arg>>> maps_;
  std::vector<std::size_t> listCount_;
  int depth_ = 0;  // nesting inside lists, maps and records, for Go's pointer rule
};

// Prints a record from name/value pairs: FormatRecord(st, "main.T", "A", a, "B", b).
template <class... NV>
void FormatRecord(FormatState& st, std::string_view typeName, const NV&... nameValues);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  const format_internal::Arg list[sizeof...(A) + 1] = {format_internal::MakeArg(args)...};
  return format_internal::Sprintf(format, list, sizeof...(A));
}

// Appends the formatted text to `out`.
template <class... A>
void Appendf(std::string& out, std::string_view format, const A&... args) {
  const format_internal::Arg list[sizeof...(A) + 1] = {format_internal::MakeArg(args)...};
  format_internal::Appendf(out, format, list, sizeof...(A));
}

// An Error whose text is the formatted text. Each "%w" operand that is an Error is printed as
// its text and kept as a cause, so Is() and As() find it (several "%w" keep several causes).
template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  const format_internal::Arg list[sizeof...(A) + 1] = {format_internal::MakeArg(args)...};
  return format_internal::Errorf(format, list, sizeof...(A));
}

// Each operand as %v, with a blank between two operands when neither is a text (Go's Sprint).
template <class... A>
std::string Sprint(const A&... args) {
  const format_internal::Arg list[sizeof...(A) + 1] = {format_internal::MakeArg(args)...};
  return format_internal::Sprint(list, sizeof...(A), false);
}

// Each operand as %v, blanks between all, and a final newline (Go's Sprintln).
template <class... A>
std::string Sprintln(const A&... args) {
  const format_internal::Arg list[sizeof...(A) + 1] = {format_internal::MakeArg(args)...};
  return format_internal::Sprint(list, sizeof...(A), true);
}

// ---- implementation details of the templates above ----

namespace format_internal {

template <class T>
void PrintRange(FormatState& st, const void* obj);
template <class T>
void PrintMap(FormatState& st, const void* obj);
template <class T>
void PrintOptional(FormatState& st, const void* obj);
template <class T>
void PrintExpected(FormatState& st, const void* obj);

template <class T>
void TypeNameThunk(std::string& out, const void*) {
  AppendTypeName<T>(out);
}

template <class T>
void UserTypeName(std::string& out, const void* obj) {
  if constexpr (HasFormatTypeName<T>) {
    out += std::string_view(FormatTypeName(static_cast<const T*>(obj)));
  } else {
    AppendDemangled(out, typeid(T));
  }
}

template <class T>
void PrintUser(FormatState& st, const void* obj) {
  FormatValue(st, *static_cast<const T*>(obj));
}

template <class T>
constexpr std::string_view IntTypeName() {
  if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1) return "int8";
    else if constexpr (sizeof(T) == 2) return "int16";
    else if constexpr (std::is_same_v<T, int>) return "int";
    else if constexpr (sizeof(T) == 4) return "int32";
    else return "int64";
  } else {
    if constexpr (sizeof(T) == 1) return "uint8";
    else if constexpr (sizeof(T) == 2) return "uint16";
    else if constexpr (sizeof(T) == 4) return "uint32";
    else return "uint64";
  }
}

template <class T>
constexpr bool kIsCharType = std::is_same_v<T, char> || std::is_same_v<T, char8_t> ||
                             std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t> ||
                             std::is_same_v<T, wchar_t>;

template <class T>
constexpr bool kIsStringType = std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                               std::is_same_v<T, const char*> || std::is_same_v<T, char*>;

// Go prints a pointer to a record or container as "&" and the value at the top level, and as
// an address inside other values; a pointer to a Stringer prints its text.
template <class P>
constexpr bool kPrintsThroughPointer =
    !kIsStringType<P> && !std::is_same_v<P, nlohmann::json> &&
    (HasFormatValue<P> || HasStringMethod<P> || IsMap<P> || IsRange<P>);

template <class P>
void PrintPointee(FormatState& st, const void* obj);

template <class P>
Arg PointerArg(const P* ptr) {
  Arg a;
  a.p = static_cast<const void*>(ptr);
  a.typeFn = &TypeNameThunk<const P*>;
  if constexpr (kPrintsThroughPointer<P>) {
    a.kind = Kind::kCustom;
    a.isPointer = true;
    a.print = &PrintPointee<P>;
  } else {
    a.kind = Kind::kPointer;
  }
  return a;
}

template <class T>
void AppendTypeName(std::string& out) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    out += "bool";
  } else if constexpr (kIsCharType<U>) {
    out += "int32";
  } else if constexpr (std::is_integral_v<U>) {
    out += IntTypeName<U>();
  } else if constexpr (std::is_same_v<U, float>) {
    out += "float32";
  } else if constexpr (std::is_floating_point_v<U>) {
    out += "float64";
  } else if constexpr (kIsStringType<U> || (std::is_array_v<U> && kIsCharType<std::remove_extent_t<U>>)) {
    out += "string";
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    out += "<nil>";
  } else if constexpr (std::is_same_v<U, Error>) {
    out += "*errors.errorString";
  } else if constexpr (std::is_same_v<U, nlohmann::json>) {
    out += "interface {}";
  } else if constexpr (HasFormatValue<U> || HasFormatTypeName<U> || HasStringMethod<U>) {
    UserTypeName<U>(out, nullptr);
  } else if constexpr (IsDuration<U>) {
    out += "time.Duration";
  } else if constexpr (std::is_pointer_v<U>) {
    out += '*';
    AppendTypeName<std::remove_pointer_t<U>>(out);
  } else if constexpr (IsSmartPointer<U>) {
    out += '*';
    AppendTypeName<typename U::element_type>(out);
  } else if constexpr (HasStringConversion<U>) {
    out += "string";
  } else if constexpr (IsExpected<U>) {
    if constexpr (std::is_void_v<typename U::value_type>) {
      out += "error";
    } else {
      AppendTypeName<typename U::value_type>(out);
    }
  } else if constexpr (IsOptional<U>) {
    out += '*';
    AppendTypeName<typename U::value_type>(out);
  } else if constexpr (IsMap<U>) {
    out += "map[";
    AppendTypeName<typename U::key_type>(out);
    out += ']';
    AppendTypeName<typename U::mapped_type>(out);
  } else if constexpr (IsRange<U>) {
    out += "[]";
    AppendTypeName<std::remove_cvref_t<decltype(*std::begin(std::declval<const U&>()))>>(out);
  } else {
    UserTypeName<U>(out, nullptr);
  }
}

template <class T>
Arg MakeArg(const T& v) {
  using U = std::remove_cvref_t<T>;
  Arg a;
  if constexpr (std::is_same_v<U, bool>) {
    a.kind = Kind::kBool;
    a.b = v;
    a.type = "bool";
  } else if constexpr (kIsCharType<U>) {
    a.kind = Kind::kRune;
    a.i = static_cast<std::int64_t>(static_cast<std::make_unsigned_t<U>>(v));
    a.type = "int32";
  } else if constexpr (std::is_enum_v<U> && !HasFormatValue<U> && !HasStringMethod<U>) {
    using E = std::underlying_type_t<U>;
    a = MakeArg(static_cast<E>(v));
    a.type = {};
    a.typeFn = &UserTypeName<U>;
  } else if constexpr (std::is_integral_v<U>) {
    if constexpr (std::is_signed_v<U>) {
      a.kind = Kind::kInt;
      a.i = v;
    } else {
      a.kind = Kind::kUint;
      a.u = v;
    }
    a.type = IntTypeName<U>();
  } else if constexpr (std::is_same_v<U, float>) {
    a.kind = Kind::kFloat32;
    a.f = v;
    a.type = "float32";
  } else if constexpr (std::is_floating_point_v<U>) {
    a.kind = Kind::kFloat64;
    a.f = static_cast<double>(v);
    a.type = "float64";
  } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
    a.kind = Kind::kString;
    a.p = v.data();
    a.n = v.size();
    a.type = "string";
    a.isStringKind = true;
  } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
    a.kind = Kind::kString;
    a.p = v == nullptr ? "" : v;
    a.n = std::char_traits<char>::length(static_cast<const char*>(a.p));
    a.type = "string";
    a.isStringKind = true;
  } else if constexpr (std::is_array_v<U> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char>) {
    // A literal: up to its terminating NUL.
    a.kind = Kind::kString;
    a.p = v;
    std::size_t n = 0;
    while (n < std::extent_v<U> && v[n] != '\0') ++n;
    a.n = n;
    a.type = "string";
    a.isStringKind = true;
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    a.kind = Kind::kNil;
    a.type = "<nil>";
  } else if constexpr (std::is_same_v<U, Error>) {
    a.kind = Kind::kError;
    a.p = &v;
    a.type = "*errors.errorString";
  } else if constexpr (std::is_same_v<U, nlohmann::json>) {
    a = JsonArg(v);
  } else if constexpr (HasFormatValue<U>) {
    a.kind = Kind::kCustom;
    a.p = &v;
    a.print = &PrintUser<U>;
    a.typeFn = &UserTypeName<U>;
  } else if constexpr (HasStringMethod<U>) {
    // A Stringer: its text, printed as a string would be (Go's %#v would show the fields, which
    // we cannot see; it gets the text too).
    a.kind = Kind::kCustom;
    a.p = &v;
    a.print = +[](FormatState& st, const void* obj) {
      const auto& s = static_cast<const U*>(obj)->String();
      st.PrintArg(MakeArg(std::string_view(s)), st.Verb());
    };
    a.typeFn = &UserTypeName<U>;
  } else if constexpr (IsDuration<U>) {
    using P = typename U::period;
    a.kind = Kind::kDuration;
    if constexpr (std::is_floating_point_v<typename U::rep>) {
      a.i = static_cast<std::int64_t>(static_cast<double>(v.count()) * 1e9 * P::num / P::den);
    } else {
      a.i = static_cast<std::int64_t>(static_cast<__int128>(v.count()) * P::num * 1000000000 / P::den);
    }
    a.type = "time.Duration";
  } else if constexpr (std::is_pointer_v<U>) {
    a = PointerArg<std::remove_cv_t<std::remove_pointer_t<U>>>(v);
  } else if constexpr (IsSmartPointer<U>) {
    a = PointerArg<std::remove_cv_t<typename U::element_type>>(v.get());
  } else if constexpr (HasStringConversion<U>) {
    a.kind = Kind::kCustom;
    a.p = &v;
    a.print = +[](FormatState& st, const void* obj) {
      const std::string s = static_cast<const U*>(obj)->string();
      st.PrintArg(MakeArg(s), st.Verb());
    };
    a.type = "string";
    a.isStringKind = true;
  } else if constexpr (IsExpected<U>) {
    // A result prints its value, or its error; a Status that holds no error prints "<nil>".
    a.kind = Kind::kCustom;
    a.p = &v;
    a.print = &PrintExpected<U>;
    a.typeFn = &TypeNameThunk<U>;
  } else if constexpr (IsOptional<U>) {
    a.kind = Kind::kCustom;
    a.p = &v;
    a.print = &PrintOptional<U>;
    a.typeFn = &TypeNameThunk<U>;
  } else if constexpr (IsMap<U>) {
    a.kind = Kind::kCustom;
    a.p = &v;
    a.print = &PrintMap<U>;
    a.typeFn = &TypeNameThunk<U>;
  } else if constexpr (IsByteRange<U>) {
    a.kind = Kind::kBytes;
    a.p = std::data(v);
    a.n = std::size(v);
    a.typeFn = &TypeNameThunk<U>;
  } else if constexpr (IsRange<U>) {
    a.kind = Kind::kCustom;
    a.p = &v;
    a.print = &PrintRange<U>;
    a.typeFn = &TypeNameThunk<U>;
  } else {
    static_assert(HasFormatValue<U>,
                  "no way to format this type: give it FormatValue(base::FormatState&, const T&)");
  }
  return a;
}

template <class T>
void PrintRange(FormatState& st, const void* obj) {
  const T& r = *static_cast<const T*>(obj);
  st.BeginList(MakeArg(r));
  for (const auto& item : r) st.ListItem(MakeArg(item));
  st.EndList();
}

template <class T>
void PrintMap(FormatState& st, const void* obj) {
  const T& m = *static_cast<const T*>(obj);
  st.BeginMap(MakeArg(m));
  for (const auto& entry : m) st.MapEntry(MakeArg(entry.first), MakeArg(entry.second));
  st.EndMap();
}

template <class T>
void PrintOptional(FormatState& st, const void* obj) {
  const T& o = *static_cast<const T*>(obj);
  if (o.has_value()) {
    st.PrintArg(MakeArg(*o), st.Verb());
  } else {
    st.PrintNilOf(MakeArg(o));
  }
}

template <class P>
void PrintPointee(FormatState& st, const void* obj) {
  Arg self;
  self.kind = Kind::kPointer;
  self.p = obj;
  self.typeFn = &TypeNameThunk<const P*>;
  if (obj == nullptr) {
    st.PrintPointerTo(self, nullptr, false);
  } else {
    const Arg target = MakeArg(*static_cast<const P*>(obj));
    st.PrintPointerTo(self, &target, HasStringMethod<P> && !HasFormatValue<P>);
  }
}

template <class T>
void PrintExpected(FormatState& st, const void* obj) {
  const T& e = *static_cast<const T*>(obj);
  if (!e.has_value()) {
    st.PrintArg(MakeArg(e.error()), st.Verb());
  } else if constexpr (std::is_void_v<typename T::value_type>) {
    st.PrintArg(MakeArg(nullptr), st.Verb());
  } else {
    st.PrintArg(MakeArg(*e), st.Verb());
  }
}

}  // namespace format_internal

namespace format_internal {
inline void FillFields(Field*) {}
template <class V, class... Rest>
void FillFields(Field* f, std::string_view name, const V& value, const Rest&... rest) {
  f->name = name;
  f->value = MakeArg(value);
  FillFields(f + 1, rest...);
}
}  // namespace format_internal

template <class... NV>
void FormatRecord(FormatState& st, std::string_view typeName, const NV&... nameValues) {
  static_assert(sizeof...(NV) % 2 == 0, "FormatRecord takes name, value pairs");
  format_internal::Field fields[sizeof...(NV) / 2 + 1];
  format_internal::FillFields(fields, nameValues...);
  st.WriteRecord(typeName, fields, sizeof...(NV) / 2);
}

}  // namespace base
