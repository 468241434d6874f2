#include "platform/syslog/syslog.h"

#include <gtest/gtest.h>

namespace platform::syslog {
namespace {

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

}  // namespace
}  // namespace platform::syslog
