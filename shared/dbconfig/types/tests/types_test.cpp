/*
 * Checks how a typed setting picks its value from the command line, a saved row or its default,
 * and how it writes rows, calls its save callback and prints itself as a flag. Most tests follow
 * the start-up order: construct the setting, parse arguments, then attach a fake table through the
 * InitSetting methods, since attaching acts on marks left by parsing. The fake holds rows in
 * memory, counts writes and can be told to fail. The process-wide parser is exercised in a forked
 * child, because its state cannot be reset.
 */
#include "shared/dbconfig/types/types.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "shared/dbconfig/table_interactors/fake.h"

namespace dbconfig::types {
namespace shared_dbconfig_types_types_test {

using table_interactors::FakeKeyValueTableInteractor;

// Uses a new flag set for each call, so flag names can be reused between cases. Parse errors come
// back as a status; usage text goes to out, or to a local stream that is thrown away.
base::Status Parse(std::vector<TypedSetting*> settings, std::vector<std::string> args, std::ostream* out = nullptr) {
  base::FlagSet fs("test", base::FlagErrorHandling::kContinueOnError);
  std::ostringstream sink;
  fs.SetOutput(out ? out : &sink);
  return ParseFlagsWith(fs, args, settings);
}

TEST(TypedSettings, BoolValueComesFromFlagThenRowThenDefault) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::optional<std::string> row;
    bool existsFails;
    bool want;
  };
  // The default is true, so a wanted false must come from the flag or the row. The last two
  // failing cases differ: a row that exists but cannot be parsed reads false, while a failed
  // existence query falls back to the default true.
  for (const Case& c : std::vector<Case>{
           {"flag false beats default true", {"-b=false"}, "true", false, false},
           {"flag alone is true", {"--b"}, "false", false, true},
           {"saved row", {}, "false", false, false},
           {"saved row T", {}, "T", false, true},
           {"no row gives default", {}, std::nullopt, false, true},
           {"unparsable row reads false", {}, "yes", false, false},
           {"failed existence query gives default", {}, "false", true, true},
       }) {
    ConfigurationBool b("b", true, "a bool", true, true);
    ASSERT_TRUE(Parse({&b}, c.args)) << c.name;
    auto fake = std::make_shared<FakeKeyValueTableInteractor>();
    if (c.row) fake->rows["b"] = *c.row;
    if (c.existsFails) fake->failExists = base::Error("db gone");
    b.InitSettingBool(fake);
    EXPECT_EQ(b.Value(), c.want) << c.name;
  }
}

TEST(TypedSettings, StringValueAndRowErrors) {
  ConfigurationString s("s", "def", "a text", true, true);
  // The empty text is a separate argument, so the flag counts as given and its empty value must
  // win over the saved row.
  ASSERT_TRUE(Parse({&s}, {"-s", ""}));
  auto fake = std::make_shared<FakeKeyValueTableInteractor>();
  fake->rows["s"] = "saved";
  s.InitSettingString(fake);
  EXPECT_EQ(s.Value(), "") << "given empty on the command line";

  ConfigurationString t("t", "def", "a text", true, true);
  ASSERT_TRUE(Parse({&t}, {}));
  fake->rows["t"] = "saved";
  t.InitSettingString(fake);
  EXPECT_EQ(t.Value(), "saved");
  // From here the row is still found but cannot be read. Value hides that as an empty text, not as
  // "def", while GetValue passes the error on.
  fake->failGet = base::Error("read failed");
  EXPECT_EQ(t.Value(), "");
  EXPECT_FALSE(t.Setting->GetValue());

  ConfigurationBool b("b", true, "", false, true);
  auto boolRows = std::make_shared<FakeKeyValueTableInteractor>();
  boolRows->rows["b"] = "yes";
  b.InitSettingBool(boolRows);
  auto v = b.Setting->GetValue();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().Text(), "strconv.ParseBool: parsing \"yes\": invalid syntax");
  // With the row gone, the same setting object returns the default: rows are looked up on each
  // call, not cached.
  boolRows->rows.clear();
  EXPECT_EQ(*b.Setting->GetValue(), true);
}

TEST(TypedSettings, SetFlagWritesOnlyAMissingRowAndEmptyTextWritesTheDefault) {
  auto fake = std::make_shared<FakeKeyValueTableInteractor>();
  fake->rows["kept"] = "old";
  ConfigurationString kept("kept", "def", "", true, true);
  ConfigurationString given("given", "def", "", true, true);
  ConfigurationString empty("empty", "def", "", true, true);
  ConfigurationBool flag("flag", false, "", true, true);
  std::vector<bool> saved;
  // Assigned before InitSettingBool, which hands the callback to the setting and may then write at
  // once; set later, it would miss that first save.
  flag.onSettingSave = [&](bool v) { saved.push_back(v); };
  ASSERT_TRUE(Parse({&kept, &given, &empty, &flag}, {"-setkept=new", "-setgiven=new", "-setempty=", "-setflag"}));
  for (auto* s : {&kept, &given, &empty}) s->InitSettingString(fake);
  flag.InitSettingBool(fake);
  EXPECT_EQ(fake->rows["kept"], "old");
  EXPECT_EQ(fake->rows["given"], "new");
  EXPECT_EQ(fake->rows["empty"], "def");
  EXPECT_EQ(fake->rows["flag"], "true");
  EXPECT_EQ(saved, std::vector<bool>{true});
  // The three writes are given, empty and flag. The row for kept already existed, so its "set"
  // flag wrote nothing.
  EXPECT_EQ(fake->writes, 3);
  // The "set" flag marks the setting for update, not as given: Value reads the row.
  EXPECT_FALSE(given.isSetCommandLine);
  EXPECT_TRUE(given.isSettingUpdatedCommandLine);

  // No "set" flag for settings that are not saved.
  ConfigurationString notSaved("plain", "", "", true, false);
  auto st = Parse({&notSaved}, {"-setplain=x"});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find("flag provided but not defined: -setplain"), std::string::npos);
}

TEST(TypedSettings, SetValueRunsCallbackEvenWhenTheWriteFails) {
  auto fake = std::make_shared<FakeKeyValueTableInteractor>();
  ConfigurationBool b("b", false, "", false, true);
  b.InitSettingBool(fake);
  std::vector<bool> saved;
  b.SetOnSaveFunction([&](bool v) { saved.push_back(v); });
  ASSERT_TRUE(b.Setting->SetValue(true));
  EXPECT_EQ(fake->rows["b"], "true");
  fake->failSet = base::Error("disk full");
  // The write fails but the callback still runs, which is why saved ends as true, false although
  // the row was written just once.
  auto st = b.Setting->SetValue(false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "disk full");
  EXPECT_EQ(saved, (std::vector<bool>{true, false}));

  fake->failSet.reset();
  int writes = fake->writes;
  // Text that does not parse is refused before the table is touched, so the write counter stays
  // put.
  EXPECT_FALSE(b.Setting->SetValueFromString("maybe"));
  EXPECT_EQ(fake->writes, writes);
  // The accepted spelling "F" is stored in the normal form "false".
  ASSERT_TRUE(b.Setting->SetValueFromString("F"));
  EXPECT_EQ(fake->rows["b"], "false");
}

TEST(TypedSettings, IntValueRowsFlagsAndAllowedValues) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::optional<std::string> row;
    int64_t want;
  };
  // The default 30 differs from 0, so the last two cases can tell "row unreadable" from "no row".
  // The twenty-digit number does not fit in int64_t.
  for (const Case& c : std::vector<Case>{
           {"flag beats row", {"-n=-7"}, "12", -7},
           {"saved row", {}, "12", 12},
           {"signed row", {}, "+12", 12},
           {"no row gives default", {}, std::nullopt, 30},
           {"unparsable row reads 0, not the default", {}, "12a", 0},
           {"too large reads 0", {}, "99999999999999999999", 0},
       }) {
    // The values -7 and 12 are outside the allowed list {30, 60} and are still expected back:
    // Value does not apply the list.
    ConfigurationInt n("n", 30, "an int", true, true, {30, 60});
    ASSERT_TRUE(Parse({&n}, c.args)) << c.name;
    auto fake = std::make_shared<FakeKeyValueTableInteractor>();
    if (c.row) fake->rows["n"] = *c.row;
    n.InitSettingInt(fake);
    EXPECT_EQ(n.Value(), c.want) << c.name;
  }

  // With no list of allowed values, each number is valid.
  ConfigurationInt any("clipLength", 60, "len", false, true);
  EXPECT_TRUE(any.IsValidValue(45));
  ConfigurationInt fps("videoFps", 30, "fps", false, true, {30, 60});
  EXPECT_TRUE(fps.IsValidValue(60));
  EXPECT_FALSE(fps.IsValidValue(45));

  auto fake = std::make_shared<FakeKeyValueTableInteractor>();
  fake->rows["videoFps"] = "12a";
  fps.InitSettingInt(fake);
  auto bad = fps.Setting->GetValue();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "strconv.ParseInt: parsing \"12a\": invalid syntax");
  // Parsing stops at the space, so the text is refused as a whole and not saved as 1.
  EXPECT_FALSE(fps.Setting->SetValueFromString("1 0"));
  EXPECT_EQ(fake->writes, 0);
  std::vector<int64_t> saved;
  // Here the callback is set on the inner setting after it was created, the other way to register
  // one.
  fps.Setting->SetOnSaveFunction([&](int64_t v) { saved.push_back(v); });
  fake->failSet = base::Error("disk full");
  EXPECT_FALSE(fps.Setting->SetValue(60));
  EXPECT_EQ(saved, std::vector<int64_t>{60});

  // The update flag writes a missing row only.
  ConfigurationInt upd("u", 1, "u", true, true);
  ASSERT_TRUE(Parse({&upd}, {"-setu=5"}));
  auto empty = std::make_shared<FakeKeyValueTableInteractor>();
  upd.InitSettingInt(empty);
  EXPECT_EQ(empty->rows["u"], "5");
  auto taken = std::make_shared<FakeKeyValueTableInteractor>();
  taken->rows["u"] = "2";
  // The setting is attached again to a second table, and the mark left by -setu=5 still holds;
  // only the existing row prevents the write.
  upd.InitSettingInt(taken);
  EXPECT_EQ(taken->rows["u"], "2");
  EXPECT_EQ(taken->writes, 0);
}

TEST(TypedSettings, CommandLineTexts) {
  // None of these settings is saved or parsed, so Value returns the constructor's default and the
  // texts depend on that alone.
  ConfigurationBool on("on", true, "", true, false);
  ConfigurationBool off("off", false, "", true, false);
  ConfigurationBool hidden("hidden", true, "", false, false);
  ConfigurationString text("dbEnv", "", "", true, false);
  ConfigurationString value("mode", "x", "", true, false);
  ConfigurationString hiddenText("h", "v", "", false, false);
  EXPECT_EQ(on.FormatForCommandLine(), "-on");
  EXPECT_EQ(off.FormatForCommandLine(), "");
  EXPECT_EQ(off.FormatForCommandLineAlways(), "-off=false");
  EXPECT_EQ(on.FormatForCommandLineAlways(), "-on");
  // The indirect variants print the value passed in, not the setting's own: off prints as "-off"
  // here although its default is false.
  EXPECT_EQ(off.FormatForCommandLineFromIndirectValue(true), "-off");
  EXPECT_EQ(on.FormatForCommandLineFromIndirectValueAlways(false), "-on=false");
  EXPECT_EQ(hidden.FormatForCommandLine(), "");
  EXPECT_EQ(hidden.FormatForCommandLineAlways(), "");
  EXPECT_EQ(hidden.FormatForCommandLineFromIndirectValueAlways(true), "");
  // An empty text setting still prints its flag, while the indirect variant below leaves an empty
  // value out.
  EXPECT_EQ(text.FormatForCommandLine(), "-dbEnv=");
  EXPECT_EQ(value.FormatForCommandLine(), "-mode=x");
  EXPECT_EQ(value.FormatForCommandLineFromIndirectValue(""), "");
  EXPECT_EQ(value.FormatForCommandLineFromIndirectValue("y"), "-mode=y");
  EXPECT_EQ(hiddenText.FormatForCommandLine(), "");
}

TEST(TypedSettings, UsageListsFlagsWithDescriptionsAndDefaults) {
  ConfigurationString s("dataPath", "/data", "The path to use", true, false);
  ConfigurationBool b("auto", false, "Whether automatic", true, false);
  std::ostringstream out;
  // An unknown flag makes the parser print its usage. The word "string" and the quoted default
  // come from the text flag's type name and quoting; the bool flag has an empty type name, so its
  // line ends after the flag.
  auto st = Parse({&s, &b}, {"-nope"}, &out);
  ASSERT_FALSE(st);
  EXPECT_NE(out.str().find("-dataPath string\n    \tThe path to use (default \"/data\")"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("-auto\n    \tWhether automatic"), std::string::npos) << out.str();
}

TEST(TypedSettings, ParseFlagsRunsOncePerProcess) {
  // In a child, so that the process-wide parser and marker start fresh.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The test runner's own arguments are flags of this process too.
    for (const std::string& a : ProcessArguments()) {
      if (a.rfind("--gtest", 0) != 0) continue;
      if (a.find('=') == std::string::npos) {
        base::CommandLine().Bool(a.substr(2), false, "");
      } else {
        base::CommandLine().String(a.substr(2, a.find('=') - 2), "", "");
      }
    }
    ConfigurationBool first("alpha", true, "", true, false);
    ConfigurationBool second("beta", true, "", true, false);
    std::vector<TypedSetting*> a{&first}, b{&second};
    ParseFlags(std::span<TypedSetting* const>(a));
    ParseFlags(std::span<TypedSetting* const>(b));
    // Lookup of beta must find nothing, as the second call returns before binding. The value of
    // alpha is true because binding copies the default into the field.
    bool ok = base::CommandLine().Parsed() && base::CommandLine().Lookup("alpha") != nullptr &&
              base::CommandLine().Lookup("beta") == nullptr && first.valueFromCommandLine;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace shared_dbconfig_types_types_test
}  // namespace dbconfig::types
