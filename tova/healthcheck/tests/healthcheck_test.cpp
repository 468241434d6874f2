#include "tova/healthcheck/healthcheck.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tova/db/db.h"

namespace tova::healthcheck {
namespace healthcheck_test {

TEST(HealthCheck, ReportsWhetherTheDatabaseAnswers) {
  EXPECT_EQ(Service::NewService(nullptr).error().Text(), "nil parameter in NewService");
  auto file = std::filesystem::temp_directory_path() / ("health-" + std::to_string(getpid()) + ".db");
  auto db = db::Connect(file.string());
  ASSERT_TRUE(db);
  auto svc = Service::NewService(*db);
  ASSERT_TRUE(svc);
  auto good = (*svc)->Run();
  EXPECT_TRUE(good.Status);
  EXPECT_TRUE(good.DBRead);
  (*db)->Close();
  auto bad = (*svc)->Run();
  EXPECT_FALSE(bad.Status);
  EXPECT_FALSE(bad.DBRead);
  std::filesystem::remove(file);
}

}  // namespace healthcheck_test
}  // namespace tova::healthcheck
