// A small client of the hub's public game-event API for one game: the address comes from
// coreProps.json, requests are JSON posts over plain HTTP, and a request that does not reach
// the server forgets the address, so the next event reads the file again (and re-posts the
// game's metadata, registrations and bindings). Nothing is queued or retried.
//
// Safe from any task; each request runs on the calling task.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/base/error.h"
#include "lib/base/time.h"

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
};

class Game {
 public:
  Game(std::string name, GameOptions options);
  ~Game();

  void SendEvent(const std::string& event, int value);
  void SendEventWithFrame(const std::string& event, const nlohmann::json& data);
  void Heartbeat();
  void Stop();

  // Reads the address and re-posts what the game registered, unless connected already.
  void reconnectToDrevon();

  bool Connected() const;
  std::string ServerAddress() const;

  const std::string GameName;
  // Posted again after each reconnection; the bridge leaves them empty.
  std::map<std::string, std::string> RegisteredEvents;  // event name to its JSON body
  std::map<std::string, std::string> BoundEvents;
  std::optional<vyrel::Metadata> Metadata;

 private:
  void sendRequest(const std::string& route, const nlohmann::json& body);
  void sendRaw(const std::string& route, const std::string& body);

  GameOptions options_;
  std::shared_ptr<web::HttpClient> http_;
  mutable std::mutex mu_;  // guards connected_ and address_
  bool connected_ = false;
  std::string address_;
  std::mutex connectMu_;  // one reconnection at a time
};

}  // namespace vyrel
