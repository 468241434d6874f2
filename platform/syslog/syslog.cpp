// syslog(3) as the default sink, and the recording fake.
#include "platform/syslog/syslog.h"

#include <syslog.h>

#include <atomic>
#include <string>

namespace platform::syslog {

namespace {

class SystemSink final : public Sink {
 public:
  void Write(std::string_view message) override {
    // openlog is not called: glibc takes the program's name as the ident on the first message.
    ::syslog(LOG_USER | LOG_NOTICE, "%s", std::string(message).c_str());
  }
};

std::shared_ptr<Sink> SystemDefault() {
  static const std::shared_ptr<Sink> sink = std::make_shared<SystemSink>();
  return sink;
}

std::atomic<std::shared_ptr<Sink>>& Current() {
  static std::atomic<std::shared_ptr<Sink>> current{SystemDefault()};
  return current;
}

}  // namespace

void Write(std::string_view message) { Current().load()->Write(message); }

std::shared_ptr<Sink> SetSink(std::shared_ptr<Sink> sink) {
  return Current().exchange(sink ? std::move(sink) : SystemDefault());
}

void RecordingSink::Write(std::string_view message) {
  std::lock_guard lock(mu_);
  messages_.emplace_back(message);
}

std::vector<std::string> RecordingSink::Messages() const {
  std::lock_guard lock(mu_);
  return messages_;
}

ScopedRecordingSink::ScopedRecordingSink() : sink_(std::make_shared<RecordingSink>()), previous_(SetSink(sink_)) {}

ScopedRecordingSink::~ScopedRecordingSink() { SetSink(previous_); }

}  // namespace platform::syslog
