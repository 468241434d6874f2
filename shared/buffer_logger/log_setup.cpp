// The shared steps of the log set-up.
#include "shared/buffer_logger/log_setup.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "lib/base/file.h"
#include "lib/base/private_file.h"

namespace buffer_logger {

void MakeLogFolder(const std::string& path) { (void)base::MakePrivateFolders(path); }

void AddConsoleFilter(base::Logger& log, bool debugLoggingEnabled, int outFd, int errFd) {
  base::LogLevel min = debugLoggingEnabled ? base::LogLevel::kTrace : base::LogLevel::kError;
  log.AddFilter("stdout", min, std::make_shared<base::ConsoleLogWriter>(outFd, errFd));
}

base::Result<int> OpenForAppend(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, base::kPrivateFileMode);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  // A log an older version left readable by all is narrowed; a failure leaves it as it was.
  (void)base::KeepPrivate(fd, path);
  return fd;
}

std::unique_ptr<Stream> NewStream(std::string_view appName, size_t width, std::string consoleColor, bool isErr,
                                  bool isProd, base::Logger* log) {
  StreamOptions opts;
  opts.appName = DisplayName(appName, width);
  opts.consoleColor = std::move(consoleColor);
  opts.isErr = isErr;
  opts.isProd = isProd;
  opts.log = log;
  return std::make_unique<Stream>(std::move(opts));
}

void BoundedFileWriter::LogWrite(const base::LogRecord& record) {
  file_->LogWrite(record);
  // The line's decoration (time, level, source) is a few dozen bytes more than its message.
  bound_.Wrote(static_cast<int64_t>(record.message.size() + record.source.size()) + 32);
}

}  // namespace buffer_logger
