// The part of a program's log set-up that the hub and the core share: the log folder, the
// console filter, log files opened for appending and the streams for a child's output. Each
// program's own logger package keeps what it alone does (its files, filters and size rule).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/log.h"
#include "shared/buffer_logger/buffer_logger.h"

namespace buffer_logger {

// Makes the log folder `path` (0700, with missing parents) when it is missing; an empty path or
// one that exists is left alone.
void MakeLogFolder(const std::string& path);

// The console filter "stdout" on `log`: TRACE and above with debug logging, else ERROR and
// above, written by a base::ConsoleLogWriter on `outFd` and `errFd` (-1: ERROR and CRITICAL go
// to `outFd` too). In our level order DEBUG, FINE and FINEST lie below TRACE: they never reach
// the console.
void AddConsoleFilter(base::Logger& log, bool debugLoggingEnabled, int outFd, int errFd = -1);

// `path` opened for appending, made 0600 when missing (narrowed to the user's alone when found
// wider), close-on-exec; the caller closes it. Error: "open <path>: <reason>".
base::Result<int> OpenForAppend(const std::string& path);

// A log file kept within `rule` while the program runs (see SizeBound).
class BoundedFileWriter final : public base::LogWriter {
 public:
  BoundedFileWriter(std::shared_ptr<base::FileLogWriter> file, TruncateRule rule = kHubRule)
      : file_(std::move(file)), bound_(file_->Path(), rule) {}
  void LogWrite(const base::LogRecord& record) override;
  void Close() override { file_->Close(); }

 private:
  std::shared_ptr<base::FileLogWriter> file_;
  SizeBound bound_;
};

// A stream for one output of a child process (see Stream), its name shown as
// DisplayName(appName, width). `log` null: the process-wide logger.
std::unique_ptr<Stream> NewStream(std::string_view appName, size_t width, std::string consoleColor, bool isErr,
                                  bool isProd, base::Logger* log);

}  // namespace buffer_logger
