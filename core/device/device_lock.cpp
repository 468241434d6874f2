// The per-device locks and their table.
#include "core/device/device_lock.h"

#include <map>
#include <mutex>

namespace core::device {

Mutex::Mutex() { (void)slot_.TrySend(Token{}); }

void Mutex::Lock() { (void)slot_.Receive(); }

void Mutex::Unlock() { (void)slot_.TrySend(Token{}); }

bool Mutex::IsLocked() const { return slot_.Len() == 0; }

size_t Mutex::Waiters() const { return slot_.ParkedReceivers(); }

namespace {

// The global lock: only the table, only for a look-up or an insertion.
Mutex& GlobalLock() {
  static Mutex* lock = new Mutex();
  return *lock;
}

std::map<std::int64_t, std::shared_ptr<Mutex>>& Table() {
  static auto* table = new std::map<std::int64_t, std::shared_ptr<Mutex>>();
  return *table;
}

std::shared_ptr<Mutex> Find(std::int64_t pid) {
  auto& table = Table();
  auto it = table.find(pid);
  return it == table.end() ? nullptr : it->second;
}

}  // namespace

std::shared_ptr<Mutex> GetPidLock(std::int64_t pid) {
  GlobalLock().Lock();
  std::shared_ptr<Mutex> lock = Find(pid);
  GlobalLock().Unlock();
  if (lock) return lock;
  GlobalLock().Lock();
  // Another first use may have entered one meanwhile: that one wins.
  lock = Find(pid);
  if (!lock) {
    lock = std::make_shared<Mutex>();
    Table().emplace(pid, lock);
  }
  GlobalLock().Unlock();
  return lock;
}

std::shared_ptr<Mutex> FindPidLock(std::int64_t pid) {
  GlobalLock().Lock();
  std::shared_ptr<Mutex> lock = Find(pid);
  GlobalLock().Unlock();
  return lock;
}

}  // namespace core::device
