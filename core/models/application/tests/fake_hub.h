// A hub that keeps profiles and scanned games, answers the application model's routes from them,
// records every request and fails the routes it is told to; and hub settings by key.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/models/application/application.h"
#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/base/json.h"
#include "shared/loadouts/loadouts.h"

namespace core::models::application::testing {

namespace tova_api = core::utils::core_module_ipc::tova_api;

// One call as the model made it; the route is kept in its escaped form.
struct Request {
  std::string Method;
  std::string Route;
  std::string Body;  // "" without one
};

// Get, Post, Put and Delete all end in answer, which records the request and then reads or changes
// the stored lists under mu_. `failing` and `onPut` are not guarded by the mutex, so set them
// while no other thread is using the hub.
class FakeHub : public tova_api::ApiInstanceI {
 public:
  // "METHOD route" pairs that answer 500.
  std::set<std::string> failing;
  // Runs inside a PUT of "loadouts/<id>/configs" before it is answered (the id as in the route).
  std::function<void(const std::string& route)> onPut;

  // Replaces the whole list. A model sees it at its next fetch.
  void SetProfiles(std::vector<loadouts::Loadout> profiles) {
    std::lock_guard lock(mu_);
    profiles_ = std::move(profiles);
  }
  void SetGames(std::vector<loadouts::CondensedLibraryGame> games) {
    std::lock_guard lock(mu_);
    games_ = std::move(games);
  }
  // Returns a copy, so the caller can loop over it without the lock.
  std::vector<loadouts::Loadout> Profiles() {
    std::lock_guard lock(mu_);
    return profiles_;
  }
  std::vector<Request> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Requests other than the two list fetches.
  std::vector<Request> Changes() {
    std::vector<Request> out;
    // Requests gives a copy, so moving entries out of it leaves the hub's own record intact.
    for (Request& r : Requests()) {
      if (r.Method != "GET") out.push_back(std::move(r));
    }
    return out;
  }
  size_t Fetches(const std::string& route) {
    size_t n = 0;
    // Each match adds 1. Failed fetches count too, since a request is recorded before it is
    // refused.
    for (const Request& r : Requests()) n += r.Method == "GET" && r.Route == route;
    return n;
  }
  void ClearRequests() {
    std::lock_guard lock(mu_);
    requests_.clear();
  }

  tova_api::Response Get(std::string_view route) override { return answer("GET", route, ""); }
  tova_api::Response Delete(std::string_view route) override { return answer("DELETE", route, ""); }
  tova_api::Response Post(std::string_view route, base::Result<std::string> body) override {
    // A body that could not be built is recorded as "".
    return answer("POST", route, body.value_or(""));
  }
  tova_api::Response Put(std::string_view route, base::Result<std::string> body) override {
    std::string r(route);
    // The hook runs before answer takes mu_, so it can call SetProfiles or Profiles itself; with
    // the lock held that would deadlock, as std::mutex is not recursive. The test is for the
    // prefix, so "addGame" does not trigger it.
    if (onPut && r.rfind("loadouts/", 0) == 0) onPut(r);
    return answer("PUT", route, body.value_or(""));
  }

 private:
  static tova_api::Response Ok(nlohmann::json value) { return {std::move(value), 200, std::nullopt}; }

  tova_api::Response answer(const std::string& method, std::string_view routeView, const std::string& body) {
    std::string route(routeView);
    std::lock_guard lock(mu_);
    // Recorded before the failure check, so refused requests appear in Requests and Changes.
    requests_.push_back({method, route, body});
    // The match is on exact text, such as "PUT loadouts/p1/configs".
    if (failing.contains(method + " " + route)) {
      return {nullptr, 500, base::Error("Internal server error")};
    }
    if (method == "GET" && route == "scannedGames") {
      // The double braces make a JSON object with one key, not an array.
      return Ok({{"scannedGames", *base::JsonToValue(games_)}});
    }
    if (method == "GET" && route == "v1/loadouts") {
      return Ok({{"loadouts", *base::JsonToValue(profiles_)}});
    }
    if (method == "PUT" && route.rfind("loadouts/", 0) == 0 && route.ends_with("/configs")) {
      // Cuts off "loadouts/" (9 characters) and "/configs" (8): "loadouts/p1/configs" has 19, so
      // substr(9, 2) gives "p1".
      std::string id = route.substr(9, route.size() - 9 - 8);
      // Parsing throws on text that is not JSON, "" included, rather than clearing the configs.
      nlohmann::json parsed = nlohmann::json::parse(body);
      for (loadouts::Loadout& l : profiles_) {
        // Replaces the configs as a whole. The id is not unescaped, and a route that matches no
        // profile is still answered with 200.
        if (l.ID == id) (void)base::JsonFromValue(parsed["configs"], l.Configs);
      }
      return Ok(nullptr);
    }
    if (method == "DELETE" && route.rfind("loadouts/", 0) == 0) {
      std::string id = route.substr(9);
      // An unknown id removes nothing and still counts as success.
      std::erase_if(profiles_, [&](const loadouts::Loadout& l) { return l.ID == id; });
      return Ok(nullptr);
    }
    if (method == "PUT" && route == "addGame") {
      nlohmann::json parsed = nlohmann::json::parse(body);
      for (const loadouts::CondensedLibraryGame& g : games_) {
        if (g.ExecutablePath == parsed["path"]) return Ok({{"addGame", *base::JsonToValue(g)}});
      }
      return {nullptr, 500, base::Error("no such game")};
    }
    if (method == "POST" && route == "loadouts/withGame") {
      nlohmann::json parsed = nlohmann::json::parse(body);
      loadouts::Loadout l;
      // The id follows from the identifier, so tests can predict it: "3_c" gives "profile-3_c".
      l.ID = "profile-" + parsed["uid"].get<std::string>();
      l.Name = parsed["name"].get<std::string>();
      l.Bindings.push_back({"game", parsed["uid"].get<std::string>()});
      profiles_.push_back(l);
      return Ok({{"id", l.ID}});
    }
    return {nullptr, 404, base::Error("Not found")};
  }

  std::mutex mu_;
  std::vector<loadouts::Loadout> profiles_;           // guarded by mu_
  std::vector<loadouts::CondensedLibraryGame> games_;  // guarded by mu_
  std::vector<Request> requests_;                      // guarded by mu_
};

// Hub settings by key; a missing key fails like the hub's "setting '%v' not found".
class FakeSettings : public settingsService {
 public:
  std::map<std::string, bool> values;
  base::Result<bool> Bool(const std::string& key) override {
    // Uses find because operator[] would insert a missing key as false and hide the error.
    auto it = values.find(key);
    if (it == values.end()) return base::Fail("setting '" + key + "' not found");
    return it->second;
  }
};

inline loadouts::CondensedLibraryGame Game(std::string uid, std::string name) {
  loadouts::CondensedLibraryGame g;
  g.UniqueIdentifier = std::move(uid);
  g.Name = std::move(name);
  // Reads g.Name, since `name` has been moved from by now. "Alpha" gives "/games/Alpha/run".
  g.ExecutablePath = "/games/" + g.Name + "/run";
  g.Directory = "/games/" + g.Name + "/";
  g.ImagePath = "/img/" + g.Name + ".png";
  g.ScannerId = 3;
  return g;
}

inline loadouts::Loadout Profile(std::string id, std::string uid, std::vector<loadouts::LoadoutsConfig> configs = {}) {
  loadouts::Loadout l;
  l.ID = std::move(id);
  l.Name = "profile " + l.ID;
  // An empty uid gives a profile that is bound to no game.
  if (!uid.empty()) l.Bindings.push_back({"game", std::move(uid)});
  l.Configs = std::move(configs);
  return l;
}

}  // namespace core::models::application::testing
