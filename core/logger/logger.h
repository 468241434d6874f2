// The core's logging: the process-wide levelled logger with its one console filter, the
// interpreter's log file and its size rule, and the streams that copy a child process's output
// into the log.
//
// The core writes no log file of its own. Its console filter "stdout" passes TRACE and above
// with debug logging (and the shutdown stack's own DEBUG lines, which tell how the core ended)
// and ERROR and above otherwise; ERROR and CRITICAL lines go to standard
// error, the rest to standard output, and the hub captures both. The interpreter log
// (`ParenthLogFilePath`) receives every interpreter log line, prefixed with the local date and
// time; it is cut to its last 15 MiB when it has grown above 20 MiB, at Init, at Shutdown and
// while it is written (buffer_logger::SizeBound).
//
// Init and Shutdown run on the start-up task, before and after every other task.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/config/config.h"
#include "lib/base/log.h"
#include "shared/buffer_logger/buffer_logger.h"

namespace core::logger {

// The interpreter log is cut only above 20 MiB, to its last 15 MiB.
inline constexpr buffer_logger::TruncateRule kCoreRule{20'971'520, 15'728'640};
// Child names are shown upper-cased and padded to 10 characters.
inline constexpr size_t kAppNameWidth = 10;

// The size rule on `path`; problems are printed to standard output, never logged.
void TruncateLog(const std::string& path);

struct Setup {
  std::string logPath;            // created (0755) when missing
  std::string parenthLogFilePath;
  bool debugLoggingEnabled = false;
  int outFd = 1;  // the console filter's descriptors
  int errFd = 2;
};
Setup SetupFrom(const core::config::ConfigI& config);

// The set-up on `log`; the interpreter log stays open from Init to Shutdown.
class Logging {
 public:
  explicit Logging(base::Logger& log) : log_(log) {}
  ~Logging();
  void Init(const Setup& setup);
  // Closes and cuts the interpreter log, then closes the levelled logger (which writes out what
  // is still queued).
  void Shutdown();

 private:
  struct ParenthLog;
  base::Logger& log_;
  std::string parenthPath_;
  std::shared_ptr<ParenthLog> parenth_;
};

// The process-wide set-up (base::DefaultLogger()).
void Init(const core::config::ConfigI& config);
void Shutdown();

// A stream for one output of a child process (see buffer_logger::Stream). `log` null: the
// process-wide logger.
std::unique_ptr<buffer_logger::Stream> NewStream(std::string_view appName, std::string consoleColor, bool isErr,
                                                 bool isProd, base::Logger* log = nullptr);

}  // namespace core::logger
