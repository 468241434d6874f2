#include <nlohmann/json.hpp>

#include "core/db/core_db.h"
#include "core/db/tests/store_fixture.h"

namespace core::db {
namespace bindable_actions_test {

using nlohmann::json;

class BindableActions : public testing::StoreTest {
 protected:
  static SAActionV2 Action(std::string id, std::string type, json value) {
    SAActionV2 a;
    a.Id = std::move(id);
    a.SubAppName = "murmel";
    a.ActionName = "HEADPHONE_OUT_VOLUME";
    a.ActionType = std::move(type);
    a.Tags = {"streamer-mic"};
    a.Value = std::move(value);
    a.Localization = {"en", "Volume"};
    return a;
  }
  CoreDB db_;
};

TEST_F(BindableActions, WritesLowerCaseAndReadsBack) {
  SAActionV2 a = Action("Mixer.Mute", "Toggle", true);
  a.SubAppName = "Murmel";
  a.ActionName = "Line_Out_MUTE";
  a.Tags = {"A", "B"};
  a.Metadata = json{{"min", 0}, {"label", "Mute"}};
  ASSERT_TRUE(db_.UpsertSubAppActionsV2ToDB(a));

  EXPECT_EQ(Text("select id || '|' || sub_app_name || '|' || action_name || '|' || action_type || '|' || tags || '|' || "
                 "typeof(value) || '|' || metadata || '|' || typeof(localization) from device_bindable_actions"),
            R"(mixer.mute|murmel|Line_Out_MUTE|toggle|a,b|integer|{"label":"Mute","min":0}|blob)");

  auto read = db_.GetBindableAction("MIXER.mute");
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ(read->Id, "mixer.mute");
  EXPECT_EQ(read->Tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(read->Value, json(true));
  EXPECT_EQ(read->Metadata, (json{{"min", 0.0}, {"label", "Mute"}}));
  EXPECT_EQ(read->Localization, (sub_app_actions_v2::LocalizationData{"en", "Volume"}));
  EXPECT_EQ(db_.GetBindableActionViaActionName("Line_Out_MUTE")->Id, "mixer.mute");

  ASSERT_TRUE(db_.UpdateDataToDB("Mixer.Mute", false)) << "the id is lower-cased as the write does";
  EXPECT_EQ(db_.GetBindableAction("mixer.mute")->Value, json(false));
  EXPECT_EQ(Count("select value from device_bindable_actions"), 0);

  auto missing = db_.GetBindableAction("nothing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNoRows()));
  EXPECT_TRUE(db_.GetBindableActionViaActionName("nothing").error().Is(ErrNoRows()));
}

TEST_F(BindableActions, ValuesKeepTheirKindAndReadAsText) {
  struct Case {
    json value;
    const char* storedType;
    std::string read;
  };
  const std::vector<Case> cases = {
      {42, "real", "42"},   {42.0, "real", "42"},   {0.5, "real", "0.5"},      {-3, "real", "-3"},
      {"Line", "text", "Line"}, {nullptr, "text", ""}, {true, "integer", "1"}, {1e21, "real", "1e+21"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(db_.UpsertSubAppActionsV2ToDB(Action("knob", "finite-range", c.value))) << c.value;
    EXPECT_EQ(Text("select typeof(value) from device_bindable_actions where id = 'knob'"), c.storedType) << c.value;
    auto read = db_.GetBindableAction("knob");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Value, json(c.read)) << c.value;
  }
  Exec("update device_bindable_actions set value = 42 where id = 'knob'");
  EXPECT_EQ(db_.GetBindableAction("knob")->Value, json("42")) << "an integer stored by another writer";

  for (const json& refused : {json::array({1}), json::object({{"a", 1}})}) {
    EXPECT_FALSE(db_.UpsertSubAppActionsV2ToDB(Action("other", "list", refused))) << refused;
    EXPECT_FALSE(db_.UpdateDataToDB("knob", refused)) << refused;
  }
  EXPECT_EQ(Count("select count(*) from device_bindable_actions where id = 'other'"), 0);
  EXPECT_EQ(db_.GetBindableAction("knob")->Value, json("42"));
}

TEST_F(BindableActions, TypesDecideTheValueRead) {
  const std::vector<std::tuple<std::string, std::string, json>> cases = {
      {"toggle", "1", true},          {"toggle", "0", false},         {"toggle", "yes", false},
      {"list", "LineOut", "LineOut"}, {"trigger", "", ""},            {"infinite-range", "7", "7"},
      {"slider", "7", nullptr},       {"", "7", nullptr}};
  for (const auto& [type, stored, want] : cases) {
    Exec("insert or replace into device_bindable_actions values ('a', 'murmel', 'n', ?, '', ?, '', ?)",
         Params(type, stored, std::string(R"({"locale":"en","localizationText":"x"})")));
    auto read = db_.GetBindableAction("a");
    ASSERT_TRUE(read) << type;
    EXPECT_EQ(read->Value, want) << type << " " << stored;
    EXPECT_EQ(read->Tags, std::vector<std::string>{""}) << "empty tags are one empty tag";
    EXPECT_TRUE(read->Metadata.is_null()) << "empty metadata is none";
  }
}

TEST_F(BindableActions, AnEmptyLocalizationFailsTheRead) {
  ASSERT_TRUE(db_.UpsertSubAppActionsV2ToDB(Action("good", "list", "x")));
  EXPECT_EQ(db_.GetBindableActionsFromDB()->size(), 1u);
  Exec("insert into device_bindable_actions values ('bad', 'murmel', 'n', 'list', '', 'x', '', '')");
  auto one = db_.GetBindableAction("bad");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().Text(), "unexpected end of JSON input");
  EXPECT_FALSE(db_.GetBindableActionsFromDB()) << "the list fails whole";
  EXPECT_TRUE(db_.GetBindableAction("good"));
}

}  // namespace bindable_actions_test
}  // namespace core::db
