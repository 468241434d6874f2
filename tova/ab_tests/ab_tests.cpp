// Drawing, storing and serving A/B test choices.
#include "tova/ab_tests/ab_tests.h"

#include <optional>
#include <random>
#include <stdexcept>

#include "lib/base/format.h"

namespace tova::ab_tests {

std::unique_ptr<ABTestsService> ABTestsService::New(std::shared_ptr<dbconfig::DB> db, Random random) {
  if (!db) throw std::logic_error(base::Sprintf("db cannot be nil: %v", base::Error("nil argument")));
  if (!random) {
    random = [engine = std::make_shared<std::mt19937_64>(std::random_device{}()),
              mu = std::make_shared<std::mutex>()] {
      std::lock_guard lock(*mu);
      return std::uniform_real_distribution<double>(0.0, 1.0)(*engine);
    };
  }
  return std::unique_ptr<ABTestsService>(new ABTestsService(std::move(db), std::move(random)));
}

base::Status ABTestsService::AddOrLoadABTest(const std::string& name, double p) {
  auto stored = db_->Run([&](SQLite::Database& c) -> std::optional<std::string> {
    SQLite::Statement q(c, "SELECT choice FROM ab_tests WHERE test = ?");
    q.bind(1, name);
    if (!q.executeStep()) return std::nullopt;
    return q.getColumn(0).getString();
  });
  if (!stored) return base::Fail(base::Errorf("could not check for existing A/B test '%s': %w", name, stored.error()));
  // Only a new test draws: "A" when p is above the draw.
  const Choice choice = *stored ? **stored : Choice(p > random_() ? "A" : "B");
  if (!*stored) {
    auto inserted = db_->Run([&](SQLite::Database& c) {
      SQLite::Statement ins(c, "INSERT INTO ab_tests (test, choice) VALUES (?, ?)");
      ins.bind(1, name);
      ins.bind(2, choice);
      ins.exec();
    });
    if (!inserted) return base::Fail(base::Errorf("could not add new A/B test '%s': %w", name, inserted.error()));
  }
  std::lock_guard lock(mu_);
  tests_[name] = choice;
  return {};
}

base::Result<Choice> ABTestsService::GetABTest(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = tests_.find(name);
  if (it == tests_.end()) return base::Fail(base::Sprintf("choice '%s' not added or loaded yet", name));
  return it->second;
}

std::map<std::string, Choice> ABTestsService::GetAllTests() const {
  std::lock_guard lock(mu_);
  return tests_;
}

}  // namespace tova::ab_tests
