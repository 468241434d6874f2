// A set of values guarded by a read/write lock: the debugger's debug-on-entry names and the
// visited sets with which frame lookups avoid searching a parent twice.
//
// Members are stored as they are: texts compare by content, pointers (frames) by identity.
// `Add` and `Remove` exclude every other operation on the same set; any number of tasks may
// call `Has`, `Size`, `List` and `String` at once. Snapshots (`List`, `StringSlice`) never
// change afterwards, even when the set does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <variant>
#include <vector>

#include "parenth/rwmutex.h"

namespace parenth::set {

// A member of a set whose members are of several kinds (texts next to references).
using Member = std::variant<std::string, std::int64_t, const void*>;

// The default text of a member: a text as it is, an integer in decimal, a reference as its
// address in hexadecimal.
inline std::string MemberText(const std::string& s) { return s; }
inline std::string MemberText(std::int64_t v) { return std::to_string(v); }
inline std::string MemberText(const void* p) {
  if (p == nullptr) return "<nil>";
  char buf[2 + 2 * sizeof(void*) + 1];
  std::snprintf(buf, sizeof buf, "0x%jx", static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(p)));
  return buf;
}
inline std::string MemberText(const Member& m) {
  return std::visit([](const auto& v) { return MemberText(v); }, m);
}
template <class T>
  requires(std::is_pointer_v<T> && !std::is_same_v<T, const void*>)
std::string MemberText(T p) {
  return MemberText(static_cast<const void*>(p));
}

// The operations by which code holds a set without naming `Set`.
template <class T>
class Interface {
 public:
  virtual ~Interface() = default;
  virtual void AddAll(std::span<const T> members) = 0;
  virtual void RemoveAll(std::span<const T> members) = 0;
  virtual bool HasAll(std::span<const T> members) const = 0;
  virtual std::size_t Size() const = 0;
  virtual std::vector<T> List() const = 0;
  virtual std::string String() const = 0;

  void Add(std::initializer_list<T> members) { AddAll(std::span<const T>(members.begin(), members.size())); }
  void Remove(std::initializer_list<T> members) {
    RemoveAll(std::span<const T>(members.begin(), members.size()));
  }
  bool Has(std::initializer_list<T> members) const {
    return HasAll(std::span<const T>(members.begin(), members.size()));
  }
  void Add(const T& member) { AddAll(std::span<const T>(&member, 1)); }
  void Remove(const T& member) { RemoveAll(std::span<const T>(&member, 1)); }
  bool Has(const T& member) const { return HasAll(std::span<const T>(&member, 1)); }
};

template <class T, class Hash = std::hash<T>>
class Set final : public Interface<T> {
 public:
  using Interface<T>::Add;
  using Interface<T>::Remove;
  using Interface<T>::Has;

  Set() = default;
  Set(std::initializer_list<T> members) : members_(members) {}
  explicit Set(std::span<const T> members) : members_(members.begin(), members.end()) {}

  void AddAll(std::span<const T> members) override {
    if (members.empty()) return;
    std::unique_lock g(mu_);
    members_.insert(members.begin(), members.end());
  }

  void RemoveAll(std::span<const T> members) override {
    if (members.empty()) return;
    std::unique_lock g(mu_);
    for (const T& m : members) members_.erase(m);
  }

  // True when every given member is present; false for no members.
  bool HasAll(std::span<const T> members) const override {
    if (members.empty()) return false;
    std::shared_lock g(mu_);
    for (const T& m : members) {
      if (!members_.contains(m)) return false;
    }
    return true;
  }

  std::size_t Size() const override {
    std::shared_lock g(mu_);
    return members_.size();
  }

  std::vector<T> List() const override {
    std::shared_lock g(mu_);
    return std::vector<T>(members_.begin(), members_.end());
  }

  // "[a, b, c]" in no defined order.
  std::string String() const override {
    std::shared_lock g(mu_);
    std::string out = "[";
    bool first = true;
    for (const T& m : members_) {
      if (!first) out += ", ";
      first = false;
      out += MemberText(m);
    }
    out += "]";
    return out;
  }

 private:
  mutable RWMutex mu_;
  std::unordered_set<T, Hash> members_;
};

// A new set holding the given members.
template <class T>
std::unique_ptr<Set<T>> New(std::initializer_list<T> members = {}) {
  return std::make_unique<Set<T>>(members);
}

// The members that are texts, in the order `List` gave them; other members are skipped.
template <class T>
std::vector<std::string> StringSlice(const Interface<T>& s) {
  std::vector<std::string> out;
  if constexpr (std::is_same_v<T, std::string>) {
    out = s.List();
  } else if constexpr (std::is_same_v<T, Member>) {
    for (const Member& m : s.List()) {
      if (const auto* text = std::get_if<std::string>(&m)) out.push_back(*text);
    }
  }
  return out;
}

}  // namespace parenth::set
