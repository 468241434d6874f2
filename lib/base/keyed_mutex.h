// KeyedMutex: one lock per key, made on first use and kept for the life of the table, for work
// that must be serialised per device, per record or per name while different keys run in
// parallel. TransientKeyedMutex: the same for keys that outside input chooses (names a local
// program sends), whose entries must not pile up: an entry lives only while a task holds or
// waits for its key.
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
#include <utility>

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

template <class Key>
class TransientKeyedMutex {
  // Declared before Guard, which names it.
  struct Entry {
    std::mutex mu;
    std::size_t users = 0;  // holders and waiters; guarded by the table's mu_
  };

 public:
  // Holds one key's lock; releasing it drops the entry when no other task holds or waits for it.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : table_(other.table_), key_(std::move(other.key_)), entry_(std::move(other.entry_)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (!entry_) return;
      entry_->mu.unlock();
      std::lock_guard g(table_->mu_);
      if (--entry_->users == 0) table_->locks_.erase(key_);
    }

   private:
    friend class TransientKeyedMutex;
    Guard(TransientKeyedMutex* table, Key key, std::shared_ptr<Entry> entry)
        : table_(table), key_(std::move(key)), entry_(std::move(entry)) {}
    TransientKeyedMutex* table_;
    Key key_;
    std::shared_ptr<Entry> entry_;
  };

  // Waits for the lock of `key` and holds it until the guard goes.
  Guard Lock(const Key& key) {
    std::shared_ptr<Entry> entry;
    {
      std::lock_guard g(mu_);
      auto& slot = locks_[key];
      if (!slot) slot = std::make_shared<Entry>();
      ++slot->users;
      entry = slot;
    }
    entry->mu.lock();
    return Guard(this, key, std::move(entry));
  }
  // Keys held or waited for now.
  std::size_t Size() const {
    std::lock_guard g(mu_);
    return locks_.size();
  }

 private:
  mutable std::mutex mu_;  // guards locks_ and every entry's users; never held while a key's lock is waited for
  std::map<Key, std::shared_ptr<Entry>> locks_;
};

}  // namespace base
