// The XML form of property lists, onto typed records: a tag scanner, not an XML parser.
//
// Values: records (<dict>), std::vector (<array>), bool (<true/> <false/>), std::string
// (<string>), int64_t (<integer>), and std::unique_ptr / std::shared_ptr to one of these (an
// empty one is filled when read; writing one that is empty is an error). Texts are taken and
// written byte for byte: no entities are decoded or encoded.
//
// A record lists its members once, in order:
//   struct Agent {
//     bool RunAtLoad = false;
//     std::string Label;
//     static constexpr std::string_view kPlistName = "main.Agent";   // the type's name in errors
//     static auto PlistFields() {
//       return std::make_tuple(plist::Field("RunAtLoad", &Agent::RunAtLoad),
//                              plist::Field("Label", &Agent::Label, "Label"));   // name, member, key
//     }
//   };
// A <key> selects the first member whose name or key equals it; an unknown key's value is
// skipped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "lib/base/error.h"

namespace plist {

template <class C, class M>
struct MemberDesc {
  std::string_view name;
  M C::*ptr;
  std::string_view tag;  // the property-list key; the name when empty
};

template <class C, class M>
constexpr MemberDesc<C, M> Field(std::string_view name, M C::*ptr, std::string_view tag = {}) {
  return {name, ptr, tag};
}

namespace detail {

// The next tag from the current position: the text before it, the tag ("<" to the first ">"
// after it). Without a tag the whole rest is text and `tag` is empty.
struct Scanner {
  std::string_view rest;
  bool Next(std::string_view& text, std::string_view& tag);
  std::string_view PeekTag() const;
};

base::Status SkipValue(Scanner& sc);
base::Result<int64_t> ParseInteger(std::string_view text);
std::string Indent(int depth);

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsRef : std::false_type {};
template <class T>
struct IsRef<std::unique_ptr<T>> : std::true_type {};
template <class T>
struct IsRef<std::shared_ptr<T>> : std::true_type {};
template <class T>
concept Record = requires { T::PlistFields(); };

template <class T>
std::string TypeName() {
  if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return "int";
  } else if constexpr (IsVector<T>::value) {
    return "[]" + TypeName<typename T::value_type>();
  } else if constexpr (IsRef<T>::value) {
    return "*" + TypeName<typename T::element_type>();
  } else {
    static_assert(Record<T>, "no property-list form for this type");
    return std::string(T::kPlistName);
  }
}

template <class T>
base::Status UnmarshalValue(Scanner& sc, T& target);

template <class T>
base::Status UnmarshalMember(Scanner& sc, T& record, std::string_view key, bool& found) {
  base::Status result;
  std::apply(
      [&](const auto&... m) {
        // The first member, in declaration order, whose name or key is `key`.
        ((!found && (m.name == key || (!m.tag.empty() && m.tag == key))
              ? (found = true, result = UnmarshalValue(sc, record.*(m.ptr)), 0)
              : 0),
         ...);
      },
      T::PlistFields());
  return result;
}

template <class T>
base::Status UnmarshalValue(Scanner& sc, T& target) {
  if constexpr (IsRef<T>::value) {
    using E = typename T::element_type;
    if (!target) {
      if constexpr (std::is_same_v<T, std::unique_ptr<E>>) {
        target = std::make_unique<E>();
      } else {
        target = std::make_shared<E>();
      }
    }
    return UnmarshalValue(sc, *target);
  } else {
    std::string_view text, tag;
    if (!sc.Next(text, tag)) return base::Fail("unexpected end of data");
    std::string name = TypeName<T>();
    if (tag == "<dict>") {
      if constexpr (Record<T>) {
        for (;;) {
          if (!sc.Next(text, tag)) return base::Fail("eof inside <dict>");
          if (tag == "</dict>") return {};
          if (tag != "<key>") return base::Fail("unexpected tag " + std::string(tag) + " inside <dict>");
          std::string_view key;
          if (!sc.Next(key, tag)) return base::Fail("eof inside <dict>");
          if (tag != "</key>") return base::Fail("unexpected tag " + std::string(tag) + " inside <dict>");
          bool found = false;
          if (auto st = UnmarshalMember(sc, target, key, found); !st) return st;
          if (!found) {
            if (auto st = SkipValue(sc); !st) return st;
          }
        }
      } else {
        return base::Fail("cannot unmarshal <dict> into non-struct " + name);
      }
    }
    if (tag == "<array>") {
      if constexpr (IsVector<T>::value) {
        for (;;) {
          std::string_view peek = sc.PeekTag();
          if (peek.empty()) return base::Fail("eof inside <array>");
          if (peek == "</array>") {
            sc.Next(text, tag);
            return {};
          }
          typename T::value_type element{};
          if (auto st = UnmarshalValue(sc, element); !st) return st;
          target.push_back(std::move(element));
        }
      } else {
        return base::Fail("cannot unmarshal <array> into non-slice " + name);
      }
    }
    if (tag == "<true/>" || tag == "<false/>") {
      if constexpr (std::is_same_v<T, bool>) {
        target = tag == "<true/>";
        return {};
      } else {
        return base::Fail("cannot unmarshal <true/> or <false/> into non-bool " + name);
      }
    }
    if (tag == "<string>") {
      if constexpr (std::is_same_v<T, std::string>) {
        if (!sc.Next(text, tag)) return base::Fail("eof inside <string>");
        if (tag != "</string>") return base::Fail("expected </string> but got " + std::string(tag));
        target = std::string(text);
        return {};
      } else {
        return base::Fail("cannot unmarshal <string> into non-string " + name);
      }
    }
    if (tag == "<integer>") {
      if constexpr (std::is_same_v<T, int64_t>) {
        if (!sc.Next(text, tag)) return base::Fail("eof inside <integer>");
        auto n = ParseInteger(text);
        if (!n) return base::Fail(n.error());
        if (tag != "</integer>") return base::Fail("expected </integer> but got " + std::string(tag));
        target = *n;
        return {};
      } else {
        return base::Fail("cannot unmarshal <integer> into non-int " + name);
      }
    }
    return base::Fail("unexpected tag " + std::string(tag));
  }
}

template <class T>
base::Status MarshalValue(std::string& out, const T& value, int depth) {
  if constexpr (IsRef<T>::value) {
    if (!value) return base::Fail("cannot marshal an empty " + TypeName<T>());
    return MarshalValue(out, *value, depth);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += Indent(depth) + (value ? "<true/>\n" : "<false/>\n");
  } else if constexpr (std::is_same_v<T, int64_t>) {
    out += Indent(depth) + "<integer>" + std::to_string(value) + "</integer>\n";
  } else if constexpr (std::is_same_v<T, std::string>) {
    out += Indent(depth) + "<string>" + value + "</string>\n";
  } else if constexpr (IsVector<T>::value) {
    out += Indent(depth) + "<array>\n";
    for (const auto& e : value)
      if (auto st = MarshalValue(out, e, depth + 1); !st) return st;
    out += Indent(depth) + "</array>\n";
  } else {
    static_assert(Record<T>, "no property-list form for this type");
    out += Indent(depth) + "<dict>\n";
    base::Status result;
    std::apply(
        [&](const auto&... m) {
          ((result ? (out += Indent(depth + 1) + "<key>" + std::string(m.tag.empty() ? m.name : m.tag) + "</key>\n",
                      result = MarshalValue(out, value.*(m.ptr), depth + 1), 0)
                   : 0),
           ...);
        },
        T::PlistFields());
    if (!result) return result;
    out += Indent(depth) + "</dict>\n";
  }
  return {};
}

base::Status CheckStart(Scanner& sc);
base::Status CheckEnd(Scanner& sc);

}  // namespace detail

// Fills `target` from a document that starts at its <plist> element.
template <class T>
base::Status Unmarshal(std::string_view data, T& target) {
  detail::Scanner sc{data};
  if (auto st = detail::CheckStart(sc); !st) return st;
  if (auto st = detail::UnmarshalValue(sc, target); !st) return st;
  return detail::CheckEnd(sc);
}

// "\n<plist version=\"1.0\">\n", the value with one tab per depth, "</plist>\n".
template <class T>
base::Result<std::string> Marshal(const T& value) {
  std::string out = "\n<plist version=\"1.0\">\n";
  if (auto st = detail::MarshalValue(out, value, 0); !st) return base::Fail(st.error());
  out += "</plist>\n";
  return out;
}

}  // namespace plist
