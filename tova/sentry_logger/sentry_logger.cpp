// Log records as error reports.
#include "tova/sentry_logger/sentry_logger.h"

namespace tova::sentry_logger {

void SentryLogger::LogWrite(const base::LogRecord& record) {
  error_reports::IErrorReports& reports = reports_ ? *reports_ : error_reports::Reporter();
  reports.CaptureError(base::Error(record.message), {});
}

}  // namespace tova::sentry_logger
