// The clip service's front to its error reports: the recent log lines appended to an error's
// text, the platform and current-game tags, and the platform information the recorder asks for.
// The core's start-up makes one with the clip database and the game detector.
//
// Lock: `reelmarkMessagesMutex` guards the log-line list; nothing else is taken while it is held.
// Every member may be called from any task; LogReelmarkError blocks for the report (a hub request
// and up to 20 s of delivery).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/db_reelmark/db_reelmark.h"
#include "core/models/reelmark/reelmark_sentry/os_info.h"
#include "core/models/reelmark/reelmark_types/reelmark_types.h"
#include "lib/base/error.h"

namespace core::models::reelmark::reelmark_sentry {

// What the game detector offers here.
using ReelmarkGameDetector = reelmark_types::ICurrentReelmarkGame;

// The most bytes of an error text with its log lines.
inline constexpr size_t kFullErrorBytes = 8192;

// The build's processor architecture as the reports name it ("amd64", "arm64").
std::string BuildArchitecture();

class reelmarkSentry {
 public:
  // `systemRoot`: where /proc, /sys and /etc are read below ("" for the running system).
  reelmarkSentry(std::shared_ptr<db_reelmark::IReelmarkGameByIdDB> db, std::shared_ptr<ReelmarkGameDetector> detector,
                 std::string systemRoot = "")
      : db_(std::move(db)), reelmarkGameDetector_(std::move(detector)), systemRoot_(std::move(systemRoot)) {}

  // Reports the error with its log lines and the tags OS_ARCH, OS_VERSION, REELMARK_GAME_ID and
  // REELMARK_GAME_EXE through the process-wide reporter.
  void LogReelmarkError(const base::Error& err);
  // The machine's figures (platform/sysinfo): OS_ARCH of the build, OS_VERSION (OSVersion),
  // MOBO_* and BIOS_VERSION from DMI, TOTAL_RAM in bytes, CPU_* of the first processor, GPU_* of
  // the first PCI graphics card (its PCI ids as name; driver version and memory where the driver
  // publishes them). A field the machine does not tell stays empty; never an error.
  base::Status GetOSTags(OSInfoStruct& info);
  // os-release's PRETTY_NAME, else the kernel's release.
  std::string OSVersion() const;
  // The current game's library id and its executable's file name; both empty without a game.
  std::pair<std::string, std::string> GetReelmarkGameTags();
  // The error's text, "\nLogs:", then as many of the newest log lines (each after "\n", oldest of
  // them first) as fit in kFullErrorBytes; the first line that does not fit ends the walk.
  base::Error getFullError(const base::Error& err);
  // Declared for the recorder's log lines; nothing on this platform calls them.
  void AddToLogBuffer(std::string line);
  void InitBuffer();

 private:
  std::shared_ptr<db_reelmark::IReelmarkGameByIdDB> db_;
  std::mutex reelmarkMessagesMutex;
  std::vector<std::string> reelmarkMessages;  // oldest first; guarded by reelmarkMessagesMutex
  std::shared_ptr<ReelmarkGameDetector> reelmarkGameDetector_;
  std::string systemRoot_;
};

}  // namespace core::models::reelmark::reelmark_sentry
