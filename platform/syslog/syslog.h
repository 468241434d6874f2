// The system log: messages for whoever reads the machine's log rather than the program's own.
//
// Write goes to the process's sink, which is syslog(3) (facility user, level notice) unless a
// test put another one in place. One message per call; the text is passed as data, never as a
// format. Safe from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::syslog {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Write(std::string_view message) = 0;
};

void Write(std::string_view message);

// Makes `sink` the process's sink and returns the one it replaces; null puts syslog(3) back.
std::shared_ptr<Sink> SetSink(std::shared_ptr<Sink> sink);

// A fake for tests: keeps every message it is given.
class RecordingSink final : public Sink {
 public:
  void Write(std::string_view message) override;
  std::vector<std::string> Messages() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> messages_;  // guarded by mu_
};

// A RecordingSink that is the process's sink for the life of the object; the sink it replaced
// comes back afterwards.
class ScopedRecordingSink {
 public:
  ScopedRecordingSink();
  ~ScopedRecordingSink();
  ScopedRecordingSink(const ScopedRecordingSink&) = delete;
  ScopedRecordingSink& operator=(const ScopedRecordingSink&) = delete;
  std::vector<std::string> Messages() const { return sink_->Messages(); }

 private:
  std::shared_ptr<RecordingSink> sink_;
  std::shared_ptr<Sink> previous_;
};

}  // namespace platform::syslog
