/*
 * Gives the service's log its writers at start-up and closes them at the end.
 */
#include "glimSync/logger/logger.h"

namespace glimSync::logger {

base::LogLevels ConsoleLevels(bool debugLoggingEnabled) {
  using L = base::LogLevel;
  if (debugLoggingEnabled) return base::LogLevels::Of({L::kDebug, L::kInfo, L::kWarning, L::kError, L::kCritical});
  return base::LogLevels::Of({L::kError, L::kCritical});
}

void Init(bool debugLoggingEnabled, std::shared_ptr<base::LogWriter> errorReports, base::Logger& log) {
  // Close runs before the filters are added; after them it would close the new writers.
  log.Close();
  log.AddFilter("stdout", ConsoleLevels(debugLoggingEnabled), std::make_shared<base::ConsoleLogWriter>(1, 2));
  if (errorReports)
    log.AddFilter("sentryErrorLogging", base::LogLevels::Of({base::LogLevel::kError, base::LogLevel::kCritical}), errorReports);
  log.Debug("Logging initialized");
}

void Shutdown(base::Logger& log) {
  // Logged before Close, while the writers are still open.
  log.Debug("Executing logging shutdown actions");
  log.Close();
}

}  // namespace glimSync::logger
