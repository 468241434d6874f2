/*
 * Nests two recording sinks: the message sent while both exist reaches only the inner one,
 * unformatted, and the next goes to the outer one again.
 */
#include "platform/syslog/syslog.h"

#include <gtest/gtest.h>

namespace platform::syslog {
namespace syslog_test {

TEST(SyslogTest, ARecordingSinkTakesTheMessagesWhileItIsInPlaceAndGivesTheOldSinkBack) {
  ScopedRecordingSink outer;
  {
    ScopedRecordingSink inner;
    Write("a %s that is no format");
    EXPECT_EQ(inner.Messages(), std::vector<std::string>{"a %s that is no format"});
  }
  Write("after");
  EXPECT_EQ(outer.Messages(), std::vector<std::string>{"after"});
}

}  // namespace syslog_test
}  // namespace platform::syslog
