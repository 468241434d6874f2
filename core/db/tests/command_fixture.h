// The table test database with an empty command cache and no query observer, and helpers for
// stored commands.
#pragma once

#include <string>
#include <string_view>

#include "core/db/kve_commands.h"
#include "core/db/tests/store_fixture.h"

namespace core::db::testing {

class CommandStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    KveCommandsCache::Instance().Clear();
    StoreTest::SetUp();
  }
  void TearDown() override {
    SetQueryObserverForTesting(nullptr);
    KveCommandsCache::Instance().Clear();
    StoreTest::TearDown();
  }
  static std::string Command(int64_t user, std::string_view type, std::string_view params) {
    auto id = CreateKveCommand(user, type, "name", "", params, 0);
    EXPECT_TRUE(id) << (id ? "" : id.error().Text());
    return id.value_or("");
  }
  static int64_t LocalId(const std::string& id) { return FindKveCommandById(id)->LocalId; }
};

}  // namespace core::db::testing
