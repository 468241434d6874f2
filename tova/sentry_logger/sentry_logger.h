// The log writer that turns every record it is given (the filter passes ERROR and above) into
// an error report.
#pragma once

#include "lib/base/log.h"
#include "tova/error_reports/error_reports.h"

namespace tova::sentry_logger {

class SentryLogger final : public base::LogWriter {
 public:
  // `reports` null: the process-wide reporter.
  explicit SentryLogger(error_reports::IErrorReports* reports = nullptr) : reports_(reports) {}
  void LogWrite(const base::LogRecord& record) override;
  void Close() override {}

 private:
  error_reports::IErrorReports* reports_;
};

}  // namespace tova::sentry_logger
