// A loopback DNS server for tests: answers every TXT question with the records it was given
// (an empty list: no such name), over UDP on 127.0.0.1 with a port the system chose, and keeps
// the names asked. Stop (also the destructor) ends its thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/task.h"

namespace dynamic_config::testing {

class DnsFake {
 public:
  // Each record is a list of character strings (each at most 255 bytes).
  using Record = std::vector<std::string>;
  static base::Result<std::unique_ptr<DnsFake>> Start();
  ~DnsFake();
  void SetRecords(std::vector<Record> records);
  std::vector<std::string> Asked() const;
  uint16_t Port() const { return port_; }
  void Stop();

 private:
  DnsFake() = default;
  void Serve();
  int fd_ = -1;
  uint16_t port_ = 0;
  mutable std::mutex mu_;  // guards records_, asked_
  std::vector<Record> records_;
  std::vector<std::string> asked_;
  base::Task task_;
};

}  // namespace dynamic_config::testing
