// Macro and command-binding encoding: the byte form against the layout, the conversions as one
// table, and the deployment to every handle of the fixture device through a recording driver.
#include "core/device/macros.h"

#include <gtest/gtest.h>

#include "core/device/tests/facade_testing.h"
#include "shared/serializer/serializer.h"

namespace core::device {
namespace core_device_macros_test {

using Bytes = std::vector<std::uint8_t>;

// The deployment's own builder of the packet.
Bytes Serialize(const std::vector<SerializableMacroBinding>& recs) { return serializer::Serialize(recs); }

MacroBindingWithEvents Macro(std::string trigger, std::string options, std::string events, bool passthrough = false,
                             std::string type = "") {
  return {"m", std::move(trigger), std::move(options), std::move(events), passthrough, std::move(type)};
}

TEST(MacroEncoding, MacroChunkIsByteExact) {
  auto recs = createSerializableMacros(
      {Macro(R"({"type":0,"page":9,"hidCode":3,"direction":-1})", R"({"type":2,"num_repeat":3,"repeat_delay":500})",
             R"([{"type":0,"page":9,"code":1,"extraData":1,"timestamp":77}])")},
      kAddMacroCommand, true, false);
  EXPECT_EQ(Serialize(recs), (Bytes{4, 0, 0, 0, 0x24, 0, 0, 0,                       // command 4, payload 36
                                    0, 9, 4, 0, 0, 0, 9, 1,                          // trigger: button 3, mode 9, direction 1
                                    3, 0, 0, 0,                                      // three events
                                    0, 9, 1, 0, 1, 0, 0, 0,                          // the recorded event, no time stamp
                                    4, 0, 0, 0, 0xf4, 1, 0, 0,                       // repeat delay 500
                                    5, 0, 0, 0, 3, 0, 0, 0}));                       // 3 repeats
}

TEST(MacroEncoding, CommandChunkIsByteExact) {
  auto recs = createSerializableKveCommands(
      {{R"({"type":5,"page":0,"hidCode":51})", R"({"type":1})", 0x100000007, false}}, false);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].Serialize(), (Bytes{12, 0, 0, 0, 12, 0, 0, 0, 5, 0, 51, 0, 0, 0, 0, 255, 7, 0, 0, 0}));
}

// One row: the binding's JSON and what lands at offsets 10-11 (code), 14 (mode) and 15
// (direction) for the macro and the command form.
struct Row {
  const char* name;
  const char* trigger;
  const char* options;
  bool passthrough;
  std::uint16_t code;
  std::uint8_t macroMode, macroDirection;
  std::uint8_t commandMode, commandDirection;
};

TEST(MacroEncoding, ConversionsTable) {
  const Row rows[] = {
      {"button 3", R"({"type":0,"hidCode":3,"direction":2})", R"({"type":0})", false, 4, 0, 2, 0, 2},
      {"button 16", R"({"type":1,"hidCode":16})", R"({"type":0})", false, 0x8000, 0, 0, 0, 0},
      {"button 20 is cut", R"({"type":0,"hidCode":20})", R"({"type":0})", false, 0, 0, 0, 0, 0},
      {"button 0", R"({"type":0,"hidCode":0})", R"({"type":0})", false, 0, 0, 0, 0, 0},
      {"keys keep codes", R"({"type":2,"hidCode":20})", R"({"type":0})", false, 20, 0, 0, 0, 0},
      {"type 1 plays once", R"({"type":2,"hidCode":4})", R"({"type":1})", false, 4, 5, 0, 0, 0},
      {"type 2 repeats", R"({"type":2,"hidCode":4,"direction":3})", R"({"type":2})", false, 4, 9, 1, 9, 3},
      {"types 3 and 4", R"({"type":2,"hidCode":4})", R"({"type":4})", false, 4, 10, 0, 10, 0},
      {"unknown type", R"({"type":2,"hidCode":4})", R"({"type":9})", false, 4, 0, 0, 0, 0},
      {"passthrough", R"({"type":2,"hidCode":4})", R"({"type":2})", true, 4, 11, 0, 11, 0},
      {"wheel 50", R"({"type":1,"hidCode":50,"direction":1})", R"({"type":2})", false, 0, 9, 255, 9, 255},
      {"type 5 code 51", R"({"type":5,"hidCode":51,"direction":1})", R"({"type":0})", false, 51, 0, 1, 0, 255},
      {"bad trigger stays 0", R"({"type":2,"hidCode":-1})", R"({"type":0})", false, 0, 0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto macro = createSerializableMacros({Macro(row.trigger, row.options, "[]", row.passthrough)}, kAddMacroCommand,
                                          true, false);
    ASSERT_EQ(macro.size(), 1u);
    Bytes m = macro[0].Serialize();
    EXPECT_EQ(m[10] | m[11] << 8, row.code);
    EXPECT_EQ(m[14], row.macroMode);
    EXPECT_EQ(m[15], row.macroDirection);
    auto command = createSerializableKveCommands({{row.trigger, row.options, 1, row.passthrough}}, false);
    ASSERT_EQ(command.size(), 1u);
    Bytes c = command[0].Serialize();
    EXPECT_EQ(c[10] | c[11] << 8, row.code);
    EXPECT_EQ(c[14], row.commandMode);
    EXPECT_EQ(c[15], row.commandDirection);
  }
}

TEST(MacroEncoding, EventsRepeatsTwinsAndSkips) {
  // Event functions 0 and 7 carry buttons; the others keep their codes. Types 0 and 4 add no
  // repeat events.
  auto recs = createSerializableMacros(
      {Macro("{}", R"({"type":4})",
             R"([{"type":7,"code":2},{"type":1,"code":2},{"type":0,"code":33}])")},
      kAddMacroCommand, true, false);
  Bytes b = Serialize(recs);
  ASSERT_EQ(b.size(), 20u + 24u);
  EXPECT_EQ(b[22], 2);
  EXPECT_EQ(b[30], 2);
  EXPECT_EQ(b[38], 0);

  // The GUI-key twin follows its binding, for both forms.
  auto twins = createSerializableMacros({Macro(R"({"type":2,"hidCode":227})", "{}", "[]")}, kAddMacroCommand, true, true);
  ASSERT_EQ(twins.size(), 2u);
  EXPECT_EQ(twins[0].MacroTrigger.HIDCode, 227);
  EXPECT_EQ(twins[1].MacroTrigger.HIDCode, 231);
  auto commandTwins = createSerializableKveCommands({{R"({"type":2,"hidCode":231})", "{}", 1, false}}, true);
  ASSERT_EQ(commandTwins.size(), 2u);
  EXPECT_EQ(commandTwins[1].MacroTrigger.HIDCode, 227);

  // Stored macros are skipped when the device keeps its own, except when played.
  std::vector<MacroBindingWithEvents> stored = {Macro("{}", "{}", "[]", false, "macro"), Macro("{}", "{}", "[]", false, "os")};
  EXPECT_EQ(createSerializableMacros(stored, kAddMacroCommand, false, false).size(), 1u);
  EXPECT_EQ(createSerializableMacros(stored, kPlayMacroCommand, false, false).size(), 2u);

  // More than 256 events are sent whole.
  std::string many = "[";
  for (int i = 0; i < 300; ++i) many += std::string(i ? "," : "") + R"({"type":1,"code":4})";
  many += "]";
  auto big = createSerializableMacros({Macro("{}", R"({"type":3})", many)}, kAddMacroCommand, true, false);
  EXPECT_EQ(big[0].Serialize().size(), 20u + 8u * 302u);
}

TEST(MacroEncoding, DecodingFailures) {
  struct Case {
    const char* options;
    const char* events;
    const char* message;
  };
  const Case cases[] = {
      {"", "[]", "Error in Unmarshalling of Macro Playback Options"},
      {R"({"type":300})", "[]", "Error in Unmarshalling of Macro Playback Options"},
      {R"({"num_repeat":-1})", "[]", "Error in Unmarshalling of Macro Playback Options"},
      {"{}", R"([{"extraData":4294967296}])", "Error in Unmarshalling of Macro Events"},
      {"{}", R"([{"code":-2}])", "Error in Unmarshalling of Macro Events"},
      {"{}", "[{", "Error in Unmarshalling of Macro Events"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " " + c.events);
    try {
      createSerializableMacros({Macro("{}", c.options, c.events)}, kAddMacroCommand, true, false);
      ADD_FAILURE() << "no error";
    } catch (const base::Error& e) {
      EXPECT_EQ(e.Text().rfind(c.message, 0), 0u) << e.Text();
    }
  }
  EXPECT_THROW(createSerializableKveCommands({{"{}", R"({"repeat_delay":70000})", 1, false}}, false), base::Error);
}

class MacroDeployTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.driver->Script.clear();
    Lisp("(set! facade-log '()) (set! deploy-stored #t) (set! both-gui #f)");
    before = f.driver->Calls().size();
  }
  std::vector<support::testing::RecordingDriver::Call> NewCalls() {
    auto calls = f.driver->Calls();
    return {calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()};
  }
  testing::Facade& f = testing::TheFacade();
  std::size_t before = 0;
  std::string Lisp(const std::string& e) { return testing::Lisp(e); }
};

TEST_F(MacroDeployTest, EveryHandleGetsThePacketAndTheLastErrorIsRaised) {
  f.driver->Script = {{{}, 5}, {{}, 0}};
  std::vector<MacroBindingWithEvents> macros = {Macro(R"({"type":2,"hidCode":4})", "{}", R"([{"type":1,"code":4}])")};
  try {
    deployMacros(testing::kFacadePid, macros, kAddMacroCommand);
    ADD_FAILURE() << "no error";
  } catch (const base::Error& e) {
    EXPECT_EQ(e.Text(), "Error writing Macros for PID: " + std::to_string(testing::kFacadePid) + ", Error: 5");
  }
  auto calls = NewCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Handle, 7u);
  EXPECT_EQ(calls[1].Handle, 8u);
  EXPECT_EQ(calls[1].LibraryType, 2u);
  EXPECT_EQ(calls[1].Packet, createSerializableMacros(macros, kAddMacroCommand, true, false)[0].Serialize());
}

TEST_F(MacroDeployTest, NothingToSendWritesNothingAndDeviceFunctionsAreChecked) {
  deployMacros(testing::kFacadePid, {}, kAddMacroCommand);
  deployKveCommands(testing::kFacadePid, {});
  EXPECT_TRUE(NewCalls().empty());
  Lisp("(set! clear-count 0)");
  clearMacrosAndKveCommandBindings(testing::kFacadePid);
  EXPECT_EQ(Lisp("clear-count"), "1");

  Lisp("(set! both-gui 3)");
  try {
    deployKveCommands(testing::kFacadePid, {{"{}", "{}", 1, false}});
    ADD_FAILURE() << "no error";
  } catch (const base::Error& e) {
    EXPECT_EQ(e.Text(), "\"duo-windows-hid-deploy\" did not return a boolean value for PID: " +
                            std::to_string(testing::kFacadePid));
  }
  EXPECT_TRUE(NewCalls().empty());
  // A counterfeit device gets nothing and no error.
  Lisp("(set! both-gui #f)");
  f.decl->IsCounterfeitFlag = 1;
  deployKveCommands(testing::kFacadePid, {{"{}", "{}", 1, false}});
  f.decl->IsCounterfeitFlag = 0;
  EXPECT_TRUE(NewCalls().empty());
  deployKveCommands(testing::kFacadePid, {{"{}", "{}", 1, false}});
  EXPECT_EQ(NewCalls().size(), 2u);
}

}  // namespace core_device_macros_test
}  // namespace core::device
