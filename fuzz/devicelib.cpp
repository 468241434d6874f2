// Fuzz target: the device library's write, read and command exports, with every library type,
// and its lighting syncer and frame sequencer exports, over the simulated back end. The first
// byte picks the export (its low two bits: write, read, command, or syncer and sequencer) and the
// library type or, for the last, which syncer or sequencer call; the second picks the device;
// the rest is the command packet, or the syncer's and sequencer's arguments read from it in turn.
// Pauses that a packet asks for (the sleep command, pacing, retries) and the time-outs of waits
// for an answer pass at once on a clock of the target's own: the simulated devices answer on the
// writing thread, so an answer that is not there when the wait starts never comes. A pause lasts
// at least 100 ms on that clock, as on a loaded machine: a loop that polls a device that stays
// busy until a time-out of seconds (the Avnera chips' 10 s, at 1 ms a poll) gives up after a
// hundred polls instead of ten thousand. The simulated devices keep no trace.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "driver/devicelib/clock.h"
#include "driver/devicelib/kvedevice.h"

namespace {

class InstantClock final : public devicelib::Clock {
 public:
  static constexpr std::chrono::nanoseconds kLeastPause = std::chrono::milliseconds(100);

  std::chrono::nanoseconds Now() override { return std::chrono::nanoseconds(now_.load()); }
  // The syncer's and sequencer's threads step on this clock while they play: let the fuzzing
  // thread run meanwhile.
  void Sleep(std::chrono::nanoseconds d) override {
    now_ += std::max<std::int64_t>(d.count(), kLeastPause.count());
    std::this_thread::yield();
  }
  bool WaitFor(std::condition_variable&, std::unique_lock<std::mutex>&, std::chrono::nanoseconds d,
               const std::function<bool()>& ready) override {
    if (ready()) return true;
    now_ += d.count();
    return ready();
  }

 private:
  std::atomic<std::int64_t> now_{0};
};

constexpr std::uint32_t kTypes[] = {
    DEVICELIB_TYPE_HID,       DEVICELIB_TYPE_CNXT,          DEVICELIB_TYPE_KVE,
    DEVICELIB_TYPE_READCONST, DEVICELIB_TYPE_CNXT_DTSHPX,   DEVICELIB_TYPE_MMDEVICECMD,
    DEVICELIB_TYPE_PS2ATTACH, DEVICELIB_TYPE_AVNERA,        DEVICELIB_TYPE_DORVIK,
    DEVICELIB_TYPE_KVHZ_DTSHPX, DEVICELIB_TYPE_KVHZ_DTSHPXV2,
    5u,  // not a library type
};
constexpr std::size_t kTypeCount = sizeof kTypes / sizeof kTypes[0];
constexpr std::uint32_t kNoSequence = 0xFFFFFFFEu;
constexpr std::size_t kZoneRecordBytes = 20;

std::vector<std::uint32_t>& Handles() {
  static std::vector<std::uint32_t> handles;
  return handles;
}

// The arguments of one call, read from the input in turn; zeros once it is used up. Each buffer
// is a copy of its own size, so reads past its end are caught.
class Arguments {
 public:
  Arguments(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  std::uint8_t U8() { return n_ > 0 ? (--n_, *p_++) : 0; }
  std::uint16_t U16() { return static_cast<std::uint16_t>(U8() | U8() << 8); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(U16() | static_cast<std::uint32_t>(U16()) << 16); }
  // A length byte, then that many bytes (fewer when the input ends first).
  std::vector<std::uint8_t> Buffer() {
    std::size_t length = U8();
    if (length > n_) length = n_;
    std::vector<std::uint8_t> out(p_, p_ + length);
    p_ += length;
    n_ -= length;
    return out;
  }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
};

const std::uint8_t* Data(const std::vector<std::uint8_t>& v) { return v.empty() ? nullptr : v.data(); }

void Layer(int which, Arguments& a) {
  const std::uint32_t idleMs = which == 2 ? a.U32() : 0;
  const std::vector<std::uint8_t> stops = a.Buffer();
  const std::uint8_t stopCount = a.U8();
  const std::uint32_t duration = a.U32();
  const auto speed = static_cast<std::int32_t>(a.U32());
  const std::uint16_t fx = a.U16(), fy = a.U16(), sx = a.U16(), sy = a.U16();
  const std::vector<std::uint8_t> randomized = a.Buffer();
  const auto stopsLength = static_cast<std::uint16_t>(stops.size());
  const auto randomizedCount = static_cast<std::uint8_t>(randomized.size());
  switch (which) {
    case 0:
      Syncer_SetBaseLayerSync(Data(stops), stopsLength, stopCount, duration, speed, fx, fy, sx, sy, Data(randomized),
                              randomizedCount);
      break;
    case 1:
      Syncer_SetTriggerLayerSync(Data(stops), stopsLength, stopCount, duration, speed, fx, fy, sx, sy,
                                 Data(randomized), randomizedCount);
      break;
    default:
      Syncer_SetIdleLayerSync(idleMs, Data(stops), stopsLength, stopCount, duration, speed, fx, fy, sx, sy,
                              Data(randomized), randomizedCount);
      break;
  }
}

// A device added to the syncer, played with a trigger, stopped and removed again.
void SyncedDevice(std::uint32_t handle, Arguments& a) {
  const std::uint16_t x = a.U16(), y = a.U16(), minMs = a.U16();
  const std::uint8_t tickOffset = a.U8();
  const std::vector<std::uint8_t> init = a.Buffer();
  const std::vector<std::uint8_t> buffers = a.Buffer();
  std::vector<std::uint8_t> zones = a.Buffer();
  zones.resize(zones.size() / kZoneRecordBytes * kZoneRecordBytes);
  const std::uint8_t noLockout = a.U8();
  Syncer_AddDevice(handle, x, y, minMs, tickOffset, Data(init), static_cast<std::uint32_t>(init.size()), Data(buffers),
                   static_cast<std::uint32_t>(buffers.size()), Data(zones),
                   static_cast<std::uint32_t>(zones.size() / kZoneRecordBytes), noLockout);
  Syncer_Play();
  const std::uint8_t source = a.U8();
  const std::uint16_t v1 = a.U16(), v2 = a.U16();
  Syncer_Trigger(source, v1, v2);
  Syncer_MakeDeviceRewrite(handle);
  Syncer_Stop();
  Syncer_RemoveDevice(handle);
}

void SyncerSettings(std::uint32_t handle, Arguments& a) {
  switch (a.U8() % 8) {
    case 0: Syncer_SetTriggerModes(a.U8(), a.U8()); break;
    case 1: Syncer_SetInactiveMode(a.U8()); break;
    case 2: {
      const std::uint8_t source = a.U8();
      const std::uint16_t v1 = a.U16(), v2 = a.U16();
      Syncer_Trigger(source, v1, v2);
      break;
    }
    case 3: Syncer_ResetIdleTimer(); break;
    case 4: Syncer_PauseDevice(handle); break;
    case 5: Syncer_ResumeDevice(handle); break;
    case 6: Syncer_RemoveSync(); break;
    default: Syncer_RemoveDevice(handle); break;
  }
}

// A sequence made, started, resumed, stopped and deleted again.
void Sequence(std::uint32_t handle, Arguments& a) {
  const std::vector<std::uint8_t> nameBytes = a.Buffer();
  const std::string name(nameBytes.begin(), nameBytes.end());
  const std::uint32_t type = kTypes[a.U8() % kTypeCount];
  const std::uint32_t repeat = a.U8();
  const std::vector<std::uint8_t> templ = a.Buffer();
  const std::vector<std::uint8_t> instructionBytes = a.Buffer();
  std::vector<std::uint16_t> instructions;
  for (std::size_t i = 0; i + 1 < instructionBytes.size(); i += 2) {
    instructions.push_back(static_cast<std::uint16_t>(instructionBytes[i] | instructionBytes[i + 1] << 8));
  }
  const std::vector<std::uint8_t> frames = a.Buffer();
  const std::uint32_t msPerStep = a.U8();
  const std::uint32_t id = Sequencer_NewSequence(
      name.c_str(), handle, type, repeat, Data(templ), static_cast<std::uint32_t>(templ.size()),
      instructions.empty() ? nullptr : instructions.data(), static_cast<std::uint32_t>(instructions.size()),
      Data(frames), static_cast<std::uint32_t>(frames.size()), msPerStep);
  const std::uint8_t plan = a.U8();
  if (id == kNoSequence) return;
  Sequencer_StartSequence(id);
  if (plan & 1) Sequencer_LockoutDeviceForGlimSyncV2(handle);
  if (plan & 2) Sequencer_StopSequence(id);
  if (plan & 4) Sequencer_ResumeSequence(id);
  if (plan & 8) Sequencer_UnlockDeviceForGlimSyncV2(handle);
  if (plan & 16) Sequencer_StopDevice(handle);
  Sequencer_StopSequence(id);
  Sequencer_DeleteSequence(id);
}

void SyncerOrSequencer(std::uint8_t which, std::uint32_t handle, Arguments& a) {
  switch (which % 6) {
    case 0:
    case 1:
    case 2: Layer(which % 6, a); break;
    case 3: SyncedDevice(handle, a); break;
    case 4: SyncerSettings(handle, a); break;
    default: Sequence(handle, a); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static InstantClock clock;
  devicelib::SetClockForTesting(&clock);
  setenv("KVE_HID_BACKEND", "sim", 1);
  setenv("KVE_HID_SIM_FILE", KV_FUZZ_SIM_FILE, 1);
  unsetenv("KVE_HID_SIM_TRACE");
  DeviceLib_Initialize();
  Syncer_Initialize();
  Sequencer_Initialize(nullptr);
  DeviceInfo* devices = nullptr;
  DeviceLib_GetDevices(&devices);
  for (DeviceInfo* d = devices; d != nullptr; d = d->next) Handles().push_back(d->handle);
  DeviceLib_FreeDevices(devices);
  Handles().push_back(0xDEAD);  // no such device
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint32_t type = kTypes[(data[0] >> 2) % kTypeCount];
  const std::uint32_t handle = Handles()[data[1] % Handles().size()];
  // The packet in a buffer of its own size, so reads past its end are caught.
  std::vector<std::uint8_t> packet(data + 2, data + size);
  std::uint8_t* p = packet.empty() ? nullptr : packet.data();
  const auto length = static_cast<std::uint32_t>(packet.size());
  switch (data[0] & 3) {
    case 0:
      DeviceLib_Write(handle, type, p, length);
      break;
    case 1:
      DeviceLib_Read(handle, type, p, length);
      break;
    case 2:
      DeviceLib_SendCommand(handle, type, p, length);
      break;
    default: {
      Arguments args(data + 2, size - 2);
      SyncerOrSequencer(data[0] >> 2, handle, args);
      break;
    }
  }
  return 0;
}
