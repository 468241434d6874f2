// The hub's log set-up on the process-wide logger, and the Logger interface hub services get.
//
// Init closes the process-wide logger's filters and adds, in this order:
//   stdout              console, TRACE and above with debug logging, else ERROR and above
//   debugFile           "tova-debuglog.txt", TRACE and above, only with debug logging; also
//                       the shutdown stack's own DEBUG lines (which callback runs, completes
//                       or overruns), the record of how the hub ended
//   errorFile           "tova-errorlog.txt", INFO and above
//   sentryErrorLogging  the error-report writer, ERROR and above
// In our level order DEBUG lies below TRACE, so "TRACE and above" leaves DEBUG records out.
// The files are not rotated: each is cut to its last 15 MiB at start and at shutdown once it has
// reached 20 MiB. Installed builds also send whatever the process prints outside the logger
// (its standard output and error) to "tova-stdout.txt".
//
// Init and Shutdown run on the start-up task; the Logger implementations are safe from any
// task.
#pragma once

#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "shared/buffer_logger/buffer_logger.h"
#include "tova/config/config.h"

namespace tova::logger {

// The logging interface handed to hub services.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Log(base::LogLevel level, std::string source, std::string message) = 0;

  template <class... A>
  void Critical(const base::LogFormat& fmt, const A&... args) { Emit(base::LogLevel::kCritical, fmt, args...); }
  template <class... A>
  void Debug(const base::LogFormat& fmt, const A&... args) { Emit(base::LogLevel::kDebug, fmt, args...); }
  template <class... A>
  void Error(const base::LogFormat& fmt, const A&... args) { Emit(base::LogLevel::kError, fmt, args...); }
  template <class... A>
  void Info(const base::LogFormat& fmt, const A&... args) { Emit(base::LogLevel::kInfo, fmt, args...); }
  template <class... A>
  void Warn(const base::LogFormat& fmt, const A&... args) { Emit(base::LogLevel::kWarning, fmt, args...); }

 private:
  template <class... A>
  void Emit(base::LogLevel level, const base::LogFormat& fmt, const A&... args) {
    if constexpr (sizeof...(A) == 0) {
      Log(level, base::LogSource(fmt.where), std::string(fmt.text));
    } else {
      Log(level, base::LogSource(fmt.where), base::Sprintf(fmt.text, args...));
    }
  }
};

// Forwards to the process-wide logger.
class DefaultLogger final : public Logger {
 public:
  void Log(base::LogLevel level, std::string source, std::string message) override {
    base::DefaultLogger().Log(level, std::move(source), std::move(message));
  }
};

class DiscardLogger final : public Logger {
 public:
  void Log(base::LogLevel, std::string, std::string) override {}
};

// The shared forwarding instance, for services given no logger.
std::shared_ptr<Logger> Default();

inline constexpr std::string_view kDebugLogFile = "tova-debuglog.txt";
inline constexpr std::string_view kErrorLogFile = "tova-errorlog.txt";
inline constexpr std::string_view kStdoutFile = "tova-stdout.txt";

struct Setup {
  std::string logPath;            // the configuration's LogPath
  bool debugLoggingEnabled = false;
  bool isInstall = false;         // production or staging: redirect the standard handles
  std::shared_ptr<base::LogWriter> errorReports;  // the error-report writer; none when null
  int consoleFd = 1;              // the console filter's descriptor
};

// The set-up the hub uses: the configuration's LogPath, DebugLoggingEnabled and IsInstall, and
// the error-report writer (tova::sentry_logger::SentryLogger).
Setup SetupFrom(const config::ConfigI& config, std::shared_ptr<base::LogWriter> errorReports);

// The set-up above on `log`. Kept state (the file paths) lives in the object.
class Logging {
 public:
  explicit Logging(base::Logger& log) : log_(log) {}
  void Init(const Setup& setup);
  void Shutdown();
  const std::string& StdoutPath() const { return stdoutPath_; }

 private:
  void RedirectStandardHandles();

  base::Logger& log_;
  std::string logPath_;
  std::string debugPath_;
  std::string errorPath_;
  std::string stdoutPath_;  // empty until the standard handles are redirected
};

// Init and Shutdown of the process-wide logger.
void Init(const Setup& setup);
void Shutdown();

// "<file>:<line> <function>" of the caller, put in front of error texts.
std::string Trace(std::source_location where = std::source_location::current());

// Child names are shown upper-cased and padded to 11 characters.
inline constexpr size_t kAppNameWidth = 11;

// A stream for a child's output (see buffer_logger::Stream), named at kAppNameWidth. `log`
// null: the process-wide logger.
std::unique_ptr<buffer_logger::Stream> NewStream(std::string_view appName, std::string consoleColor, bool isErr,
                                                 bool isProd, base::Logger* log = nullptr);

}  // namespace tova::logger
