// Recording fakes of the cache's collaborators, for the tests of the packages built on it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "glimSync/devices/active_device_cache/active_device_cache.h"

namespace glimSync::devices::active_device_cache {

// Keeps the broadcasts in the order they arrive, under a mutex so that code broadcasting from
// several threads can use it too.
struct RecordingFrontend final : frontendDistributorService {
  struct Event {
    std::string name;
    std::string payload;  // JSON text
  };
  std::mutex mu;
  std::vector<Event> events;
  void BroadcastToFrontend(std::string_view event, const base::JsonAny& payload) override {
    std::lock_guard lock(mu);
    // A payload that has no value or does not encode is recorded as empty text, which keeps it
    // apart from a JSON null, recorded as "null".
    events.push_back({std::string(event), payload.HasValue() && payload.Encoded() ? *payload.Encoded() : ""});
  }
  // Copies the names out under the lock, so the result stays valid while further events come in.
  std::vector<std::string> Names() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (auto& e : events) out.push_back(e.name);
    return out;
  }
};

// Answers with success until one of the fail fields is set; that method then fails on each call
// until the test resets the field.
struct FakeStoredDevices final : allDevicesCacheService {
  std::mutex mu;
  std::vector<std::string> calls;
  std::optional<base::Error> failAdd, failDisable, failEnable, failClear;
  // What a successful AddDevice answers, whatever device it is given.
  bool newZones = true;
  base::Result<bool> AddDevice(const CacheGlimSyncDevice& d, bool force) override {
    std::lock_guard lock(mu);
    // The call is logged before the failure check, so failed calls show up in the list as well.
    calls.push_back("AddDevice " + std::to_string(d.Id) + (force ? " forced" : ""));
    if (failAdd) return base::Fail(*failAdd);
    return newZones;
  }
  base::Status ClearFirstTimeStatusForDevices(std::span<const int64_t> ids) override {
    std::lock_guard lock(mu);
    calls.push_back("ClearFirstTimeStatusForDevices " + std::to_string(ids.size()));
    if (failClear) return base::Fail(*failClear);
    return {};
  }
  base::Status DisableDevices(std::span<const CacheGlimSyncDeviceEnabledStatus> d) override {
    std::lock_guard lock(mu);
    calls.push_back("DisableDevices " + std::to_string(d.size()));
    if (failDisable) return base::Fail(*failDisable);
    return {};
  }
  base::Status EnableDevices(std::span<const CacheGlimSyncDeviceEnabledStatus> d) override {
    std::lock_guard lock(mu);
    calls.push_back("EnableDevices " + std::to_string(d.size()));
    if (failEnable) return base::Fail(*failEnable);
    return {};
  }
};

}  // namespace glimSync::devices::active_device_cache
