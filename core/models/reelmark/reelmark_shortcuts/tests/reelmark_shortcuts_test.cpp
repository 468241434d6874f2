#include "core/models/reelmark/reelmark_shortcuts/reelmark_shortcuts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

namespace reelmark_shortcuts_test {

namespace sc = core::models::reelmark::reelmark_shortcuts;
using Labels = std::vector<std::string>;

class FakeRegion final : public core::utils::keyboardregion::IKeyboardRegionUtils {
 public:
  std::pair<std::string, base::Status> GetRegion() override {
    if (fail) return {"", base::Fail("no region")};
    return {region, {}};
  }
  std::pair<std::string, base::Status> GetRegionFromClient() override { return GetRegion(); }
  std::pair<std::string, base::Status> SetRegionFromClient(std::string_view) override { return {"", {}}; }
  std::string region = "us_english";
  bool fail = false;
};

// The hub's "/keyboardShortcuts" answer.
class ShortcutsHub final : public core::models::reelmark::tova_api::ApiInstanceI {
 public:
  module_ipc::IpcResponse Delete(std::string_view) override { return {}; }
  module_ipc::IpcResponse Get(std::string_view route) override {
    routes.emplace_back(route);
    return answer;
  }
  module_ipc::IpcResponse Post(std::string_view, base::Result<std::string>) override { return {}; }
  module_ipc::IpcResponse Put(std::string_view, base::Result<std::string>) override { return {}; }
  module_ipc::IpcResponse answer{nullptr, 200, std::nullopt};
  std::vector<std::string> routes;
};

std::string Trigger(int code, int modifiers) {
  return nlohmann::json{{"hidCode", code}, {"page", 7}, {"type", 1}, {"direction", 0}, {"modifiers", modifiers}}.dump();
}

class ShortcutsTest : public ::testing::Test {
 protected:
  Labels Convert(const std::string& region, int code, int modifiers) {
    region_->region = region;
    return service_.convertShortcutDataToString(0, Trigger(code, modifiers), "");
  }
  std::shared_ptr<FakeRegion> region_ = std::make_shared<FakeRegion>();
  std::shared_ptr<ShortcutsHub> hub_ = std::make_shared<ShortcutsHub>();
  sc::reelmarkShortcutsService service_{hub_, region_};
};

TEST_F(ShortcutsTest, KeysAreNamedInTheCurrentLayout) {
  struct Case {
    std::string region;
    int code;
    int modifiers;
    Labels want;
  };
  const std::vector<Case> cases = {
      {"us_english", 27, 0x03, {"Ctrl", "Shift", "X"}},
      {"german", 28, 0, {"Z"}},
      {"us_english", 28, 0, {"Y"}},
      {"french", 16, 0, {","}},
      {"danish", 99, 0, {"KP ,"}},  // the short label wins
      {"russian", 4, 0, {"A"}},     // not in the Russian table: the base table answers
      {"russian", 47, 0, {"\u0445"}},
      {"belgian", 46, 0, {"-"}},
      {"belgian", 16, 0, {","}},  // from the French keys it shares
      {"swedish", 46, 0, {"\u0301 "}},
      {"us_english", 4, 0x11, {"Ctrl", "Ctrl", "A"}},  // left and right Ctrl
      {"us_english", 4, 0xF0, {"Ctrl", "Shift", "Alt", "\u229E/\u2318", "A"}},
      {"us_english", 232, 0x04, {"Alt"}},  // no key above 231
      {"us_english", 500, 0x00, {}},
      {"korean", 28, 0, {"Y"}},
      {"us_english", 224, 0, {"L Ctrl"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Convert(c.region, c.code, c.modifiers), c.want) << c.region << " " << c.code;
}

TEST_F(ShortcutsTest, MalformedDataGivesReservedAndAFailedLayoutAnEmptyKey) {
  for (const std::string data : {"", "not json", "[1,2]", R"({"hidCode":"x"})"}) {
    EXPECT_EQ(service_.convertShortcutDataToString(0, data, ""), Labels{"Reserved"}) << data;
  }
  region_->fail = true;
  EXPECT_EQ(service_.convertShortcutDataToString(0, Trigger(27, 0x01), ""), (Labels{"Ctrl", ""}));
}

TEST_F(ShortcutsTest, TheClippingShortcutIsTheHubsLastEntryWithIdZero) {
  hub_->answer.Value = {{"keyboardShortcuts",
                         {{{"id", 0}, {"trigger_data", Trigger(4, 0)}, {"default_trigger", ""}},
                          {{"id", 2}, {"trigger_data", Trigger(5, 0)}, {"default_trigger", ""}},
                          {{"id", 0}, {"trigger_data", Trigger(27, 0x02)}, {"default_trigger", ""}}}}};
  auto labels = service_.GetReelmarkClippingShortcut();
  ASSERT_TRUE(labels);
  EXPECT_EQ(*labels, (Labels{"Shift", "X"}));
  EXPECT_EQ(hub_->routes, std::vector<std::string>{"/keyboardShortcuts"});

  // No entry of id 0, or no list at all: "Reserved".
  hub_->answer.Value = {{"keyboardShortcuts", {{{"id", 2}, {"trigger_data", Trigger(5, 0)}}}}};
  EXPECT_EQ(*service_.GetReelmarkClippingShortcut(), Labels{"Reserved"});
  hub_->answer.Value = {{"keyboardShortcuts", "nothing"}};
  EXPECT_EQ(*service_.GetReelmarkClippingShortcut(), Labels{"Reserved"});

  hub_->answer.Value = nlohmann::json::array();
  EXPECT_FALSE(service_.GetReelmarkClippingShortcut());
  hub_->answer = {nullptr, 500, base::Error("500: Internal server error at URL x")};
  auto failed = service_.GetReelmarkClippingShortcut();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "500: Internal server error at URL x");
}

TEST(ShortcutTables, TheBaseTableHoldsTheKeyboardPagesNames) {
  std::ifstream in(std::string(std::getenv("KV_TEST_DATA")) + "/base_keys.tsv");
  ASSERT_TRUE(in);
  sc::KeyTable want;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    auto tab1 = line.find('\t');
    auto tab2 = line.find('\t', tab1 + 1);
    const int64_t code = std::stoll(line.substr(0, tab1));
    want[code] = {line.substr(tab1 + 1, tab2 - tab1 - 1), line.substr(tab2 + 1), code};
  }
  ASSERT_EQ(want.size(), 232u);
  EXPECT_EQ(sc::BaseKeyTable(), want);
}

TEST(ShortcutTables, LayoutsListOnlyTheirOwnKeys) {
  std::map<std::string, size_t> sizes;
  for (const auto& [name, table] : sc::LayoutKeyTables()) {
    sizes[name] = table.size();
    for (const auto& [code, key] : table) {
      EXPECT_EQ(key.hidCode, code) << name;
      EXPECT_EQ(key.shorthand.empty(), code != 99) << name << " " << code;
    }
  }
  EXPECT_EQ(sc::LayoutKeyTables().size(), 18u);
  EXPECT_EQ(sc::LayoutKeyTables().front().first, "german");
  const std::map<std::string, size_t> want = {
      {"german", 14}, {"swiss", 14}, {"italian", 12}, {"spanish", 12}, {"danish", 12}, {"norwegian", 12},
      {"swedish", 12}, {"european_portuguese", 12}, {"uk_english", 3}, {"french", 28}, {"belgian", 29},
      {"brazilian_portuguese", 8}, {"turkish", 13}, {"russian", 8}, {"korean", 0}, {"japanese", 0},
      {"traditional_chinese", 0}, {"simplified_chinese", 0}};
  EXPECT_EQ(sizes, want);
  EXPECT_EQ(sc::ModifierKeyTable().size(), 8u);
}

}  // namespace reelmark_shortcuts_test
