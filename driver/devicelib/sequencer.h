// The frame sequencer: up to 26 timed sequences, each a command-packet template sent to one
// device once per step with bytes patched in from the next frame of its data, on a sender
// thread of its own; one step thread drives them all from the shared step time. Devices can be
// locked out by the lighting syncer and by the core's newer lighting-sync executor, so that
// only one writer drives a device's lighting.
//
// Lock order: slots lock, then lock-out lock, then wait lock. Stop, Delete and StopDevice wait for
// a sequence's step lock while holding the slots lock. The end callback runs on the sequence's
// sender thread with its step lock held: it must return at once and never call the sequencer.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devicelib {

class DeviceLib;

using SequenceEndCallback = void (*)(uint32_t sequenceId);

class Sequence {
 public:
  Sequence(uint32_t id, std::string name, uint32_t handle, uint32_t libraryType, uint32_t repeat,
           std::vector<uint8_t> templ, std::vector<uint16_t> instructions, std::vector<uint8_t> data,
           uint32_t msPerStep, DeviceLib* frame);
  // Stops and joins the sender thread.
  ~Sequence();
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;

  uint32_t Id() const { return id_; }
  uint32_t Handle() const { return handle_; }
  const std::string& Name() const { return name_; }
  uint32_t MsPerStep() const { return msPerStep_; }
  bool Running() const { return running_.load(); }
  void SetCallback(SequenceEndCallback cb) { callback_.store(cb); }

  // From frame 0 (restart) or where it stood.
  void Run(bool restart);
  // Clears running, then waits for a step in progress.
  void Halt();
  // True while running; queues a send when the step is due.
  bool Step(uint64_t t);

 private:
  void Sender();
  bool RewriteTemplate(uint32_t frame);

  const uint32_t id_;
  const std::string name_;
  const uint32_t handle_;
  const uint32_t libraryType_;
  const uint8_t repeat_;
  const std::vector<uint8_t> template_;
  std::vector<uint8_t> working_;  // guarded by stepMu_
  const std::vector<uint16_t> instructions_;
  const std::vector<uint8_t> data_;
  const uint32_t frameSize_;
  const uint32_t frameCount_;
  const uint32_t msPerStep_;
  DeviceLib* const frame_;

  uint32_t current_ = 0;            // guarded by stepMu_
  uint8_t passes_ = 0;              // guarded by stepMu_
  std::atomic<uint32_t> loopFrame_{0};
  std::atomic<uint64_t> lastStep_{0};
  std::atomic<bool> running_{false};
  std::atomic<SequenceEndCallback> callback_{nullptr};

  std::mutex wakeMu_;
  std::condition_variable wake_;
  uint32_t pending_ = 0;  // guarded by wakeMu_
  bool stop_ = false;     // guarded by wakeMu_
  std::mutex stepMu_;     // one step at a time
  std::thread sender_;
};

class Sequencer {
 public:
  static constexpr size_t kSlots = 26;
  static constexpr uint32_t kNoSequence = 0xFFFFFFFEu;
  static constexpr int32_t kNoSuchSequence = -4;
  static constexpr int32_t kNotRunning = -5;
  static constexpr int32_t kAlreadyRunning = -6;

  // The process's sequencer; its frames go through the frame's singleton.
  static Sequencer& Instance();
  // Joins the step thread and every sender before the process's frame goes away.
  static void ShutdownInstance();

  // `frame` null: the frame's singleton.
  explicit Sequencer(DeviceLib* frame = nullptr);
  ~Sequencer();

  // Starts the step thread (a second call starts none) and stores the callback.
  uint32_t Initialize(SequenceEndCallback cb);
  uint32_t SetCallback(SequenceEndCallback cb);
  // The new id; kNoSequence when every slot holds another sequence or the data cannot make a frame.
  uint32_t NewSequence(const char* name, uint32_t handle, uint32_t libraryType, uint32_t repeat, const uint8_t* templ,
                       uint32_t templLength, const uint16_t* instructions, uint32_t instructionCount,
                       const uint8_t* data, uint32_t dataLength, uint32_t msPerStep);
  int32_t DeleteSequence(uint32_t id);
  int32_t StartSequence(uint32_t id);
  int32_t ResumeSequence(uint32_t id);
  int32_t StopSequence(uint32_t id);
  uint32_t StopDevice(uint32_t handle);
  // The syncer's lock-out list and the executor's.
  void LockoutDevice(uint32_t handle);
  void UnlockDevice(uint32_t handle);
  uint32_t LockoutDeviceForGlimSyncV2(uint32_t handle);
  uint32_t UnlockDeviceForGlimSyncV2(uint32_t handle);
  bool IsDeviceLockedOut(uint32_t handle);

  // One step of every sequence at step time t (ms); true when any runs.
  bool Step(uint64_t t);
  // Ends the step thread and deletes every sequence.
  void Shutdown();

 private:
  void StepLoop();
  void RecomputeAnyRunningLocked();  // slots lock held
  Sequence* FindLocked(uint32_t id);
  int32_t Run(uint32_t id, bool restart);
  void Lockout(std::vector<uint32_t>& list, uint32_t handle);
  void Unlock(std::vector<uint32_t>& list, uint32_t handle);

  DeviceLib* frame_;
  std::mutex slotsMu_;
  std::array<std::unique_ptr<Sequence>, kSlots> slots_;  // guarded by slotsMu_
  std::atomic<SequenceEndCallback> callback_{nullptr};
  std::mutex lockoutMu_;
  std::vector<uint32_t> syncerLockouts_, executorLockouts_;  // guarded by lockoutMu_
  std::atomic<uint32_t> nextId_{1};

  std::mutex waitMu_;
  std::condition_variable waitCv_;
  bool anyRunning_ = false;  // guarded by waitMu_
  bool running_ = false;     // guarded by waitMu_
  std::mutex threadMu_;      // Initialize and Shutdown
  std::thread stepThread_;   // guarded by threadMu_
};

}  // namespace devicelib
