#include "core/device/support/raw.h"

#include <spawn.h>
#include <sys/wait.h>

#include <mutex>

#include "core/device/support/services.h"
#include "lib/base/format.h"
#include "lib/base/log.h"

extern char** environ;

namespace core::device::support {

namespace {

std::mutex driverMu;
std::shared_ptr<driver::Driver> theDriver;            // guarded by driverMu
std::shared_ptr<driver::SequencerI> theSequencer;     // guarded by driverMu

base::Error NoDevice(std::uint32_t pid) { return base::Errorf("Can't find device with PID '%x'.", pid); }

}  // namespace

void SetDeviceDriver(std::shared_ptr<driver::Driver> d) {
  std::lock_guard g(driverMu);
  theDriver = std::move(d);
}
std::shared_ptr<driver::Driver> DeviceDriver() {
  std::lock_guard g(driverMu);
  return theDriver;
}
void SetDeviceSequencer(std::shared_ptr<driver::SequencerI> s) {
  std::lock_guard g(driverMu);
  theSequencer = std::move(s);
}
std::shared_ptr<driver::SequencerI> DeviceSequencer() {
  std::lock_guard g(driverMu);
  return theSequencer;
}

bool IsNonFatalResultCode(std::uint32_t code) { return code == 0xBAAAAAAAu || code == 0x80040154u; }

PreemptiveLock::PreemptiveLock(DeviceDeclaration& decl, bool noPreempt) : decl_(decl), exclusive_(noPreempt) {
  if (exclusive_) {
    decl_.NoPreemptLock.lock();
  } else {
    decl_.NoPreemptLock.lock_shared();
  }
}

PreemptiveLock::~PreemptiveLock() {
  if (exclusive_) {
    decl_.NoPreemptLock.unlock();
  } else {
    decl_.NoPreemptLock.unlock_shared();
  }
}

std::uint32_t WriteWithCommandLineProcess(std::uint32_t protocol, const std::vector<std::uint8_t>& data,
                                          const std::string& path) {
  if (path.empty()) {
    base::LogInfo("writeWithCommandLineProcess received empty path, assuming process does not exist on this platform");
    return 0;
  }
  static const char* digits = "0123456789ABCDEF";
  std::string hex;
  for (std::uint8_t b : data) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  std::string cmd = std::to_string(protocol);
  std::string size = std::to_string(data.size());
  if (DebugLoggingEnabled()) {
    base::LogDebug("Serialized arguments.  command: %s, size: %s, data: %s\n", cmd, size, hex);
  }
  // An argument vector, never a shell line: the data cannot change what runs.
  std::vector<char*> argv = {const_cast<char*>(path.c_str()), cmd.data(), size.data(), hex.data(), nullptr};
  pid_t child = 0;
  // The tool gets the standard streams only, none of the core's sockets or files.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  const int spawned = posix_spawn(&child, path.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) return 0xFFFFFFFFu;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 0xFFFFFFFFu;
  }
  if (!WIFEXITED(status)) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(WEXITSTATUS(status));
}

base::Status RawWriteToDevice(std::uint32_t pid, std::uint32_t command, const std::vector<std::uint8_t>& data,
                              bool noPreempt) {
  std::shared_ptr<DeviceDeclaration> decl = GetDeviceWithPIDUnsafe(pid);
  if (!decl) return std::unexpected(NoDevice(pid));
  if (decl->IsCounterfeitFlag.load() != 0 || decl->IsConnectionSimulated.load()) return {};
  std::shared_ptr<driver::Driver> drv = DeviceDriver();
  if (!drv) return std::unexpected(base::Error("no device driver"));
  std::optional<base::Error> failure;
  decl->IterateHandles([&](std::size_t, std::uint32_t h) {
    std::uint32_t code;
    {
      PreemptiveLock lock(*decl, noPreempt);
      code = drv->Write(h, command, data);
    }
    if (code != 0) {
      if (IsNonFatalResultCode(code)) {
        base::LogInfo("Non-fatal error writing to %s: 0x%x.", decl->Name, code);
      } else {
        failure = base::Errorf("Error writing to %s: 0x%x.", decl->Name, code);
      }
    }
    return true;
  });
  if (failure) return std::unexpected(*failure);
  return {};
}

namespace {

base::Result<std::vector<std::uint8_t>> RawReadOrSend(std::uint32_t pid, std::uint32_t command,
                                                      const std::vector<std::uint8_t>& data, bool noPreempt, bool send) {
  std::shared_ptr<DeviceDeclaration> decl = GetDeviceWithPIDUnsafe(pid);
  if (!decl) return std::unexpected(NoDevice(pid));
  if (decl->IsConnectionSimulated.load()) {
    return std::unexpected(base::Error(send ? "Simulated connections do not support RawSendCommandToDevice"
                                            : "Simulated connections do not support RawReadFromDevice"));
  }
  std::shared_ptr<driver::Driver> drv = DeviceDriver();
  if (!drv) return std::unexpected(base::Error("no device driver"));
  std::optional<driver::PacketResult> result;
  decl->IterateHandles([&](std::size_t, std::uint32_t h) {
    PreemptiveLock lock(*decl, noPreempt);
    result = send ? drv->SendCommand(h, command, data) : drv->Read(h, command, data);
    return false;
  });
  if (!result) return std::unexpected(base::Errorf("No active handles to read from for device with PID '%x'.", pid));
  if (result->Code != 0) {
    return std::unexpected(base::Errorf(send ? "Error sending command to %s: 0x%x." : "Error reading from %s: 0x%x.",
                                        decl->Name, result->Code));
  }
  return std::move(result->Data);
}

}  // namespace

base::Result<std::vector<std::uint8_t>> RawReadFromDevice(std::uint32_t pid, std::uint32_t command,
                                                          const std::vector<std::uint8_t>& data, bool noPreempt) {
  return RawReadOrSend(pid, command, data, noPreempt, false);
}

base::Result<std::vector<std::uint8_t>> RawSendCommandToDevice(std::uint32_t pid, std::uint32_t command,
                                                               const std::vector<std::uint8_t>& data, bool noPreempt) {
  return RawReadOrSend(pid, command, data, noPreempt, true);
}

}  // namespace core::device::support
