// A/B tests: this installation is put in variant "A" or "B" of a named test once and for all;
// the choice is stored in the hub database's `ab_tests` table and served for the tests added or
// loaded in this run. Safe from any task.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lib/base/error.h"
#include "shared/dbconfig/db.h"

namespace tova::ab_tests {

using Choice = std::string;  // "A" or "B"

class ABTestsService {
 public:
  // A source of numbers uniformly distributed in [0, 1).
  using Random = std::function<double()>;
  // A missing database is a programming error: throws std::logic_error
  // "db cannot be nil: nil argument".
  static std::unique_ptr<ABTestsService> New(std::shared_ptr<dbconfig::DB> db, Random random = {});

  // Loads the stored choice, or draws r and stores "A" when p > r, else "B". A stored choice
  // outlives any later p.
  base::Status AddOrLoadABTest(const std::string& name, double probabilityOfA);
  // The choice of a test added or loaded in this run.
  base::Result<Choice> GetABTest(const std::string& name) const;
  // A new map on each call.
  std::map<std::string, Choice> GetAllTests() const;

 private:
  ABTestsService(std::shared_ptr<dbconfig::DB> db, Random random) : db_(std::move(db)), random_(std::move(random)) {}

  std::shared_ptr<dbconfig::DB> db_;
  Random random_;
  mutable std::mutex mu_;  // guards tests_
  std::map<std::string, Choice> tests_;
};

}  // namespace tova::ab_tests
