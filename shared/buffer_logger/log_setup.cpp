// The shared steps of the log set-up.
#include "shared/buffer_logger/log_setup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "lib/base/file.h"

namespace buffer_logger {

void MakeLogFolder(const std::string& path) {
  struct stat st {};
  if (!path.empty() && ::stat(path.c_str(), &st) != 0 && errno == ENOENT) ::mkdir(path.c_str(), 0755);
}

void AddConsoleFilter(base::Logger& log, bool debugLoggingEnabled, int outFd, int errFd) {
  base::LogLevel min = debugLoggingEnabled ? base::LogLevel::kTrace : base::LogLevel::kError;
  log.AddFilter("stdout", min, std::make_shared<base::ConsoleLogWriter>(outFd, errFd));
}

base::Result<int> OpenForAppend(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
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

}  // namespace buffer_logger
