/*
 * Passes a record's message on as a new base::Error without tags; a null capturer drops it.
 */
#include "update-service/sentry_logger/sentry_logger.h"

namespace update_service::sentry_logger {

void sentryLogger::LogWrite(const base::LogRecord& record) {
  if (errorReporting) (void)errorReporting->CaptureError(base::Error(record.message), {});
}

}  // namespace update_service::sentry_logger
