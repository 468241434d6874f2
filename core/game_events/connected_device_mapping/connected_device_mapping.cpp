// The connected-device mapping cache.
#include "core/game_events/connected_device_mapping/connected_device_mapping.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "lib/base/format.h"

namespace core::game_events::connected_device_mapping {
namespace {

std::shared_mutex& CacheMutex() {
  static std::shared_mutex mu;
  return mu;
}
// Guarded by CacheMutex().
std::unordered_map<std::uint32_t, std::uint32_t>& Entries() {
  static auto* entries = new std::unordered_map<std::uint32_t, std::uint32_t>();
  return *entries;
}

}  // namespace

void Cache(std::uint32_t connectedId, std::uint32_t mainId) {
  std::unique_lock g(CacheMutex());
  Entries()[connectedId] = mainId;
}

std::optional<std::uint32_t> MainIdFor(std::uint32_t connectedId) {
  std::shared_lock g(CacheMutex());
  auto it = Entries().find(connectedId);
  if (it == Entries().end()) return std::nullopt;
  return it->second;
}

base::Result<parenth::DataPtr> IntersectCacheParenth(std::int64_t mainId, parenth::Data* list) {
  using namespace parenth;
  if (NotNilP(list) && list->Type != ConsCellType && list->Type != AlistType) {
    return base::Fail("possible connected PIDs must be a list");
  }
  std::vector<DataPtr> kept;
  std::shared_lock g(CacheMutex());
  for (Data* cell = list; NotNilP(cell); cell = Cdr(cell)) {
    Data* el = Car(cell);
    if (NilP(el)) continue;
    if (el->Type != IntegerType) return base::Fail(base::Sprintf("potential connected PID must be an int, got: %s", String(el)));
    const std::int64_t id = IntegerValue(el);
    if (id < 0 || id > 0xFFFFFFFFLL) continue;
    auto it = Entries().find(static_cast<std::uint32_t>(id));
    if (it != Entries().end() && static_cast<std::int64_t>(it->second) == mainId) kept.push_back(el);
  }
  return ArrayToList(kept);
}

}  // namespace core::game_events::connected_device_mapping
