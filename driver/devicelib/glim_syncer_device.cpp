// Syncer devices: record parsing, painting and the writer.
#include "driver/devicelib/glim_syncer_device.h"

#include <stdexcept>

#include "driver/devicelib/device_lib.h"
#include "driver/devicelib/sequencer.h"

namespace devicelib {

namespace {

uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Records {u32 length, u32 library type, payload}. `exact`: the length is consumed exactly and
// an empty payload is refused (zone write buffers); otherwise a record running past the end is
// refused (init records).
std::vector<WriteBuffer> ParseRecords(const uint8_t* data, uint32_t length, bool exact, const char* refusal) {
  std::vector<WriteBuffer> out;
  if (length == 0) return out;
  if (!data) throw std::invalid_argument(refusal);
  uint64_t at = 0;
  while (at < length) {
    if (at + 8 > length) throw std::invalid_argument(refusal);
    const uint32_t n = LoadU32(data + at);
    const uint32_t type = LoadU32(data + at + 4);
    if (static_cast<uint64_t>(at) + 8 + n > length || (exact && n == 0)) throw std::invalid_argument(refusal);
    out.push_back({type, std::vector<uint8_t>(data + at + 8, data + at + 8 + n)});
    at += 8 + static_cast<uint64_t>(n);
  }
  return out;
}

}  // namespace

GlimSyncerDevice::GlimSyncerDevice(uint32_t handle, uint16_t x, uint16_t y, uint16_t minMs, uint8_t tickOffset,
                                   const uint8_t* init, uint32_t initLength, const uint8_t* zoneBuffers,
                                   uint32_t zoneBuffersLength, const uint8_t* zones, uint32_t zoneCount,
                                   bool noLockout, DeviceLib* frame, Sequencer* sequencer)
    : handle_(handle), minMs_(minMs), tickOffset_(tickOffset), noLockout_(noLockout), frame_(frame), sequencer_(sequencer) {
  init_ = ParseRecords(init, initLength, false, "Bad init data");
  staging_ = ParseRecords(zoneBuffers, zoneBuffersLength, true, "Bad zone write data");
  if (zoneCount > 0 && !zones) throw std::invalid_argument("bad zone buffer");
  zones_.reserve(zoneCount);
  for (uint64_t i = 0; i < zoneCount; ++i) {
    const uint8_t* r = zones + i * 20;
    DeviceZone z;
    z.position = {static_cast<int16_t>(static_cast<uint16_t>(Load16(r) + x)),
                  static_cast<int16_t>(static_cast<uint16_t>(Load16(r + 2) + y))};
    z.red = LoadU32(r + 4);
    z.green = LoadU32(r + 8);
    z.blue = LoadU32(r + 12);
    z.buffer = LoadU32(r + 16);
    if (z.buffer >= staging_.size()) throw std::invalid_argument("bad zone buffer");
    const size_t n = staging_[z.buffer].payload.size();
    if (z.red >= n || z.green >= n || z.blue >= n) throw std::invalid_argument("bad zone RGB offset value");
    zones_.push_back(z);
  }
  output_ = staging_;
  writer_ = std::thread([this] { Writer(); });
}

GlimSyncerDevice::~GlimSyncerDevice() {
  {
    std::lock_guard g(writerMu_);
    stop_ = true;
  }
  writerCv_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void GlimSyncerDevice::LockoutDeviceInSequencer() {
  if (!noLockout_ && sequencer_) sequencer_->LockoutDevice(handle_);
}

void GlimSyncerDevice::ResetElapsed() {
  std::lock_guard g(deviceMu_);
  lastWriteTick_ = 0;
  writeRequested_ = false;
  requestedTick_ = 0;
  initPending_ = true;
  dirty_ = false;
}

bool GlimSyncerDevice::Step(uint32_t t, const EffectWithRandomizationMetadata& layer, EffectCache& cache,
                            uint32_t& counter) {
  if (paused_) return true;
  if (!initPending_) {
    const uint64_t last = lastWriteTick_.load();
    if (last != 0 && t - last < minMs_ && !rewrite_) return true;
  }
  if (rewrite_.exchange(false)) initPending_ = true;
  const LightingEffect& base = layer.Effect();
  // Held at the top: the offset must not wrap the lookup time back to the start.
  const uint64_t sum = static_cast<uint64_t>(t) + tickOffset_;
  const uint32_t lookup = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sum);
  for (DeviceZone& zone : zones_) {
    const uint32_t pass = layer.GetCurrentIteration(t, zone.position);
    if (pass != 0 && (counter == 0 || pass < counter)) counter = pass;
    auto it = cache.find(pass);
    if (it != cache.end()) {
      it->second->startTick = base.startTick;
    } else {
      auto previous = layer.Chained() ? cache.find(pass - 1) : cache.end();
      EffectPtr copy = previous != cache.end() ? layer.NewConstrainedRandomization(previous->second.get())
                                               : layer.NewConstrainedRandomization();
      it = cache.emplace(pass, std::move(copy)).first;
    }
    BufferOutput(zone, zazer::LookupEffectColor(lookup, *it->second, zone.position));
  }
  if (initPending_ && layer.Chained() && counter != 0) {
    cache[counter - 1] = layer.NewConstrainedRandomization();
    const LightingEffect* before = nullptr;
    uint32_t beforePass = 0;
    for (auto& [pass, effect] : cache) {
      if (before && beforePass + 1 == pass) {
        const GradientSection& last = before->gradient->sections[before->gradient->count - 1];
        effect->gradient->wrap = {last.red, last.green, last.blue};
      }
      before = effect.get();
      beforePass = pass;
    }
  }
  TriggerWriteBufferedOutput(t);
  return true;
}

void GlimSyncerDevice::BufferOutput(DeviceZone& zone, Color c) {
  std::lock_guard g(deviceMu_);
  if (zone.buffer < staging_.size()) {
    auto& p = staging_[zone.buffer].payload;
    p[zone.red] = c.red;
    p[zone.green] = c.green;
    p[zone.blue] = c.blue;
  }
  auto same = [](Color a, Color b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; };
  if (!same(c, zone.current) || (!dirty_ && !same(zone.current, zone.lastWritten))) dirty_ = true;
  zone.current = c;
}

void GlimSyncerDevice::TriggerWriteBufferedOutput(uint32_t t) {
  if (!initPending_ && !dirty_) return;
  {
    std::lock_guard g(writerMu_);
    requestedTick_ = t;
    writeRequested_ = true;
  }
  writerCv_.notify_one();
}

void GlimSyncerDevice::WaitWriterIdle() {
  std::unique_lock g(writerMu_);
  idleCv_.wait(g, [this] { return !writeRequested_ || stop_; });
}

void GlimSyncerDevice::Writer() {
  for (;;) {
    {
      std::unique_lock g(writerMu_);
      writerCv_.wait(g, [this] { return writeRequested_ || stop_; });
      if (stop_) return;
    }
    bool sendInit = false, send = false;
    {
      std::lock_guard g(deviceMu_);
      if (!staging_.empty()) {
        sendInit = initPending_;
        if (initPending_ || dirty_) {
          for (size_t i = 0; i < staging_.size(); ++i) output_[i].payload = staging_[i].payload;
          for (DeviceZone& z : zones_) z.lastWritten = z.current;
          initPending_ = false;
          send = true;
        }
      }
    }
    // The sends run outside the device lock: steps go on painting meanwhile.
    if (sendInit) {
      for (WriteBuffer& b : init_) {
        std::vector<uint8_t> packet = b.payload;
        frame_->Write(handle_, b.libraryType, packet.data(), static_cast<uint32_t>(packet.size()));
      }
    }
    if (send) {
      ++writes_;
      for (WriteBuffer& b : output_) {
        frame_->SendCommand(handle_, b.libraryType, b.payload.data(), static_cast<uint32_t>(b.payload.size()));
      }
    }
    {
      std::lock_guard g(writerMu_);
      lastWriteTick_ = requestedTick_.load();
      writeRequested_ = false;
      requestedTick_ = 0;
      dirty_ = false;
    }
    idleCv_.notify_all();
  }
}

}  // namespace devicelib
