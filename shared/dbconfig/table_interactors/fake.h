// An in-memory key/value table for tests of code that uses IKeyValueTableInteractor, with
// switches that make each kind of call fail.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "shared/dbconfig/table_interactors/table_interactors.h"

namespace dbconfig::table_interactors {

class FakeKeyValueTableInteractor final : public IKeyValueTableInteractor {
 public:
  base::Result<bool> DoesKeyExist(std::string_view key) override {
    std::lock_guard lock(mu_);
    if (failExists) return base::Fail(*failExists);
    return rows.count(std::string(key)) != 0;
  }
  base::Result<StringValue> GetStringValue(std::string_view key) override {
    std::lock_guard lock(mu_);
    if (failExists) return base::Fail(*failExists);
    auto it = rows.find(std::string(key));
    if (it == rows.end()) return StringValue{};
    if (failGet) return base::Fail(*failGet);
    return StringValue{it->second, true};
  }
  base::Status SetStringValue(std::string_view key, std::string_view value) override {
    std::lock_guard lock(mu_);
    ++writes;
    if (failSet) return base::Fail(*failSet);
    rows[std::string(key)] = std::string(value);
    return {};
  }
  base::Result<std::map<std::string, std::string>> GetMultipleStringValues(std::span<const std::string> keys) override {
    std::lock_guard lock(mu_);
    if (keys.empty()) return base::Fail(std::string(kZeroKeysError));
    std::map<std::string, std::string> out;
    for (const auto& k : keys) {
      auto it = rows.find(k);
      if (it != rows.end()) out[k] = it->second;
    }
    return out;
  }

  // Set these directly before the code under test runs.
  std::map<std::string, std::string> rows;
  std::optional<base::Error> failExists;  // DoesKeyExist and GetStringValue fail
  std::optional<base::Error> failGet;     // GetStringValue of an existing row fails
  std::optional<base::Error> failSet;     // SetStringValue fails (and writes nothing)
  int writes = 0;                         // SetStringValue calls, failed ones included

 private:
  std::mutex mu_;
};

}  // namespace dbconfig::table_interactors
