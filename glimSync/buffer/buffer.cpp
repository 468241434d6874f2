/*
 * Turns the merged zone colours into filled device buffers and posts them in batches, paced by a
 * loop that sleeps until a frame is due. AddDevice checks a device's description once and flattens
 * it into buffer indexes and byte offsets, which each tick then uses without checking again. Other
 * tasks change the device list under `deviceMutex_` and reach the loop through one-slot channels,
 * where a request already waiting stands for later ones too. Calls that can bring a frame forward
 * end in Wake, after their locks are released.
 */
#include "glimSync/buffer/buffer.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "lib/base/format.h"
#include "lib/base/log.h"

namespace glimSync::buffer {

using namespace std::chrono_literals;

// Reports the whole message as written, since a post either succeeds as a unit or fails; the error
// then comes back from the encoder's Encode.
base::Result<size_t> realBufferService::StreamWriter::Write(std::span<const uint8_t> message) {
  if (auto st = out.SendEncodedOutputBuffers(message); !st) return base::Fail(st.error());
  return message.size();
}

// The callback passes a stop of `ctx` on to `stop_`, so the loop watches one token for both the
// caller's stop and the destructor's. If `ctx` is already stopped, the callback runs right here.
realBufferService::realBufferService(std::stop_token ctx, std::shared_ptr<layers::LayerMerging> layerMerging,
                                     streamOutputService& output, Options options)
    : clock_(*options.clock),
      layerMerging_(std::move(layerMerging)),
      streamWriter_(output),
      streamEncoder_(std::make_unique<framestream::Encoder>(streamWriter_)),
      ctxCallback_(ctx, std::function<void()>([this] { stop_.request_stop(); })) {
  if (options.startLoop) {
    loop_ = base::StartTask("GlimSyncV2 buffer service loop", [this] {
      try {
        bufferServiceLoop(stop_.get_token());
      } catch (...) {
        // Logged and reported like any task failure, but the program goes on without frames.
        base::LogError("Panic in GlimSyncV2 buffer service loop: %s\n%s",
                       base::DescribeException(std::current_exception()), base::CurrentStackTrace());
      }
      // Reached after a normal stop and after a caught exception alike; only the stop path empties
      // the device list.
      stopped_ = true;
    });
  }
}

realBufferService::~realBufferService() {
  stop_.request_stop();
  loop_.Join();
}

void realBufferService::bufferServiceLoop(std::stop_token stop) {
  for (;;) {
    enum { kTick, kLongWait, kReset, kWake, kStop } what = kTick;
    // With no due time the select gets no timer, and only a channel or the stop token ends the
    // wait.
    base::Select select(clock_);
    // Ticks that find nothing due do nothing, so the loop waits for the next due frame (at least
    // the 1 ms between ticks), or for a change that can make a frame due sooner.
    if (auto due = nextTickDue()) select.Until(*due, [&] { what = kTick; });
    select.Recv(longWait_, [&](auto) { what = kLongWait; })
        .Recv(encoderResetQueue_, [&](auto) { what = kReset; })
        .Recv(wake_, [&](auto) { what = kWake; })
        .Stop(stop, [&] { what = kStop; })
        .Run();
    switch (what) {
      case kTick:
        processAndSendBuffers();
        break;
      // Going round again is enough, because nextTickDue then sees the changed devices.
      case kWake:
        break;
      // Follows a tick that found the list empty, as when the last device is removed while the
      // loop waits for its frame.
      case kLongWait:
        clock_.SleepFor(750ms);
        break;
      case kReset: {
        std::unique_lock lock(deviceMutex_);
        streamEncoder_ = std::make_unique<framestream::Encoder>(streamWriter_);
        break;
      }
      case kStop: {
        std::unique_lock lock(deviceMutex_);
        devices_.clear();
        return;
      }
    }
  }
}

std::optional<base::Clock::TimePoint> realBufferService::nextTickDue() {
  const auto now = clock_.Now();
  // A device that is behind has its due time in the past. This floor turns that into one tick per
  // millisecond instead of a busy loop.
  const auto soonest = now + 1ms;
  std::shared_lock lock(deviceMutex_);
  // Without devices nothing is due until one is added (which wakes the loop).
  std::optional<base::Clock::TimePoint> due;
  for (const auto& d : devices_) {
    if (d->runningAtomic.load() != 1 || !linkUp(d->deviceId)) continue;
    if (!due || d->nextBufferTime < *due) due = d->nextBufferTime;
  }
  // Paused and disconnected devices wake the loop when they come back.
  if (!due) return std::nullopt;
  return std::max(*due, soonest);
}

std::optional<base::Clock::TimePoint> realBufferService::NextFrameAfter(base::Clock::TimePoint after) {
  std::shared_lock lock(deviceMutex_);
  std::optional<base::Clock::TimePoint> first;
  for (const auto& d : devices_) {
    if (d->runningAtomic.load() != 1 || !linkUp(d->deviceId)) continue;
    base::Clock::TimePoint next = d->nextBufferTime;
    if (next <= after) {
      // A step of 0 is due on every tick, which are 1 ms apart.
      const auto step = std::max<std::chrono::nanoseconds>(d->step, 1ms);
      // Moves to the first step strictly after `after`. With a step of 50 ms, a frame due at 0 and
      // `after` at 120 ms, 120 / 50 + 1 is 3, giving 150 ms.
      next += step * ((after - next) / step + 1);
    }
    if (!first || next < *first) first = next;
  }
  return first;
}

void realBufferService::OnScheduleChanged(std::function<void()> changed) {
  std::lock_guard lock(changedMu_);
  changed_ = std::move(changed);
}

void realBufferService::Wake() {
  (void)wake_.TrySend(true);
  std::function<void()> changed;
  {
    std::lock_guard lock(changedMu_);
    changed = changed_;
  }
  // Called on a copy with `changedMu_` released, so the listener may itself call
  // OnScheduleChanged.
  if (changed) changed();
}

bool realBufferService::linkUp(int64_t deviceId) {
  std::shared_lock lock(wirelessMutex_);
  auto it = wirelessConnectionStatus_.find(deviceId);
  // A device with no recorded status counts as connected. RemoveDevice leaves the status in place,
  // so it still applies if the same id is added again.
  return it == wirelessConnectionStatus_.end() || it->second;
}

bool realBufferService::shouldGenerateBuffers(const bufferDevice& d, base::Clock::TimePoint now) {
  if (d.runningAtomic.load() != 1 || now < d.nextBufferTime) return false;
  return linkUp(d.deviceId);
}

void realBufferService::processAndSendBuffers() {
  // A shared lock is enough although the buffers and the encoder are changed below: one task runs
  // the ticks, and the other users of either take the lock exclusively.
  std::shared_lock lock(deviceMutex_);
  if (devices_.empty()) {
    (void)longWait_.TrySend(true);
    return;
  }
  zonesToFetch_.clear();
  colorRenderingMap_.clear();
  for (const auto& d : devices_) {
    if (!shouldGenerateBuffers(*d, clock_.Now())) continue;
    for (const auto& z : d->bufferZones) zonesToFetch_.push_back(z.uniqueID);
  }
  // AddDevice takes no device without zones, so an empty list means that no device was due.
  if (zonesToFetch_.empty()) return;
  layerMerging_->GetColors(colorRenderingMap_, zonesToFetch_);

  batch_.clear();
  for (const auto& d : devices_) {
    // Tested again: a device that became due since the first pass has no colours fetched, so
    // its schedule moves on without a frame.
    if (!shouldGenerateBuffers(*d, clock_.Now())) continue;
    bool anyColor = false;
    auto& wbs = d->buffers.WriteBuffers;
    for (const auto& z : d->bufferZones) {
      uint8_t r = 0, g = 0, b = 0;
      if (auto it = colorRenderingMap_.find(z.uniqueID); it != colorRenderingMap_.end()) {
        // Keeps the high byte of a 16-bit channel: 0x1234 becomes 0x12.
        r = uint8_t(it->second.R >> 8);
        g = uint8_t(it->second.G >> 8);
        b = uint8_t(it->second.B >> 8);
        anyColor = true;
      }
      auto& bytes = *wbs[z.bufferIndex].Buffer.Bytes;
      bytes[z.redOffset] = r;
      bytes[z.greenOffset] = g;
      bytes[z.blueOffset] = b;
    }
    // The entry points into the device's own buffers, which stay valid because the lock is held
    // until the batch is encoded.
    if (anyColor) batch_.push_back({d->deviceId, &d->buffers, false});
    // Counted from the frame's due time and not from now, so a late tick does not shift the device
    // off the rhythm it shares with others.
    d->nextBufferTime += d->step;
  }
  if (batch_.empty()) return;
  // The schedule has already moved on, so a batch that fails is dropped and not sent again.
  if (auto st = streamEncoder_->Encode(batch_); !st) base::LogDebug("Error sending output buffers: %#v\n", st.error());
}

base::Status realBufferService::AddDevice(const ActiveGlimSyncDevice& device) {
  const auto& conn = device.ConnectionData;
  if (conn.DeviceId == 0) return base::Fail("Invalid device ID (0) in buffer service AddDevice");
  // Nothing to light is not an error: the call succeeds and leaves the list as it was.
  if (!conn.GlimSyncData.HasGlimSyncData || device.ActiveZones.empty()) return {};
  auto entry = std::make_unique<bufferDevice>();
  entry->deviceId = conn.DeviceId;
  entry->buffers = conn.GlimSyncData.ZoneWriteBuffers;
  // Every buffer gets bytes of its own, so an absent template is an empty buffer.
  for (auto& wb : entry->buffers.WriteBuffers)
    if (!wb.Buffer.Bytes) wb.Buffer.Bytes.emplace();
  entry->step = std::chrono::milliseconds(conn.GlimSyncData.StepMs);
  const size_t nBuffers = entry->buffers.WriteBuffers.size();
  for (const auto& az : device.ActiveZones) {
    const auto& z = az.BaseZone;
    if (z.BufferIndex >= nBuffers)
      return base::Fail(base::Errorf("Invalid buffer index %d (# buffers: %d) for device ID %d", z.BufferIndex, nBuffers,
                                     conn.DeviceId));
    size_t size = entry->buffers.WriteBuffers[z.BufferIndex].Buffer.Bytes->size();
    // An offset must be below the size, so 7 is refused in a buffer of 7 bytes, and an empty
    // buffer refuses every zone. These returns come before the lock, leaving the list untouched.
    if (z.RedByteOffset >= size || z.GreenByteOffset >= size || z.BlueByteOffset >= size)
      return base::Fail(base::Errorf("Invalid byte offset (R %d/G %d/B %d) in buffer size %d for device ID %d",
                                     z.RedByteOffset, z.GreenByteOffset, z.BlueByteOffset, size, conn.DeviceId));
    entry->bufferZones.push_back({az.UniqueID, z.BufferIndex, z.RedByteOffset, z.GreenByteOffset, z.BlueByteOffset});
  }
  const int64_t id = entry->deviceId;
  std::unique_lock lock(deviceMutex_);
  // In step with the fastest device whose step divides this one's or is divided by it: the
  // first moment from now on whose distance from that device's next frame is a whole number of
  // the smaller step. Otherwise at once.
  const auto now = clock_.Now();
  entry->nextBufferTime = now;
  const bufferDevice* partner = nullptr;
  for (const auto& d : devices_) {
    const auto a = d->step.count(), b = entry->step.count();
    // Skips the entry about to be replaced, and tests for steps of 0 before the divisions. Steps
    // of 50 and 100 ms match; 50 and 30 don't, as neither divides the other.
    if (d->deviceId == id || a <= 0 || b <= 0 || (a % b != 0 && b % a != 0)) continue;
    if (!partner || d->step < partner->step) partner = d.get();
  }
  if (partner && partner->nextBufferTime >= now) {
    const auto grid = std::min(partner->step, entry->step);
    // Steps back from the partner's next frame without passing now. With now at 30 ms, the partner
    // due at 100 and a grid of 50, 70 / 50 is 1, so the first frame is at 50 ms.
    entry->nextBufferTime = partner->nextBufferTime - grid * ((partner->nextBufferTime - now) / grid);
  }
  bool replaced = false;
  for (auto it = devices_.begin(); it != devices_.end();) {
    if ((*it)->deviceId != id) {
      ++it;
    } else if (!replaced) {
      *it = std::move(entry);
      replaced = true;
      ++it;
    } else {
      it = devices_.erase(it);
    }
  }
  if (!replaced) devices_.push_back(std::move(entry));
  // The listener called by Wake may ask NextFrameAfter, which takes this lock.
  lock.unlock();
  Wake();
  return {};
}

void realBufferService::RemoveDevice(int64_t deviceId) {
  // Held exclusively through the encoding, so the removal record cannot mix with a tick's batch.
  // No wake follows, as a removal brings no frame forward.
  std::unique_lock lock(deviceMutex_);
  std::erase_if(devices_, [&](const auto& d) { return d->deviceId == deviceId; });
  framestream::BatchEntry removal{deviceId, nullptr, true};
  (void)streamEncoder_->Encode(std::span<const framestream::BatchEntry>(&removal, 1));
}

void realBufferService::PauseDevice(int64_t deviceId) {
  // The due time stands still during the pause, so the missed steps are made up after resuming.
  std::unique_lock lock(deviceMutex_);
  for (auto& d : devices_)
    if (d->deviceId == deviceId) d->runningAtomic = 0;
}

void realBufferService::ResumeDevice(int64_t deviceId) {
  std::unique_lock lock(deviceMutex_);
  for (auto& d : devices_)
    if (d->deviceId == deviceId) d->runningAtomic = 1;
  lock.unlock();
  Wake();
}

void realBufferService::ResetEncoder() {
  if (!loop_.Joinable()) {
    // Without a loop (tests driving ticks) the reset is made at once.
    std::unique_lock lock(deviceMutex_);
    streamEncoder_ = std::make_unique<framestream::Encoder>(streamWriter_);
    return;
  }
  (void)encoderResetQueue_.TrySend(true);
}

void realBufferService::UpdateDeviceWirelessConnectionStatus(int64_t deviceId, bool connected) {
  {
    // Released before Wake: a listener that calls NextFrameAfter takes `deviceMutex_` and then
    // this lock, so holding it here would reverse the order.
    std::unique_lock lock(wirelessMutex_);
    wirelessConnectionStatus_[deviceId] = connected;
  }
  if (connected) Wake();
}

size_t realBufferService::DeviceCount() {
  std::shared_lock lock(deviceMutex_);
  return devices_.size();
}

}  // namespace glimSync::buffer
