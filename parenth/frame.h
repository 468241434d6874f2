// Frame objects: named slots with prototype inheritance through parent slots.
//
// Slot names are naked-symbol names with their colon ("a:"). A slot whose name ends in "*:"
// and whose value is a frame makes that frame a parent: lookups that miss the own slots
// continue in the parents, transitively, visiting each frame at most once, so frames that are
// their own ancestors are fine. `Set` and `Remove` act on the own slots only.
//
// Locking. `Mutex` guards `Data`. Every operation holds one frame's lock at a time and only
// for that frame's own map: a lookup reads a frame's own slot and its parent list under the
// read lock, releases it, and then searches the parents. So no task ever holds two frame locks
// (no lock-order cycle between frames that are each other's parents), and no frame lock is
// held while values are compared, copied, printed or evaluated.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "parenth/data.h"
#include "parenth/rwmutex.h"

namespace parenth {

struct SlotNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

using FrameMapData = std::unordered_map<std::string, DataPtr, SlotNameHash, std::equal_to<>>;

// True for a parent-slot name: at least two characters, ending in "*:".
bool IsParentSlotName(std::string_view name) noexcept;

class FrameMap : public RefCountedBase {
 public:
  FrameMap() = default;
  explicit FrameMap(FrameMapData slots);

  // Own slots. Guarded by `Mutex`; change them only through `Set` and `Remove`, which keep
  // the parent-slot count.
  FrameMapData Data;
  mutable RWMutex Mutex;

  // Own slots only; the caller holds `Mutex`.
  bool hasSlotLocally(std::string_view name) const;
  bool hasParentSlots() const { return parentSlots_ > 0; }

  // The frames held by parent slots, in no particular order.
  std::vector<Ref<FrameMap>> Parents() const;
  // Whether this frame or an ancestor has the slot.
  bool HasSlot(std::string_view name) const;
  // The slot's value in this frame or the nearest ancestor that has a value for it; an own
  // slot wins even when its value is null.
  DataPtr Get(std::string_view name) const;
  // `HasSlot` and `Get` in one walk: (found, value).
  std::pair<bool, DataPtr> Lookup(std::string_view name) const;
  DataPtr Set(std::string_view name, DataPtr value);
  bool Remove(std::string_view name);
  // A shallow copy with its own lock.
  Ref<FrameMap> Clone() const;
  // Own slot names as interned symbols, and own slot values; in no particular order.
  std::vector<DataPtr> Keys() const;
  std::vector<DataPtr> Values() const;
  std::size_t Size() const;
  // The own slots sorted by name, read under the read lock.
  std::vector<std::pair<std::string, DataPtr>> SortedSlots() const;

 private:
  std::size_t parentSlots_ = 0;  // own slots whose name is a parent-slot name; under Mutex
};

class SymbolTableFrame;

// The value `send-super` and `apply-slot-super` call: the first present value of the slot in
// the parents of `env`'s frame object (each searched with its ancestors), skipping the frame's
// own slots; null when `env` has no frame object or no parent has a value for the slot.
DataPtr getSuperFunction(std::string_view name, const SymbolTableFrame* env);

}  // namespace parenth
