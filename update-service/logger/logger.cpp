// The log folder, the three writers, the redirection of the standard handles and the size bound.
#include "update-service/logger/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/base/file.h"
#include "lib/base/path.h"
#include "lib/base/private_file.h"
#include "shared/buffer_logger/buffer_logger.h"
#include "update-service/sentry_logger/sentry_logger.h"

namespace update_service::logger {

void truncateLog(const std::string& path) {
  // Shutdown passes an empty stdoutLogPath_ when Init never redirected the standard handles, as
  // with `dev`.
  if (path.empty()) return;
  buffer_logger::TruncateLog(path, buffer_logger::kHubRule);
}

void Logging::Init(const config::Config& config, std::shared_ptr<error_reports::ErrorCapturer> errorReporting) {
  Init(config, std::move(errorReporting), Options{});
}

void Logging::Init(const config::Config& config, std::shared_ptr<error_reports::ErrorCapturer> errorReporting,
                   const Options& options) {
  log_.Close();
  std::string folder = config.LogPath();
  logPath_ = base::path::Join(folder, kLogFile);
  // Only a missing folder is made; one that exists keeps its permissions. A failure shows as the
  // log file's open error below.
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 && errno == ENOENT) (void)::mkdir(folder.c_str(), base::kPrivateFolderMode);
  // Cut before the writer opens the file, so that new lines follow what was kept.
  truncateLog(logPath_);

  base::LogLevel level = config.DevMode() ? base::LogLevel::kDebug : base::LogLevel::kInfo;
  base::FileLogWriter::Options file;
  file.mode = base::kPrivateFileMode;
  auto writer = base::FileLogWriter::Open(logPath_, file);
  // The console keeps the standard output the process started with, also after redirection.
  auto console = base::ConsoleLogWriter::OnCopies(options.consoleFd);
  if (writer) log_.AddFilter("file", level, *writer);
  log_.AddFilter("console", level, console);
  // The console is already added and the error-report writer not yet, so a failed open shows on
  // the console and makes no report through the writer added below.
  if (!writer) log_.Error("Could not open %s: %v", logPath_, writer.error());
  log_.AddFilter("sentryErrorLogging", base::LogLevel::kError,
                 std::make_shared<sentry_logger::sentryLogger>(std::move(errorReporting)));
  log_.Debug("Logging initialized");
  // Comes last: by default dup2 replaces descriptors 1 and 2, and the console must have copied
  // consoleFd before that.
  if (!config.DevMode()) redirectStandardHandles(config, options);
}

void Logging::redirectStandardHandles(const config::Config& config, const Options& options) {
  std::string path = base::path::Join(config.LogPath(), kStdoutFile);
  // Set before the open, so Shutdown bounds this file even if the open fails and nothing is
  // redirected.
  stdoutLogPath_ = path;
  truncateLog(path);
  // O_NOFOLLOW turns a symbolic link at this name into an open failure. O_CLOEXEC covers only this
  // descriptor; the copies made by dup2 stay open in programs the process starts.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, base::kPrivateFileMode);
  if (fd < 0) {
    log_.Error("Could not open stdout.txt for redirecting: %s", base::PathError("open", path, errno));
    return;
  }
  (void)base::KeepPrivate(fd, path);
  // The targets share one open file, which stays open through them once fd is closed.
  for (int target : options.redirected) ::dup2(fd, target);
  ::close(fd);
}

void Logging::Shutdown() {
  // Logged while the writers are still attached; the files are cut only after Close.
  log_.Debug("Executing logging shutdown actions");
  log_.Close();
  truncateLog(logPath_);
  truncateLog(stdoutLogPath_);
}

namespace {
Logging& ProcessLogging() {
  // Never deleted, so the object stays valid while static destructors run at exit.
  static Logging* logging = new Logging(base::DefaultLogger());
  return *logging;
}
}  // namespace

void Init(const config::Config& config, std::shared_ptr<error_reports::ErrorCapturer> errorReporting) {
  ProcessLogging().Init(config, std::move(errorReporting));
}
void Shutdown() { ProcessLogging().Shutdown(); }

}  // namespace update_service::logger
