// The lighting service's log: no file; lines below ERROR go to standard output, ERROR and
// CRITICAL to standard error (the core copies both into its own log), and every ERROR or
// CRITICAL line is offered to the error reports.
//
// Levels here, lowest first: FINEST, FINE, TRACE, DEBUG, INFO, WARNING, ERROR, CRITICAL. TRACE
// lies below DEBUG, unlike the toolkit's own order, so the console filter lists its levels.
#pragma once

#include <memory>

#include "lib/base/log.h"

namespace glimSync::logger {

// The levels the console passes: DEBUG and above with debug logging, else ERROR and above.
base::LogLevels ConsoleLevels(bool debugLoggingEnabled);

// Replaces the start-up filter: "stdout" (console) and, when given, "sentryErrorLogging"
// (ERROR and CRITICAL) on `errorReports`.
void Init(bool debugLoggingEnabled, std::shared_ptr<base::LogWriter> errorReports, base::Logger& log = base::DefaultLogger());
// Closes every writer.
void Shutdown(base::Logger& log = base::DefaultLogger());

}  // namespace glimSync::logger
