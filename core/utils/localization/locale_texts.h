// The fixed tree of texts the core shows, as the hub's "locale" answer fills it: 195 texts under
// the one member "locale". Each record's fields are named by their lookup names (their JSON key
// with the first letter in upper case); the two exceptions are `MainTexts::Library::Scanners`
// ("storefronts") and its `MTGArena` ("mtgarena"), which the lookup knows by these names.
// Texts the hub sends outside this tree are dropped; a text it never sent stays empty.
#pragma once

#include <string>

#include "lib/base/json.h"

namespace core::utils::localization {

// Declares the tree of display texts as nested plain structs, one for each JSON object, with
// strings as leaves and the inner records held by value. Each struct's static `JsonDecl` pairs its
// members with their JSON keys through member pointers, so a decoder that starts at the root
// record at the end can go down level by level and fill the strings. Inner structs stand before
// the ones that hold them, because a by-value member needs a complete type. A text's key path is
// set only by the chain of records around it, so moving a member to another struct changes where
// it is read from.
struct DrevonSettingsOverlaysNotificationsBatteryOverlaysLowBatteryTexts {
  // Filled from `locale.drevon.settings.overlaysNotifications.batteryOverlays.lowBattery.title`,
  // that is, five objects below `locale`.
  std::string Title;
  // Static, so the table can be had without an object. The body may name the struct's own members
  // although it stands inside the struct, since a class counts as complete within its member
  // function bodies.
  static base::JsonFields JsonDecl() {
    // The first value repeats the struct's name as a plain string, which the compiler does not
    // compare with the type, so a rename has to change both. A misspelt member pointer fails to
    // compile; a misspelt key compiles and the text just stays empty.
    return {"DrevonSettingsOverlaysNotificationsBatteryOverlaysLowBatteryTexts",
            {base::JsonField<&DrevonSettingsOverlaysNotificationsBatteryOverlaysLowBatteryTexts::Title>("title")}};
  }
};

// Holds no text of its own and exists because the JSON has an object at this level. Folding it
// into its holder would shorten the key path, and the hub's `lowBattery` object would no longer be
// found.
struct DrevonSettingsOverlaysNotificationsBatteryOverlaysTexts {
  DrevonSettingsOverlaysNotificationsBatteryOverlaysLowBatteryTexts LowBattery;
  static base::JsonFields JsonDecl() {
    return {"DrevonSettingsOverlaysNotificationsBatteryOverlaysTexts",
            {base::JsonField<&DrevonSettingsOverlaysNotificationsBatteryOverlaysTexts::LowBattery>("lowBattery")}};
  }
};

// `overlaysNotifications` is also a key under `reelmark.settings`, with other contents and its own
// type. The struct names spell out the path from the top, which keeps the two apart in this one
// namespace.
struct DrevonSettingsOverlaysNotificationsTexts {
  DrevonSettingsOverlaysNotificationsBatteryOverlaysTexts BatteryOverlays;
  static base::JsonFields JsonDecl() {
    return {"DrevonSettingsOverlaysNotificationsTexts",
            {base::JsonField<&DrevonSettingsOverlaysNotificationsTexts::BatteryOverlays>("batteryOverlays")}};
  }
};

// Three branches have a `settings` object (`drevon`, `general` and `reelmark`), each with its own
// struct; a member added here appears in this branch only.
struct DrevonSettingsTexts {
  DrevonSettingsOverlaysNotificationsTexts OverlaysNotifications;
  static base::JsonFields JsonDecl() {
    return {"DrevonSettingsTexts",
            {base::JsonField<&DrevonSettingsTexts::OverlaysNotifications>("overlaysNotifications")}};
  }
};

// A chain of single-member records down to one string: the whole `drevon` branch carries one text,
// the low-battery title.
struct DrevonTexts {
  DrevonSettingsTexts Settings;
  static base::JsonFields JsonDecl() {
    return {"DrevonTexts",
            {base::JsonField<&DrevonTexts::Settings>("settings")}};
  }
};

// The object is `linkedAccounts` and the text in it `linkAccount`, so the path ends
// `LinkedAccounts`, `LinkAccount`. The two names differ by two letters and are easily swapped.
struct GeneralSettingsLinkedAccountsTexts {
  std::string LinkAccount;
  static base::JsonFields JsonDecl() {
    return {"GeneralSettingsLinkedAccountsTexts",
            {base::JsonField<&GeneralSettingsLinkedAccountsTexts::LinkAccount>("linkAccount")}};
  }
};

// Only the linked-accounts object is kept from `general.settings`; a sibling the hub adds needs a
// member and a table entry here before it can be read.
struct GeneralSettingsTexts {
  GeneralSettingsLinkedAccountsTexts LinkedAccounts;
  static base::JsonFields JsonDecl() {
    return {"GeneralSettingsTexts",
            {base::JsonField<&GeneralSettingsTexts::LinkedAccounts>("linkedAccounts")}};
  }
};

// Like the `drevon` branch, this one leads to a single text, at
// `general.settings.linkedAccounts.linkAccount`.
struct GeneralTexts {
  GeneralSettingsTexts Settings;
  static base::JsonFields JsonDecl() {
    return {"GeneralTexts",
            {base::JsonField<&GeneralTexts::Settings>("settings")}};
  }
};

// Raising the first letter of each part of a key path gives the chain of fields:
// `main.taskbar.exitCore` becomes `Main`, `Taskbar`, `ExitCore`. Renaming a field therefore
// changes the name it is looked up by, even though the JSON would still decode into it.
struct MainTaskbarTexts {
  std::string OpenClient, ExitCore;
  static base::JsonFields JsonDecl() {
    return {"MainTaskbarTexts",
            {base::JsonField<&MainTaskbarTexts::OpenClient>("openClient"),
             base::JsonField<&MainTaskbarTexts::ExitCore>("exitCore")}};
  }
};

// Fourteen texts: the same thirteen keys as the record under `nativeLanguage`, plus
// `systemDefault`. The two records are separate types, so a language added to one is not added to
// the other.
struct MainLanguageTexts {
  // Only the first letter is raised; the underscores and the case of the rest stay as in the key,
  // so `zh_HK` gives `Zh_HK` while `pt_br` gives `Pt_br`. Making the spellings uniform would break
  // the rule that leads from key to field.
  std::string En_US, Ru_RU, Fr, De, Es, Zh_hans, Zh_hant, Zh_HK, Ko, Ja, It, Pt, Pt_br, SystemDefault;
  static base::JsonFields JsonDecl() {
    return {"MainLanguageTexts",
            {base::JsonField<&MainLanguageTexts::En_US>("en_US"),
             base::JsonField<&MainLanguageTexts::Ru_RU>("ru_RU"),
             base::JsonField<&MainLanguageTexts::Fr>("fr"),
             base::JsonField<&MainLanguageTexts::De>("de"),
             base::JsonField<&MainLanguageTexts::Es>("es"),
             base::JsonField<&MainLanguageTexts::Zh_hans>("zh_hans"),
             base::JsonField<&MainLanguageTexts::Zh_hant>("zh_hant"),
             base::JsonField<&MainLanguageTexts::Zh_HK>("zh_HK"),
             base::JsonField<&MainLanguageTexts::Ko>("ko"),
             base::JsonField<&MainLanguageTexts::Ja>("ja"),
             base::JsonField<&MainLanguageTexts::It>("it"),
             base::JsonField<&MainLanguageTexts::Pt>("pt"),
             base::JsonField<&MainLanguageTexts::Pt_br>("pt_br"),
             base::JsonField<&MainLanguageTexts::SystemDefault>("systemDefault")}};
  }
};

// First of four records for the in-app update. This one and the install record each have one
// `text`, while the two failure records split theirs into `text1` and `text2`.
struct MainUpdateInAppUpdateDownloadNotificationTexts {
  std::string Title, Text;
  static base::JsonFields JsonDecl() {
    return {"MainUpdateInAppUpdateDownloadNotificationTexts",
            {base::JsonField<&MainUpdateInAppUpdateDownloadNotificationTexts::Title>("title"),
             base::JsonField<&MainUpdateInAppUpdateDownloadNotificationTexts::Text>("text")}};
  }
};

// Same keys as the download record but a type of its own, because each `JsonDecl` belongs to one
// struct and points at that struct's members.
struct MainUpdateInAppUpdateInstallNotificationTexts {
  std::string Title, Text;
  static base::JsonFields JsonDecl() {
    return {"MainUpdateInAppUpdateInstallNotificationTexts",
            {base::JsonField<&MainUpdateInAppUpdateInstallNotificationTexts::Title>("title"),
             base::JsonField<&MainUpdateInAppUpdateInstallNotificationTexts::Text>("text")}};
  }
};

// The body comes as two separate texts, and the digit is part of the key. Nothing here joins them:
// whoever shows the notification reads both, and either one can be empty by itself if the hub left
// it out.
struct MainUpdateInAppUpdateDownloadFailureNotificationTexts {
  std::string Title, Text1, Text2;
  static base::JsonFields JsonDecl() {
    return {"MainUpdateInAppUpdateDownloadFailureNotificationTexts",
            {base::JsonField<&MainUpdateInAppUpdateDownloadFailureNotificationTexts::Title>("title"),
             base::JsonField<&MainUpdateInAppUpdateDownloadFailureNotificationTexts::Text1>("text1"),
             base::JsonField<&MainUpdateInAppUpdateDownloadFailureNotificationTexts::Text2>("text2")}};
  }
};

// Has the same three keys as the download-failure record, so only the holder's key,
// `verificationFailureNotification`, decides which texts land here.
struct MainUpdateInAppUpdateVerificationFailureNotificationTexts {
  std::string Title, Text1, Text2;
  static base::JsonFields JsonDecl() {
    return {"MainUpdateInAppUpdateVerificationFailureNotificationTexts",
            {base::JsonField<&MainUpdateInAppUpdateVerificationFailureNotificationTexts::Title>("title"),
             base::JsonField<&MainUpdateInAppUpdateVerificationFailureNotificationTexts::Text1>("text1"),
             base::JsonField<&MainUpdateInAppUpdateVerificationFailureNotificationTexts::Text2>("text2")}};
  }
};

// Gathers the four notifications as objects of their own. Each is filled independently, so an
// answer without one of them leaves just that record's strings empty.
struct MainUpdateInAppUpdateTexts {
  MainUpdateInAppUpdateDownloadNotificationTexts DownloadNotification;
  MainUpdateInAppUpdateInstallNotificationTexts InstallNotification;
  MainUpdateInAppUpdateDownloadFailureNotificationTexts DownloadFailureNotification;
  MainUpdateInAppUpdateVerificationFailureNotificationTexts VerificationFailureNotification;
  // The four nested types look alike to a decoder, with `title` and text keys in each. Swapping
  // two member pointers here would still compile and decode, but put the install texts where the
  // download texts belong, so check each pointer against its key.
  static base::JsonFields JsonDecl() {
    return {"MainUpdateInAppUpdateTexts",
            {base::JsonField<&MainUpdateInAppUpdateTexts::DownloadNotification>("downloadNotification"),
             base::JsonField<&MainUpdateInAppUpdateTexts::InstallNotification>("installNotification"),
             base::JsonField<&MainUpdateInAppUpdateTexts::DownloadFailureNotification>("downloadFailureNotification"),
             base::JsonField<&MainUpdateInAppUpdateTexts::VerificationFailureNotification>("verificationFailureNotification")}};
  }
};

// Mixes a nested record with two strings of its own: `main.update.inAppUpdate` is an object, while
// the taskbar notification's title and text lie directly under `main.update`.
struct MainUpdateTexts {
  MainUpdateInAppUpdateTexts InAppUpdate;
  // These two are flat keys with the prefix written into the name, `taskbarNotificationTitle` and
  // `taskbarNotificationText`. There is no `taskbarNotification` object, so a path with that extra
  // step finds nothing.
  std::string TaskbarNotificationTitle, TaskbarNotificationText;
  // The table lists the strings first although the struct declares the nested record first.
  // Members are paired by pointer and not by position, so the two orders need not agree.
  static base::JsonFields JsonDecl() {
    return {"MainUpdateTexts",
            {base::JsonField<&MainUpdateTexts::TaskbarNotificationTitle>("taskbarNotificationTitle"),
             base::JsonField<&MainUpdateTexts::TaskbarNotificationText>("taskbarNotificationText"),
             base::JsonField<&MainUpdateTexts::InAppUpdate>("inAppUpdate")}};
  }
};

// One text for each named error, at paths such as `main.myDevices.errors.loginRequired`. Which
// failure picks which text is not decided here.
struct MainMyDevicesErrorsTexts {
  std::string AlreadyOwned, InvalidProductCode, LoginRequired, AnErrorOccurred;
  static base::JsonFields JsonDecl() {
    return {"MainMyDevicesErrorsTexts",
            {base::JsonField<&MainMyDevicesErrorsTexts::AlreadyOwned>("alreadyOwned"),
             base::JsonField<&MainMyDevicesErrorsTexts::InvalidProductCode>("invalidProductCode"),
             base::JsonField<&MainMyDevicesErrorsTexts::LoginRequired>("loginRequired"),
             base::JsonField<&MainMyDevicesErrorsTexts::AnErrorOccurred>("anErrorOccurred")}};
  }
};

// Only the `errors` object of `myDevices` is read. The level has to stay, since the key path
// passes through it.
struct MainMyDevicesTexts {
  MainMyDevicesErrorsTexts Errors;
  static base::JsonFields JsonDecl() {
    return {"MainMyDevicesTexts",
            {base::JsonField<&MainMyDevicesTexts::Errors>("errors")}};
  }
};

// A single text directly under `main.backgroundInstall`, with no title beside it, unlike the
// update notifications.
struct MainBackgroundInstallTexts {
  std::string InstallFailed;
  static base::JsonFields JsonDecl() {
    return {"MainBackgroundInstallTexts",
            {base::JsonField<&MainBackgroundInstallTexts::InstallFailed>("installFailed")}};
  }
};

// Thirteen names, one string each. The set is closed: a storefront the hub adds stays unread until
// it gets both a member here and an entry in the table.
struct MainLibraryScannersTexts {
  // Raising the first letter of `mtgarena` would give `Mtgarena`, which is no field here, so code
  // that derives field names from keys needs a special case for it. The other twelve follow the
  // rule, even the long `windowsgameexplorer`, which becomes `Windowsgameexplorer` with one
  // capital.
  std::string Steam, Origin, Galaxy, Battlenet, Twitch, Windowsgameexplorer, Riot, Uplay, Epic, Appx,
      Minecraft, MTGArena, Wargaming;
  static base::JsonFields JsonDecl() {
    return {"MainLibraryScannersTexts",
            {base::JsonField<&MainLibraryScannersTexts::Steam>("steam"),
             base::JsonField<&MainLibraryScannersTexts::Origin>("origin"),
             base::JsonField<&MainLibraryScannersTexts::Galaxy>("galaxy"),
             base::JsonField<&MainLibraryScannersTexts::Battlenet>("battlenet"),
             base::JsonField<&MainLibraryScannersTexts::Twitch>("twitch"),
             base::JsonField<&MainLibraryScannersTexts::Windowsgameexplorer>("windowsgameexplorer"),
             base::JsonField<&MainLibraryScannersTexts::Riot>("riot"),
             base::JsonField<&MainLibraryScannersTexts::Uplay>("uplay"),
             base::JsonField<&MainLibraryScannersTexts::Epic>("epic"),
             base::JsonField<&MainLibraryScannersTexts::Appx>("appx"),
             base::JsonField<&MainLibraryScannersTexts::Minecraft>("minecraft"),
             base::JsonField<&MainLibraryScannersTexts::MTGArena>("mtgarena"),
             base::JsonField<&MainLibraryScannersTexts::Wargaming>("wargaming")}};
  }
};

// JSON path and field path part ways at this level: `main.library.storefronts.steam` is stored in
// `Main`, `Library`, `Scanners`, `Steam`.
struct MainLibraryTexts {
  MainLibraryScannersTexts Scanners;
  static base::JsonFields JsonDecl() {
    // The key has to stay `storefronts` to match what the hub sends, and the member has to stay
    // `Scanners` to match what the lookup asks for. Renaming either one to agree with the other
    // breaks that side.
    return {"MainLibraryTexts",
            {base::JsonField<&MainLibraryTexts::Scanners>("storefronts")}};
  }
};

// A toast with title, body and one button label. The key is `button1`, digit included, although
// there is no second button in the record.
struct MainToastTovaOnboardingTexts {
  std::string Title, Body, Button1;
  static base::JsonFields JsonDecl() {
    return {"MainToastTovaOnboardingTexts",
            {base::JsonField<&MainToastTovaOnboardingTexts::Title>("title"),
             base::JsonField<&MainToastTovaOnboardingTexts::Body>("body"),
             base::JsonField<&MainToastTovaOnboardingTexts::Button1>("button1")}};
  }
};

// One member for each toast. A further toast would get its own struct above this one and a member
// and table entry here.
struct MainToastTexts {
  MainToastTovaOnboardingTexts TovaOnboarding;
  static base::JsonFields JsonDecl() {
    return {"MainToastTexts",
            {base::JsonField<&MainToastTexts::TovaOnboarding>("tovaOnboarding")}};
  }
};

// Holds 50 of the 195 texts: taskbar 2, language 14, update 12, devices 4, background install 1,
// library 13, toast 3 and the window title.
struct MainTexts {
  MainTaskbarTexts Taskbar;
  MainLanguageTexts Language;
  MainUpdateTexts Update;
  MainMyDevicesTexts MyDevices;
  MainBackgroundInstallTexts BackgroundInstall;
  MainLibraryTexts Library;
  MainToastTexts Toast;
  // The only text directly under `main`; the other seven members are objects. Its path is
  // `main.windowTitle`.
  std::string WindowTitle;
  static base::JsonFields JsonDecl() {
    return {"MainTexts",
            {base::JsonField<&MainTexts::Taskbar>("taskbar"),
             base::JsonField<&MainTexts::Language>("language"),
             base::JsonField<&MainTexts::Update>("update"),
             base::JsonField<&MainTexts::MyDevices>("myDevices"),
             base::JsonField<&MainTexts::BackgroundInstall>("backgroundInstall"),
             base::JsonField<&MainTexts::Library>("library"),
             base::JsonField<&MainTexts::Toast>("toast"),
             base::JsonField<&MainTexts::WindowTitle>("windowTitle")}};
  }
};

// Both keys begin with a capital here, unlike the `title` and `text` of the other records. Raising
// the first letter changes nothing, so the fields still follow the naming rule, but a table copied
// from another record would carry the wrong keys.
struct DeviceConfigDeviceSyncOutOfSyncPopUpTexts {
  std::string Title, Text;
  static base::JsonFields JsonDecl() {
    return {"DeviceConfigDeviceSyncOutOfSyncPopUpTexts",
            {base::JsonField<&DeviceConfigDeviceSyncOutOfSyncPopUpTexts::Title>("Title"),
             base::JsonField<&DeviceConfigDeviceSyncOutOfSyncPopUpTexts::Text>("Text")}};
  }
};

// The path to the pop-up's title is `deviceConfig.deviceSync.outOfSyncPopUp.Title`, with the
// capital only in the last part.
struct DeviceConfigDeviceSyncTexts {
  DeviceConfigDeviceSyncOutOfSyncPopUpTexts OutOfSyncPopUp;
  static base::JsonFields JsonDecl() {
    return {"DeviceConfigDeviceSyncTexts",
            {base::JsonField<&DeviceConfigDeviceSyncTexts::OutOfSyncPopUp>("outOfSyncPopUp")}};
  }
};

// Not the record used for `main.taskbar`: both holders call their key `taskbar`, but this one has
// the configuration menu's title, and the other the two entries `openClient` and `exitCore`.
struct DeviceConfigTaskbarTexts {
  std::string ConfigMenuTitle;
  static base::JsonFields JsonDecl() {
    return {"DeviceConfigTaskbarTexts",
            {base::JsonField<&DeviceConfigTaskbarTexts::ConfigMenuTitle>("configMenuTitle")}};
  }
};

// Four texts in all: two in the pop-up, one for the taskbar and `showConfigsBtn` directly at this
// level.
struct DeviceConfigTexts {
  DeviceConfigDeviceSyncTexts DeviceSync;
  DeviceConfigTaskbarTexts Taskbar;
  std::string ShowConfigsBtn;
  static base::JsonFields JsonDecl() {
    return {"DeviceConfigTexts",
            {base::JsonField<&DeviceConfigTexts::ShowConfigsBtn>("showConfigsBtn"),
             base::JsonField<&DeviceConfigTexts::DeviceSync>("deviceSync"),
             base::JsonField<&DeviceConfigTexts::Taskbar>("taskbar")}};
  }
};

// Three texts directly under `gameEvents`. They are separate from `reelmark.timelineEvents`, which
// has keys of similar meaning such as `died` and `killedEnemy`; filling one branch does not fill
// the other.
struct GameEventsTexts {
  std::string Deaths, Kills, RoundStart;
  static base::JsonFields JsonDecl() {
    return {"GameEventsTexts",
            {base::JsonField<&GameEventsTexts::Deaths>("deaths"),
             base::JsonField<&GameEventsTexts::Kills>("kills"),
             base::JsonField<&GameEventsTexts::RoundStart>("roundStart")}};
  }
};

// The same thirteen keys, in the same order, as `main.language` without `systemDefault`. Code that
// walks both records by name must allow for the one entry that exists only there.
struct NativeLanguageLanguageTexts {
  std::string En_US, Ru_RU, Fr, De, Es, Zh_hans, Zh_hant, Zh_HK, Ko, Ja, It, Pt, Pt_br;
  static base::JsonFields JsonDecl() {
    return {"NativeLanguageLanguageTexts",
            {base::JsonField<&NativeLanguageLanguageTexts::En_US>("en_US"),
             base::JsonField<&NativeLanguageLanguageTexts::Ru_RU>("ru_RU"),
             base::JsonField<&NativeLanguageLanguageTexts::Fr>("fr"),
             base::JsonField<&NativeLanguageLanguageTexts::De>("de"),
             base::JsonField<&NativeLanguageLanguageTexts::Es>("es"),
             base::JsonField<&NativeLanguageLanguageTexts::Zh_hans>("zh_hans"),
             base::JsonField<&NativeLanguageLanguageTexts::Zh_hant>("zh_hant"),
             base::JsonField<&NativeLanguageLanguageTexts::Zh_HK>("zh_HK"),
             base::JsonField<&NativeLanguageLanguageTexts::Ko>("ko"),
             base::JsonField<&NativeLanguageLanguageTexts::Ja>("ja"),
             base::JsonField<&NativeLanguageLanguageTexts::It>("it"),
             base::JsonField<&NativeLanguageLanguageTexts::Pt>("pt"),
             base::JsonField<&NativeLanguageLanguageTexts::Pt_br>("pt_br")}};
  }
};

// The `language` level has no siblings but is part of the path: the text is at
// `nativeLanguage.language.pt_br`, against `main.language.pt_br` for the other list.
struct NativeLanguageTexts {
  NativeLanguageLanguageTexts Language;
  static base::JsonFields JsonDecl() {
    return {"NativeLanguageTexts",
            {base::JsonField<&NativeLanguageTexts::Language>("language")}};
  }
};

// By far the largest record, with 100 of the 195 texts, all flat strings. The game is only a
// prefix of the key and not an object, so there is no per-game group to walk; a few entries, such
// as `multi_kill_event`, carry no game prefix.
struct ReelmarkAutoClipTitleTexts {
  // Spellings differ between entries and have to be taken as they are:
  // `call_of_duty_bo6_long_shot` but `call_of_duty_bo7_longshot`, `fortnite_multikill` but
  // `pubg_multi_kill`, `fortnite_top_3` but `pubg_top1`. A capital inside a key is kept too, so
  // `valorant_teamAce` gives `Valorant_teamAce`. A name guessed from a neighbour may not exist.
  std::string Csgo_headshot_kill_event, Csgo_knife_kill_event, Csgo_triple_kill_event, Low_health_kill_event,
      Multi_kill_event, Lol_baron_steal, Lol_dragon_steal, Lol_herald_steal, Valorant_ace, Valorant_clutch,
      Valorant_flawless, Valorant_headshot_kill_event, Valorant_teamAce, Valorant_thrifty,
      Valorant_triple_kill_event, Fortnite_double_kill, Fortnite_headshot, Fortnite_impossible_shot,
      Fortnite_multikill, Fortnite_top_3, Fortnite_victory_royale, Fortnite_bounty_kill,
      Fortnite_distance_shot, Fortnite_match_complete, Fortnite_quest_complete, Brawlhalla_berserk,
      Brawlhalla_dominating, Brawlhalla_double_ko, Brawlhalla_game_over, Brawlhalla_triple_ko,
      Apex_legends_elimination, Apex_legends_multi_dominate, Apex_legends_multi_elim,
      Apex_legends_multi_knock, Apex_legends_victory, Genshin_wish_10x, Rocket_league_you_goal,
      Rocket_league_you_shot_on_goal, Rocket_league_you_demolition, Rocket_league_you_assist,
      Rocket_league_you_epic_save, Fall_guys_qualified, Fall_guys_eliminated, Fall_guys_roundover,
      Fall_guys_winner, Overwatch_round_potg, Overwatch_round_teamkill, Overwatch_you_multikill,
      Overwatch_you_elimination, Call_of_duty_wz_kill, Call_of_duty_wz_double_kill,
      Call_of_duty_wz_multi_kill, Call_of_duty_wz_gulag_win, Call_of_duty_wz_victory,
      Call_of_duty_bo6_headshot, Call_of_duty_bo6_long_shot, Call_of_duty_bo6_multi_kill,
      Call_of_duty_bo7_multi_kill, Call_of_duty_bo7_headshot, Call_of_duty_bo7_longshot, Destiny_2_victory,
      Destiny_2_triple_play, Destiny_2_double_play, Destiny_2_wrecking_crew, Destiny_2_slayer,
      Destiny_2_reaper, Diablo_iv_dungeon, Diablo_iv_reward, Diablo_iv_world_boss, Escape_from_tarkov_death,
      Rainbow_six_siege_kill, Rainbow_six_siege_headshot, Rainbow_six_siege_victory,
      Rainbow_six_siege_defeat, Voice_detect_laugh, Helldivers_2_kill_streak_20, Helldivers_2_kill_streak_50,
      Helldivers_2_kill_streak_100, Helldivers_2_eliminated, Pubg_kill, Pubg_death, Pubg_long_shot,
      Pubg_multi_kill, Pubg_top1, Threedat_high_score_achieved, Threedat_game_end, Poe2_boss_defeat,
      Poe2_death, Marvel_rivals_overtime, Marvel_rivals_multikill, Battlefield_6_ballistic,
      Battlefield_6_double_kill, Battlefield_6_headshot, Battlefield_6_marauder, Battlefield_6_quad_kill,
      Battlefield_6_tank_buster, Battlefield_6_triple_kill, Battlefield_6_redsec_kill,
      Battlefield_6_redsec_victory, Street_fighter_6_perfect;
  // The keys equal the label keys of automatic-clip rules: the League of Legends rule
  // `baron_steal` is sent with `localized_label_key` `lol_baron_steal`, which is the key of
  // `Lol_baron_steal` here. The rule's own key, without `lol_`, matches no entry.
  static base::JsonFields JsonDecl() {
    // A new title takes two edits, a member above and an entry here. An entry without its member
    // does not compile, but a member without its entry does, and then its text is never filled.
    // With 100 lines of plain strings, a pointer paired with a neighbour's key also goes unnoticed
    // by the compiler.
    return {"ReelmarkAutoClipTitleTexts",
            {base::JsonField<&ReelmarkAutoClipTitleTexts::Csgo_headshot_kill_event>("csgo_headshot_kill_event"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Csgo_knife_kill_event>("csgo_knife_kill_event"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Csgo_triple_kill_event>("csgo_triple_kill_event"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Low_health_kill_event>("low_health_kill_event"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Multi_kill_event>("multi_kill_event"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Lol_baron_steal>("lol_baron_steal"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Lol_dragon_steal>("lol_dragon_steal"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Lol_herald_steal>("lol_herald_steal"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Valorant_ace>("valorant_ace"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Valorant_clutch>("valorant_clutch"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Valorant_flawless>("valorant_flawless"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Valorant_headshot_kill_event>("valorant_headshot_kill_event"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Valorant_teamAce>("valorant_teamAce"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Valorant_thrifty>("valorant_thrifty"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Valorant_triple_kill_event>("valorant_triple_kill_event"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Fortnite_double_kill>("fortnite_double_kill"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Fortnite_headshot>("fortnite_headshot"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Fortnite_impossible_shot>("fortnite_impossible_shot"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Fortnite_multikill>("fortnite_multikill"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Fortnite_top_3>("fortnite_top_3"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Fortnite_victory_royale>("fortnite_victory_royale"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Fortnite_bounty_kill>("fortnite_bounty_kill"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Fortnite_distance_shot>("fortnite_distance_shot"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Fortnite_match_complete>("fortnite_match_complete"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Fortnite_quest_complete>("fortnite_quest_complete"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Brawlhalla_berserk>("brawlhalla_berserk"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Brawlhalla_dominating>("brawlhalla_dominating"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Brawlhalla_double_ko>("brawlhalla_double_ko"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Brawlhalla_game_over>("brawlhalla_game_over"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Brawlhalla_triple_ko>("brawlhalla_triple_ko"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Apex_legends_elimination>("apex_legends_elimination"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Apex_legends_multi_dominate>("apex_legends_multi_dominate"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Apex_legends_multi_elim>("apex_legends_multi_elim"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Apex_legends_multi_knock>("apex_legends_multi_knock"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Apex_legends_victory>("apex_legends_victory"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Genshin_wish_10x>("genshin_wish_10x"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Rocket_league_you_goal>("rocket_league_you_goal"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Rocket_league_you_shot_on_goal>("rocket_league_you_shot_on_goal"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Rocket_league_you_demolition>("rocket_league_you_demolition"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Rocket_league_you_assist>("rocket_league_you_assist"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Rocket_league_you_epic_save>("rocket_league_you_epic_save"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Fall_guys_qualified>("fall_guys_qualified"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Fall_guys_eliminated>("fall_guys_eliminated"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Fall_guys_roundover>("fall_guys_roundover"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Fall_guys_winner>("fall_guys_winner"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Overwatch_round_potg>("overwatch_round_potg"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Overwatch_round_teamkill>("overwatch_round_teamkill"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Overwatch_you_multikill>("overwatch_you_multikill"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Overwatch_you_elimination>("overwatch_you_elimination"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Call_of_duty_wz_kill>("call_of_duty_wz_kill"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Call_of_duty_wz_double_kill>("call_of_duty_wz_double_kill"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Call_of_duty_wz_multi_kill>("call_of_duty_wz_multi_kill"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Call_of_duty_wz_gulag_win>("call_of_duty_wz_gulag_win"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Call_of_duty_wz_victory>("call_of_duty_wz_victory"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Call_of_duty_bo6_headshot>("call_of_duty_bo6_headshot"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Call_of_duty_bo6_long_shot>("call_of_duty_bo6_long_shot"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Call_of_duty_bo6_multi_kill>("call_of_duty_bo6_multi_kill"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Call_of_duty_bo7_multi_kill>("call_of_duty_bo7_multi_kill"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Call_of_duty_bo7_headshot>("call_of_duty_bo7_headshot"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Call_of_duty_bo7_longshot>("call_of_duty_bo7_longshot"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Destiny_2_victory>("destiny_2_victory"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Destiny_2_triple_play>("destiny_2_triple_play"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Destiny_2_double_play>("destiny_2_double_play"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Destiny_2_wrecking_crew>("destiny_2_wrecking_crew"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Destiny_2_slayer>("destiny_2_slayer"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Destiny_2_reaper>("destiny_2_reaper"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Diablo_iv_dungeon>("diablo_iv_dungeon"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Diablo_iv_reward>("diablo_iv_reward"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Diablo_iv_world_boss>("diablo_iv_world_boss"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Escape_from_tarkov_death>("escape_from_tarkov_death"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Rainbow_six_siege_kill>("rainbow_six_siege_kill"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Rainbow_six_siege_headshot>("rainbow_six_siege_headshot"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Rainbow_six_siege_victory>("rainbow_six_siege_victory"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Rainbow_six_siege_defeat>("rainbow_six_siege_defeat"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Voice_detect_laugh>("voice_detect_laugh"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Helldivers_2_kill_streak_20>("helldivers_2_kill_streak_20"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Helldivers_2_kill_streak_50>("helldivers_2_kill_streak_50"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Helldivers_2_kill_streak_100>("helldivers_2_kill_streak_100"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Helldivers_2_eliminated>("helldivers_2_eliminated"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Pubg_kill>("pubg_kill"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Pubg_death>("pubg_death"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Pubg_long_shot>("pubg_long_shot"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Pubg_multi_kill>("pubg_multi_kill"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Pubg_top1>("pubg_top1"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Threedat_high_score_achieved>("threedat_high_score_achieved"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Threedat_game_end>("threedat_game_end"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Poe2_boss_defeat>("poe2_boss_defeat"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Poe2_death>("poe2_death"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Marvel_rivals_overtime>("marvel_rivals_overtime"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Marvel_rivals_multikill>("marvel_rivals_multikill"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Battlefield_6_ballistic>("battlefield_6_ballistic"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Battlefield_6_double_kill>("battlefield_6_double_kill"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Battlefield_6_headshot>("battlefield_6_headshot"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Battlefield_6_marauder>("battlefield_6_marauder"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Battlefield_6_quad_kill>("battlefield_6_quad_kill"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Battlefield_6_tank_buster>("battlefield_6_tank_buster"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Battlefield_6_triple_kill>("battlefield_6_triple_kill"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Battlefield_6_redsec_kill>("battlefield_6_redsec_kill"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Battlefield_6_redsec_victory>("battlefield_6_redsec_victory"),
             base::JsonField<&ReelmarkAutoClipTitleTexts::Street_fighter_6_perfect>("street_fighter_6_perfect")}};
  }
};

// The title in two forms, for one clip and for several. The choice between them lies with the code
// that knows the number; there is no field for further plural forms.
struct ReelmarkNotificationNewClipsTitleTexts {
  std::string Singular, Plural;
  static base::JsonFields JsonDecl() {
    return {"ReelmarkNotificationNewClipsTitleTexts",
            {base::JsonField<&ReelmarkNotificationNewClipsTitleTexts::Singular>("singular"),
             base::JsonField<&ReelmarkNotificationNewClipsTitleTexts::Plural>("plural")}};
  }
};

// Here `title` is an object and not a string as in the other records with that key. The text is
// one step further down, at `reelmark.notification.newClips.title.singular`, and a path that stops
// at `title` ends on a record.
struct ReelmarkNotificationNewClipsTexts {
  ReelmarkNotificationNewClipsTitleTexts Title;
  // A single string for both forms of the title; only the title distinguishes singular from
  // plural.
  std::string Text;
  static base::JsonFields JsonDecl() {
    return {"ReelmarkNotificationNewClipsTexts",
            {base::JsonField<&ReelmarkNotificationNewClipsTexts::Text>("text"),
             base::JsonField<&ReelmarkNotificationNewClipsTexts::Title>("title")}};
  }
};

// Keeps the `newClips` object one level below `notification`, so another kind of notification can
// be added beside it without moving these texts.
struct ReelmarkNotificationTexts {
  ReelmarkNotificationNewClipsTexts NewClips;
  static base::JsonFields JsonDecl() {
    return {"ReelmarkNotificationTexts",
            {base::JsonField<&ReelmarkNotificationTexts::NewClips>("newClips")}};
  }
};

// Six overlay texts whose names pair a title with a content: `reelmarkActiveTitle` with
// `reelmarkActiveContent`, and likewise for desktop mode being activated.
struct ReelmarkSettingsOverlaysNotificationsGameOverlayOverlaysTexts {
  // Not every overlay has both parts. `ClipCaptured` is a single text, and the deactivation of
  // desktop mode has a title only, so code that builds an overlay from a title and a content
  // cannot assume a content text for each.
  std::string ClipCaptured, ReelmarkActiveContent, ReelmarkActiveTitle, DesktopModeActivatedTitle,
      DesktopModeActivatedContent, DesktopModeDeactivatedTitle;
  static base::JsonFields JsonDecl() {
    return {"ReelmarkSettingsOverlaysNotificationsGameOverlayOverlaysTexts",
            {base::JsonField<&ReelmarkSettingsOverlaysNotificationsGameOverlayOverlaysTexts::ClipCaptured>("clipCaptured"),
             base::JsonField<&ReelmarkSettingsOverlaysNotificationsGameOverlayOverlaysTexts::ReelmarkActiveContent>("reelmarkActiveContent"),
             base::JsonField<&ReelmarkSettingsOverlaysNotificationsGameOverlayOverlaysTexts::ReelmarkActiveTitle>("reelmarkActiveTitle"),
             base::JsonField<&ReelmarkSettingsOverlaysNotificationsGameOverlayOverlaysTexts::DesktopModeActivatedTitle>("desktopModeActivatedTitle"),
             base::JsonField<&ReelmarkSettingsOverlaysNotificationsGameOverlayOverlaysTexts::DesktopModeActivatedContent>("desktopModeActivatedContent"),
             base::JsonField<&ReelmarkSettingsOverlaysNotificationsGameOverlayOverlaysTexts::DesktopModeDeactivatedTitle>("desktopModeDeactivatedTitle")}};
  }
};

// Two levels with similar names follow each other in this path,
// `overlaysNotifications.gameOverlay.overlays`. This struct is the middle one and holds no text
// itself.
struct ReelmarkSettingsOverlaysNotificationsGameOverlayTexts {
  ReelmarkSettingsOverlaysNotificationsGameOverlayOverlaysTexts Overlays;
  static base::JsonFields JsonDecl() {
    return {"ReelmarkSettingsOverlaysNotificationsGameOverlayTexts",
            {base::JsonField<&ReelmarkSettingsOverlaysNotificationsGameOverlayTexts::Overlays>("overlays")}};
  }
};

// Unlike the record of the same key under `drevon.settings`, which leads to `batteryOverlays`,
// this one leads to `gameOverlay`.
struct ReelmarkSettingsOverlaysNotificationsTexts {
  ReelmarkSettingsOverlaysNotificationsGameOverlayTexts GameOverlay;
  static base::JsonFields JsonDecl() {
    return {"ReelmarkSettingsOverlaysNotificationsTexts",
            {base::JsonField<&ReelmarkSettingsOverlaysNotificationsTexts::GameOverlay>("gameOverlay")}};
  }
};

// One text, at `reelmark.settings.autocapture.title`. The key is `autocapture` in one word with a
// small `c`, so the field is `Autocapture` and not `AutoCapture`.
struct ReelmarkSettingsAutocaptureTexts {
  std::string Title;
  static base::JsonFields JsonDecl() {
    return {"ReelmarkSettingsAutocaptureTexts",
            {base::JsonField<&ReelmarkSettingsAutocaptureTexts::Title>("title")}};
  }
};

// Seven texts through two objects: six for the game overlay and the one title for `autocapture`.
struct ReelmarkSettingsTexts {
  ReelmarkSettingsOverlaysNotificationsTexts OverlaysNotifications;
  ReelmarkSettingsAutocaptureTexts Autocapture;
  static base::JsonFields JsonDecl() {
    return {"ReelmarkSettingsTexts",
            {base::JsonField<&ReelmarkSettingsTexts::OverlaysNotifications>("overlaysNotifications"),
             base::JsonField<&ReelmarkSettingsTexts::Autocapture>("autocapture")}};
  }
};

// A single status text, at `reelmark.status.runningGameDetected`.
struct ReelmarkStatusTexts {
  std::string RunningGameDetected;
  static base::JsonFields JsonDecl() {
    return {"ReelmarkStatusTexts",
            {base::JsonField<&ReelmarkStatusTexts::RunningGameDetected>("runningGameDetected")}};
  }
};

// The `localized_text_key` of a timeline event is a path to one of these texts. The League of
// Legends event `CHAMPION-KILLS` is sent with `reelmark.timelineEvents.killedEnemy`, which leads
// through `Reelmark` and `TimelineEvents` to `KilledEnemy`. Such a key leaves out the outer
// `locale`.
struct ReelmarkTimelineEventsTexts {
  // Several events can share a text, as the keys name what happened and not the game. Renaming one
  // of these fields would affect every event whose key points at it.
  std::string Bought, Died, GotFlashed, KilledEnemy, KilledEnemyWithHeadshot, RoundLost, RoundWon, Thrown;
  static base::JsonFields JsonDecl() {
    return {"ReelmarkTimelineEventsTexts",
            {base::JsonField<&ReelmarkTimelineEventsTexts::Bought>("bought"),
             base::JsonField<&ReelmarkTimelineEventsTexts::Died>("died"),
             base::JsonField<&ReelmarkTimelineEventsTexts::GotFlashed>("gotFlashed"),
             base::JsonField<&ReelmarkTimelineEventsTexts::KilledEnemy>("killedEnemy"),
             base::JsonField<&ReelmarkTimelineEventsTexts::KilledEnemyWithHeadshot>("killedEnemyWithHeadshot"),
             base::JsonField<&ReelmarkTimelineEventsTexts::RoundLost>("roundLost"),
             base::JsonField<&ReelmarkTimelineEventsTexts::RoundWon>("roundWon"),
             base::JsonField<&ReelmarkTimelineEventsTexts::Thrown>("thrown")}};
  }
};

// Holds 123 of the 195 texts: 100 automatic-clip titles, 3 for the notification, 7 in the
// settings, 1 status, 8 timeline events and the 4 default titles.
struct ReelmarkTexts {
  ReelmarkAutoClipTitleTexts AutoClipTitle;
  ReelmarkNotificationTexts Notification;
  ReelmarkSettingsTexts Settings;
  ReelmarkStatusTexts Status;
  ReelmarkTimelineEventsTexts TimelineEvents;
  // These four lie directly under `reelmark`, for example `reelmark.defaultClipTitle`, and not in
  // `autoClipTitle`, whose entries are each tied to one event.
  std::string DefaultClipTitle, DefaultDesktopModeClipTitle, DefaultMontageClipTitle, DefaultTrimClipTitle;
  // Follows another order than the members, with the default titles between the nested records. As
  // the pairing is by pointer, this has no effect on which text goes where.
  static base::JsonFields JsonDecl() {
    return {"ReelmarkTexts",
            {base::JsonField<&ReelmarkTexts::AutoClipTitle>("autoClipTitle"),
             base::JsonField<&ReelmarkTexts::DefaultClipTitle>("defaultClipTitle"),
             base::JsonField<&ReelmarkTexts::DefaultDesktopModeClipTitle>("defaultDesktopModeClipTitle"),
             base::JsonField<&ReelmarkTexts::DefaultMontageClipTitle>("defaultMontageClipTitle"),
             base::JsonField<&ReelmarkTexts::DefaultTrimClipTitle>("defaultTrimClipTitle"),
             base::JsonField<&ReelmarkTexts::Notification>("notification"),
             base::JsonField<&ReelmarkTexts::Settings>("settings"),
             base::JsonField<&ReelmarkTexts::Status>("status"),
             base::JsonField<&ReelmarkTexts::TimelineEvents>("timelineEvents")}};
  }
};

// The seven branches add up to the whole tree: 1 under `drevon`, 1 under `general`, 50 under
// `main`, 4 under `deviceConfig`, 3 under `gameEvents`, 13 under `nativeLanguage` and 123 under
// `reelmark`, 195 in all. Key paths such as `reelmark.timelineEvents.killedEnemy` start at this
// record.
struct LocaleTexts {
  DrevonTexts Drevon;
  GeneralTexts General;
  MainTexts Main;
  DeviceConfigTexts DeviceConfig;
  GameEventsTexts GameEvents;
  NativeLanguageTexts NativeLanguage;
  ReelmarkTexts Reelmark;
  static base::JsonFields JsonDecl() {
    return {"LocaleTexts",
            {base::JsonField<&LocaleTexts::Drevon>("drevon"),
             base::JsonField<&LocaleTexts::General>("general"),
             base::JsonField<&LocaleTexts::Main>("main"),
             base::JsonField<&LocaleTexts::DeviceConfig>("deviceConfig"),
             base::JsonField<&LocaleTexts::GameEvents>("gameEvents"),
             base::JsonField<&LocaleTexts::NativeLanguage>("nativeLanguage"),
             base::JsonField<&LocaleTexts::Reelmark>("reelmark")}};
  }
};

// The type to decode the hub's answer into. The answer wraps the tree in an object with the one
// member `locale`; decoding it straight into `LocaleTexts` would look for `drevon` and the other
// branches one level too high and find none of them.
struct LocaleJsonStruct {
  // Held by value down to the last string, so a new object starts with all texts empty, needs no
  // null checks on the way down, and owns its texts. A copy duplicates all 195 strings; pass it by
  // reference where a copy is not wanted.
  LocaleTexts Locale;
  static base::JsonFields JsonDecl() {
    return {"LocaleJsonStruct",
            {base::JsonField<&LocaleJsonStruct::Locale>("locale")}};
  }
};

}  // namespace core::utils::localization
