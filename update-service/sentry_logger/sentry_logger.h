// The log writer that turns each record it gets (its filter passes ERROR and above) into an
// error report carrying the record's message.
#pragma once

#include <memory>

#include "lib/base/log.h"
#include "update-service/error_reports/error_reports.h"

namespace update_service::sentry_logger {

class sentryLogger final : public base::LogWriter {
 public:
  explicit sentryLogger(std::shared_ptr<error_reports::ErrorCapturer> errorReporting)
      : errorReporting(std::move(errorReporting)) {}
  void LogWrite(const base::LogRecord& record) override;
  void Close() override {}

 private:
  std::shared_ptr<error_reports::ErrorCapturer> errorReporting;
};

}  // namespace update_service::sentry_logger
