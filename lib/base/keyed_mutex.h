// KeyedMutex: one lock per key, made on first use and kept for the life of the table, for work
// that must be serialised per device, per record or per name while different keys run in
// parallel.
//
// The table's own lock is held only for the look-up, never while a key's lock is waited for, so
// a task waiting on one key never holds up another key. Entries are never removed: a reference
// from Get stays valid for the life of the table, and two first uses of a key at once get the
// same lock.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

namespace base {

template <class Key, class Mutex = std::mutex>
class KeyedMutex {
 public:
  // The lock of `key`, made on first use.
  Mutex& Get(const Key& key) {
    std::lock_guard g(mu_);
    auto& slot = locks_[key];
    if (!slot) slot = std::make_unique<Mutex>();
    return *slot;
  }
  // Waits for the lock of `key` and holds it until the guard goes.
  std::unique_lock<Mutex> Lock(const Key& key) { return std::unique_lock<Mutex>(Get(key)); }
  // Keys seen so far.
  std::size_t Size() const {
    std::lock_guard g(mu_);
    return locks_.size();
  }

 private:
  mutable std::mutex mu_;  // guards locks_ (the map, not the locks in it)
  std::map<Key, std::unique_ptr<Mutex>> locks_;
};

}  // namespace base
