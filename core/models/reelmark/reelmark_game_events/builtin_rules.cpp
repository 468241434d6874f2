// The built-in rules of CS:GO ("CSGO") and Dota 2 ("DOTA2"): their records, the rule and
// timeline lists they send the hub at start, and the event processors that turn the games'
// state updates into timeline events and automatic-clip requests.
//
// Each event's data holds `value` (the watched quantity's new value) and `frame` (the game's
// state as the game sent it). The processors run on the event routine only, which alone touches
// the round state, the last-kill clock and the kill streak.
#include <map>
#include <string>
#include <vector>

#include "core/models/reelmark/reelmark_game_events/reelmark_game_events.h"
#include "core/reelmark_module_ipc/reelmark_module_ipc.h"
#include "lib/base/log.h"

namespace core::models::reelmark::reelmark_game_events {

namespace {

using Path = std::vector<std::string>;

// The ids in the first column are what csgoEventHandlers passes to triggerAutoclip, so the two
// have to change together. The list is built once and handed out by reference.
const std::vector<rd::AutoclipRuleData>& CsgoRules() {
  static const std::vector<rd::AutoclipRuleData> rules = {
      {"3_kills_per_round", "3+ kills in a round", "csgo_triple_kill_event", true},
      {"headshot", "Any headshot kill", "csgo_headshot_kill_event", true},
      {"knife_kill", "Any knife kill", "csgo_knife_kill_event", true},
  };
  return rules;
}

// The ids here are matched by the strings in dota2EventHandlers.
const std::vector<rd::AutoclipRuleData>& Dota2Rules() {
  static const std::vector<rd::AutoclipRuleData> rules = {
      {"multikill", "Multikill", "multi_kill_event", true},
      {"low_health_kill", "Low Health Kill", "low_health_kill_event", true},
  };
  return rules;
}

rd::TimelineEventData Timeline(const char* event, const char* icon, const char* key) {
  rd::TimelineEventData d;
  d.Event = event;
  d.IconId = icon;
  d.LocalizedTextKey = key;
  return d;
}

// Serves two ends: it is sent to the hub as it stands, and its event names become the handler's
// ValidEvents. An event taken out here is therefore dropped from both.
const std::vector<rd::TimelineEventData>& CsgoTimeline() {
  static const std::vector<rd::TimelineEventData> events = {
      Timeline("UPDATE-ROUND_KILLHS", "HEADSHOT", "reelmark.timelineEvents.killedEnemyWithHeadshot"),
      Timeline("UPDATE-ROUND_KILLS", "KILL", "reelmark.timelineEvents.killedEnemy"),
      Timeline("UPDATE-DEAD", "DEATH", "reelmark.timelineEvents.died"),
      Timeline("UPDATE-ROUND_START", "DEFAULT", "gameEvents.roundStart"),
      Timeline("UPDATE-HOLDING_GRENADE", "DEFAULT", "reelmark.timelineEvents.thrown"),
      Timeline("UPDATE-ROUND_WON", "WIN", "reelmark.timelineEvents.roundWon"),
      Timeline("UPDATE-ROUND_LOST", "DEFAULT", "reelmark.timelineEvents.roundLost"),
      Timeline("UPDATE-MONEY", "DEFAULT", "reelmark.timelineEvents.bought"),
      Timeline("UPDATE-FLASHED", "DEFAULT", "reelmark.timelineEvents.gotFlashed"),
  };
  return events;
}

// For each event the icon and the text key equal the type and key that dota2EventHandlers puts in
// its result.
const std::vector<rd::TimelineEventData>& Dota2Timeline() {
  static const std::vector<rd::TimelineEventData> events = {
      Timeline("UPDATE-PLAYER-KILLS", "KILL", "reelmark.timelineEvents.killedEnemy"),
      Timeline("UPDATE-PLAYER-DEATHS", "DEATH", "reelmark.timelineEvents.died"),
      Timeline("UPDATE-AEGIS-CLAIMED", "WIN", "gameEvents.dota2.aegisClaimed"),
      Timeline("UPDATE-ABILITIES-ULTIMATE-CAST", "DEFAULT", "gameEvents.dota2.ultimateCast"),
      Timeline("UPDATE-BOUGHT-BACK", "STAR", "gameEvents.dota2.boughtBack"),
  };
  return events;
}

// Keeps the names alone: each maps to a default entry, and a name listed twice would become one.
std::map<std::string, rd::TimelineEventData> HandledEvents(const std::vector<rd::TimelineEventData>& events) {
  std::map<std::string, rd::TimelineEventData> out;
  for (const auto& e : events) out[e.Event] = {};
  return out;
}

// The names come out in the map's sorted order, not in the order of the timeline list.
std::vector<std::string> EventNames(const std::map<std::string, rd::TimelineEventData>& handled) {
  std::vector<std::string> names;
  for (const auto& [event, unused] : handled) names.push_back(event);
  return names;
}


// A valid timeline event at the event's time; type, key and texts as given.
rd::ReelmarkVyrelEvent Made(const gameEvent& ev, std::string type, std::string key) {
  rd::ReelmarkVyrelEvent out;
  out.Valid = true;
  out.InternalTimestamp = ev.SystemTimestamp;
  out.EventType = std::move(type);
  out.LocalizedNameKey = std::move(key);
  return out;
}

// A text that cannot be read counts as empty.
std::string TextOrEmpty(const nlohmann::json& data, const Path& path) {
  auto s = getString(data, path);
  return s ? *s : std::string();
}

// Higher wins in csgoFilterEvents. A type not listed, the empty one included, gives 0 and so
// cannot win there.
int CsgoPriority(const std::string& type) {
  if (type == "DEATH") return 1;
  if (type == "KILL") return 2;
  if (type == "HEADSHOT") return 3;
  if (type == "WIN") return 4;
  return 0;
}

// ---- CS:GO checks on one state update --------------------------------------------------------------

bool moneyDecreased(const nlohmann::json& data) {
  // Money is the evidence of a purchase: 4000 before and 1300 now is one, while an unchanged or
  // unreadable amount is not. The old amount is read from under `previously`.
  auto before = getInt(data, {"frame", "previously", "player", "state", "money"});
  auto now = getInt(data, {"frame", "player", "state", "money"});
  return before && now && *now < *before;
}

// The weapon goes into the suffix after a space, as in " AK47". The type stays empty, so
// csgoFilterEvents ranks the event below kills, deaths and wins.
rd::ReelmarkVyrelEvent Bought(const gameEvent& ev, const std::string& weapon) {
  auto out = Made(ev, "", "reelmark.timelineEvents.bought");
  out.DisplayNameSuffix = " " + WeaponDisplayName(weapon);
  return out;
}

// Covers a purchase that fills a slot already in use: no weapon is added, but the slot's name
// changes, for example from weapon_glock to weapon_deagle. The first slot whose name differs is
// reported.
rd::ReelmarkVyrelEvent checkIfWeaponWasReplaced(const gameEvent& ev) {
  const auto& data = ev.Data;
  if (!moneyDecreased(data)) return {};
  auto previous = getJsonObj(data, {"frame", "previously", "player", "weapons"});
  if (!previous) return {};
  for (const auto& [w, _] : previous->items()) {
    std::string oldName = TextOrEmpty(data, {"frame", "previously", "player", "weapons", w, "name"});
    std::string oldState = TextOrEmpty(data, {"frame", "previously", "player", "weapons", w, "state"});
    // A slot whose only change is that it became active was not bought.
    if (oldName.empty() && oldState == "active") continue;
    std::string name = TextOrEmpty(data, {"frame", "player", "weapons", w, "name"});
    if (name != oldName) return Bought(ev, name);
  }
  return {};
}

rd::ReelmarkVyrelEvent checkIfWeaponBought(const gameEvent& ev) {
  const auto& data = ev.Data;
  if (!moneyDecreased(data)) return {};
  auto added = getJsonObj(data, {"frame", "added", "player", "weapons"});
  // No slot was added, so the purchase may have swapped the weapon in an existing one.
  if (!added) return checkIfWeaponWasReplaced(ev);
  // begin() below needs at least one entry.
  if (added->empty()) return {};
  // Several weapons added in one update: any one of them is reported.
  const std::string w = added->begin().key();
  return Bought(ev, TextOrEmpty(data, {"frame", "player", "weapons", w, "name"}));
}

// Reports the start of a flash alone: the level before has to be 0, so an update that goes from
// one nonzero level to another gives nothing.
rd::ReelmarkVyrelEvent checkIfFlashed(const gameEvent& ev) {
  auto before = getInt(ev.Data, {"frame", "previously", "player", "state", "flashed"});
  if (!before || *before != 0) return {};
  return Made(ev, "", "reelmark.timelineEvents.gotFlashed");
}

rd::ReelmarkVyrelEvent checkIfThrewGrenade(const gameEvent& ev) {
  const auto& data = ev.Data;
  auto weapons = getJsonObj(data, {"frame", "player", "weapons"});
  if (!weapons) return {};
  for (const auto& [w, _] : weapons->items()) {
    if (TextOrEmpty(data, {"frame", "player", "weapons", w, "type"}) != "Grenade") continue;
    auto reserve = getInt(data, {"frame", "player", "weapons", w, "ammo_reserve"});
    if (!reserve) return {};
    if (*reserve != 0) continue;
    auto before = getInt(data, {"frame", "previously", "player", "weapons", w, "ammo_reserve"});
    if (!before) return {};
    // Together with the reserve of 0 now, a 1 before means that the last grenade of this slot has
    // just gone.
    if (*before == 1) {
      auto out = Made(ev, "", "reelmark.timelineEvents.thrown");
      out.DisplayNamePrefix = WeaponDisplayName(TextOrEmpty(data, {"frame", "player", "weapons", w, "name"})) + " ";
      return out;
    }
  }
  return {};
}

std::string getActiveWeaponType(const nlohmann::json& data) {
  auto weapons = getJsonObj(data, {"frame", "player", "weapons"});
  if (!weapons) return "";
  for (const auto& [w, _] : weapons->items()) {
    std::string state = TextOrEmpty(data, {"frame", "player", "weapons", w, "state"});
    // A weapon being reloaded is still the one in hand.
    if (state == "active" || state == "reloading") return TextOrEmpty(data, {"frame", "player", "weapons", w, "type"});
  }
  return "";
}

}  // namespace

// A name without an entry is returned unchanged, so a new weapon shows as its internal name
// instead of as nothing.
std::string WeaponDisplayName(const std::string& internalName) {
  static const std::map<std::string, std::string> names = {
      {"weapon_m4a1", "M4A4"},
      {"weapon_m4a1_silencer", "M4A1-S"},
      {"weapon_ak47", "AK47"},
      {"weapon_aug", "AUG"},
      {"weapon_awp", "AWP"},
      {"weapon_bizon", "PP-Bizon"},
      {"weapon_c4", "Bomb"},
      {"weapon_deagle", "Deagle"},
      {"weapon_decoy", "Decoy"},
      {"weapon_elite", "Dualies"},
      {"weapon_famas", "FAMAS"},
      {"weapon_fiveseven", "FiveSeveN"},
      {"weapon_flashbang", "Flashbang"},
      {"weapon_g3sg1", "G3SG1"},
      {"weapon_galilar", "Galil"},
      {"weapon_glock", "Glock"},
      {"weapon_hegrenade", "HE grenade"},
      {"weapon_hkp2000", "P2000"},
      {"weapon_usp_silencer", "USP-S"},
      {"weapon_incgrenade", "Incendiary"},
      {"weapon_knife", "Knife"},
      {"weapon_knife_t", "Knife"},
      {"weapon_m249", "M249"},
      {"weapon_mac10", "MAC-10"},
      {"weapon_mag7", "MAG-7"},
      {"weapon_molotov", "Molotov"},
      {"weapon_mp7", "MP7"},
      {"weapon_mp9", "MP9"},
      {"weapon_negev", "Negev"},
      {"weapon_nova", "Nova"},
      {"weapon_p90", "P90"},
      {"weapon_p250", "P250"},
      {"weapon_cz75a", "CZ75"},
      {"weapon_revolver", "R8"},
      {"weapon_sawedoff", "Sawed-Off"},
      {"weapon_scar20", "SCAR-20"},
      {"weapon_sg556", "SG: 553"},
      {"weapon_smokegrenade", "Smoke"},
      {"weapon_ssg08", "Scout"},
      {"weapon_taser", "Zeus"},
      {"weapon_tec9", "Tec-9"},
      {"weapon_ump45", "UMP"},
      {"weapon_xm1014", "XM1014"},
      {"weapon_bayonet", "Bayonet"},
      {"weapon_knife_flip", "Flip: Knife"},
      {"weapon_knife_gut", "Gut: Knife"},
      {"weapon_knife_karambit", "Karambit"},
      {"weapon_knife_m9_bayonet", "M9: Bayonet"},
      {"weapon_knife_push", "Shadow: Daggers"},
      {"weapon_knife_survival_bowie", "Bowie: Knife"},
      {"weapon_knife_tactical", "Huntsman: Knife"},
      {"weapon_knife_falchion", "Falchion: Knife"},
      {"weapon_knife_butterfly", "Butterfly: Knife"},
  };
  auto it = names.find(internalName);
  return it == names.end() ? internalName : it->second;
}

// ---- Start ---------------------------------------------------------------------------------------

void gameEvents::initCSGO() {
  gameHandler h;
  // UPDATE-ROUND_OVER is added by hand: it has no timeline entry, yet the round state in
  // csgoEventHandlers cannot come back to 0 without it.
  h.ValidEvents = HandledEvents(CsgoTimeline());
  (*h.ValidEvents)["UPDATE-ROUND_OVER"] = {};
  // The handler keeps a bare `this`, so it must not be called once this object is gone.
  h.ProcessEvent = [this](const gameEvent& e) { return csgoEventHandlers(e); };
  h.FilterEvents = &gameEvents::csgoFilterEvents;
  // Set before the hub is looked at, so the handler is in place even without a hub.
  updateGameHandler("CSGO", h);
  if (!services_.hub) return;
  // The three calls do not wait on each other's success; a failure is logged and the next one is
  // still made.
  if (auto st = reelmark_module_ipc::RegisterBuiltinGame(*services_.hub, "CSGO", "CS:GO", EventNames(*h.ValidEvents)); !st) {
    base::LogError("Error registering csgo with the game events: %s", st.error().Text());
  }
  if (auto st = services_.hub->SetAutoclipRulesInTova("CSGO", CsgoRules()); !st) {
    base::LogError("Error updating autoclip rulelist for csgo: %s", st.error().Text());
  }
  if (auto st = services_.hub->SetTimelineEventsInTova("CSGO", CsgoTimeline()); !st) {
    base::LogError("Error updating timeline events for csgo: %s", st.error().Text());
  }
}

void gameEvents::initDota2() {
  gameHandler h;
  h.ValidEvents = HandledEvents(Dota2Timeline());
  h.ProcessEvent = [this](const gameEvent& e) { return dota2EventHandlers(e); };
  // FilterEvents is left unset for this game, unlike CS:GO.
  updateGameHandler("DOTA2", h);
  if (!services_.hub) return;
  if (auto st = reelmark_module_ipc::RegisterBuiltinGame(*services_.hub, "DOTA2", "Dota 2", EventNames(*h.ValidEvents)); !st) {
    base::LogError("Error registering dota2 with the game events: %s", st.error().Text());
  }
  if (auto st = services_.hub->SetAutoclipRulesInTova("DOTA2", Dota2Rules()); !st) {
    base::LogError("Error updating autoclip rulelist for dota2: %v", st.error().Text());
  }
  if (auto st = services_.hub->SetTimelineEventsInTova("DOTA2", Dota2Timeline()); !st) {
    base::LogError("Error updating timeline events for dota2: %s", st.error().Text());
  }
}

// ---- CS:GO ---------------------------------------------------------------------------------------

rd::ReelmarkVyrelEvent gameEvents::csgoEventHandlers(const gameEvent& ev) {
  const auto& data = ev.Data;
  // While the player watches someone else, the frame describes that player, so the ids differ.
  // Events about the player are then ignored; round starts and results are not. Two unreadable ids
  // are both empty and count as not spectating.
  const bool spectating =
      TextOrEmpty(data, {"frame", "player", "steamid"}) != TextOrEmpty(data, {"frame", "provider", "steamid"});
  const std::string mode = TextOrEmpty(data, {"frame", "map", "mode"});
  const bool ranked = mode == "casual" || mode == "competitive";
  // Kept as a result rather than unwrapped, because a value that cannot be read is logged just
  // where the clip or round logic needs it.
  const auto value = getInt(data, {"value"});
  const std::string& name = ev.Event;

  rd::ReelmarkVyrelEvent result;
  // A value of 0 is a count or flag going back, such as the kills at a new round, and makes no
  // timeline event.
  if (value && *value != 0) {
    auto withScore = [&](rd::ReelmarkVyrelEvent e) {
      e.DisplayNameSuffix = " " + TextOrEmpty(data, {"frame", "score-string"});
      return e;
    };
    if (name == "UPDATE-DEAD" && !spectating) {
      result = Made(ev, "DEATH", "reelmark.timelineEvents.died");
    } else if (name == "UPDATE-MONEY" && !spectating) {
      result = checkIfWeaponBought(ev);
    } else if (name == "UPDATE-FLASHED" && !spectating) {
      result = checkIfFlashed(ev);
    } else if (name == "UPDATE-ROUND_WON") {
      result = withScore(Made(ev, "WIN", "reelmark.timelineEvents.roundWon"));
    } else if (name == "UPDATE-ROUND_LOST") {
      result = withScore(Made(ev, "", "reelmark.timelineEvents.roundLost"));
    } else if (name == "UPDATE-ROUND_KILLS" && !spectating) {
      result = Made(ev, "KILL", "reelmark.timelineEvents.killedEnemy");
    } else if (name == "UPDATE-ROUND_START") {
      result = Made(ev, "", "gameEvents.roundStart");
    } else if (name == "UPDATE-ROUND_KILLHS" && !spectating) {
      result = Made(ev, "HEADSHOT", "reelmark.timelineEvents.killedEnemyWithHeadshot");
    } else if (name == "UPDATE-HOLDING_GRENADE" && !spectating) {
      result = checkIfThrewGrenade(ev);
    }
  }

  // Clips of single kills.
  if (name == "UPDATE-ROUND_KILLS" || name == "UPDATE-ROUND_KILLHS") {
    // Leaving here also skips the round state, which could not use the event without its value.
    if (!value) {
      base::LogWarn("Error getting value: %s", value.error().Text());
      return result;
    }
    if (*value != 0 && ranked && !spectating) {
      // A knife kill is told by the weapon in hand in this same frame, since the value is a count
      // alone.
      if (name == "UPDATE-ROUND_KILLS" && getActiveWeaponType(data) == "Knife") {
        triggerAutoclip(rd::AutoclipData{"CSGO", "knife_kill"});
      } else if (name == "UPDATE-ROUND_KILLHS") {
        triggerAutoclip(rd::AutoclipData{"CSGO", "headshot"});
      }
    }
  }

  // The round: "3_kills_per_round" is asked for at most once, at the player's death or the
  // round's end, or when kills are credited after the death.
  const bool dead = name == "UPDATE-DEAD";
  const bool over = name == "UPDATE-ROUND_OVER";
  const bool kills = name == "UPDATE-ROUND_KILLS";
  // State 0 is a round with no death seen yet, 1 a death with fewer than 3 kills, 2 a death with
  // the clip question settled, 3 a round that is over. Events that mean nothing in the current
  // state leave here, before their value is asked for.
  const bool moves = (csgoRoundState == 0 && (dead || over)) || (csgoRoundState == 1 && (kills || over)) ||
                     (csgoRoundState == 2 && over) || (csgoRoundState == 3 && over);
  if (!moves) return result;
  if (!value) {
    base::LogWarn("Error getting value: %s", value.error().Text());
    return result;
  }
  // For example, a death with 2 kills moves 0 to 1; a ROUND_KILLS of 3 credited afterwards asks
  // for the clip and moves to 2; ROUND_OVER with 1 moves to 3 without a second request; ROUND_OVER
  // with 0 returns to 0.
  switch (csgoRoundState) {
    case 0: {
      if (*value == 0) break;
      // An unreadable count stays at 0, so no clip is asked for but the state still moves on.
      int64_t roundKills = 0;
      if (auto k = getInt(data, {"frame", "player", "state", "round_kills"}); k) {
        roundKills = *k;
      } else {
        base::LogWarn("Error getting round kills: %s", k.error().Text());
      }
      // The mode and spectating hold back the request alone; the state below changes either way,
      // or it would fall behind the rounds.
      if (roundKills >= 3 && ranked && !spectating) triggerAutoclip(rd::AutoclipData{"CSGO", "3_kills_per_round"});
      if (dead) {
        // With 3 kills already, state 2 keeps later kill updates from asking again; with fewer,
        // state 1 keeps waiting for them.
        csgoRoundState = roundKills >= 3 ? 2 : 1;
      } else {
        csgoRoundState = 3;
      }
      break;
    }
    case 1:
      if (kills && *value >= 3) {
        if (ranked && !spectating) triggerAutoclip(rd::AutoclipData{"CSGO", "3_kills_per_round"});
        csgoRoundState = 2;
      } else if (over && *value != 0) {
        csgoRoundState = 3;
      }
      break;
    case 2:
      if (*value != 0) csgoRoundState = 3;
      break;
    case 3:
      // The next round has begun.
      if (*value == 0) csgoRoundState = 0;
      break;
  }
  return result;
}

// Picks one event out of several, such as HEADSHOT over KILL when both are given. Of two with
// equal priority the first stays, and when none scores above 0 the result is a default event.
rd::ReelmarkVyrelEvent gameEvents::csgoFilterEvents(const std::vector<rd::ReelmarkVyrelEvent>& events) {
  rd::ReelmarkVyrelEvent kept;
  int best = 0;
  for (const auto& e : events) {
    if (int p = CsgoPriority(e.EventType); p > best) {
      best = p;
      kept = e;
    }
  }
  return kept;
}

// ---- Dota 2 --------------------------------------------------------------------------------------

rd::ReelmarkVyrelEvent gameEvents::dota2EventHandlers(const gameEvent& ev) {
  const auto& data = ev.Data;
  const auto value = getInt(data, {"value"});
  const std::string& name = ev.Event;

  rd::ReelmarkVyrelEvent result;
  if (value && *value != 0) {
    if (name == "UPDATE-BOUGHT-BACK") {
      result = Made(ev, "STAR", "gameEvents.dota2.boughtBack");
    } else if (name == "UPDATE-PLAYER-KILLS") {
      result = Made(ev, "KILL", "reelmark.timelineEvents.killedEnemy");
    } else if (name == "UPDATE-AEGIS-CLAIMED") {
      result = Made(ev, "WIN", "gameEvents.dota2.aegisClaimed");
    } else if (name == "UPDATE-PLAYER-DEATHS") {
      result = Made(ev, "DEATH", "reelmark.timelineEvents.died");
    } else if (name == "UPDATE-ABILITIES-ULTIMATE-CAST") {
      result = Made(ev, "DEFAULT", "gameEvents.dota2.ultimateCast");
    }
  }
  // The rest is about kills; the other events are finished here.
  if (name != "UPDATE-PLAYER-KILLS") return result;

  if (!value) {
    base::LogWarn("Error getting value: %s", value.error().Text());
    return result;
  }
  if (*value == 0) {
    // A new game: the next kill starts a streak of its own.
    dota2LastKillClock = -10000;
    dota2KillStreak = 0;
    return result;
  }
  // The health, the clock and the previous kills are all read before the streak is touched, so a
  // frame that lacks one of them leaves the streak and its clock as they were. The low-health
  // request does not wait for the later two.
  auto health = getInt(data, {"frame", "hero", "health_percent"});
  if (!health) {
    base::LogWarn("Error getting health percent: %s", health.error().Text());
    return result;
  }
  // Exactly 25 counts as low.
  if (*health <= 25) triggerAutoclip(rd::AutoclipData{"DOTA2", "low_health_kill"});
  auto clock = getInt(data, {"frame", "map", "clock_time"});
  if (!clock) {
    base::LogWarn("%s", clock.error().Text());
    return result;
  }
  auto previousKills = getInt(data, {"frame", "previously", "player", "kills"});
  if (!previousKills) {
    base::LogWarn("Error getting previous kills: %s", previousKills.error().Text());
    return result;
  }
  // The 18 run from the last kill, not the first, and the limit itself still counts: after a kill
  // at 100, one at 118 continues the streak and one at 119 starts anew. After a reset to -10000
  // even a clock of -60 lies beyond -9982.
  if (*clock > dota2LastKillClock + 18) dota2KillStreak = 0;
  // One update can hold several kills, so the difference is added: from 5 to 7 adds 2.
  dota2KillStreak += *value - *previousKills;
  dota2LastKillClock = *clock;
  // Tested at each counted kill update, so a fourth kill in the streak asks again.
  if (dota2KillStreak >= 3) triggerAutoclip(rd::AutoclipData{"DOTA2", "multikill"});
  return result;
}

}  // namespace core::models::reelmark::reelmark_game_events
