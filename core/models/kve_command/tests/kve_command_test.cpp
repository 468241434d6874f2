// The command model and the display-name pass, on a real core database.
#include "core/models/kve_command/kve_command.h"

#include <gtest/gtest.h>

#include "core/db/bindings.h"
#include "core/db/configurations.h"
#include "core/db/devices.h"
#include "core/db/kve_commands.h"
#include "core/db/tests/command_fixture.h"
#include "core/models/user/tests/fixed_user.h"

namespace core::models::kve_command {
namespace kve_command_test {

using FixedUser = user::testing::FixedUser;

// Two devices of user 1, shown as "Alpha Board" and "Beta Mouse", with a configuration each.
class Normalization : public db::testing::CommandStoreTest {
 protected:
  void SetUp() override {
    CommandStoreTest::SetUp();
    if (HasFatalFailure()) return;
    Exec(R"(INSERT INTO devices(id, product_id, name, full_name, type, settings, undeployedsettings)
            VALUES (11, 5001, 'alpha', 'Alpha Board', 0, '{}', '{}'), (12, 5002, 'beta', 'Beta Mouse', 1, '{}', '{}'))");
    ASSERT_TRUE(db::AddDeviceToUserReturnHadIt(1, 11, false));
    ASSERT_TRUE(db::AddDeviceToUserReturnHadIt(1, 12, false));
    c1_ = Config(11, "Work");
    c2_ = Config(12, "Play");
  }
  static std::string Config(std::int64_t device, const char* name) {
    auto id = db::CreateMutableConfiguration(name, 1, device, 0, "{}", "{}", 0, "0", "", 0);
    EXPECT_TRUE(id) << id.error().Text();
    return id.value_or("");
  }
  std::string Deploying(const std::string& name, const std::vector<std::string>& ids) {
    std::string list;
    for (const auto& id : ids) list += (list.empty() ? "\"" : ",\"") + id + "\"";
    auto made = db::CreateKveCommand(1, "deploy_configs", name, "", R"({"configIds":[)" + list + R"(],"glimConfigId":""})", 0);
    EXPECT_TRUE(made) << made.error().Text();
    return made.value_or("");
  }
  static std::string NameOf(const std::string& id) { return db::FindKveCommandById(id)->DisplayName; }

  FixedUser user_;
  std::string c1_, c2_;
};

TEST_F(Normalization, DeployCommandsAreNamedAfterTheirDevicesAndConfigurations) {
  const std::string both = Deploying("old name", {c1_, c2_});
  const std::string gone = Deploying("keeps its name", {c1_, "no-such-config"});
  const std::string other = db::CreateKveCommand(1, "text_macro", "typed", "", R"({"text":"x"})", 0).value_or("");
  ASSERT_TRUE(normalizeKveCommands(user_));
  EXPECT_EQ(NameOf(both), "Alpha Board Work, Beta Mouse Play");
  EXPECT_EQ(NameOf(gone), "keeps its name");
  EXPECT_EQ(NameOf(other), "typed") << "only deploy_configs commands are renamed";

  // A configuration deleted since (its row kept, marked deleted) keeps the command's name as it is.
  Exec("UPDATE configurations SET is_deleted = 1 WHERE id = ?", dbconfig::Params(c2_));
  ASSERT_TRUE(db::UpdateKveCommand([&] {
    auto c = *db::FindKveCommandById(both);
    c.DisplayName = "user's own";
    return c;
  }()));
  ASSERT_TRUE(normalizeKveCommands(user_));
  EXPECT_EQ(NameOf(both), "user's own");
}

TEST_F(Normalization, ANameAlreadyRightIsNotWritten) {
  const std::string id = Deploying("Alpha Board Work", {c1_});
  int writes = 0;
  db::SetQueryObserverForTesting([&](std::string_view sql) {
    if (sql.find("update kve_commands") != std::string_view::npos) ++writes;
  });
  ASSERT_TRUE(normalizeKveCommands(user_));
  db::SetQueryObserverForTesting(nullptr);
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(NameOf(id), "Alpha Board Work");
}

TEST_F(Normalization, FailuresAreReturned) {
  FixedUser nobody;
  nobody.id = 0;
  EXPECT_EQ(normalizeKveCommands(nobody).error().Text(), "no user");

  ASSERT_TRUE(db::CreateKveCommand(1, "deploy_configs", "n", "", "{not json", 0));
  auto st = normalizeKveCommands(user_);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("Unmarshaling params failed in normalizeDeployConfigsNames with error: "))
      << st.error().Text();
}

TEST_F(Normalization, AMacroBoundTwiceInOneConfigurationIsFoundTwice) {
  for (int i = 0; i < 2; ++i) {
    domains::Binding b;
    b.ConfigId = c1_;
    b.Type = "macro";
    b.MacroId = "macro-1";
    b.TriggerData = R"({"hidCode":4,"page":7,"type":2,"direction":1})";
    ASSERT_TRUE(db::CreateBinding(b));
  }
  auto configs = BindingModelInstance()->FindConfigsByMacro("macro-1");
  ASSERT_TRUE(configs) << configs.error().Text();
  EXPECT_EQ(*configs, (std::vector<std::string>{c1_, c1_}));
}

}  // namespace kve_command_test
}  // namespace core::models::kve_command
