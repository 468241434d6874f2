#include "glimSync/utils/localization/localization.h"

#include <gtest/gtest.h>

#include "shared/eventing/testing/recording_event_manager.h"

namespace glimSync::utils::localization {
namespace glimSync_utils_localization_localization_test {

struct FakeIpc final : localizationIpc {
  std::vector<base::Result<nlohmann::json>> answers;
  int calls = 0;
  base::Result<nlohmann::json> GetTovaLocalization() override {
    auto a = answers.at(std::min<size_t>(calls, answers.size() - 1));
    ++calls;
    return a;
  }
};

using FakeManager = ::eventing::testing::RecordingEventManager;

nlohmann::json Doc(const std::string& title) {
  return {{"locale", {{"quill", {{"taskbar", {{"configMenuTitle", title}}}}}}}, {"other", 1}};
}

TEST(Localization, FetchLookupAndLocaleChanges) {
  auto ipc = std::make_shared<FakeIpc>();
  ipc->answers = {Doc("Lighting"), Doc("Beleuchtung"), base::Result<nlohmann::json>(base::Fail("hub down"))};
  FakeManager hub;
  auto svc = service::Initialize(ipc, &hub);
  ASSERT_TRUE(hub.handlers.contains("EVENT_APP_SETTING_CHANGED"));
  EXPECT_EQ(*svc->GetLocalizedText("quill.taskbar.configMenuTitle"), "Lighting");

  int called = 0;
  svc->RegisterLocaleChangedCallback([&] { ++called; });
  hub.handlers["EVENT_APP_SETTING_CHANGED"](nlohmann::json{{"key", "theme"}, {"value", "dark"}});
  EXPECT_EQ(ipc->calls, 1);
  EXPECT_EQ(called, 0);
  hub.handlers["EVENT_APP_SETTING_CHANGED"](nlohmann::json{{"key", "locale"}, {"value", "de"}});
  EXPECT_EQ(called, 1);
  EXPECT_EQ(*svc->GetLocalizedText("quill.taskbar.configMenuTitle"), "Beleuchtung");
  // A failed fetch keeps the cache.
  hub.handlers["EVENT_APP_SETTING_CHANGED"](nlohmann::json{{"key", "locale"}, {"value", "fr"}});
  EXPECT_EQ(called, 2);
  EXPECT_EQ(*svc->GetLocalizedText("quill.taskbar.configMenuTitle"), "Beleuchtung");
  // Undecodable data changes nothing.
  hub.handlers["EVENT_APP_SETTING_CHANGED"](nlohmann::json::array());
  EXPECT_EQ(called, 2);
}

TEST(Localization, LookupMessages) {
  auto ipc = std::make_shared<FakeIpc>();
  ipc->answers = {Doc("T")};
  FakeManager hub;
  auto svc = service::Initialize(ipc, &hub);
  auto r = svc->GetLocalizedText("quill..configMenuTitle");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "Locale struct does not contain the specified key (part  of full key quill..configMenuTitle)");
  r = svc->GetLocalizedText("quill.menu");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "Locale struct does not contain the specified key (part menu of full key quill.menu)");
  r = svc->GetLocalizedText("quill.taskbar.configMenuTitle.more");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "Cannot call fieldByName on non-struct values");
  EXPECT_TRUE(svc->GetLocalizedText("quill.taskbar"));  // ends at a record: no error
}

}  // namespace glimSync_utils_localization_localization_test
}  // namespace glimSync::utils::localization
