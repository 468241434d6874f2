// The command walk, the command and callback dispatch, and the making of the process-wide
// listener and recorder.
#include "driver/keyloom/share/src/keyloom.h"

#include <cstring>

#include "driver/keyloom/hid/recording_lib.h"
#include "driver/keyloom/hid/ut_listener.h"
#include "platform/hid_manager/hid_manager.h"

namespace driver::keyloom {

namespace {

uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

constexpr uint64_t kChunkHeader = 8;

}  // namespace

Keyloom& Keyloom::Instance() {
  static Keyloom instance;
  return instance;
}

Keyloom::Keyloom(UTListenerBase* listener, RecordingLibBase* recorder)
    : processWide_(false), listener_(listener), recorder_(recorder) {}

Keyloom::~Keyloom() {
  if (!processWide_) return;
  // The listener stops and joins its thread, the recorder its own; then the HID system goes.
  UTListener::Release();
  RecordingLib::Shutdown();
  system_.reset();
}

int32_t Keyloom::Initialize() {
  std::lock_guard lock(initMutex_);
  // Made once; a second call reuses them (and writes nothing that other threads read).
  if (processWide_ && !initialized_) {
    // Chosen once: a system the environment cannot give leaves the listener unable to start
    // and the recorder recording nothing, as without devices.
    auto system = platform::hid_manager::SystemFromEnvironment(
        "universal triggers, hub shortcuts and macro recordings hear nothing");
    if (system) system_ = *system;
    if (!UTListener::_pInstance) UTListener::_pInstance = new UTListener(system_);
    listener_ = UTListener::_pInstance;
    recorder_ = RecordingLib::Instance(system_);
  }
  if (recorder_) recorder_->Initialize();
  initialized_ = true;
  return KEYLOOM_OK;
}

void Keyloom::EnsureInitialized() {
  if (!initialized_) Initialize();
}

int32_t Keyloom::SendCommand(uint32_t flag, const uint8_t* data, uint32_t length) {
  if (length == 0) return KEYLOOM_OK;
  if (!data) return KEYLOOM_BAD_COMMAND;
  EnsureInitialized();
  uint64_t offset = 0;
  int32_t result = KEYLOOM_OK;
  do {
    // A chunk must lie wholly inside the packet: nothing past its length is read.
    if (length - offset < kChunkHeader) return KEYLOOM_BAD_COMMAND;
    DeviceChunk chunk{Load32(data + offset), Load32(data + offset + 4), data + offset + kChunkHeader};
    if (chunk.length > length - offset - kChunkHeader) return KEYLOOM_BAD_COMMAND;
    result = flag == 0 ? HandleUnivTrig(chunk) : KEYLOOM_OK;
    offset += kChunkHeader + chunk.length;
    offset = (offset + 3) & ~uint64_t{3};  // padded to a multiple of 4 from the packet's start
  } while (offset < length && result == KEYLOOM_OK);
  return result;
}

int32_t Keyloom::HandleUnivTrig(const DeviceChunk& chunk) {
  EnsureInitialized();
  UnivTriggerDesc desc;
  switch (chunk.commandId) {
    case KEYLOOM_ADD_CONFIG_TRIGGER:
    case KEYLOOM_REMOVE_CONFIG_TRIGGER:
    case KEYLOOM_SET_SHORTCUT:
      if (chunk.length < sizeof desc) return KEYLOOM_BAD_COMMAND;
      std::memcpy(&desc, chunk.payload, sizeof desc);  // the payload may sit at any alignment
      break;
    case KEYLOOM_CLEAR_CONFIG_TRIGGERS:
      listener_->ClearConfigTriggers();
      return KEYLOOM_OK;
    default:
      return KEYLOOM_BAD_COMMAND;
  }
  if (chunk.commandId == KEYLOOM_ADD_CONFIG_TRIGGER) listener_->AddConfigTrigger(&desc);
  else if (chunk.commandId == KEYLOOM_REMOVE_CONFIG_TRIGGER) listener_->RemoveConfigTrigger(&desc);
  else listener_->SetShortcut(&desc);
  return KEYLOOM_OK;
}

int32_t Keyloom::SetCallback(uint32_t type, KeyloomCallback fn) {
  EnsureInitialized();
  switch (type) {
    case KEYLOOM_CALLBACK_TRIGGER: listener_->SetCallback(fn); break;
    case KEYLOOM_CALLBACK_SHORTCUT: listener_->SetShortcutCallback(fn); break;
    case KEYLOOM_CALLBACK_INPUT: recorder_->SetInputCallback(fn); break;
    case KEYLOOM_CALLBACK_GLIMSYNC_TRIGGER: listener_->SetGlimSyncTriggerCallback(fn); break;
    case KEYLOOM_CALLBACK_GLIMSYNC_RESET_IDLE: listener_->SetGlimSyncResetIdleTimerCallback(fn); break;
    default: break;
  }
  return KEYLOOM_OK;
}

}  // namespace driver::keyloom
