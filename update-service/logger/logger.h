// The update service's log: "KelvaraTovaUpdateService-log.txt" in the log folder (the "file"
// writer), the console (the standard output the process started with) and the error-report
// writer ("sentryErrorLogging", ERROR and above). File and console pass DEBUG and above with
// `dev`, else INFO and above. Without `dev` whatever the process itself prints afterwards goes
// to "KelvaraTovaUpdateService-stdout.txt". Both files are cut to their last 15 MiB once they
// reach 20 MiB, at start and at shutdown.
//
// Init and Shutdown run on the main task; Logger is safe from any task.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/log.h"
#include "update-service/config/config.h"
#include "update-service/error_reports/error_reports.h"

namespace update_service::logger {

inline constexpr std::string_view kLogFile = "KelvaraTovaUpdateService-log.txt";
inline constexpr std::string_view kStdoutFile = "KelvaraTovaUpdateService-stdout.txt";

// The logging interface the program's parts hold: each operation logs through one levelled
// logger (the process-wide one unless another is given).
class Logger {
 public:
  explicit Logger(base::Logger* log = nullptr) : log_(log) {}

  template <class... A>
  void Critical(const base::LogFormat& fmt, const A&... args) { Log().Logf(base::LogLevel::kCritical, fmt, args...); }
  template <class... A>
  void Debug(const base::LogFormat& fmt, const A&... args) { Log().Logf(base::LogLevel::kDebug, fmt, args...); }
  template <class... A>
  void Error(const base::LogFormat& fmt, const A&... args) { Log().Logf(base::LogLevel::kError, fmt, args...); }
  template <class... A>
  void Info(const base::LogFormat& fmt, const A&... args) { Log().Logf(base::LogLevel::kInfo, fmt, args...); }
  template <class... A>
  void Warn(const base::LogFormat& fmt, const A&... args) { Log().Logf(base::LogLevel::kWarning, fmt, args...); }

 private:
  base::Logger& Log() const { return log_ ? *log_ : base::DefaultLogger(); }
  base::Logger* log_;
};

// The whole set-up on one levelled logger; kept state (the file paths) lives in the object.
class Logging {
 public:
  struct Options {
    // The console writer's descriptor, copied before any redirection.
    int consoleFd = 1;
    // The descriptors that the stdout file replaces.
    std::vector<int> redirected = {1, 2};
  };

  explicit Logging(base::Logger& log) : log_(log) {}
  void Init(const config::Config& config, std::shared_ptr<error_reports::ErrorCapturer> errorReporting);
  void Init(const config::Config& config, std::shared_ptr<error_reports::ErrorCapturer> errorReporting,
            const Options& options);
  void Shutdown();
  const std::string& LogFilePath() const { return logPath_; }
  const std::string& StdoutLogPath() const { return stdoutLogPath_; }

 private:
  void redirectStandardHandles(const config::Config& config, const Options& options);

  base::Logger& log_;
  std::string logPath_;
  std::string stdoutLogPath_;  // empty until the standard handles are redirected
};

// The size bound of both files: 20,971,520 bytes or more is cut to the last 15,728,640.
void truncateLog(const std::string& path);

// Init and Shutdown on the process-wide logger.
void Init(const config::Config& config, std::shared_ptr<error_reports::ErrorCapturer> errorReporting);
void Shutdown();

}  // namespace update_service::logger
