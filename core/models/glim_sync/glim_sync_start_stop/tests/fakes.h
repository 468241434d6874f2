// Fakes of the run loop's collaborators, shared by the lighting-sync tests: a syncer that records
// its calls and fails the ones named, the frame executor's pause counts, and the hub's
// lighting-sync input switch.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/device/driver/bridge.h"
#include "core/utils/core_module_ipc/input_listener/input_listener.h"
#include "core/utils/glimsync_executor/executor.h"
#include "lib/base/format.h"
#include "shared/eventing/local_event_manager.h"

namespace core::models::glim_sync::testing {

// Every override goes through note, which logs the call as text such as "PauseDevice 5" and picks
// the reply, so tests compare plain strings. The mutex is needed because the loop task makes calls
// while the test's thread reads them.
class FakeSyncer : public ::core::device::driver::GlimSyncerI {
 public:
  struct Added {
    std::uint32_t handle;
    std::uint16_t x, y, step;
    std::uint8_t offset;
    std::vector<std::uint8_t> records;
    std::uint32_t zones;
    bool coexist;
  };
  base::Status AddDevice(std::uint32_t handle, std::uint16_t x, std::uint16_t y, std::uint16_t step, std::uint8_t offset,
                         const ::core::device::driver::MultiWriteBufferWithProtocol&,
                         const ::core::device::driver::MultiWriteBufferWithProtocol&, const std::vector<std::uint8_t>& records,
                         std::uint32_t zones, bool coexist) override {
    {
      std::lock_guard g(mu_);
      // Kept even when the call is set to fail. The scope closes before note, which locks the same
      // non-recursive mutex.
      added_.push_back({handle, x, y, step, offset, records, zones, coexist});
    }
    return note("AddDevice " + std::to_string(handle));
  }
  base::Status Initialize() override { return note("Initialize"); }
  base::Status MakeDeviceRewrite(std::uint32_t h) override { return note("MakeDeviceRewrite " + std::to_string(h)); }
  base::Status PauseDevice(std::uint32_t h) override { return note("PauseDevice " + std::to_string(h)); }
  base::Status Play() override { return note("Play"); }
  base::Status RemoveDevice(std::uint32_t h) override { return note("RemoveDevice " + std::to_string(h)); }
  base::Status RemoveSync() override { return note("RemoveSync"); }
  // There is no status to return, so a failure set for this text changes nothing: the call is
  // logged either way.
  void ResetIdleTimer() override { (void)note("ResetIdleTimer"); }
  base::Status ResumeDevice(std::uint32_t h) override { return note("ResumeDevice " + std::to_string(h)); }
  base::Status SetBaseEffect(const std::vector<::core::device::driver::GlimSyncEffectSection>& s, std::uint32_t d, std::int32_t,
                             std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t) override {
    // Only the number of sections and the argument after them reach the text; a test cannot see
    // the others.
    return note(base::Sprintf("SetBaseEffect %d %d", s.size(), d));
  }
  base::Status SetIdleTimeAndEffect(std::uint32_t idle, const std::vector<::core::device::driver::GlimSyncEffectSection>& s,
                                    std::uint32_t, std::int32_t, std::uint16_t, std::uint16_t, std::uint16_t,
                                    std::uint16_t) override {
    return note(base::Sprintf("SetIdleTimeAndEffect %d %d", idle, s.size()));
  }
  base::Status SetInactiveMode(std::uint8_t m) override { return note("SetInactiveMode " + std::to_string(m)); }
  base::Status SetTriggerModes(std::uint8_t m, std::uint8_t k) override {
    return note("SetTriggerModes " + std::to_string(m) + " " + std::to_string(k));
  }
  base::Status SetTriggeredEffect(const std::vector<::core::device::driver::GlimSyncEffectSection>& s, std::uint32_t d,
                                  std::int32_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t) override {
    return note(base::Sprintf("SetTriggeredEffect %d %d", s.size(), d));
  }
  base::Status Stop() override { return note("Stop"); }
  void Trigger(std::uint8_t source, std::uint16_t a, std::uint16_t b) override {
    (void)note(base::Sprintf("Trigger %d %d %d", source, a, b));
  }

  // A call whose text starts with `prefix` fails with `text`.
  void FailOn(std::string prefix, std::string text = "Write failed") {
    std::lock_guard g(mu_);
    failures_[std::move(prefix)] = std::move(text);
  }
  // Empties the records but keeps failures_, so calls set to fail go on failing.
  void Clear() {
    std::lock_guard g(mu_);
    calls_.clear();
    added_.clear();
  }
  std::vector<std::string> Calls() {
    std::lock_guard g(mu_);
    return calls_;
  }
  std::vector<Added> AddedDevices() {
    std::lock_guard g(mu_);
    return added_;
  }

 private:
  base::Status note(std::string call) {
    std::lock_guard g(mu_);
    // Logged before the failure check, so refused calls show up in Calls too.
    calls_.push_back(call);
    // The map is walked in sorted order and the first match wins: with both "PauseDevice" and
    // "PauseDevice 5" set, the shorter one answers for handle 5. A prefix also covers longer
    // numbers, so "RemoveDevice 1" fails handle 11 as well.
    for (const auto& [prefix, text] : failures_) {
      if (call.starts_with(prefix)) return base::Fail(text);
    }
    return {};
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<Added> added_;
  std::map<std::string, std::string> failures_;
};

// The frame executor's pause contract: per-device counts, and an unpause of a device that is
// not paused raised as an error.
class FakeV2 : public ::core::utils::glimsync_executor::PauseControl {
 public:
  void Pause() override {
    std::lock_guard g(mu_);
    ++global_;
  }
  void Unpause() override {
    std::lock_guard g(mu_);
    // Not bounded at 0: an unpause without an earlier pause leaves -1, which Global then shows.
    --global_;
  }
  void PauseDeviceId(std::int64_t id) override {
    std::lock_guard g(mu_);
    ++counts_[id];
  }
  // True only when this call takes the count to 0. After two pauses of device 100 the unpauses
  // give false, then true; a third throws, because the entry stays in the map at 0.
  bool UnpauseDeviceId(std::int64_t id) override {
    std::lock_guard g(mu_);
    auto it = counts_.find(id);
    if (it == counts_.end() || it->second == 0) throw base::Errorf("tried to unlock device %v that is not locked", id);
    return --it->second == 0;
  }
  int Count(std::int64_t id) {
    std::lock_guard g(mu_);
    return counts_.contains(id) ? counts_[id] : 0;
  }
  int Global() {
    std::lock_guard g(mu_);
    return global_;
  }

 private:
  std::mutex mu_;
  std::map<std::int64_t, int> counts_;
  int global_ = 0;
};

// Only SetGlimSyncEventState does anything; the other overrides satisfy the interface and report
// success.
class FakeHubInput : public ::core::utils::core_module_ipc::ICoreModuleIPC {
 public:
  base::Status StartMacroRecording(std::int64_t) override { return {}; }
  base::Status StopMacroRecording() override { return {}; }
  base::Status TovaInputListenerAddUniversalTriggers(const std::optional<std::vector<keyloom::UniversalTrigger>>&) override {
    return {};
  }
  base::Status TovaInputListenerRemoveUniversalTriggers(
      const std::optional<std::vector<keyloom::UniversalTrigger>>&) override {
    return {};
  }
  base::Status SetGlimSyncEventState(const std::string& type, bool enabled) override {
    std::lock_guard g(mu_);
    // Recorded before fail is looked at, so a refused switch still appears, for example as
    // "glimSyncV1 on".
    states.push_back(type + (enabled ? " on" : " off"));
    if (fail) return base::Fail("unexpected status code 500");
    return {};
  }
  base::Status ToggleGameIntegrationGameEnabledInTova(const std::string&, bool) override { return {}; }
  std::vector<std::string> States() {
    std::lock_guard g(mu_);
    return states;
  }
  // Tests write this without the mutex, so change it only while no event is being handled.
  bool fail = false;

 private:
  std::mutex mu_;
  std::vector<std::string> states;
};

// Registrations by id, removable; Emit runs the handlers of an event on the caller's task.
class FakeEvents : public eventing::IEventManager {
 public:
  std::string Register(std::string event, eventing::HandlerFunc handler) override {
    std::lock_guard g(mu_);
    // One counter serves all events, so ids run "1", "2" and so on without repeating between event
    // names.
    std::string id = std::to_string(++next_);
    handlers_.push_back({std::move(event), {id, std::move(handler)}});
    return id;
  }
  void Shutdown() override {}
  void Unregister(const std::string& event, const std::string& id) override {
    std::lock_guard g(mu_);
    // Both name and id must match; an unknown pair removes nothing and raises no error.
    std::erase_if(handlers_, [&](const auto& p) { return p.first == event && p.second.ID == id; });
  }
  // Keeps the ID that the given handler carries and leaves next_ alone.
  void registerWithHandler(std::string event, eventing::eventHandler handler) override {
    std::lock_guard g(mu_);
    handlers_.push_back({std::move(event), std::move(handler)});
  }
  int Count(const std::string& event) {
    std::lock_guard g(mu_);
    return static_cast<int>(std::count_if(handlers_.begin(), handlers_.end(), [&](const auto& p) { return p.first == event; }));
  }
  void Emit(const std::string& event, const nlohmann::json& data) {
    // Handlers are copied, then run with the mutex free, so one may call Register or Unregister
    // without deadlock. A handler removed during the emit still gets this event from the copy.
    std::vector<eventing::HandlerFunc> matching;
    {
      std::lock_guard g(mu_);
      for (const auto& [e, h] : handlers_)
        if (e == event) matching.push_back(h.Handler);
    }
    for (const auto& h : matching) h(data);
  }

 private:
  std::mutex mu_;
  int next_ = 0;
  // A vector keeps registration order, which is the order Emit calls the handlers in.
  std::vector<std::pair<std::string, eventing::eventHandler>> handlers_;
};

}  // namespace core::models::glim_sync::testing
