// Frame objects: own-slot storage and the inheritance walk through parent slots.
#include "parenth/frame.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "parenth/environment.h"
#include "parenth/set.h"

namespace parenth {

bool IsParentSlotName(std::string_view name) noexcept { return name.size() >= 2 && name.ends_with("*:"); }

FrameMap::FrameMap(FrameMapData slots) : Data(std::move(slots)) {
  for (const auto& [name, value] : Data) {
    if (IsParentSlotName(name)) ++parentSlots_;
  }
}

bool FrameMap::hasSlotLocally(std::string_view name) const { return Data.find(name) != Data.end(); }

namespace {

void CollectParents(const FrameMapData& slots, std::vector<Ref<FrameMap>>& out) {
  for (const auto& [name, value] : slots) {
    if (!IsParentSlotName(name)) continue;
    if (FrameMap* parent = FrameValue(value)) out.emplace_back(parent);
  }
}

struct LocalResult {
  bool found = false;
  DataPtr value;
  std::vector<Ref<FrameMap>> parents;
};

// One frame's own slot and, on a miss, its parents; under that frame's read lock only.
LocalResult LookLocally(const FrameMap& f, std::string_view name) {
  LocalResult r;
  std::shared_lock g(f.Mutex);
  auto it = f.Data.find(name);
  if (it != f.Data.end()) {
    r.found = true;
    r.value = it->second;
    return r;
  }
  if (f.hasParentSlots()) CollectParents(f.Data, r.parents);
  return r;
}

// The inheritance walk shared by `HasSlot`, `Get` and `Lookup`. Depth first, each frame at
// most once. With `stopAtFound`, the walk ends at the first frame that has the slot at all
// (`HasSlot`); otherwise an own slot ends the walk of its branch with its value, and among
// parents the first present value wins (`Get`).
std::pair<bool, DataPtr> Walk(const FrameMap& root, std::string_view name, bool stopAtFound) {
  LocalResult first = LookLocally(root, name);
  if (first.found || first.parents.empty()) return {first.found, std::move(first.value)};

  set::Set<const FrameMap*> visited{&root};
  bool found = false;
  std::vector<Ref<FrameMap>> stack(first.parents.rbegin(), first.parents.rend());
  while (!stack.empty()) {
    Ref<FrameMap> f = std::move(stack.back());
    stack.pop_back();
    if (visited.Has(f.get())) continue;
    visited.Add(f.get());
    LocalResult r = LookLocally(*f, name);
    if (r.found) {
      found = true;
      if (stopAtFound || r.value != nullptr) return {true, std::move(r.value)};
      continue;  // an absent value here does not stop the search in the other parents
    }
    for (auto it = r.parents.rbegin(); it != r.parents.rend(); ++it) {
      if (!visited.Has(it->get())) stack.push_back(std::move(*it));
    }
  }
  return {found, nullptr};
}

}  // namespace

std::vector<Ref<FrameMap>> FrameMap::Parents() const {
  std::vector<Ref<FrameMap>> out;
  std::shared_lock g(Mutex);
  CollectParents(Data, out);
  return out;
}

bool FrameMap::HasSlot(std::string_view name) const { return Walk(*this, name, true).first; }

DataPtr FrameMap::Get(std::string_view name) const { return Walk(*this, name, false).second; }

std::pair<bool, DataPtr> FrameMap::Lookup(std::string_view name) const { return Walk(*this, name, false); }

DataPtr FrameMap::Set(std::string_view name, DataPtr value) {
  DataPtr old;
  std::unique_lock g(Mutex);
  auto it = Data.find(name);
  if (it != Data.end()) {
    old = std::exchange(it->second, value);
  } else {
    Data.emplace(std::string(name), value);
    if (IsParentSlotName(name)) ++parentSlots_;
  }
  g.unlock();  // `old` may be the last reference to a large structure: free it unlocked
  return value;
}

bool FrameMap::Remove(std::string_view name) {
  DataPtr old;
  std::unique_lock g(Mutex);
  auto it = Data.find(name);
  if (it == Data.end()) return false;
  old = std::move(it->second);
  Data.erase(it);
  if (IsParentSlotName(name)) --parentSlots_;
  g.unlock();
  return true;
}

Ref<FrameMap> FrameMap::Clone() const {
  FrameMapData copy;
  {
    std::shared_lock g(Mutex);
    copy = Data;
  }
  return MakeRef<FrameMap>(std::move(copy));
}

std::vector<DataPtr> FrameMap::Keys() const {
  std::vector<std::string> names;
  {
    std::shared_lock g(Mutex);
    names.reserve(Data.size());
    for (const auto& [name, value] : Data) names.push_back(name);
  }
  // Interning takes the symbol table's lock: done after this frame's lock is released.
  std::vector<DataPtr> out;
  out.reserve(names.size());
  for (const std::string& n : names) out.emplace_back(Intern(n));
  return out;
}

std::vector<DataPtr> FrameMap::Values() const {
  std::vector<DataPtr> out;
  std::shared_lock g(Mutex);
  out.reserve(Data.size());
  for (const auto& [name, value] : Data) out.push_back(value);
  return out;
}

std::size_t FrameMap::Size() const {
  std::shared_lock g(Mutex);
  return Data.size();
}

std::vector<std::pair<std::string, DataPtr>> FrameMap::SortedSlots() const {
  std::vector<std::pair<std::string, DataPtr>> out;
  {
    std::shared_lock g(Mutex);
    out.assign(Data.begin(), Data.end());
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

DataPtr getSuperFunction(std::string_view name, const SymbolTableFrame* env) {
  if (env == nullptr || env->Frame == nullptr) return nullptr;
  for (const Ref<FrameMap>& parent : env->Frame->Parents()) {
    if (DataPtr value = parent->Get(name)) return value;
  }
  return nullptr;
}

}  // namespace parenth
