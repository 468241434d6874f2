#include "core/reelmark_localization/reelmark_localization.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/reelmark_domains/eventing/eventing.h"
#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "shared/eventing/fake_event_manager.h"

namespace reelmark_localization_test {

namespace loc = core::reelmark_localization;
namespace tova_api = core::utils::core_module_ipc::tova_api;

// Answers "locale" with the queued answers in turn, then with the last one.
class LocaleHub final : public tova_api::ApiInstanceI {
 public:
  module_ipc::IpcResponse Delete(std::string_view) override { return {}; }
  module_ipc::IpcResponse Get(std::string_view route) override {
    std::lock_guard lock(mu);
    routes.emplace_back(route);
    if (answers.size() > 1) {
      auto a = answers.front();
      answers.erase(answers.begin());
      return a;
    }
    return answers.empty() ? module_ipc::IpcResponse{nullptr, 500, base::Error("hub down")} : answers.front();
  }
  module_ipc::IpcResponse Post(std::string_view, base::Result<std::string>) override { return {}; }
  module_ipc::IpcResponse Put(std::string_view, base::Result<std::string>) override { return {}; }
  void Queue(const std::string& json) { answers.push_back({nlohmann::json::parse(json), 200, std::nullopt}); }
  std::mutex mu;
  std::vector<module_ipc::IpcResponse> answers;
  std::vector<std::string> routes;
};

constexpr const char* kEnglish = R"({"locale":{"reelmark":{"defaultClipTitle":"Clip","defaultTrimClipTitle":"Trim",
  "autoClipTitle":{"valorant_ace":"Ace!"},"notification":{"newClips":{"title":{"plural":"New clips"}}},
  "unknown":"dropped"},"main":{"title":"not the clip service's"}}})";
constexpr const char* kGerman = R"({"locale":{"reelmark":{"defaultClipTitle":"Aufnahme"}}})";

TEST(ReelmarkLocalization, LookupsByDottedKey) {
  auto hub = std::make_shared<LocaleHub>();
  loc::localeUtilsModel model(hub);
  // Nothing loaded yet: every text is empty.
  EXPECT_EQ(model.GetLocalizedText("reelmark.defaultClipTitle").value_or("?"), "");
  hub->Queue(kEnglish);
  ASSERT_TRUE(model.CacheLocalization());
  EXPECT_EQ(hub->routes, std::vector<std::string>{"locale"});

  struct Case {
    std::string key;
    std::string want;   // the text, or the error's text
    bool fails;
  };
  const std::vector<Case> cases = {
      {"reelmark.defaultClipTitle", "Clip", false},
      {"Reelmark.DefaultClipTitle", "Clip", false},
      {"reelmark.autoClipTitle.valorant_ace", "Ace!", false},
      {"reelmark.notification.newClips.title.plural", "New clips", false},
      {"reelmark.notification.newClips.title.singular", "", false},
      {"reelmark.defaultcliptitle", "Locale struct does not contain the specified key (part defaultcliptitle of full key "
                                    "reelmark.defaultcliptitle)", true},
      {"reelmark.unknown", "Locale struct does not contain the specified key (part unknown of full key reelmark.unknown)",
       true},
      {"main.title", "Locale struct does not contain the specified key (part main of full key main.title)", true},
      {"reelmark.defaultClipTitle.extra", "Cannot call fieldByName on non-struct values", true},
  };
  for (const auto& c : cases) {
    auto text = model.GetLocalizedText(c.key);
    if (c.fails) {
      ASSERT_FALSE(text) << c.key;
      EXPECT_EQ(text.error().Text(), c.want);
    } else {
      ASSERT_TRUE(text) << c.key << ": " << text.error().Text();
      EXPECT_EQ(*text, c.want) << c.key;
    }
  }
}

TEST(ReelmarkLocalization, ALocaleChangeKeepsTextsTheNewLanguageLacks) {
  auto hub = std::make_shared<LocaleHub>();
  hub->Queue(kEnglish);
  hub->Queue(kGerman);
  loc::localeUtilsModel model(hub);
  ASSERT_TRUE(model.CacheLocalization());
  std::vector<std::string> seen;
  model.RegisterLocaleChangedCallback([&] { seen.push_back("first:" + model.GetLocalizedText("reelmark.defaultClipTitle").value_or("?")); });
  model.RegisterLocaleChangedCallback([&] { seen.push_back("second"); });

  // Another setting: nothing reloads, no callback.
  model.handleEventAppSettingChanged(nlohmann::json::parse(R"({"key":"theme","value":"dark"})"));
  model.handleEventAppSettingChanged(nlohmann::json::parse(R"({"key":5})"));
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(hub->routes.size(), 1u);

  model.handleEventAppSettingChanged(nlohmann::json::parse(R"({"key":"locale","value":"de_DE"})"));
  EXPECT_EQ(seen, (std::vector<std::string>{"first:Aufnahme", "second"}));
  EXPECT_EQ(model.GetLocalizedText("reelmark.defaultTrimClipTitle").value_or("?"), "Trim");

  // A failed reload keeps the texts; the callbacks still run.
  hub->answers = {{nullptr, 500, base::Error("hub down")}};
  EXPECT_FALSE(model.CacheLocalization());
  EXPECT_EQ(model.GetLocalizedText("reelmark.defaultClipTitle").value_or("?"), "Aufnahme");
}

TEST(ReelmarkLocalization, InitializeRegistersOnTheClipSocketAndLoadsOnce) {
  eventing::FakeEventManager sink;
  core::reelmark_domains::eventing::ClipRegistry().SetManager(nullptr);
  core::reelmark_domains::eventing::ClipRegistry().TakePending(sink);
  auto before = ::eventing::DefaultRegistry().PendingEvents();
  auto hub = std::make_shared<LocaleHub>();
  hub->Queue(kEnglish);
  loc::Initialize(hub);
  EXPECT_EQ(loc::GetLocalizedText("reelmark.defaultClipTitle").value_or("?"), "Clip");
  EXPECT_EQ(core::reelmark_domains::eventing::ClipRegistry().PendingEvents(),
            std::vector<std::string>{"EVENT_APP_SETTING_CHANGED"});
  EXPECT_EQ(::eventing::DefaultRegistry().PendingEvents(), before);
  eventing::FakeEventManager socket;
  core::reelmark_domains::eventing::ClipRegistry().TakePending(socket);
  hub->Queue(kGerman);
  hub->answers.erase(hub->answers.begin());
  socket.Deliver("EVENT_APP_SETTING_CHANGED", nlohmann::json::parse(R"({"key":"locale","value":"de_DE"})"));
  EXPECT_EQ(loc::GetLocalizedText("reelmark.defaultClipTitle").value_or("?"), "Aufnahme");
}

}  // namespace reelmark_localization_test
