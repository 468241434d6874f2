// A small client of the hub's public game-event API for one game: the address comes from
// coreProps.json, requests are JSON posts over plain HTTP, and a request that does not reach
// the server forgets the address, so the next attempt reads the file again (and re-posts the
// game's metadata, registrations and bindings).
//
// Events are not lost while the hub cannot take them (not started yet, restarting, or starting
// its core): the last value of each event waits, in the order of those last values, and is
// posted again once the hub answers, on the next event or by the retry task every retryDelay.
// An event counts as delivered once the hub answers it, unless the answer is 429 or a server
// error (5xx: nothing was done with it). Heartbeats and stop notices are not kept.
//
// Safe from any task: one lock orders the posts, and each request runs on the task that makes it
// (the caller's, or the retry task's).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/ratelimit.h"
#include "lib/base/task.h"
#include "lib/base/time.h"
#include "lib/base/timer.h"

namespace web {
class HttpClient;
}

namespace vyrel {

struct Metadata {
  std::string GameDisplayName;
  int Icon = 0;
};

// "address" of the coreProps.json at `path`. An address that is missing, empty or not on this
// machine (127.0.0.1 or localhost) is refused: what the bridge posts never leaves the machine on
// the word of a file.
base::Result<std::string> loadVyrelInfo(const std::string& path);

struct GameOptions {
  std::string corePropsPath;
  base::Duration timeout = std::chrono::seconds(5);
  int outFd = 1;  // where "error getting server address" goes
  int errFd = 2;  // where request failures go
  // Where each line goes, with the descriptor it is meant for; written there when unset. A line
  // that repeats is written once a minute, saying how many were held back.
  std::function<void(int fd, std::string_view line)> writeLine{};
  // How long events that wait are left before they are posted again.
  base::Duration retryDelay = std::chrono::seconds(1);
  base::Clock* clock = nullptr;  // the retry task's; the system clock when null
};

class Game {
 public:
  Game(std::string name, GameOptions options);
  ~Game();  // ends the retry task; what still waits is dropped

  void SendEvent(const std::string& event, int value);
  void SendEventWithFrame(const std::string& event, const nlohmann::json& data);
  void Heartbeat();
  void Stop();

  // Reads the address and re-posts what the game registered, unless connected already.
  void reconnectToDrevon();

  bool Connected() const;
  std::string ServerAddress() const;
  // The events waiting to be posted, in the order they go.
  std::vector<std::string> Waiting() const;

  const std::string GameName;
  // Posted again after each reconnection; the bridge leaves them empty.
  std::map<std::string, std::string> RegisteredEvents;  // event name to its JSON body
  std::map<std::string, std::string> BoundEvents;
  std::optional<vyrel::Metadata> Metadata;

 private:
  enum class Outcome { kAnswered, kUnreached, kNotTaken };
  // With sendMu_ held.
  void reconnectLocked();
  void flushLocked();
  void keep(const std::string& event, std::string body);
  Outcome sendRequest(const std::string& route, const nlohmann::json& body);
  Outcome sendRaw(const std::string& route, const std::string& body);
  void say(int fd, const std::string& line);
  void retry(std::stop_token stop);

  GameOptions options_;
  base::Clock& clock_;
  std::shared_ptr<web::HttpClient> http_;
  base::LineLimiter lines_;

  // Lock order: sendMu_, then mu_.
  std::mutex sendMu_;  // one post at a time, so that they reach the hub in order; guards retryStarted_
  bool retryStarted_ = false;
  mutable std::mutex mu_;  // guards the four below
  bool connected_ = false;
  std::string address_;
  std::vector<std::pair<std::string, std::string>> waiting_;  // event name and the post's body
  bool stopping_ = false;
  std::condition_variable_any waitingChanged_;  // with mu_
  base::Task retry_;
};

}  // namespace vyrel
