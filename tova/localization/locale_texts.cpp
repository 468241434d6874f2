// The key tree of the hub's locale files, their reading and the look-up by dotted key.
#include "tova/localization/locale_texts.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/strings.h"
#include "lib/base/utf8.h"

namespace tova::localization {
namespace {

// The tree as groups (dotted path below "locale") and the texts directly in them. A group may
// hold texts and further groups ("reelmark.notification.newClips" has the text "text" and the
// group "title").
struct GroupSpec {
  std::string_view path;
  std::vector<std::string_view> texts;
};

// The order here fixes the index of each text: the six of "general.settings.linkedAccounts" take 0
// to 5, the six of "tova.subAppActions" 6 to 11, the two of "loadouts.overlays.loadoutSwitched" 12
// and 13, and "main.windowTitle" is 14. A name must not be both a text and a group under one
// parent, because both would land on one Node and its text index would make it stop counting as a
// group.
const std::vector<GroupSpec>& Spec() {
  static const std::vector<GroupSpec> spec = {
      {"general.settings.linkedAccounts",
       {"linkAccount", "linkedToReelmark", "headBackToReelmark", "linkedToReelmarkFailed", "tryAgainDescription",
        "safeToCloseWindow"}},
      {"tova.subAppActions",
       {"launchFrontendClient", "launchPivraShortcut1", "launchPivraShortcut2", "launchPivraShortcut3",
        "launchPivraShortcut4", "launchPivraShortcut5"}},
      {"loadouts.overlays.loadoutSwitched", {"title", "content"}},
      {"main", {"windowTitle"}},
      {"main.taskbar", {"openClient", "exitCore"}},
      {"main.language",
       {"en_US", "ru_RU", "fr", "de", "es", "zh_hans", "zh_hant", "zh_HK", "ko", "ja", "it", "pt", "pt_br",
        "systemDefault"}},
      {"main.update", {"taskbarNotificationTitle", "taskbarNotificationText"}},
      {"main.update.inAppUpdate.downloadNotification", {"title", "text"}},
      {"main.update.inAppUpdate.installNotification", {"title", "text"}},
      {"main.update.inAppUpdate.downloadFailureNotification", {"title", "text1", "text2"}},
      {"main.update.inAppUpdate.verificationFailureNotification", {"title", "text1", "text2"}},
      {"main.myDevices.errors", {"alreadyOwned", "invalidProductCode", "loginRequired", "anErrorOccurred"}},
      {"main.backgroundInstall", {"installFailed"}},
      {"main.library.scanners",
       {"steam", "origin", "galaxy", "battlenet", "twitch", "windowsgameexplorer", "riot", "uplay", "epic", "appx",
        "minecraft", "mtgarena", "wargaming"}},
      {"main.toast.tovaOnboarding", {"title", "body", "button1"}},
      {"nativeLanguage.language",
       {"en_US", "ru_RU", "fr", "de", "es", "zh_hans", "zh_hant", "zh_HK", "ko", "ja", "it", "pt", "pt_br"}},
      {"deviceConfig", {"showConfigsBtn"}},
      {"deviceConfig.deviceSync.outOfSyncPopUp", {"Title", "Text"}},
      {"gameEvents", {"deaths", "kills", "roundStart"}},
      {"reelmark", {"defaultClipTitle", "defaultDesktopModeClipTitle", "defaultTrimClipTitle"}},
      {"reelmark.notification.newClips", {"text"}},
      {"reelmark.notification.newClips.title", {"singular", "plural"}},
      {"reelmark.settings.overlaysNotifications.gameOverlay.overlays",
       {"clipCaptured", "reelmarkActiveContent", "reelmarkActiveTitle", "desktopModeActivatedTitle",
        "desktopModeActivatedContent", "desktopModeDeactivatedTitle"}},
      {"reelmark.settings.autocapture", {"title"}},
      {"reelmark.status", {"runningGameDetected"}},
      {"reelmark.timelineEvents",
       {"bought", "died", "gotFlashed", "killedEnemy", "killedEnemyWithHeadshot", "roundLost", "roundWon", "thrown"}},
      {"reelmark.autoClipTitle",
       {"csgo_headshot_kill_event",     "csgo_knife_kill_event",        "csgo_triple_kill_event",
        "low_health_kill_event",        "multi_kill_event",             "lol_baron_steal",
        "lol_dragon_steal",             "lol_herald_steal",             "valorant_ace",
        "valorant_clutch",              "valorant_flawless",            "valorant_headshot_kill_event",
        "valorant_teamAce",             "valorant_thrifty",             "valorant_triple_kill_event",
        "fortnite_double_kill",         "fortnite_headshot",            "fortnite_impossible_shot",
        "fortnite_multikill",           "fortnite_top_3",               "fortnite_victory_royale",
        "fortnite_bounty_kill",         "fortnite_distance_shot",       "fortnite_match_complete",
        "fortnite_quest_complete",      "brawlhalla_berserk",           "brawlhalla_dominating",
        "brawlhalla_double_ko",         "brawlhalla_game_over",         "brawlhalla_triple_ko",
        "apex_legends_elimination",     "apex_legends_multi_dominate",  "apex_legends_multi_elim",
        "apex_legends_multi_knock",     "apex_legends_victory",         "genshin_wish_10x",
        "rocket_league_you_goal",       "rocket_league_you_shot_on_goal", "rocket_league_you_demolition",
        "rocket_league_you_assist",     "rocket_league_you_epic_save",  "fall_guys_qualified",
        "fall_guys_eliminated",         "fall_guys_roundover",          "fall_guys_winner",
        "overwatch_round_potg",         "overwatch_round_teamkill",     "overwatch_you_multikill",
        "overwatch_you_elimination",    "call_of_duty_wz_kill",         "call_of_duty_wz_double_kill",
        "call_of_duty_wz_multi_kill",   "call_of_duty_wz_gulag_win",    "call_of_duty_wz_victory",
        "call_of_duty_bo6_headshot",    "call_of_duty_bo6_long_shot",   "call_of_duty_bo6_multi_kill",
        "call_of_duty_bo7_multi_kill",  "call_of_duty_bo7_headshot",    "call_of_duty_bo7_longshot",
        "destiny_2_victory",            "destiny_2_wrecking_crew",      "destiny_2_double_play",
        "destiny_2_triple_play",        "destiny_2_slayer",             "destiny_2_reaper",
        "diablo_iv_dungeon",            "diablo_iv_reward",             "diablo_iv_world_boss",
        "escape_from_tarkov_death",     "rainbow_six_siege_kill",       "rainbow_six_siege_headshot",
        "rainbow_six_siege_victory",    "rainbow_six_siege_defeat",     "voice_detect_laugh",
        "helldivers_2_kill_streak_20",  "helldivers_2_kill_streak_50",  "helldivers_2_kill_streak_100",
        "helldivers_2_eliminated",      "pubg_kill",                    "pubg_death",
        "pubg_long_shot",               "pubg_multi_kill",              "pubg_top1",
        "poe2_boss_defeat",             "poe2_death",                   "marvel_rivals_overtime",
        "marvel_rivals_multikill",      "battlefield_6_ballistic",      "battlefield_6_double_kill",
        "battlefield_6_headshot",       "battlefield_6_marauder",       "battlefield_6_quad_kill",
        "battlefield_6_tank_buster",    "battlefield_6_triple_kill",    "battlefield_6_redsec_kill",
        "battlefield_6_redsec_victory", "street_fighter_6_perfect"}},
  };
  return spec;
}

// One part of a dotted key, either a text or a group. The two names serve the two directions:
// `name` is matched while a file is read, `lookup` while a key is looked up.
struct Node {
  std::string name;    // the key in the file
  std::string lookup;  // the name with its first letter in upper case
  int text = -1;       // index into the values, for a text; -1 for a group
  // Held by pointer, so the Node* that Child returns stays valid when later siblings make the
  // vector grow.
  std::vector<std::unique_ptr<Node>> children;
  bool IsGroup() const { return text < 0; }
};

// Decodes the first rune instead of the first byte, so a letter of several bytes is not split; the
// rest is copied unchanged. "en_US" becomes "En_US", and an empty text stays empty.
std::string UpperFirst(std::string_view s) {
  if (s.empty()) return {};
  auto first = base::utf8::DecodeRune(s);
  std::string out = base::utf8::EncodeRune(base::unicode::ToUpper(first.rune));
  out.append(s.substr(first.size));
  return out;
}

struct Tree {
  Node root;  // the group under "locale"
  // keys[i] is the full dotted key of the text whose Node holds i.
  std::vector<std::string> keys;
};

// Finds the child by its exact name or appends a new one, so groups with a common beginning share
// nodes: "main.taskbar" and "main.language" hang under the one "main".
Node* Child(Node& group, std::string_view name) {
  for (auto& c : group.children)
    if (c->name == name) return c.get();
  auto node = std::make_unique<Node>();
  node->name = std::string(name);
  node->lookup = UpperFirst(name);
  group.children.push_back(std::move(node));
  return group.children.back().get();
}

// Builds the tree on the first call; the language makes the initialization of a local static
// happen once even when threads race for it. Afterwards it is const, so Fill and Lookup read it
// without a lock.
const Tree& TheTree() {
  static const Tree tree = [] {
    Tree t;
    for (const auto& group : Spec()) {
      Node* at = &t.root;
      for (auto part : base::strings::Split(group.path, ".")) at = Child(*at, part);
      for (auto text : group.texts) {
        Node* leaf = Child(*at, text);
        // The index is the size before the push, so the text and its entry in `keys` get the same
        // number, and `values_`, sized from `keys`, has a slot for each.
        leaf->text = static_cast<int>(t.keys.size());
        t.keys.push_back(base::Sprintf("%s.%s", group.path, text));
      }
    }
    return t;
  }();
  return tree;
}

// Names the JSON type for an error message. The last line stands for objects alone, since the
// callers have dealt with null before they ask.
const char* JsonKind(const nlohmann::json& v) {
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "bool";
  if (v.is_number()) return "number";
  if (v.is_array()) return "array";
  return "object";
}

// The child of `group` that the file's key `key` fills: the exact name, else the first that
// matches without regard to case.
const Node* FindForKey(const Node& group, std::string_view key) {
  // Two passes, so that an exact match wins over an earlier sibling that differs only in case.
  for (const auto& c : group.children)
    if (c->name == key) return c.get();
  // Here a file's "title" under "deviceConfig.deviceSync.outOfSyncPopUp" finds the tree's "Title".
  for (const auto& c : group.children)
    if (base::strings::EqualFold(c->name, key)) return c.get();
  return nullptr;
}

// Copies the texts of one JSON object into `values` and calls itself for each known group, so its
// depth is bounded by the tree and not by the file. It writes as it goes: after an error `values`
// may be partly filled and has to be dropped, as Parse does. nlohmann::json iterates an object in
// key order, so when "WINDOWTITLE" and "windowTitle" both occur, the second, sorting later, is the
// one that stays.
base::Status Fill(const Node& group, const nlohmann::json& object, const std::string& where,
                  std::vector<std::string>& values) {
  for (const auto& [key, value] : object.items()) {
    const Node* node = FindForKey(group, key);
    // This test comes before the type checks, so an unknown key with the value 5 is no error, and
    // null for a whole group leaves the texts below it alone.
    if (!node || value.is_null()) continue;
    // The path takes the tree's spelling, so a 5 under "WINDOWTITLE" is reported for
    // locale.main.windowTitle.
    std::string path = base::Sprintf("%s.%s", where, node->name);
    if (!node->IsGroup()) {
      if (!value.is_string())
        return base::Fail(base::Errorf("json: cannot unmarshal %s into locale field %s of type string", JsonKind(value), path));
      values[node->text] = value.get<std::string>();
      continue;
    }
    if (!value.is_object())
      return base::Fail(base::Errorf("json: cannot unmarshal %s into locale field %s of type struct", JsonKind(value), path));
    if (auto st = Fill(*node, value, path, values); !st) return st;
  }
  return {};
}

}  // namespace

// One empty text for each key, so a key that the file does not fill looks up as "" and not as an
// error.
LocaleTexts::LocaleTexts() : values_(TheTree().keys.size()) {}

std::vector<std::string> LocaleTexts::Keys() { return TheTree().keys; }

// Fills a new object and hands it out only when the whole file has been read, so a caller gets
// either the finished texts or the error, not a tree that was broken off halfway.
base::Result<std::shared_ptr<const LocaleTexts>> LocaleTexts::Parse(std::string_view text) {
  if (auto st = base::JsonValidate(text); !st) return base::Fail(st.error());
  auto doc = base::JsonParse(text);
  if (!doc) return base::Fail(doc.error());
  // A file that holds just null is taken as one without texts: each key then looks up as empty. An
  // array such as [] fails here.
  if (!doc->is_object() && !doc->is_null())
    return base::Fail(base::Errorf("json: cannot unmarshal %s into the locale file of type struct", JsonKind(*doc)));
  // The constructor is private, which rules out std::make_shared.
  std::shared_ptr<LocaleTexts> out(new LocaleTexts());
  if (doc->is_object()) {
    for (const auto& [key, value] : doc->items()) {
      // The loop does not stop at the first match: "LOCALE" and "locale" in one file both go into
      // the same values.
      if (!base::strings::EqualFold(key, "locale") || value.is_null()) continue;
      if (!value.is_object())
        return base::Fail(base::Errorf("json: cannot unmarshal %s into locale field locale of type struct", JsonKind(value)));
      if (auto st = Fill(TheTree().root, value, "locale", out->values_); !st) return base::Fail(st.error());
    }
  }
  return std::shared_ptr<const LocaleTexts>(std::move(out));
}

// Walks down from the root one part at a time and ends with an index into this file's values. For
// "main.windowTitle" it passes "Main" and "WindowTitle" and returns values_[14].
base::Result<std::string> LocaleTexts::Lookup(std::string_view key) const {
  const Node* at = &TheTree().root;
  for (auto part : base::strings::Split(key, ".")) {
    // Checked before the search: in "main.windowTitle.more" the part "more" arrives while `at` is
    // a text, which has no children to look through.
    if (!at->IsGroup()) return base::Fail("cannot call fieldByName on non-struct values");
    // Only the first letter is levelled: "en_US" and "En_US" both want "En_US", whereas "EN_US"
    // stays as it is and finds nothing.
    std::string want = UpperFirst(part);
    const Node* next = nullptr;
    for (const auto& c : at->children)
      if (c->lookup == want) next = c.get();
    // The message quotes the part as the caller wrote it, not the form used for matching.
    if (!next)
      return base::Fail(base::Errorf("locale struct does not contain the specified key (part %s of full key %s)", part, key));
    at = next;
  }
  // A key that ends at a group names no text; no caller asks for one.
  if (at->IsGroup()) return base::Fail(base::Errorf("locale key %s names a group of texts, not a text", key));
  return values_[at->text];
}

}  // namespace tova::localization
