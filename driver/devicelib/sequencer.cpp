// Sequences and the sequencer.
#include "driver/devicelib/sequencer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "driver/devicelib/clock.h"
#include "driver/devicelib/device_lib.h"

namespace devicelib {

// ---- Sequence ----

Sequence::Sequence(uint32_t id, std::string name, uint32_t handle, uint32_t libraryType, uint32_t repeat,
                   std::vector<uint8_t> templ, std::vector<uint16_t> instructions, std::vector<uint8_t> data,
                   uint32_t msPerStep, DeviceLib* frame)
    : id_(id),
      name_(std::move(name)),
      handle_(handle),
      libraryType_(libraryType),
      repeat_(static_cast<uint8_t>(repeat)),
      template_(std::move(templ)),
      working_(template_),
      instructions_(std::move(instructions)),
      data_(std::move(data)),
      frameSize_(instructions_.empty() ? 1 : instructions_[0]),
      frameCount_(static_cast<uint32_t>(data_.size() / (frameSize_ ? frameSize_ : 1))),
      msPerStep_(msPerStep ? msPerStep : 1),
      frame_(frame) {
  sender_ = std::thread([this] { Sender(); });
}

Sequence::~Sequence() {
  {
    std::lock_guard g(wakeMu_);
    stop_ = true;
  }
  wake_.notify_all();
  if (sender_.joinable()) sender_.join();
  std::lock_guard wait(stepMu_);
}

void Sequence::Run(bool restart) {
  std::lock_guard g(stepMu_);
  if (restart) {
    current_ = 0;
    passes_ = 0;
  }
  running_ = true;
}

void Sequence::Halt() {
  running_ = false;
  std::lock_guard g(stepMu_);
}

bool Sequence::Step(uint64_t t) {
  if (!running_) return false;
  const uint64_t last = lastStep_.load();
  if (last <= t && t < last + msPerStep_) return true;
  lastStep_ = t;
  if (repeat_ == 255 && frameCount_ > 0) loopFrame_ = static_cast<uint32_t>((t / msPerStep_) % frameCount_);
  {
    std::lock_guard g(wakeMu_);
    ++pending_;
  }
  wake_.notify_one();
  return true;
}

bool Sequence::RewriteTemplate(uint32_t k) {
  std::memcpy(working_.data(), template_.data(), template_.size());
  for (size_t i = 1; i + 1 < instructions_.size(); i += 2) {
    const uint64_t d = instructions_[i];
    const uint64_t s = static_cast<uint64_t>(k) * frameSize_ + instructions_[i + 1];
    if (d >= template_.size() || s >= data_.size()) return false;
    working_[d] = data_[s];
  }
  return true;
}

void Sequence::Sender() {
  for (;;) {
    uint32_t pending = 0;
    {
      std::unique_lock g(wakeMu_);
      wake_.wait(g, [this] { return pending_ > 0 || stop_; });
      if (stop_) return;
      pending = pending_;
    }
    std::lock_guard step(stepMu_);
    if (running_) {
      const bool built = RewriteTemplate(current_);
      SequenceEndCallback cb = callback_.load();
      if (repeat_ == 255) {
        const uint32_t loop = loopFrame_.load();
        if (loop < current_ && cb) cb(id_);
        current_ = loop;
      } else {
        // Pending steps can jump over the count: reaching or passing it ends the pass.
        current_ += pending;
        if (current_ >= frameCount_) {
          passes_ = static_cast<uint8_t>(passes_ + 1);
          if (passes_ < repeat_) current_ = 0;
          else running_ = false;
          if (cb) cb(id_);
        }
      }
      if (built && running_) {
        frame_->SendCommand(handle_, libraryType_, working_.data(), static_cast<uint32_t>(working_.size()));
      }
    }
    // Only the steps taken above are consumed: a step posted while this one was sent stays
    // pending, so its wake-up is not lost.
    std::lock_guard g(wakeMu_);
    pending_ -= pending;
  }
}

// ---- Sequencer ----

Sequencer& Sequencer::Instance() {
  // Made after the frame (its constructor asks for the frame first), so it is destroyed before it.
  static Sequencer sequencer(nullptr);
  return sequencer;
}

void Sequencer::ShutdownInstance() { Instance().Shutdown(); }

Sequencer::Sequencer(DeviceLib* frame) : frame_(frame ? frame : &DeviceLib::Instance()) {}

Sequencer::~Sequencer() { Shutdown(); }

void Sequencer::Shutdown() {
  {
    std::lock_guard t(threadMu_);
    {
      std::lock_guard g(waitMu_);
      running_ = false;
    }
    waitCv_.notify_all();
    if (stepThread_.joinable()) stepThread_.join();
  }
  std::array<std::unique_ptr<Sequence>, kSlots> gone;
  {
    std::lock_guard g(slotsMu_);
    gone = std::move(slots_);
  }
}

uint32_t Sequencer::Initialize(SequenceEndCallback cb) {
  {
    std::lock_guard t(threadMu_);
    std::lock_guard g(waitMu_);
    if (!running_) {
      running_ = true;
      if (stepThread_.joinable()) stepThread_.join();
      stepThread_ = std::thread([this] { StepLoop(); });
    }
  }
  return SetCallback(cb);
}

uint32_t Sequencer::SetCallback(SequenceEndCallback cb) {
  callback_ = cb;
  std::lock_guard g(slotsMu_);
  for (auto& s : slots_) {
    if (s) s->SetCallback(cb);
  }
  return 0;
}

void Sequencer::StepLoop() {
  Clock& clock = GetClock();
  auto base = clock.Now();
  for (;;) {
    {
      std::unique_lock g(waitMu_);
      if (!running_) return;
      if (!anyRunning_) {
        waitCv_.wait(g, [this] { return anyRunning_ || !running_; });
        continue;
      }
    }
    const auto now = clock.Now();
    const uint64_t t = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - base).count());
    if (!Step(t)) base = clock.Now();
    clock.SleepMs(1);
  }
}

bool Sequencer::Step(uint64_t t) {
  std::lock_guard g(slotsMu_);
  bool any = false;
  for (auto& s : slots_) {
    if (s && s->Step(t)) any = true;
  }
  return any;
}

void Sequencer::RecomputeAnyRunningLocked() {
  bool any = false;
  for (auto& s : slots_) any = any || (s && s->Running());
  {
    std::lock_guard g(waitMu_);
    anyRunning_ = any;
  }
  waitCv_.notify_all();
}

Sequence* Sequencer::FindLocked(uint32_t id) {
  for (auto& s : slots_) {
    if (s && s->Id() == id) return s.get();
  }
  return nullptr;
}

uint32_t Sequencer::NewSequence(const char* name, uint32_t handle, uint32_t libraryType, uint32_t repeat,
                                const uint8_t* templ, uint32_t templLength, const uint16_t* instructions,
                                uint32_t instructionCount, const uint8_t* data, uint32_t dataLength,
                                uint32_t msPerStep) {
  const uint32_t id = nextId_++;
  // Refused before anything divides by the frame size or the step, or reads past the buffers.
  if (!name || !templ || templLength == 0 || !instructions || instructionCount == 0 || instructions[0] == 0 ||
      msPerStep == 0 || !data || dataLength < instructions[0]) {
    return kNoSequence;
  }
  auto seq = std::make_unique<Sequence>(id, name, handle, libraryType, repeat,
                                        std::vector<uint8_t>(templ, templ + templLength),
                                        std::vector<uint16_t>(instructions, instructions + instructionCount),
                                        std::vector<uint8_t>(data, data + dataLength), msPerStep, frame_);
  std::unique_ptr<Sequence> replaced;
  std::lock_guard g(slotsMu_);
  size_t slot = kSlots;
  for (size_t i = 0; i < kSlots; ++i) {
    if (slots_[i] && slots_[i]->MsPerStep() == msPerStep && slots_[i]->Name() == seq->Name()) {
      slot = i;
      break;
    }
  }
  if (slot == kSlots) {
    for (size_t i = 0; i < kSlots; ++i) {
      if (!slots_[i]) {
        slot = i;
        break;
      }
    }
  }
  if (slot == kSlots) return kNoSequence;
  replaced = std::move(slots_[slot]);
  replaced.reset();
  seq->SetCallback(callback_.load());
  if (!IsDeviceLockedOut(handle)) seq->Run(true);
  slots_[slot] = std::move(seq);
  RecomputeAnyRunningLocked();
  return id;
}

int32_t Sequencer::DeleteSequence(uint32_t id) {
  std::lock_guard g(slotsMu_);
  for (auto& s : slots_) {
    if (s && s->Id() == id) {
      s.reset();
      RecomputeAnyRunningLocked();
      return 0;
    }
  }
  return kNoSuchSequence;
}

int32_t Sequencer::Run(uint32_t id, bool restart) {
  std::lock_guard g(slotsMu_);
  Sequence* s = FindLocked(id);
  if (!s) return kNoSuchSequence;
  if (s->Running()) return kAlreadyRunning;
  if (!IsDeviceLockedOut(s->Handle())) s->Run(restart);
  RecomputeAnyRunningLocked();
  return 0;
}

int32_t Sequencer::StartSequence(uint32_t id) { return Run(id, true); }
int32_t Sequencer::ResumeSequence(uint32_t id) { return Run(id, false); }

int32_t Sequencer::StopSequence(uint32_t id) {
  std::lock_guard g(slotsMu_);
  Sequence* s = FindLocked(id);
  if (!s) return kNoSuchSequence;
  if (!s->Running()) return kNotRunning;
  s->Halt();
  RecomputeAnyRunningLocked();
  return 0;
}

uint32_t Sequencer::StopDevice(uint32_t handle) {
  std::lock_guard g(slotsMu_);
  for (auto& s : slots_) {
    if (s && s->Handle() == handle) s->Halt();
  }
  RecomputeAnyRunningLocked();
  return 0;
}

void Sequencer::Lockout(std::vector<uint32_t>& list, uint32_t handle) {
  {
    std::lock_guard g(lockoutMu_);
    if (std::find(list.begin(), list.end(), handle) == list.end()) list.push_back(handle);
  }
  StopDevice(handle);
}

void Sequencer::Unlock(std::vector<uint32_t>& list, uint32_t handle) {
  std::lock_guard g(lockoutMu_);
  list.erase(std::remove(list.begin(), list.end(), handle), list.end());
}

void Sequencer::LockoutDevice(uint32_t handle) { Lockout(syncerLockouts_, handle); }
void Sequencer::UnlockDevice(uint32_t handle) { Unlock(syncerLockouts_, handle); }

uint32_t Sequencer::LockoutDeviceForGlimSyncV2(uint32_t handle) {
  Lockout(executorLockouts_, handle);
  return 0;
}

uint32_t Sequencer::UnlockDeviceForGlimSyncV2(uint32_t handle) {
  Unlock(executorLockouts_, handle);
  return 0;
}

bool Sequencer::IsDeviceLockedOut(uint32_t handle) {
  std::lock_guard g(lockoutMu_);
  return std::find(syncerLockouts_.begin(), syncerLockouts_.end(), handle) != syncerLockouts_.end() ||
         std::find(executorLockouts_.begin(), executorLockouts_.end(), handle) != executorLockouts_.end();
}

}  // namespace devicelib
