/*
 * Turns an error into a report: its text is joined with the buffered log lines, then tagged with
 * the platform and the current game and handed to the process-wide reporter. The platform figures
 * come from a reader over `systemRoot_`, made anew for each request, so nothing about the machine
 * is cached here. The log buffer is the only state these methods change, and its lock is released
 * before the database, the detector or the reporter is called.
 */
#include "core/models/reelmark/reelmark_sentry/reelmark_sentry.h"

#include "core/models/reelmark/reelmark_analytics/reelmark_analytics.h"
#include "core/reelmark_error_reports/reelmark_error_reports.h"
#include "lib/base/log.h"
#include "platform/sysinfo/sysinfo.h"

namespace core::models::reelmark::reelmark_sentry {

// Decided when the program is compiled, so it names the build and not the machine: a 32-bit x86
// build reports "386" on a 64-bit processor too.
std::string BuildArchitecture() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

base::Error reelmarkSentry::getFullError(const base::Error& err) {
  std::lock_guard lock(reelmarkMessagesMutex);
  std::string start = err.Text() + "\nLogs:";
  // The sizes are unsigned, so without this test a text longer than the limit would wrap round to
  // a huge room. Such a text is kept whole and simply gets no log lines.
  size_t room = start.size() < kFullErrorBytes ? kFullErrorBytes - start.size() : 0;
  std::string collected;
  for (auto it = reelmarkMessages.rbegin(); it != reelmarkMessages.rend(); ++it) {
    // The extra 1 is the line break put before each line. With "capture failed" the start takes 20
    // bytes and leaves 8172, so a single line of 8171 bytes still fits.
    if (collected.size() + it->size() + 1 > room) break;
    // The walk goes from newest to oldest, so putting each line in front restores the order in
    // which they were logged.
    collected = "\n" + *it + collected;
  }
  return base::Error(start + collected);
}

void reelmarkSentry::LogReelmarkError(const base::Error& err) {
  base::Error full = getFullError(err);
  auto [gameId, gameExe] = GetReelmarkGameTags();
  reelmark_error_reports::Tags tags{{"OS_ARCH", BuildArchitecture()},
                                    {"OS_VERSION", OSVersion()},
                                    {"REELMARK_GAME_ID", gameId},
                                    {"REELMARK_GAME_EXE", gameExe}};
  (void)reelmark_error_reports::Reporter()->CaptureError(full, tags);
}

std::string reelmarkSentry::OSVersion() const {
  ::platform::sysinfo::Reader reader(systemRoot_);
  std::string pretty = reader.PrettyName();
  return pretty.empty() ? reader.KernelRelease() : pretty;
}

base::Status reelmarkSentry::GetOSTags(OSInfoStruct& info) {
  ::platform::sysinfo::Reader reader(systemRoot_);
  // Clears what the caller's structure held before, so a field this machine does not tell cannot
  // keep an older value.
  info = OSInfoStruct{};
  info.OS_ARCH = BuildArchitecture();
  info.OS_VERSION = OSVersion();
  auto board = reader.BoardInfo();
  info.MOBO_MODEL = board.model;
  info.MOBO_VENDOR = board.vendor;
  info.BIOS_VERSION = board.bios;
  // An unreadable memory total leaves the text empty, which keeps it apart from a real figure of
  // 0.
  if (auto ram = reader.MemTotalBytes()) info.TOTAL_RAM = std::to_string(*ram);
  auto cpu = reader.CpuInfo();
  info.CPU_NAME = cpu.name;
  info.CPU_VENDOR = cpu.vendor;
  auto gpu = reader.FirstGpu();
  info.GPU_NAME = gpu.name;
  info.GPU_VENDOR = gpu.vendor;
  info.GPU_DRIVER_VERSION = gpu.driverVersion;
  info.GPU_RAM = gpu.memoryBytes;
  return {};
}

std::pair<std::string, std::string> reelmarkSentry::GetReelmarkGameTags() {
  if (!reelmarkGameDetector_) return {};
  auto current = reelmarkGameDetector_->GetCurrentReelmarkGame();
  // Id 0 stands for no current game, and both tags are then empty.
  if (current.Game.Id == 0) return {};
  reelmark_domains::ReelmarkGame record;
  if (db_) {
    if (auto game = db_->GetReelmarkGameById(current.Game.Id); !game) {
      // A failed lookup is logged but does not stop the report: `record` keeps its default values,
      // while the executable name below still comes from the detector's path.
      base::LogError("error getting game id %v for status: %v", current.Game.Id, game.error());
    } else {
      record = *game;
    }
  }
  return {record.LibraryGameUniqueId, reelmark_analytics::LastPathElement(current.Path)};
}

void reelmarkSentry::AddToLogBuffer(std::string line) {
  std::lock_guard lock(reelmarkMessagesMutex);
  reelmarkMessages.push_back(std::move(line));
}

void reelmarkSentry::InitBuffer() {
  std::lock_guard lock(reelmarkMessagesMutex);
  reelmarkMessages.clear();
}

}  // namespace core::models::reelmark::reelmark_sentry
