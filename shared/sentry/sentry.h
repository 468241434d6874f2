// Our client for error-report services that speak the Sentry protocol: events are put in a
// bounded queue and sent as envelopes by a task of the client's own, so that the caller (often
// a log writer) never waits on the network. A full queue drops the event; a failed send is
// dropped and logged at DEBUG only, so that reporting can never feed itself through the
// error log.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/task.h"
#include "lib/base/time.h"

namespace web {
class HttpClient;
}

namespace sentry {

// "https://<public key>@<host>[:port]/<project id>".
struct Dsn {
  std::string scheme;
  std::string publicKey;
  std::string host;  // with the port, when one is given
  std::string projectId;
  static base::Result<Dsn> Parse(std::string_view text);
  // Where envelopes are posted.
  std::string EnvelopeUrl() const;
};

struct Event;

struct ClientOptions {
  // Empty: events are accepted and dropped (reporting is configured off).
  std::string dsn{};
  std::string release{};
  std::string environment{};
  std::string serverName{};
  bool attachStacktrace = true;
  bool debug = false;
  double sampleRate = 1.0;
  // The transport; one on the system roots is made when null.
  std::shared_ptr<web::HttpClient> http{};
  size_t queueSize = 30;
  // Numbers in [0, 1) for sampling; a random source when empty.
  std::function<double()> random{};
  // Asked for every sampled event, its scope applied, before it is queued: false drops it (no
  // id is given). None: every event is kept.
  std::function<bool(const Event&)> beforeSend{};
};

struct Thread {
  std::vector<std::string> frames;  // innermost first, as base::CurrentStackTrace gives them
  bool current = true;
  bool crashed = false;
};

struct Event {
  std::string level = "error";
  std::string message;
  std::string userId;
  std::map<std::string, std::string> tags;
  std::vector<Thread> threads;
};

// What one capture adds to its event: tags (a later key replaces an earlier one) and a level.
class Scope {
 public:
  void SetTag(const std::string& key, const std::string& value) { tags_[key] = value; }
  void SetTags(const std::map<std::string, std::string>& tags) {
    for (const auto& [k, v] : tags) tags_[k] = v;
  }
  void SetLevel(std::string level) { level_ = std::move(level); }
  const std::map<std::string, std::string>& Tags() const { return tags_; }
  const std::string& Level() const { return level_; }

 private:
  std::map<std::string, std::string> tags_;
  std::string level_;
};

class Client {
 public:
  // Fails on a DSN that is neither empty nor well-formed.
  static base::Result<std::unique_ptr<Client>> New(ClientOptions options);
  ~Client();  // stops the sending task; events still queued are dropped
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Queues the event with the scope's tags and level; gives its id (32 hexadecimal digits),
  // or "" when it was sampled out or the queue was full. Any task.
  std::string CaptureEvent(Event event, const Scope& scope);
  // Waits until everything queued so far was sent (or dropped); false after `timeout`.
  bool Flush(base::Duration timeout);

  const ClientOptions& Options() const { return options_; }

 private:
  struct Impl;
  explicit Client(ClientOptions options);
  ClientOptions options_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sentry
