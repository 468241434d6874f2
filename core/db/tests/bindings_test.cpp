#include "core/db/bindings.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/db/macros.h"
#include "core/db/tests/command_fixture.h"
#include "lib/base/log.h"

namespace core::db {
namespace bindings_test {

using BindingStore = testing::CommandStoreTest;

domains::Binding Make(std::string type, std::string macro = "", std::string command = "", std::string options = "") {
  domains::Binding b;
  b.TriggerData = R"({"hidCode":4,"page":7,"type":2,"direction":1})";
  b.Type = std::move(type);
  b.MacroId = std::move(macro);
  b.KveCommandId = std::move(command);
  b.PlaybackOptionsData = std::move(options);
  return b;
}

std::string Macro(int64_t user, const char* name) {
  auto id = InsertUID("insert into macros(user_id, name, events, recording_options) values (?, ?, ?, ?)",
                      Params(user, name, R"([{"type":1}])", "{}"));
  EXPECT_TRUE(id);
  return id.value_or("");
}

TEST_F(BindingStore, ReadsOverOneConfiguration) {
  std::string macro = Macro(1, "Burst");
  std::string gone = Macro(1, "Gone");
  std::string command = Command(1, "launch_application", "{}");
  std::string removed = Command(1, "launch_application", "{}");

  domains::Binding transparent = Make("transparent_macro", "", "", R"({"type":1,"num_repeat":3,"repeat_delay":20})");
  transparent.TransparentMacroData = R"({"hidCode":5,"page":7,"type":2})";
  transparent.IsPassthrough = true;
  ASSERT_TRUE(setBindingsForConfig("cfg", {Make("macro", macro), Make("macro", gone), Make("macro"), Make("os_macro"),
                                           transparent, Make("kve_command", "", command), Make("kve_command", "", removed)}));
  ASSERT_TRUE(DeleteMacro(gone));
  // A soft-deleted macro's bindings went with it; put one back to see the read filters.
  ASSERT_TRUE(CreateBinding([&] {
    auto b = Make("macro", gone);
    b.ConfigId = "cfg";
    return b;
  }()));
  ASSERT_TRUE(DeleteQuery("delete from kve_commands where id = ?", Params(removed)));
  ASSERT_TRUE(CreateBinding([&] {
    auto b = Make("kve_command", "", command);
    b.ConfigId = "other";
    return b;
  }()));

  // The default options text byte for byte; given options unchanged.
  EXPECT_EQ(Text("select playback_options_data from bindings where type = 'os_macro'"),
            R"({ "type": 0, "num_repeat": 1, "repeat_delay": 15})");
  EXPECT_EQ(domains::kDefaultPlaybackOptionsData.size(), 49u);
  EXPECT_EQ(Text("select playback_options_data from bindings where type = 'transparent_macro'"),
            R"({"type":1,"num_repeat":3,"repeat_delay":20})");

  auto capture = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("bindings-capture", base::LogLevel::kFinest, capture);
  auto all = BindingsForConfig("cfg");
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("bindings-capture");
  ASSERT_TRUE(all);
  std::vector<std::string> kinds;
  for (const auto& b : *all) kinds.push_back(b.Type + ":" + b.MacroId + b.KveCommandId);
  EXPECT_EQ(kinds, (std::vector<std::string>{"macro:" + macro, "os_macro:", "transparent_macro:", "kve_command:" + command,
                                             "kve_command:" + removed, "macro:" + gone}));
  auto lines = capture->Messages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Not appending binding because it is being recognized as borked"), 1);
  EXPECT_TRUE(all->at(2).IsPassthrough);
  EXPECT_EQ(all->at(0).ConfigId, "cfg");
  EXPECT_GT(all->at(0).Id, 0);

  auto commands = KveCommandBindingsForConfig("cfg");
  ASSERT_TRUE(commands);
  ASSERT_EQ(commands->size(), 1u) << "the binding of the removed command is absent";
  EXPECT_EQ(commands->at(0).KveCommandId, LocalId(command));

  auto live = MacrosBindingsWithEventsForConfig("cfg");
  ASSERT_TRUE(live);
  ASSERT_EQ(live->size(), 1u);
  EXPECT_EQ(live->at(0).Id, macro);
  EXPECT_EQ(live->at(0).Events, R"([{"type":1}])");
  EXPECT_EQ(live->at(0).Type, "macro");
  auto deleted = MacrosBindingsWithEventsForConfigAndMacro("cfg", gone);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->size(), 1u) << "without the deleted filter";

  auto transparents = TransparentMacroBindingsForConfig("cfg");
  ASSERT_EQ(transparents->size(), 1u);
  EXPECT_EQ(transparents->at(0).TransparentMacroData, R"({"hidCode":5,"page":7,"type":2})");
  EXPECT_TRUE(transparents->at(0).IsPassthrough);
  EXPECT_EQ(OSMacroBindingsForConfig("cfg")->size(), 1u);

  EXPECT_EQ(*FindConfigsByMacro(command), (std::vector<std::string>{"cfg", "other"}));
  ASSERT_TRUE(CreateBinding([&] {
    auto b = Make("kve_command", "", command);
    b.ConfigId = "cfg";
    return b;
  }()));
  EXPECT_EQ(*FindConfigsByMacro(command), (std::vector<std::string>{"cfg", "other", "cfg"})) << "one per binding";
}

TEST_F(BindingStore, JsonFormOfABinding) {
  domains::Binding b = Make("macro", "m1");
  b.Id = 3;
  b.ConfigId = "never written";
  EXPECT_EQ(*base::JsonMarshal(b),
            R"({"Id":3,"trigger":"{\"hidCode\":4,\"page\":7,\"type\":2,\"direction\":1}","type":"macro","macro_id":"m1",)"
            R"("kve_command_id":"","transparent_macro_data":"","playback_options_data":"","os_macro_type":"",)"
            R"("is_passthrough":false})");
}

TEST_F(BindingStore, DeletesByMacroAndCommandAndReplaces) {
  std::string macro = Macro(1, "M");
  std::string command = Command(1, "launch_application", "{}");
  ASSERT_TRUE(setBindingsForConfig("a", {Make("macro", macro), Make("kve_command", "", command), Make("os_macro")}));
  ASSERT_TRUE(setBindingsForConfig("b", {Make("macro", macro)}));
  ASSERT_TRUE(DeleteMacroAndRemoveFromDB(macro));
  EXPECT_EQ(Count("select count(*) from bindings where type = 'macro'"), 0);
  ASSERT_TRUE(DeleteKveCommand(command));
  EXPECT_EQ(Count("select count(*) from bindings"), 1);
  EXPECT_TRUE(FindKveCommandById(command)->Id.empty());

  ASSERT_TRUE(setBindingsForConfig("a", {Make("os_macro"), Make("os_macro")}));
  EXPECT_EQ(Count("select count(*) from bindings where config_id = 'a'"), 2);
  ASSERT_TRUE(deleteBindingsForConfig("a"));
  EXPECT_EQ(Count("select count(*) from bindings"), 0);
}

// Initial bindings of device 50: rows 101-103 in order, each with the initial command given.
TEST_F(BindingStore, InitialBindingsStopAtTheFirstFailedCopy) {
  ASSERT_TRUE(ExecuteQuery("insert into initial_kve_commands (id, command_type, display_name, path, params) values "
                           "(100, 'launch_application', 'Shipped', '/bin/x', '{\"a\":1}')",
                           {}));
  struct Case {
    const char* name;
    int64_t commands[3];  // 0 none, 100 present, 999 missing
    size_t bindings;      // loaded
    bool fails;
  } cases[] = {
      {"first of three fails", {999, 0, 0}, 0, true},
      {"middle fails", {100, 999, 100}, 0, true},
      {"none fails", {100, 0, 100}, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ExecuteQuery("delete from initial_bindings where default_config_device_id = 50", {}));
    ASSERT_TRUE(ExecuteQuery("delete from kve_commands where user_id = 9", {}));
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(ExecuteQuery(
          "insert into initial_bindings (id, trigger_data, type, initial_kve_command_id, default_config_device_id, "
          "add_to_new_configs) values (?, '{}', ?, ?, 50, ?)",
          Params(101 + i, c.commands[i] ? "kve_command" : "os_macro", c.commands[i], i == 0 ? 1 : 0)));
    }
    auto loaded = LoadInitialBindingsForDevice(9, 50);
    EXPECT_EQ(!loaded, c.fails);
    if (!loaded) {
      EXPECT_TRUE(loaded.error().Is(ErrNoRows()));
      EXPECT_EQ(Count("select count(*) from kve_commands where user_id = 9"), 0) << "copies made before are gone";
      continue;
    }
    ASSERT_EQ(loaded->size(), c.bindings);
    EXPECT_EQ(Count("select count(*) from kve_commands where user_id = 9"), 2);
    auto copy = *FindKveCommandById(loaded->at(0).KveCommandId);
    EXPECT_EQ(copy.CommandType, "launch_application");
    EXPECT_EQ(copy.Path, "/bin/x");
    EXPECT_EQ(copy.Params, R"({"a":1})");
    EXPECT_EQ(copy.UserId, 9);
    EXPECT_TRUE(loaded->at(1).KveCommandId.empty());
    EXPECT_EQ(loaded->at(1).Type, "os_macro");
    EXPECT_EQ(loaded->at(1).Id, 0);
    auto fresh = LoadInitialBindingsForNewConfig(9, 50);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->size(), 1u) << "only rows added to new configurations";
  }
}

TEST_F(BindingStore, ShippedDemoKeyboardBindings) {
  auto loaded = LoadInitialBindingsForDevice(1, 1);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 2u);
  auto deploy = *FindKveCommandById(loaded->at(0).KveCommandId);
  EXPECT_EQ(deploy.CommandType, "deploy_configs");
  EXPECT_NE(deploy.Params.find(R"("#DEFAULTCONFIG_DEVICE_1")"), std::string::npos);
  EXPECT_NE(deploy.Params.find(R"("#INITIALCONFIG_1")"), std::string::npos);
  EXPECT_EQ(LoadInitialBindingsForInitialConfig(1, 1)->size(), 1u);
}

TEST_F(BindingStore, PlaceholdersAreReplacedOnlyInQuotes) {
  // Device 7's default configuration is being made, and "cfg12" from initial configuration 12.
  std::string bound = Command(1, "deploy_configs",
                              R"({"configIds":["#INITIALCONFIG_12","#DEFAULTCONFIG_DEVICE_7"],"note":"#INITIALCONFIG_12 x"})");
  std::string named = Command(1, "deploy_configs", R"({"configIds":["#INITIALCONFIG_12"]})");
  std::string lookAlikes = Command(1, "deploy_configs", R"({"configIds":["#INITIALCONFIGX12","#initialconfig_12"]})");
  std::string otherUser = Command(2, "deploy_configs", R"({"configIds":["#INITIALCONFIG_12"]})");
  auto b = Make("kve_command", "", bound);
  b.ConfigId = "default7";
  int64_t bindingId = *CreateBinding(b);

  domains::Configuration made;
  made.Id = "default7";
  made.Bindings = *BindingsForConfig("default7");
  ASSERT_EQ(made.Bindings.at(0).Id, bindingId);
  ASSERT_TRUE(UpdateKveCommandParamsForConfigurationSet(1, 7, {made}, "default7", {{12, "cfg12"}}));
  EXPECT_EQ(FindKveCommandById(bound)->Params, R"({"configIds":["cfg12","default7"],"note":"#INITIALCONFIG_12 x"})");
  EXPECT_EQ(FindKveCommandById(named)->Params, R"({"configIds":["cfg12"]})");
  EXPECT_EQ(FindKveCommandById(lookAlikes)->Params, R"({"configIds":["#INITIALCONFIGX12","#initialconfig_12"]})");
  EXPECT_EQ(FindKveCommandById(otherUser)->Params, R"({"configIds":["#INITIALCONFIG_12"]})");
  auto found = getKveCommandsByReplacementKeys(1, {"#INITIALCONFIG_12"});
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->empty()) << "look-alikes differing in '_' or case do not contain the placeholder";

  // A later call for device 8 also rewrites what its bindings name from device 7's entry.
  std::string later = Command(1, "deploy_configs", R"({"configIds":["#DEFAULTCONFIG_DEVICE_7","#DEFAULTCONFIG_DEVICE_8"]})");
  auto b8 = Make("kve_command", "", later);
  b8.ConfigId = "default8";
  ASSERT_TRUE(CreateBinding(b8));
  domains::Configuration made8;
  made8.Bindings = *BindingsForConfig("default8");
  ASSERT_TRUE(UpdateKveCommandParamsForConfigurationSet(1, 8, {made8}, "default8", {}));
  EXPECT_EQ(FindKveCommandById(later)->Params, R"({"configIds":["default7","default8"]})");
}

}  // namespace bindings_test
}  // namespace core::db
