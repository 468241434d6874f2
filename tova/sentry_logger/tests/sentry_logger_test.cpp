/*
 * Drives a real logger with a recording report sink, to show that records let through by an ERROR
 * filter arrive as their formatted text with no tags, while a warning does not arrive.
 */
#include "tova/sentry_logger/sentry_logger.h"

#include <gtest/gtest.h>

namespace tova::sentry_logger {
namespace sentry_logger_test {

class Recording final : public error_reports::IErrorReports {
 public:
  std::string CaptureError(const base::Error& err, const error_reports::Tags& tags) override {
    messages.push_back(err.Text());
    tagCounts.push_back(tags.size());
    return "id";
  }
  std::string CapturePanic(const std::string&, const std::any&, const error_reports::Tags&) override { return ""; }
  bool ReportingEnabled() override { return true; }
  void SetUserProvider(std::shared_ptr<error_reports::UserProvider>) override {}
  std::vector<std::string> messages;
  std::vector<size_t> tagCounts;
};

TEST(SentryLogger, ErrorRecordsBecomeReportsWithoutTags) {
  // Declared before the logger and so destroyed after it: the writer holds only a raw pointer to
  // this object.
  Recording reports;
  base::Logger log;
  log.AddFilter("sentryErrorLogging", base::LogLevel::kError, std::make_shared<SentryLogger>(&reports));
  log.Warn("not reported");
  // The message must arrive with its arguments filled in, as "disk full".
  log.Error("disk %s", "full");
  log.Critical("gone");
  log.Flush();
  EXPECT_EQ(reports.messages, (std::vector<std::string>{"disk full", "gone"}));
  EXPECT_EQ(reports.tagCounts, (std::vector<size_t>{0, 0}));
}

}  // namespace sentry_logger_test
}  // namespace tova::sentry_logger
