// The hub's filters, the log size rule at start, while running and at shutdown, and the redirection of the
// standard handles in installed builds.
#include "tova/logger/logger.h"

#include <unistd.h>

#include "lib/base/path.h"
#include "shared/buffer_logger/log_setup.h"
#include "shared/shutdown/shutdown.h"

namespace tova::logger {

std::shared_ptr<Logger> Default() {
  static const std::shared_ptr<Logger> instance = std::make_shared<DefaultLogger>();
  return instance;
}

// consoleFd is left at its default of 1, so the hub's console filter writes to standard output. A
// null errorReports is passed on as it is and makes Init leave out the report filter.
Setup SetupFrom(const config::ConfigI& config, std::shared_ptr<base::LogWriter> errorReports) {
  Setup s;
  s.logPath = config.LogPath();
  s.debugLoggingEnabled = config.DebugLoggingEnabled();
  s.isInstall = config.IsInstall();
  s.errorReports = std::move(errorReports);
  return s;
}

void Logging::Init(const Setup& setup) {
  // Closing comes before the cuts below, so that a repeated Init does not cut files which the
  // filters of the earlier one still hold open.
  log_.Close();
  logPath_ = setup.logPath;
  debugPath_ = base::path::Join(logPath_, kDebugLogFile);
  errorPath_ = base::path::Join(logPath_, kErrorLogFile);
  buffer_logger::MakeLogFolder(logPath_);
  // The debug file is cut even when debug logging is off, which keeps one left by an earlier debug
  // run within the size rule. The cut creates no file where there is none.
  buffer_logger::TruncateLog(debugPath_);
  buffer_logger::TruncateLog(errorPath_);

  // The console filter is added first so that a failure to open either file below has somewhere to
  // be reported; ERROR passes it with and without debug logging.
  buffer_logger::AddConsoleFilter(log_, setup.debugLoggingEnabled, setup.consoleFd);
  base::FileLogWriter::Options noRotation;
  if (setup.debugLoggingEnabled) {
    if (auto w = base::FileLogWriter::Open(debugPath_, noRotation)) {
      // TRACE and above, and of the DEBUG records the shutdown stack's own.
      log_.AddFilter("debugFile", base::LogLevel::kDebug,
                     std::make_shared<shutdown::StackLinesWriter>(std::make_shared<buffer_logger::BoundedFileWriter>(*w),
                                                                  base::LogLevel::kTrace));
    } else {
      log_.Error("Could not open %s: %v", debugPath_, w.error());
    }
  }
  if (auto w = base::FileLogWriter::Open(errorPath_, noRotation)) {
    log_.AddFilter("errorFile", base::LogLevel::kInfo, std::make_shared<buffer_logger::BoundedFileWriter>(*w));
  } else {
    // An unopened file does not stop Init: the hub runs on with the remaining filters. The report
    // writer is added only afterwards, so it does not receive this record.
    log_.Error("Could not open %s: %v", errorPath_, w.error());
  }
  if (setup.errorReports) log_.AddFilter("sentryErrorLogging", base::LogLevel::kError, setup.errorReports);
  log_.Debug("Tova logging initialized");
  if (setup.isInstall) RedirectStandardHandles();
}

void Logging::RedirectStandardHandles() {
  std::string path = base::path::Join(logPath_, kStdoutFile);
  buffer_logger::TruncateLog(path);
  auto fd = buffer_logger::OpenForAppend(path);
  // On failure stdoutPath_ keeps its earlier value, which is empty after a first Init, and both
  // standard descriptors stay where they were.
  if (!fd) {
    log_.Error("Could not open stdout.txt for redirecting: %s", fd.error());
    return;
  }
  stdoutPath_ = path;
  // Everything printed outside the logger from now on, by this process or by libraries in it,
  // lands in the file.
  ::dup2(*fd, 1);
  ::dup2(*fd, 2);
  ::close(*fd);
}

void Logging::Shutdown() {
  log_.Debug("Executing logging shutdown actions");
  // The filters let go of their files before these are cut; a writer still appending would
  // otherwise work on a file that is being shortened.
  log_.Close();
  // The paths are empty before the first Init, and stdoutPath_ also without redirection, so
  // Shutdown then has nothing to cut.
  if (!debugPath_.empty()) buffer_logger::TruncateLog(debugPath_);
  if (!errorPath_.empty()) buffer_logger::TruncateLog(errorPath_);
  if (!stdoutPath_.empty()) buffer_logger::TruncateLog(stdoutPath_);
}

namespace {
Logging& ProcessLogging() {
  // Allocated and not deleted, so it can still be used while other static objects are destroyed at
  // exit. It carries the file paths from Init to Shutdown.
  static Logging* logging = new Logging(base::DefaultLogger());
  return *logging;
}
}  // namespace

void Init(const Setup& setup) { ProcessLogging().Init(setup); }
void Shutdown() { ProcessLogging().Shutdown(); }

// The default argument is evaluated at the call site, so a plain Trace() names its caller's
// position and not this function's.
std::string Trace(std::source_location where) {
  return base::Sprintf("%s:%d %s", where.file_name(), where.line(), where.function_name());
}

std::unique_ptr<buffer_logger::Stream> NewStream(std::string_view appName, std::string consoleColor, bool isErr,
                                                 bool isProd, base::Logger* log) {
  return buffer_logger::NewStream(appName, kAppNameWidth, std::move(consoleColor), isErr, isProd, log);
}

}  // namespace tova::logger
