// The executor's loop on a queue of its own, over stored commands in a real core database and
// fakes of the services it calls.
#include "core/utils/commandbindings/binding_execution/executor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/db/glim_sync.h"
#include "core/db/kve_commands.h"
#include "core/db/tests/command_fixture.h"
#include "core/utils/commandbindings/binding_execution/apps.h"
#include "core/utils/clipboard.h"
#include "core/utils/commandbindings/binding_execution/tests/fakes.h"
#include "lib/base/process.h"
#include "platform/workspace/testing/x11_testing.h"
#include "parenth/parenth.h"

namespace core::utils::commandbindings::binding_execution {
namespace executor_test {

using testing::Fakes;
using testing::LogLines;

// The keyboard whose bindings fire: vendor 0x4B56, product 1.
core::device::driver::DeviceInfo Keyboard() {
  core::device::driver::DeviceInfo d;
  d.VendorId = 0x4B56;
  d.ProductId = 1;
  return d;
}
constexpr std::uint32_t kKeyboardPid = (0x4B56u << 16) | 1u;

class Executor : public db::testing::CommandStoreTest {
 protected:
  void SetUp() override {
    CommandStoreTest::SetUp();
    parenth::InitLisp();
  }
  std::int64_t Stored(const std::string& type, const std::string& params, const std::string& path = "") {
    auto id = db::CreateKveCommand(1, type, "n", path, params, 0);
    EXPECT_TRUE(id) << id.error().Text();
    return db::FindKveCommandById(*id)->LocalId;
  }
  // Runs the loop over the given bindings, until the queue is drained.
  void Fire(const std::vector<CommandBindingChannelType>& items) { Fire(items, fakes_.Make()); }
  void Fire(const std::vector<CommandBindingChannelType>& items, Services services) {
    auto queue = std::make_shared<CommandBindingQueue>(kCommandBindingQueueCapacity);
    service executor(std::move(services), queue);
    executor.Start();
    for (const auto& item : items) ASSERT_TRUE(PutCommandBinding(*queue, item));
    executor.Shutdown();
    executor.Join();
  }
  std::vector<std::string> Journal() { return fakes_.journal.Lines(); }

  Fakes fakes_;
  LogLines logs_;
};

std::vector<DeviceEvent> Events(std::initializer_list<DeviceEvent> list) { return list; }

TEST_F(Executor, CommandsOfEachTypeRunAsStored) {
  fakes_.configurations->deviceOf = {{"c1", 11}, {"c2", 12}};
  const struct {
    const char* name;
    std::string type, params, path;
    bool fromDevice;
    std::vector<std::string> journal;
  } cases[] = {
      {"two configurations, no lighting", "deploy_configs", R"({"configIds":["c1","c2"],"glimConfigId":""})", "", false,
       {"deploy c1 user 7 mark 1 source command", "switchConfig 11 c1", "loadout 11 c1",
        "deploy c2 user 7 mark 1 source command", "switchConfig 12 c2", "loadout 12 c2"}},
      {"a configuration gone, then lighting", "deploy_configs", R"({"configIds":["gone"],"glimConfigId":"g1"})", "", false,
       {"deploy gone user 7 mark 1 source command", "glim deploy g1"}},
      {"a game event", "game_event", R"({"game":"RACER","event":"LAP","value":7})", "", false,
       {R"(dispatch RACER LAP {"value":7})"}},
      {"a text macro from the hub", "text_macro", R"({"text":"secret","delay":5})", "", false, {}},
      {"a game toggled on", "toggle_drevon_apps", R"({"toggle":[{"vyrel_game_name":"RACER"}]})", "", false,
       {"game RACER true"}},
      {"an unknown type", "fly", R"({"x":1})", "/bin/x", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes_.journal.lines.clear();
    const std::int64_t id = Stored(c.type, c.params, c.path);
    Fire({{0, std::nullopt}, {id, c.fromDevice ? FiringInterface(Keyboard()) : std::nullopt}});
    EXPECT_EQ(Journal(), c.journal);
  }
  EXPECT_TRUE(logs_.Has("Text macro not triggered by device, aborting"));
  const auto lines = logs_.Messages();
  EXPECT_TRUE(logs_.Has(R"(Invalid KVE Command type: "fly" for command with id: ")" +
                        db::KveCommandsForUser(1)->back().Id + R"(", params: "{\"x\":1}", path: "/bin/x")"));
  for (const auto& line : lines) {
    EXPECT_NE(line, "id on command binding channel: 0") << "id 0 is skipped without a line";
    EXPECT_EQ(line.find("secret"), std::string::npos) << "typed text is never logged: " << line;
  }
}

TEST_F(Executor, ATextMacroPastesBetweenItsKeysAndPauses) {
  Interfaces& slots = fakes_.slots;
  std::vector<std::string> clipboard;
  slots.setClipboardText.Bind([&](const std::string& text) -> base::Status {
    clipboard.push_back(text);
    return {};
  });
  const std::int64_t plain = Stored("text_macro", R"({"text":"hunter2","delay":30})");
  const std::int64_t shifted =
      Stored("text_macro", R"({"text":"x","delay":0,"preTextEvents":[{"type":"key","code":225}],"postTextEvents":[{"type":"button","code":1}]})");
  Fire({{plain, Keyboard()}, {shifted, Keyboard()}});
  EXPECT_EQ(clipboard, (std::vector<std::string>{"hunter2", "x"}));
  ASSERT_EQ(fakes_.handler->played.size(), 2u);
  EXPECT_EQ(Journal(), (std::vector<std::string>{base::Sprintf("play %d", kKeyboardPid), base::Sprintf("play %d", kKeyboardPid)}));
  const DeviceEvent pause20{4, 0, 0, 20, 0}, pause30{4, 0, 0, 30, 0}, pause0{4, 0, 0, 0, 0};
  EXPECT_EQ(fakes_.handler->played[0],
            Events({pause20, pause30, {2, 7, 227, 1, 0}, {2, 7, 25, 1, 0}, {2, 7, 25, 0, 0}, {2, 7, 227, 0, 0}, pause30,
                    pause20}));
  EXPECT_EQ(fakes_.handler->played[1],
            Events({{2, 1, 225, 1, 0}, pause20, {2, 1, 225, 0, 0}, pause0, {2, 7, 227, 1, 0}, {2, 7, 25, 1, 0},
                    {2, 7, 25, 0, 0}, {2, 7, 227, 0, 0}, pause0, {0, 1, 1, 1, 0}, pause20, {0, 1, 1, 0, 0}}));
  for (const auto& line : logs_.Messages()) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
}

// The installed pieces: the clipboard of the session's display (xclip under Xvfb) and the Linux
// shortcuts, whose paste is Control+V.
TEST_F(Executor, ATextMacroUnderXPutsItsTextOnTheClipboardBeforePressingControlV) {
  auto x = ::platform::x11_testing::Xvfb::Start();
  if (!x) GTEST_SKIP() << x.error().Text();
  if (!base::LookPath("xclip")) GTEST_SKIP() << "no xclip";
  ::setenv("DISPLAY", (*x)->Display().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  auto clipboard = std::make_shared<darwinClipboardModel>(::platform::pasteboard::FromEnvironment());
  fakes_.slots.setClipboardText.Bind([clipboard](const std::string& text) { return clipboard->SetClipboardText(text); });
  std::vector<std::string> heldWhenPlayed;
  fakes_.handler->onPlay = [&] {
    auto paste = base::Command("xclip", {"-o", "-selection", "clipboard"});
    paste->Stdout = base::CmdStream::Capture;
    heldWhenPlayed.push_back(paste->Run() ? paste->CapturedStdout() : "(xclip -o failed)");
  };
  Services services = fakes_.Make();
  services.osMacros = nullptr;  // the process's table
  Fire({{Stored("text_macro", R"({"text":"pässword 1","delay":10})"), Keyboard()}}, std::move(services));
  ::unsetenv("DISPLAY");

  EXPECT_EQ(heldWhenPlayed, std::vector<std::string>{"pässword 1"});
  ASSERT_EQ(fakes_.handler->played.size(), 1u);
  const DeviceEvent pause20{4, 0, 0, 20, 0}, pause10{4, 0, 0, 10, 0};
  EXPECT_EQ(fakes_.handler->played[0], Events({pause20, pause10, {2, 1, 224, 1, 0}, {2, 1, 25, 1, 0}, pause20,
                                               {2, 1, 25, 0, 0}, {2, 1, 224, 0, 0}, pause10, pause20}));
  for (const auto& line : logs_.Messages()) EXPECT_EQ(line.find("word 1"), std::string::npos) << line;
}

TEST_F(Executor, ATextMacroStopsWithoutClipboardOrPaste) {
  const std::int64_t id = Stored("text_macro", R"({"text":"t"})");
  Fire({{id, Keyboard()}});
  EXPECT_TRUE(logs_.Has("Error copying text to system clipboard: SetClipboardText is not bound"));
  fakes_.osMacros.none = true;
  fakes_.slots.setClipboardText.Bind([](const std::string&) -> base::Status { return base::Fail("never asked"); });
  Fire({{id, Keyboard()}});
  EXPECT_TRUE(fakes_.handler->played.empty());
  EXPECT_FALSE(logs_.Has("Error copying text to system clipboard: never asked"));
}

TEST_F(Executor, TogglesSwitchEverythingOffBeforeAnythingOn) {
  Interfaces& slots = fakes_.slots;
  auto note = [this](std::string what) { return [this, what]() -> base::Status { fakes_.journal.Add(what); return {}; }; };
  slots.enableGlimSync.Bind(note("glim sync on"));
  slots.disableGlimSync.Bind(note("glim sync off"));
  slots.launchDrevonApp.Bind([this](const std::string& id) -> base::Status { fakes_.journal.Add("launch app " + id); return {}; });
  fakes_.games->enabled = {"ON_NOW"};
  const std::int64_t id = Stored("toggle_drevon_apps", R"({"on":[{"launchable_app_id":"companion"}],"off":[{"vyrel_game_name":"OLD"}],
      "toggle":[{"is_glim_sync":true},{"vyrel_game_name":"ON_NOW"},{"vyrel_game_name":"OFF_NOW"},{"is_image_sync":true}]})");
  ASSERT_TRUE(db::SetGlimSyncEnabled(false));
  Fire({{id, std::nullopt}});
  // Image sync has no switch bound: that item fails alone.
  EXPECT_EQ(Journal(), (std::vector<std::string>{"game OLD false", "game ON_NOW false", "launch app companion",
                                                 "glim sync on", "game OFF_NOW true"}));
  EXPECT_TRUE(logs_.Has("Error turning on item during toggle drevon apps binding: EnableImageSync is not bound"));

  fakes_.journal.lines.clear();
  ASSERT_TRUE(db::SetGlimSyncEnabled(true));
  const std::int64_t glim = Stored("toggle_drevon_apps", R"({"toggle":[{"is_glim_sync":true}]})");
  Fire({{glim, std::nullopt}});
  EXPECT_EQ(Journal(), (std::vector<std::string>{"glim sync off"}));
}

TEST_F(Executor, LaunchArgumentsSplitAtEveryBlank) {
  EXPECT_EQ(service::SplitLaunchArguments("one  two"), (std::vector<std::string>{"one", "", "two"}));
  EXPECT_EQ(service::SplitLaunchArguments(""), (std::vector<std::string>{}));
  EXPECT_EQ(service::SplitLaunchArguments(" a "), (std::vector<std::string>{"", "a", ""}));
}

TEST_F(Executor, ALaunchRunsTheProgramThroughTheInstalledOpener) {
  const auto dir = dir_ / "app";
  std::filesystem::create_directories(dir);
  const auto script = dir / "app.sh";
  const auto out = dir / "args.txt";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << out.string() << "'\n";
  ::chmod(script.c_str(), 0755);
  const std::int64_t id = Stored("launch_application", "first  second", script.string());
  auto queue = std::make_shared<CommandBindingQueue>(kCommandBindingQueueCapacity);
  {
    Services services = fakes_.Make();
    services.apps = NewOpenerLauncher(KV_OPEN_PROGRAM);
    service executor(std::move(services), queue);
    executor.Start();
    ASSERT_TRUE(PutCommandBinding(*queue, {id, std::nullopt}));
    executor.Shutdown();
    executor.Join();
    // The executor waits for its launches when it goes.
  }
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "3\nfirst\n\nsecond\n");
}

TEST_F(Executor, AfterShutdownPutsAreDroppedAndInitializeStillStarts) {
  auto queue = std::make_shared<CommandBindingQueue>(kCommandBindingQueueCapacity);
  // The display names cannot be normalised without a user: logged, and the loop starts anyway.
  fakes_.users->id = 0;
  auto executor = Initialize(fakes_.Make(), queue);
  executor->Shutdown();
  executor->Join();
  EXPECT_FALSE(PutCommandBinding(*queue, {5, std::nullopt}));
  EXPECT_TRUE(logs_.Has("Beginning KVE command binding execution loop"));
  EXPECT_TRUE(logs_.Has("Shutting down command binding executor"));
  EXPECT_TRUE(logs_.Has("Error normalizing KVE commands during initialization: no current user"));
}

}  // namespace executor_test
}  // namespace core::utils::commandbindings::binding_execution
